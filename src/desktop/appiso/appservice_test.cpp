// The app service with real processes on both sides: this test plays the compositor (it
// creates the surface file, asks for frames, presents and beats) and runs the test binary
// itself in service mode as the app's process.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/file.h"
#include "base/net.h"
#include "base/proc.h"
#include "base/testing.h"
#include "core/svc/child.h"
#include "core/svc/conn_server.h"
#include "core/svc/remote.h"
#include "core/svc/service_mode.h"
#include "desktop/appiso/app.h"
#include "desktop/appiso/appservice.h"
#include "desktop/appiso/surface.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"
#include "platform/appmanifest/manifest.h"

namespace zelko::appiso {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Set in the child's environment by the tests: its heartbeat limit, and a file whose
// appearance lets the gated app's window be built.
constexpr const char* kHeartbeatEnv = "ZELKO_APPISO_TEST_HEARTBEAT";
constexpr const char* kGateEnv = "ZELKO_APPISO_TEST_GATE";
constexpr const char* kChildFilter = "--gtest_filter=AppServiceChild.Main";

// ---- the app's process

// What the probe's callbacks saw, in order; OnCopy gives it back.
struct probeLog {
    std::vector<std::string> lines;
    std::string text() const {
        std::string out;
        for (const std::string& l : lines) out += (out.empty() ? "" : "; ") + l;
        return out;
    }
};

// The colour a probe window fills itself with after n callbacks.
constexpr framebuffer::Color probeColor(size_t n) {
    return 0xFF100000 + framebuffer::Color(n);
}

std::atomic<svc::Caller*> sunkCaller{nullptr};

// A window whose every callback is logged, and that shows how many it had.
std::unique_ptr<wm::Window> newProbe() {
    auto log = std::make_shared<probeLog>();
    log->lines.push_back(sunkCaller.load() != nullptr ? "built with caller" : "built");
    auto w = std::make_unique<wm::Window>();
    auto add = [log](std::string line) { log->lines.push_back(std::move(line)); };
    w->Draw = [log](wm::Canvas& c) { c.Fill(probeColor(log->lines.size() - 1)); };
    w->OnKey = [add](const input::Event& e) {
        add("key " + std::to_string(e.Type) + " " + std::to_string(e.Code) + " " +
            std::to_string(e.Value));
    };
    w->OnClick = [add](int x, int y) {
        add("click " + std::to_string(x) + " " + std::to_string(y));
    };
    w->OnRightClick = [add](int x, int y) {
        add("right " + std::to_string(x) + " " + std::to_string(y));
    };
    w->OnScroll = [add](int n) { add("scroll " + std::to_string(n)); };
    w->OnRefresh = [add] { add("refresh"); };
    w->OnPaste = [add](const std::string& s) { add("paste " + s); };
    w->OnCopy = [log] { return log->text(); };
    return w;
}

appmanifest::Manifest testApp(std::string service,
                              std::function<std::unique_ptr<wm::Window>()> build) {
    appmanifest::Manifest mf;
    mf.Name = service;
    mf.Service = service;
    mf.Desc = "an app of the app service tests";
    mf.Isolate = true;
    mf.W = 200;
    mf.H = 100;
    mf.New = [build = std::move(build)](wm::WM*) { return build(); };
    return mf;
}

std::vector<appmanifest::Manifest> testApps() {
    std::vector<appmanifest::Manifest> apps;
    apps.push_back(testApp("probe", newProbe));
    // Its window is built only once the test creates the gate file.
    apps.push_back(testApp("gated", [] {
        const char* gate = ::getenv(kGateEnv);
        const auto end = steady_clock::now() + seconds(20);
        while (gate != nullptr && ::access(gate, F_OK) != 0 && steady_clock::now() < end)
            std::this_thread::sleep_for(milliseconds(5));
        return newProbe();
    }));
    // Draws and nothing else.
    apps.push_back(testApp("bare", [] {
        auto w = std::make_unique<wm::Window>();
        auto frames = std::make_shared<int>(0);
        w->Draw = [frames](wm::Canvas& c) { c.Fill(probeColor(size_t(++*frames))); };
        return w;
    }));
    // Not animated, but always wants a frame.
    apps.push_back(testApp("redraw", [] {
        auto w = std::make_unique<wm::Window>();
        w->Draw = [](wm::Canvas& c) { c.Fill(0xFF0000FF); };
        w->NeedsRedraw = [] { return true; };
        return w;
    }));
    appmanifest::Manifest anim = testApp("anim", [] {
        auto w = std::make_unique<wm::Window>();
        w->Draw = [](wm::Canvas& c) { c.Fill(0xFF00FF00); };
        return w;
    });
    anim.Animated = true;
    anim.AnimHz = 30;
    apps.push_back(std::move(anim));
    // Says on its standard error when it closes.
    apps.push_back(testApp("closer", [] {
        auto w = std::make_unique<wm::Window>();
        w->Draw = [](wm::Canvas& c) { c.Fill(0xFF0000FF); };
        w->OnClose = [] { std::fputs("closer: closed\n", stderr); };
        return w;
    }));
    // Animated at 40 Hz, with a frame that takes 10 ms to draw.
    appmanifest::Manifest slow = testApp("slowanim", [] {
        auto w = std::make_unique<wm::Window>();
        w->Draw = [](wm::Canvas& c) {
            std::this_thread::sleep_for(milliseconds(10));
            c.Fill(0xFF00FF00);
        };
        return w;
    });
    slow.Animated = true;
    slow.AnimHz = 40;
    apps.push_back(std::move(slow));
    // A bar that B (48) opens, a click keeps and Esc closes; while it is open the window
    // takes Esc.
    apps.push_back(testApp("barred", [] {
        auto w = std::make_unique<wm::Window>();
        auto bar = std::make_shared<bool>(false);
        w->Draw = [](wm::Canvas& c) { c.Fill(0xFF0000FF); };
        w->OnKey = [bar](const input::Event& e) {
            if (e.Value != 1) return;
            if (e.Code == 48) *bar = true;
            if (e.Code == 1) *bar = false;
        };
        w->WantsEscape = [bar] { return *bar; };
        return w;
    }));
    apps.push_back(testApp("nowindow", [] { return std::unique_ptr<wm::Window>(); }));
    apps.push_back(testApp("thrower", [] {
        auto w = std::make_unique<wm::Window>();
        w->Draw = [](wm::Canvas&) { throw std::runtime_error("boom"); };
        return w;
    }));
    return apps;
}

// The test binary as an app's process: the registry's hooks build the app service for the
// instance name, as the program's own hooks do.
TEST(AppServiceChild, Main) {
    const char* name = ::getenv("ZELKO_SVC");
    if (name == nullptr) GTEST_SKIP() << "the app's half of the app service tests";
    if (const char* limit = ::getenv(kHeartbeatEnv)) {
        auto d = base::ParseDuration(limit);
        if (!d.ok()) ::_exit(99);
        internal::SetHeartbeatLimit(d.value());
    }
    RegisterCallerSink([](svc::Caller* c) { sunkCaller.store(c); });
    appmanifest::Registry& reg = appmanifest::ProcessRegistry();
    reg.Register(testApps());
    reg.SetIsolationHooks({NewAppService, nullptr});
    const char* sock = ::getenv("ZELKO_SVC_SOCK");
    ::_exit(svc::RunServiceMode(name, sock == nullptr ? "" : sock,
                                [&reg](std::string_view n, svc::Caller* c, std::string_view arg) {
                                    return reg.BuildApp(n, c, arg);
                                }));
}

// The form a key event travels in to the app's process, as both sides write and read it.
TEST(EventJSON, KeysAreTheFieldNames) {
    const input::Event ev{input::kEvKey, 30, -1};
    EXPECT_THAT(base::json::Marshal(ev),
                base::testing::IsOkAndHolds(std::string(R"({"Type":1,"Code":30,"Value":-1})")));
    EXPECT_THAT(base::json::Unmarshal<input::Event>(R"({"Value":-1,"Code":30,"Type":1})"),
                base::testing::IsOkAndHolds(ev));
}

// ---- the compositor's side

// Creates an empty file at `path`.
void touch(const std::string& path) {
    base::Fd fd(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid()) << path;
}

// The frames published so far.
uint32_t frames(const Surface& s) {
    return s.Seq() >> 1;
}

// Polls until pred holds, presenting and beating on `s` as a compositor that looks at the
// window does (each unless told not to); false once `timeout` has passed.
struct Beats {
    bool present = true;
    bool alive = true;
};
bool pumpUntil(Surface& s, const std::function<bool()>& pred, milliseconds timeout,
               Beats beats = {}) {
    const auto end = steady_clock::now() + timeout;
    while (!pred()) {
        if (steady_clock::now() > end) return false;
        if (beats.present) s.Present();
        if (beats.alive) s.Alive();
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}
void pumpFor(Surface& s, milliseconds d, Beats beats = {}) {
    (void)pumpUntil(
        s, [] { return false; }, d, beats);
}
// Pumps until `s` has published `n` frames; false when it has not within `timeout`.
bool framesReach(Surface& s, uint32_t n, milliseconds timeout = milliseconds(10000)) {
    return pumpUntil(
        s, [&] { return frames(s) >= n; }, timeout);
}

// The latest frame's pixel at (x, y), read through Blit; 0 outside the frame.
uint32_t shown(Surface& s, int x, int y) {
    auto fb = framebuffer::FB::NewOffscreen(x + 1, y + 1);
    wm::Canvas canvas(fb.get(), 0, 0, x + 1, y + 1);
    if (!s.Blit(canvas)) return 0;
    uint32_t c = 0;
    std::memcpy(&c, fb->BufBytes().data() + size_t(y) * fb->Stride() + size_t(x) * 4, 4);
    return c;
}

// One app process, killed and reaped when the test leaves, whatever happened.
class appProcess {
  public:
    static base::Result<std::unique_ptr<appProcess>> Start(const std::string& inst,
                                                           const std::string& dir,
                                                           const std::string& surface,
                                                           std::vector<std::string> env = {}) {
        base::SpawnOptions cmd;
        cmd.path = TRY(svc::selfExecutable());
        cmd.argv = {cmd.path, kChildFilter};
        const std::string sock = dir + "/" + inst + ".sock";
        env.push_back("ZELKO_SVC=" + inst);
        env.push_back("ZELKO_SVC_SOCK=" + sock);
        env.push_back("ZELKO_SVC_ARG=" + surface);
        cmd.env = std::move(env);
        cmd.inherit_env = base::InheritEnv::Yes;
        cmd.death_signal = SIGKILL;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return base::Error::FromErrno("pipe", errno);
        base::Fd rd(fds[0]), wr(fds[1]);
        cmd.fds = {{wr.get(), 2}};
        base::Child child = TRY(base::Spawn(cmd));
        return std::unique_ptr<appProcess>(new appProcess(std::move(child), std::move(rd), sock));
    }
    ~appProcess() {
        (void)child_.Kill(SIGKILL);
        (void)child_.WaitFor(seconds(10));
    }

    pid_t pid() const { return child_.pid(); }

    // One exchange on the app's socket; the first one waits up to 10 s for it to serve.
    base::Result<svc::Msg> Call(uint32_t op, std::string data = "") {
        if (!conn_.valid()) {
            const auto end = steady_clock::now() + seconds(10);
            for (;;) {
                auto c = base::ConnectUnix(sock_);
                if (c.ok()) {
                    conn_ = std::move(c).release_value();
                    break;
                }
                if (steady_clock::now() > end) return c.error();
                std::this_thread::sleep_for(milliseconds(10));
            }
            reader_ = std::make_unique<svc::internal::BufferedFdReader>(conn_.get());
            reader_->SetTimeout(seconds(10));
        }
        svc::Msg m;
        m.TxID = ++tx_;
        m.Ordinal = op;
        if (!data.empty()) m.Data = base::json::RawJSON(std::move(data));
        TRY(svc::internal::sendMsg(conn_.get(), m));
        return svc::readFrame(*reader_);
    }

    // Its exit status, or a Timeout error when it still runs after `timeout`.
    base::Result<base::ExitStatus> Exit(milliseconds timeout) { return child_.WaitFor(timeout); }

    // Everything it wrote to standard error until it closed it, or until `timeout`.
    std::string ErrorOutput(milliseconds timeout) {
        const auto end = steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<milliseconds>(end - steady_clock::now()).count();
            pollfd p{err_.get(), POLLIN, 0};
            if (::poll(&p, 1, int(std::max<int64_t>(left, 0))) <= 0) break;
            char b[512];
            const ssize_t got = ::read(err_.get(), b, sizeof b);
            if (got <= 0) break;
            errText_.append(b, size_t(got));
        }
        return errText_;
    }

  private:
    appProcess(base::Child child, base::Fd err, std::string sock)
        : child_(std::move(child)), err_(std::move(err)), sock_(std::move(sock)) {}

    base::Child child_;
    base::Fd err_;
    std::string errText_;
    std::string sock_;
    base::Fd conn_;
    std::unique_ptr<svc::internal::BufferedFdReader> reader_;
    uint32_t tx_ = 0;
};

const base::ExitStatus kExit0{base::ExitStatus::Kind::Exited, 0};
const base::ExitStatus kExit1{base::ExitStatus::Kind::Exited, 1};

class AppServiceTest : public ::testing::Test {
  protected:
    AppServiceTest() {
        char tmpl[] = "/tmp/appservice_test.XXXXXX";
        if (::mkdtemp(tmpl) != nullptr) dir_ = tmpl;
    }
    ~AppServiceTest() override {
        stopAll();  // the processes end before their files go
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    void SetUp() override {
        ASSERT_FALSE(dir_.empty());
        ::signal(SIGPIPE, SIG_IGN);
    }

    std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

    // A surface of generation 0 for `inst` with `w` × `h` requested, kept until the test
    // ends or stopAll; null when it cannot be made.
    Surface* surface(const std::string& inst, int w, int h) {
        auto s = CreateSurface(path(inst + ".surface"), 256, 256, 0);
        EXPECT_TRUE(s.ok()) << s.error().Message();
        if (!s.ok()) return nullptr;
        surfs_.push_back(std::move(s).release_value());
        surfs_.back()->Request(w, h);
        return surfs_.back().get();
    }

    // Starts the app process of `inst` on the surface file `surfacePath`; null when it
    // cannot.
    appProcess* start(const std::string& inst, const std::string& surfacePath,
                      std::vector<std::string> env = {}) {
        auto p = appProcess::Start(inst, dir_, surfacePath, std::move(env));
        EXPECT_TRUE(p.ok()) << p.error().Message();
        if (!p.ok()) return nullptr;
        procs_.push_back(std::move(p).release_value());
        return procs_.back().get();
    }

    // A new surface for `inst` and its app's process on it; app is null when either failed.
    struct launched {
        Surface* surf = nullptr;
        appProcess* app = nullptr;
    };
    launched launch(const std::string& inst, int w, int h, std::vector<std::string> env = {}) {
        Surface* s = surface(inst, w, h);
        if (s == nullptr) return {};
        return {s, start(inst, s->Path(), std::move(env))};
    }

    // Ends every process, then lets their surfaces go.
    void stopAll() {
        procs_.clear();
        surfs_.clear();
    }

    std::string dir_;
    std::vector<std::unique_ptr<appProcess>> procs_;
    std::vector<std::unique_ptr<Surface>> surfs_;
};

// A request and the reply it must get: Data on success, else Err; either way the request's
// operation number.
struct opCase {
    uint32_t op;
    std::string arg;
    std::string data;
    std::string err;
};

void runCases(appProcess& app, const std::vector<opCase>& cases) {
    for (const opCase& c : cases) {
        auto r = app.Call(c.op, c.arg);
        ASSERT_TRUE(r.ok()) << c.op << " " << c.arg << ": " << r.error().Message();
        EXPECT_EQ(r->Err, c.err) << c.op << " " << c.arg;
        EXPECT_EQ(r->Data.str(), c.data) << c.op << " " << c.arg;
        EXPECT_EQ(r->Ordinal, c.op) << c.op << " " << c.arg;
    }
}

TEST_F(AppServiceTest, OperationsReachTheWindowAndBadDataDoesNot) {
    const launched l = launch("probe", 64, 32);
    ASSERT_NE(l.app, nullptr);
    Surface& s = *l.surf;
    appProcess& app = *l.app;
    ASSERT_TRUE(framesReach(s, 1));
    runCases(
        app,
        {
            {960, R"({"Type":1,"Code":30,"Value":1})", "", ""},
            {960, R"({"Type":70000})", "",
             "app key: json: cannot unmarshal number 70000 into value of type uint16"},
            {960, "[1]", "", "app key: json: cannot unmarshal array into value of type Event"},
            {961, "[3,4]", "", ""},
            {961, R"("3,4")", "",
             "app click: json: cannot unmarshal string into value of type []int32"},
            {961, "[3,4,5]", "", "app click: want 2 numbers, got 3"},
            {961, "[3]", "", "app click: want 2 numbers, got 1"},
            {961, "[3.5,4]", "",
             "app click: json: cannot unmarshal number 3.5 into value of type int32"},
            {961, "", "", "app click: unexpected end of JSON input"},
            {962, "[5,6]", "", ""},
            {962, "{}", "", "app click: json: cannot unmarshal object into value of type []int32"},
            {963, "-3", "", ""},
            {963, "true", "", "app scroll: json: cannot unmarshal bool into value of type int32"},
            {964, "", "", ""},
            {966, R"("a \u003c b")", "", ""},
            {966, "5", "", "app paste: json: cannot unmarshal number into value of type string"},
            {959, "", "", "app: unknown operation"},
            {968, "", "", "app: unknown operation"},
            {965, "",
             R"("built; key 1 30 1; click 3 4; right 5 6; scroll -3; )"
             R"(refresh; paste a \u003c b")",
             ""},
        });
    // Copying is an operation too: it marks the window dirty like the others.
    runCases(app, {{965, "",
                    R"("built; key 1 30 1; click 3 4; right 5 6; scroll -3; )"
                    R"(refresh; paste a \u003c b")",
                    ""}});
    EXPECT_EQ(app.ErrorOutput(milliseconds(0)), "");
}

