// The desktop session's entry points and process-wide settings.
// FIXME: the session itself comes next; until then each entry point refuses.

#include "desktop/desktopgui/session.h"

namespace zelko::desktopgui {

namespace {
base::Error notYet() {
    return base::Error::New("desktop session: not available", base::ErrorCode::Unsupported);
}
}  // namespace

base::Result<void> Run() {
    return notYet();
}
base::Result<void> RunDRM() {
    return notYet();
}
base::Result<void> RunFB() {
    return notYet();
}
base::Result<void> RunWithLogin(LoginFn) {
    return notYet();
}
base::Result<void> RunDRMWithLogin(LoginFn) {
    return notYet();
}
base::Result<void> RunFBWithLogin(LoginFn) {
    return notYet();
}
base::Result<void> RunMobile() {
    return notYet();
}
base::Result<void> RunWMNew() {
    return notYet();
}
base::Result<void> RunSetup(std::string_view, ProvisionFn) {
    return notYet();
}
base::Result<std::string> LaunchApp(std::string_view) {
    return notYet();
}
void RegisterApps(wm::WM&) {}
void SetServiceHost(svc::Caller*) {}
void SetKernel(kernel::Kernel*, kernel::Handle) {}
void SetShutdownHandler(std::function<void()>) {}
void SetBootFB(std::shared_ptr<framebuffer::FB>) {}
DisplayFacts PublishedDisplay() {
    return {};
}

}  // namespace zelko::desktopgui
