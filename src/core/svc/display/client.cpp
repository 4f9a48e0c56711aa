/*
 * Forwards each display operation to the service named "display" and hands back its answer as a
 * C++ value. A method packs its operation number and argument with `request` and sends the message
 * through the shared `caller_`. Operations that answer with data go through `callFor`, which
 * yields the named type; those that only succeed or fail go through `callStatus`. The client keeps
 * no window or desktop state and checks no argument itself, so refusals such as an unknown id come
 * from the service.
 */
#include "core/svc/display/client.h"

namespace zelko::svc {

namespace {

constexpr std::string_view kService = "display";

}  // namespace

base::Result<std::vector<WinInfo>> DisplayClient::ListWindows() {
    return callFor<std::vector<WinInfo>>(caller_, kService, request(ops::display::kListWindows));
}

// The views are copied into owning strings because `openWindowArg` holds `std::string` members.
base::Result<WinInfo> DisplayClient::OpenWindow(std::string_view title, std::string_view app) {
    return callFor<WinInfo>(
        caller_, kService,
        request(ops::display::kOpenWindow, openWindowArg{std::string(title), std::string(app)}));
}

base::Result<void> DisplayClient::CloseWindow(int64_t id) {
    return callStatus(caller_, kService, request(ops::display::kCloseWindow, id));
}

base::Result<void> DisplayClient::FocusWindow(int64_t id) {
    return callStatus(caller_, kService, request(ops::display::kFocusWindow, id));
}

// A width or height below 1 is sent as it is; `Display::resizeWindow` refuses it.
base::Result<void> DisplayClient::ResizeWindow(int64_t id, int64_t width, int64_t height) {
    return callStatus(caller_, kService,
                      request(ops::display::kResizeWindow, resizeWindowArg{id, width, height}));
}

base::Result<std::vector<Desktop>> DisplayClient::ListDesktops() {
    return callFor<std::vector<Desktop>>(caller_, kService, request(ops::display::kListDesktops));
}

// The name travels as a bare JSON string, not inside a record, since `Display::addDesktop` decodes
// a plain `std::string`.
base::Result<Desktop> DisplayClient::AddDesktop(std::string_view name) {
    return callFor<Desktop>(caller_, kService,
                            request(ops::display::kAddDesktop, std::string(name)));
}

base::Result<void> DisplayClient::SwitchDesktop(int64_t id) {
    return callStatus(caller_, kService, request(ops::display::kSwitchDesktop, id));
}

base::Result<ScreenCfg> DisplayClient::Screen() {
    return callFor<ScreenCfg>(caller_, kService, request(ops::display::kScreen));
}

base::Result<void> DisplayClient::Copy(std::string_view text) {
    return callStatus(caller_, kService, request(ops::display::kCopy, std::string(text)));
}

base::Result<std::string> DisplayClient::Paste() {
    return callFor<std::string>(caller_, kService, request(ops::display::kPaste));
}

base::Result<whiteThenBlankResult> DisplayClient::WhiteThenBlank(int64_t card) {
    return callFor<whiteThenBlankResult>(
        caller_, kService, request(ops::display::kWhiteThenBlank, whiteThenBlankArg{card}));
}

}  // namespace zelko::svc
