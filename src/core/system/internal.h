#pragma once
// What the phases of the boot sequence share, and the pieces of it that tests drive.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/radere/radere.h"
#include "base/error.h"
#include "base/io.h"
#include "base/linereader.h"
#include "base/proc.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "cli/commands/hooks.h"
#include "cli/shell/shell.h"
#include "core/boot/boot.h"
#include "core/kernel/kernel.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/component_mgr/componentmgr.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/fshost/state.h"
#include "core/svc/procfs/procfs.h"
#include "core/svc/sshd/sshd.h"
#include "core/svc/svchost.h"
#include "core/svc/table/table.h"
#include "desktop/desktopgui/session.h"
#include "net/ntp/ntp.h"
#include "platform/appmanifest/manifest.h"

// NOTE: declared, not included: the console's header does not build after <termios.h>,
// whose register-name macros (CR0...) some phases need.
namespace zelko::console {
class Console;
}
namespace zelko::screen {
class Desktop;
}
namespace zelko::splash {
class Splash;
}
namespace zelko::framebuffer {
class FB;
}

namespace zelko::system::internal {

// The variable's value; "" when unset.
std::string env(const char* name);

// The environment every service of this process is built with: PID 1's host, kernel and
// process, the network tools, the init's host-name setter and the container runtime.
svc::ServiceEnv serviceEnv(svc::SvcHost* host, kernel::Kernel* k, kernel::Handle rootProc);
// The network tools the services and the shell reach beyond the host's tables.
svc::NetTools netTools();
// Whose ids the accounts' are under the boot profile named `profile` (boot::String): the
// machine's own, unless it was started by hand on a developer's host; a name it does not
// know counts as a developer's host.
shell::HostKind hostKindOf(std::string_view profile);

// The objects built from a table, one per row, in its order; the only owner start-up has.
class serviceSet {
  public:
    struct entry {
        const svc::ServiceRow* row;
        std::string arg;
        std::shared_ptr<svc::Service> svc;
    };
    // Runs the PID 1 builder of every row that has one, `env`'s host as the caller.
    serviceSet(std::span<const svc::ServiceRow> rows, const svc::ServiceEnv& env,
               std::string_view stateDir);

    const std::vector<entry>& entries() const { return entries_; }
    // The object of the row `name` as a T; null when there is no such row or it is no T.
    template <typename T>
    std::shared_ptr<T> as(std::string_view name) const {
        for (const entry& e : entries_)
            if (e.row->name == name) return std::dynamic_pointer_cast<T>(e.svc);
        return nullptr;
    }

  private:
    std::vector<entry> entries_;
};

// Whether a row registers in PID 1, given whether fast boot is on and which names the
// factory can build in a child.
bool registersInProcess(const svc::ServiceRow& row, bool fastBoot,
                        const std::function<bool(std::string_view)>& isolatable);
// The boot log's line for what the service host reports of service `name`: the text after
// "<name>: ", said once however many times the child record and the child itself put it in
// front; a text that already begins with the name ("<name> exited …") as it is.
std::string reportLine(std::string_view name, std::string_view text);
// Registers every object of `set` in row order by its row's placement: PID 1 rows at once,
// each child row through a registration task of its own (falling back to PID 1), joined
// before the pid1Last rows. Each registration is recorded in `compMgr`; `log` gets its line.
void registerServices(svc::SvcHost& host, svc::ComponentMgr& compMgr, const serviceSet& set,
                      bool fastBoot, const std::function<bool(std::string_view)>& isolatable,
                      const std::function<void(std::string_view)>& log);
// Moves each lazy row that still runs in PID 1 into a child, pausing `pause` after each move;
// returns early when `stop` is requested.
void isolateLazy(svc::SvcHost& host, svc::ComponentMgr* compMgr, const serviceSet& set,
                 std::chrono::milliseconds pause, base::CancelToken& stop,
                 const std::function<void(std::string_view)>& log);
// Fast boot from ZELKO_FAST_BOOT and the profile.
bool fastBootOn(boot::Profile profile);

// The record the boot phases fill and read. Members are destroyed in reverse order, so the
// tasks (declared last) are stopped before anything they use goes away.
struct bootState {
    // Out of line, where the console and the desktop are complete types.
    bootState();
    ~bootState();