// Every input operation says whether the window takes Esc after it; copying does not.
TEST_F(AppServiceTest, InputAnswersSayWhetherTheWindowTakesEscape) {
    const launched l = launch("barred", 16, 16);
    ASSERT_NE(l.app, nullptr);
    ASSERT_TRUE(framesReach(*l.surf, 1));
    runCases(*l.app, {
                         {960, R"({"Type":1,"Code":30,"Value":1})", "", ""},
                         {960, R"({"Type":1,"Code":48,"Value":1})", "true", ""},
                         {961, "[3,4]", "true", ""},
                         {962, "[3,4]", "true", ""},
                         {963, "-3", "true", ""},
                         {964, "", "true", ""},
                         {966, R"("x")", "true", ""},
                         {965, "", R"("")", ""},
                         {960, R"({"Type":1,"Code":1,"Value":1})", "", ""},
                         {961, "[3,4]", "", ""},
                     });
}

// A window without callbacks answers every operation, copies nothing, and still redraws
// after input.
TEST_F(AppServiceTest, AWindowWithoutCallbacksStillAnswersAndRedraws) {
    const launched l = launch("bare", 16, 16);
    ASSERT_NE(l.app, nullptr);
    Surface& s = *l.surf;
    appProcess& app = *l.app;
    ASSERT_TRUE(framesReach(s, 1));
    EXPECT_EQ(shown(s, 0, 0), probeColor(1));
    runCases(app, {{960, R"({"Type":1,"Code":30,"Value":1})", "", ""}});
    ASSERT_TRUE(framesReach(s, 2, milliseconds(5000)));
    EXPECT_EQ(shown(s, 0, 0), probeColor(2));
    runCases(app, {{965, "", R"("")", ""}});
    ASSERT_TRUE(framesReach(s, 3, milliseconds(5000)));
    EXPECT_EQ(shown(s, 0, 0), probeColor(3));
}

