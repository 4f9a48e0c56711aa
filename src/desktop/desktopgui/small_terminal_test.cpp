#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "cli/terminal/terminal.h"
#include "core/svc/proto.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/desktopgui/hooks.h"
#include "desktop/desktopgui/small_apps.h"

namespace zelko::desktopgui {
namespace {

// A service caller that records the requests and gives a set answer.
class fakeCaller final : public svc::Caller {
  public:
    explicit fakeCaller(svc::CallResult answer)
        : answer_([answer](const svc::Msg&) { return answer; }) {}
    explicit fakeCaller(std::function<svc::CallResult(const svc::Msg&)> answer)
        : answer_(std::move(answer)) {}
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        services.emplace_back(service);
        requests.push_back(request);
        return answer_(request);
    }
    std::vector<std::string> services;
    std::vector<svc::Msg> requests;

  private:
    std::function<svc::CallResult(const svc::Msg&)> answer_;
};

svc::Msg okData(std::string json) {
    svc::Msg m;
    m.Ordinal = 904;
    m.Data = base::json::RawJSON(std::move(json));
    return m;
}

class TerminalLineTest : public ::testing::Test {
  protected:
    void TearDown() override {
        SetShellExec({});
        deskenv::SetSvc(nullptr);
        deskenv::SetShellSession("");
    }
    std::string line(const std::string& text) {
        return internal::terminalLine(*term_, login_, text);
    }
    std::unique_ptr<terminal::Terminal> term_ = terminal::Terminal::New("kiv> ");
    internal::terminalLogin login_;
};

std::vector<std::string> linesOf(terminal::Terminal& t) {
    base::MutexLock lock(t.mu);
    return {t.lines.begin(), t.lines.end()};
}

TEST_F(TerminalLineTest, ClearEmptiesWithoutRunningAShell) {
    int calls = 0;
    SetShellExec([&](const std::string&) {
        calls++;
        return std::string("ran");
    });
    term_->Println("one\ntwo");
    EXPECT_EQ(line("  clear  "), "");
    EXPECT_TRUE(linesOf(*term_).empty());
    EXPECT_EQ(calls, 0);
    // Only the whole trimmed line counts.
    EXPECT_EQ(line("clear x"), "ran");
}

TEST_F(TerminalLineTest, TheShellHookComesFirst) {
    std::vector<std::string> seen;
    SetShellExec([&](const std::string& line) {
        seen.push_back(line);
        return std::string("a\nb\r\n\n");
    });
    auto caller = std::make_shared<fakeCaller>(svc::CallResult{okData("\"svc\""), std::nullopt});
    deskenv::SetSvc(caller);
    EXPECT_EQ(line(" ls / "), "a\nb");
    EXPECT_EQ(seen, (std::vector<std::string>{" ls / "}));
    EXPECT_TRUE(caller->requests.empty());
}

TEST_F(TerminalLineTest, WithoutHookOrServiceCaller) {
    for (const char* text : {"ls /", "ps", "", "help"})
        EXPECT_EQ(line(text), "shell not available") << text;
}

TEST_F(TerminalLineTest, ThroughTheServiceHost) {
    svc::Msg refused;
    refused.Err = "permission denied";
    svc::Msg routed;
    routed.Err = "no route to svchost";
    struct Case {
        const char* name;
        svc::CallResult answer;
        std::string out;
    } cases[] = {
        {"output", {okData("\"bin\\netc\\n\\n\""), std::nullopt}, "bin\netc"},
        {"refusal", {refused, std::nullopt}, "shell: permission denied"},
        {"not a string", {okData("42"), std::nullopt}, "shell: malformed response"},
        {"no data", {okData(""), std::nullopt}, "shell: malformed response"},
        {"not delivered",
         {svc::Msg{},
          base::Error::New("router: svchost is not running", base::ErrorCode::Unavailable)},
         "shell: router: svchost is not running"},
        {"not delivered, with a reply text",
         {routed, base::Error::New("router: gone", base::ErrorCode::Unavailable)},
         "shell: no route to svchost"},
    };
    for (const Case& c : cases) {
        auto caller = std::make_shared<fakeCaller>(c.answer);
        deskenv::SetSvc(caller);
        EXPECT_EQ(line("ls /"), c.out) << c.name;
        ASSERT_EQ(caller->requests.size(), 1u) << c.name;
        EXPECT_EQ(caller->services[0], "svchost");
        EXPECT_EQ(caller->requests[0].Ordinal, 904u);
        EXPECT_EQ(caller->requests[0].Data.str(), "{\"session\":\"\",\"line\":\"ls /\"}");
    }
    // A person logged in at the screen: the line runs in their session.
    deskenv::SetShellSession("screen");
    auto caller = std::make_shared<fakeCaller>(svc::CallResult{okData("\"x\""), std::nullopt});
    deskenv::SetSvc(caller);
    EXPECT_EQ(line("id"), "x");
    EXPECT_EQ(caller->requests[0].Data.str(), "{\"session\":\"screen\",\"line\":\"id\"}");
}

std::string promptOf(terminal::Terminal& t) {
    base::MutexLock lock(t.mu);
    return t.prompt;
}
bool secretOf(terminal::Terminal& t) {
    base::MutexLock lock(t.mu);
    return t.secret;
}

// Nobody logged in at the screen: the terminal asks for a login, and then runs the lines in
// that person's session.
TEST_F(TerminalLineTest, WithNobodyLoggedInTheTerminalAsksForALogin) {
    svc::Msg notLoggedIn;
    notLoggedIn.Err = "not logged in on the desktop";
    svc::Msg wrong;
    wrong.Err = "login incorrect";
    auto caller = std::make_shared<fakeCaller>([&](const svc::Msg& m) -> svc::CallResult {
        if (m.Ordinal == 908) {
            if (m.Data.str().find("\"pass\":\"pw\"") == std::string::npos)
                return {wrong, std::nullopt};
            svc::Msg ok = okData("\"t1\"");
            ok.Ordinal = 908;
            return {ok, std::nullopt};
        }
        if (m.Data.str().find("\"session\":\"t1\"") != std::string::npos)
            return {okData("\"ann\\n\""), std::nullopt};
        return {notLoggedIn, std::nullopt};
    });
    deskenv::SetSvc(caller);
    EXPECT_EQ(line("whoami"), "Nobody is logged in on this desktop: log in to use the shell.");
    EXPECT_EQ(promptOf(*term_), "login: ");
    EXPECT_EQ(line("  ann "), "");
    EXPECT_EQ(promptOf(*term_), "password: ");
    EXPECT_TRUE(secretOf(*term_));
    EXPECT_EQ(line("nope"), "login incorrect");
    EXPECT_FALSE(secretOf(*term_));
    EXPECT_EQ(promptOf(*term_), "login: ");
    EXPECT_EQ(line("ann"), "");
    EXPECT_EQ(line("pw"), "Logged in as ann.");
    EXPECT_EQ(promptOf(*term_), "kiv> ");
    EXPECT_FALSE(secretOf(*term_));
    EXPECT_EQ(line("whoami"), "ann");
    // The password went to the login only; the session's lines name the window's login.
    std::vector<std::string> sent;
    for (const svc::Msg& m : caller->requests)
        sent.push_back(std::to_string(m.Ordinal) + " " + m.Data.str());
    EXPECT_EQ(sent, (std::vector<std::string>{"904 {\"session\":\"\",\"line\":\"whoami\"}",
                                              "908 {\"user\":\"ann\",\"pass\":\"nope\"}",
                                              "908 {\"user\":\"ann\",\"pass\":\"pw\"}",
                                              "904 {\"session\":\"t1\",\"line\":\"whoami\"}"}));
}

TEST_F(TerminalLineTest, TheWindowRunsTypedLinesOnItsTerminal) {
    SetShellExec([](const std::string& line) { return "ran " + line + "\n"; });
    auto win = newTerminal();
    EXPECT_EQ(win->X, 60);
    EXPECT_EQ(win->Y, 60);
    EXPECT_EQ(win->W, 520);
    EXPECT_EQ(win->H, 320);
    EXPECT_EQ(win->Title, "Kiv terminal");
    EXPECT_TRUE(win->Buffered);
    EXPECT_TRUE(win->Animated);
    EXPECT_EQ(win->AnimHz, 4);
    ASSERT_TRUE(win->Draw && win->OnKey && win->OnPaste && win->NeedsRedraw);
    auto a = framebuffer::FB::NewOffscreen(518, 293), b = framebuffer::FB::NewOffscreen(518, 293);
    wm::Canvas ca(a.get(), 0, 0, 518, 293), cb(b.get(), 0, 0, 518, 293);
    // The banner is new: a first frame is wanted, and then none.
    EXPECT_TRUE(win->NeedsRedraw());
    win->Draw(ca);
    EXPECT_FALSE(win->NeedsRedraw());

    win->OnPaste("ps");
    win->OnKey(input::Event{input::kEvKey, 28, 1});  // Enter
    // Drawn only while it asks, as an isolated application's process draws it: the frames
    // go on until one shows what the handler printed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (win->NeedsRedraw() && std::chrono::steady_clock::now() < deadline) {
        win->Draw(ca);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(win->NeedsRedraw());

    // The lines show in the window's drawing: compare with a terminal holding the same lines.
    auto reference = terminal::Terminal::New("kiv> ");
    reference->Println("Kiv terminal — real Zelko shell. Try: ls /, ps, help");
    reference->Println("kiv> ps");
    reference->Println("ran ps");
    reference->Render(cb);
    // The last frame drawn, not a new one.
    EXPECT_TRUE(std::equal(a->BufBytes().begin(), a->BufBytes().end(), b->BufBytes().begin()));
}

}  // namespace
}  // namespace zelko::desktopgui
