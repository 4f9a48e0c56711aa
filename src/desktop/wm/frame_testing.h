#pragma once

// Test helpers for frames and dragging: a window manager on an offscreen screen with a
// clock that stands still, window placement and pixel reads of the back buffer.

#include <cstdint>
#include <memory>

#include "desktop/wm/wm.h"

namespace zelko::wm::testing {

inline std::shared_ptr<WM> NewStillWM(std::shared_ptr<framebuffer::FB> fb) {
    return WM::New(std::move(fb),
                   Clock{[] { return base::MonoTime{}; }, [] { return base::Time{}; }});
}

// Puts the window's outer box at (x, y), w × h.
inline void Place(Window& win, int x, int y, int w, int h) {
    win.X = x;
    win.Y = y;
    win.W = w;
    win.H = h;
}

// The back buffer's pixel as 0xAARRGGBB.
inline Color At(const framebuffer::FB& fb, int x, int y) {
    const uint8_t* p =
        fb.BufBytes().data() + static_cast<size_t>(y) * fb.Stride() + static_cast<size_t>(x) * 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace zelko::wm::testing
