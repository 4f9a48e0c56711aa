// The interactive phase and the boot menu, PID 1's main loop: the debug console, the console
// shell, the hooks other parts call back through, the text desktop, first-boot owner set-up,
// then the menu for ever.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <new>

#include "apps/radere/radere.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "cli/console/console.h"
#include "cli/screen/desktop.h"
#include "core/hwidentity/hwidentity.h"
#include "core/system/datapart.h"
#include "core/system/internal.h"
#include "core/system/system.h"
#include "desktop/desktopgui/session.h"
#include "graphics/framebuffer/framebuffer.h"
#include "graphics/splash/splash.h"
#include "graphics/style/style.h"
#include "net/netsvc/netstart.h"

namespace zelko::system::internal {

namespace {
constexpr std::string_view kDefaultNetDiagURL = "http://example.com/";
}

namespace {

using handler = std::function<menuResult(MenuEnv&)>;

void say(MenuEnv& e, std::string_view text) {
    (void)e.Out->Write(text);
}

// A front end's failure, indented under the menu.
menuResult failed(MenuEnv& e, const base::Error& err) {
    say(e, "  " + err.Message() + "\n");
    return {};
}

// The shell or the debug console on the menu's input; the one it asks to switch to runs next.
template <typename FrontEnd>
menuResult runFrontEnd(MenuEnv& e, FrontEnd* front, std::string_view what) {
    if (front == nullptr) return failed(e, notAvailable(what));
    front->SetScanner(e.Scanner);
    front->Run();
    menuResult r{front->SwitchTo(), false};
    front->ClearSwitchTo();
    return r;
}

// The editor on an empty, unnamed buffer, on the menu's input and output, after a login.
menuResult runEditor(MenuEnv& e) {
    if (e.Shell == nullptr || e.Scanner == nullptr) return failed(e, notAvailable("editor"));
    e.Shell->SetScanner(e.Scanner);
    try {
        e.Shell->RunEditor();
    } catch (const std::bad_alloc&) {
        // The menu is process 1's loop: a buffer too large for memory ends the editor only.
        return failed(e, base::Error::New("editor: out of memory", base::ErrorCode::NoMemory));
    }
    return {};
}

// A desktop front end's outcome under the menu.
menuResult ranDesktop(MenuEnv& e, const base::Result<void>& ran) {
    return ran.ok() ? menuResult{} : failed(e, ran.error());
}

const std::map<boot::MenuAction, handler>& handlers() {
    static const std::map<boot::MenuAction, handler> table = {
        {1, runEditor},
        {2, [](MenuEnv& e) { return runFrontEnd(e, e.Shell, "shell"); }},
        {3, [](MenuEnv& e) { return runFrontEnd(e, e.Console, "debug console"); }},
        {4,
         [](MenuEnv& e) {
             shutdownSequence(e.StateDir, e.FsHost, e.SessMgr, e.Host, Power::Off, *e.Out, e.power);
             // Only a refused power-off in process 1 comes back here: keep serving the menu.
             return menuResult{};
         }},
        {5,
         [](MenuEnv& e) {
             if (e.Shell == nullptr) return failed(e, notAvailable("installer"));
             e.Shell->SetScanner(e.Scanner);
             e.Shell->RunSetup();
             return menuResult{};
         }},
        {6,
         [](MenuEnv& e) {
             if (e.Host == nullptr) return failed(e, notAvailable("desktop"));
             return ranDesktop(e, runGraphicalDesktop(*e.Host, e.CompMgr));
         }},
        {7, [](MenuEnv& e) { return ranDesktop(e, desktopgui::RunDRM()); }},
        {8,
         [](MenuEnv& e) {
             if (e.Desktop == nullptr) return failed(e, notAvailable("text desktop"));
             e.Desktop->SetScanner(e.Scanner);
             e.Desktop->Run();
             return menuResult{};
         }},
        {9,
         [](MenuEnv& e) {
             say(e, "  Opening login GUI…\n");
             if (e.SessMgr == nullptr) return failed(e, notAvailable("login desktop"));
             svc::SessionMgr* sessions = e.SessMgr;
             return ranDesktop(
                 e, runGraphicalLogin([sessions](std::string_view user, std::string_view pass) {
                     return desktopPasswordOK(*sessions, user, pass);
                 }));
         }},
        {10, [](MenuEnv& e) { return ranDesktop(e, desktopgui::RunMobile()); }},
        {11, [](MenuEnv& e) { return ranDesktop(e, desktopgui::RunWMNew()); }},
    };
    return table;
}

void printMenu(MenuEnv& e) {
    std::string out;
    for (const boot::MenuItem& item : boot::Menu()) {
        out += base::Sprintf("  %s %-9s %s\n", style::Accent(std::string(item.Key) + ")"),
                             item.Name, style::Muted("▪ " + std::string(item.Desc)));
    }
    out += "\n  Select " + style::Accent(boot::ConsoleMenuPrompt()) + ": ";
    say(e, out);
}

void runNetDiag(MenuEnv& e) {
    std::string out = "  Interfaces:\n";
    for (const std::string& line : netsvc::Info()) out += "    " + line + "\n";
    out += "  GET " + e.NetDiagURL + " ...\n";
    say(e, out);
    auto report = netsvc::Fetch(e.NetDiagURL);
    if (!report.ok()) return say(e, base::Sprintf("  fetch failed: %v\n", report.error()));
    out.clear();
    size_t start = 0;
    while (start <= report->size()) {
        size_t end = report->find('\n', start);
        if (end == std::string::npos) end = report->size();
        out += "  " + report->substr(start, end - start) + "\n";
        start = end + 1;
    }
    say(e, out);
}

}  // namespace

bootState::bootState() = default;
bootState::~bootState() {
    // Every task is asked to stop at once, so that they end side by side; each is joined as
    // the members go.
    {
        base::MutexLock lock(tasksMu);
        for (base::Task& t : tasks) t.RequestStop();
    }
    // A start of the SSH server still under way (an early end) must not race its close.
    sshdStart.Join();
    if (sshd) sshd->Close();
}

std::shared_ptr<base::LineReader> rebindMenuInput() {
    // NOTE: only the init process may take over a console; elsewhere the menu just ends.
    if (!isOSInit()) return nullptr;
    for (const char* dev : {"/dev/tty0", "/dev/tty1", "/dev/console"}) {
        const int fd = ::open(dev, O_RDWR | O_NOCTTY);
        if (fd < 0) continue;
        ::dup2(fd, 0);
        if (fd != 0) ::close(fd);
        return base::LineReader::FromFd(0);
    }
    return nullptr;
}

base::Result<void> probeMachineDisplay() {
    return radere::ProbeDisplay();
}

namespace {

// The entries that open a screen: both desktops, the login, the phone and the window shell.
bool opensAScreen(boot::MenuAction action) {
    return action == 6 || action == 7 || action == 9 || action == 10 || action == 11;
}

}  // namespace

std::string checkDisplayChoice(MenuEnv& e, std::string choice) {
    const boot::MenuChoice picked = boot::MenuActionFor(choice);
    if (!picked.found || !opensAScreen(picked.action) || e.DisplayOK) return choice;
    // A display may have come up since the interactive phase looked.
    base::Result<void> probe = e.probeDisplay ? e.probeDisplay() : notAvailable("display");
    if (probe.ok()) return choice;
    std::string keys;
    for (const boot::MenuItem& item : boot::Menu()) {
        if (opensAScreen(item.Action)) keys += (keys.empty() ? "" : ", ") + std::string(item.Key);
    }
    // Said once and plainly: the device errors behind it mean nothing to a newcomer.
    say(e, "  " + style::Muted("No display here: the graphical entries (" + keys + ") need one") +
               "\n");
    say(e, "  " + style::Muted("Serial menu (2 = Terminal shell, 8 = TUI)") + "\n");
    return "";
}

void runMenu(MenuEnv& e) {
    QuietKernelConsole();
    std::string choice = checkDisplayChoice(e, boot::DefaultMenu(e.BootProfile));
    for (;;) {
        if (choice.empty()) {
            printMenu(e);
            std::optional<std::string> line = e.Scanner ? e.Scanner->ReadLine() : std::nullopt;
            if (!line) {
                std::shared_ptr<base::LineReader> again = e.rebind ? e.rebind() : nullptr;
                if (!again) return;
                e.Scanner = std::move(again);
                say(e, "\n  " + style::Muted("console input ended — switched to /dev/tty0") + "\n");
                continue;
            }
            choice = base::strconv::TrimSpace(*line);
        }
        if (choice == "net") {
            runNetDiag(e);
            say(e, "\n");
            choice.clear();
            continue;
        }
        const boot::MenuChoice found = boot::MenuActionFor(choice);
        choice.clear();
        if (!found.found) continue;
        const auto& table = handlers();
        auto it = table.find(found.action);
        if (it == table.end()) {
            say(e, base::Sprintf("  (no handler for menu action %d)\n", found.action));
            continue;
        }
        menuResult r = it->second(e);
        if (r.quit) return;
        choice = r.next;
        if (choice.empty()) say(e, "\n");
    }
}

void phaseInteractive(bootState& st) {
    st.scanner = base::LineReader::FromFd(0);
    st.console = console::Console::New(*st.k, st.rootProc, *st.host, st.scanner, *st.out);
    st.shell = std::make_unique<shell::Shell>(*st.k, st.rootProc, *st.host, *st.sessMgr(),
                                              st.fsHost(), st.stateDir, st.console.get());
    st.shell->SetScanner(st.scanner);
    st.shell->SetNetTools(st.env.net);
    st.shell->SetCommandHooks(st.commandHooks);
    st.shell->SetHostKind(hostKindOf(boot::String(st.profile)));

    const std::string dir = st.stateDir;
    svc::FsHost* fs = st.fsHost();
    svc::SessionMgr* sm = st.sessMgr();
    svc::SvcHost* host = st.host.get();
    const shell::PowerHooks power{[dir, fs, sm, host] { SystemReboot(dir, fs, sm, host); },
                                  [dir, fs, sm, host] { SystemShutdown(dir, fs, sm, host); }};
    st.shell->SetPowerHooks(power);
    st.host->SetPowerHooks(power.reboot, power.halt);
    shell::Shell* sh = st.shell.get();
    st.host->SetShellExec([sh](std::string_view line) { return sh->Exec(line); });
    // NOTE: the desktop terminal gets no shell hook here: its lines must not run in this
    // process's console shell, only in the shell of whoever logged in to the desktop.
    desktopgui::SetServiceHost(st.host.get());
    desktopgui::SetKernel(st.k.get(), st.rootProc);
    desktopgui::SetShutdownHandler(power.halt);
    bootState* self = &st;
    st.host->SetProvisionHook([self](std::string_view user, std::string_view pass) {
        return provisionOwnerHeadless(*self, user, pass);
    });
    // The desktop's terminals run in a shell of the person who logged in at the screen.
    st.host->SetDeskLoginHook([self](std::string_view user, std::string_view pass) {
        return deskLogin(*self, user, pass);
    });

    // What the SSH server's start reports comes before the menu.
    if (st.sshdStart.Running()) {
        st.sshdStart.Join();
    } else {
        startSSHD(st);
    }
    st.desktop = screen::Desktop::New(*st.k, st.rootProc, *st.host, *st.sessMgr(), *st.shell,
                                      *st.console, st.scanner, *st.out);
    st.displayOK = wireBootFB(st);

    if (!boot::SkipOwnerWizard(st.profile)) {
        const hwidentity::Identity id = hwidentity::Fingerprint(IdentitySources());
        // A label cut short would show a cut-off device ID: the set-up shows the whole id.
        const std::string& shown = id.LabelNamesMachine ? id.Label : id.MachineID;
        auto provisioned =
            runDeviceProvisioning(*st.scanner, *st.sessMgr(), st.fsHost(), st.stateDir, st.profile,
                                  *st.out, id.MachineID, shown);
        if (!provisioned.ok()) {
            st.print("  Warning: provisioning failed: " + provisioned.error().Message() + "\n");
            st.print("  Continuing without owner account — state will not be saved.\n\n");
        }
    }

    MenuEnv e;
    e.Scanner = st.scanner;
    e.Kernel = st.k.get();
    e.RootProc = st.rootProc;
    e.Host = st.host.get();
    e.CompMgr = st.compMgr();
    e.SessMgr = st.sessMgr();
    e.FsHost = st.fsHost();
    e.StateDir = st.stateDir;
    e.BootProfile = st.profile;
    e.Shell = st.shell.get();
    e.Console = st.console.get();
    e.Desktop = st.desktop.get();
    e.DisplayOK = st.displayOK;
    e.NetDiagURL = env("ZELKO_NETDIAG_URL");
    if (e.NetDiagURL.empty()) e.NetDiagURL = std::string(kDefaultNetDiagURL);
    e.Out = st.out;
    e.rebind = rebindMenuInput;
    runMenu(e);
}

}  // namespace zelko::system::internal
