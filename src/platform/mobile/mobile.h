#pragma once

// The phone-style shell: a touch-first front end with a lock screen, a home screen of
// application tiles and a dock, a settings page and a news page. It owns the screen alone
// while it runs: it draws every frame into one full-screen surface, copies it onto the FB
// and reads the input queue itself, all on the calling thread.

#include <string_view>
#include <utility>

#include "base/sync.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"

namespace zelko::mobile {

// Runs the shell on `fb` until Esc is pressed or the reader's queue ends. An empty user name
// shows the name "quendal".
void Run(framebuffer::FB& fb, input::Reader& reader, std::string_view user);
// The same over an event queue and the absolute axes' maxima (what a Reader gives).
void Run(framebuffer::FB& fb, base::Chan<input::Event>& events, std::pair<int, int> absMax,
         std::string_view user);

}  // namespace zelko::mobile