// Before its window exists the process answers as always, applies nothing, and keeps a quit
// request for the render loop: asked twice, it still ends once, quietly.
TEST_F(AppServiceTest, BeforeTheWindowNothingIsAppliedAndQuitIsKept) {
    const std::string gate = path("gate");
    const launched l = launch("gated", 16, 16, {std::string(kGateEnv) + "=" + gate});
    ASSERT_NE(l.app, nullptr);
    Surface& s = *l.surf;
    appProcess& app = *l.app;
    runCases(app, {
                      {965, "", R"("")", ""},
                      {960, R"({"Type":1,"Code":30,"Value":1})", "", ""},
                      {961, "[1,2]", "", ""},
                      {961, "[1]", "", "app click: want 2 numbers, got 1"},
                      {966, R"("x")", "", ""},
                  });
    touch(gate);
    ASSERT_TRUE(framesReach(s, 1));
    runCases(app, {{965, "", R"("built")", ""}});
    EXPECT_EQ(s.AppPID(), app.pid());
    procs_.clear();

    appProcess* again = start("gated", s.Path(), {std::string(kGateEnv) + "=" + gate + ".2"});
    ASSERT_NE(again, nullptr);
    runCases(*again, {{967, "", "", ""}, {967, "", "", ""}, {964, "", "", ""}});
    touch(gate + ".2");
    EXPECT_THAT(again->Exit(milliseconds(10000)), base::testing::IsOkAndHolds(kExit0));
    EXPECT_EQ(again->ErrorOutput(milliseconds(1000)), "");
}

