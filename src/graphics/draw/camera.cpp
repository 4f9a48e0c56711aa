#include "graphics/draw/camera.h"

#include <algorithm>

#include "graphics/draw/internal/pixel.h"

namespace zelko::draw {

using internal::TruncInt;

Point Camera::WorldToScreen(double wx, double wy) const {
    return {TruncInt((wx - X) * Zoom) + ScreenW / 2, TruncInt((wy - Y) * Zoom) + ScreenH / 2};
}

Point Camera::TileScreenPos(int tx, int ty) const {
    return WorldToScreen(tx, ty);
}

std::pair<double, double> Camera::ScreenToWorld(int sx, int sy) const {
    return {(sx - ScreenW / 2) / Zoom + X, (sy - ScreenH / 2) / Zoom + Y};
}

TileRange Camera::VisibleTileRange(int w, int h) const {
    const double hw = (ScreenW / 2) / Zoom, hh = (ScreenH / 2) / Zoom;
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
