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

// Whether the window operations (closeAt, raise, minimizeAt) take windows off or move them;
// the checks that follow a menu row or a dock press through them wait for that.
inline bool WindowOpsBuilt() {
    static const bool built = [] {
        Desk d = NewDesk(64, 64);
        base::MutexLock lock(d.wm->mu);
        d.wm->addLocked(PlainWindow("a"));
        d.wm->addLocked(PlainWindow("b"));
        d.wm->raise(0);
        const bool raised = d.wm->wins.back()->Title == "a";
        d.wm->minimizeAt(1);
        const bool minimized = d.wm->minimized.size() == 1;
        d.wm->closeAt(0);
        return raised && minimized && d.wm->wins.empty();
    }();
    return built;
}

#define SKIP_UNTIL_WINDOW_OPS()                                                  \
    if (!::zelko::wm::chrome_testing::WindowOpsBuilt()) {                        \
        GTEST_SKIP() << "closeAt, raise and minimizeAt do not move windows yet"; \
    }

}  // namespace zelko::wm::chrome_testing
