/*
 * Converts between world units and screen pixels around the world point shown at the screen
 * centre. Going to the screen truncates to whole pixels, while the way back stays in doubles, so a
 * round trip can lose a fraction of a pixel.
 */
#include "graphics/draw/camera.h"

#include <algorithm>
#include <cstdint>

#include "graphics/draw/internal/pixel.h"

namespace zelko::draw {

using internal::TruncInt;

namespace {

// trunc(v) + half, held to the int range.
int offset(double v, int half) {
    // The sum needs 64 bits: TruncInt may already return the largest int, and adding half to that
    // would overflow.
    return static_cast<int>(std::clamp<int64_t>(int64_t{TruncInt(v)} + half, INT32_MIN, INT32_MAX));
}

}  // namespace

Point Camera::WorldToScreen(double wx, double wy) const {
    return {offset((wx - X) * Zoom, ScreenW / 2), offset((wy - Y) * Zoom, ScreenH / 2)};
}

Point Camera::TileScreenPos(int tx, int ty) const {
    return WorldToScreen(tx, ty);
}

// The screen's halves are whole pixels.
std::pair<double, double> Camera::ScreenToWorld(int sx, int sy) const {
    const int halfW = ScreenW / 2, halfH = ScreenH / 2;
    return {(sx - halfW) / Zoom + X, (sy - halfH) / Zoom + Y};
}

TileRange Camera::VisibleTileRange(int w, int h) const {
    const int halfW = ScreenW / 2, halfH = ScreenH / 2;
    const double hw = halfW / Zoom, hh = halfH / Zoom;
    // A view wholly outside the world gives a last tile below the first, so loops must accept an
    // empty range.
    return {
        std::max(TruncInt(X - hw) - 1, 0),
        std::max(TruncInt(Y - hh) - 1, 0),
        std::min(TruncInt(X + hw) + 1, w - 1),
        std::min(TruncInt(Y + hh) + 1, h - 1),
    };
}

void Camera::Follow(double tx, double ty, double k) {
    X += (tx - X) * k;
    Y += (ty - Y) * k;
}

}  // namespace zelko::draw
