// The machine's windows on one desktop, driven by key events through the window manager as a
// person would: a proxy rule added in Settings carries bytes and goes again, an isolated
// application is killed from Processes, disk images are verified in Disks, the web server is
// started from its panel and curl's request shows in its log, and the craft game is saved on
// close and restored. The service caller is a real service host that carries the proxy, web
// and file services in process and answers the desktop's rights check for the login on the
// screen, so every change goes through that check; a login that is neither root nor the
// owner is refused and changes nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apps/kivsave/kivsave_testing.h"
#include "apps/services/internal/httpd_panel.h"
#include "apps/settings/internal/settings_app.h"
#include "apps/storage/internal/disks.h"
#include "apps/sysmon/internal/processes.h"
#include "apps/virividi/internal/craft.h"
#include "base/fmt.h"
#include "base/io.h"
#include "base/sync.h"
#include "core/kernel/kernel.h"
#include "core/svc/component_mgr/componentmgr.h"
#include "core/svc/fshost/client.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/httpd/httpd.h"
#include "core/svc/proto.h"
#include "core/svc/proxyd/client.h"
#include "core/svc/proxyd/proxysvc.h"
#include "core/svc/svchost.h"
#include "core/svc/svchost/client.h"
#include "desktop/appiso/app.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/desktopgui/catalogue.h"
#include "desktop/wm/chrome_testing.h"
#include "desktop/wm/wm.h"
#include "hid/input/keys.h"
#include "platform/appmanifest/manifest.h"
#include "platform/login/internal/login_testing.h"
#include "storage/blockdev/inspect.h"

