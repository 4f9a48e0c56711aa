#pragma once

// Test helpers of the desktop chrome (menus, dock, search): a window manager on an offscreen
// screen with fixed clocks, catalogue rows that count what they open, and pixel reads.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/wm/wm.h"

namespace zelko::wm::chrome_testing {

struct Desk {
    std::shared_ptr<framebuffer::FB> fb;
    std::shared_ptr<WM> wm;
};

inline Desk NewDesk(int w = 1280, int h = 800) {
    Desk d;
    d.fb = std::shared_ptr<framebuffer::FB>(framebuffer::FB::NewOffscreen(w, h));
    d.wm = WM::New(d.fb, Clock{[] { return base::MonoTime{}; }, [] { return base::Time{}; }});
    return d;
}

// The pixel as 0xAARRGGBB; the back buffer holds blue, green, red, alpha.
inline Color PixelAt(const framebuffer::FB& fb, int x, int y) {
    const uint8_t* p = fb.BufBytes().data() +
                       static_cast<size_t>(y) * static_cast<size_t>(fb.Stride()) +
                       static_cast<size_t>(x) * 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// How many pixels of the rectangle have colour c.
inline int CountColor(const framebuffer::FB& fb, Rect r, Color c) {
    int n = 0;
    for (int y = std::max(r.y0, 0); y < std::min(r.y1, fb.H()); y++) {
        for (int x = std::max(r.x0, 0); x < std::min(r.x1, fb.W()); x++) {
            n += PixelAt(fb, x, y) == c ? 1 : 0;
        }
    }
    return n;
}

// A catalogue row whose constructor makes a 300 × 200 window at (x, y) titled `title` (the
// name when empty) and counts the windows it made in *made when given.
inline App TestApp(const std::string& name, const std::string& desc = "", int x = 100, int y = 80,
                   int* made = nullptr, const std::string& title = "") {
    return App{name, desc, [=]() {
                   auto w = std::make_unique<Window>();
                   w->X = x;
                   w->Y = y;
                   w->W = 300;
                   w->H = 200;
                   w->Title = title.empty() ? name : title;
                   if (made != nullptr) {
                       ++*made;
                   }
                   return w;
               }};
}

inline WinPtr PlainWindow(const std::string& title, const std::string& appName = "") {
    auto w = std::make_shared<Window>();
    w->X = 40;
    w->Y = 40;
    w->W = 200;
    w->H = 120;
    w->Title = title;
    w->appName = appName;
    return w;
}

inline std::vector<std::string> Labels(const std::vector<ContextMenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& it : items) {
        out.push_back(it.Label);
    }
    return out;
}

}  // namespace zelko::wm::chrome_testing
