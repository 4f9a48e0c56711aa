#pragma once

// Damage bookkeeping shared by the window manager and the compositor: the dirty-layer bits
// that say which parts of the desktop changed, and half-open screen rectangles with the few
// operations the paint paths take on them.

#include <algorithm>
#include <cstdint>
#include <string>

#include "desktop/wm/window.h"

namespace zelko::wm {

// Dirty layers; code that changes what the desktop shows ORs them in and wakes the compositor.
inline constexpr uint32_t kDirtyWall = 1;     // wallpaper
inline constexpr uint32_t kDirtyIcons = 2;    // home tiles and their selection
inline constexpr uint32_t kDirtyHUD = 4;      // HUD box and overlay
inline constexpr uint32_t kDirtyWin = 8;      // window contents, window list, search overlay
inline constexpr uint32_t kDirtyBar = 16;     // dock and menu bar
inline constexpr uint32_t kDirtyCur = 32;     // pointer
inline constexpr uint32_t kDirtyNotify = 64;  // notification cards
inline constexpr uint32_t kDirtyAll = 127;

// A damage rectangle is a Rect: x0 ≤ x < x1, y0 ≤ y < y1.
using dmgRect = Rect;

constexpr bool valid(const Rect& r) {
    return r.x0 < r.x1 && r.y0 < r.y1;
}
// Cut to the screen [0, w) × [0, h).
constexpr Rect clampRect(Rect r, int w, int h) {
    return Rect{std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, w), std::min(r.y1, h)};
}
// The bounding box; an invalid side yields the other unchanged.
constexpr Rect unionDmg(const Rect& a, const Rect& b) {
    if (!valid(a)) return b;
    if (!valid(b)) return a;
    return Rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
                std::max(a.y1, b.y1)};
}
constexpr bool rectsOverlap(const Rect& a, const Rect& b) {
    return valid(a) && valid(b) && a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}
// Whether inner, a valid rectangle, lies wholly inside outer.
constexpr bool rectHolds(const Rect& outer, const Rect& inner) {
    return valid(inner) && outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && inner.x1 <= outer.x1 &&
           inner.y1 <= outer.y1;
}

// The window with its 12-pixel shadow margin, on a screen of w × h.
inline constexpr int kShadowMargin = 12;
constexpr Rect windowOuter(const Window& win, int w, int h) {
    return Rect{std::max(0, win.X - kShadowMargin), std::max(0, win.Y - kShadowMargin),
                std::min(w, win.X + win.W + kShadowMargin),
                std::min(h, win.Y + win.H + kShadowMargin)};
}
// The box restored around a pointer position: pacePointerBox (21) pixels each way.
Rect cursorDmg(int x, int y, int w, int h);

}  // namespace zelko::wm
