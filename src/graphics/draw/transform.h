#pragma once

// Affine maps of the plane, for drawing a Surface turned, scaled or moved
// (Surface::DrawTransformed).

#include <utility>

namespace zelko::draw {

// (x, y) ↦ (XX·x + XY·y + TX, YX·x + YY·y + TY); the default is the identity.
struct Transform {
    double XX = 1, XY = 0, YX = 0, YY = 1, TX = 0, TY = 0;

    // The map that applies n first, then this one.
    Transform Mul(const Transform& n) const;
    std::pair<double, double> Apply(double x, double y) const;
    bool operator==(const Transform&) const = default;
};

// (cos a, −sin a, sin a, cos a, 0, 0), a in radians.
Transform Rotate(double angle);
Transform Translate(double tx, double ty);

}  // namespace zelko::draw
