/*
 * Runs role selection, service registration, the background tasks, the boot menu, device set-up
 * and shutdown against scripted input, and compares what they log, print and return. Plain
 * decisions are checked with tables of cases; RegistrationFixture and MenuFixture instead boot a
 * kernel and service host inside the test process and collect the lines or output produced. Waits,
 * clocks, displays and the power call are passed in as functions, so a day's wait costs nothing
 * and a power-off is merely recorded. The environment, the local zone, the boot framebuffer and
 * standard output are shared by the whole process, so a test that depends on one of them sets it
 * first.
 */
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "apps/radere/internal/devices.h"
#include "base/file.h"
#include "base/http_testing.h"
#include "base/json.h"
#include "base/testing.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "core/svc/accounts/ops.h"
#include "core/svc/fshost/state.h"
#include "core/svc/table/table.h"
#include "core/system/desktop_testing.h"
#include "core/system/internal.h"
#include "core/system/system.h"
#include "desktop/desktopgui/session.h"
#include "gmock/gmock.h"
#include "graphics/framebuffer/framebuffer.h"
#include "graphics/splash/internal/machine.h"
#include "graphics/splash/splash.h"
#include "graphics/style/style_testing.h"
#include "gtest/gtest.h"

namespace zelko::system {
namespace {

using base::testing::HasErrorText;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks SelectRole and IsOSInitFor side by side, because the two answers do not follow from each
// other: role "dev" in process 1 still gives Role::Boot but drops the init duties, while a worker
// with pid 99 has them.
TEST(RoleTest, EachEnvironmentSelectsItsRole) {
    struct Case {
        const char* what;
        RoleEnv env;
        pid_t pid;
        Role role;
        bool osInit;
    };
    // The env initialisers are positional, in RoleEnv's field order: containerInit,
    // containerEnter, svc, ssh, role, supervisor. So {"", "", "crond", "1", "", ""} is a service
    // child that also has the ssh switch set, and the service wins. Reordering the fields of
    // RoleEnv would silently change what these rows mean, since all of them are strings.
    const Case cases[] = {
        {"nothing set, a host process", {}, 4242, Role::Boot, false},
        {"nothing set, process 1", {}, 1, Role::Boot, true},
        {"container init wins over all",
         {"1", "1", "fshost", "1", "worker", "1"},
         1,
         Role::ContainerInit,
         false},
        {"container enter", {"", "1", "", "", "", ""}, 7, Role::ContainerEnter, false},
        {"service mode wins over ssh", {"", "", "crond", "1", "", ""}, 7, Role::Service, false},
        {"ssh session", {"", "", "", "1", "", ""}, 7, Role::SSH, false},
        {"ssh takes only the exact 1", {"", "", "", "true", "", ""}, 7, Role::Boot, false},
        {"ssh=01 is not a session", {"", "", "", "01", "", ""}, 1, Role::Boot, true},
        {"worker off process 1 carries the init duties",
         {"", "", "", "", "worker", ""},
         99,
         Role::Worker,
         true},
        {"supervisor in process 1", {"", "", "", "", "", "1"}, 1, Role::Supervisor, true},
        {"supervisor ignored off process 1", {"", "", "", "", "", "1"}, 99, Role::Boot, false},
        {"another role in process 1 drops the duties",
         {"", "", "", "", "dev", ""},
         1,
         Role::Boot,
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SelectRole(c.env, c.pid), c.role) << c.what;
        EXPECT_EQ(IsOSInitFor(c.env, c.pid), c.osInit) << c.what;
    }
}

TEST(RoleTest, TheBootProfileSaysWhoseIdsTheAccountsAre) {
    struct kindCase {
        std::string_view profile;
        shell::HostKind kind;
    };
    // The live and the installed profile give HostKind::Machine. The developer profile gives
    // Developer, and so does text that names no profile, so an unrecognised value falls to the
    // side that takes no account's ids.
    const kindCase cases[] = {
        {boot::String(boot::ProfileDevHost), shell::HostKind::Developer},
        {boot::String(boot::ProfileLiveUSB), shell::HostKind::Machine},
        {boot::String(boot::ProfileInstalledDisk), shell::HostKind::Machine},
        // An SSH session told no profile, or one it does not know, takes no account's ids.
        {"", shell::HostKind::Developer},
        {"unknown", shell::HostKind::Developer},
    };
    for (const kindCase& c : cases) EXPECT_EQ(internal::hostKindOf(c.profile), c.kind) << c.profile;
}

TEST(PostBootTest, ExternalDataLine) {
    // Sizes are shown in whole units of 1048576 bytes, rounded down: 3000000 / 1048576 is 2.86 and
    // prints as 2 MB, and a single byte prints as 0 MB yet still counts as loaded. Zero and
    // negative sizes both mean that nothing is installed, and then the path is left out of the
    // line.
    struct Case {
        int64_t size;
        const char* want;
    } cases[] = {
        {0, "External data: not installed (set ZELKO_DATA_DIR to enable)"},
        {-1, "External data: not installed (set ZELKO_DATA_DIR to enable)"},
        {1, "External data loaded: 0 MB (/srv/assets)"},
        {3000000, "External data loaded: 2 MB (/srv/assets)"},
        {1048576, "External data loaded: 1 MB (/srv/assets)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(internal::externalDataLine(c.size, "/srv/assets"), c.want) << c.size;
}

TEST(EarlyTest, MountsComeAfterTheMountsTheyLieBeneath) {
    // A file system mounted before the one that holds its target would be hidden by it.
    const auto rows = internal::earlyMountRows();
    // Compares each row with each other row, so the rule holds for any depth of nesting and not
    // just for neighbours in the table. The index of a row is its place in the mount order.
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t j = 0; j < rows.size(); ++j) {
            if (i == j) continue;
            const std::string target = rows[i].target;
            EXPECT_NE(target, rows[j].target) << "a target twice";
            // The added slash makes this a test for a path beneath the other one: "/sys/fs/cgroup"
            // lies under "/sys", whereas a name such as "/system" would not.
            if (target.starts_with(std::string(rows[j].target) + "/")) {
                EXPECT_GT(i, j) << target << " is mounted before " << rows[j].target;
            }
        }
    }
    // The container runtime's limits need the cgroup v2 hierarchy at its usual place.
    const auto cgroup = std::find_if(rows.begin(), rows.end(), [](const auto& r) {
        return std::string_view(r.target) == "/sys/fs/cgroup";
    });
    // A fatal check, because the next line dereferences the iterator.
    ASSERT_NE(cgroup, rows.end());
    EXPECT_STREQ(cgroup->type, "cgroup2");
}

TEST(ShutdownTest, DiskMountTargetsNewestFirstWithoutRootOrVirtual) {
    // The doubled backslashes put the mount table's octal escapes into the text: \040 is a space,
    // \011 a tab and \134 a backslash. The devtmpfs row has a target in /dev but a source outside
    // "/dev/", so it is not a disk, and "/dev/short" has no target field and is passed over.
    const std::string table =
        "/dev/root / ext4 rw 0 0\n"
        "proc /proc proc rw 0 0\n"
        "tmpfs /tmp tmpfs rw 0 0\n"
        "devtmpfs /dev devtmpfs rw 0 0\n"
        "/dev/sda2 /zelko-data ext4 rw 0 0\n"
        "/dev/sda1 /zelko-data/boot vfat rw 0 0\n"
        "/dev/sdb1 /mnt/my\\040disk\\011x\\134y ext4 rw 0 0\n"
        "/dev/short\n";
    // The order is the reverse of the table. It matters for /zelko-data/boot, which has to be
    // released before /zelko-data, since a file system with another mounted inside it is busy and
    // cannot be unmounted normally.
    EXPECT_EQ(diskMountTargets(table),
              (std::vector<std::string>{"/mnt/my disk\tx\\y", "/zelko-data/boot", "/zelko-data"}));
    EXPECT_TRUE(diskMountTargets("").empty());
}

TEST(ServicesTest, IsolationPolicy) {
    // Refuses two names, so the table below can tell a row kept in process by its placement from
    // one kept there because it cannot be isolated.
    auto isolatable = [](std::string_view n) { return n != "display" && n != "procfs"; };
    using svc::Placement;
    struct Case {
        const char* name;
        Placement where;
        bool fast;
        bool inProcess;
    };
    // A row leaves this process only when three things agree: its placement is Child, fast boot is
    // off and the name is isolatable. crond meets all three in its first row and stays in process
    // once fast is true. fshost is isolatable here but placed in Pid1, so it stays as well.
    const Case cases[] = {
        {"fshost", Placement::Pid1, false, true},
        {"display", Placement::Child, false, true},
        {"crond", Placement::Child, false, false},
        {"crond", Placement::Child, true, true},
        {"procfs", Placement::Child, false, true},
        {"dbd", Placement::Child, false, false},
        {"sessionmgr", Placement::Pid1Last, false, true},
    };
    for (const Case& c : cases) {
        // The function pointers are null, so the decision has to come from the name and the
        // placement without building a service.
        const svc::ServiceRow row{c.name, nullptr, nullptr, nullptr, c.where, false};
        EXPECT_EQ(internal::registersInProcess(row, c.fast, isolatable), c.inProcess)
            << c.name << " fast=" << c.fast;
    }
}

// A service that only has a name.
class namedService final : public svc::Service {
  public:
    explicit namedService(std::string name) : name_(std::move(name)) {}
    // Answers any message with an empty one, which is enough for tests that look at registration
    // and never at replies.
    svc::Msg Handle(svc::Msg) override { return {}; }
    std::string Name() const override { return name_; }

