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

// The plain escape loop, without short cuts: the counts Render must reproduce.
int plainEscape(double re, double im, int maxIter) {
    double zr = 0, zi = 0;
    int n = 0;
    while (n < maxIter) {
        if (zr * zr + zi * zi > 4) break;
        const double nr = zr * zr - zi * zi + re;
        zi = 2 * zr * zi + im;
        zr = nr;
        n++;
    }
    return n;
}

// The short cuts for points that never escape (the cardioid, the period-2 bulb, an orbit
// that repeats) must give every pixel the colour of the plain iteration, on views across the
// set's edge where the short cuts and slow escapes meet.
TEST(Fractal, RenderMatchesThePlainIteration) {
    const struct Case {
        const char* name;
        View view;
    } cases[] = {
        {"the starting view", {-0.5, 0, 1.5, 160}},
        {"the cusp at 0.25", {0.25, 0, 0.01, 160}},
        {"the neck between cardioid and bulb", {-0.75, 0.02, 0.05, 400}},
        {"the bulb's rim", {-1.25, 0.05, 0.02, 300}},
        {"a minibrot on the real axis", {-1.7548, 0, 0.002, 1000}},
        {"the upper edge, one iteration", {-0.1, 0.9, 0.1, 1}},
        {"a negative limit", {-0.5, 0, 1.5, -3}},
    };
    for (const Case& c : cases) {
        const int w = 97, h = 71;
        const image::RGBA img = c.view.Render(w, h);
        const double aspect = static_cast<double>(h) / w;
        int mismatches = 0;
        for (int y = 0; y < h; y++) {
            const double im = c.view.CenterIm + (2.0 * y / h - 1) * c.view.Scale * aspect;
            for (int x = 0; x < w; x++) {
                const double re = c.view.CenterRe + (2.0 * x / w - 1) * c.view.Scale;
                const int n = plainEscape(re, im, c.view.MaxIter);
                mismatches += c.view.escape(re, im) != n;
                mismatches += pixel(img, x, y) != palette(n, c.view.MaxIter);
            }
        }
        EXPECT_EQ(mismatches, 0) << c.name;
    }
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
