// The chat window on an offscreen desktop, answered by the scripted model server of
// tests/integration over loopback: the real client, the real key file, the window manager's
// own input and painting.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/dezaru/model_server_testing.h"
#include "apps/dezaruchat/internal/chat.h"
#include "apps/dezaruchat/internal/chat_testing.h"
#include "base/json.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/proto.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/wm/chrome_testing.h"
#include "desktop/wm/wm.h"

namespace zelko::dezaruchat::internal {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kEsc = 1, kEnter = 28, kH = 35, kI = 23;
constexpr std::string_view kKey = "sk-test-key-0123";

// The text of a script of testdata.
std::string script(const std::string& name) {
    std::ifstream in(std::string(ZELKO_TESTDATA) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ChatOnADesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(host_->EnsureDir("/tmp").ok());
        ASSERT_TRUE(host_->EnsureDir("/etc/dezaru").ok());
        ASSERT_TRUE(host_->EnsureFile("/etc/dezaru/apikey", std::string(kKey) + "\n").ok());
        deskenv::SetSvc(std::make_shared<svc::DirectCaller>(*host_));
    }
    void TearDown() override {
        if (app_) app_->waitIdle();
        win_.reset();
        app_.reset();
        desk_.wm.reset();
        server_.reset();
        ::unsetenv("DEZARU_BASE_URL");
        deskenv::SetSvc(nullptr);
    }

    // The server with a script of testdata, and the client pointed at it.
    void serve(const std::string& name) {
        const std::string text = script(name);
        ASSERT_FALSE(text.empty()) << name;
        server_ = std::make_unique<dezaru::testing::ModelServer>(ZELKO_MODEL_SERVER, text);
        ::setenv("DEZARU_BASE_URL", server_->URL().c_str(), 1);
    }
    // The window with the real client, on the desktop and focused.
    void openChat() {
        builtChat b = buildChat(chatDeps{});
        app_ = b.app;
        win_ = std::shared_ptr<wm::Window>(std::move(b.window));
        desk_.wm->Add(win_);
        base::MutexLock lock(desk_.wm->mu);
        cx_ = win_->X + 1;
        cy_ = win_->Y + wm::kTitleH;
        cw_ = win_->W - 2;
        ch_ = win_->H - wm::kTitleH - 1;
    }
    void key(uint16_t code) {
        desk_.wm->dispatchInput(input::Event{input::kEvKey, code, 1});
        desk_.wm->dispatchInput(input::Event{input::kEvKey, code, 0});
    }
    void askHi() {
        key(kH);
        key(kI);
        key(kEnter);
    }
    // What the window holds, copied under its lock.
    struct seen {
        std::vector<dezaru::Turn> turns;
        std::string pending, entry, msg;
        bool busy = false, msgErr = false;
    };
    seen view() {
        chatState& s = *app_->st;
        base::MutexLock lock(s.mu);
        return seen{s.turns, s.pending, s.entry, s.msg, s.busy, s.msgErr};
    }
    // Waits until the window's state satisfies `done`; false after `limit`.
    bool waitFor(const std::function<bool(const seen&)>& done,
                 std::chrono::milliseconds limit = 15s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done(view())) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // The desktop painted, and whether it shows `text` at (x, y) of the window's content.
    void paint() {
        base::MutexLock lock(desk_.wm->mu);
        desk_.wm->render();
    }
    bool shows(int x, int y, std::string_view text, uint32_t c) {
        const framebuffer::FB& fb = *desk_.fb;
        return TextAt(
            [&fb](int px, int py) { return wm::chrome_testing::PixelAt(fb, px, py) | 0xff000000u; },
            cx_ + x, cy_ + y, text, c);
    }
    std::optional<std::string> file(const std::string& path) {
        std::optional<std::string> got;
        auto r = host_->ScanFile(path, [&](std::string_view b) { got = std::string(b); });
        if (!r.ok()) return std::nullopt;
        return got;
    }

    std::unique_ptr<svc::FsHost> host_ = svc::NewFsHost();
    // Wide enough that the clock and the figures drawn at the right stay clear of the window.
    wm::chrome_testing::Desk desk_ = wm::chrome_testing::NewDesk(1600, 900);
    std::unique_ptr<dezaru::testing::ModelServer> server_;
    std::shared_ptr<chatApp> app_;
    std::shared_ptr<wm::Window> win_;
    int cx_ = 0, cy_ = 0, cw_ = 0, ch_ = 0;
};

// The answer streams into the transcript, its code block onto the pane, and the whole
// conversation into the file; the request carried the key, the prompt and the question.
TEST_F(ChatOnADesktop, TheAnswerStreamsIntoTheTranscriptAndThePane) {
    serve("answer.json");
    openChat();
    askHi();
    // The server pauses after the first piece.
    ASSERT_TRUE(waitFor([](const seen& s) { return !s.pending.empty() || !s.busy; }));
    {
        const seen s = view();
        ASSERT_TRUE(s.busy);
        EXPECT_EQ(s.pending, "Here it is:\n");
    }
    paint();
    EXPECT_TRUE(shows(cw_ - 8 * 10 - 10, 9, "answering…", deskenv::ColAccent));
    EXPECT_TRUE(shows(10, 30, "you", deskenv::ColMuted));
    EXPECT_TRUE(shows(10, 41, "hi", deskenv::ColAccent));
    EXPECT_TRUE(shows(10, 63, "brol", deskenv::ColMuted));
    EXPECT_TRUE(shows(10, 74, "Here it is:", deskenv::ColText));

    ASSERT_TRUE(waitFor([](const seen& s) { return !s.busy; }));
    const std::string answer = "Here it is:\n```py\nprint(\"hi\")\n```\nRun it.";
    {
        const seen s = view();
        EXPECT_EQ(s.msg, "");
        EXPECT_FALSE(s.msgErr);
        ASSERT_EQ(s.turns.size(), 2u);
        EXPECT_EQ(s.turns[1].Role, "assistant");
        EXPECT_EQ(s.turns[1].Text, answer);
        EXPECT_EQ(s.entry, "");
    }
    paint();
    EXPECT_TRUE(shows(10, 30 + 11 * 5, "[py code, 1 line]", deskenv::ColGood));
    EXPECT_TRUE(shows(10, 30 + 11 * 6, "Run it.", deskenv::ColText));
    const int x0 = cw_ - cw_ * 42 / 100;
    EXPECT_TRUE(shows(x0 + 10, 30, "canvas - py", deskenv::ColGood));
    EXPECT_TRUE(shows(x0 + 10, 43, "print(\"hi\")", deskenv::ColText));
    EXPECT_EQ(win_->OnCopy(), "print(\"hi\")");
    EXPECT_EQ(file(std::string(kConversationFile)),
              R"([{"role":"user","text":"hi"},{"role":"assistant","text":"Here it is:\n```py\n)"
              R"(print(\"hi\")\n```\nRun it."}])");

    const std::vector<base::json::Value> reqs = server_->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const base::json::Value& r = reqs[0];
    EXPECT_EQ(r.Find("error"), nullptr);
    ASSERT_NE(r.Find("body"), nullptr);
    const base::json::Value& body = *r.Find("body");
    ASSERT_NE(body.Find("system"), nullptr);
    EXPECT_EQ(body.Find("system")->Text(), kSystemPrompt);
    ASSERT_NE(body.Find("messages"), nullptr);
    ASSERT_EQ(body.Find("messages")->Items().size(), 1u);
    EXPECT_EQ(body.Find("messages")->Items()[0].Find("content")->Text(), "hi");
    const base::json::Value* sentKey = r.Find("headers")->Find("x-api-key");
    ASSERT_NE(sentKey, nullptr);
    EXPECT_EQ(sentKey->Find("length")->Text(), std::to_string(kKey.size()));
}

// A refused key: the question goes back into the entry, the API's error shows in red, and
// the file keeps no unanswered question.
TEST_F(ChatOnADesktop, ARefusedKeyPutsTheQuestionBack) {
    serve("refused.json");
    openChat();
    askHi();
    ASSERT_TRUE(waitFor([](const seen& s) { return !s.busy; }));
    {
        const seen s = view();
        EXPECT_EQ(s.msg, "authentication_error: invalid x-api-key");
        EXPECT_TRUE(s.msgErr);
        EXPECT_EQ(s.entry, "hi");
        EXPECT_TRUE(s.turns.empty());
    }
    paint();
    EXPECT_TRUE(shows(10, ch_ - 34, "authentication_error: invalid x-api-key", deskenv::ColBad));
    EXPECT_TRUE(shows(26, ch_ - 20, "hi", deskenv::ColText));
    EXPECT_EQ(file(std::string(kConversationFile)), "null");
}

// Esc in the middle of an answer stops the request at once, keeps what came and shows the
// transport's error; the window stays.
TEST_F(ChatOnADesktop, EscStopsTheStreamAndKeepsWhatCame) {
    serve("slow.json");
    openChat();
    askHi();
    ASSERT_TRUE(waitFor([](const seen& s) { return !s.pending.empty() || !s.busy; }));
    // This window manager keeps Esc for closing the focused window (which stops the request
    // too, below); the key goes to the window as a window manager that passes it on delivers
    // it, under the window's lock.
    {
        base::MutexLock lock(win_->appMu);
        win_->OnKey(input::Event{input::kEvKey, kEsc, 1});
    }
    // The server would go on in a minute; the cancel ends the request well before.
    ASSERT_TRUE(waitFor([](const seen& s) { return !s.busy; }, 10s));
    const seen s = view();
    ASSERT_EQ(s.turns.size(), 2u);
    EXPECT_EQ(s.turns[1].Text, "Counting: 1");
    EXPECT_TRUE(s.msgErr);
    // The transport's own text for a stopped request.
    EXPECT_EQ(s.msg, "http: POST 127.0.0.1: canceled");
    EXPECT_EQ(s.entry, "");
    paint();
    EXPECT_TRUE(shows(10, 74, "Counting: 1", deskenv::ColText));
    EXPECT_TRUE(shows(10, ch_ - 34, "http: POST 127.0.0.1: canceled", deskenv::ColBad));
}

// Closing the window in the middle of an answer, by the window manager's close or by its Esc,
// returns at once under the window manager's lock; the request is stopped, its task ends and
// saves what came.
TEST_F(ChatOnADesktop, ClosingStopsTheRequestWithoutWaiting) {
    for (const bool byEsc : {false, true}) {
        if (file(std::string(kConversationFile))) {
            ASSERT_TRUE(host_->root().Remove(kConversationFile).ok());
        }
        serve("slow.json");
        openChat();
        askHi();
        ASSERT_TRUE(waitFor([](const seen& s) { return !s.pending.empty() || !s.busy; }));
        std::weak_ptr<chatState> state = app_->st;
        const auto start = std::chrono::steady_clock::now();
        if (byEsc) {
            desk_.wm->dispatchInput(input::Event{input::kEvKey, kEsc, 1});
        } else {
            base::MutexLock lock(desk_.wm->mu);
            ASSERT_EQ(desk_.wm->wins.size(), 1u);
            desk_.wm->closeAt(0);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << byEsc;
        {
            base::MutexLock lock(desk_.wm->mu);
            EXPECT_TRUE(desk_.wm->wins.empty()) << byEsc;
        }
        win_.reset();
        app_.reset();
        for (int i = 0; i < 1000 && !state.expired(); i++) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(state.expired()) << "the request went on after the window closed " << byEsc;
        EXPECT_EQ(file(std::string(kConversationFile)),
                  R"([{"role":"user","text":"hi"},{"role":"assistant","text":"Counting: 1"}])")
            << byEsc;
    }
}

}  // namespace
}  // namespace zelko::dezaruchat::internal