    std::chrono::steady_clock::time_point start;
    boot::Profile profile = boot::ProfileDevHost;
    std::string stateDir;
    // What the shells of this process give their commands (the clock is the machine's in
    // the init process, device-id's profile and fingerprint); made in the early phase.
    commands::CommandHooks commandHooks;
    std::vector<std::string> mounted;
    // Declared before the kernel that writes through it.
    std::unique_ptr<base::Writer> echo;
    std::unique_ptr<kernel::Kernel> k;
    kernel::Handle rootProc = 0;
    std::unique_ptr<svc::SvcHost> host;
    // What every service of this process is built with; made once, before the services.
    svc::ServiceEnv env;
    std::unique_ptr<serviceSet> services;
    // Declared after the file host and the accounts it saves.
    std::unique_ptr<svc::JournalFlusher> journal;
    std::shared_ptr<base::LineReader> scanner;
    // The console is declared before the shell and the desktop that borrow it.
    std::unique_ptr<console::Console> console;
    std::unique_ptr<shell::Shell> shell;
    std::unique_ptr<screen::Desktop> desktop;
    int serviceCount = 0;
    int daemonCount = 0;
    bool displayOK = false;
    // The boot splash while it shows (ZELKO_SPLASH); inert once its framebuffer is handed
    // over, and kept until the end so that a late mark from the network task finds it.
    std::unique_ptr<splash::Splash> sp;
    // The splash's framebuffer, kept open for the graphical desktop to take over.
    std::shared_ptr<framebuffer::FB> bootFB;
    // Where boot prints; the process standard output outside tests.
    base::Writer* out = &base::Stdout();
    std::unique_ptr<base::Reaper> reaper;
    // The SSH server when it serves inside this process; declared before the task that runs
    // it, and closed first, so that task can be joined.
    std::unique_ptr<svc::SSHServer> sshd;
    // The SSH server's start (startSSHD), begun beside the child services' and joined before
    // the menu; empty when it runs in line.
    base::Task sshdStart;
    base::Mutex tasksMu;
    std::vector<base::Task> tasks GUARDED_BY(tasksMu);
    base::Ticker journalTicker;

    // Starts a background task owned by this record; a failure to start is logged.
    void startTask(std::string name, base::Task::Body body);
    // A kernel-log line (echoed to the console).
    void log(std::string_view subsys, std::string_view text);
    // The splash's line for a completed boot phase; nothing without a splash.
    void mark(std::string_view phase, std::string_view detail);
    // The services start-up talks to itself; null before the service phase.
    svc::FsHost* fsHost() const;
    svc::SessionMgr* sessMgr() const;
    svc::ComponentMgr* compMgr() const;
    void print(std::string_view text) { (void)out->Write(text); }
};

// The phases, in boot order.
std::unique_ptr<bootState> phaseEarly();
void phaseKernel(bootState& st);
void phaseServices(bootState& st);
void phasePostBoot(bootState& st);
// The post-boot log line on the external asset files: `size` bytes found in `dir`.
std::string externalDataLine(int64_t size, std::string_view dir);
void phaseInteractive(bootState& st);
void lazyIsolate(bootState& st, base::CancelToken& stop);
// Starts the fleet agent when ZELKO_FLEET_URL is set; `morvStarted` tells whether this boot
// started the object store, whose figures the heartbeats then carry.
void startFleetAgent(bootState& st, bool morvStarted);

// The console's kernel-log echo: a Write that is one kernel-log line ("  [stamp] subsys
// message\n") reaches `out` with its stamp in grey and its subsystem in green ("init") or
// blue while colours are on; anything else passes unchanged.
class consoleEcho final : public base::Writer {
  public:
    explicit consoleEcho(base::Writer& out) : out_(out) {}
    base::Result<void> Write(std::string_view bytes) override;

