// The marquee: a rubber band dragged on the empty desktop that chooses the home tiles it
// touches, so that Enter opens them all. The input loop runs all of it with the window
// manager's lock held.

#include <algorithm>
#include <cstdlib>

#include "desktop/wm/colors.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {

namespace {

// A press becomes a marquee once the pointer is this far from the anchor in either axis.
constexpr int kMarqueeStart = 4;
// Repaints while following are at most this often.
constexpr std::chrono::milliseconds kMarqueeRepaint{16};

}  // namespace

void WM::beginMarquee(int x, int y) {
    focus = -1;
    marquee.armed = true;
    marquee.active = false;
    marquee.x0 = x;
    marquee.y0 = y;
    markDirty(kDirtyIcons | kDirtyBar | kDirtyCur);
}

void WM::marqueeFollow() {
    if (!marquee.armed && !marquee.active) return;
    if (!marquee.active) {
        if (std::abs(cx - marquee.x0) < kMarqueeStart &&
            std::abs(cy - marquee.y0) < kMarqueeStart) {
            return;
        }
        marquee.active = true;
    }
    marquee.chosen = tilesIn(marqueeRect());
    const base::MonoTime t = now();
    if (t - marquee.lastDraw < kMarqueeRepaint) return;
    marquee.lastDraw = t;
    markDirty(kDirtyIcons | kDirtyCur);
}

void WM::endMarquee() {
    if (!marquee.armed && !marquee.active) return;
    if (!marquee.active) marquee.chosen.clear();  // a plain click on the desktop
    marquee.armed = false;
    marquee.active = false;
    markDirty(kDirtyIcons | kDirtyCur);
}

Rect WM::marqueeRect() const {
    // Both corners are inside: the pixel under the pointer belongs to the band.
    return Rect{std::max(0, std::min(cx, marquee.x0)), std::max(0, std::min(cy, marquee.y0)),
                std::min(fb->W(), std::max(cx, marquee.x0) + 1),
                std::min(fb->H(), std::max(cy, marquee.y0) + 1)};
}

std::set<int> WM::tilesIn(Rect r) const {
    std::set<int> out;
    if (!valid(r)) return out;
    // The home screen's grid: columns of rows, top to bottom, 68-pixel squares.
    const int rows = std::max(1, (fb->H() - 186) / 104);
    for (int i = 0; i < static_cast<int>(apps.size()); i++) {
        const int col = i / rows, row = i % rows;
        const Rect square{30 + 98 * col, 96 + 104 * row, 98 + 98 * col, 164 + 104 * row};
        if (rectsOverlap(square, r)) out.insert(i);
    }
    return out;
}

bool WM::openChosen() {
    if (marquee.chosen.empty()) return false;
    // A copy: opening an application may change the catalogue and the choice.
    const std::set<int> chosen = std::move(marquee.chosen);
    marquee.chosen.clear();
    for (int i : chosen) {
        if (i < 0 || i >= static_cast<int>(apps.size())) continue;
        const App app = apps[static_cast<size_t>(i)];
        openApp(app);
    }
    markDirty(kDirtyIcons);
    return true;
}

void WM::drawMarquee() {
    if (!marquee.active) return;
    const Rect r = marqueeRect();
    if (!valid(r)) return;
    for (int y = r.y0; y < r.y1; y++) {
        for (int x = r.x0; x < r.x1; x++) fb->BlendPixel(x, y, 79, 157, 255, 56);
    }
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    fb->FillRect(r.x0, r.y0, w, 1, kColMarqueeBorder);
    fb->FillRect(r.x0, r.y1 - 1, w, 1, kColMarqueeBorder);
    fb->FillRect(r.x0, r.y0, 1, h, kColMarqueeBorder);
    fb->FillRect(r.x1 - 1, r.y0, 1, h, kColMarqueeBorder);
}

bool WM::tileChosen(int i) const {
    return marquee.chosen.count(i) != 0;
}

}  // namespace zelko::wm
