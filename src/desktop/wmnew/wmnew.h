#pragma once

// The start-menu desktop: a wallpaper with application icons in columns, a taskbar with a
// start button, pinned applications and a clock, a start menu above the taskbar and at most
// one application window in the middle of the screen. It owns the screen alone: no window
// manager input loop, no compositor, no lock; every frame is drawn anew into one full-screen
// surface on the calling thread.

#include <string_view>

#include "desktop/wm/wm.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"

namespace zelko::wmnew {

// Runs the desktop on the calling thread until it quits (Esc on the bare desktop, or the
// power button of the start menu) or the reader's queue is closed. An empty user name shows
// "quendal". `wm` (may be null: nothing opens a real window then) is only the registry of the
// applications the desktop opens; it is not started, and it must outlive the call.
void Run(framebuffer::FB& fb, input::Reader& reader, std::string_view user, wm::WM* wm);

}  // namespace zelko::wmnew
