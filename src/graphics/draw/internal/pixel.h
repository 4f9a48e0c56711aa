#pragma once

// The arithmetic the drawing loops share: the division by 255 of the blend, the clipping of
// a rectangle to a surface, and float-to-integer conversions that stay defined for any
// coordinate a caller passes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "graphics/draw/surface.h"

namespace zelko::draw::internal {

// x / 255, truncated, for 0 ≤ x ≤ 65,025 (every product sum of the blend). It stays within
// 16 bits, so the row loops vectorise in 16-bit lanes.
constexpr uint16_t Div255(uint16_t x) {
    return static_cast<uint16_t>(static_cast<uint16_t>(x + 1 + (x >> 8)) >> 8);
}

// (s·a + d·(255 − a)) / 255: one channel of the blend.
constexpr uint8_t Mix(uint8_t s, uint8_t d, uint8_t a) {
    return static_cast<uint8_t>(Div255(static_cast<uint16_t>(s * a + d * (255 - a))));
}

// SetBlend on a pixel already known to lie inside the surface.
inline void Blend(Color& d, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (a == 0) {
        return;
    }
    if (a == 255) {
        d = Color{r, g, b, 255};
        return;
    }
    d = Color{Mix(r, d.R, a), Mix(g, d.G, a), Mix(b, d.B, a), 255};
}

// A half-open pixel rectangle [x0, x1) × [y0, y1).
struct Clip {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

// The rectangle (x, y, w, h) cut to [0, W) × [0, H); sums are taken in 64 bits so that no
// coordinate overflows.
inline Clip ClipRect(int64_t x, int64_t y, int64_t w, int64_t h, int W, int H) {
    Clip c;
    c.x0 = static_cast<int>(std::clamp<int64_t>(x, 0, W));
    c.y0 = static_cast<int>(std::clamp<int64_t>(y, 0, H));
    c.x1 = static_cast<int>(std::clamp<int64_t>(x + std::max<int64_t>(w, 0), 0, W));
    c.y1 = static_cast<int>(std::clamp<int64_t>(y + std::max<int64_t>(h, 0), 0, H));
    return c;
}

// v truncated toward zero, held to the int range (NaN counts as 0): coordinates far outside
// any surface stay far outside instead of wrapping.
inline int TruncInt(double v) {
    if (!(v == v)) {
        return 0;
    }
    constexpr double kLo = std::numeric_limits<int>::min();
    constexpr double kHi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(v, kLo, kHi));
}

inline int FloorInt(double v) {
    return TruncInt(std::floor(v));
}

inline int CeilInt(double v) {
    return TruncInt(std::ceil(v));
}

// The low 8 bits of trunc(v), for channel arithmetic that takes a float to a byte; values
// outside the 64-bit range (and NaN) give 0.
inline uint8_t TruncByte(double v) {
    if (!(v > -9.2e18 && v < 9.2e18)) {
        return 0;
    }
    return static_cast<uint8_t>(static_cast<int64_t>(v));
}

}  // namespace zelko::draw::internal