  private:
    base::Writer& out_;
};

// "[zelko] " + text, only in the init process.
void bootPhase(base::Writer& out, std::string_view text);
// The boxed banner around `lines`.
std::string banner(const std::vector<std::string>& lines);
// The kernel's uname release; "" when unknown.
std::string linuxRelease();

// One virtual file system the early phase mounts.
struct earlyMountRow {
    const char* source;
    const char* target;
    const char* type;
};
// The early mounts, in mount order: a target beneath another comes after it.
std::span<const earlyMountRow> earlyMountRows();
void QuietKernelConsole();
// Stops the splash and keeps its framebuffer in `bootFB` for the desktop (true); without a
// splash, whether a display can be opened.
bool wireBootFB(bootState& st);

// How the machine ends after the state is saved.
enum class Power { Off, Restart };
// The last step of a shutdown; HaltSystem or RebootSystem outside tests.
using PowerFn = std::function<void(Power)>;
void powerDown(Power p);

// Saves, stops the services (asking first, killing after `grace`), prints the line, then
// runs `power`.
void shutdownSequence(std::string_view stateDir, svc::FsHost* fsHost, svc::SessionMgr* sessMgr,
                      svc::SvcHost* host, Power p, base::Writer& out, const PowerFn& power);
// Asks every child service to end (SIGTERM after marking it as stopping by itself), waits
// up to `grace` for them, then kills what is left and closes the router.
void stopServices(svc::SvcHost& host, std::chrono::milliseconds grace);

// The time-sync task's world: one synchronisation with the time servers, the hardware
// clock, the kernel log and a wait that answers false once the task is to stop. The init
// process's own is machineTimeSync; tests hand in their own.
struct timeSync {
    std::function<base::Result<ntp::SyncResult>()> sync;
    std::function<base::Result<void>(base::Time)> writeRTC;
    std::function<bool(base::Duration)> wait;
    std::function<void(std::string_view)> log;
};
// The waits before each try of the first series; the first try is at once.
inline const std::vector<base::Duration> kTimeSyncDelays = {
    std::chrono::seconds(0), std::chrono::seconds(3), std::chrono::seconds(10),
    std::chrono::seconds(30), std::chrono::seconds(120)};
inline constexpr base::Duration kResyncEvery = std::chrono::hours(24);
// The built-in servers, 5 s a query, a step past 2 s, through the machine's clocks.
timeSync machineTimeSync(std::function<void(std::string_view)> log, base::CancelToken& stop);
// The first series: each try logged when it succeeds, the last error when all fail (or
// nothing once the wait says stop).
std::optional<ntp::SyncResult> syncWithRetries(const timeSync& ts);
// The whole task: the first series; after a success the hardware clock, then a sync every
// day that logs and writes the hardware clock only when it steps. Ends when the first series
// fails or the wait says stop.
void runTimeSync(const timeSync& ts);
// An offset (the server's time less ours) as whole seconds, "3s behind" or "1m30s ahead".
std::string offsetText(base::Duration offset);

// The Wi-Fi reconnect task: rejoins the saved network, trying again after each delay of
// kWifiRetryDelays (eight tries in all), logging the outcome; nothing when no network is
// saved. `reconnect` gives the network's name and the failure; `wait` answers false once
// the task is to stop.
inline const std::vector<base::Duration> kWifiRetryDelays = {
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(3),
    std::chrono::seconds(5), std::chrono::seconds(8), std::chrono::seconds(12),
    std::chrono::seconds(15)};
void wifiAutoReconnect(
    const std::function<std::pair<std::string, std::optional<base::Error>>()>& reconnect,
    const std::function<void(std::string_view)>& log,
    const std::function<bool(base::Duration)>& wait);

// Whether the machine has a display a graphical front end can open.
base::Result<void> probeMachineDisplay();

// What every boot-menu handler gets.
struct MenuEnv {
    std::shared_ptr<base::LineReader> Scanner;
    kernel::Kernel* Kernel = nullptr;
    kernel::Handle RootProc = 0;
    svc::SvcHost* Host = nullptr;
    svc::ComponentMgr* CompMgr = nullptr;
    svc::SessionMgr* SessMgr = nullptr;
    svc::FsHost* FsHost = nullptr;
    std::string StateDir;
    boot::Profile BootProfile = boot::ProfileDevHost;
    shell::Shell* Shell = nullptr;
    console::Console* Console = nullptr;
    screen::Desktop* Desktop = nullptr;
    bool DisplayOK = false;
    // The page the network diagnosis fetches (ZELKO_NETDIAG_URL, else a public site).
    std::string NetDiagURL;
    base::Writer* Out = &base::Stdout();
    PowerFn power = powerDown;
    // A new console reader once input ended; null when none opens.
    std::function<std::shared_ptr<base::LineReader>()> rebind;
    // Whether a display can be opened; the machine's own outside tests.
    std::function<base::Result<void>()> probeDisplay = probeMachineDisplay;
};
struct menuResult {
    std::string next;
    bool quit = false;
};
void runMenu(MenuEnv& env);
// The menu's first choice: a graphical entry's key without a display (after a second probe)
// is dropped with the lines that say so; any other choice comes back unchanged.
std::string checkDisplayChoice(MenuEnv& e, std::string choice);
std::shared_ptr<base::LineReader> rebindMenuInput();

// The graphical owner set-up screen: the device name and what creates the owner from the
// typed name, password and confirmation; desktopgui::RunSetup outside tests.
using setupScreen =
    std::function<base::Result<void>(std::string_view device, desktopgui::ProvisionFn create)>;
// First-boot owner set-up: the graphical screen first, then the console when the screen
// fails (no display, or it was left).
base::Result<void> runDeviceProvisioning(base::LineReader& scanner, svc::SessionMgr& sessMgr,
                                         svc::FsHost* fsHost, std::string_view stateDir,
                                         boot::Profile profile, base::Writer& out,
                                         std::string_view machineID, std::string_view device,
                                         const setupScreen& screen = desktopgui::RunSetup);
// The owner made on behalf of svchost's Provision operation.
// Starts the SSH server late in boot: as the child service "sshd", else inside this process.
void startSSHD(bootState& st);
void startSSHDInProcess(bootState& st);
base::Result<void> provisionOwnerHeadless(bootState& st, std::string_view user,
                                          std::string_view pass);

// ---- the graphical desktop

// Where the display mode is read from: firmware items by name, the environment and the
// kernel command line (none when it cannot be read).
struct displaySources {
    std::function<std::string(std::string_view item)> firmware;
    std::function<std::string(const char* name)> env;
    std::function<std::optional<std::string>()> cmdline;
};
// The machine's own: its firmware items, this process's environment and /proc/cmdline.
displaySources machineDisplaySources();
// The display mode the desktop opens, first match winning: opt/zelko.fbdev "1" is the
// framebuffer device; ZELKO_FORCE_DRM "0" the framebuffer device, "1" DRM/KMS; opt/zelko.drm
// "1" DRM/KMS; an unreadable command line automatic; "zelko.drm" anywhere in it DRM/KMS;
// else automatic.
radere::DisplayMode displayMode(const displaySources& src);
radere::DisplayMode displayMode();

// The desktop session without login in `mode`, inside this process.
base::Result<void> runDesktopSession(radere::DisplayMode mode);
// The boot menu's desktop entry: the session in this process when ZELKO_GUI_LOCAL is "1",
// else in the compositor child. `compMgr` may be null.
base::Result<void> runGraphicalDesktop(svc::SvcHost& host, svc::ComponentMgr* compMgr);
// Starts the compositor child with `arg` ("drm", "fb" or "auto"), records it in `compMgr`
// (may be null), and waits until it has ended for good. Errors: RegisterRemote's.
base::Result<void> runRemoteCompositor(svc::SvcHost& host, svc::ComponentMgr* compMgr,
                                       std::string_view arg);
// The desktop session after the graphical login, in this process, in the display mode.
base::Result<void> runGraphicalLogin(desktopgui::LoginFn check);

// The compositor's manifest; not in the registry, only its component is declared.
const appmanifest::Manifest& compositorManifest();

// What the compositor service reaches beyond its requests; the process's own outside tests.
struct compositorWorld {
    // What the screen shows; none before a display was opened.
    std::function<std::optional<image::RGBA>()> snapshot;
    // Where a failed session is reported (standard error, which the parent reports).
    base::Writer* errors = nullptr;
    // Ends the process once the session is over.
    std::function<void(int status)> exit;
    // How many instances of an isolated application's service run; appiso's table when
    // empty.
    std::function<int(std::string_view service)> running;
};
compositorWorld machineCompositorWorld();

// The service "compositor" of the compositor child: the desktop session in its mode (Run),
// and launches, kills, the catalogue, the isolated processes and screenshots (Handle).
class compositorService final : public svc::Service, public svc::Runnable {
  public:
    // `caller` reaches the parent's router and may be null; it must outlive the service.
    compositorService(svc::Caller* caller, radere::DisplayMode mode, compositorWorld world);

