#pragma once

// The full-screen sign-in panel and the owner set-up form of the first boot. Each owns the
// framebuffer and the input queue while it runs, on the caller's thread: no window manager,
// compositor or lock is involved, and the caller presents nothing meanwhile.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"

namespace zelko::login {

// Whether `password` is that of the account `user`. It runs on the screen's thread and the
// screen waits for it; whatever slows down wrong guesses belongs to it. The texts live only
// for the call.
using CheckFn = std::function<bool(std::string_view user, std::string_view password)>;
// Creates the owner account; an error's text is shown to the person at the screen. The texts
// live only for the call.
using ProvisionFn = std::function<base::Result<void>(
    std::string_view owner, std::string_view password, std::string_view confirm)>;

// Shows the sign-in panel and reads the queue until `check` accepts a user name and password;
// gives the name without the white space around it. Nothing when the queue ends first. The
// last frame stays on the screen, without the pointer.
std::optional<std::string> Run(framebuffer::FB& fb, input::Reader& reader, const CheckFn& check);

// Shows the owner set-up form and reads the queue until `provision` succeeds; gives the owner
// name without the white space around it. `device` is shown under the title when not empty.
// Nothing when the queue ends first.
std::optional<std::string> RunSetup(framebuffer::FB& fb, input::Reader& reader,
                                    std::string_view device, const ProvisionFn& provision);

// What one frame of the sign-in panel shows. The password is given only as its length: the
// panel draws one mask character for each character typed.
struct loginView {
    std::u32string user;
    size_t passwordLen = 0;
    std::string message;
    int focus = 0;  // 0 the user field, 1 the password field, 2 the button
    // Below 0 draws no pointer.
    int pointerX = -1, pointerY = -1;
};

// Draws the whole sign-in screen; nothing is presented.
void RenderLogin(framebuffer::FB& fb, const loginView& v);

// What one frame of the owner set-up form shows; the passwords as their lengths.
struct setupView {
    std::u32string owner;
    size_t passwordLen = 0, confirmLen = 0;
    std::string message;
    std::string device;
    int focus = 0;  // 0 owner, 1 password, 2 confirm
    int pointerX = -1, pointerY = -1;
    int keys = 0;
    uint16_t lastCode = 0;
    size_t devices = 0;
    bool hover = false;
};

// Draws the whole set-up screen; nothing is presented.
void RenderSetup(framebuffer::FB& fb, const setupView& v);

}  // namespace zelko::login
