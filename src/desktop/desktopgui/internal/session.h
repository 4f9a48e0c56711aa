#pragma once

// What the desktop session's tests reach: the stack a session opens, the session's window
// manager, the boot framebuffer slot and the session itself.

#include <functional>
#include <memory>
#include <string>

#include "apps/radere/radere.h"
#include "base/error.h"
#include "desktop/desktopgui/session.h"

namespace zelko::wm {
class WM;
}

namespace zelko::desktopgui::internal {

// Opens the stack of a session in `mode`; `boot` is the framebuffer taken from the boot
// slot (null when the slot was empty or the mode is DRM/KMS).
using StackOpener = std::function<base::Result<radere::Stack>(
    radere::DisplayMode mode, std::shared_ptr<framebuffer::FB> boot)>;
// Replaces how sessions open their stack; an empty function gives back the display devices.
void SetStackOpener(StackOpener opener);
// The last full session's window manager; null before the first.
std::shared_ptr<wm::WM> SessionWM();
// Puts `w` in the session slot, as a session does once its window manager is built.
void SetSessionWM(std::shared_ptr<wm::WM> w);
// The clipboard hooks a session gives its window manager, over the display service.
void clipSet(const std::string& text);
std::string clipGet();
// The launch hook: "ui: launched <name>" in the kernel log when a kernel was given.
void logLaunch(const std::string& name);
// What the boot framebuffer slot holds.
std::shared_ptr<framebuffer::FB> BootFB();
// A full session in `mode`, after the graphical login when `login` is set.
base::Result<void> run(radere::DisplayMode mode, const LoginFn& login);

}  // namespace zelko::desktopgui::internal