TEST_F(AppServiceTest, FramesFollowInputAndSizeOnly) {
    const launched l = launch("probe", 64, 32);
    ASSERT_NE(l.app, nullptr);
    Surface& s = *l.surf;
    appProcess& app = *l.app;
    ASSERT_TRUE(framesReach(s, 1));
    EXPECT_EQ(s.AppPID(), app.pid());
    EXPECT_EQ(shown(s, 63, 31), probeColor(0));
    EXPECT_EQ(shown(s, 64, 31), 0u);  // the frame is the requested size

    // Neither animated nor dirty: presents alone draw nothing.
    pumpFor(s, milliseconds(1500));
    EXPECT_EQ(frames(s), 1u);

    runCases(app, {{961, "[1,1]", "", ""}});
    ASSERT_TRUE(framesReach(s, 2, milliseconds(5000)));
    EXPECT_EQ(shown(s, 0, 0), probeColor(1));

    s.Request(80, 40);
    ASSERT_TRUE(framesReach(s, 3, milliseconds(5000)));
    EXPECT_EQ(shown(s, 79, 39), probeColor(1));
    pumpFor(s, milliseconds(1200));
    EXPECT_EQ(frames(s), 3u);
}

// 0 × 0 is what a compositor that has not drawn the window yet asks for.
TEST_F(AppServiceTest, NothingIsRenderedBeforeASizeIsRequested) {
    const launched l = launch("probe", 0, 0);
    ASSERT_NE(l.app, nullptr);
    Surface& s = *l.surf;
    appProcess& app = *l.app;
    // The window is built on the process's own task: a click before it exists changes nothing.
    // The probe's copy text names it once it is there.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto r = app.Call(965, "");
        ASSERT_TRUE(r.ok()) << r.error().Message();
        if (r->Data.str() != "\"\"") break;
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the window was never built";
        std::this_thread::sleep_for(milliseconds(20));
    }
    runCases(app, {{961, "[1,1]", "", ""}});
    pumpFor(s, milliseconds(1500));
    EXPECT_EQ(frames(s), 0u);
    EXPECT_EQ(s.AppPID(), app.pid());
    s.Request(10, 10);
    ASSERT_TRUE(framesReach(s, 1, milliseconds(5000)));
    EXPECT_EQ(shown(s, 9, 9), probeColor(1));
}

