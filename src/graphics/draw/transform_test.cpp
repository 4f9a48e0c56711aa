/*
 * Checks the map algebra on known points, then drawing through maps against a plain blit or pixels
 * worked out by hand.
 */
#include "graphics/draw/transform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numbers>

#include "graphics/draw/draw_testing.h"
#include "graphics/draw/surface.h"

namespace zelko::draw {
namespace {

using testing::Noise;

TEST(Transform, Algebra) {
    const Transform t{1.5, -2, 0.25, 3, 7, -4};
    EXPECT_EQ(Rotate(0).Mul(t), t);
    EXPECT_EQ(t.Mul(Translate(0, 0)), t);
    // n first, then m: (1, 0) turned a quarter to (0, 1), then moved by (5, 0).
    const auto [x, y] = Translate(5, 0).Mul(Rotate(std::numbers::pi / 2)).Apply(1, 0);
    // Near, not equal: cos(π/2) is not exactly 0 in doubles.
    EXPECT_NEAR(x, 5, 1e-12);
    EXPECT_NEAR(y, 1, 1e-12);
    // 1.5 · 2 - 2 · 1 + 7 = 8 and 0.25 · 2 + 3 · 1 - 4 = -0.5.
    EXPECT_EQ(t.Apply(2, 1), (std::pair{8.0, -0.5}));
    EXPECT_EQ(Translate(1, 2).Mul(Translate(3, 4)), Translate(4, 6));
}

TEST(DrawTransformed, IdentityIsABlendedCopy) {
    const Surface src = Noise(5, 4, 9);
    // Both start from the same noise because a blend depends on what lies beneath.
    Surface got = Noise(7, 6, 2), want = got;
    got.DrawTransformed(src, Transform{});
    want.BlitSurface(src, 0, 0);
    EXPECT_EQ(got.Pix(), want.Pix());
}

TEST(DrawTransformed, QuarterTurnAndSingular) {
    Surface src(2, 1);
    src.Set(0, 0, {10, 0, 0, 255});
    src.Set(1, 0, {20, 0, 0, 255});
    Surface dst(3, 3);
    // (x, y) ↦ (1 − y, x): the row becomes a column at x = 1.
    dst.DrawTransformed(src, Transform{0, -1, 1, 0, 1, 0});
    // The inverse is (v, 1 - u): column 1 gives source row 0, while column 0 gives row 1, outside
    // the source.
    EXPECT_EQ(dst.At(1, 0), (Color{10, 0, 0, 255}));
    EXPECT_EQ(dst.At(1, 1), (Color{20, 0, 0, 255}));
    int written = 0;
    for (const Color& c : dst.Pix()) {
        written += c.A != 0;
    }
    EXPECT_EQ(written, 2);

    Surface untouched = dst;
    // These maps flatten the plane to a point and to a line, so neither has an inverse.
    dst.DrawTransformed(src, Transform{0, 0, 0, 0, 0, 0});
    dst.DrawTransformed(src, Transform{1, 2, 2, 4, 0, 0});  // det 0
    EXPECT_EQ(dst.Pix(), untouched.Pix());
}

TEST(DrawTransformed, ScaledAndSkippingClear) {
    Surface src(2, 1);
    src.Set(0, 0, {10, 0, 0, 255});  // (1, 0) stays clear: skipped
    Surface dst(5, 2);
    dst.Fill({1, 1, 1, 1});
    dst.DrawTransformed(src, Transform{2, 0, 0, 2, 0, 0});
    // Columns 0 and 1 sample source column 0, columns 2 and 3 the clear one, and column 4 maps to
    // 2.0, past the source.
    EXPECT_EQ(::zelko::draw::testing::Channel(dst, 0),
              (std::vector<std::vector<int>>{{10, 10, 1, 1, 1}, {10, 10, 1, 1, 1}}));
    EXPECT_EQ(dst.At(2, 0), (Color{1, 1, 1, 1}));
}

}  // namespace
}  // namespace zelko::draw
