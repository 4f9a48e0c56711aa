/*
 * Checks the shape, gradient and blur methods of Surface against exact pixel tables on very small
 * surfaces. Hard-edged shapes are drawn in white on an unfilled surface and compared as text
 * pictures, while blended shapes are mostly drawn over opaque black and compared by their red
 * channel. The blur is also compared with a slow reference that sums each window afresh. Since the
 * tables hold truncated bytes, a change in rounding or in the order of operations can fail a test
 * even where the picture looks the same.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "graphics/draw/draw_testing.h"
#include "graphics/draw/surface.h"

namespace zelko::draw {
namespace {

using testing::Channel;
using testing::Noise;
using testing::Picture;
using Grid = std::vector<std::vector<int>>;
using Rows = std::vector<std::string>;

constexpr Color kWhite{255, 255, 255, 255};
constexpr Color kBlack{0, 0, 0, 255};
constexpr Color kClear{};

// Over black, one blend of white with alpha a leaves a in the red channel (255 · a / 255), so the
// tables made on this surface can be read as alpha values.
Surface black(int w, int h) {
    Surface s(w, h);
    s.Fill(kBlack);
    return s;
}

// For surfaces that were not filled: their untouched pixels equal kClear and show as dots.
Rows hard(const Surface& s) {
    return Picture(s, {{kClear, '.'}, {kWhite, '#'}});
}

TEST(LineAA, PixelTables) {
    struct Case {
        double x0, y0, x1, y1;
        int w, h;
        Grid want;  // red channel
    };
    const Case cases[] = {
        // Horizontal: the end points at half coverage.
        {0, 1, 4, 1, 6, 3, {{0, 0, 0, 0, 0, 0}, {127, 255, 255, 255, 127, 0}, {0, 0, 0, 0, 0, 0}}},
        // Steep: x and y exchanged.
        {1, 0, 1, 4, 3, 5, {{0, 127, 0}, {0, 255, 0}, {0, 255, 0}, {0, 255, 0}, {0, 127, 0}}},
        // From a point to itself: gradient 1, the pixel blends twice at 127 (then 190).
        {2, 2, 2, 2, 4, 4, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 190, 0}, {0, 0, 0, 0}}},
        // A gradient of one half; the end runs off the bottom edge.
        {0,
         0,
         5,
         2.5,
         6,
         4,
         {{127, 127, 0, 0, 0, 0},
          {0, 127, 255, 127, 0, 0},
          {0, 0, 0, 127, 255, 63},
          {0, 0, 0, 0, 0, 63}}},
        // Steep, right to left, fractional ends: the end pixels blend twice.
        {0.5,
         4.25,
         3.75,
         0,
         5,
         5,
         {{0, 0, 0, 31, 95},
          {0, 0, 3, 251, 0},
          {0, 0, 198, 56, 0},
          {0, 138, 116, 0, 0},
          {59, 132, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        Surface s = black(c.w, c.h);
        s.LineAA(c.x0, c.y0, c.x1, c.y1, kWhite);
        EXPECT_EQ(Channel(s, 0), c.want) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
    }
}

TEST(LineAA, FarOutsideDrawsOnlyWhatIsInside) {
    Surface s = black(4, 3);
    // The lead-in is far longer than kMaxLeadIn, so it is skipped in one addition and the loop
    // visits just columns 0 to 3. Without that skip it would step through about 10^12 columns.
    s.LineAA(-1e12, 1, 1e12, 1, kWhite);
    EXPECT_EQ(Channel(s, 0), (Grid{{0, 0, 0, 0}, {255, 255, 255, 255}, {0, 0, 0, 0}}));
    s.LineAA(1e300, 5, -1e300, 5, kWhite);  // off the surface entirely
    // A NaN coordinate fails the range test in plot, which is written so that a false comparison
    // rejects the pixel, and it also fails first <= last, so the loop is never entered.
    s.LineAA(0.0 / 0.0, 0, 3, 2, kWhite);
    EXPECT_EQ(Channel(s, 0), (Grid{{0, 0, 0, 0}, {255, 255, 255, 255}, {0, 0, 0, 0}}));
}

// Coverage is r - d + 0.5 clamped to 0..1, with d measured from the pixel's centre, which lies at
// half coordinates.
TEST(FilledCircleAA, Coverage) {
    // Radius 0.5 on a pixel centre: that pixel fully, its neighbours not at all.
    Surface s = black(5, 5);
    s.FilledCircleAA(2.5, 2.5, 0.5, {255, 255, 255, 255});
    EXPECT_EQ(Channel(s, 0), (Grid{{0, 0, 0, 0, 0},
                                   {0, 0, 0, 0, 0},
                                   {0, 0, 255, 0, 0},
                                   {0, 0, 0, 0, 0},
                                   {0, 0, 0, 0, 0}}));
    Surface t = black(6, 6);
    // Pixel (1, 1) has its centre at (1.5, 1.5), a distance of hypot(1.2, 1.6) = 2 away. Its
    // coverage is 1.6 - 2 + 0.5 = 0.1, and with alpha 200 that gives the 20 in the table.
    t.FilledCircleAA(2.7, 3.1, 1.6, {255, 255, 255, 200});
    EXPECT_EQ(Channel(t, 0), (Grid{{0, 0, 0, 0, 0, 0},
                                   {0, 20, 97, 62, 0, 0},
                                   {0, 151, 200, 200, 40, 0},
                                   {0, 167, 200, 200, 51, 0},
                                   {0, 51, 137, 97, 0, 0},
                                   {0, 0, 0, 0, 0, 0}}));
    // Cut by the surface's edges.
    Surface u = black(2, 2);
    // The centre is the corner of pixel (0, 0), not its middle: d is 0.707 there, so coverage is
    // 0.993 and the value 253 rather than 255.
    u.FilledCircleAA(0, 0, 1.2, kWhite);
    EXPECT_EQ(Channel(u, 0), (Grid{{253, 30}, {30, 0}}));
}

TEST(RingAA, Coverage) {
    Surface s = black(7, 7);
    // Coverage is the outer edge's ramp times the inner edge's. Pixel (3, 0) lies at distance 3,
    // where the outer ramp is 0.5 and the inner one 1, giving 127. Pixel (2, 2) at distance 1.414
    // has outer 1 and inner 0.414, giving 105.
    s.RingAA(3.5, 3.5, 3, 1.5, kWhite);
    EXPECT_EQ(Channel(s, 0), (Grid{{0, 0, 86, 127, 86, 0, 0},
                                   {0, 171, 255, 255, 255, 171, 0},
                                   {86, 255, 105, 0, 105, 255, 86},
                                   {127, 255, 0, 0, 0, 255, 127},
                                   {86, 255, 105, 0, 105, 255, 86},
                                   {0, 171, 255, 255, 255, 171, 0},
                                   {0, 0, 86, 127, 86, 0, 0}}));
    // Thickness 0: a faint ring whose alpha is at most a quarter.
    Surface t = black(11, 11);
    // With both edges at radius 3 the product is (0.5 - e)(0.5 + e) for a pixel e away from the
    // ring, so it peaks at 0.25 on the ring itself: 63 after truncation.
    t.RingAA(5.5, 5.5, 3, 0, kWhite);
    int most = 0;
    for (const Color& c : t.Pix()) {
        most = std::max(most, int{c.R});
    }
    EXPECT_EQ(most, 63);
    EXPECT_EQ(Channel(t, 0)[3], (std::vector<int>{0, 0, 0, 56, 0, 0, 0, 56, 0, 0, 0}));
}

// Radius 0 puts all eight mirrored points on the centre pixel. Radius -1 starts with x = 0 above y
// = -1, so the loop never runs.
TEST(Circle, Bresenham) {
    struct Case {
        int r;
        Rows want;
    };
    const Case cases[] = {
        {0, {".....", ".....", "..#..", ".....", "....."}},
        {2, {".###.", "#...#", "#...#", "#...#", ".###."}},
        {-1, {".....", ".....", ".....", ".....", "....."}},
    };
    for (const Case& c : cases) {
        Surface s(5, 5);
        s.Circle(2, 2, c.r, kWhite);
        EXPECT_EQ(hard(s), c.want) << c.r;
    }
    Surface clipped(3, 3);
    // Points left of or above the surface are dropped one by one, which leaves the lower right
    // quarter of the radius 2 outline.
    clipped.Circle(0, 0, 2, kWhite);
    EXPECT_EQ(hard(clipped), (Rows{"..#", "..#", "##."}));
}

// The half width of a row is the truncated square root of r² - dy²: 2 at the centre, 1 for dy = ±1
// (from 1.73) and 0 for dy = ±2.
TEST(FilledCircle, Disc) {
    Surface s(5, 6);
    s.FilledCircle(2, 3, 2, kWhite);
    EXPECT_EQ(hard(s), (Rows{".....", "..#..", ".###.", "#####", ".###.", "..#.."}));
}

// Vertices are sorted by y, then the rows above and below the middle vertex are filled separately.
// In the third case the long edge at row 3 is at 1 + trunc(-0.6) = 1, so that row runs from 1 to
// 5; row 4, halfway down the lower part, runs from 0 to 2.
TEST(Triangle, ScanLines) {
    struct Case {
        int x0, y0, x1, y1, x2, y2;
        Rows want;
    };
    const Case cases[] = {
        {0, 0, 4, 0, 0, 4, {"#####.", "####..", "###...", "##....", "#.....", "......"}},
        // The vertex order does not matter.
        {0, 4, 0, 0, 4, 0, {"#####.", "####..", "###...", "##....", "#.....", "......"}},
        // A middle vertex: the long edge is split at its row.
        {1, 0, 5, 3, 0, 5, {".#....", ".##...", ".###..", ".#####", "###...", "#....."}},
        // All three on one row: nothing.
        {0, 2, 3, 2, 5, 2, {"......", "......", "......", "......", "......", "......"}},
    };
    for (const Case& c : cases) {
        Surface s(6, 6);
        s.Triangle(c.x0, c.y0, c.x1, c.y1, c.x2, c.y2, kWhite);
        EXPECT_EQ(hard(s), c.want)
            << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    }
}

// An edge counts for rows from its upper end up to, but not including, its lower end. Row 2 of the
// first notched shape yields crossings 6, 4, 2, 0, paired as 4..6 and 0..2, which leaves column 3
// open. The second listing yields 4, 2, 0, 6, and the pair 0..6 covers the gap.
TEST(Polygon, EvenOddInEdgeOrder) {
    struct Case {
        std::vector<Point> pts;
        Rows want;
    };
    const Case cases[] = {
        {{{0, 0}, {5, 5}}, {".......", ".......", ".......", ".......", ".......", "......."}},
        // Convex: exact. The horizontal edges add no crossing, so the last row stays empty.
        {{{1, 1}, {4, 1}, {4, 4}, {1, 4}},
         {".......", ".####..", ".####..", ".####..", ".......", "......."}},
        {{{3, 0}, {6, 3}, {3, 6}, {0, 3}},
         {"...#...", "..###..", ".#####.", "#######", ".#####.", "..###.."}},
        // A notch from below. Listed from the right wall, the crossings of its rows come
        // right to left and pair up around it; listed from another corner, they pair
        // across it and fill it.
        {{{6, 0}, {6, 4}, {4, 4}, {4, 2}, {2, 2}, {2, 4}, {0, 4}, {0, 0}},
         {"#######", "#######", "###.###", "###.###", ".......", "......."}},
        {{{4, 4}, {4, 2}, {2, 2}, {2, 4}, {0, 4}, {0, 0}, {6, 0}, {6, 4}},
         {"#######", "#######", "#######", "#######", ".......", "......."}},
    };
    for (const Case& c : cases) {
        Surface s(7, 6);
        s.Polygon(c.pts, kWhite);
        EXPECT_EQ(hard(s), c.want);
    }
}

// The run beside the band in corner row i is trunc(sqrt(r² - (r - i - 1)²)) pixels long. Radius 4
// gives 2, 3, 3, 4, and radius 2 gives 1, 2.
TEST(RoundedRect, CornerRuns) {
    struct Case {
        int w, h, r;
        Rows want;
    };
    const Case cases[] = {
        // The corners are cut and stay inside the rectangle.
        {6,
         7,
         2,
         {"..........", "...####...", "..######..", "..######..", "..######..", "..######..",
          "..######..", "...####...", ".........."}},
        {8,
         8,
         4,
         {"..........", "....####..", "...######.", "...######.", "..########", "..########",
          "...######.", "...######.", "....####.."}},
        // A radius above half a side: the plain rectangle, not a clamped one.
        {6,
         3,
         2,
         {"..........", "..######..", "..######..", "..######..", "..........", "..........",
          "..........", "..........", ".........."}},
        {3,
         2,
         0,
         {"..........", "..###.....", "..###.....", "..........", "..........", "..........",
          "..........", "..........", ".........."}},
    };
    for (const Case& c : cases) {
        Surface s(10, 9);
        s.RoundedRect(2, 1, c.w, c.h, c.r, kWhite);
        EXPECT_EQ(hard(s), c.want) << c.w << "x" << c.h << " r" << c.r;
    }
}

TEST(RoundedRect, BlendedOnceAPixel) {
    Surface s = black(12, 12);
    // Were the bands and corner runs to overlap, a pixel blended twice would reach about 160
    // instead of 100.
    s.RoundedRectBlend(1, 1, 10, 10, 3, {255, 255, 255, 100});
    int painted = 0;
    for (const Color& c : s.Pix()) {
        if (c.R != 0) {
            EXPECT_EQ(c, (Color{100, 100, 100, 255}));
            ++painted;
        }
    }
    // Keeps the loop above from passing on an empty picture. The corner runs are 2, 2 and 3 long,
    // so each corner lacks 2 pixels and 92 of the 100 are painted.
    EXPECT_GT(painted, 80);
}

// The colours are stored, not blended, so their alpha shows up in the result. With h = 3 the
// middle row has t = 0.5, and 255 and 100 become 127 and 50.
TEST(Gradients, Linear) {
    Surface s(2, 4);
    s.GradientLinear(0, 0, 2, 3, {0, 0, 0, 0}, {255, 100, 50, 255});
    s.GradientLinear(1, 3, 5, 1, {1, 2, 3, 4}, {200, 200, 200, 200});  // h = 1: the top colour
    EXPECT_THAT(s.Pix(), ::testing::ElementsAre(Color{0, 0, 0, 0}, Color{0, 0, 0, 0},
                                                Color{127, 50, 25, 127}, Color{127, 50, 25, 127},
                                                Color{255, 100, 50, 255}, Color{255, 100, 50, 255},
                                                Color{0, 0, 0, 0}, Color{1, 2, 3, 4}));
}

TEST(Gradients, Radial) {
    Surface s = black(4, 3);
    s.GradientRadial(1, 1, 0, kWhite, kWhite);  // r = 0: nothing
    EXPECT_EQ(Channel(s, 0), (Grid{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
    // At distance 1 red is 100 · 128 / 255 = 50. The diagonal neighbours have squared distance 2,
    // above r² = 1, and stay black.
    s.GradientRadial(1, 1, 1, {200, 0, 0, 255}, {100, 0, 0, 128});
    // The centre in the inner colour; at distance 1 the outer one, blended with its alpha.
    EXPECT_EQ(Channel(s, 0), (Grid{{0, 50, 0, 0}, {50, 200, 50, 0}, {0, 50, 0, 0}}));
    Surface t = black(7, 7);
    // Alpha falls with distance over radius: 255 at the centre, 170 at distance 1, 85 at 2 and 0
    // at 3.
    t.GradientRadial(3, 3, 3, kWhite, {255, 255, 255, 0});  // a glow fading at its rim
    EXPECT_EQ(Channel(t, 0), (Grid{{0, 0, 0, 0, 0, 0, 0},
                                   {0, 14, 64, 85, 64, 14, 0},
                                   {0, 64, 134, 170, 134, 64, 0},
                                   {0, 85, 170, 255, 170, 85, 0},
                                   {0, 64, 134, 170, 134, 64, 0},
                                   {0, 14, 64, 85, 64, 14, 0},
                                   {0, 0, 0, 0, 0, 0, 0}}));
}

// The box filter by its definition: every output a fresh sum over its window.
Surface naiveBlur(const Surface& in, int r) {
    auto pass = [r](const Surface& s, bool across) {
        Surface out(s.W, s.H);
        for (int y = 0; y < s.H; ++y) {
            for (int x = 0; x < s.W; ++x) {
                double sum[4] = {};
                // Positions beyond an edge repeat the edge pixel, so each window holds exactly 2r
                // + 1 samples and the divisor stays the same near the border.
                for (int k = -r; k <= r; ++k) {
                    const Color c = across ? s.At(std::clamp(x + k, 0, s.W - 1), y)
                                           : s.At(x, std::clamp(y + k, 0, s.H - 1));
                    sum[0] += c.R, sum[1] += c.G, sum[2] += c.B, sum[3] += c.A;
                }
                auto ch = [&](int i) { return static_cast<uint8_t>(sum[i] / (2 * r + 1)); };
                out.Set(x, y, {ch(0), ch(1), ch(2), ch(3)});
            }
        }
        return out;
    };
    // Rows go first and are truncated to bytes before the columns, as in BoxBlur; summing the
    // whole square at once could round differently.
    return pass(pass(in, true), false);
}

TEST(BoxBlur, MatchesTheFilter) {
    // Radius 7 reaches past the 6 rows but not past the 9 columns, and 40 exceeds both, so the
    // repeated edge pixels in the starting sums are covered as well.
    for (int r : {1, 2, 7, 40}) {
        Surface s = Noise(9, 6, static_cast<uint32_t>(r));
        const Surface want = naiveBlur(s, r);
        s.BoxBlur(r);
        EXPECT_EQ(s.Pix(), want.Pix()) << r;
    }
    Surface dot(5, 5);
    dot.Set(2, 2, {255, 255, 255, 255});
    // The row pass turns 255 into 85 over three columns, and the column pass turns each 85 into 28
    // over three rows.
    dot.BoxBlur(1);
    EXPECT_EQ(Channel(dot, 3), (Grid{{0, 0, 0, 0, 0},
                                     {0, 28, 28, 28, 0},
                                     {0, 28, 28, 28, 0},
                                     {0, 28, 28, 28, 0},
                                     {0, 0, 0, 0, 0}}));
}

TEST(BoxBlur, UniformAndRadiusZero) {
    const Surface noise = Noise(6, 4, 5);
    for (int r : {0, -3}) {
        Surface s = noise;
        s.BoxBlur(r);
        EXPECT_EQ(s.Pix(), noise.Pix());
    }
    // A window of 2001 still divides by multiply and shift, while 200001 is past the 65536 limit
    // and takes the plain division. Both have to return the uniform value exactly.
    for (int r : {1, 3, 1000, 100000}) {
        Surface s(6, 4);
        s.Fill({17, 99, 254, 3});
        s.BoxBlur(r);
        EXPECT_EQ(s.Pix(), std::vector<Color>(24, Color{17, 99, 254, 3})) << r;
    }
    Surface empty;
    // Passes if the call returns without touching a row, as there are no pixels to read.
    empty.BoxBlur(2);
}

TEST(DropShadow, BlurredAndOffset) {
    Surface s(8, 8);
    s.Fill(kWhite);
    // The scratch surface lands at (0, 0), since 2 + 1 - 1 - 2 = 0. At column 4, row 3 the row
    // pass keeps alpha 160 and the column pass gives 320 / 3 = 106, so white darkens to 149; the
    // shadow's corners end at alpha 17 and show 238.
    s.DropShadow(2, 2, 3, 2, 0, 1, 1, 1, {0, 0, 0, 160});
    EXPECT_EQ(Channel(s, 0), (Grid{{255, 255, 255, 255, 255, 255, 255, 255},
                                   {255, 255, 255, 255, 255, 255, 255, 255},
                                   {255, 255, 238, 220, 202, 220, 238, 255},
                                   {255, 255, 220, 185, 149, 185, 220, 255},
                                   {255, 255, 220, 185, 149, 185, 220, 255},
                                   {255, 255, 238, 220, 202, 220, 238, 255},
                                   {255, 255, 255, 255, 255, 255, 255, 255},
                                   {255, 255, 255, 255, 255, 255, 255, 255}}));
    // A width so negative that the scratch is empty draws nothing.
    Surface t(8, 8);
    t.Fill(kWhite);
    // The scratch width is -10 + 2 · 3 + 4 = 0, which returns before a surface is made.
    t.DropShadow(2, 2, -10, 4, 0, 0, 2, 3, {0, 0, 0, 160});
    EXPECT_EQ(t.Pix(), std::vector<Color>(64, kWhite));
}

}  // namespace
}  // namespace zelko::draw