// At 30 Hz every pass renders while frames are presented; after fps + 2 passes without a
// present rendering pauses, and the next present resumes it.
TEST_F(AppServiceTest, AnAnimatedWindowRendersWhileItIsPresented) {
    const launched l = launch("anim", 32, 32);
    ASSERT_NE(l.app, nullptr);
    Surface& s = *l.surf;
    ASSERT_TRUE(framesReach(s, 1));
    const uint32_t before = frames(s);
    pumpFor(s, milliseconds(1000));
    EXPECT_GE(frames(s) - before, 15u);  // 30 at full speed
    EXPECT_EQ(shown(s, 31, 31), 0xFF00FF00);

    // 32 passes take about 1.1 s; then nothing more is drawn.
    pumpFor(s, milliseconds(2500), {.present = false});
    const uint32_t paused = frames(s);
    pumpFor(s, milliseconds(1000), {.present = false});
    EXPECT_EQ(frames(s), paused);

    // Polled every 200 ms while paused.
    s.Present();
    ASSERT_TRUE(pumpUntil(
        s, [&] { return frames(s) > paused; }, milliseconds(1000)));
}

// The time a frame takes to draw comes out of the period, not on top of it: a 40 Hz window
// whose frame takes 10 ms still shows about 40 frames a second (waiting a whole period after
// each frame would give 28).
TEST_F(AppServiceTest, DrawingTimeDoesNotSlowTheFrameRate) {
    const launched l = launch("slowanim", 32, 32);
    ASSERT_NE(l.app, nullptr);
    Surface& s = *l.surf;
    ASSERT_TRUE(framesReach(s, 1));
    const uint32_t before = frames(s);
    pumpFor(s, milliseconds(2000));
    EXPECT_GE(frames(s) - before, 68u);  // 80 on schedule, 57 when the wait follows the draw
}

