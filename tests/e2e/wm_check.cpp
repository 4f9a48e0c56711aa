// The guest side of the QEMU desktop test, run from the console shell as a host program:
//   wm_check <seconds>
// opens the display stack (display, input devices, console), builds a window manager on its
// screen with three applications, "Alpha", "Beta" and "Gamma", whose windows fill their content
// with a colour of their own (0x00c03030, 0x0030c030, 0x003030c0: red, green and blue apart),
// and runs the desktop's input task. It prints "desktop <w>x<h>" once the desktop is up, then
// answers commands read line by line from its standard input (the serial console):
//   list         the stacking list bottom first, one "win <title> <x> <y> <w> <h> <focused>"
//                a window, one "min <title>" a minimised window, one "note <title>: <body>" a
//                notification card, then "end"
//   kmsg <text>  writes the text to the kernel log as a warning record ("<4>", the text and
//                a line feed)
//   perf <secs>  runs the peer at /perf ("perf stat") on this process for that many seconds
//                while the desktop sits idle, and passes its report through
//   open delta   opens "Delta", an application isolated in a process of its own (this program
//                run again as its process), whose window fills its content with 0x00d08020
//                (orange); "opened" or "open failed"
//   procs        the isolated processes, one "proc <instance> <pid> <alive 0|1> <frames>" each,
//                then "end"
//   kill <inst>  kills that instance's process: "killed 1", or "killed 0" when there is none
//   open probe   opens "Probe", isolated as Delta is, with the desktop terminal's capability;
//                "opened" or "open failed"
//   probe        asks Probe's process to call Delta's broker and, through its own broker, the
//                service host's halt; its process answers on its error output, which this
//                program logs: "app probe: probe: delta's broker: refused|served" and
//                "app probe: probe: svchost 906: <the broker's refusal, or reached>"
//   quit         closes the input and ends
// and ends by itself after the given time. tests/e2e/qemu_wm.py and qemu_appiso.py drive it.
// Delta and Probe reach the services through a stand-in for PID 1's router in this program,
// which prints "upstream <service> <op>" for every call to "svchost" that reaches it.

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "apps/radere/radere.h"
#include "base/error.h"
#include "base/fmt.h"
#include "base/sync.h"
#include "core/svc/router.h"
#include "core/svc/service_mode.h"
#include "core/svc/sockdir.h"
#include "core/svc/svchost/ops.h"
#include "desktop/appiso/app.h"
#include "desktop/wm/wm.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"
#include "platform/appmanifest/manifest.h"

using namespace zelko;