  private:
    std::string name_;
};

// The name is a template argument so that each instance is a plain function with the signature a
// table row expects, with no captured state. This is why the names used with it are arrays at
// namespace scope: a string literal cannot be a template argument.
template <const char* Name>
std::unique_ptr<svc::Service> makeNamed(const svc::ServiceEnv&, svc::Caller*, std::string_view) {
    return std::make_unique<namedService>(Name);
}

// A kernel and a service host to register into, and the log lines of a registration.
class RegistrationFixture : public ::testing::Test {
  protected:
    // The initialisers run in the order the members are declared, so boot_ is ready when host_ is
    // built from its kernel. The echo writer keeps kernel log lines out of the test's own output.
    RegistrationFixture()
        : boot_(kernel::Boot()), host_(svc::NewSvcHost(*boot_.kernel, boot_.root)) {
        boot_.kernel->SetEchoWriter(&quiet_);
    }
    // Fills in the host, the kernel and the root process and leaves the other fields at their
    // defaults. Tests that need the network and container functions use internal::serviceEnv
    // instead.
    svc::ServiceEnv env() {
        svc::ServiceEnv e;
        e.host = host_.get();
        e.kernel = boot_.kernel.get();
        e.rootProc = boot_.root;
        return e;
    }
    // The returned function locks mu_ because registration may log from more than one thread. It
    // holds a pointer to the fixture, so it must not be used after the test body has ended.
    std::function<void(std::string_view)> logger() {
        return [this](std::string_view line) {
            base::MutexLock lock(mu_);
            lines_.emplace_back(line);
        };
    }
    // Returns a copy made under the lock, so the caller can sort or compare it without holding
    // mu_.
    std::vector<std::string> lines() {
        base::MutexLock lock(mu_);
        return lines_;
    }

    // Declared before boot_ and therefore destroyed after it: the kernel keeps a pointer to this
    // writer. In the same way host_ follows boot_, so the host goes away before its kernel.
    base::StringWriter quiet_;
    kernel::BootResult boot_;
    std::unique_ptr<svc::SvcHost> host_;
    std::shared_ptr<svc::ComponentMgr> compMgr_ = svc::NewComponentMgr();
    base::Mutex mu_;
    std::vector<std::string> lines_ GUARDED_BY(mu_);
};

TEST_F(RegistrationFixture, FastBootRegistersTheTableInOrderWithSessionsLast) {
    char tmpl[] = "/tmp/system_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    {
        // The inner block ends the set's lifetime before the directory it was given is removed.
        internal::serviceSet set(svc::ServiceTable(), env(), dir);
        // The predicate calls each name isolatable, so the `true` for fast boot is the one thing
        // that keeps the Child rows in this process. No child process is started.
        internal::registerServices(
            *host_, *compMgr_, set, true, [](std::string_view) { return true; }, logger());
    }
    std::filesystem::remove_all(dir);