// A still window renders when NeedsRedraw asks, once a pass (500 ms), while it is presented;
// after more than 4 passes without a present it is not rendered at all, dirty or not.
TEST_F(AppServiceTest, AStillWindowRendersOnAskingOnlyWhileItIsPresented) {
    const launched l = launch("redraw", 16, 16);
    ASSERT_NE(l.app, nullptr);
    Surface& s = *l.surf;
    ASSERT_TRUE(framesReach(s, 1));
    const uint32_t first = frames(s);
    ASSERT_TRUE(framesReach(s, first + 2, milliseconds(3000)));

    pumpFor(s, milliseconds(3500), {.present = false});
    const uint32_t paused = frames(s);
    runCases(*l.app, {{964, "", "", ""}});
    pumpFor(s, milliseconds(1000), {.present = false});
    EXPECT_EQ(frames(s), paused);

    s.Present();
    ASSERT_TRUE(pumpUntil(
        s, [&] { return frames(s) > paused; }, milliseconds(1000)));
}

// A window that outgrew its file moves to the next generation's: the process writes its pid
// there and draws into its buffer 1. A generation that cannot be opened is reported and the
// current file stays in use.
TEST_F(AppServiceTest, FollowsTheNextGeneration) {
    const launched l = launch("probe", 64, 32);
    ASSERT_NE(l.app, nullptr);
    Surface& s0 = *l.surf;
    appProcess& app = *l.app;
    ASSERT_TRUE(framesReach(s0, 1));

    ASSERT_OK_AND_ASSIGN(std::unique_ptr<Surface> s1,
                         CreateSurface(path("probe.surface.1"), 512, 512, 1));
    s1->Request(300, 200);
    s0.SetNextGen(1);
    ASSERT_TRUE(pumpUntil(
        *s1, [&] { return s1->Seq() == 3; }, milliseconds(5000)))
        << s1->Seq();
    EXPECT_EQ(s1->AppPID(), app.pid());
    EXPECT_EQ(shown(*s1, 299, 199), probeColor(0));
    EXPECT_EQ(frames(s0), 1u);
    EXPECT_TRUE(std::filesystem::exists(s0.Path()));  // not the app's to remove

    s1->SetNextGen(2);
    const std::string want = "probe: follow surface gen 2: appmanifest: open " +
                             path("probe.surface.2") + ": no such file or directory\n";
    std::string err;
    ASSERT_TRUE(pumpUntil(
        *s1, [&] { return (err = app.ErrorOutput(milliseconds(0))).find(want) == 0; },
        milliseconds(5000)))
        << err;
    runCases(app, {{963, "1", "", ""}});
    ASSERT_TRUE(framesReach(*s1, 2, milliseconds(5000)));
    EXPECT_EQ(shown(*s1, 0, 0), probeColor(1));
    // Reported on every pass that tries.
    err = app.ErrorOutput(milliseconds(0));
    EXPECT_GE(std::count(err.begin(), err.end(), '\n'), 2) << err;
    std::string lines = err;
    for (size_t at = 0; at < lines.size(); at += want.size())
        EXPECT_EQ(lines.substr(at, want.size()), want);
}

