// The desktop session: the display stack, the optional graphical login, the window manager
// filled with the catalogue, and the ways the session ends.

#include "desktop/desktopgui/session.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "apps/docs/docs.h"
#include "apps/product/product.h"
#include "apps/reminder/reminder.h"
#include "apps/sysmon/sysmon.h"
#include "base/fmt.h"
#include "base/io.h"
#include "base/sync.h"
#include "core/kernel/call_numbers.h"
#include "core/svc/display/ops.h"
#include "core/svc/svchost/client.h"
#include "desktop/appiso/app.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/desktopgui/catalogue.h"
#include "desktop/desktopgui/internal/session.h"
#include "desktop/wm/telemetry.h"
#include "desktop/wm/wm.h"
#include "desktop/wmnew/wmnew.h"
#include "hid/input/input.h"
#include "platform/appmanifest/manifest.h"
#include "platform/login/login.h"
#include "platform/mobile/mobile.h"

namespace zelko::desktopgui {

namespace {

struct settings {
    // Written during start-up, before any session runs; read afterwards.
    kernel::Kernel* k = nullptr;
    kernel::Handle root = 0;
    std::function<void()> shutdown;

    base::Mutex mu;
    std::shared_ptr<framebuffer::FB> bootFB GUARDED_BY(mu);
    std::shared_ptr<wm::WM> sessionWM GUARDED_BY(mu);
    DisplayFacts facts GUARDED_BY(mu);
    internal::StackOpener opener GUARDED_BY(mu);
};

settings& S() {
    static settings* s = new settings;
    return *s;
}

base::Result<radere::Stack> openStack(radere::DisplayMode mode,
                                      std::shared_ptr<framebuffer::FB> boot) {
    internal::StackOpener opener;
    {
        base::MutexLock lock(S().mu);
        opener = S().opener;
    }
    if (opener) return opener(mode, std::move(boot));
    if (boot) return radere::OpenWithFB(std::move(boot));
    return radere::Open(mode);
}

// Empties the boot framebuffer slot and gives what it held.
std::shared_ptr<framebuffer::FB> takeBootFB() {
    base::MutexLock lock(S().mu);
    return std::exchange(S().bootFB, nullptr);
}

// Ends a stack but keeps its framebuffer open in the boot slot, for the next session.
void keepBootFB(radere::Stack& stack) {
    stack.input.Close();
    base::MutexLock lock(S().mu);
    S().bootFB = stack.display->fb;
}

void say(std::string_view text) {
    (void)base::Stdout().Write(text);
}

// The desktop shell session of the person who logged in on the screen, which the terminal
// windows of this session (here and in the isolated applications' processes) run their
// lines in. Opened after a good graphical login, ended with the session.
void openShellSession(std::string_view user, std::string_view password) {
    if (deskenv::Svc() == nullptr) return;
    // The same login a window's own prompt makes when nobody logged in here.
    if (auto in = deskenv::LogInScreen(user, password); !in.ok()) {
        (void)base::Stderr().Write(
            base::Sprintf("desktop: shell session for %s: %v\n", user, in.error()));
    }
}

void closeShellSession() {
    std::string token = deskenv::ShellSession();
    if (token.empty()) return;
    deskenv::SetShellSession("");
    if (const std::shared_ptr<svc::Caller> caller = deskenv::Svc()) {
        (void)svc::SvcHostClient(*caller).DeskLogout(token);
    }
}

enum class ending { queueClosed, logout, quit };

// One desktop on `stack` for `user` (empty without login), until it ends.
ending runDesktop(radere::Stack& stack, const std::string& user, bool withLogin) {
    settings& s = S();
    const std::shared_ptr<framebuffer::FB> fb = stack.display->fb;
    input::Reader* reader = stack.input.Device();
    std::shared_ptr<wm::WM> w = wm::WM::New(fb);
    w->SetUsername(user);
    {
        base::MutexLock lock(s.mu);
        s.sessionWM = w;
    }
    const std::string backend = stack.display->Backend();
    const radere::Output out = stack.display->OutputInfo();
    w->SetDebugMeta(backend, out.Name, fb->W(), fb->H(), out.RateHz, 1.0);
    wm::LogCompositorBanner(fb->W(), fb->H(), backend);
    {
        base::MutexLock lock(s.mu);
        s.facts.devices = stack.input.DeviceList();
        s.facts.backend = backend;
    }
    sysmon::SetDisplay(stack.input.DeviceList(), backend);
    if (s.shutdown) w->SetShutdownHandler(s.shutdown);
    w->SetLaunchHook(internal::logLaunch);
    auto end = std::make_shared<std::atomic<ending>>(ending::queueClosed);
    wm::WM* self = w.get();
    auto ender = [end, self](ending why) {
        return [end, self, why] {
            end->store(why);
            self->RequestEnd();
        };
    };
    w->SetSessionEnd(withLogin ? std::function<void()>(ender(ending::logout)) : nullptr,
                     ender(ending::quit));
    RegisterApps(*w);
    for (std::shared_ptr<wm::Window>& adopted :
         appiso::Adopt(deskenv::Svc().get(), fb->W(), fb->H())) {
        w->Add(std::move(adopted));
    }
    // The search overlay also finds manual pages and documents.
    docs::SetIndex(docs::BuildIndex());
    w->SetDocSearch(docs::SearchHook);
    // Reminders ring while their window is closed.
    reminder::Init();
    w->SetClipboardFuncs(internal::clipSet, internal::clipGet);
    if (const std::string_view face = product::Active().FaceApp; !face.empty()) {
        w->Launch(std::string(face));
    }
    if (reader != nullptr) {
        w->Run(*reader);
    } else {
        base::Chan<input::Event> none(0);
        none.Close();
        w->Run(none, {0, 0});
    }
    return end->load();
}

}  // namespace

namespace internal {

// The launch hook: a kernel log line for every application opened, written on behalf of
// the root process. It runs under the WM lock, so the kernel's lock comes after it.
void logLaunch(const std::string& name) {
    settings& s = S();
    if (s.k == nullptr) return;
    kernel::SyscallArgs args;
    args.Str = "ui: launched " + name;
    (void)s.k->Syscall(s.root, kernel::kSysDebugLog, args);
}

void clipSet(const std::string& text) {
    if (const std::shared_ptr<svc::Caller> caller = deskenv::Svc()) {
        (void)caller->Call("display", svc::request(svc::ops::display::kCopy, text));
    }
}

std::string clipGet() {
    const std::shared_ptr<svc::Caller> caller = deskenv::Svc();
    if (caller == nullptr) return "";
    auto text =
        svc::callFor<std::string>(*caller, "display", svc::request(svc::ops::display::kPaste));
    return text.ok() ? std::move(text).release_value() : std::string();
}

void SetSessionWM(std::shared_ptr<wm::WM> w) {
    base::MutexLock lock(S().mu);
    S().sessionWM = std::move(w);
}

void SetStackOpener(StackOpener opener) {
    base::MutexLock lock(S().mu);
    S().opener = std::move(opener);
}

std::shared_ptr<wm::WM> SessionWM() {
    base::MutexLock lock(S().mu);
    return S().sessionWM;
}

std::shared_ptr<framebuffer::FB> BootFB() {
    base::MutexLock lock(S().mu);
    return S().bootFB;
}

base::Result<void> run(radere::DisplayMode mode, const LoginFn& login) {
    settings& s = S();
    auto opened = openStack(mode, mode != radere::kModeDRM ? takeBootFB() : nullptr);
    if (!opened.ok()) return opened.error();
    radere::Stack stack = std::move(opened).release_value();
    if (!stack.display || !stack.display->fb) {
        (void)stack.Close();
        return base::Error::New("desktop: the display has no framebuffer",
                                base::ErrorCode::Unavailable);
    }
    framebuffer::LogCandidates();
    const std::shared_ptr<framebuffer::FB> fb = stack.display->fb;
    {
        base::MutexLock lock(s.mu);
        s.facts.fb = fb;
    }
    std::string line =
        base::Sprintf("  GUI display: %dx%d (%s", fb->W(), fb->H(), stack.display->Backend());
    if (!fb->DevPath().empty()) line += ", " + fb->DevPath();
    say(line + ")\n");

    input::Reader* reader = stack.input.Device();
    for (;;) {
        std::string user;
        if (login) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (reader != nullptr) reader->LogDevices();
            // A good login also opens the shell session the desktop's terminals run in.
            const login::CheckFn check = [&login](std::string_view u, std::string_view p) {
                if (!login(u, p)) return false;
                openShellSession(u, p);
                return true;
            };
            std::optional<std::string> who;
            if (reader != nullptr) who = login::Run(*fb, *reader, check);
            if (!who) {
                say("  Login cancelled — framebuffer kept for retry.\n");
                keepBootFB(stack);
                return {};
            }
            user = *who;
        }
        const ending why = runDesktop(stack, user, static_cast<bool>(login));
        // The isolated applications of a person who leaves go with them: the next person at
        // the screen must not be handed their windows.
        if (why != ending::queueClosed) appiso::StopAll();
        closeShellSession();
        if (why != ending::logout) break;
    }
    stack.display->Clear(0xff000000);
    stack.display->Flush();
    (void)stack.Close();
    return {};
}

}  // namespace internal