    // Every reply carries the request's operation; errors are the texts of the operations.
    svc::Msg Handle(svc::Msg request) override;
    std::string Name() const override { return "compositor"; }
    // One session; then the stop announcement to the parent and the process's exit.
    void Run() override;
    radere::DisplayMode mode() const { return mode_; }

  private:
    svc::Msg launch(const svc::Msg& request);
    svc::Msg kill(const svc::Msg& request);
    svc::Msg screenshot();

    svc::Caller* const caller_;
    const radere::DisplayMode mode_;
    const compositorWorld world_;
    base::Mutex launchMu_;  // held across a launch's count of instances and the launch
};
// The compositor for the child argument: "fb" the framebuffer device, "drm" DRM/KMS,
// anything else automatic (compared exactly).
std::unique_ptr<svc::Service> newCompositorService(svc::Caller* caller, std::string_view arg);
std::unique_ptr<svc::Service> newCompositorService(svc::Caller* caller, std::string_view arg,
                                                   compositorWorld world);

// Whether a graphical login's password is right, after the waits wrong guesses cost (kept
// apart from the console's and each SSH peer's); it logs nobody in.
bool desktopPasswordOK(svc::SessionMgr& sessions, std::string_view user, std::string_view pass);
// The desktop terminal's shell for a graphical login: after the throttled password check
// ("login incorrect" on failure), a shell of its own for `user`, as an SSH login gets; the
// hook runs one line in it at a time and gives its output.
base::Result<svc::SvcHost::ShellHook> deskLogin(bootState& st, std::string_view user,
                                                std::string_view pass);
// A login shell for `user` over these services, as an SSH session and the desktop terminal
// get: no debug console, the network tools and the accounts' ids of `profile`.
std::unique_ptr<shell::Shell> newLoginShell(kernel::Kernel& k, kernel::Handle root,
                                            svc::SvcHost& host, svc::SessionMgr& sessions,
                                            svc::FsHost* fsHost, std::string stateDir,
                                            std::string_view profile, std::string_view user);

// The error of a front end this build does not have.
base::Error notAvailable(std::string_view what);

// Process 1 must not end: power off, and when even that fails, idle for ever.
[[noreturn]] void parkInit();

}  // namespace zelko::system::internal
