// The graphical desktop's start: which display it opens, the boot menu's entries that run it
// in this process or in the compositor child, and the compositor service that child serves.
#include <unistd.h>

#include <chrono>
#include <utility>

#include "base/encoding.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/json.h"
#include "core/fwcfg/fwcfg.h"
#include "core/kernel/types.h"
#include "core/svc/compositor/ops.h"
#include "core/svc/svchost/client.h"
#include "core/system/internal.h"
#include "desktop/appiso/app.h"
#include "desktop/deskenv/deskenv.h"
#include "graphics/image/image.h"

namespace zelko::system::internal {

namespace {

// The kernel command line is a few kilobytes at most.
constexpr size_t kMaxCmdline = 64 * 1024;

// The compositor child's argument for a display mode, and back.
std::string_view compositorArg(radere::DisplayMode mode) {
    switch (mode) {
        case radere::kModeDRM:
            return "drm";
        case radere::kModeFBDev:
            return "fb";
        default:
            return "auto";
    }
}

radere::DisplayMode modeOfArg(std::string_view arg) {
    if (arg == "fb") return radere::kModeFBDev;
    if (arg == "drm") return radere::kModeDRM;
    return radere::kModeAuto;
}

// The reply of operation `op` with `value` as its JSON result; the encoder's error text
// when it does not encode.
template <typename T>
svc::Msg replyMsg(uint32_t op, const T& value) {
    svc::Msg m;
    m.Ordinal = op;
    auto data = base::json::Marshal(value);
    if (!data.ok()) {
        m.Err = data.error().Message();
        return m;
    }
    m.Data = base::json::RawJSON(std::move(data).release_value());
    return m;
}

// A failure reply that still names the operation it answers.
svc::Msg failMsg(uint32_t op, std::string text) {
    svc::Msg m = svc::errorReply(std::move(text));
    m.Ordinal = op;
    return m;
}

}  // namespace

displaySources machineDisplaySources() {
    displaySources src;
    src.firmware = [](std::string_view item) { return fwcfg::Read(item); };
    src.env = [](const char* name) { return env(name); };
    src.cmdline = []() -> std::optional<std::string> {
        base::Result<std::string> text = base::ReadFile("/proc/cmdline", kMaxCmdline);
        if (!text.ok()) return std::nullopt;
        return std::move(text).release_value();
    };
    return src;
}

radere::DisplayMode displayMode(const displaySources& src) {
    if (src.firmware("opt/zelko.fbdev") == "1") return radere::kModeFBDev;
    const std::string forced = src.env("ZELKO_FORCE_DRM");
    if (forced == "0") return radere::kModeFBDev;
    if (forced == "1") return radere::kModeDRM;
    if (src.firmware("opt/zelko.drm") == "1") return radere::kModeDRM;
    const std::optional<std::string> cmdline = src.cmdline();
    if (!cmdline) return radere::kModeAuto;
    // NOTE: only the text's presence counts, so zelko.drm=0 asks for DRM/KMS too.
    return cmdline->find("zelko.drm") != std::string::npos ? radere::kModeDRM : radere::kModeAuto;
}

radere::DisplayMode displayMode() {
    return displayMode(machineDisplaySources());
}

base::Result<void> runDesktopSession(radere::DisplayMode mode) {
    switch (mode) {
        case radere::kModeDRM:
            return desktopgui::RunDRM();
        case radere::kModeFBDev:
            return desktopgui::RunFB();
        default:
            return desktopgui::Run();
    }
}

base::Result<void> runGraphicalDesktop(svc::SvcHost& host, svc::ComponentMgr* compMgr) {
    const radere::DisplayMode mode = displayMode();
    if (env("ZELKO_GUI_LOCAL") == "1") return runDesktopSession(mode);
    return runRemoteCompositor(host, compMgr, compositorArg(mode));
}

base::Result<void> runRemoteCompositor(svc::SvcHost& host, svc::ComponentMgr* compMgr,
                                       std::string_view arg) {
    const appmanifest::Manifest& mf = compositorManifest();
    if (compMgr != nullptr) compMgr->Declare(mf.Component(""));
    TRY(host.RegisterRemote(mf.Service, arg));
    if (compMgr != nullptr)
        compMgr->RegisterRuntime(mf.Service, mf.realm(), host.RemotePID(mf.Service), 0);
    // The session lasts as long as the person uses it; the wait is in slices so that a
    // supervisor that ends is seen at once.
    while (host.IsRemote(mf.Service) && !host.WaitRemote(mf.Service, std::chrono::seconds(1))) {
    }
    return {};
}

base::Result<void> runGraphicalLogin(desktopgui::LoginFn check) {
    switch (displayMode()) {
        case radere::kModeDRM:
            return desktopgui::RunDRMWithLogin(std::move(check));
        case radere::kModeFBDev:
            return desktopgui::RunFBWithLogin(std::move(check));
        default:
            return desktopgui::RunWithLogin(std::move(check));
    }
}

const appmanifest::Manifest& compositorManifest() {
    static const appmanifest::Manifest mf = [] {
        appmanifest::Manifest m;
        m.Name = "compositor";
        m.Service = "compositor";
        m.Desc = "RadEre desktop compositor";
        m.Realm = "core";
        m.Isolate = true;
        return m;
    }();
    return mf;
}

compositorWorld machineCompositorWorld() {
    compositorWorld w;
    w.snapshot = radere::ActiveSnapshot;
    w.errors = &base::Stderr();
    // NOTE: Run is on a task of its own beside the request handling: the process ends
    // without running its static destructors under the other tasks.
    w.exit = [](int status) { ::_exit(status); };
    return w;
}

compositorService::compositorService(svc::Caller* caller, radere::DisplayMode mode,
                                     compositorWorld world)
    : caller_(caller), mode_(mode), world_(std::move(world)) {}

namespace {

// Whether the caller of the request this thread handles may act on the desktop's screen
// (open and kill its applications, see it): by the shell's rule root or the machine's owner,
// or else the account logged in on that screen.
bool screenUser() {
    const svc::CallerID& caller = svc::CurrentCaller();
    if (caller.mayChangeMachine()) return true;
    const std::string screen = deskenv::ScreenAccount();
    return !screen.empty() && caller.account == screen;
}

}  // namespace

svc::Msg compositorService::Handle(svc::Msg request) {
    namespace ops = svc::ops::compositor;
    switch (request.Ordinal) {
        case ops::kLaunch:
        case ops::kKill:
        case ops::kScreenshot:
            if (!screenUser()) {
                const char* what = request.Ordinal == ops::kLaunch ? "app launch"
                                   : request.Ordinal == ops::kKill ? "app kill"
                                                                   : "screenshot";
                svc::Msg refused = failMsg(
                    request.Ordinal, std::string(what) + ": " + std::string(ops::kNotScreenUser));
                refused.Code = kernel::Status::AccessDenied.Code();
                return refused;
            }
            break;
        default:
            break;
    }
    switch (request.Ordinal) {
        case ops::kLaunch:
            return launch(request);
        case ops::kCatalogue:
            return replyMsg(ops::kCatalogue, appmanifest::ProcessRegistry().Catalog());
        case ops::kProcesses:
            return replyMsg(ops::kProcesses, appiso::Processes());
        case ops::kKill:
            return kill(request);
        case ops::kScreenshot:
            return screenshot();
        default:
            return failMsg(request.Ordinal, "compositor: unknown operation");
    }
}

svc::Msg compositorService::launch(const svc::Msg& request) {
    const uint32_t op = svc::ops::compositor::kLaunch;
    std::string name;
    if (auto r = base::json::Unmarshal(request.Data.str(), name); !r.ok())
        return failMsg(op, "app launch: " + r.error().Message());
    const std::optional<appmanifest::Manifest> mf = appmanifest::ProcessRegistry().Find(name);
    if (!mf) return failMsg(op, "no such app: " + name);
    // Counted and launched under one lock, so that launches side by side cannot pass the
    // limit together.
    base::MutexLock lock(launchMu_);
    const int running = world_.running ? world_.running(mf->Service) : appiso::Running(mf->Service);
    if (mf->Isolate && running >= svc::ops::compositor::kMaxInstances) {
        return failMsg(op, base::Sprintf("app launch: %s already has %d instances open", mf->Name,
                                         svc::ops::compositor::kMaxInstances));
    }
    base::Result<std::string> launched = desktopgui::LaunchApp(name);
    if (!launched.ok()) return failMsg(op, launched.error().Message());
    return replyMsg(op, launched.value());
}

svc::Msg compositorService::kill(const svc::Msg& request) {
    const uint32_t op = svc::ops::compositor::kKill;
    std::string instance;
    if (auto r = base::json::Unmarshal(request.Data.str(), instance); !r.ok())
        return failMsg(op, "app kill: " + r.error().Message());
    if (!appiso::Kill(instance)) return failMsg(op, "no such app process: " + instance);
    return replyMsg(op, instance + " killed (its window reports it stopped)");
}

svc::Msg compositorService::screenshot() {
    const uint32_t op = svc::ops::compositor::kScreenshot;
    std::optional<image::RGBA> shown = world_.snapshot ? world_.snapshot() : std::nullopt;
    if (!shown) return failMsg(op, "screenshot: no desktop surface yet");
    base::Result<std::string> png = image::EncodePNG(*shown);
    if (!png.ok()) return failMsg(op, "screenshot: " + png.error().Message());
    return replyMsg(op, base::Base64Encode(png.value()));
}

void compositorService::Run() {
    // 1. The desktop and its applications reach services through the parent's router.
    if (caller_ != nullptr) desktopgui::SetServiceHost(caller_);
    // 2-3. One session; its failure is a line the parent reports.
    if (base::Result<void> ran = runDesktopSession(mode_); !ran.ok() && world_.errors != nullptr)
        (void)world_.errors->Write("compositor: " + ran.error().Message() + "\n");
    // 4. The session ended by itself: the parent must not start it again.
    if (caller_ != nullptr) {
        if (auto marked = svc::SvcHostClient(*caller_).MarkStopping(Name());
            !marked.ok() && world_.errors != nullptr)
            (void)world_.errors->Write("compositor: " + marked.error().Message() + "\n");
    }
    // 5.
    if (world_.exit) world_.exit(0);
}

std::unique_ptr<svc::Service> newCompositorService(svc::Caller* caller, std::string_view arg) {
    return newCompositorService(caller, arg, machineCompositorWorld());
}

std::unique_ptr<svc::Service> newCompositorService(svc::Caller* caller, std::string_view arg,
                                                   compositorWorld world) {
    return std::make_unique<compositorService>(caller, modeOfArg(arg), std::move(world));
}

}  // namespace zelko::system::internal
