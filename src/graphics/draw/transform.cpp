/*
 * Composes affine maps and draws one surface through such a map onto another. Drawing runs
 * backwards: the map gives a clipped destination box, then each pixel in it goes through the
 * inverse to find its source pixel, so enlarging leaves no holes.
 */
#include "graphics/draw/transform.h"

#include <algorithm>
#include <cmath>

#include "graphics/draw/internal/pixel.h"
#include "graphics/draw/surface.h"

namespace zelko::draw {

// The product of 3 × 3 matrices with an implied last row 0 0 1: n's offset passes through this
// map's linear part before TX and TY are added.
Transform Transform::Mul(const Transform& n) const {
    return {
        XX * n.XX + XY * n.YX, XX * n.XY + XY * n.YY,      YX * n.XX + YY * n.YX,
        YX * n.XY + YY * n.YY, XX * n.TX + XY * n.TY + TX, YX * n.TX + YY * n.TY + TY,
    };
}

std::pair<double, double> Transform::Apply(double x, double y) const {
    return {XX * x + XY * y + TX, YX * x + YY * y + TY};
}

// A positive angle turns (1, 0) towards (0, 1).
Transform Rotate(double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return {c, -s, s, c, 0, 0};
}

Transform Translate(double tx, double ty) {
    return {1, 0, 0, 1, tx, ty};
}

void Surface::DrawTransformed(const Surface& src, const Transform& m) {
    const double det = m.XX * m.YY - m.XY * m.YX;
    // The inverse divides by det. The negated test also rejects NaN.
    if (!(std::abs(det) >= 1e-9)) {
        return;
    }
    // 1. The destination box: the source's corners mapped, rounded outwards.
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool first = true;
    for (const auto& [cx, cy] :
         {std::pair{0, 0}, std::pair{src.W, 0}, std::pair{0, src.H}, std::pair{src.W, src.H}}) {
        const auto [x, y] = m.Apply(cx, cy);
        minX = first ? x : std::min(minX, x);
        maxX = first ? x : std::max(maxX, x);
        minY = first ? y : std::min(minY, y);
        maxY = first ? y : std::max(maxY, y);
        first = false;
    }
    const int u0 = std::max(internal::FloorInt(minX), 0);
    // Inclusive bound, hence W - 1.
    const int u1 = std::min(internal::CeilInt(maxX), W - 1);
    const int v0 = std::max(internal::FloorInt(minY), 0);
    const int v1 = std::min(internal::CeilInt(maxY), H - 1);
    // 2. Each destination pixel samples the source pixel its integer corner maps back to.
    const double ixx = m.YY / det, ixy = -m.XY / det, iyx = -m.YX / det, iyy = m.XX / det;
    for (int v = v0; v <= v1; ++v) {
        Color* out = Row(v);
        for (int u = u0; u <= u1; ++u) {
            // Undo the move, then the linear part: at scale 2, u = 3 gives 1.5, source column 1.
            const double sx = ixx * (u - m.TX) + ixy * (v - m.TY);
            const double sy = iyx * (u - m.TX) + iyy * (v - m.TY);
            const double fx = std::floor(sx), fy = std::floor(sy);
            // The box can hold pixels outside the source. Testing before the casts keeps NaN and
            // out-of-range values from reaching int.
            if (!(fx >= 0 && fx < src.W && fy >= 0 && fy < src.H)) {
                continue;
            }
            const Color& p = src.Row(static_cast<int>(fy))[static_cast<int>(fx)];
            internal::Blend(out[u], p.R, p.G, p.B, p.A);
        }
    }
}

}  // namespace zelko::draw