    // The exact order is asserted, which is possible because with fast boot the rows are
    // registered one after another. sessionmgr comes last since it is placed in Pid1Last. A new
    // row in the service table needs its name added here.
    const std::vector<std::string> order = {
        "devmgr", "fshost", "netstack", "display",    "httpd",     "pkgmgr", "procfs",
        "initd",  "crond",  "weatherd", "containerd", "socketd",   "traced", "component_mgr",
        "proxyd", "morv",   "gitd",     "dbd",        "sessionmgr"};
    std::vector<std::string> want;
    for (const std::string& name : order) want.push_back("Service registered: " + name);
    EXPECT_EQ(lines(), want);
    // Each object answers to its row's name, so every name is registered once.
    std::vector<std::string> listed = host_->ListServices();
    std::vector<std::string> sorted = order;
    // The host lists itself as "svchost" although no row registers it, and ListServices returns
    // its names sorted, so the expected list is extended and sorted before comparing.
    sorted.push_back("svchost");
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(listed, sorted);
}

// The splash's framebuffer is kept for the desktop; without a splash the display is probed.
TEST(BootFBTest, TheSplashHandsItsFramebufferOverElseTheDisplayIsProbed) {
    splash::internal::Machine m;
    // The sizes tell the two sources apart: the splash opens 200 by 150 here, while the probed
    // desktop device further down is 64 by 48.
    m.openFB = []() -> base::Result<std::unique_ptr<framebuffer::FB>> {
        return framebuffer::FB::NewOffscreen(200, 150);
    };
    // With these directories absent and no console to open, the splash takes nothing from the
    // machine that runs the test.
    m.procDir = m.sysDir = "/nonexistent";
    m.logicalCPUs = [] { return 2; };
    m.openConsole = [] { return -1; };
    m.setConsoleMode = [](int, int) { return -1; };
    splash::internal::ScopedMachine machine(std::move(m));
    bool displayOK = false;
    radere::internal::Devices d;
    // Captures displayOK by reference, so the loop at the end can make the same device table fail
    // and then succeed without installing it again.
    d.openFBDev = [&]() -> base::Result<std::unique_ptr<framebuffer::FB>> {
        if (!displayOK) return base::Error::New("framebuffer: no device");
        return framebuffer::FB::NewOffscreen(64, 48);
    };
    // This always fails, so whether a display is found depends on openFBDev alone.
    d.openDRM = []() -> base::Result<radere::internal::DRMOutput> {
        return base::Error::New("drm: no card");
    };
    d.bestScanoutIsShadow = [] { return false; };
    radere::internal::ScopedDevices devices(std::move(d));

    internal::bootState st;
    ASSERT_OK_AND_ASSIGN(st.sp, splash::Splash::Open());
    // Moves the framebuffer out of the splash into st.bootFB. The width of 200 checked below
    // proves that it is the splash's own and not a newly opened device.
    EXPECT_TRUE(internal::wireBootFB(st));
    ASSERT_NE(st.bootFB, nullptr);
    EXPECT_EQ(st.bootFB->W(), 200);
    // The splash stays, inert: a late mark from the network task draws nothing.
    const size_t lines = st.sp->Lines().size();
    st.mark("network", "online");
    EXPECT_EQ(st.sp->Lines().size(), lines);

    // Without a splash the return value just reports whether the probe found a display. Nothing is
    // kept in bootFB even when the probe succeeds, so the desktop opens the device itself later.
    for (bool ok : {false, true}) {
        internal::bootState none;
        displayOK = ok;
        EXPECT_EQ(internal::wireBootFB(none), ok);
        EXPECT_EQ(none.bootFB, nullptr);
        none.mark("ready", "");  // no splash: nothing
    }
    desktopgui::SetBootFB(nullptr);  // the desktop's tests open no splash
}

TEST(ServicesTest, TheTableGivesWhatStartUpUsesAndLazyRowsCanMove) {
    kernel::BootResult b = kernel::Boot();
    auto host = svc::NewSvcHost(*b.kernel, b.root);
    internal::bootState st;
    // Before the service set exists the accessor answers null instead of dereferencing a missing
    // set, so code that runs early in the boot can ask.
    EXPECT_EQ(st.fsHost(), nullptr);
    const svc::ServiceEnv env = internal::serviceEnv(host.get(), b.kernel.get(), b.root);
    st.services = std::make_unique<internal::serviceSet>(svc::ServiceTable(), env, "");
    EXPECT_NE(st.fsHost(), nullptr);
    EXPECT_NE(st.sessMgr(), nullptr);
    EXPECT_NE(st.compMgr(), nullptr);
    EXPECT_NE(st.services->as<svc::ProcFS>("procfs"), nullptr);
    // Asking for a known name as the wrong type gives null and not a miscast pointer. A caller
    // therefore has to check the result even for a name that is certainly in the table.
    EXPECT_EQ(st.services->as<svc::FsHost>("procfs"), nullptr);
    for (const svc::ServiceRow& row : svc::ServiceTable()) {
        // Whatever may start in a child can be built there, and only the SSH server is left
        // to a start path of its own.
        if (row.where == svc::Placement::Child) {
            EXPECT_TRUE(svc::Isolatable(env, row.name)) << row.name;
        }
        // An equality of two conditions checks both directions at once: a row with its own start
        // path has no make function, and a row placed anywhere else must have one.
        EXPECT_EQ(row.make == nullptr, row.where == svc::Placement::Own) << row.name;
        if (!row.lazy) continue;
        // Lazy means started in process first and moved to a child later, so it makes sense just
        // for rows that are placed in a child.
        EXPECT_EQ(row.where, svc::Placement::Child) << row.name;
    }
    // The services and the shell get the host's network tools: ping and dhcp answer.
    EXPECT_TRUE(env.net.ping && env.net.tcpPing && env.net.configureNIC);
    EXPECT_TRUE(env.net.stackIPv4 && env.net.stackResolve && env.net.stackPing);
    EXPECT_TRUE(env.containers.start && env.containers.pull);
}

// These have static storage duration, as makeNamed's template argument requires, and the same
// arrays serve as row names, so a row and the object it builds cannot disagree about the name.
constexpr char kChild[] = "fixture-child";
constexpr char kLocal[] = "fixture-local";
constexpr char kLast[] = "fixture-last";
constexpr char kStays[] = "fixture-stays";

TEST_F(RegistrationFixture, ChildThatFailsFallsBackAndLastRowsWaitForChildren) {
    using svc::Placement;
    // The host may not move these names, so a child start fails at once.
    const svc::ServiceRow rows[] = {
        {kLast, makeNamed<kLast>, nullptr, nullptr, Placement::Pid1Last, false},
        {kChild, makeNamed<kChild>, makeNamed<kChild>, nullptr, Placement::Child, true},
        {kLocal, makeNamed<kLocal>, nullptr, nullptr, Placement::Pid1, false},
        {kStays, makeNamed<kStays>, makeNamed<kStays>, nullptr, Placement::Child, true},
    };
    // The Pid1Last row stands first in the table on purpose: its line can come out last only if
    // the code holds it back until the children are settled.
    internal::serviceSet set(rows, env(), "");
    // Calls just fixture-child isolatable, which separates two paths. fixture-child is tried as a
    // child, refused by the host and then registered here with the reason in its log line.
    // fixture-stays is never tried and gets the plain line.
    auto isolatable = [](std::string_view n) { return n == kChild; };
    internal::registerServices(*host_, *compMgr_, set, false, isolatable, logger());

    std::vector<std::string> got = lines();
    // Fatal, because back() and the end() - 1 range below need a non-empty list.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got.back(), "Service registered: fixture-last");
    // The last line is pinned by position, and the three before it are sorted, because the order
    // in which those rows finish is not part of the contract.
    std::vector<std::string> first(got.begin(), got.end() - 1);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first,
              (std::vector<std::string>{
                  "Service registered (in-proc, not isolatable: fixture-child): "
                  "fixture-child",
                  "Service registered: fixture-local", "Service registered: fixture-stays"}));
    for (const char* name : {kChild, kLocal, kLast, kStays}) {
        // A failed child start must not lose the service: each name is listed in the host and is
        // served from this process, not from a remote one.
        const auto listed = host_->ListServices();
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
        EXPECT_FALSE(host_->IsRemote(name)) << name;
    }

    // Lazy isolation tries the lazy rows only, and goes on after a failure.
    {
        // Drops the registration lines, so the comparison below sees just what the later isolation
        // logs.
        base::MutexLock lock(mu_);
        lines_.clear();
    }
    base::CancelToken stop;
    // With a delay of zero and a token that is not cancelled the work starts at once. No
    // isolatable predicate is passed, so fixture-stays is tried too, and the refusal comes from
    // the host. The second line shows that the first failure did not end the loop.
    internal::isolateLazy(*host_, compMgr_.get(), set, std::chrono::milliseconds(0), stop,
                          logger());
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "isolate fixture-child: not isolatable: fixture-child (stays in-proc)",
                  "isolate fixture-stays: not isolatable: fixture-stays (stays in-proc)"}));
}

