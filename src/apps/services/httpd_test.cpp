/*
 * Drives the web-server panel the way the desktop does, through key events, and checks the
 * requests it sends, the messages it keeps and the scene it lays out. A key only queues a job; the
 * panel's worker calls the service and writes the outcome into a state guarded by a mutex, from
 * which the layout is drawn. A test therefore waits until no job is pending before it looks at
 * results, and takes the mutex to read the state directly. The fixture's tests mostly run over
 * scripted replies, while the last test starts a real server and asks it for pages with curl.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/services/internal/httpd_panel.h"
#include "apps/services/internal/panel_testing.h"
#include "apps/services/services.h"
#include "base/json.h"
#include "core/svc/fshost/client.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/httpd/httpd.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/deskenv/deskenv_testing.h"
#include "desktop/ui/ui_testing.h"
#include "desktop/wm/canvas_testing.h"
#include "desktop/wm/window.h"

namespace zelko::services::internal {
namespace {

using namespace std::chrono_literals;
using testing::Curl;
using testing::Eventually;
using testing::FreePort;
using testing::ScriptedCaller;
using testing::TextAt;
using testing::Texts;

constexpr uint16_t kUp = 103, kDown = 108, kKeyS = 31, kKeyX = 45, kKeyR = 19;
constexpr std::string_view kRefusal =
    "httpd: permission denied: only root or the machine's owner may do this";

// The value follows the input layer's convention: 1 is a press, 2 a repeat and 0 a release, which
// the panel ignores outside the login prompt.
input::Event press(uint16_t code, int32_t value = 1) {
    return input::Event{input::kEvKey, code, value};
}

// The uptime line appears only while running and moves what follows down 12 pixels: requests go
// from y 58 to 70, the message from 70 to 82 and the log heading from 92 to 104.
constexpr std::string_view kRunning =
    R"({"running":true,"port":8080,"root":"/var/www","uptime":"1m5s","requests":3})";
constexpr std::string_view kStopped =
    R"({"running":false,"port":8080,"root":"/var/www","uptime":"","requests":0})";

// A panel over a scripted httpd, whose rights check answers `allowed`.
class HTTPDPanel : public ::testing::Test {
  protected:
    // The table tests call this again for each case, to put the default script back. The replies
    // don't depend on each other: after a start the status still says stopped unless the test
    // scripts another one.
    void SetUp() override {
        caller_->Answer(svc::ops::httpd::kStatus, std::string(kStopped));
        // A log of JSON null is read as an empty one, which the panel shows as "access log (0)".
        caller_->Answer(svc::ops::httpd::kLog, "null");
        caller_->Answer(svc::ops::httpd::kStart, std::string(kRunning));
        caller_->Answer(svc::ops::httpd::kStop, R"({"status":"stopped"})");
    }
    // Lets go of a call still held when a test ends early; the panel itself is destroyed later,
    // with the fixture.
    void TearDown() override { caller_->Release(); }

    // Replies for the first read must be scripted before this call, because the panel's
    // constructor already queues a refresh. Port and root keep the config's defaults, and no login
    // hooks are set, so S and X act without a prompt.
    httpdApp& open() {
        httpdConfig c;
        c.svc = [caller = caller_] { return caller; };
        // Reads the flag at each check, so a test may change it while the panel is open.
        c.mayChange = [this] { return allowed_; };
        app_ = std::make_unique<httpdApp>(std::move(c));
        idle();
        return *app_;
    }
    // The panel counts a job as pending before it queues it, on the thread that sent the key, so a
    // wait begun after the key cannot slip through before the job starts. The mutex is held only
    // for each look, or the worker could never finish.
    void idle() {
        ASSERT_TRUE(Eventually([&] {
            base::MutexLock lock(app_->state()->mu);
            return app_->state()->pending == 0;
        }));
    }
    std::string msg() {
        base::MutexLock lock(app_->state()->mu);
        return app_->state()->msg;
    }
    int top() {
        base::MutexLock lock(app_->state()->mu);
        return app_->state()->top;
    }
    // The log as the service would send `n` requests.
    static std::string logOf(int n) {
        std::vector<svc::HTTPDLogEntry> log;
        // The remainder keeps the seconds at two digits: entry 12 gets 05:00:02 and the path /p12.
        for (int i = 0; i < n; i++)
            log.push_back({"29/Dec/2026:05:00:0" + std::to_string(i % 10), "GET",
                           "/p" + std::to_string(i), 200, 10});
        return base::json::Marshal(log).value_or("null");
    }

    std::shared_ptr<ScriptedCaller> caller_ = std::make_shared<ScriptedCaller>();
    bool allowed_ = true;
    // Declared last and so destroyed first, while the caller and the flag that its config refers
    // to still exist.
    std::unique_ptr<httpdApp> app_;
};

TEST_F(HTTPDPanel, OpensWithOneStatusAndLogRead) {
    caller_->Answer(svc::ops::httpd::kStatus, std::string(kRunning));
    httpdApp& app = open();
    EXPECT_EQ(caller_->Ops(),
              (std::vector<uint32_t>{svc::ops::httpd::kStatus, svc::ops::httpd::kLog}));
    for (const auto& s : caller_->Requests()) {
        EXPECT_EQ(s.service, "httpd");
        EXPECT_EQ(s.data, "");
    }
    const Scene scene = app.Layout(558, 403);
    EXPECT_EQ(scene[0], Rect(0, 0, 558, 403, kHTTPDBackground));
    EXPECT_EQ(scene[1], Rect(12, 12, 10, 10, kHTTPDRunning));
    EXPECT_EQ(Texts(scene),
              (std::vector<std::string>{"Zelko httpd — running", "port      8080",
                                        "root      /var/www", "uptime    1m5s", "requests  3",
                                        "access log (0)", "(no requests yet)",
                                        "S start · X stop · R refresh · ↑↓ scroll log"}));
    // A running panel without a message: requests at 70 put d at 82, and the log heading stands 22
    // below, at 104.
    EXPECT_EQ(*TextAt(scene, 12, 70), Text(12, 70, "requests  3", kHTTPDPlain));
    EXPECT_EQ(*TextAt(scene, 12, 104), Text(12, 104, "access log (0)", kHTTPDBright));
    EXPECT_EQ(*TextAt(scene, 6, 392),
              Text(6, 392, "S start · X stop · R refresh · ↑↓ scroll log", kHTTPDPlain));
    // The panel does not poll: nothing more is asked until a key says so.
    EXPECT_EQ(caller_->Ops().size(), 2u);
}

// The service reports port 9999 and /srv, yet a start must send the panel's own config and not
// adopt what the status said. The second round repeats this once a start has been answered.
TEST_F(HTTPDPanel, StartAlwaysAsksForItsPortAndRoot) {
    caller_->Answer(svc::ops::httpd::kStatus,
                    R"({"running":true,"port":9999,"root":"/srv","uptime":"5s","requests":0})");
    httpdApp& app = open();
    for (int round = 0; round < 2; round++) {
        caller_->Forget();
        app.Key(press(kKeyS));
        idle();
        const auto seen = caller_->Requests();
        // One start makes three calls, the action and then the two reads of the refresh. The check
        // stops the test here because the lines below index into the list.
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0].op, svc::ops::httpd::kStart);
        svc::HTTPDStartArg arg;
        ASSERT_TRUE(base::json::Unmarshal(seen[0].data, arg).ok()) << seen[0].data;
        EXPECT_EQ(arg.Port, 8080);
        EXPECT_EQ(arg.Root, "/var/www");
        EXPECT_FALSE(arg.Disk);
        EXPECT_EQ(seen[1].op, svc::ops::httpd::kStatus);
        EXPECT_EQ(seen[2].op, svc::ops::httpd::kLog);
        // The message outlives the refresh that follows the action, since a successful read leaves
        // it alone.
        EXPECT_EQ(msg(), "started on :8080");
    }
    EXPECT_EQ(*TextAt(app.Layout(558, 403), 12, 82),
              Text(12, 82, "» started on :8080", kHTTPDRunning));

    app.Key(press(kKeyX));
    idle();
    EXPECT_EQ(msg(), "stopped");
}

TEST_F(HTTPDPanel, OutcomesOfCalls) {
    // One scripted failure, the key that runs into it and the message expected: a refusal appears
    // word for word, an undelivered call behind "call failed: ".
    struct outcome {
        const char* name;
        std::function<void(ScriptedCaller&)> script;
        uint16_t key;
        std::string msg;
    };
    const std::string bindErr = "httpd: cannot bind :8080: address already in use";
    const outcome cases[] = {
        {"refused start", [&](ScriptedCaller& c) { c.Refuse(svc::ops::httpd::kStart, bindErr); },
         kKeyS, bindErr},
        {"undelivered stop",
         [](ScriptedCaller& c) { c.Undelivered(svc::ops::httpd::kStop, "remote httpd: gone"); },
         kKeyX, "call failed: remote httpd: gone"},
        {"refused status",
         [](ScriptedCaller& c) { c.Refuse(svc::ops::httpd::kStatus, "httpd: busy"); }, kKeyR,
         "httpd: busy"},
    };
    for (const outcome& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        caller_->Answer(svc::ops::httpd::kStatus, std::string(kRunning));
        caller_->Answer(svc::ops::httpd::kLog, logOf(2));
        httpdApp& app = open();
        // Applied only after the panel has opened, so its first reads succeed and there is a
        // status and a log for a failed read to keep.
        c.script(*caller_);
        app.Key(press(c.key));
        idle();
        EXPECT_EQ(msg(), c.msg);
        // A failed read keeps what was shown: the status and log stay those of before.
        if (std::string(c.name) == "refused status") {
            const Scene scene = app.Layout(558, 403);
            EXPECT_EQ(TextAt(scene, 30, 11)->text, "Zelko httpd — running");
            EXPECT_EQ(TextAt(scene, 12, 104)->text, "access log (2)");
            EXPECT_EQ(TextAt(scene, 12, 82)->text, "» httpd: busy");
        }
    }
}

TEST_F(HTTPDPanel, StartAndStopNeedRootOrOwner) {
    allowed_ = false;
    httpdApp& app = open();
    // The rights check comes before the caller is even fetched, so a refused action sends nothing,
    // but the refresh after it runs either way.
    for (uint16_t key : {kKeyS, kKeyX}) {
        caller_->Forget();
        app.Key(press(key));
        idle();
        EXPECT_EQ(msg(), kRefusal);
        // The status is read again; nothing that changes the machine is sent.
        EXPECT_EQ(caller_->Ops(),
                  (std::vector<uint32_t>{svc::ops::httpd::kStatus, svc::ops::httpd::kLog}));
    }
    EXPECT_EQ(TextAt(app.Layout(558, 403), 12, 70)->text, "» " + std::string(kRefusal));

    // The desktop's own check: a login on the screen that the service host does not know
    // may not, and neither may a desktop nobody logged in to (it is not the system's).
    deskenv::SetShellSession("gone");
    // Asks the check that the real desktop config carries, not the fixture's flag.
    EXPECT_FALSE(defaultHTTPDConfig().mayChange());
    deskenv::SetShellSession("");
    EXPECT_FALSE(defaultHTTPDConfig().mayChange());
}

// With nobody logged in on the screen, a start or a stop asks for a login in the window; the
// login is the screen's, made the desktop's way, and the rights check then decides for it.
TEST_F(HTTPDPanel, WithNobodyLoggedInStartAndStopAskForALogin) {
    // Each row types a name and a password, each ended by a newline. A failed or abandoned login
    // sends nothing at all, not even the reads; a login without the right to change the machine
    // still leads to the two reads.
    const struct {
        const char* name;
        uint16_t key;
        std::string typed;
        bool escape;
        std::string msg;            // the panel's message afterwards
        uint32_t sent;              // the change sent to httpd, 0 for none
        std::string account;        // logged in on the screen afterwards
        std::string promptMessage;  // the prompt still open, saying this; empty: closed
    } cases[] = {
        {"the owner starts", kKeyS, "ann\npw-ann\n", false, "started on :8080",
         svc::ops::httpd::kStart, "ann", ""},
        {"the owner stops", kKeyX, "ann\npw-ann\n", false, "stopped", svc::ops::httpd::kStop, "ann",
         ""},
        {"a wrong password", kKeyS, "ann\nnope\n", false, "", 0, "", "login incorrect"},
        {"given up", kKeyS, "ann\npw-an", true, "", 0, "", ""},
        {"another account", kKeyS, "bob\npw-bob\n", false, std::string(kRefusal), 0, "bob", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const deskenv::testing::NobodyLoggedIn screen;
        // Keeps the desktop's own login hooks and rights check and replaces only the service, so
        // the account that logs in decides what is permitted.
        httpdConfig config = defaultHTTPDConfig();
        config.svc = [caller = caller_] { return caller; };
        app_ = std::make_unique<httpdApp>(std::move(config));
        idle();
        // Drops the two opening reads, so that the list compared below holds only what this case's
        // keys caused.
        caller_->Forget();

        app_->Key(press(c.key));
        // No wait is needed here: the prompt opens while the key is handled, before anything is
        // queued.
        const std::optional<Op> title = TextAt(app_->Layout(558, 403), 111, 157);
        ASSERT_TRUE(title);
        EXPECT_EQ(title->text, c.key == kKeyS ? "Log in to start httpd" : "Log in to stop httpd");
        for (const input::Event& e : ui::testing::Typing(c.typed)) app_->Key(e);
        if (c.escape) app_->Key(press(1));
        // The login and the action after it run as one job, so a single wait covers both.
        idle();
        EXPECT_EQ(msg(), c.msg);
        EXPECT_EQ(deskenv::ScreenAccount(), c.account);
        std::vector<uint32_t> want;
        if (c.sent != 0) want.push_back(c.sent);
        // Once someone logged in, the status is read again after the action or its refusal.
        if (!c.account.empty()) {
            want.push_back(svc::ops::httpd::kStatus);
            want.push_back(svc::ops::httpd::kLog);
        }
        EXPECT_EQ(caller_->Ops(), want);
        {
            base::MutexLock lock(app_->state()->mu);
            EXPECT_EQ(app_->state()->login.IsOpen(), !c.promptMessage.empty());
            EXPECT_EQ(app_->state()->login.message(), c.promptMessage);
        }
        // The screen's login is the desktop's from now on: the next start asks for none.
        if (!c.account.empty()) {
            // Whether to ask for a login is decided inside the key call, so the prompt can be
            // checked before the start has run.
            app_->Key(press(kKeyS));
            base::MutexLock lock(app_->state()->mu);
            EXPECT_FALSE(app_->state()->login.IsOpen());
        }
        // Waits out that last start before the next case scripts the caller again and replaces the
        // panel.
        idle();
    }
}

TEST_F(HTTPDPanel, WithoutServiceHost) {
    // The service getter stays empty, which the panel treats like a getter that returns no caller.
    httpdConfig c;
    c.mayChange = [] { return true; };
    app_ = std::make_unique<httpdApp>(std::move(c));
    idle();
    app_->Key(press(kKeyS));
    idle();
    const Scene scene = app_->Layout(558, 403);
    EXPECT_EQ(TextAt(scene, 12, 34)->text, "(no service host wired — open from the full desktop)");
    // Without the status lines d stays at 46, so the message stands there and the log heading at
    // 46 + 22 = 68.
    EXPECT_EQ(*TextAt(scene, 12, 46), Text(12, 46, "» no service host wired", kHTTPDRunning));
    EXPECT_EQ(TextAt(scene, 12, 68)->text, "access log (0)");
}

TEST_F(HTTPDPanel, LogRowsAndScrolling) {
    // The statuses sit around the colour limits: 400 and above take the stopped colour, 200 to 299
    // the running one, and the rest, here 301 and 199, the bright one.
    std::vector<svc::HTTPDLogEntry> log = {
        {"29/Dec/2026:05:00:01", "GET", "/missing", 404, 9},
        {"29/Dec/2026:05:00:02", "GET", "/old", 301, 0},
        {"29/Dec/2026:05:00:03", "GET", "/", 200, 1234},
        {"29/Dec/2026:05:00:04", "POST", "/exactly-twenty-two-ch", 500, 1},
        {"29/Dec/2026:05:00:05", "GET", "/twenty-three-characte", 199, 2},
    };
    ASSERT_EQ(log[3].Path.size(), 22u);
    // Makes this path 23 characters, one over the column: it is cut to 21 and an ellipsis, while
    // the 22 of the entry before fit whole.
    log[4].Path += "r";
    caller_->Answer(svc::ops::httpd::kLog, base::json::Marshal(log).value());
    httpdApp& app = open();
    const Scene scene = app.Layout(558, 403);
    // The stopped panel: rows start at d + 34 with d = 70.
    const std::vector<Op> rows = {
        Text(12, 104, "29/Dec/2026:05:00:01  GET  /missing               404  9B", kHTTPDStopped),
        Text(12, 115, "29/Dec/2026:05:00:02  GET  /old                   301  0B", kHTTPDBright),
        Text(12, 126, "29/Dec/2026:05:00:03  GET  /                      200  1234B",
             kHTTPDRunning),
        Text(12, 137, "29/Dec/2026:05:00:04  POST /exactly-twenty-two-ch 500  1B", kHTTPDStopped),
        Text(12, 148, "29/Dec/2026:05:00:05  GET  /twenty-three-charact… 199  2B", kHTTPDBright),
    };
    for (const Op& row : rows) EXPECT_EQ(*TextAt(scene, row.x, row.y), row);

    struct step {
        uint16_t key;
        int top;
    };
    // Five entries allow a top of 0 to 4 and a key moves it by 2: up from 0 stays at 0, and down
    // from 4 would give 6 but stays at 4.
    for (const step& s : {step{kUp, 0}, step{kDown, 2}, step{kDown, 4}, step{kDown, 4},
                          step{kUp, 2}, step{kUp, 0}}) {
        // Sent as repeats, so a held arrow key must scroll like a pressed one.
        app.Key(press(s.key, 2));
        EXPECT_EQ(top(), s.top) << s.key;
    }
    app.Key(press(kDown));
    EXPECT_EQ(TextAt(app.Layout(558, 403), 12, 104)->text.substr(0, 20), "29/Dec/2026:05:00:03");
    // A release does nothing; neither do other keys.
    app.Key(press(kDown, 0));
    app.Key(press(57));
    EXPECT_EQ(top(), 2);

    // Rows stop where the canvas ends: (H − d − 50) / 11 of them.
    int shown = 0;
    // The height of 142 leaves (142 − 70 − 50) / 11 = 2 rows, at 104 and 115, though three entries
    // remain from top 2. The upper limit on y leaves out the footer's text at 131.
    for (const Op& op : app.Layout(558, 70 + 50 + 22))
        shown += op.kind == Op::Kind::Text && op.y >= 104 && op.y < 120;
    EXPECT_EQ(shown, 2);
}

TEST_F(HTTPDPanel, SlowServiceLeavesTheWindowResponsive) {
    httpdApp& app = open();
    // A second panel over the same caller, owned only by the window's callbacks. The fixture's
    // panel is already idle, so a call found waiting belongs to this one.
    auto win = newHTTPDWindow(std::make_shared<httpdApp>([&] {
        httpdConfig c;
        c.svc = [caller = caller_] { return caller; };
        c.mayChange = [] { return true; };
        return c;
    }()));
    // The window's opening read may not be done yet, so either that or the start can be the call
    // that waits; the pending count stays above 0 in both cases.
    caller_->Hold();
    win->OnKey(press(kKeyS));
    ASSERT_TRUE(Eventually([&] { return caller_->Waiting(); }));
    // Keys, draws and the redraw query come back at once; the header shows the wait.
    const auto began = std::chrono::steady_clock::now();
    // This job queues behind the held one. Handling the key and drawing need the state's mutex,
    // which the worker does not hold during a service call.
    win->OnKey(press(kKeyR));
    wm::testing::Screen screen(558, 403);
    win->Draw(screen.canvas);
    (void)win->NeedsRedraw();
    app.Key(press(kDown));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    EXPECT_TRUE(screen.Any(558 - 20, 11, 8, 8, kHTTPDPlain)) << "the … mark";
    EXPECT_TRUE(screen.Any(12, 12, 10, 10, kHTTPDStopped));

    caller_->Release();
    // The redraw query above cleared the flag while the worker was held, so a true answer now
    // means that a job finished after the release.
    ASSERT_TRUE(Eventually([&] { return win->NeedsRedraw() && !caller_->Waiting(); }));
    win.reset();  // joined or retired without waiting on the service
}

// The real server, started through the panel on a free port with a document root of its own
// in the file tree; curl's requests show in the panel's log.
TEST(HTTPDPanelPeer, CurlRequestsShowInTheLog) {
    auto fs = svc::NewFsHost();
    class host final : public svc::Caller {
      public:
        // Plain pointers that own nothing: the test keeps both services alive for as long as calls
        // may reach them.
        svc::Service* fs = nullptr;
        svc::Service* httpd = nullptr;
        svc::CallResult Call(std::string_view service, svc::Msg m) override {
            if (service == "fshost") return {fs->Handle(std::move(m)), std::nullopt};
            if (service == "httpd") return {httpd->Handle(std::move(m)), std::nullopt};
            svc::CallResult r;
            r.reply.Err = "service not found: " + std::string(service);
            return r;
        }
    };
    auto caller = std::make_shared<host>();
    caller->fs = fs.get();
    // The server is given the same caller, through which it can reach the file service, so the
    // caller must exist first and learn of the server afterwards. The port and root here give way
    // to those the panel's start sends.
    auto httpd = std::make_unique<svc::HTTPD>(caller.get(), 8080, "/var/www", svc::HTTPDSettings{});
    caller->httpd = httpd.get();
    svc::FsClient files(*caller);
    // The process number keeps runs at the same time from sharing a directory.
    const std::string root = "/tmp/panel-www-" + std::to_string(::getpid());
    ASSERT_TRUE(files.Mkdir(root).ok());
    ASSERT_TRUE(files.WriteFile(root + "/hello.txt", "hello\n").ok());

    const int port = FreePort();
    ASSERT_GT(port, 0);
    httpdConfig c;
    c.port = port;
    c.root = root;
    c.svc = [caller] { return caller; };
    c.mayChange = [] { return true; };
    auto app = std::make_shared<httpdApp>(std::move(c));
    auto win = newHTTPDWindow(app);
    // Returns the outcome instead of asserting it, so that a timeout ends the test itself and not
    // just the helper.
    auto idle = [&] {
        return Eventually([&] {
            base::MutexLock lock(app->state()->mu);
            return app->state()->pending == 0;
        });
    };
    ASSERT_TRUE(idle());
    win->OnKey(press(kKeyS));
    ASSERT_TRUE(idle());
    {
        base::MutexLock lock(app->state()->mu);
        ASSERT_EQ(app->state()->msg, "started on :" + std::to_string(port));
        EXPECT_TRUE(app->state()->st.Running);
    }

    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(Curl(base + "/hello.txt"), "hello\n");
    EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' " + base + "/nope"), "404");
    // The panel reads the log only when asked, so curl's requests appear only after this refresh.
    win->OnKey(press(kKeyR));
    ASSERT_TRUE(idle());
    const Scene scene = app->Layout(558, 403);
    const std::vector<std::string> texts = Texts(scene);
    auto row = [&](std::string_view tail) {
        for (const std::string& t : texts)
            if (t.find(tail) != std::string::npos) return true;
        return false;
    };
    // The path is padded to 22 characters, and the size is the six bytes of "hello" and its
    // newline.
    EXPECT_TRUE(row("GET  /hello.txt             200  6B")) << ::testing::PrintToString(texts);
    // Stops before the size, which depends on the body the server sends with a 404.
    EXPECT_TRUE(row("GET  /nope                  404  "));
    {
        base::MutexLock lock(app->state()->mu);
        EXPECT_GE(app->state()->st.Requests, 2);
        EXPECT_EQ(app->state()->st.Root, root);
        EXPECT_EQ(TextAt(scene, 12, 46)->text, "root      " + root);
    }

    // A burst from a load generator: the count follows it, the log stays within its bound.
    ASSERT_EQ(std::system(("wrk -t1 -c4 -d1s " + base + "/hello.txt >/dev/null 2>&1").c_str()), 0);
    win->OnKey(press(kKeyR));
    ASSERT_TRUE(idle());
    {
        base::MutexLock lock(app->state()->mu);
        EXPECT_GT(app->state()->st.Requests, 20);
        EXPECT_LE(app->state()->log.size(), 1000u);
        // The newest entry is at the end, so after the burst it is the load generator's path.
        EXPECT_EQ(app->state()->log.back().Path, "/hello.txt");
    }

    win->OnKey(press(kKeyX));
    ASSERT_TRUE(idle());
    // curl prints 000 as the status when it got no HTTP response, which shows that the port no
    // longer answers.
    EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' " + base + "/hello.txt"), "000");
    // The window's callbacks share the panel, so both references are dropped before the server its
    // caller points to is destroyed.
    win.reset();
    app.reset();
    httpd.reset();
}

}  // namespace
}  // namespace zelko::services::internal
