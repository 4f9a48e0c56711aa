// The chat window on an offscreen desktop, answered by the scripted model server of
// tests/integration over loopback: the real client, the real key file, the window manager's
// own input and painting.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/dezaruchat/internal/chat.h"
#include "apps/dezaruchat/internal/chat_testing.h"
#include "base/json.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/proto.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/wm/chrome_testing.h"
#include "desktop/wm/wm.h"

extern char** environ;

namespace zelko::dezaruchat::internal {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kEsc = 1, kEnter = 28, kH = 35, kI = 23;
constexpr std::string_view kKey = "sk-test-key-0123";
// What the model client answers while it has no transport: these tests then have nothing to
// talk to.
constexpr std::string_view kNoTransport = "the model client is not available in this build";

const std::string kServer =
    std::string(ZELKO_TESTDATA) + "/../../../../tests/integration/model_server.py";

// Runs argv and waits for it; its exit status, or -1 when it could not start.
int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The first python that has what the server needs (it checks every request with jsonschema).
std::string serverPython() {
    for (const char* p : {"/usr/bin/python3", "python3"}) {
        if (run({p, "-c", "import jsonschema"}) == 0) return p;
    }
    return "";
}

// The model server playing one script of testdata, on a free loopback port; stopped when
// dropped.
class modelServer {
  public:
    modelServer(const std::string& python, const std::string& script) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "dezaruchat.XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) return;
        dir_ = tmpl;
        const std::string portFile = dir_ + "/port";
        log_ = dir_ + "/log.jsonl";
        const std::vector<std::string> argv = {
            python,        kServer,  "--script", std::string(ZELKO_TESTDATA) + "/" + script,
            "--port-file", portFile, "--log",    log_};
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) {
            pid_ = -1;
            return;
        }
        for (int i = 0; i < 1000 && port_.empty(); i++) {
            std::ifstream in(portFile);
            std::string line;
            if (std::getline(in, line) && !line.empty()) port_ = line;
            if (port_.empty()) std::this_thread::sleep_for(10ms);
        }
    }
    ~modelServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            bool gone = false;
            for (int i = 0; i < 300 && !gone; i++) {
                gone = waitpid(pid_, &status, WNOHANG) == pid_;
                if (!gone) std::this_thread::sleep_for(10ms);
            }
            if (!gone) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    modelServer(const modelServer&) = delete;
    modelServer& operator=(const modelServer&) = delete;

    bool ok() const { return !port_.empty(); }
    std::string baseURL() const { return "http://127.0.0.1:" + port_; }
    // The requests logged so far, one decoded line each.
    std::vector<base::json::Value> requests() const {
        std::vector<base::json::Value> out;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            auto v = base::json::Parse(line);
            if (v.ok()) out.push_back(std::move(v).release_value());
        }
        return out;
    }

  private:
    pid_t pid_ = -1;
    std::string dir_, log_, port_;
};

class ChatOnADesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        python_ = serverPython();
        if (python_.empty()) GTEST_SKIP() << "no python3 with jsonschema: no model server";
        ASSERT_TRUE(std::filesystem::exists(kServer)) << kServer;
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

    // The server with its script, and the client pointed at it.
    void serve(const std::string& script) {
        server_ = std::make_unique<modelServer>(python_, script);
        ASSERT_TRUE(server_->ok()) << "the model server did not start";
        ::setenv("DEZARU_BASE_URL", server_->baseURL().c_str(), 1);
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
    bool noTransport() {
        const seen v = view();
        return !v.busy && v.msg == kNoTransport;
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

    std::string python_;
    std::unique_ptr<svc::FsHost> host_ = svc::NewFsHost();
    // Wide enough that the clock and the figures drawn at the right stay clear of the window.
    wm::chrome_testing::Desk desk_ = wm::chrome_testing::NewDesk(1600, 900);
    std::unique_ptr<modelServer> server_;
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
    if (noTransport()) GTEST_SKIP() << kNoTransport;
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

    const std::vector<base::json::Value> reqs = server_->requests();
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
    if (noTransport()) GTEST_SKIP() << kNoTransport;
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

// Esc in the middle of an answer stops the request at once and keeps what came.
TEST_F(ChatOnADesktop, EscStopsTheStreamAndKeepsWhatCame) {
    serve("slow.json");
    openChat();
    askHi();
    ASSERT_TRUE(waitFor([](const seen& s) { return !s.pending.empty() || !s.busy; }));
    if (noTransport()) GTEST_SKIP() << kNoTransport;
    key(kEsc);
    // The server would go on in a minute; the cancel ends the request well before.
    ASSERT_TRUE(waitFor([](const seen& s) { return !s.busy; }, 10s));
    const seen s = view();
    ASSERT_EQ(s.turns.size(), 2u);
    EXPECT_EQ(s.turns[1].Text, "Counting: 1");
    EXPECT_TRUE(s.msgErr);
    EXPECT_NE(s.msg, "");
    EXPECT_EQ(s.entry, "");
}

// Closing the window in the middle of an answer returns at once under the window manager's
// lock; the request is stopped, its task ends and saves what came.
TEST_F(ChatOnADesktop, ClosingStopsTheRequestWithoutWaiting) {
    serve("slow.json");
    openChat();
    askHi();
    ASSERT_TRUE(waitFor([](const seen& s) { return !s.pending.empty() || !s.busy; }));
    if (noTransport()) GTEST_SKIP() << kNoTransport;
    std::weak_ptr<chatState> state = app_->st;
    const auto start = std::chrono::steady_clock::now();
    {
        base::MutexLock lock(desk_.wm->mu);
        ASSERT_EQ(desk_.wm->wins.size(), 1u);
        desk_.wm->closeAt(0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    win_.reset();
    app_.reset();
    for (int i = 0; i < 1000 && !state.expired(); i++) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(state.expired()) << "the request went on after the window closed";
    EXPECT_EQ(file(std::string(kConversationFile)),
              R"([{"role":"user","text":"hi"},{"role":"assistant","text":"Counting: 1"}])");
}

}  // namespace
}  // namespace zelko::dezaruchat::internal
