#pragma once

// The desktop session: the entry points start-up calls to put a graphical desktop on the
// screen (a full session, with or without the graphical login, the phone-style shell, the
// start-menu desktop and the owner set-up screen), the launch of a catalogue application in
// the running session, and the process-wide settings the desktop and its applications read.
//
// The setters are called during start-up, before any session runs, and are not synchronised
// with one another.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apps/radere/radere.h"
#include "base/error.h"
#include "core/kernel/kernel.h"
#include "core/svc/proto.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::wm {
class WM;
}

namespace zelko::desktopgui {

// Whether `password` is that of the account `user`; it runs on the session's thread while
// the login screen waits, so whatever slows down wrong guesses belongs to it.
using LoginFn = std::function<bool(std::string_view user, std::string_view password)>;
// Creates the owner account from the name, password and confirmation typed on the screen.
using ProvisionFn = std::function<base::Result<void>(
    std::string_view owner, std::string_view password, std::string_view confirm)>;

// ---- entry points; each blocks until its front end returns

// A full session in automatic, DRM/KMS or framebuffer-device mode, without login. It ends
// when the person quits the desktop (every isolated application process is then stopped)
// or the input queue closes.
base::Result<void> Run();
base::Result<void> RunDRM();
base::Result<void> RunFB();
// The same after the graphical login. Logging out of the desktop shows the login screen
// again; quitting the desktop returns. A login screen left without anyone logging in keeps
// the framebuffer for the next session and returns no error.
base::Result<void> RunWithLogin(LoginFn login);
base::Result<void> RunDRMWithLogin(LoginFn login);
base::Result<void> RunFBWithLogin(LoginFn login);
// The phone-style shell and the start-menu desktop, in automatic mode.
base::Result<void> RunMobile();
base::Result<void> RunWMNew();
// The owner set-up screen in automatic mode: no error when an owner was created there, the
// display's open error when there is no display, "device setup cancelled" otherwise.
base::Result<void> RunSetup(std::string_view deviceID, ProvisionFn provision);

// ---- the running session

// Opens the catalogue application `name` (its Name or service, letter case ignored) in the
// running session: "<Name> launched (in-process)" or "<Name> launched (<service>: own
// process)". Errors "no such app: <name>" and "no desktop session running".
base::Result<std::string> LaunchApp(std::string_view name);
// Fills `w`'s application list from the process's manifest registry, in registration order.
void RegisterApps(wm::WM& w);

// ---- process-wide settings

// The service caller of the desktop and its applications (not owned; it must outlive every
// session); null takes it away.
void SetServiceHost(svc::Caller* caller);
// The kernel and root process launches are logged through.
void SetKernel(kernel::Kernel* k, kernel::Handle root);
// What the desktop menus' "Shutdown" row runs.
void SetShutdownHandler(std::function<void()> fn);
// The framebuffer the next full session that is not in DRM/KMS mode opens its stack on.
void SetBootFB(std::shared_ptr<framebuffer::FB> fb);

// What the last full session published of its display.
struct DisplayFacts {
    std::shared_ptr<framebuffer::FB> fb;
    std::vector<radere::InputDeviceInfo> devices;
    std::string backend;
};
DisplayFacts PublishedDisplay();

}  // namespace zelko::desktopgui