// The process leaves when the alive count has not changed for the heartbeat limit: after the
// compositor's last beat, and also when it never beat at all.
TEST_F(AppServiceTest, LeavesWhenTheHeartbeatStopsOrNeverStarts) {
    struct Case {
        const char* name;
        milliseconds beating;
    } cases[] = {{"stopped", milliseconds(1500)}, {"never started", milliseconds(0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const launched l = launch("probe", 16, 16, {std::string(kHeartbeatEnv) + "=1s"});
        ASSERT_NE(l.app, nullptr);
        Surface& s = *l.surf;
        appProcess& app = *l.app;
        if (c.beating.count() > 0) {
            pumpFor(s, c.beating, {.present = false});
            EXPECT_FALSE(app.Exit(milliseconds(0)).ok()) << "left while the compositor beat";
        }
        const auto stopped = steady_clock::now();
        EXPECT_THAT(app.Exit(milliseconds(8000)), base::testing::IsOkAndHolds(kExit0));
        EXPECT_GE(steady_clock::now() - stopped, milliseconds(900));
        EXPECT_EQ(app.ErrorOutput(milliseconds(1000)),
                  "probe: compositor heartbeat stopped for 1s — exiting\n");
        stopAll();
    }
}

// The window closes before the process ends, whether the compositor asked it to quit or was
// lost: what a window does on closing (a game's last save) is not skipped.
TEST_F(AppServiceTest, TheWindowClosesBeforeTheProcessEnds) {
    {
        const launched l = launch("closer", 16, 16);
        ASSERT_NE(l.app, nullptr);
        ASSERT_TRUE(framesReach(*l.surf, 1));
        runCases(*l.app, {{967, "", "", ""}});
        EXPECT_THAT(l.app->Exit(milliseconds(8000)), base::testing::IsOkAndHolds(kExit0));
        EXPECT_EQ(l.app->ErrorOutput(milliseconds(1000)), "closer: closed\n");
        stopAll();
    }
    const launched l = launch("closer", 16, 16, {std::string(kHeartbeatEnv) + "=1s"});
    ASSERT_NE(l.app, nullptr);
    EXPECT_THAT(l.app->Exit(milliseconds(8000)), base::testing::IsOkAndHolds(kExit0));
    EXPECT_EQ(l.app->ErrorOutput(milliseconds(1000)),
              "closer: compositor heartbeat stopped for 1s — exiting\ncloser: closed\n");
}

// A surface that cannot be opened, a window that is not built or an app that throws ends the
// process with status 1 and one line.
TEST_F(AppServiceTest, ProcessesThatCannotRunEndWithStatus1) {
    const Surface* s = surface("nowindow", 16, 16);
    const Surface* thrower = surface("thrower", 16, 16);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(thrower, nullptr);
    struct Case {
        std::string inst, surface, line;
    } cases[] = {
        {"probe", path("missing.surface"),
         "probe: surface: appmanifest: open " + path("missing.surface") +
             ": no such file or directory\n"},
        {"probe-2", path("gate"),
         "probe-2: surface: appmanifest: surface too small: " + path("gate") + "\n"},
        {"nowindow", s->Path(), "nowindow: app built no window\n"},
        {"thrower", thrower->Path(), "thrower: app failed: boom\n"},
    };
    touch(path("gate"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inst);
        appProcess* app = start(c.inst, c.surface);
        ASSERT_NE(app, nullptr);
        EXPECT_THAT(app->Exit(milliseconds(10000)), base::testing::IsOkAndHolds(kExit1));
        EXPECT_EQ(app->ErrorOutput(milliseconds(1000)), c.line);
    }
}

// The broker's caller reaches the registered sink before the window is built; without a
// router there is none to give.
TEST_F(AppServiceTest, TheCallerReachesTheSink) {
    struct Case {
        std::vector<std::string> env;
        std::string copied;
    } cases[] = {
        {{"ZELKO_SVC_ROUTER=" + path("router.sock")}, R"("built with caller")"},
        {{}, R"("built")"},
    };
    for (const Case& c : cases) {
        const launched l = launch("probe", 16, 16, c.env);
        ASSERT_NE(l.app, nullptr);
        Surface& s = *l.surf;
        appProcess& app = *l.app;
        ASSERT_TRUE(framesReach(s, 1));
        runCases(app, {{965, "", c.copied, ""}});
        stopAll();
    }
}

}  // namespace
}  // namespace zelko::appiso