base::Result<void> Run() {
    return internal::run(radere::kModeAuto, nullptr);
}
base::Result<void> RunDRM() {
    return internal::run(radere::kModeDRM, nullptr);
}
base::Result<void> RunFB() {
    return internal::run(radere::kModeFBDev, nullptr);
}
base::Result<void> RunWithLogin(LoginFn login) {
    return internal::run(radere::kModeAuto, login);
}
base::Result<void> RunDRMWithLogin(LoginFn login) {
    return internal::run(radere::kModeDRM, login);
}
base::Result<void> RunFBWithLogin(LoginFn login) {
    return internal::run(radere::kModeFBDev, login);
}

namespace {

// Runs `front` on a stack in automatic mode. The boot framebuffer, when the slot holds one,
// is used and put back afterwards still open, so that the device is not opened twice and the
// next session finds it; otherwise the stack is closed.
base::Result<void> onAutoStack(const std::function<void(radere::Stack&)>& front) {
    std::shared_ptr<framebuffer::FB> boot = takeBootFB();
    const bool kept = boot != nullptr;
    auto opened = openStack(radere::kModeAuto, std::move(boot));
    if (!opened.ok()) return opened.error();
    radere::Stack stack = std::move(opened).release_value();
    if (stack.display && stack.display->fb && stack.input.Device()) front(stack);
    if (kept && stack.display && stack.display->fb) {
        keepBootFB(stack);
        return {};
    }
    (void)stack.Close();
    return {};
}

}  // namespace

