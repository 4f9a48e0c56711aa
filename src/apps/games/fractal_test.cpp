#include "apps/games/fractal.h"

#include <gtest/gtest.h>

namespace zelko::games::fractal {
namespace {

std::array<uint8_t, 4> pixel(const image::RGBA& img, int x, int y) {
    const uint8_t* p = img.pix.data() + img.Offset(x, y);
    return {p[0], p[1], p[2], p[3]};
}

TEST(Fractal, EscapeCounts) {
    const View v{-0.5, 0, 1.5, 160};
    EXPECT_EQ(v.escape(-0.5, 0), 160);  // in the set
    EXPECT_EQ(v.escape(0, 0), 160);
    EXPECT_EQ(v.escape(3, 0), 1);  // |c| > 2: one step, then out
    EXPECT_EQ(v.escape(0, -2.5), 1);
    EXPECT_EQ(v.escape(1, 0), 3);  // 0, 1, 2, 5
    EXPECT_EQ((View{0, 0, 1, 0}).escape(5, 5), 0);
}

TEST(Fractal, Palette) {
    EXPECT_EQ(palette(160, 160), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(palette(0, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(palette(0, 160), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    // t = 1/2: R = 9·(1/16)·255, G = 15·(1/16)·255, B = 8.5·(1/16)·255, truncated.
    EXPECT_EQ(palette(80, 160), (std::array<uint8_t, 4>{143, 239, 135, 255}));
    // t = 1/160, as a point outside radius 2 gets.
    const double t = 1.0 / 160, u = 1 - t;
    EXPECT_EQ(palette(1, 160),
              (std::array<uint8_t, 4>{static_cast<uint8_t>(9 * u * t * t * t * 255),
                                      static_cast<uint8_t>(15 * u * u * t * t * 255),
                                      static_cast<uint8_t>(8.5 * u * u * u * t * 255), 255}));
}

TEST(Fractal, RenderMapsPixelsToThePlane) {
    const View v{-0.5, 0, 1.5, 160};
    const image::RGBA img = v.Render(40, 30);
    ASSERT_EQ(img.W(), 40);
    ASSERT_EQ(img.H(), 30);
    EXPECT_EQ(pixel(img, 20, 15), (std::array<uint8_t, 4>{0, 0, 0, 255}));  // −0.5 + 0i
    // The left column is re = −2, the top row im = −1.125: (−2, −1.125) escapes at once.
    EXPECT_EQ(pixel(img, 0, 0), palette(v.escape(-2, -1.125), 160));
    EXPECT_EQ(pixel(img, 0, 0), palette(1, 160));
    // Pixel (30, 15) is re = −0.5 + 0.5 · 1.5 = 0.25, the cusp: inside.
    EXPECT_EQ(pixel(img, 30, 15), palette(v.escape(0.25, 0), 160));
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++) ASSERT_EQ(pixel(img, x, y)[3], 255);

    const image::RGBA black = (View{-0.5, 0, 1.5, 0}).Render(8, 8);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(pixel(black, x, y), (std::array<uint8_t, 4>{0, 0, 0, 255}));

    EXPECT_EQ(v.Render(0, 10).pix.size(), 0u);
    EXPECT_EQ(v.Render(10, -1).pix.size(), 0u);
}

TEST(Fractal, ZoomAt) {
    View v{-0.5, 0, 1.5, 160};
    v.ZoomAt(170, 147, 340, 294);  // the exact centre
    EXPECT_DOUBLE_EQ(v.CenterRe, -0.5);
    EXPECT_DOUBLE_EQ(v.CenterIm, 0);
    EXPECT_DOUBLE_EQ(v.Scale, 0.75);
    v.ZoomAt(0, 0, 100, 50);  // the top-left corner, with the old scale
    EXPECT_DOUBLE_EQ(v.CenterRe, -1.25);
    EXPECT_DOUBLE_EQ(v.CenterIm, -0.375);
    EXPECT_DOUBLE_EQ(v.Scale, 0.375);
    v.ZoomAt(5, 5, 0, 0);  // no size: only halves
    EXPECT_DOUBLE_EQ(v.CenterRe, -1.25);
    EXPECT_DOUBLE_EQ(v.Scale, 0.1875);
}

}  // namespace
}  // namespace zelko::games::fractal