namespace zelko::desktopgui {
namespace {

using namespace std::chrono_literals;
using login::internal::testing::Click;
using login::internal::testing::Press;
using login::internal::testing::Type;
using login::internal::testing::operator+;

constexpr uint16_t kKeyTab = 15, kKeyEsc = 1;
const std::string kDenied(svc::kNotRootOrOwner);

bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// The key presses that type ASCII `text`.
std::vector<input::Event> typed(std::string_view text) {
    return Type(std::u32string(text.begin(), text.end()));
}

// A free TCP port of the loopback address (free when asked).
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// A connection to the loopback port; -1 when it is refused.
int dial(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What comes back from `port` for `payload` sent and the sending side closed.
std::string exchange(int port, const std::string& payload) {
    const int fd = dial(port);
    if (fd < 0) return "(refused)";
    std::string back;
    if (::write(fd, payload.data(), payload.size()) == static_cast<ssize_t>(payload.size())) {
        ::shutdown(fd, SHUT_WR);
        char buf[256];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) back.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return back;
}

// curl's output for `args`, its errors included.
std::string curl(const std::string& args) {
    const std::string cmd = "curl -s --max-time 10 " + args + " 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A peer that echoes what one connection sends until that side closes.
class echoPeer {
  public:
    echoPeer() {
        pipe_ = ::popen(
            "/usr/bin/python3 -c \""
            "import socket\n"
            "s = socket.socket()\n"
            "s.bind(('127.0.0.1', 0))\n"
            "s.listen(1)\n"
            "print(s.getsockname()[1], flush=True)\n"
            "c, _ = s.accept()\n"
            "while True:\n"
            "    d = c.recv(65536)\n"
            "    if not d:\n"
            "        break\n"
            "    c.sendall(d)\n"
            "c.close()\n"
            "\"",
            "r");
        char line[32] = {};
        if (pipe_ != nullptr && ::fgets(line, sizeof line, pipe_) != nullptr)
            port = static_cast<int>(std::strtol(line, nullptr, 10));
    }
    // A peer still waiting for its connection gets one, so that it ends.
    ~echoPeer() {
        if (port > 0) {
            const int fd = dial(port);
            if (fd >= 0) ::close(fd);
        }
        if (pipe_ != nullptr) (void)::pclose(pipe_);
    }
    echoPeer(const echoPeer&) = delete;
    echoPeer& operator=(const echoPeer&) = delete;

    int port = 0;

  private:
    FILE* pipe_ = nullptr;
};

// The Settings window over its application state, wired as the desktop's Settings is, so
// that a test can wait for its proxy tasks and read what it shows.
struct builtSettings {
    std::shared_ptr<settings::internal::settingsApp> app;
    std::shared_ptr<wm::Window> window;
};
builtSettings buildSettings() {
    builtSettings b;
    b.app = std::make_shared<settings::internal::settingsApp>(settings::internal::DesktopEnv());
    auto w = std::make_shared<wm::Window>();
    w->X = 100;
    w->Y = 50;
    w->W = 680;
    w->H = 460;
    w->Title = "Settings";
    w->Draw = [app = b.app](wm::Canvas& c) { app->draw(c); };
    w->OnKey = [app = b.app](const input::Event& e) { app->key(e); };
    w->OnClick = [app = b.app](int x, int y) { app->click(x, y); };
    w->Animated = true;
    w->NeedsRedraw = [app = b.app] { return app->needsRedraw(); };
    b.window = std::move(w);
    return b;
}

class Machine : public ::testing::Test {
  protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        char tmpl[] = "/tmp/desktopgui-machine-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The isolated applications' surfaces and the game's saves stay in this folder.
        tmpdirEnv_.emplace("TMPDIR", dir_.c_str());
        stateEnv_.emplace("ZELKO_STATE_DIR", (dir_ + "/state").c_str());

        boot_ = kernel::Boot();
        boot_.kernel->SetEchoWriter(&quiet_);
        host_ = std::shared_ptr<svc::SvcHost>(svc::NewSvcHost(*boot_.kernel, boot_.root));
        host_->SetDeskLoginHook([](std::string_view user,
                                   std::string_view pass) -> base::Result<svc::SvcHost::ShellHook> {
            if (pass != std::string(user) + "-pw") return base::Error::New("login incorrect");
            return svc::SvcHost::ShellHook([](std::string_view) { return std::string(); });
        });
        host_->SetAccountRights(
            [](std::string_view account) { return account == "root" || account == "ann"; });
        host_->Register(std::shared_ptr<svc::ComponentMgr>(svc::NewComponentMgr()));
        host_->Register(fs_);
        host_->Register(proxyd_);
        httpd_ = std::make_shared<svc::HTTPD>(host_.get(), 8080, "/var/www", svc::HTTPDSettings{});
        host_->Register(httpd_);
        deskenv::SetSvc(host_);
        desk_ = wm::chrome_testing::NewDesk(1280, 800);
    }

    void TearDown() override {
        // Every window closes as Esc closes it; their tasks finish before the services go.
        for (int i = 0; i < 64 && stacked() > 0; i++) send(Press(kKeyEsc));
        EXPECT_EQ(stacked(), 0u);
        // A closed window's client goes on a task of its own.
        appiso::StopAll();
        EXPECT_TRUE(waitFor([] { return appiso::Processes().empty(); }));
        for (int i = 0; i < 2000 && base::RetiredPending() > 0; i++)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(base::RetiredPending(), 0u);
        if (!token_.empty()) {
            EXPECT_TRUE(svc::SvcHostClient(*host_).DeskLogout(token_).ok());
        }
        deskenv::SetShellSession("");
        deskenv::SetSvc(nullptr);
        isolatedWin_.reset();
        desk_ = {};
        stateEnv_.reset();
        tmpdirEnv_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Logs `user` in on the screen, as the login screen does.
    void logIn(const std::string& user) {
        auto token = svc::SvcHostClient(*host_).DeskLogin(user, user + "-pw");
        ASSERT_TRUE(token.ok()) << token.error().Message();
        token_ = token.value();
        deskenv::SetShellSession(token_);
    }

    // Puts a window on the desk (it takes the focus) and sends it the events.
    void open(std::shared_ptr<wm::Window> w) { desk_.wm->Add(std::move(w)); }
    void send(const std::vector<input::Event>& events) {
        for (const input::Event& e : events) desk_.wm->dispatchInput(e);
    }
    size_t stacked() {
        base::MutexLock lock(desk_.wm->mu);
        return desk_.wm->wins.size();
    }
    bool isStacked(const std::shared_ptr<wm::Window>& w) {
        base::MutexLock lock(desk_.wm->mu);
        return std::find(desk_.wm->wins.begin(), desk_.wm->wins.end(), w) != desk_.wm->wins.end();
    }

    // Waits for the Settings window's proxy tasks and takes in what they left.
    static void settle(const builtSettings& s) {
        base::MutexLock lock(s.window->appMu);
        s.app->settle();
    }

    // Draws the window's content as the screen would.
    static void show(wm::Window& w) {
        base::MutexLock lock(w.appMu);
        auto fb = framebuffer::FB::NewOffscreen(w.W, w.H);
        wm::Canvas canvas(fb.get(), 0, 0, w.W, w.H);
        w.Draw(canvas);
    }

    // Opens Settings on its Proxy tab and fills the add form with a rule from `listen` to
    // `backend`, sent with Enter.
    builtSettings addRule(const std::string& id, int listen, int backend) {
        builtSettings s = buildSettings();
        open(s.window);
        send(Press(kKeyTab) + Press(kKeyTab) + typed("a") + typed(id) + Press(kKeyTab) +
             typed(base::Sprintf("127.0.0.1:%d", listen)) + Press(kKeyTab) +
             typed(base::Sprintf("127.0.0.1:%d", backend)) + Press(input::kKeyEnter));
        settle(s);
        return s;
    }

    // Starts the isolated 2048 game and puts its window on the desk; its process row.
    svc::AppProcess startIsolated() {
        auto m = appmanifest::ProcessRegistry().Find("2048");
        EXPECT_TRUE(m.has_value());
        if (!m) return {};
        isolatedWin_ = openApp(desk_.wm.get(), *m);
        EXPECT_NE(isolatedWin_, nullptr);
        if (isolatedWin_) open(isolatedWin_);
        svc::AppProcess row;
        EXPECT_TRUE(waitFor([&] {
            const std::vector<svc::AppProcess> rows = appiso::Processes();
            if (rows.size() != 1 || !rows[0].Alive || rows[0].PID <= 0) return false;
            row = rows[0];
            return true;
        }));
        return row;
    }

    // Opens Processes, waits until its selection is the row of `p`, then presses K.
    std::shared_ptr<sysmon::internal::procMgrApp> killFromProcesses(const svc::AppProcess& p) {
        std::shared_ptr<sysmon::internal::procMgrApp> state;
        open(sysmon::internal::newProcMgr(sysmon::internal::desktopDeps(), &state));
        EXPECT_TRUE(waitFor([&] {
            const auto sel = state->selected();
            return sel && sel->isApp && sel->app.Instance == p.Instance && sel->app.Alive;
        }));
        send(typed("k"));
        return state;
    }

    static bool alive(int64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

    std::vector<proxy::RuleStats> proxyRules() {
        auto rules = svc::ProxyCall(*host_).List();
        EXPECT_TRUE(rules.ok());
        return rules.ok() ? rules.value() : std::vector<proxy::RuleStats>{};
    }

    // Makes a 16 MiB ext2 image with 1 KiB blocks.
    std::string ext2Image(const std::string& name) {
        const std::string p = dir_ + "/" + name;
        std::ofstream(p).close();
        std::filesystem::resize_file(p, 16 << 20);
        const std::string cmd = "/usr/sbin/mke2fs -q -F -t ext2 -b 1024 " + p + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return p;
    }

    // The Disks window over these images, listed by inspecting them and checked as the
    // machine's disks are.
    static diskapp::internal::builtDisks disksOver(std::vector<std::string> images) {
        diskapp::internal::backend be = diskapp::internal::machineBackend();
        be.list = [images]() -> base::Result<std::vector<blockdev::Device>> {
            std::vector<blockdev::Device> out;
            for (const std::string& p : images) out.push_back(TRY(blockdev::Inspect(p)));
            return out;
        };
        return diskapp::internal::buildDisks(std::move(be));
    }

    // Opens Disks over `images`, moves down to the device row of images[which], presses V
    // and gives the report's lines.
    std::vector<std::string> verifyInDisks(const std::vector<std::string>& images, int which) {
        diskapp::internal::builtDisks d = disksOver(images);
        std::shared_ptr<diskapp::internal::disksApp> app = d.app;
        std::shared_ptr<diskapp::internal::taskSet> tasks = d.tasks;
        open(std::move(d.window));
        tasks->joinAll();
        int row = -1;
        {
            base::MutexLock lock(app->mu);
            for (size_t i = 0; i < app->rows.size(); i++) {
                if (app->rows[i].dev == which && !app->rows[i].isPart) row = static_cast<int>(i);
            }
            EXPECT_EQ(app->devs.size(), images.size());
        }
        EXPECT_GE(row, 0);
        std::vector<input::Event> keys;
        for (int i = 0; i < row; i++) keys = keys + Press(input::kKeyDown);
        send(keys + typed("v"));
        tasks->joinAll();
        std::vector<std::string> lines;
        base::MutexLock lock(app->mu);
        EXPECT_TRUE(app->report.has_value());
        if (app->report) {
            for (const auto& l : *app->report) lines.push_back(l.text);
        }
        return lines;
    }

    std::string dir_;
    std::optional<kivsave::testing::ScopedEnv> tmpdirEnv_, stateEnv_;
    base::NullWriter quiet_;
    kernel::BootResult boot_;
    std::shared_ptr<svc::FsHost> fs_ = svc::NewFsHost();
    std::shared_ptr<svc::ProxySvc> proxyd_ = std::make_shared<svc::ProxySvc>();
    std::shared_ptr<svc::HTTPD> httpd_;
    std::shared_ptr<svc::SvcHost> host_;
    std::string token_;
    wm::chrome_testing::Desk desk_;
    std::shared_ptr<wm::Window> isolatedWin_;  // the isolated game's window
};

TEST_F(Machine, TheOwnerChangesTheMachineFromItsWindows) {
    logIn("ann");
    ASSERT_TRUE(deskenv::MayChangeMachine());

    // Settings: a rule typed into the Proxy tab's form forwards to an echo peer, and D
    // removes it again.
    {
        echoPeer peer;
        ASSERT_GT(peer.port, 0);
        const int listen = freePort();
        builtSettings s = addRule("echo", listen, peer.port);
        {
            base::MutexLock lock(s.window->appMu);
            EXPECT_EQ(s.app->tab, 2);
            EXPECT_FALSE(s.app->addForm) << s.app->formMsg;
            EXPECT_EQ(s.app->proxyMsg, "added echo");
        }
        const std::vector<proxy::RuleStats> rules = proxyRules();
        ASSERT_EQ(rules.size(), 1u);
        EXPECT_EQ(rules[0].Rule, (proxy::Rule{"echo", base::Sprintf("127.0.0.1:%d", listen),
                                              base::Sprintf("127.0.0.1:%d", peer.port), "tcp"}));
        const std::string payload = "bytes through the rule typed into Settings";
        EXPECT_EQ(exchange(listen, payload), payload);

        // The window lists the rule on screen before D removes the selected one.
        ASSERT_TRUE(waitFor([&] {
            show(*s.window);
            settle(s);
            show(*s.window);
            base::MutexLock lock(s.window->appMu);
            return s.app->proxyRules.size() == 1;
        }));
        send(typed("d"));
        settle(s);
        {
            base::MutexLock lock(s.window->appMu);
            EXPECT_EQ(s.app->proxyMsg, "removed echo");
        }
        EXPECT_TRUE(proxyRules().empty());
        EXPECT_EQ(dial(listen), -1);
    }

    // Processes: K on the isolated game's row kills its process; its window stays.
    {
        const svc::AppProcess game = startIsolated();
        ASSERT_GT(game.PID, 0);
        auto state = killFromProcesses(game);
        const std::string killed =
            base::Sprintf("killed %s (pid %d) — its window survives", game.Instance, game.PID);
        EXPECT_TRUE(waitFor([&] { return state->msg() == killed; })) << state->msg();
        EXPECT_TRUE(waitFor([&] { return !alive(game.PID) && errno == ESRCH; }));
        EXPECT_TRUE(waitFor([&] {
            for (const svc::AppProcess& p : appiso::Processes())
                if (p.Instance == game.Instance && p.Alive) return false;
            return true;
        }));
        EXPECT_TRUE(isStacked(isolatedWin_));
    }

    // Disks: a fresh ext2 image verifies clean; after Esc closes the window, a second one on
    // an image whose group descriptor lies about its free blocks reports the problem.
    {
        const std::string clean = ext2Image("clean.ext2"), bad = ext2Image("bad.ext2");
        {
            std::fstream f(bad, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(2048 + 12);  // group 0's free-block count
            f.write("\x07\x00", 2);
        }
        const std::vector<std::string> images = {clean, bad};
        std::vector<std::string> lines = verifyInDisks(images, 0);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], clean);
        EXPECT_TRUE(lines.back().starts_with("verdict: clean — no problems found")) << lines.back();
        // The first Esc closes the verify report, the window's own Esc action; the second,
        // with nothing of its own open, closes the window.
        const size_t before = stacked();
        send(Press(kKeyEsc));
        EXPECT_EQ(stacked(), before);
        send(Press(kKeyEsc));
        EXPECT_EQ(stacked(), before - 1);

        lines = verifyInDisks(images, 1);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], bad);
        EXPECT_THAT(lines.back(), ::testing::HasSubstr("PROBLEM(S) found — nothing was repaired"));
    }

    // httpd: S starts the server on a free port over a root in the file tree; curl's request
    // shows in the log after R, and X stops it.
    {
        svc::FsClient files(*host_);
        const std::string root = "/srv/www";
        ASSERT_TRUE(files.Mkdir("/srv").ok());
        ASSERT_TRUE(files.Mkdir(root).ok());
        ASSERT_TRUE(files.WriteFile(root + "/hello.txt", "hello\n").ok());
        const int port = freePort();
        services::internal::httpdConfig c = services::internal::defaultHTTPDConfig();
        c.port = port;
        c.root = root;
        auto app = std::make_shared<services::internal::httpdApp>(std::move(c));
        open(services::internal::newHTTPDWindow(app));
        auto idle = [&] {
            return waitFor([&] {
                base::MutexLock lock(app->state()->mu);
                return app->state()->pending == 0;
            });
        };
        ASSERT_TRUE(idle());
        send(typed("s"));
        ASSERT_TRUE(idle());
        {
            base::MutexLock lock(app->state()->mu);
            EXPECT_EQ(app->state()->msg, "started on :" + std::to_string(port));
            EXPECT_TRUE(app->state()->st.Running);
        }
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(curl(base + "/hello.txt"), "hello\n");
        send(typed("r"));
        ASSERT_TRUE(idle());
        {
            base::MutexLock lock(app->state()->mu);
            ASSERT_FALSE(app->state()->log.empty());
            const svc::HTTPDLogEntry& last = app->state()->log.back();
            EXPECT_EQ(last.Method, "GET");
            EXPECT_EQ(last.Path, "/hello.txt");
            EXPECT_EQ(last.Status, 200);
            EXPECT_EQ(last.Size, 6);
            EXPECT_GE(app->state()->st.Requests, 1);
        }
        send(typed("x"));
        ASSERT_TRUE(idle());
        EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + base + "/hello.txt"), "000");
    }