base::Result<void> RunMobile() {
    return onAutoStack(
        [](radere::Stack& stack) { mobile::Run(*stack.display->fb, *stack.input.Device(), ""); });
}

base::Result<void> RunWMNew() {
    auto ran = onAutoStack([](radere::Stack& stack) {
        // Not the session's window manager: LaunchApp does not reach it.
        std::shared_ptr<wm::WM> w = wm::WM::New(stack.display->fb);
        RegisterApps(*w);
        wmnew::Run(*stack.display->fb, *stack.input.Device(), "", w.get());
    });
    appiso::StopAll();
    return ran;
}

base::Result<void> RunSetup(std::string_view deviceID, ProvisionFn provision) {
    std::optional<std::string> owner;
    auto ran = onAutoStack([&](radere::Stack& stack) {
        owner = login::RunSetup(*stack.display->fb, *stack.input.Device(), deviceID, provision);
    });
    if (!ran.ok()) return ran;
    if (!owner) return base::Error::New("device setup cancelled", base::ErrorCode::Canceled);
    return {};
}

base::Result<std::string> LaunchApp(std::string_view name) {
    std::optional<appmanifest::Manifest> m = appmanifest::ProcessRegistry().Find(name);
    if (!m) {
        return base::Error::New(base::Sprintf("no such app: %s", name), base::ErrorCode::NotFound);
    }
    std::shared_ptr<wm::WM> w = internal::SessionWM();
    if (w == nullptr) {
        return base::Error::New("no desktop session running", base::ErrorCode::Unavailable);
    }
    w->Launch(m->Name);
    if (m->Isolate) return base::Sprintf("%s launched (%s: own process)", m->Name, m->Service);
    return base::Sprintf("%s launched (in-process)", m->Name);
}

void RegisterApps(wm::WM& w) {
    wm::WM* self = &w;
    for (appmanifest::Manifest& m : appmanifest::ProcessRegistry().All()) {
        wm::App app;
        app.Name = m.Name;
        app.Desc = m.Desc;
        auto mf = std::make_shared<const appmanifest::Manifest>(std::move(m));
        app.New = [self, mf] { return openApp(self, *mf); };
        w.AddApp(std::move(app));
    }
}

void SetServiceHost(svc::Caller* caller) {
    // Not owned: start-up keeps the caller for the life of the process.
    deskenv::SetSvc(caller ? std::shared_ptr<svc::Caller>(caller, [](svc::Caller*) {}) : nullptr);
}

void SetKernel(kernel::Kernel* k, kernel::Handle root) {
    S().k = k;
    S().root = root;
    sysmon::SetKernel(k, root);
}

void SetShutdownHandler(std::function<void()> fn) {
    S().shutdown = std::move(fn);
}

void SetBootFB(std::shared_ptr<framebuffer::FB> fb) {
    base::MutexLock lock(S().mu);
    S().bootFB = std::move(fb);
}

DisplayFacts PublishedDisplay() {
    base::MutexLock lock(S().mu);
    return S().facts;
}

}  // namespace zelko::desktopgui
