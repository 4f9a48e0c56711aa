/*
 * The test binary plays both sides of app isolation. Started by the compositor code as a child,
 * with ZELKO_SVC set and no arguments, it serves a test app from a static initialiser and exits
 * before main, so no test runs there. Otherwise it runs the tests, whose fixture gives each one a
 * private TMPDIR, a captured log and a list of child processes to end afterwards. A test launches
 * a proxy window, calls its callbacks as a window manager would, and judges the result by pixels,
 * surface and socket files, process table rows and log lines. Children report the operations they
 * get on standard error, so what a child saw can be read in the same log. Most effects arrive
 * asynchronously, which is why the tests poll with a deadline before they check.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "base/proc.h"
#include "base/testing.h"
#include "core/svc/fshost/ops.h"
#include "core/svc/proto.h"
#include "core/svc/router.h"
#include "core/svc/service_mode.h"
#include "core/svc/sockdir.h"
#include "core/svc/svchost/ops.h"
#include "desktop/appiso/app.h"
#include "desktop/appiso/client.h"
#include "desktop/appiso/surface.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::appiso {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// ---- the test binary as an isolated app's process

constexpr auto kChildLife = seconds(60);  // a child never outlives a test run by much
// A pasted text that makes the test app call the broker at the path that follows.
constexpr std::string_view kDial = "dial ";

// The colour tells a test which surface generation a frame was drawn into: generation 0 gives
// 0xFF20A040, 1 gives 0xFF50A040 and 2 gives 0xFF80A040. The red byte wraps, so colours repeat
// after 16 generations.
uint32_t genColor(uint32_t gen) {
    return 0xFF000000u | ((0x20u + 0x30u * gen) & 0xFF) << 16 | 0xA040u;
}

// The app of every test manifest, told apart by its base service: "hung" never answers a key
// or the quit request, "busy" draws without a pause, "crash" exits soon after it starts;
// the others draw once refreshed, and exit when "exit" is pasted. Each operation it gets is written
// to standard error as "got <op> <data>", which its parent logs.
class testApp final : public svc::Service, public svc::Runnable {
  public:
    // kind_ is computed from the member inst_, not from the parameter, which has been moved from
    // by then. This works because inst_ is declared before kind_, and kind_ before drawing_.
    testApp(std::string inst, std::unique_ptr<Surface> surf)
        : inst_(std::move(inst)),
          kind_(appmanifest::BaseService(inst_)),
          surf_(std::move(surf)),
          parent_(::getppid()),
          drawing_(kind_ == "busy") {
        // The process id goes into the surface header before the app serves anything; adoption
        // compares it with the process behind the socket and refuses a header whose pid is 0.
        surf_->SetAppPID(::getpid());
    }

    // Answers one operation. What leaves the switch by break gets a plain ok reply, unknown
    // operations included; a copy returns its own text, and a hung app gives no reply at all.
    svc::Msg Handle(svc::Msg request) override {
        // Logged before the operation is carried out, so that a call that hangs or exits still
        // leaves its line; the tests of the hung app wait for it.
        say("got " + std::to_string(request.Ordinal) + " " + request.Data.str());
        switch (request.Ordinal) {
            case kOpKey:
                if (kind_ == "hung") hang();
                break;
            case kOpRefresh:
                // Run reads this flag on its next round; it is atomic so that the two methods may
                // run on different threads.
                drawing_ = true;
                break;
            case kOpCopy:
                return svc::reply(kOpCopy, "text of " + inst_);
            case kOpQuit:
                if (kind_ == "hung") hang();
                break;
            case kOpPaste:
                // The data is JSON, so the pasted word arrives with its quotes. Status 9 sets this
                // exit apart from the 7 of the crashing app in the restart log lines.
                if (request.Data.str() == "\"exit\"") ::_exit(9);
                // Only a JSON string that begins with kDial counts; rfind from position 0 tests
                // the prefix without searching further. Other pasted text is just acknowledged.
                if (std::string path; base::json::Unmarshal(request.Data.str(), path).ok() &&
                                      path.rfind(kDial, 0) == 0) {
                    // What follows the five characters of kDial is the path: "dial /tmp/a.sock"
                    // calls the broker at /tmp/a.sock.
                    dial(path.substr(kDial.size()));
                }
                break;
        }
        return svc::okReply(request.Ordinal);
    }
    std::string Name() const override { return inst_; }

    // The drawing loop. It does not return: it leaves the process by _exit, after kChildLife or as
    // soon as the parent id changes, which happens when the compositor side has died and the child
    // is given a new parent.
    void Run() override {
        const auto end = steady_clock::now() + kChildLife;
        while (steady_clock::now() < end && ::getppid() == parent_) {
            // The delay counts from construction, so each restarted process lives about 50 ms
            // again before it exits with 7.
            if (kind_ == "crash" && steady_clock::now() > start_ + milliseconds(50)) ::_exit(7);
            // A NextGen above the current generation means that the compositor has made a larger
            // surface. If its file can't be opened, the app goes on drawing into the old one and
            // tries again on the next round.
            if (const uint32_t g = surf_->NextGen(); g > surf_->Gen()) {
                auto next = OpenSurface(nextSurfacePath(surf_->Path(), g));
                if (next.ok()) {
                    // Replacing the pointer lets go of the old generation; from here on Path, Gen
                    // and the buffers are those of the new one.
                    surf_ = std::move(next).release_value();
                    // Each generation has its own header, and adoption goes by the newest, so the
                    // process id has to be written again.
                    surf_->SetAppPID(::getpid());
                }
            }
            if (drawing_) {
                auto [w, h] = surf_->Requested();
                // A requested width of 0 means that no size has been asked for yet; the app then
                // fills the whole surface.
                if (w == 0) std::tie(w, h) = surf_->Max();
                auto px = surf_->Back(int(w), int(h));
                const uint32_t color = genColor(surf_->Gen());
                // Goes by whole pixels of four bytes; the bound at + 4 keeps the last copy inside
                // the buffer even if its size is no multiple of four.
                for (size_t at = 0; at + 4 <= px.size(); at += 4) std::memcpy(&px[at], &color, 4);
                // The buffer index alternates with the sequence number: an even Seq publishes
                // buffer 1, an odd one buffer 0.
                surf_->Publish(1 - int(surf_->Seq() & 1), int(w), int(h));
            }
            // The busy app skips the pause, which gives the rate tests a process that uses
            // measurable processor time; the others would only load the machine.
            if (kind_ != "busy") std::this_thread::sleep_for(milliseconds(2));
        }
        ::_exit(0);
    }

  private:
    // A read of the file host through the broker at `sock`, as an app's own code makes one.
    void dial(const std::string& sock) {
        // Calls the given socket directly instead of one meant for this app, so a test can send
        // one app to another app's broker.
        svc::routerClient broker(sock);
        svc::CallResult r = broker.Call(
            "fshost", svc::request(svc::ops::fshost::kReadFile, std::string("/etc/hostname")));
        // Any error reads as refused, a failed connection too, so a test that expects a refusal
        // first checks that the socket exists.
        say("dial " + sock + (r.err ? ": refused" : ": served"));
    }
    // Text and newline go out in one write, so that lines from different threads are not cut apart
    // between the two. The temporary string lives until the call is over.
    void say(const std::string& line) { (void)!::write(2, (line + "\n").data(), line.size() + 1); }
    // Holds the calling thread for as long as the parent lives, then ends the process, so that a
    // hung child is not left behind by an aborted test run.
    [[noreturn]] void hang() {
        while (::getppid() == parent_) std::this_thread::sleep_for(milliseconds(10));
        ::_exit(0);
    }

    // Members are initialised in the order of declaration, and kind_ and drawing_ depend on
    // earlier ones; keep the order when adding a field.
    const std::string inst_;
    const std::string kind_;
    // Once constructed, it is touched and replaced only by Run, so it needs no lock; Handle must
    // not start using it without one.
    std::unique_ptr<Surface> surf_;
    // Taken once at the start; comparing it with a fresh getppid shows that the parent has gone.
    const pid_t parent_;
    const steady_clock::time_point start_ = steady_clock::now();
    std::atomic<bool> drawing_;
};

// Builds an isolated app of 600 × 400. Its service name also selects the behaviour of testApp in
// the child.
appmanifest::Manifest testManifest(std::string service, std::string name,
                                   std::vector<svc::Capability> use = {}) {
    appmanifest::Manifest mf;
    mf.Name = std::move(name);
    mf.Service = std::move(service);
    mf.Desc = "a test app";
    mf.Isolate = true;
    mf.W = 600;
    mf.H = 400;
    mf.Animated = true;
    mf.AnimHz = 30;
    mf.Use = std::move(use);
    // Launch gives no window for a manifest whose New is null, so there has to be a function even
    // though the testApp kinds draw without it.
    mf.New = [](wm::WM*) { return std::make_unique<wm::Window>(); };
    return mf;
}

// A protocol capability. An empty mode asks for the full service, "ro" for its reads only; an
// empty `from`, like "compositor", yields no grant.
svc::Capability cap(std::string from, std::string mode = "") {
    return svc::Capability{"protocol", from + ".api", "", from, mode};
}

constexpr uint32_t kRealColor = 0xFF3366CC;
constexpr uint32_t kRealKeyColor = 0xFFCC6633;

// The app that the program's own app service runs: one colour, another after a key. B (48)
// opens a bar, which takes Esc until Esc closes it.
appmanifest::Manifest realManifest() {
    // Starts from the common manifest and replaces only New, which for this app really runs, in
    // the child.
    appmanifest::Manifest mf = testManifest("realapp", "Real");
    mf.New = [](wm::WM*) {
        auto w = std::make_unique<wm::Window>();
        // The callbacks outlive this call of New and work on the same state, so colour and bar are
        // held by shared pointers that each callback copies.
        auto color = std::make_shared<std::atomic<uint32_t>>(kRealColor);
        auto bar = std::make_shared<bool>(false);
        w->Draw = [color](wm::Canvas& c) { c.Fill(color->load()); };
        w->OnKey = [color, bar](const input::Event& e) {
            // Any key event changes the colour, a release too; the bar below reacts only to
            // presses, those with Value 1.
            color->store(kRealKeyColor);
            if (e.Value == 1 && e.Code == 48) *bar = true;
            if (e.Value == 1 && e.Code == 1) *bar = false;
        };
        w->WantsEscape = [bar] { return *bar; };
        return w;
    };
    return mf;
}

// Fills the process-wide registry. Both sides need it: the tests to look up what they launch, the
// child to build "realapp" by name. The static makes later calls do nothing, as each test's
// fixture calls it again.
void registerTestManifests() {
    static const bool once = [] {
        appmanifest::ProcessRegistry().Register({
            testManifest("terminal", "Terminal"),
            testManifest("hung", "Hung"),
            testManifest("busy", "Busy"),
            testManifest("crash", "Crash"),
            testManifest("caps", "Caps", {cap("fshost", "ro"), cap("compositor"), cap("")}),
            testManifest("compo", "Compo", {cap("compositor"), cap("")}),
            realManifest(),
        });
        return true;
    }();
    (void)once;
}

// The child's factory, where `arg` is the path of the surface to open. It returns null when that
// surface can't be opened.
std::unique_ptr<svc::Service> buildTestApp(std::string_view name, svc::Caller* caller,
                                           std::string_view arg) {
    // This app goes through the registry's own BuildApp, so the tests that launch it exercise the
    // program's app service and not testApp.
    if (appmanifest::BaseService(name) == "realapp") {
        InstallHooks();
        return appmanifest::ProcessRegistry().BuildApp(name, caller, arg);
    }
    auto surf = OpenSurface(arg);
    if (!surf.ok()) return nullptr;
    return std::make_unique<testApp>(std::string(name), std::move(surf).release_value());
}

// Works without argv, which a static initialiser doesn't get. Each argument in the file ends with
// a NUL: the program name alone gives 1, a name and a test filter give 2. If the file can't be
// read the answer is true, so the process runs as a test binary.
bool startedWithArguments() {
    auto cmdline = base::ReadFile("/proc/self/cmdline");
    return !cmdline.ok() || std::count(cmdline->begin(), cmdline->end(), '\0') > 1;
}

// Started as an app's child process, the test binary serves the app and never runs a test.
// Other tests of this binary start their children with a test filter.
[[maybe_unused]] const bool kIsChild = [] {
    // Runs while the statics of this file are initialised, before main. Both conditions are
    // needed: the variable says that a service is wanted, the missing arguments that it is an app
    // of these tests.
    const char* name = ::getenv("ZELKO_SVC");
    if (name == nullptr || startedWithArguments()) return false;
    // No fixture is constructed in a child, so the manifests have to be registered here, before
    // buildTestApp looks one up.
    registerTestManifests();
    const char* sock = ::getenv("ZELKO_SVC_SOCK");
    ::_exit(svc::RunServiceMode(name, sock == nullptr ? "" : sock, buildTestApp));
}();

// ---- the compositor's side under test

bool waitUntil(const std::function<bool()>& pred, milliseconds timeout) {
    // Polls every 2 ms. The condition is tested before the clock, so it is tried at least once,
    // and again after the last pause. It may do work of its own, such as drawing or sending a
    // refresh, and must bear being repeated.
    const auto end = steady_clock::now() + timeout;
    while (!pred()) {
        if (steady_clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

// An exited process keeps its /proc entry until its parent has waited for it, so this is true only
// when the child has been reaped as well.
bool gone(pid_t pid) {
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

// Uses lstat, so any kind of entry counts, a directory or dangling link too. Every failure of the
// call reads as absent.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A content-sized screen of its own for a window's Draw.
struct Screen {
    Screen(int w, int h) : fb(framebuffer::FB::NewOffscreen(w, h)), canvas(fb.get(), 0, 0, w, h) {}
    // Reads one pixel; x and y must lie inside the screen, as nothing checks them. Stride is in
    // bytes: at(2, 1) reads four bytes at Stride + 8. Copying them out avoids an unaligned or
    // mistyped access.
    uint32_t at(int x, int y) const {
        uint32_t c;
        std::memcpy(&c, fb->BufBytes().data() + size_t(y) * fb->Stride() + size_t(x) * 4, 4);
        return c;
    }
    // Whether some pixel of the rectangle has colour c.
    bool holds(int x0, int y0, int x1, int y1, uint32_t c) const {
        // The right and bottom edges are exclusive: holds(12, 12, 172, 20, c) covers 160 × 8
        // pixels.
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                if (at(x, y) == c) return true;
        return false;
    }
    // Declared before canvas, which the constructor builds from fb.get().
    std::unique_ptr<framebuffer::FB> fb;
    wm::Canvas canvas;
};

// Draws the window on a w × h screen until its top-left pixel is `color`.
bool showsColor(wm::Window& win, int w, int h, uint32_t color, milliseconds timeout) {
    // The bottom-right pixel has to match too, so a frame that is still smaller than the screen
    // doesn't pass. Drawing is also what makes the window grow and change generation, so this loop
    // drives those steps as well as watching them.
    return waitUntil(
        [&] {
            // A new screen for each try, so that pixels left by an earlier draw can't satisfy the
            // check.
            Screen s(w, h);
            win.Draw(s.canvas);
            return s.at(0, 0) == color && s.at(w - 1, h - 1) == color;
        },
        timeout);
}

// A process that serves nothing, for a header to name; it dies with this process.
base::Result<base::Child> startBystander() {
    base::SpawnOptions sleeper;
    sleeper.path = "/bin/sleep";
    sleeper.argv = {"/bin/sleep", "60"};
    sleeper.death_signal = SIGKILL;
    return base::Spawn(sleeper);
}

// Records what is sent to other services and answers every call.
class recordingCaller final : public svc::Caller {
  public:
    // One recorded call, with the data as the JSON text that was sent.
    struct call {
        std::string service;
        uint32_t op;
        std::string data;
        svc::CallerID as;  // whom the call was made for
    };
    // Locked because calls can come from tasks other than the test's thread. It reports no error
    // whatever the service or operation, so a refusal that an app sees was made before the call
    // got here.
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        base::MutexLock lock(mu_);
        calls_.push_back(
            {std::string(service), request.Ordinal, request.Data.str(), svc::CurrentCaller()});
        return svc::CallResult{svc::okReply(request.Ordinal), std::nullopt};
    }
    // Returns a copy, so a test can go through it while further calls arrive.
    std::vector<call> calls() {
        base::MutexLock lock(mu_);
        return calls_;
    }

  private:
    base::Mutex mu_;
    std::vector<call> calls_ GUARDED_BY(mu_);
};

// Gives each test an empty socket directory and its own log, and ends what the test started.
// Windows and callers that are locals of a test body are gone before this destructor runs, so a
// test that passes its own caller must call StopAll itself.
class AppClientTest : public ::testing::Test {
  protected:
    // TMPDIR is set before the test launches anything, so sockets and surfaces land below dir_ and
    // can't meet those of a running desktop or another test. mkdtemp rewrites its argument, hence
    // the array.
    AppClientTest() {
        registerTestManifests();
        char tmpl[] = "/tmp/appclient_test.XXXXXX";
        if (::mkdtemp(tmpl) != nullptr) dir_ = tmpl;
        const char* old = ::getenv("TMPDIR");
        oldTmp_ = old == nullptr ? "" : old;
        ::setenv("TMPDIR", dir_.c_str(), 1);
        // The sink holds a pointer to this fixture and can be called from other threads, so it
        // locks, and it has to be removed before log_ is destroyed.
        internal::SetLogSink([this](std::string_view line) {
            base::MutexLock lock(logMu_);
            log_.emplace_back(line);
        });
    }
    // The order matters: clients stop first, then the children of a forgotten compositor, then
    // what is still alive by process id. Only after that do the sink, TMPDIR and the directory go,
    // since the earlier steps may still log and delete files.
    ~AppClientTest() override {
        StopAll();
        forgotten_.reset();
        // Whatever a failed test left running ends here, through a pidfd.
        for (const pid_t pid : pids_) {
            // The descriptor stays bound to this one process, so the signal can't reach another
            // that gets the same number later. Opening fails when the process has already gone.
            const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
            if (fd < 0) continue;
            (void)::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
            ::close(fd);
            // Bounded, and the result is ignored: a process that lingers delays the cleanup by at
            // most five seconds.
            waitUntil([&] { return gone(pid); }, seconds(5));
        }
        internal::SetLogSink({});
        // An empty string here means that TMPDIR had no value before the test, so it is removed
        // and not set to an empty one.
        if (oldTmp_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        // With an error code the removal reports failure instead of throwing out of a destructor;
        // the check for an empty name covers a failed mkdtemp.
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    // An ASSERT can't be used in a constructor, so a failed mkdtemp is reported here, which also
    // keeps the test body from running.
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }

    // Has to match the directory that svc::SockDir uses below TMPDIR.
    std::string sockDir() const { return dir_ + "/zelko-svc"; }
    std::string file(std::string_view name) const { return sockDir() + "/" + std::string(name); }

    // Launches a registered app at a chosen window size. It returns a value, so its checks are
    // EXPECTs and the caller has to test for null.
    std::shared_ptr<wm::Window> launch(std::string_view service, int screenW = 1920,
                                       int screenH = 1080, svc::Caller* caller = nullptr,
                                       int w = 600, int h = 400) {
        auto mf = appmanifest::ProcessRegistry().Lookup(service);
        EXPECT_TRUE(mf.has_value()) << service;
        if (!mf) return nullptr;
        // `mf` is this call's own copy, so the size doesn't carry over to later launches.
        mf->W = w;
        mf->H = h;
        auto win = Launch(caller, screenW, screenH, *mf);
        EXPECT_NE(win, nullptr) << service;
        // Not through Processes, which would start the instances' rate samples.
        for (const auto& c : internal::snapshot())
            if (auto child = c->childRecord()) track(child->PID());
        return win;
    }
    // Keeps a process id for the destructor. Ids 0 and 1 are left out, as they are no child to
    // signal; duplicates are skipped because launch goes through all clients again each time.
    void track(pid_t pid) {
        if (pid > 1 && std::find(pids_.begin(), pids_.end(), pid) == pids_.end())
            pids_.push_back(pid);
    }
    // Finds one instance's row. The call to Processes also takes a rate sample of the instances,
    // so a test of exact rates polls processesAt instead.
    std::optional<ProcInfo> row(std::string_view inst) {
        for (auto& r : Processes())
            if (r.Instance == inst) return r;
        return std::nullopt;
    }
    // The returned pointer keeps the client object alive even if its window closes meanwhile. The
    // name is read without a lock because it is set before the client joins the table.
    std::shared_ptr<client> clientOf(std::string_view inst) {
        for (auto& c : internal::snapshot())
            if (c->inst == inst) return c;
        return nullptr;
    }

    // A copy taken under the lock, so the checks can walk it while children go on logging.
    std::vector<std::string> log() {
        base::MutexLock lock(logMu_);
        return log_;
    }
    void clearLog() {
        base::MutexLock lock(logMu_);
        log_.clear();
    }
    // Counts lines equal to the whole text; logStarting is for lines with a variable end.
    size_t logged(std::string_view line) {
        auto all = log();
        return size_t(std::count(all.begin(), all.end(), line));
    }
    // A line logged before the call satisfies it at once, so a test that waits for the same text
    // twice has to clear the log between.
    bool waitLog(std::string_view line, milliseconds timeout = seconds(10)) {
        return waitUntil([&] { return logged(line) > 0; }, timeout);
    }
    // The lines that begin with `prefix`.
    std::vector<std::string> logStarting(std::string_view prefix) {
        std::vector<std::string> out;
        for (auto& l : log())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

    // A surface file named `name` in the socket directory with `pid` in its header and no
    // owner in this process, as an earlier compositor leaves it.
    void plantSurface(std::string_view name, pid_t pid) {
        // The header is completed at a scratch path and the file then linked under its final name.
        // The Surface object made here belongs to the scratch path, so the planted name has no
        // owner in this process. The link fails if the name is already taken.
        const std::string scratch = dir_ + "/scratch.surface";
        auto s = CreateSurface(scratch, 256, 256, 0);
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(s.ok()) << s.error().Message();
        (*s)->SetAppPID(pid);
        ASSERT_TRUE(svc::SockDir().ok());
        ASSERT_EQ(::link(scratch.c_str(), file(name).c_str()), 0) << std::strerror(errno);
    }

    std::string dir_;
    std::string oldTmp_;
    // Process ids seen at launches, with no claim that they still run.
    std::vector<pid_t> pids_;
    std::shared_ptr<void> forgotten_;  // what a forgetting compositor left behind
    base::Mutex logMu_;
    std::vector<std::string> log_ GUARDED_BY(logMu_);
};

// ---- launch

TEST_F(AppClientTest, InstanceNamesAreTheFirstFree) {
    // Each launch takes the lowest free name: "terminal", "terminal-2", "terminal-3". Closing the
    // second frees its name, and the fourth launch gets it.
    auto t1 = launch("terminal");
    auto t2 = launch("terminal");
    auto t3 = launch("terminal");
    ASSERT_TRUE(t1 && t2 && t3);
    EXPECT_EQ(Running("terminal"), 3);
    // Running counts by base service, so an instance name finds nothing here although that
    // instance runs.
    EXPECT_EQ(Running("terminal-2"), 0);

    t2->OnClose();
    // OnClose only starts the close; the log line marks its end, after which the name and the
    // surface file are free.
    ASSERT_TRUE(waitLog("terminal-2: app process stopped"));
    EXPECT_EQ(Running("terminal"), 2);
    EXPECT_FALSE(exists(file("terminal-2.surface")));
    auto again = launch("terminal");
    ASSERT_TRUE(again);

    std::vector<std::string> names;
    // The rows come sorted by instance, not by launch: terminal-2 is the youngest and still stands
    // second.
    for (const auto& r : Processes()) names.push_back(r.Instance);
    EXPECT_THAT(names, ::testing::ElementsAre("terminal", "terminal-2", "terminal-3"));
    for (const char* inst : {"terminal", "terminal-2", "terminal-3"}) {
        auto r = row(inst);
        ASSERT_TRUE(r);
        // The second name was used by two processes, so it has two start lines, but only one of
        // them carries the current process id.
        EXPECT_EQ(logStarting(std::string(inst) + ": app process pid ").size(),
                  inst == std::string("terminal-2") ? 2u : 1u);
        EXPECT_EQ(logged(base::Sprintf("%s: app process pid %d, surface %s", inst, r->PID,
                                       file(std::string(inst) + ".surface"))),
                  1u)
            << inst;
    }
}

TEST_F(AppClientTest, FirstSurfaceIsSizedForTheWindowAndScreen) {
    struct Case {
        int w, h, screenW, screenH;
        int64_t surfaceKB;  // (maxW × maxH × 8 + 64) / 1024
    } cases[] = {
        {900, 700, 1024, 768, 1024 * 768 * 8 / 1024},  // clamped to the screen
        {600, 400, 1920, 1080, 2560},                  // 640 × 512
    };
    // 600 × 400 becomes 640 × 512, the next multiples of 128. That is 640 × 512 × 8 + 64 =
    // 2,621,504 bytes, and the division by 1024 cuts the header away, leaving 2560. For 900 × 700
    // it is 1024 × 768, or 6144 KiB.
    for (const Case& c : cases) {
        auto win = launch("terminal", c.screenW, c.screenH, nullptr, c.w, c.h);
        ASSERT_TRUE(win);
        EXPECT_EQ(win->W, c.w);
        EXPECT_EQ(win->H, c.h);
        EXPECT_EQ(win->Title, "Terminal");
        EXPECT_TRUE(win->Animated);
        auto r = row("terminal");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->SurfaceKB, c.surfaceKB) << c.w << "x" << c.h;
        EXPECT_EQ(r->Surface, file("terminal.surface"));
        EXPECT_EQ(r->App, "Terminal");
        // Returns once the clients have ended, so the count and the file can be checked without
        // waiting and the next case gets the plain name again.
        StopAll();
        EXPECT_EQ(Running("terminal"), 0);
        EXPECT_FALSE(exists(file("terminal.surface")));
    }
}

TEST_F(AppClientTest, ASurfaceThatCannotBeMadeGivesNoWindow) {
    ASSERT_TRUE(svc::SockDir().ok());
    // A directory at the surface's path makes its creation fail after the instance name has been
    // taken. The failure must release that name, start no process and log exactly one line.
    ASSERT_EQ(::mkdir(file("terminal.surface").c_str(), 0700), 0);  // in the way
    auto mf = appmanifest::ProcessRegistry().Lookup("terminal");
    EXPECT_EQ(Launch(nullptr, 1920, 1080, *mf), nullptr);
    EXPECT_THAT(log(), ::testing::ElementsAre(::testing::StartsWith(
                           "terminal: surface: appmanifest: create " + file("terminal.surface"))));
    EXPECT_EQ(Running("terminal"), 0) << "the instance name is released";
    EXPECT_FALSE(exists(file("terminal.sock")));
    ASSERT_EQ(::rmdir(file("terminal.surface").c_str()), 0);
    EXPECT_TRUE(launch("terminal"));
    EXPECT_TRUE(row("terminal")) << "the name is free again";
}

TEST_F(AppClientTest, NotAnIsolatedAppGivesNoWindow) {
    // Tries the two conditions one at a time: first an app that is not isolated, then an isolated
    // one without New. Both are turned down with no log line and no instance left.
    auto mf = testManifest("terminal", "Terminal");
    mf.Isolate = false;
    EXPECT_EQ(Launch(nullptr, 1920, 1080, mf), nullptr);
    mf.Isolate = true;
    mf.New = nullptr;
    EXPECT_EQ(Launch(nullptr, 1920, 1080, mf), nullptr);
    EXPECT_EQ(Running("terminal"), 0);
    EXPECT_TRUE(log().empty());
}

// ---- drawing and growth

TEST_F(AppClientTest, StartingPanelUntilTheFirstFrame) {
    auto win = launch("terminal");
    ASSERT_TRUE(win);
    // The child has published nothing yet, as a testApp of this kind waits for a refresh, so the
    // proxy draws its own panel.
    Screen s(600, 400);
    win->Draw(s.canvas);
    EXPECT_EQ(s.at(0, 0), 0xff121820u);
    // The text begins at (12, 12) with characters 8 pixels wide; 20 of them reach to x = 172 and y
    // = 20.
    EXPECT_TRUE(s.holds(12, 12, 12 + 8 * 20, 20, 0xff8090a0u)) << "the starting text";
    // Nothing in the text colour below y = 28: the starting panel has a single line, whereas the
    // stopped panel has a second one at y = 30.
    EXPECT_FALSE(s.holds(0, 28, 600, 400, 0xff8090a0u));

    win->OnRefresh();  // the test app draws from now on
    ASSERT_TRUE(waitUntil([&] { return win->NeedsRedraw(); }, seconds(10)));
    EXPECT_TRUE(showsColor(*win, 600, 400, genColor(0), seconds(10)));
}

TEST_F(AppClientTest, TheAppServiceShowsItsWindow) {
    auto win = launch("realapp");
    ASSERT_TRUE(win);
    // Read while the child runs, since the row is gone after the close.
    const pid_t pid = pid_t(row("realapp")->PID);
    EXPECT_TRUE(showsColor(*win, 600, 400, kRealColor, seconds(10)));
    win->OnKey(input::Event{1, 30, 1});
    EXPECT_TRUE(showsColor(*win, 600, 400, kRealKeyColor, seconds(10)));
    EXPECT_EQ(row("realapp")->Restarts, 0);

    const auto start = steady_clock::now();
    win->OnClose();
    ASSERT_TRUE(waitLog("realapp: app process stopped", seconds(5)));
    // A hung child takes at least 1.9 seconds to close, so a limit of one second shows that the
    // quit reply ended the wait.
    EXPECT_LT(steady_clock::now() - start, seconds(1)) << "a child that answers quits at once";
    EXPECT_TRUE(waitUntil([&] { return gone(pid); }, seconds(5)));
    EXPECT_FALSE(exists(file("realapp.surface")));
}

// The proxy window takes Esc while the child's window does, as its last answer said, and
// never once the child is gone.
TEST_F(AppClientTest, TheProxyTakesEscapeWhileTheChildsWindowDoes) {
    auto win = launch("realapp");
    ASSERT_TRUE(win);
    ASSERT_TRUE(win->WantsEscape);
    // False before any input, since the flag starts so and changes only with the child's answers.
    EXPECT_FALSE(win->WantsEscape());
    win->OnKey(input::Event{1, 48, 1});
    // The press is answered by the child in its own time, so the new state has to be waited for.
    EXPECT_TRUE(waitUntil([&] { return win->WantsEscape(); }, seconds(10)));
    win->OnKey(input::Event{1, 1, 1});
    EXPECT_TRUE(waitUntil([&] { return !win->WantsEscape(); }, seconds(10)));

    // Opens the bar again so that the child's last answer is "takes Esc" when it is killed. The
    // window must then stop taking Esc although no later answer says so.
    win->OnKey(input::Event{1, 48, 1});
    ASSERT_TRUE(waitUntil([&] { return win->WantsEscape(); }, seconds(10)));
    EXPECT_TRUE(Kill("realapp"));
    EXPECT_TRUE(waitUntil([&] { return !win->WantsEscape(); }, seconds(5)));
    win->OnClose();
    ASSERT_TRUE(waitLog("realapp: app process stopped", seconds(5)));
}

TEST_F(AppClientTest, GrowingSwitchesGenerationOnceItHasAFrame) {
    auto win = launch("terminal");
    ASSERT_TRUE(win);
    win->OnRefresh();
    ASSERT_TRUE(showsColor(*win, 600, 400, genColor(0), seconds(10)));
    const uint32_t framesBefore = row("terminal")->Frames;
    EXPECT_GT(framesBefore, 0u);

    // At 1100 pixels the window no longer fits the 640 of the first surface. Height 400 still fits
    // in 512, so only the width grows, to 1152.
    Screen wide(1100, 400);
    win->Draw(wide.canvas);
    EXPECT_EQ(logged("terminal: window outgrew surface (640x512) — generation 1 at 1152x512"), 1u);
    EXPECT_TRUE(exists(file("terminal.surface.1")));
    // The new file exists, but the window stays with the old surface until the child has drawn
    // into the new one, so that no empty frame is shown.
    EXPECT_EQ(row("terminal")->Surface, file("terminal.surface")) << "generation 0 until a frame";

    ASSERT_TRUE(showsColor(*win, 1100, 400, genColor(1), seconds(10)));
    EXPECT_EQ(logged("terminal: surface generation 1 live (1152x512)"), 1u);
    EXPECT_FALSE(exists(file("terminal.surface")));
    auto r = row("terminal");
    EXPECT_EQ(r->Surface, file("terminal.surface.1"));
    // 1152 × 512 × 8 / 1024 = 4608 KiB.
    EXPECT_EQ(r->SurfaceKB, 1152 * 512 * 8 / 1024);
    EXPECT_GE(r->Frames, framesBefore) << "frames never fall back";
    // The repeated draws while the new generation was pending must not have started another.
    EXPECT_EQ(logStarting("terminal: window outgrew").size(), 1u);
}

TEST_F(AppClientTest, ARestartedChildOpensTheLiveGeneration) {
    auto win = launch("terminal");
    ASSERT_TRUE(win);
    win->OnRefresh();
    ASSERT_TRUE(showsColor(*win, 1100, 400, genColor(1), seconds(10)));
    // With the file of generation 0 gone, the restarted process can only work if it is pointed at
    // the live generation.
    ASSERT_FALSE(exists(file("terminal.surface")));
    win->OnPaste("exit");
    ASSERT_TRUE(waitLog("app terminal exited (exit status 9) — restarting (#1)"));
    const uint32_t framesBefore = row("terminal")->Frames;
    // The new process draws once asked: new frames, into generation 1.
    EXPECT_TRUE(waitUntil(
        [&] {
            // A new process starts with drawing_ false, and a refresh sent before it serves may
            // not reach it, so the request is repeated on each poll. The margin of ten frames
            // shows that it draws continuously.
            win->OnRefresh();
            return row("terminal")->Frames > framesBefore + 10;
        },
        seconds(10)));
    EXPECT_TRUE(showsColor(*win, 1100, 400, genColor(1), seconds(10)));
    EXPECT_EQ(row("terminal")->Restarts, 1);
    EXPECT_TRUE(row("terminal")->Alive);
    EXPECT_EQ(row("terminal")->Surface, file("terminal.surface.1"));
}

TEST_F(AppClientTest, AFailedGrowKeepsTheLiveSurface) {
    auto win = launch("terminal");
    ASSERT_TRUE(win);
    win->OnRefresh();
    ASSERT_TRUE(showsColor(*win, 600, 400, genColor(0), seconds(10)));
    // The directory stands where generation 1 would be created, so each attempt to grow fails
    // until it is removed.
    ASSERT_EQ(::mkdir(file("terminal.surface.1").c_str(), 0700), 0);  // in the way

    for (int i = 0; i < 2; i++) {
        Screen wide(1100, 400);
        win->Draw(wide.canvas);
        EXPECT_EQ(wide.at(0, 0), genColor(0)) << "the frames keep the old size";
        // Column 700 lies outside the 640 pixels of the old surface and keeps the blank screen's
        // value.
        EXPECT_EQ(wide.at(700, 0), 0u);
    }
    EXPECT_EQ(
        logStarting("terminal: grow to 1152x512: appmanifest: create " + file("terminal.surface.1"))
            .size(),
        2u)
        << "every present tries again";
    EXPECT_EQ(row("terminal")->Surface, file("terminal.surface"));

    ASSERT_EQ(::rmdir(file("terminal.surface.1").c_str()), 0);
    EXPECT_TRUE(showsColor(*win, 1100, 400, genColor(1), seconds(10)));
    // The failed attempts logged only their errors; this line comes once, with the attempt that
    // worked.
    EXPECT_EQ(logged("terminal: window outgrew surface (640x512) — generation 1 at 1152x512"), 1u);
}

TEST_F(AppClientTest, HeartbeatBeatsIntoEverySurface) {
    auto win = launch("terminal");  // never refreshed: no frame, so the next generation waits
    ASSERT_TRUE(win);
    Screen wide(1100, 400);
    win->Draw(wide.canvas);
    auto c = clientOf("terminal");
    ASSERT_TRUE(c);
    // Reads both counters under the client's lock, as a present may swap or drop either surface. A
    // missing surface counts as 0.
    auto counts = [&] {
        base::MutexLock lock(c->mu);
        return std::pair<uint32_t, uint32_t>{c->surf ? c->surf->AliveCount() : 0,
                                             c->pending ? c->pending->AliveCount() : 0};
    };
    const auto first = counts();
    EXPECT_TRUE(waitUntil(
        [&] {
            // Both counters have to rise by two, so the heartbeat must reach the pending surface
            // as well as the live one. A single rise could come from a beat already under way.
            auto now = counts();
            return now.first >= first.first + 2 && now.second >= first.second + 2;
        },
        milliseconds(3500)));
}

// ---- input, copy, close and kill

TEST_F(AppClientTest, InputReachesTheChildInOrder) {
    auto win = launch("terminal");
    ASSERT_TRUE(win);
    win->OnKey(input::Event{1, 30, 1});
    win->OnClick(3, 4);
    win->OnRightClick(5, 6);
    win->OnScroll(-3);
    win->OnPaste("hi \"there\"");
    win->OnRefresh();
    // The refresh was sent last; once its line is in the log, the five before it must be there
    // too, and their order can be compared exactly.
    ASSERT_TRUE(waitLog("app terminal: got 964 "));
    EXPECT_THAT(logStarting("app terminal: got"),
                ::testing::ElementsAre("app terminal: got 960 {\"Type\":1,\"Code\":30,\"Value\":1}",
                                       "app terminal: got 961 [3,4]", "app terminal: got 962 [5,6]",
                                       "app terminal: got 963 -3",
                                       "app terminal: got 966 \"hi \\\"there\\\"\"",
                                       "app terminal: got 964 "));
    EXPECT_EQ(win->OnCopy(), "text of terminal");
}

TEST_F(AppClientTest, HungChildDropsInputAndTimesOutCopy) {
    auto win = launch("hung");
    ASSERT_TRUE(win);
    win->OnKey(input::Event{1, 30, 1});
    // Waits until the pump has taken the first key and is stuck in its call. Only then is the
    // queue known to be empty, which the count below depends on.
    ASSERT_TRUE(waitLog("app hung: got 960 {\"Type\":1,\"Code\":30,\"Value\":1}"));
    // Sends 399 more keys. The queue holds kQueueCap = 256 of them, so 399 − 256 = 143 are
    // dropped.
    for (int i = 1; i < 400; i++) win->OnKey(input::Event{1, 30, 1});
    auto c = clientOf("hung");
    ASSERT_TRUE(c);
    {
        base::MutexLock lock(c->mu);
        EXPECT_EQ(c->dropped, 143u);
    }
    // Of the 143 drops only the first and the hundredth are logged, so a stuck app can't flood the
    // log.
    EXPECT_THAT(
        logStarting("hung: input queue full"),
        ::testing::ElementsAre("hung: input queue full, dropped 1 events (app not answering)",
                               "hung: input queue full, dropped 100 events (app not answering)"));

    const auto start = steady_clock::now();
    EXPECT_EQ(win->OnCopy(), "");
    // A copy must give up quickly, since its caller waits for the text; it returns an empty
    // string.
    EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
    EXPECT_EQ(logged("hung: copy timed out"), 1u);
}

TEST_F(AppClientTest, HungChildEndsWithinTheCloseLimit) {
    // Closes a hung child in two states: first it hangs on the quit request itself, then the pump
    // is already stuck in an unanswered key. Both must end within the same limit.
    for (bool pumpStuck : {false, true}) {
        SCOPED_TRACE(pumpStuck ? "a pump stuck in a call" : "a quit request unanswered");
        auto win = launch("hung");
        ASSERT_TRUE(win);
        const pid_t pid = pid_t(row("hung")->PID);
        if (pumpStuck) {
            win->OnKey(input::Event{1, 30, 1});
            ASSERT_TRUE(waitLog("app hung: got 960 {\"Type\":1,\"Code\":30,\"Value\":1}"));
        }
        const auto start = steady_clock::now();
        win->OnClose();
        // The close goes on without the window, so it must not depend on the window's lifetime.
        win.reset();  // the window manager drops the window once it is closed
        ASSERT_TRUE(waitLog("hung: app process stopped", seconds(5)));
        const auto took = steady_clock::now() - start;
        EXPECT_LT(took, seconds(3));
        EXPECT_GE(took, milliseconds(1900)) << "it waited for the quit reply";
        EXPECT_TRUE(waitUntil([&] { return gone(pid); }, seconds(2)));
        EXPECT_EQ(Running("hung"), 0);
        EXPECT_FALSE(exists(file("hung.surface")));
        EXPECT_FALSE(exists(file("hung.sock")));
        // The next round waits for the same text, and the old line would end that wait at once.
        clearLog();
    }
}

TEST_F(AppClientTest, StopAllWaitsOnceForAllHungChildren) {
    std::vector<pid_t> pids;
    for (int i = 0; i < 3; i++) {
        // The returned window is dropped here; the client stays in the table and its process keeps
        // running.
        ASSERT_TRUE(launch("hung"));
        pids.push_back(pid_t(row(i == 0 ? "hung" : "hung-" + std::to_string(i + 1))->PID));
    }
    // A socket file shows that the child has got as far as serving, so that StopAll meets children
    // which take the quit request and leave it unanswered.
    for (const char* sock : {"hung.sock", "hung-2.sock", "hung-3.sock"})
        ASSERT_TRUE(waitUntil([&] { return exists(file(sock)); }, seconds(10))) << sock;
    const auto start = steady_clock::now();
    StopAll();
    // One hung child takes at least 1.9 seconds to close, so three in turn would need 5.7 or more;
    // under three seconds means that they are waited for together.
    EXPECT_LT(steady_clock::now() - start, seconds(3));
    EXPECT_EQ(Running("hung"), 0);
    for (const char* inst : {"hung", "hung-2", "hung-3"})
        EXPECT_EQ(logged(std::string(inst) + ": app process stopped"), 1u);
    for (const pid_t pid : pids) EXPECT_TRUE(waitUntil([&] { return gone(pid); }, seconds(5)));
}

TEST_F(AppClientTest, KillLeavesTheStoppedPanel) {
    auto win = launch("terminal");
    ASSERT_TRUE(win);
    const int64_t pid = row("terminal")->PID;
    // Neither an unknown name nor a free instance name of a known app finds a client, and both
    // calls report false.
    EXPECT_FALSE(Kill("nope"));
    EXPECT_FALSE(Kill("terminal-2"));
    EXPECT_TRUE(Kill("terminal"));
    EXPECT_EQ(logged("terminal: killed on request (window stays open)"), 1u);
    ASSERT_TRUE(waitUntil([&] { return !row("terminal")->Alive; }, seconds(5)));
    // A killed instance still counts as running, because its window is open and keeps the name.
    EXPECT_EQ(Running("terminal"), 1);
    ASSERT_TRUE(waitUntil([&] { return gone(pid_t(pid)); }, seconds(5)));
    auto r = row("terminal");
    // The row keeps the last process id, while the memory figure falls to 0 because the process
    // can't be read any more. No restart is counted: a kill on request is not a crash.
    EXPECT_EQ(r->PID, pid);
    EXPECT_EQ(r->RSSKB, 0);
    EXPECT_EQ(r->Restarts, 0);

    EXPECT_TRUE(win->NeedsRedraw());
    Screen s(600, 400);
    win->Draw(s.canvas);
    EXPECT_EQ(s.at(0, 0), 0xff1a1212u);
    EXPECT_TRUE(s.holds(12, 12, 12 + 8 * 16, 20, 0xffe09090u));
    // The second line of the panel, in a dimmer colour, from y = 30 to 38.
    EXPECT_TRUE(s.holds(12, 30, 600, 38, 0xff908080u));
}

TEST_F(AppClientTest, AChildThatKeepsExitingIsRestartedThreeTimes) {
    auto win = launch("crash");
    ASSERT_TRUE(win);
    ASSERT_TRUE(waitUntil([&] { return !row("crash")->Alive; }, seconds(10)));
    // The prefix stops before the number, so it matches the lines for #1, #2 and #3. Four
    // processes run in all: the first and its three restarts.
    EXPECT_EQ(logStarting("app crash exited (exit status 7) — restarting (#").size(), 3u);
    EXPECT_EQ(logged("app crash exited (exit status 7) — giving up after 3 restarts"), 1u);
    auto c = clientOf("crash");
    ASSERT_TRUE(c);
    // Three restarts, and the exit after the third is given up on, not counted as a fourth.
    EXPECT_EQ(c->childRecord()->Restarts(), 3);
    EXPECT_EQ(row("crash")->Restarts, 3);
    Screen s(600, 400);
    win->Draw(s.canvas);
    EXPECT_EQ(s.at(0, 0), 0xff1a1212u);
}

// ---- broker and component notifications

TEST_F(AppClientTest, BrokerOnlyForGrantsOfOtherServices) {
    // Declared outside the loop, and each round ends with StopAll, so the caller outlives the
    // clients that point to it.
    recordingCaller caller;
    struct Case {
        const char* service;
        svc::Caller* caller;
        bool broker;
    } cases[] = {
        {"caps", &caller, true},
        {"compo", &caller, false},  // only "compositor" capabilities
        {"caps", nullptr, false},   // nothing to forward to
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.service) + (c.caller ? "" : " without a caller"));
        clearLog();
        auto win = launch(c.service, 1920, 1080, c.caller);
        ASSERT_TRUE(win);
        const std::string sock = file(std::string(c.service) + ".broker.sock");
        EXPECT_EQ(exists(sock), c.broker);
        // The line lists fshost alone: the "compositor" and empty capabilities in the same
        // manifest are left out of the grants.
        EXPECT_EQ(logged(base::Sprintf("%s: broker %s → [fshost]", c.service, sock)),
                  c.broker ? 1u : 0u);
        EXPECT_EQ(logStarting(std::string(c.service) + ": broker").size(), c.broker ? 1u : 0u);
        StopAll();
        EXPECT_FALSE(exists(sock));
    }
}

// An app's broker serves the process launched for it and no other of the compositor's
// children, and what it forwards is made for the screen's person (nobody here), never for
// the compositor itself.
TEST_F(AppClientTest, ABrokerServesOnlyItsOwnApp) {
    recordingCaller caller;
    auto caps = launch("caps", 1920, 1080, &caller);
    auto other = launch("terminal", 1920, 1080, &caller);
    ASSERT_TRUE(caps && other);
    const std::string sock = file("caps.broker.sock");
    ASSERT_TRUE(exists(sock));
    // The other app is a child of the same compositor and can reach the socket file, so only the
    // identity of the calling process tells the two apart.
    other->OnPaste(std::string(kDial) + sock);
    caps->OnPaste(std::string(kDial) + sock);
    EXPECT_TRUE(waitLog("app terminal: dial " + sock + ": refused"));
    EXPECT_TRUE(waitLog("app caps: dial " + sock + ": served"));
    std::vector<recordingCaller::call> reads;
    for (const auto& c : caller.calls())
        if (c.service == "fshost") reads.push_back(c);
    // Two apps dialled and a single read came through, so the refused one was stopped in the
    // broker.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].op, svc::ops::fshost::kReadFile);
    EXPECT_EQ(reads[0].as, svc::NoLogin());
    StopAll();  // before the caller goes
}

TEST_F(AppClientTest, ComponentManagerHearsOfEveryInstance) {
    recordingCaller caller;
    auto win = launch("terminal", 1920, 1080, &caller);
    ASSERT_TRUE(win);
    const int64_t pid = row("terminal")->PID;
    StopAll();
    auto mf = appmanifest::ProcessRegistry().Lookup("terminal");
    // Rebuilds the records that the compositor should have sent, once without and once with the
    // process id, so the comparison covers the whole JSON text.
    svc::Component rec = mf->Component("terminal");
    auto declared = base::json::Marshal(rec);
    rec.PID = pid;
    auto started = base::json::Marshal(rec);
    ASSERT_TRUE(declared.ok() && started.ok());
    auto calls = caller.calls();
    // StopAll has returned, so the list is complete: the bare record, the record with its process
    // id, and at the end only the instance name.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].service, "component_mgr");
    EXPECT_EQ(calls[0].op, 951u);
    EXPECT_EQ(calls[0].data, *declared);
    EXPECT_EQ(calls[1].op, 955u);
    EXPECT_EQ(calls[1].data, *started);
    EXPECT_EQ(calls[2].op, 953u);
    EXPECT_EQ(calls[2].data, "\"terminal\"");
}

TEST(BrokerGrants, AllowRuleIsPerOperation) {
    // "fshost" is given twice and is listed once; the services come out sorted, without the
    // compositor and the empty name.
    const auto grants = internal::grantsFor({cap("fshost", "ro"), cap("morv", "ro"), cap("dbd"),
                                             cap("compositor"), cap(""), cap("fshost", "ro")});
    EXPECT_THAT(grants.Services(), ::testing::ElementsAre("dbd", "fshost", "morv"));
    struct Case {
        const char* service;
        uint32_t op;
        bool allowed;
    } cases[] = {
        {"fshost", svc::ops::fshost::kReadFile, true},
        {"fshost", svc::ops::fshost::kWriteFile, false},  // a read-only grant
        {"morv", 1, false},          // read-only, and the service declares no reads
        {"dbd", 1, true},            // a full grant
        {"compositor", 968, false},  // the compositor's own capabilities grant nothing
        {"netstack", 1, false},
    };
    const base::json::RawJSON path(R"("/etc/passwd")");
    for (const Case& c : cases)
        EXPECT_EQ(grants.Allows(c.service, c.op, path), c.allowed) << c.service << " " << c.op;
    EXPECT_TRUE(internal::grantsFor({cap("compositor"), cap("")}).Empty());
}

// A capability of the service host grants the operations it names and none of the host's
// others: a terminal's shell line reaches neither the power nor the stop announcement.
TEST(BrokerGrants, HostCapabilitiesGrantOnlyTheirOperations) {
    namespace host = svc::ops::svchost;
    // Builds a capability whose name alone decides what is granted; its service is the host and
    // its mode stays empty.
    auto hostCap = [](std::string name) {
        return svc::Capability{"protocol", std::move(name), "", "svchost", ""};
    };
    const auto shell = internal::grantsFor({hostCap("zelko.ui.shell.Exec")});
    const auto debug = internal::grantsFor({hostCap("zelko.kernel.DebugLog")});
    EXPECT_THAT(shell.Services(), ::testing::ElementsAre("svchost"));
    struct Case {
        uint32_t op;
        bool shell, debug;
    } cases[] = {
        {host::kShell, true, false},      {host::kDeskLogin, true, false},
        {host::kDeskLogout, true, false}, {host::kKlog, false, true},
        {host::kHalt, false, false},      {host::kReboot, false, false},
        {host::kStopping, false, false},  {host::kProvision, false, false},
        {host::kList, false, false},      {host::kDeskRights, false, false},
    };
    // The same argument goes with each operation, so the results differ by operation only.
    const base::json::RawJSON arg(R"("terminal")");
    for (const Case& c : cases) {
        EXPECT_EQ(shell.Allows("svchost", c.op, arg), c.shell) << c.op;
        EXPECT_EQ(debug.Allows("svchost", c.op, arg), c.debug) << c.op;
    }
    // A capability of the host that names nothing known grants nothing, whatever its mode.
    EXPECT_TRUE(internal::grantsFor({hostCap("zelko.ui.Other")}).Empty());
    EXPECT_TRUE(
        internal::grantsFor({svc::Capability{"protocol", "svchost.api", "", "svchost", "ro"}})
            .Empty());
}

// Takes path, mode and service in an order of its own, since most calls leave the service at the
// file host.
svc::Capability folderCap(std::string path, std::string mode, std::string from = "fshost") {
    return svc::Capability{"directory", "files", std::move(path), std::move(from), std::move(mode)};
}

// Directory capabilities of the file host grant their folders, each by its mode.
TEST(BrokerGrants, DirectoryCapabilitiesGrantFolders) {
    namespace fsops = svc::ops::fshost;
    // The folders overlap on purpose: Downloads is writable inside a home folder that is
    // read-only, so a write to Downloads/a.png passes and one to the folder above it does not.
    // /etc/nuvelx checks that a grant ends at a path component and is no mere text prefix.
    const auto grants = internal::grantsFor({
        folderCap("/etc/nuvel", "rw"),
        folderCap("/home/user/Downloads", ""),  // no mode: read-write
        folderCap("/home/user", "ro"),
        folderCap("/srv", "wr"),  // a mode of neither kind grants nothing
        folderCap("", "rw"),      // nor does a folder that is not absolute
        folderCap("tmp", "rw"),
        folderCap("/dev", "", "devmgr"),  // another service's: granted as before
    });
    EXPECT_THAT(grants.Services(), ::testing::ElementsAre("devmgr", "fshost"));
    // The path is put into the JSON text as it is, so it must contain nothing that needs escaping.
    // Writes carry an object, the reads below a bare string.
    auto write = [](std::string_view path) {
        return base::json::RawJSON(R"({"path":")" + std::string(path) + R"(","content":"x"})");
    };
    auto bare = [](std::string_view path) {
        return base::json::RawJSON("\"" + std::string(path) + "\"");
    };
    struct Case {
        uint32_t op;
        base::json::RawJSON data;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {fsops::kWriteFile, write("/etc/nuvel/settings.json"), true},
        {fsops::kWriteFile, write("/home/user/Downloads/a.png"), true},
        {fsops::kWriteFile, write("/home/user/a.png"), false},
        {fsops::kWriteFile, write("/etc/passwd"), false},
        {fsops::kWriteFile, write("/etc/nuvelx"), false},
        {fsops::kReadFile, bare("/home/user/a.ogg"), true},
        {fsops::kReadFile, bare("/srv/a"), false},
        {fsops::kReadFile, bare("/tmp/a"), false},
        {fsops::kReadFile, bare("tmp/a"), false},
        {fsops::kExport, base::json::RawJSON(""), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(grants.Allows("fshost", c.op, c.data), c.allowed) << c.op << " " << c.data.str();
    // A directory capability of another service isn't narrowed to its folder: it grants the
    // service as a whole, even for an operation with no path.
    EXPECT_TRUE(grants.Allows("devmgr", 1, base::json::RawJSON("")));
    // Folders that grant nothing leave the application without a broker.
    EXPECT_TRUE(internal::grantsFor({folderCap("/srv", "x"), folderCap("srv", "ro")}).Empty());
}

// ---- the process table

TEST_F(AppClientTest, ProcessesWithoutInstances) {
    EXPECT_TRUE(Processes().empty());
    // An empty table has to be written as an empty JSON list, which a reader can walk without a
    // special case.
    EXPECT_THAT(base::json::Marshal(Processes()), base::testing::IsOkAndHolds("[]"));
}

TEST_F(AppClientTest, RatesSpanAtLeastAQuarterSecondBetweenPolls) {
    auto win = launch("busy");
    ASSERT_TRUE(win);
    auto c = clientOf("busy");
    ASSERT_TRUE(c);
    const pid_t pid = c->childRecord()->PID();
    // Waits for the first frames, so that the polls measure a child that is already drawing.
    ASSERT_TRUE(waitUntil(
        [&] {
            base::MutexLock lock(c->mu);
            return c->surf->Seq() > 1;
        },
        seconds(10)));
    const auto t0 = steady_clock::now();
    // Polls at a made-up time t0 + `after` and reads the tick counter just before and just after,
    // so the unseen value that the poll read lies between the two.
    auto poll = [&](steady_clock::duration after, uint64_t& before, uint64_t& later) {
        before = internal::readCPUTicks(pid);
        auto rows = internal::processesAt(t0 + after);
        later = internal::readCPUTicks(pid);
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? ProcInfo{} : rows[0];
    };
    uint64_t a1, b1, a2, b2, a3, b3, a4, b4;
    const ProcInfo first = poll(seconds(0), a1, b1);
    // The first poll has nothing to compare with, so both rates are 0.
    EXPECT_EQ(first.CPUPct, 0);
    EXPECT_EQ(first.FPS, 0);
    std::this_thread::sleep_for(milliseconds(300));
    // The poll claims that one second has passed, although the test slept only 300 ms; the frame
    // rate is then simply the difference in frames.
    const ProcInfo second = poll(seconds(1), a2, b2);
    EXPECT_DOUBLE_EQ(second.FPS, double(second.Frames - first.Frames));
    EXPECT_GT(second.FPS, 0);
    // Ticks over one second are percent.
    constexpr double kRounding = 1e-9;
    // The least possible use runs from just after the first poll to just before the second, the
    // greatest from before the first to after the second. The small allowance covers
    // floating-point rounding.
    EXPECT_GE(second.CPUPct + kRounding, double(a2 - b1));
    EXPECT_LE(second.CPUPct - kRounding, double(b2 - a1));

    std::this_thread::sleep_for(milliseconds(50));
    // 1100 ms is only 100 ms after the second poll, below the 250 ms a new rate needs. The frame
    // count moves on while the rates are repeated.
    const ProcInfo third = poll(milliseconds(1100), a3, b3);
    EXPECT_GT(third.Frames, second.Frames);
    EXPECT_EQ(third.FPS, second.FPS) << "a poll sooner than 250 ms repeats the rates";
    EXPECT_EQ(third.CPUPct, second.CPUPct);

    // One second after the second poll. Had the third become the baseline, the span would be 0.9
    // seconds and the difference would be taken from its frames.
    const ProcInfo fourth = poll(seconds(2), a4, b4);
    EXPECT_DOUBLE_EQ(fourth.FPS, double(fourth.Frames - second.Frames))
        << "the baseline stayed at the second poll";
}

// The process table's memory and processor figures agree with ps's for a live child.
TEST_F(AppClientTest, ProcessFiguresMatchPs) {
    auto win = launch("busy");
    ASSERT_TRUE(win);
    const pid_t pid = pid_t(row("busy")->PID);
    std::this_thread::sleep_for(milliseconds(1200));  // some processor time to compare
    const int64_t rss = row("busy")->RSSKB;
    // Read before and after ps, so that its figure must fall between the two.
    const uint64_t before = internal::readCPUTicks(pid);
    const std::string cmd = "ps -o rss=,cputimes= -p " + std::to_string(pid);
    FILE* ps = ::popen(cmd.c_str(), "r");
    ASSERT_NE(ps, nullptr);
    char line[256] = {};
    // Kept in a variable so that the pipe is closed before an assertion can leave the test.
    const bool read = std::fgets(line, sizeof line, ps) != nullptr;
    ::pclose(ps);
    const uint64_t after = internal::readCPUTicks(pid);
    ASSERT_TRUE(read);
    std::istringstream fields(line);
    int64_t psRSS = -1, psCPU = -1;
    ASSERT_TRUE(fields >> psRSS >> psCPU) << line;
    EXPECT_GT(rss, 0);
    // The child keeps running between the two readings, so 2048 KiB plus a tenth is allowed: for
    // 20,000 KiB that is 4048.
    EXPECT_NEAR(double(rss), double(psRSS), 2048 + 0.1 * double(psRSS));
    // ps gives whole seconds, cut.
    EXPECT_GE(double(psCPU), double(before) / 100 - 1);
    EXPECT_LE(double(psCPU), double(after) / 100);
    EXPECT_GT(after, 0u);
}

// ---- adoption

TEST_F(AppClientTest, AdoptTakesOverTheNewestGenerationAfterARestart) {
    auto win = launch("terminal");
    ASSERT_TRUE(win);
    const pid_t pid = pid_t(row("terminal")->PID);
    win->OnRefresh();
    // Grows one generation at a time, since each width must have a live frame before the next is
    // asked for. This leaves only terminal.surface.2 in use.
    ASSERT_TRUE(showsColor(*win, 600, 400, genColor(0), seconds(10)));
    ASSERT_TRUE(showsColor(*win, 1100, 400, genColor(1), seconds(10)));
    ASSERT_TRUE(showsColor(*win, 1500, 400, genColor(2), seconds(10)));
    ASSERT_TRUE(exists(file("terminal.surface.2")));

    // Kept in the fixture, because dropping it would kill the children that are to be adopted; the
    // destructor lets go of it after StopAll.
    forgotten_ = internal::forgetAll();  // the compositor ends without stopping its children
    win.reset();
    EXPECT_EQ(Running("terminal"), 0);
    // The older file has no process id. Were it picked instead of the newest generation, adoption
    // would fail.
    plantSurface("terminal.surface", 0);  // a stale generation 0 beside it

    recordingCaller caller;
    auto adopted = Adopt(&caller, 1920, 1080);
    ASSERT_EQ(adopted.size(), 1u);
    EXPECT_EQ(logged(base::Sprintf(
                  "terminal: adopted a surviving app process (pid %d, surface generation 2)", pid)),
              1u);
    EXPECT_EQ(Running("terminal"), 1);
    auto r = row("terminal");
    EXPECT_EQ(r->PID, pid);
    EXPECT_TRUE(r->Alive);
    // Adoption takes over the running process under the same id, which is not a restart.
    EXPECT_EQ(r->Restarts, 0);
    EXPECT_EQ(r->Surface, file("terminal.surface.2"));
    EXPECT_TRUE(showsColor(*adopted[0], 1500, 400, genColor(2), seconds(10)));
    EXPECT_EQ(adopted[0]->OnCopy(), "text of terminal");

    EXPECT_TRUE(Adopt(nullptr, 1920, 1080).empty()) << "terminal runs already";
    // Stops the clients before the calls are read, so that the final notification is among them,
    // and before the caller goes out of scope.
    StopAll();
    auto calls = caller.calls();  // no broker and no declaration: only the runtime is told
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, 955u);
    // The comma after the number keeps an id such as 123 from matching 1234.
    EXPECT_THAT(calls[0].data, ::testing::HasSubstr(base::Sprintf("\"pid\":%d,", pid)));
    EXPECT_EQ(calls[1].op, 953u);
    EXPECT_EQ(calls[1].data, "\"terminal\"");
    EXPECT_FALSE(exists(file("terminal.broker.sock")));
    EXPECT_TRUE(waitUntil([&] { return gone(pid); }, seconds(5)));
    EXPECT_FALSE(exists(file("terminal.surface.2")));
}

TEST_F(AppClientTest, AdoptLeavesAloneWhatIsNotAnInstance) {
    auto win = launch("terminal");
    ASSERT_TRUE(win);
    const pid_t pid = pid_t(row("terminal")->PID);
    // All three headers name the live child of "terminal", so only the file names speak against
    // them: one has a foreign ending and one an empty instance name, while "terminal-2" is an
    // instance that was not launched.
    plantSurface("x.surface.tmp", pid);
    plantSurface("terminal-2.surface", pid);
    plantSurface(".surface", pid);
    EXPECT_TRUE(Adopt(nullptr, 1920, 1080).empty());
    EXPECT_TRUE(exists(file("x.surface.tmp")));
    EXPECT_TRUE(exists(file("terminal-2.surface")));
    EXPECT_TRUE(exists(file(".surface")));
    // With the files still there, no log line means that the name was neither adopted nor cleaned
    // up.
    EXPECT_TRUE(logStarting("terminal-2:").empty());
    EXPECT_EQ(Running("terminal"), 1);
}

TEST_F(AppClientTest, AdoptRefusesAHeaderThatNamesAnotherProcess) {
    auto win = launch("terminal");
    ASSERT_TRUE(win);
    const pid_t pid = pid_t(row("terminal")->PID);
    win->OnRefresh();
    ASSERT_TRUE(showsColor(*win, 600, 400, genColor(0), seconds(10)));  // it serves
    forgotten_ = internal::forgetAll();
    win.reset();
    // The instance's socket answers, but from a process other than the one the header names.
    ASSERT_OK_AND_ASSIGN(base::Child bystander, startBystander());
    // Generation 1 is newer than the real surface, so its header is the one that adoption
    // believes, and it names the bystander.
    plantSurface("terminal.surface.1", bystander.pid());

    EXPECT_TRUE(Adopt(nullptr, 1920, 1080).empty());
    EXPECT_EQ(logStarting("terminal: not adoptable (socket: ").size(), 1u);
    EXPECT_EQ(Running("terminal"), 0);
    // Both generations go, the one the real child was drawing into as well, because the instance
    // as a whole is refused.
    EXPECT_FALSE(exists(file("terminal.surface.1")));
    EXPECT_FALSE(exists(file("terminal.surface")));
    // Running into the timeout is the wanted result: the bystander has not exited.
    EXPECT_THAT(bystander.WaitFor(milliseconds(200)),
                base::testing::HasError(base::ErrorCode::Timeout));
    EXPECT_FALSE(gone(pid)) << "the process behind the socket is not signalled either";
    (void)bystander.Kill(SIGKILL);
    (void)bystander.WaitFor(seconds(10));
}

TEST_F(AppClientTest, AdoptRemovesWhatCannotBeAdopted) {
    // A process that serves no socket, named by a stale header: adoption must leave it alone.
    ASSERT_OK_AND_ASSIGN(base::Child bystander, startBystander());
    // One case for each ground of refusal: an app missing from the catalog, a header without a
    // process id, and a process with no socket to answer. The last line is cut at the socket
    // error, whose text may vary.
    struct Case {
        std::vector<const char*> files;
        pid_t pid;
        std::string line;
    } cases[] = {
        {{"ghost.surface"},
         bystander.pid(),
         "ghost: not adoptable (no such isolated app in the catalog) — removing its surfaces"},
        {{"terminal.surface", "terminal.surface.1"},
         0,
         "terminal: not adoptable (no pid in its header (it never finished starting)) — "
         "removing its surfaces"},
        {{"busy.surface"}, bystander.pid(), "busy: not adoptable (socket: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files[0]);
        for (const char* f : c.files) plantSurface(f, c.pid);
        EXPECT_TRUE(Adopt(nullptr, 1920, 1080).empty());
        // One line for each instance, even where it has two surface files.
        EXPECT_EQ(logStarting(c.line).size(), 1u);
        for (const char* f : c.files) EXPECT_FALSE(exists(file(f))) << f;
        EXPECT_THAT(bystander.WaitFor(milliseconds(200)),
                    base::testing::HasError(base::ErrorCode::Timeout))
            << "the process a stale header names is not signalled";
    }
    (void)bystander.Kill(SIGKILL);
    (void)bystander.WaitFor(seconds(10));
}

}  // namespace
}  // namespace zelko::appiso