    // The craft game: slot 3 by its key and a block changed by a click where the pointer
    // is; Esc closes the window, which saves, and a new game restores the same world.
    {
        auto game = std::make_shared<virividi::internal::craftApp>();
        game->start();
        std::shared_ptr<wm::Window> win = virividi::internal::craftWindow(game);
        open(win);
        show(*win);  // one frame, as the screen would show it, places the camera
        const auto worldBefore = game->world;
        send(typed("3") + Click());
        EXPECT_EQ(game->sel, 2);
        EXPECT_TRUE(game->world != worldBefore) << "the click changed no block";
        EXPECT_TRUE(game->worldDirty);
        send(Press(kKeyEsc));
        EXPECT_EQ(game->saveMsg, "");
        const std::string saveFile = dir_ + "/state/saves/games/virividi%2Fworld";
        ASSERT_TRUE(std::filesystem::exists(saveFile));
        EXPECT_GT(std::filesystem::file_size(saveFile), 0u);

        auto again = std::make_shared<virividi::internal::craftApp>();
        ASSERT_TRUE(again->load());
        EXPECT_TRUE(again->world == game->world);
        EXPECT_EQ(again->sel, 2);
        EXPECT_EQ(again->px, game->px);
        EXPECT_EQ(again->py, game->py);
        EXPECT_EQ(again->hp, game->hp);
    }
}

// A login that is neither root nor the owner is refused the proxy rule and the kill; the
// service has no rule, nothing listens and the process lives on.
TEST_F(Machine, AnotherLoginChangesNothing) {
    logIn("bob");
    EXPECT_FALSE(deskenv::MayChangeMachine());

    const int listen = freePort();
    builtSettings s = addRule("echo", listen, freePort());
    {
        base::MutexLock lock(s.window->appMu);
        EXPECT_TRUE(s.app->addForm);
        EXPECT_EQ(s.app->formMsg, kDenied);
    }
    EXPECT_TRUE(proxyRules().empty());
    EXPECT_EQ(dial(listen), -1);

    const svc::AppProcess game = startIsolated();
    ASSERT_GT(game.PID, 0);
    auto state = killFromProcesses(game);
    EXPECT_TRUE(waitFor([&] { return state->msg() == "kill " + game.Instance + ": " + kDenied; }))
        << state->msg();
    std::this_thread::sleep_for(50ms);  // room for a kill that must not come
    EXPECT_TRUE(alive(game.PID));
    const std::vector<svc::AppProcess> rows = appiso::Processes();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].Alive);
    EXPECT_EQ(rows[0].PID, game.PID);
}

}  // namespace
}  // namespace zelko::desktopgui