namespace {

void say(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

wm::App app(const std::string& name, framebuffer::Color c) {
    return wm::App{name, "the " + name + " test window", [name, c] {
                       auto w = std::make_unique<wm::Window>();
                       w->X = 100;
                       w->Y = 80;
                       w->W = 402;
                       w->H = 327;
                       w->Title = name;
                       w->Draw = [c](wm::Canvas& cv) { cv.Fill(c); };
                       return w;
                   }};
}

// What the service host's stand-in answers: every request reaches it.
class hostStandIn final : public svc::Caller {
  public:
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        if (service == "svchost") say(base::Sprintf("upstream %s %d\n", service, request.Ordinal));
        return svc::CallResult{svc::reply(request.Ordinal, std::string("reached")), std::nullopt};
    }
};

hostStandIn& standIn() {
    static hostStandIn* up = new hostStandIn;  // for the life of the process
    return *up;
}

// The desktop terminal's capability, as the catalogue's Terminal declares it.
svc::Capability shellExec() {
    svc::Capability c;
    c.Type = "protocol";
    c.Name = "zelko.ui.shell.Exec";
    c.From = "svchost";
    return c;
}

// The broker of an isolated application's process, as its caller sink hands it over.
std::atomic<svc::Caller*> ownBroker{nullptr};

void tell(const std::string& line) {
    (void)!write(STDERR_FILENO, line.data(), line.size());
}

// In Probe's process: another application's broker, then the service host's halt through
// its own broker.
void probe(const std::string& other) {
    svc::routerClient theirs(other);
    svc::CallResult r =
        theirs.Call("svchost", svc::request(svc::ops::svchost::kShell, std::string("whoami")));
    tell(std::string("probe: delta's broker: ") + (r.err ? "refused" : "served") + "\n");
    svc::Caller* mine = ownBroker.load();
    if (mine == nullptr) {
        tell("probe: svchost 906: no broker\n");
        return;
    }
    svc::Msg halt;
    halt.Ordinal = svc::ops::svchost::kHalt;
    svc::CallResult h = mine->Call("svchost", halt);
    tell("probe: svchost 906: " + (h.reply.Err.empty() ? std::string("reached") : h.reply.Err) +
         "\n");
}

// An isolated window of `name` that fills its content with `colour`, with the desktop
// terminal's capability; `paste` is its OnPaste, when given.
appmanifest::Manifest isolated(const char* name, const char* service, const char* desc, int w,
                               int h, framebuffer::Color colour,
                               std::function<void(const std::string&)> paste = {}) {
    appmanifest::Manifest m;
    m.Name = name;
    m.Service = service;
    m.Desc = desc;
    m.Isolate = true;
    m.W = w;
    m.H = h;
    m.Use = {shellExec()};
    m.New = [name, colour, paste](wm::WM*) {
        auto win = std::make_unique<wm::Window>();
        win->Title = name;
        win->Draw = [colour](wm::Canvas& cv) { cv.Fill(colour); };
        win->OnPaste = paste;
        return win;
    };
    return m;
}

appmanifest::Manifest delta() {
    return isolated("Delta", "delta", "an isolated test window", 402, 327,
                    framebuffer::RGB(0xd0, 0x80, 0x20));
}

appmanifest::Manifest probeApp() {
    return isolated("Probe", "probe", "an isolated test window that calls brokers", 200, 120,
                    framebuffer::RGB(0x20, 0x80, 0xd0), probe);
}

std::shared_ptr<wm::Window> probeWin;  // the console's task alone touches it

void openApp(wm::WM& m, const char* service) {
    auto mf = appmanifest::ProcessRegistry().Lookup(service);
    const auto [w, h] = m.ScreenSize();
    auto win = mf ? appiso::Launch(&standIn(), w, h, *mf) : nullptr;
    if (!win) {
        say("open failed\n");
        return;
    }
    if (mf->Service == "probe") probeWin = win;
    m.Add(win);
    say("opened\n");
}

// Pastes the path of Delta's broker into Probe, whose process then calls it.
void askProbe() {
    auto dir = svc::SockDir();
    if (!probeWin || !probeWin->OnPaste || !dir.ok()) {
        say("probe failed\n");
        return;
    }
    probeWin->OnPaste(*dir + "/delta.broker.sock");
    say("probe sent\n");
}

void procs() {
    std::string out;
    for (const auto& p : appiso::Processes())
        out += base::Sprintf("proc %s %d %d %d\n", p.Instance, static_cast<int>(p.PID),
                             p.Alive ? 1 : 0, static_cast<int64_t>(p.Frames));
    say(out + "end\n");
}

void list(wm::WM& m) {
    std::string out;
    {
        base::MutexLock lock(m.mu);
        for (size_t i = 0; i < m.wins.size(); ++i) {
            const wm::Window& w = *m.wins[i];
            out += base::Sprintf("win %s %d %d %d %d %d\n", w.Title, w.X, w.Y, w.W, w.H,
                                 static_cast<int>(i) == m.focus ? 1 : 0);
        }
        for (const auto& w : m.minimized) out += "min " + w->Title + "\n";
        for (const auto& n : m.notifs) out += "note " + n.title + ": " + n.body + "\n";
    }
    say(out + "end\n");
}

void kmsg(const std::string& text) {
    // A record without its line feed stays open for a continuation and is not read until
    // another one closes it.
    const std::string record = "<4>" + text + "\n";
    const int fd = open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
    const bool ok =
        fd >= 0 && write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    if (fd >= 0) close(fd);
    say(ok ? "kmsg written\n" : "kmsg failed\n");
}

// perf stat on this process: every thread's CPU time and context switches while idle.
void perf(int seconds) {
    const std::string pid = std::to_string(getpid());
    const std::string secs = std::to_string(seconds);
    const pid_t child = fork();
    if (child == 0) {
        dup2(STDOUT_FILENO, STDERR_FILENO);
        execl("/perf", "perf", "stat", "-e", "task-clock,context-switches", "-p", pid.c_str(), "--",
              "/bin/busybox", "sleep", secs.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    say(base::Sprintf("perf done %d\n", child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

base::Result<void> run(int seconds) {
    auto stack = TRY(radere::Open(radere::kModeAuto));
    input::Reader* reader = stack.input.Device();
    if (reader == nullptr) return base::Errorf("no input devices");
    auto m = wm::WM::New(stack.display->fb);
    m->AddApp(app("Alpha", framebuffer::RGB(0xc0, 0x30, 0x30)));
    m->AddApp(app("Beta", framebuffer::RGB(0x30, 0xc0, 0x30)));
    m->AddApp(app("Gamma", framebuffer::RGB(0x30, 0x30, 0xc0)));
    m->SetUsername("owner");
    const auto [w, h] = m->ScreenSize();
    std::thread desk([&] { m->Run(*reader); });
    say(base::Sprintf("desktop %dx%d\n", w, h));

    // The console is polled, so that the time limit holds while no line comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string pending;
    for (bool done = false; !done && std::chrono::steady_clock::now() < deadline;) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[256];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; !done && (nl = pending.find_first_of("\r\n")) != std::string::npos;) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line == "list") {
                list(*m);
            } else if (line.rfind("kmsg ", 0) == 0) {
                kmsg(line.substr(5));
            } else if (line.rfind("perf ", 0) == 0) {
                perf(std::atoi(line.c_str() + 5));
            } else if (line == "open delta") {
                openApp(*m, "delta");
            } else if (line == "open probe") {
                openApp(*m, "probe");
            } else if (line == "probe") {
                askProbe();
            } else if (line == "procs") {
                procs();
            } else if (line.rfind("kill ", 0) == 0) {
                say(appiso::Kill(line.substr(5)) ? "killed 1\n" : "killed 0\n");
            } else if (line == "quit") {
                done = true;
            }
        }
    }
    probeWin.reset();
    appiso::StopAll();
    reader->Close();
    desk.join();
    TRY(stack.Close());
    say("released\n");
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    appiso::InstallHooks();
    appmanifest::ProcessRegistry().Register({delta(), probeApp()});
    appiso::RegisterCallerSink([](svc::Caller* caller) { ownBroker.store(caller); });
    // Run again as an isolated application's process.
    if (const char* name = std::getenv("ZELKO_SVC"); name != nullptr && *name != '\0') {
        const char* sock = std::getenv("ZELKO_SVC_SOCK");
        return svc::RunServiceMode(
            name, sock == nullptr ? "" : sock,
            [](std::string_view n, svc::Caller* caller, std::string_view arg) {
                return appmanifest::ProcessRegistry().BuildApp(n, caller, arg);
            });
    }
    char* end = nullptr;
    const long given = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
    if (argc != 2 || *end != '\0' || given < 1 || given > 900) {
        std::fprintf(stderr, "usage: wm_check <seconds 1-900>\n");
        return 2;
    }
    const base::Result<void> r = run(static_cast<int>(given));
    if (!r.ok()) {
        say("wm_check: " + r.error().Message() + "\n");
        return 1;
    }
    return 0;
}