// What a child's record and the child itself both put in front of a line is said once.
TEST(ServicesTest, ReportLinesNameTheServiceOnce) {
    // The name is recognised as a whole word. A repeated "compositor: " is cut down to one, and
    // "compositor exited" already names the service, so nothing is added. "sshdx: other" merely
    // begins with the same letters and gets the "sshd: " prefix. An empty name leaves the text as
    // it is.
    const struct {
        const char* name;
        const char* text;
        const char* want;
    } cases[] = {
        {"compositor", "compositor: compositor: radere: no display",
         "compositor: radere: no display"},
        {"compositor", "compositor exited (ok) before serving",
         "compositor exited (ok) before serving"},
        {"sshd", "sshd: net: listen tcp :22: address already in use",
         "sshd: net: listen tcp :22: address already in use"},
        {"sshd", "listening", "sshd: listening"},
        {"sshd", "sshdx: other", "sshd: sshdx: other"},
        {"", "a line of the host", "a line of the host"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(internal::reportLine(c.name, c.text), c.want) << c.text;
    }
}

TEST(ServicesTest, FastBootFromSwitchAndProfile) {
    ::unsetenv("ZELKO_FAST_BOOT");
    // With the variable unset the profile decides: on for the live system, off for an installed
    // disk.
    EXPECT_TRUE(internal::fastBootOn(boot::ProfileLiveUSB));
    EXPECT_FALSE(internal::fastBootOn(boot::ProfileInstalledDisk));
    ::setenv("ZELKO_FAST_BOOT", "0", 1);
    // A set variable overrides the profile in both directions, so each value is tried on the
    // profile whose default is the opposite.
    EXPECT_FALSE(internal::fastBootOn(boot::ProfileLiveUSB));
    ::setenv("ZELKO_FAST_BOOT", "1", 1);
    EXPECT_TRUE(internal::fastBootOn(boot::ProfileInstalledDisk));
    ::unsetenv("ZELKO_FAST_BOOT");
}

// A scripted world for the time-sync task: each sync takes the next entry of `script` (a
// timeout once it runs out; every call is counted), the hardware clock and the log are recorded,
// and the waits are recorded and answer "stop" from the `stopAt`-th on.
struct timeSyncWorld {
    std::vector<base::Result<ntp::SyncResult>> script;
    size_t syncs = 0;
    // The default is a number of waits that is never reached, so a run with it must end by itself,
    // as the series in which each try fails does.
    size_t stopAt = SIZE_MAX;
    std::vector<base::Duration> waits;
    std::vector<base::Time> rtc;
    std::string rtcError;
    std::vector<std::string> logs;

    // The four functions hold a pointer to this object, so the world must stay in place and
    // outlive the task built from it.
    internal::timeSync Make() {
        internal::timeSync ts;
        ts.sync = [this]() -> base::Result<ntp::SyncResult> {
            // Counts the call before looking at the script, so tries made after the script has run
            // out show up in `syncs` as well.
            const size_t i = syncs++;
            if (i >= script.size()) return base::Error::New("ntp: read s:123: i/o timeout");
            return script[i];
        };
        ts.writeRTC = [this](base::Time t) -> base::Result<void> {
            // Records the time before reporting the error, so a failed write is counted as an
            // attempt too. That is how the case with the unreachable /dev/rtc0 expects one write.
            rtc.push_back(t);
            if (!rtcError.empty()) return base::Error::New(rtcError);
            return {};
        };
        ts.wait = [this](base::Duration d) {
            waits.push_back(d);
            // The wait just added is part of the count: with stopAt 1 the first wait already
            // answers false, and with 5 the fifth does.
            return waits.size() < stopAt;
        };
        ts.log = [this](std::string_view line) { logs.emplace_back(line); };
        return ts;
    }
};

// A positive offset means that the local clock is behind the server. `stepped` is given separately
// because the code under test reads it from the result and does not work it out from the offset.
ntp::SyncResult synced(base::Duration offset, base::Time at, bool stepped) {
    ntp::SyncResult r;
    r.Answer.Server = "time.test:123";
    r.Answer.Offset = offset;
    r.Answer.Time = at;
    r.Answer.Stratum = 2;
    r.Stepped = stepped;
    return r;
}

TEST(TimeSyncTest, FirstSeriesDailyResyncAndTheHardwareClock) {
    const std::string savedZone = base::LocalZone().Name();
    // The expected log line holds the local time with its zone, "11:59:00 +07", so the zone is
    // fixed here and the saved one is put back at the end.
    ASSERT_OK(base::SetLocalZone("Asia/Ho_Chi_Minh"));
    using std::chrono::hours;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const base::Time at = base::Date(2026, 8, 9, 11, 59, 0, 0, base::LocalZone());
    const base::Error timeout = base::Error::New("ntp: read s:123: i/o timeout");
    // Four waits lie between five tries, which is why the case that fails throughout expects five
    // syncs, and no wait after the last.
    const std::vector<base::Duration> series = {seconds(3), seconds(10), seconds(30), seconds(120)};
    struct Case {
        std::string name;
        std::vector<base::Result<ntp::SyncResult>> script;
        size_t stopAt;
        std::string rtcError;
        std::vector<base::Duration> waits;
        size_t syncs;
        std::vector<std::string> logs;
        size_t rtcWrites;
    };
    // The second case step by step: two timeouts cost waits of 3 s and 10 s, and the third sync
    // steps the clock and writes the hardware clock. A day later the sync at -300 ms does not step
    // and stays silent. The next one, at -5400 ms, steps, logs "5s ahead" and writes again. The
    // fifth wait answers stop. That makes five syncs and two writes.
    const std::vector<Case> cases = {
        {"every try fails: no hardware clock, no daily sync",
         {},
         SIZE_MAX,
         "",
         series,
         5,
         {"timesync: no time server reachable, keeping the hardware clock: "
          "ntp: read s:123: i/o timeout"},
         0},
        {"the third try steps; the daily syncs log and write only a step",
         {timeout, timeout, synced(seconds(90), at, true), synced(milliseconds(-300), at, false),
          synced(milliseconds(-5400), at, true)},
         5,
         "",
         {seconds(3), seconds(10), hours(24), hours(24), hours(24)},
         5,
         {"timesync: clock was 1m30s behind — stepped to 2026-08-09 11:59:00 +07 "
          "(time.test:123, stratum 2)",
          "timesync: re-stepped 5s ahead from time.test:123"},
         2},
        {"within the threshold: no step, the hardware clock written once",
         {synced(milliseconds(1500), at, false)},
         1,
         "ntp: open /dev/rtc0: no such file",
         {hours(24)},
         1,
         {"timesync: clock already correct (1.5s off, time.test:123)",
          "timesync: system clock set, but hardware clock unchanged: "
          "ntp: open /dev/rtc0: no such file"},
         1},
        {"a stop during the series ends it quietly", {timeout}, 1, "", {seconds(3)}, 1, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case, since its counters and its place in the script carry on from
        // one call to the next.
        timeSyncWorld w;
        w.script = c.script;
        w.stopAt = c.stopAt;
        w.rtcError = c.rtcError;
        internal::runTimeSync(w.Make());
        EXPECT_EQ(w.waits, c.waits);
        EXPECT_EQ(w.syncs, c.syncs);
        EXPECT_EQ(w.logs, c.logs);
        ASSERT_EQ(w.rtc.size(), c.rtcWrites);
        // Each write must carry the time from the server's answer, which is `at` in all the
        // scripted results.
        for (base::Time t : w.rtc) EXPECT_EQ(t, at);
    }
    ASSERT_OK(base::SetLocalZone(savedZone));
}

TEST(WifiReconnectTest, TriesEightTimesWithGrowingWaits) {
    struct reconnectCase {
        std::string name;
        int failures;  // before a success; 99: never
        std::vector<std::string> wantLogs;
        size_t wantWaits;
    };
    // The same text is used to make the error and to build the expected lines, because the task
    // quotes the error's message in brackets.
    const std::string boom = "wifi: no such interface \"wlan0\"";
    // An empty name stands for no network to reconnect to, and it ends the task with no line and
    // no wait. A success at the first try gives the short line; after two failures the line adds
    // "(after 3 tries)", counting the good one.
    const reconnectCase cases[] = {
        {"", 0, {}, 0},
        {"home", 0, {"Wi-Fi reconnected: home"}, 0},
        {"home",
         2,
         {"Wi-Fi auto-reconnect home attempt 1 failed (" + boom + "), retrying",
          "Wi-Fi auto-reconnect home attempt 2 failed (" + boom + "), retrying",
          "Wi-Fi reconnected: home (after 3 tries)"},
         2},
    };
    for (const auto& c : cases) {
        int calls = 0;
        std::vector<std::string> logs;
        std::vector<base::Duration> waits;
        internal::wifiAutoReconnect(
            [&]() -> std::pair<std::string, std::optional<base::Error>> {
                // calls++ compares the number of earlier calls, so with failures = 2 the first two
                // calls fail and the third succeeds. The name comes back with the error as well,
                // since the retry lines need it.
                if (calls++ < c.failures) return {c.name, base::Error::New(boom)};
                return {c.name, std::nullopt};
            },
            [&](std::string_view line) { logs.emplace_back(line); },
            [&](base::Duration d) {
                waits.push_back(d);
                return true;
            });
        EXPECT_EQ(logs, c.wantLogs) << c.name << c.failures;
        EXPECT_EQ(waits.size(), c.wantWaits);
    }
    // A network that never comes back: eight tries over the seven delays, then it gives up.
    std::vector<std::string> logs;
    std::vector<base::Duration> waits;
    internal::wifiAutoReconnect(
        [&]() -> std::pair<std::string, std::optional<base::Error>> {
            return {"home", base::Error::New("gone")};
        },
        [&](std::string_view line) { logs.emplace_back(line); },
        [&](base::Duration d) {
            waits.push_back(d);
            return true;
        });
    // Seven retry lines and the final one. The last try is followed by no wait, so eight tries use
    // up exactly the seven delays.
    ASSERT_EQ(logs.size(), 8u);
    EXPECT_EQ(logs.back(), "Wi-Fi auto-reconnect home gave up after 8 tries: gone");
    EXPECT_EQ(waits, internal::kWifiRetryDelays);
    base::Duration total{0};
    for (auto d : waits) total += d;
    EXPECT_EQ(total, std::chrono::seconds(46));
    // A stop during a wait ends the task.
    int tries = 0;
    // The wait answers false at once, so the second try is never made. This is how a shutdown gets
    // the task to end without sitting out the remaining delays.
    internal::wifiAutoReconnect(
        [&]() -> std::pair<std::string, std::optional<base::Error>> {
            ++tries;
            return {"home", base::Error::New("gone")};
        },
        [](std::string_view) {}, [](base::Duration) { return false; });
    EXPECT_EQ(tries, 1);
}

TEST(TimeSyncTest, OffsetText) {
    using std::chrono::milliseconds;
    // The text is rounded to the nearest second and not cut off: 1400 ms becomes 1s, while 90600
    // ms becomes 91 s, written 1m31s. The sign shows only in the last word, and zero counts as
    // behind.
    const std::pair<base::Duration, std::string> cases[] = {
        {base::Duration::zero(), "0s behind"},      {std::chrono::seconds(90), "1m30s behind"},
        {milliseconds(-1400), "1s ahead"},          {milliseconds(-90600), "1m31s ahead"},
        {std::chrono::hours(-25), "25h0m0s ahead"},
    };
    for (const auto& [offset, text] : cases) EXPECT_EQ(internal::offsetText(offset), text);
}

TEST(ConsoleEchoTest, ColoursKernelLogLinesOnly) {
    struct Case {
        const char* what;
        std::string in;
        std::string coloured;
    };
    // A log line is two spaces, the bracketed time, a space, the subsystem padded to 12 columns,
    // one space and the message. Just one space separates the message, so further ones belong to
    // it. "ünïcödé" has 7 code points in 11 bytes and needs five spaces of padding; counting bytes
    // would put the end of the column in the wrong place. A longer subsystem ends at its first
    // space.
    const Case cases[] = {
        {"init in green", "  [  0.012] init         Mounted /proc\n",
         "  \x1b[90m[  0.012]\x1b[0m \x1b[92minit        \x1b[0m Mounted /proc\n"},
        {"other subsystems in blue, padding inside the colour", "  [  1.500] fshost       up\n",
         "  \x1b[90m[  1.500]\x1b[0m \x1b[94mfshost      \x1b[0m up\n"},
        {"a message that starts with spaces", "  [  1.500] svchost        two\n",
         "  \x1b[90m[  1.500]\x1b[0m \x1b[94msvchost     \x1b[0m   two\n"},
        {"an empty message", "  [  0.001] svchost      \n",
         "  \x1b[90m[  0.001]\x1b[0m \x1b[94msvchost     \x1b[0m \n"},
        {"a subsystem longer than the column", "  [  2.000] component_manager x y\n",
         "  \x1b[90m[  2.000]\x1b[0m \x1b[94mcomponent_manager\x1b[0m x y\n"},
        {"a subsystem of wide letters counts code points", "  [  2.000] ünïcödé      ok\n",
         "  \x1b[90m[  2.000]\x1b[0m \x1b[94münïcödé     \x1b[0m ok\n"},
        {"not a kernel-log line", "[zelko] opening display…\n", "[zelko] opening display…\n"},
        {"no closing bracket", "  [  0.001 init\n", "  [  0.001 init\n"},
        {"no message separator", "  [  0.001] init\n", "  [  0.001] init\n"},
    };
    // With colours off each input must come out byte for byte, including the lines that would
    // otherwise be coloured.
    for (bool on : {true, false}) {
        style::ColorGuard color(on);
        for (const Case& c : cases) {
            base::StringWriter out;
            internal::consoleEcho echo(out);
            ASSERT_OK(echo.Write(c.in));
            EXPECT_EQ(out.String(), on ? c.coloured : c.in) << c.what << " colours=" << on;
        }
    }
}

TEST(ConsoleEchoTest, TheKernelEchoesThroughIt) {
    style::ColorGuard color(true);
    base::StringWriter out;
    internal::consoleEcho echo(out);
    kernel::BootResult b = kernel::Boot();
    b.kernel->SetEchoWriter(&echo);
    b.kernel->Klog("init", "up");
    b.kernel->Klog("fshost", "mounted");
    b.kernel->SetEchoWriter(nullptr);
    // The time depends on the run, so it is matched by shape. The subsystem column is exact:
    // "init" with 8 spaces and "fshost" with 6 both fill 12 columns. The kernel has to write lines
    // in the very form consoleEcho parses, or they would pass through uncoloured.
    EXPECT_THAT(
        out.String(),
        ::testing::MatchesRegex(
            "  \x1b\\[90m\\[[ 0-9]{3}\\.[0-9]{3}\\]\x1b\\[0m \x1b\\[92minit {8}\x1b\\[0m up\n"
            "  \x1b\\[90m\\[[ 0-9]{3}\\.[0-9]{3}\\]\x1b\\[0m \x1b\\[94mfshost "
            "{6}\x1b\\[0m mounted\n"));
}

// A kernel, a service host with fshost and sessionmgr, a shell and a temp state directory:
// what the boot hands the menu.
class MenuFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/system_test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        kernel::BootResult b = kernel::Boot();
        k_ = std::move(b.kernel);
        root_ = b.root;
        host_ = svc::NewSvcHost(*k_, root_);
        fs_ = svc::NewFsHost();
        sessions_ = svc::NewSessionMgr(svc::TemplatePasswords{});
        host_->Register(fs_);
        host_->Register(sessions_);
        // The user is added through the same message a client would send, so the account goes
        // through the session manager's normal checks. An empty Err means success.
        svc::Msg add;
        add.Ordinal = svc::ops::sessionmgr::kAddUser;
        add.Data = R"({"name":"alice","pass":"pw-1234"})";
        ASSERT_EQ(sessions_->Handle(add).Err, "");
        // Built last, because it takes references to the kernel, the host and the session manager.
        shell_ = std::make_unique<shell::Shell>(*k_, root_, *host_, *sessions_, fs_.get(), dir_,
                                                nullptr);
    }
    void TearDown() override {
        // Goes before the directory is removed and before the objects it was built on are
        // destroyed.
        shell_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Gives a menu that reads `input` line by line and prints to out_. The power function records
    // the request and returns, so a test survives its own shutdown. rebind answers null, so the
    // loop ends when the input runs out. The environment points into the fixture and owns little
    // more than the scanner.
    internal::MenuEnv env(std::string input) {
        internal::MenuEnv e;
        e.Scanner = base::LineReader::FromString(std::move(input));
        e.Kernel = k_.get();
        e.RootProc = root_;
        e.Host = host_.get();
        e.SessMgr = sessions_.get();
        e.FsHost = fs_.get();
        e.StateDir = dir_;
        e.BootProfile = boot::ProfileDevHost;
        e.Shell = shell_.get();
        e.Out = &out_;
        e.power = [this](internal::Power p) { powered_.push_back(p); };
        e.rebind = [] { return nullptr; };
        return e;
    }

    std::string dir_;
    std::unique_ptr<kernel::Kernel> k_;
    kernel::Handle root_ = 0;
    std::unique_ptr<svc::SvcHost> host_;
    std::shared_ptr<svc::FsHost> fs_;
    std::shared_ptr<svc::SessionMgr> sessions_;
    std::unique_ptr<shell::Shell> shell_;
    base::StringWriter out_;
    std::vector<internal::Power> powered_;
};

TEST_F(MenuFixture, ShellLoginCommandExitThenShutdownSavesState) {
    // The body is 20 bytes, 6 for "hello" and 14 for "from the page" with their newlines, which is
    // the number expected in the report below.
    base::http::testing::TestServer page([](const base::http::testing::ServedRequest&) {
        base::http::testing::Reply reply;
        reply.body = "hello\nfrom the page\n";
        return reply;
    });
    // One reader feeds everything. After "2" the next lines go to the shell as name, password, a
    // command and exit, and the menu then reads "4" from the same input. Had the shell read ahead
    // or left a line behind, the shutdown would not be reached. " Desktop " has blanks and a
    // capital letter and must still be taken as an alias.
    internal::MenuEnv e =
        env("12\nhelp\n\nnet\n Desktop \n"
            "2\nalice\npw-1234\nwrite /home/kept.txt survived\nexit\n"
            "4\n");
    e.NetDiagURL = page.BaseURL() + "/";
    internal::runMenu(e);

    const std::string out = out_.String();
    // The default entry (the desktop) ran before the first menu, and the typed alias again.
    EXPECT_THAT(out, HasSubstr("  not isolatable: compositor\n"));
    // The diagnosis: this machine's loopback among the interfaces, then the page's report
    // with every line indented.
    EXPECT_THAT(out, HasSubstr("  Interfaces:\n"));
    EXPECT_THAT(out, ::testing::ContainsRegex("\n    lo      up   127\\.0\\.0\\.1/8"));
    EXPECT_THAT(out, ::testing::ContainsRegex("  GET " + e.NetDiagURL +
                                              " \\.\\.\\.\n"
                                              "  HTTP/1\\.1 200 Test — 20 bytes in [0-9.]+m?s\n"
                                              "  hello\n  from the page\n"));
    EXPECT_THAT(out, HasSubstr("  State saved. System halted.\n"));
    EXPECT_THAT(out, Not(HasSubstr("no handler")));
    // One request and not two: the shutdown entry ends the loop after asking for the power-off.
    EXPECT_EQ(powered_, std::vector<internal::Power>{internal::Power::Off});

    // What the next boot restores.
    auto fs = svc::NewFsHost();
    auto sessions = svc::NewSessionMgr(svc::TemplatePasswords{});
    // Loads into fresh objects, so the file and the password can come only from what the shutdown
    // wrote to the directory.
    ASSERT_OK(svc::LoadState(dir_, fs.get(), *sessions));
    ASSERT_OK_AND_ASSIGN(std::string kept, fs->root().ReadFile("/home/kept.txt"));
    EXPECT_THAT(kept, HasSubstr("survived"));
    EXPECT_TRUE(sessions->Authenticate("alice", "pw-1234").has_value());
}

TEST_F(MenuFixture, TheEditorEntryOpensNothingWithoutALogin) {
    // Entry 1 is chosen twice, first with an empty name and then with a wrong password. The "i"
    // would begin inserting text if an editor were open; here it reaches the menu as an ordinary
    // line, and "4" still shuts down.
    internal::MenuEnv e = env("1\n\n1\nalice\nwrong\n\ni\n4\n");
    // The login and the editor write to the shell's output, the process's own.
    testing::internal::CaptureStdout();
    internal::runMenu(e);
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_THAT(shown, Not(HasSubstr("[No Name]")));
    EXPECT_THAT(shown, HasSubstr("Login incorrect\n"));
    EXPECT_EQ(powered_, std::vector<internal::Power>{internal::Power::Off});
}

TEST_F(MenuFixture, TheEditorEntryAsksForALoginThenEditsAnUnnamedBuffer) {
    // The editor is driven by lines in this mode: "i" starts inserting, the word ESC on a line of
    // its own ends it, and the two colon commands write and quit. The menu then gets its "4".
    internal::MenuEnv e =
        env("1\nalice\npw-1234\ni\nfrom the menu\nESC\n:w /home/menu.txt\n:q\n4\n");
    testing::internal::CaptureStdout();
    internal::runMenu(e);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Logged in as alice"));
    EXPECT_THAT(out, HasSubstr(" NORMAL | [No Name]"));
    // The line "from the menu" is 13 letters and spaces, and with the newline added on writing it
    // makes the 14 bytes reported.
    EXPECT_THAT(out, HasSubstr("\"/home/menu.txt\" 1L, 14B written"));
    EXPECT_THAT(out_.String(), Not(HasSubstr("editor: not available")));
    ASSERT_OK_AND_ASSIGN(std::string text, fs_->root().ReadFile("/home/menu.txt"));
    EXPECT_EQ(text, "from the menu\n");
    EXPECT_EQ(powered_, std::vector<internal::Power>{internal::Power::Off});
}

TEST_F(MenuFixture, TheInstallerEntryAsksForALoginThenReturnsToTheMenu) {
    // alice is neither root nor the owner: setup refuses her, and the menu goes on.
    internal::MenuEnv e = env("5\nalice\npw-1234\n4\n");
    internal::runMenu(e);
    EXPECT_THAT(out_.String(), Not(HasSubstr("installer: not available")));
    EXPECT_EQ(powered_, std::vector<internal::Power>{internal::Power::Off});
}

// A graphical entry as the first choice on a machine without a display (a developer's host)
// gives the serial menu with one plain line, not the display stack's errors.
TEST_F(MenuFixture, AGraphicalChoiceWithoutADisplayFallsBackToTheMenu) {
    const std::string noDisplay =
        "radere: no display: fbdev (framebuffer: no device); drm (radere: drm: drm: no card)";
    // Built with the style functions, as the menu's own text is, so the comparison holds with
    // colours on and off.
    const std::string told =
        "  " + style::Muted("No display here: the graphical entries (6, 7, 9, 10, 11) need one") +
        "\n  " + style::Muted("Serial menu (2 = Terminal shell, 8 = TUI)") + "\n";
    // `want` is the choice to carry on with. An empty string means that nothing is to be run and
    // the menu is shown instead.
    struct row {
        std::string choice;
        bool displayOK;
        bool probeOK;
        std::string want;
        bool probed, told;
    };
    // A probe is made only for a graphical choice while DisplayOK is false. If it succeeds the
    // choice goes ahead ("9" stays "9"); if it fails the choice is dropped and the two lines are
    // printed. Text entries pass unchanged without a probe, and so does a graphical one when the
    // display is already known to work.
    const row rows[] = {
        {"9", false, false, "", true, true},    {"desktop", false, false, "", true, true},
        {"7", false, false, "", true, true},    {"wmnew", false, false, "", true, true},
        {"9", false, true, "9", true, false},   {"6", true, false, "6", false, false},
        {"2", false, false, "2", false, false}, {"tui", false, false, "tui", false, false},
        {"", false, false, "", false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.choice + (r.displayOK ? " display" : "") + (r.probeOK ? " probe" : ""));
        internal::MenuEnv e = env("");
        (void)out_.Take();
        int probes = 0;
        e.DisplayOK = r.displayOK;
        e.probeDisplay = [&]() -> base::Result<void> {
            ++probes;
            if (r.probeOK) return {};
            return base::Error::New(noDisplay);
        };
        EXPECT_EQ(internal::checkDisplayChoice(e, r.choice), r.want);
        // Counts the calls, so that one choice does not open the devices twice.
        EXPECT_EQ(probes, r.probed ? 1 : 0);
        EXPECT_EQ(out_.Take(), r.told ? told : "");
    }
}

TEST_F(MenuFixture, EndOfInputEndsTheLoopWithoutShutdown) {
    internal::MenuEnv e = env("");
    internal::runMenu(e);
    EXPECT_THAT(out_.String(), HasSubstr("  Select "));
    // Closed input is not a request to shut down: the loop returns to its caller with the power
    // function untouched.
    EXPECT_TRUE(powered_.empty());
}

TEST_F(MenuFixture, ShutdownWithoutHostOrSaveableStateStillPowersOff) {
    base::StringWriter out;
    std::vector<internal::Power> seen;
    // The empty state directory makes the save fail and the host is null, so there are no child
    // services to stop. Both are stepped over, because a machine asked to restart has to get there
    // even when its state cannot be written.
    internal::shutdownSequence("", fs_.get(), sessions_.get(), nullptr, internal::Power::Restart,
                               out, [&](internal::Power p) { seen.push_back(p); });
    EXPECT_THAT(out.String(), HasSubstr("  Warning: save state: "));
    EXPECT_THAT(out.String(), HasSubstr("  State saved. Rebooting…\n"));
    EXPECT_EQ(seen, std::vector<internal::Power>{internal::Power::Restart});
}

// The set-up screen of a machine without a display.
base::Result<void> noSetupScreen(std::string_view, desktopgui::ProvisionFn) {
    return base::Error::New("radere: no display");
}

TEST_F(MenuFixture, ConsoleProvisioningAsksAgainUntilAnOwnerIsMade) {
    // Three rounds: the first name is trimmed to "bob" but the passwords differ, the second
    // password has 2 characters where 4 are needed, and the third round succeeds. Each failure
    // starts again at the name, so each round supplies all three lines.
    auto in = base::LineReader::FromString(
        "  bob  \npw-1111\npw-2222\n"
        "bob\npw\npw\n"
        "bob\npw-1111\npw-1111\n");
    base::StringWriter out;
    ASSERT_OK(internal::runDeviceProvisioning(*in, *sessions_, fs_.get(), dir_,
                                              boot::ProfileLiveUSB, out, "machine-1", "kiv-x",
                                              noSetupScreen));
    const std::string text = out.String();
    EXPECT_THAT(text, HasSubstr("  Device ID: kiv-x\n"));
    EXPECT_THAT(text, HasSubstr("  Error: passwords do not match\n"));
    EXPECT_THAT(text, HasSubstr("  Error: password must be at least 4 characters\n"));
    EXPECT_THAT(text, HasSubstr("  Owner \"bob\" created and bound to this device.\n\n"));
    EXPECT_EQ(sessions_->OwnerUser(), "bob");
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/state.json"));

    // Bound now: the next boot asks nothing.
    auto none = base::LineReader::FromString("");
    base::StringWriter quiet;
    // The reader is empty, so a single question would meet the end of the input and fail with
    // "device setup cancelled". Success with no output shows that the existing owner was noticed
    // before anything was printed.
    ASSERT_OK(internal::runDeviceProvisioning(*none, *sessions_, fs_.get(), dir_,
                                              boot::ProfileLiveUSB, quiet, "machine-1", "kiv-x",
                                              noSetupScreen));
    EXPECT_EQ(quiet.String(), "");
}

TEST_F(MenuFixture, ConsoleProvisioningCancelledAtEndOfInput) {
    // The input ends after the name, at the password question. Asking again would loop for ever,
    // so this ends the set-up with an error and leaves no owner behind.
    auto in = base::LineReader::FromString("carol\n");
    base::StringWriter out;
    EXPECT_THAT(
        internal::runDeviceProvisioning(*in, *sessions_, fs_.get(), dir_, boot::ProfileLiveUSB, out,
                                        "machine-1", "dev", noSetupScreen),
        HasErrorText("device setup cancelled"));
    EXPECT_EQ(sessions_->OwnerUser(), "");
}

TEST_F(MenuFixture, TheSetupScreenMakesTheOwnerElseTheConsoleAsks) {
    struct Case {
        const char* what;
        // What is typed on the screen; none: the screen has no display.
        std::optional<std::array<const char*, 3>> typed;
        bool consoleAsks;
    };
    // In the second case the two typed passwords differ, so making the owner fails and the screen
    // returns that error. The console takes over just as it does when the screen cannot open at
    // all.
    const Case cases[] = {
        {"the owner made on the screen", {{"dave", "pw-3333", "pw-3333"}}, false},
        {"a screen whose owner was refused", {{"dave", "pw-3333", "pw-4444"}}, true},
        {"no display", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new session manager for each case, because one that already has an owner would skip
        // the set-up.
        auto sessions = svc::NewSessionMgr(svc::TemplatePasswords{});
        std::vector<std::string> devices;
        auto screen = [&](std::string_view device,
                          desktopgui::ProvisionFn create) -> base::Result<void> {
            devices.emplace_back(device);
            if (!c.typed) return base::Error::New("radere: no display");
            // Hands the typed values to the creation function and returns its result unchanged.
            // The caller learns from this result alone whether the console still has to ask.
            return create((*c.typed)[0], (*c.typed)[1], (*c.typed)[2]);
        };
        // The console input is there in each case but names another owner, so the owner's name
        // shows which path was used: "dave" from the screen, "erin" from the console.
        auto in = base::LineReader::FromString("erin\npw-5555\npw-5555\n");
        base::StringWriter out;
        // Removes the file left by the previous case, so finding it at the end proves that this
        // case saved its state.
        std::filesystem::remove(dir_ + "/state.json");
        ASSERT_OK(internal::runDeviceProvisioning(*in, *sessions, fs_.get(), dir_,
                                                  boot::ProfileLiveUSB, out, "machine-2", "kiv-y",
                                                  screen));
        const std::string owner = c.consoleAsks ? "erin" : "dave";
        EXPECT_EQ(devices, std::vector<std::string>{"kiv-y"});
        EXPECT_EQ(sessions->OwnerUser(), owner);
        EXPECT_EQ(out.String().find("  owner username: ") != std::string::npos, c.consoleAsks);
        // The console says where the set-up is before the screen takes over.
        EXPECT_THAT(out.String(),
                    HasSubstr("  Device ID: kiv-y\n\n"
                              "  The set-up opens on the screen; without a display it goes on "
                              "here.\n\n"));
        EXPECT_THAT(out.String(),
                    HasSubstr("  Owner \"" + owner + "\" created and bound to this device.\n\n"));
        EXPECT_TRUE(std::filesystem::exists(dir_ + "/state.json"));
    }
}

TEST_F(MenuFixture, TheDesktopEntriesSayWhyTheyDidNotOpen) {
    // Replaces the display devices with ones that fail and clears the boot framebuffer, so the
    // entries fail in the same way on a machine that does have a display.
    radere::internal::ScopedDevices devices(internal::noDisplayDevices());
    desktopgui::SetBootFB(nullptr);
    ::unsetenv("ZELKO_GUI_LOCAL");

    // The expected texts for 7, 10 and 11 come from calling the same desktop functions directly,
    // so the test pins that the menu passes the reason on, not how it is worded.
    struct Case {
        const char* choice;
        std::string want;
    };
    // The default entry starts the compositor child, which this host may not start.
    const Case cases[] = {
        {"6", "  not isolatable: compositor\n"},
        {"7", "  " + desktopgui::RunDRM().error().Message() + "\n"},
        {"10", "  " + desktopgui::RunMobile().error().Message() + "\n"},
        {"11", "  " + desktopgui::RunWMNew().error().Message() + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        // A single choice and then the end of the input, so each run handles one entry and
        // returns.
        internal::MenuEnv e = env(std::string(c.choice) + "\n");
        (void)out_.Take();
        internal::runMenu(e);
        // What the entry printed follows the first prompt.
        const std::string out = out_.Take();
        const std::string prompt = "  Select " + style::Accent(boot::ConsoleMenuPrompt()) + ": ";
        const size_t at = out.find(prompt);
        // Fatal, because with npos the sum used as an offset below would wrap round to a small
        // number and compare the wrong text.
        ASSERT_NE(at, std::string::npos) << out;
        // Compares just the text straight after the prompt, as long as the expected line. What the
        // default entry printed before the menu, and the menu shown again afterwards, do not
        // matter.
        EXPECT_EQ(out.substr(at + prompt.size(), c.want.size()), c.want) << out;
    }
}

TEST(DeskLoginTest, ARightPasswordGivesThatUsersOwnShell) {
    char tmpl[] = "/tmp/system_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    base::StringWriter quiet;
    kernel::BootResult b = kernel::Boot();
    b.kernel->SetEchoWriter(&quiet);
    {
        // The state lives in an inner block, so the services and the kernel are gone before the
        // directory is removed and before `quiet`, which the kernel writes to, is destroyed.
        internal::bootState st;
        st.k = std::move(b.kernel);
        st.rootProc = b.root;
        st.host = svc::NewSvcHost(*st.k, st.rootProc);
        st.stateDir = dir;
        const svc::ServiceEnv env = internal::serviceEnv(st.host.get(), st.k.get(), st.rootProc);
        st.services = std::make_unique<internal::serviceSet>(svc::ServiceTable(), env, dir);
        for (const internal::serviceSet::entry& e : st.services->entries())
            st.host->Register(e.svc);
        svc::SessionMgr* sessions = st.sessMgr();
        ASSERT_NE(sessions, nullptr);
        std::vector<std::chrono::steady_clock::duration> waits;
        auto now = std::chrono::steady_clock::now();
        // Replaces the throttle's clock and its sleep with a pair that work together: a wait is
        // recorded and moves `now` on by the same amount. The throttle sees the time pass, and the
        // test does not have to sit through it.
        sessions->Throttle().SetClock([&] { return now; },
                                      [&](std::chrono::steady_clock::duration d) {
                                          waits.push_back(d);
                                          now += d;
                                      });
        svc::Msg add;
        add.Ordinal = svc::ops::sessionmgr::kAddUser;
        add.Data = R"({"name":"alice","pass":"pw-1234"})";
        ASSERT_EQ(sessions->Handle(add).Err, "");

        // A wrong password and an unknown name give the same text, so the answer does not reveal
        // which accounts exist.
        EXPECT_THAT(internal::deskLogin(st, "alice", "wrong"), HasErrorText("login incorrect"));
        EXPECT_THAT(internal::deskLogin(st, "nobody", "pw-1234"), HasErrorText("login incorrect"));
        // Wrong guesses cost waits, as at the console.
        EXPECT_FALSE(waits.empty());
        // The result is a function that runs one command line and returns its output. "whoami" is
        // asked through it because the answer has to name the user who logged in and not the one
        // who runs the process.
        ASSERT_OK_AND_ASSIGN(svc::SvcHost::ShellHook hook,
                             internal::deskLogin(st, "alice", "pw-1234"));
        EXPECT_THAT(hook("whoami"), ::testing::StartsWith("alice (uid="));
        // The check logged nobody in to the console.
        EXPECT_EQ(sessions->CurrentUser(), "");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelko::system
