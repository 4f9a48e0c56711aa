/*
 * Checks the drawing primitives and the scaling functions against small pictures that can be read
 * by eye. In the table tests each row is drawn, scaled or filled on a picture of its own, then
 * Mask or PixelAt turns the result into something to compare. Mask shows coverage alone, so
 * blending is checked separately through PixelAt. DrawLine is also compared with a simple
 * reference walk.
 */
#include "web/raster/raster.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace zelko::raster {
namespace {

constexpr Color kRed{255, 0, 0, 255};
constexpr Color kNone{0, 0, 0, 0};

// The picture as rows of '#' (any alpha) and '.' (transparent).
std::vector<std::string> Mask(const image::RGBA& img) {
    // Rows and columns count from the picture's own bounds, so the first letter is pixel (x0, y0)
    // even when the origin is not zero.
    std::vector<std::string> rows;
    for (int y = img.bounds.y0; y < img.bounds.y1; ++y) {
        std::string row;
        for (int x = img.bounds.x0; x < img.bounds.x1; ++x) row += img.At(x, y)[3] ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

Color PixelAt(const image::RGBA& img, int x, int y) {
    const uint8_t* p = img.At(x, y);
    return Color{p[0], p[1], p[2], p[3]};
}

TEST(Primitives, ShapesOnSmallPictures) {
    struct Case {
        std::string name;
        std::function<void(image::RGBA&)> draw;
        std::vector<std::string> want;
    };
    // Far edges are exclusive: x 3 with width 5 would reach column 7, and clipping leaves columns
    // 3 and 4. The int64 rows guard the sum x + width: INT64_MAX - 1 plus INT64_MAX does not fit,
    // INT64_MIN plus INT64_MAX is -1 and ends left of the picture, and -2^62 plus INT64_MAX is
    // 2^62 - 1 and covers it. The huge outline shows just its top row, since its other sides lie
    // far outside.
    const std::vector<Case> cases = {
        {"rect clipped at the edge",
         [](auto& p) { FillRect(p, 3, -1, 5, 2, kRed); },
         {"...##", ".....", ".....", "....."}},
        {"rect of width 0",
         [](auto& p) { FillRect(p, 1, 1, 0, 2, kRed); },
         {".....", ".....", ".....", "....."}},
        {"rect outside",
         [](auto& p) { FillRect(p, 5, 0, 3, 3, kRed); },
         {".....", ".....", ".....", "....."}},
        {"rect near the int64 limit",
         [](auto& p) { FillRect(p, INT64_MAX - 1, 0, INT64_MAX, 1, kRed); },
         {".....", ".....", ".....", "....."}},
        {"huge rect ends before the picture",
         [](auto& p) { FillRect(p, INT64_MIN, 0, INT64_MAX, 9, kRed); },
         {".....", ".....", ".....", "....."}},
        {"huge rect covers all",
         [](auto& p) { FillRect(p, -(int64_t{1} << 62), -9, INT64_MAX, INT64_MAX, kRed); },
         {"#####", "#####", "#####", "#####"}},
        {"huge stroke rect",
         [](auto& p) { StrokeRect(p, -(int64_t{1} << 62), 1, INT64_MAX, INT64_MAX, kRed); },
         {".....", "#####", ".....", "....."}},
        {"stroke rect",
         [](auto& p) { StrokeRect(p, 0, 0, 4, 3, kRed); },
         {"####.", "#..#.", "####.", "....."}},
        {"stroke rect 1 by 1",
         [](auto& p) { StrokeRect(p, 2, 2, 1, 1, kRed); },
         {".....", ".....", "..#..", "....."}},
        {"pixel outside",
         [](auto& p) { SetPixel(p, 5, 0, kRed), SetPixel(p, -1, 0, kRed); },
         {".....", ".....", ".....", "....."}},
        {"line shallow",
         [](auto& p) { DrawLine(p, 0, 0, 3, 1, kRed); },
         {"##...", "..##.", ".....", "....."}},
        {"line reversed",
         [](auto& p) { DrawLine(p, 3, 1, 0, 0, kRed); },
         {"##...", "..##.", ".....", "....."}},
        {"line steep",
         [](auto& p) { DrawLine(p, 0, 0, 1, 3, kRed); },
         {"#....", "#....", ".#...", ".#..."}},
        {"line zero length",
         [](auto& p) { DrawLine(p, 4, 3, 4, 3, kRed); },
         {".....", ".....", ".....", "....#"}},
        {"line from far away",
         [](auto& p) { DrawLine(p, -2000000000, 2, 2000000000, 2, kRed); },
         {".....", ".....", "#####", "....."}},
        {"open polyline",
         [](auto& p) {
             // Each point is joined to the next and the last one is left unjoined, so nothing runs
             // from (4,3) back to (0,0).
             StrokePolyline(p, {{0, 0}, {4, 0}, {4, 3}}, Closed::No, kRed);
         },
         {"#####", "....#", "....#", "....#"}},
        {"closed polyline",
         [](auto& p) {
             // Closed::Yes adds the line from (4,3) to (0,0). It moves 4 columns over 3 rows, so
             // one row gets two pixels: (3,2), then (2,1) and (1,1).
             StrokePolyline(p, {{0, 0}, {4, 0}, {4, 3}}, Closed::Yes, kRed);
         },
         {"#####", ".##.#", "...##", "....#"}},
        {"triangle",
         [](auto& p) {
             FillPolygon(p, {{0, 0}, {4, 0}, {0, 4}}, kRed);
         },
         {"#####", "####.", "###..", "##..."}},
        {"two points fill nothing",
         [](auto& p) {
             // Two points enclose no area, so the fill draws nothing, not even the line between
             // them.
             FillPolygon(p, {{0, 0}, {4, 3}}, kRed);
         },
         {".....", ".....", ".....", "....."}},
        {"ellipse 2 by 1",
         [](auto& p) { FillEllipse(p, 2, 1, 2, 1, kRed); },
         {"..#..", "#####", "..#..", "....."}},
        {"ellipse radius 0",
         [](auto& p) { FillEllipse(p, 2, 1, 0, 1, kRed); },
         {".....", ".....", ".....", "....."}},
        {"ellipse outline",
         [](auto& p) { StrokeEllipse(p, 2, 1, 2, 1, kRed); },
         {"..#..", "#...#", "..#..", "....."}},
        {"ellipse far off centre",
         [](auto& p) { FillEllipse(p, 2, 2000000000, 2, 2000000000, kRed); },
         {"..#..", "..#..", "..#..", "..#.."}},
    };
    for (const Case& c : cases) {
        image::RGBA img = image::RGBA::New(5, 4);
        c.draw(img);
        EXPECT_EQ(Mask(img), c.want) << c.name;
    }
}

TEST(Primitives, PolygonRowsOfABigTriangle) {
    image::RGBA img = image::RGBA::New(12, 12);
    // Row y runs to column 10 - y, but row 10, which meets the triangle at its lowest corner
    // alone, stays empty. The 5 by 4 pictures above are too short to show that bottom edge.
    FillPolygon(img, {{0, 0}, {10, 0}, {0, 10}}, kRed);
    const std::vector<std::string> m = Mask(img);
    EXPECT_EQ(m[0], "###########.");
    EXPECT_EQ(m[9], "##..........");
    EXPECT_EQ(m[10], "............");
}

TEST(Primitives, PolygonFarOutsideCostsOnlyVisibleRows) {
    image::RGBA img = image::RGBA::New(4, 4);
    // The corners span 4 billion rows while the picture has four, so a fill that stepped through
    // the whole height would make this test very slow.
    FillPolygon(img, {{-2000000000, -2000000000}, {2000000000, -2000000000}, {0, 2000000000}},
                kRed);
    EXPECT_EQ(Mask(img), (std::vector<std::string>{"####", "####", "####", "####"}));
}

TEST(Primitives, LineMatchesThePlainWalk) {
    // The plain Bresenham walk, pixel by pixel, as the clipped walk must reproduce it.
    auto plain = [](image::RGBA& img, int x0, int y0, int x1, int y1) {
        // dy is held negative so that one running error serves both axes: it starts at dx + dy,
        // each x step adds dy and each y step adds dx.
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        while (true) {
            SetPixel(img, x0, y0, kRed);
            if (x0 == x1 && y0 == y1) break;
            // Both tests below must see the error from before either step; when both hold, the
            // walk moves diagonally. From (0,0) to (3,1) err starts at 2, so e is 4 and x alone
            // moves; then err is 1, e is 2, and both move.
            const int e = 2 * err;
            if (e >= dy) err += dy, x0 += sx;
            if (e <= dx) err += dx, y0 += sy;
        }
    };
    // The steps give 7 by 5 starts and 10 by 7 ends, 2450 lines in all, with end points on every
    // side of the picture as well as inside it.
    for (int x0 = -6; x0 <= 13; x0 += 3)
        for (int y0 = -7; y0 <= 12; y0 += 4)
            for (int x1 = -5; x1 <= 14; x1 += 2)
                for (int y1 = -6; y1 <= 13; y1 += 3) {
                    // The origin is (1,2) rather than zero, so clipping against width and height
                    // in place of the bounds would show up as a difference.
                    image::RGBA want = image::RGBA::New(image::Rect{1, 2, 9, 8});
                    image::RGBA got = image::RGBA::New(image::Rect{1, 2, 9, 8});
                    // The reference may walk outside the picture because SetPixel drops such
                    // pixels.
                    plain(want, x0, y0, x1, y1);
                    DrawLine(got, x0, y0, x1, y1, kRed);
                    ASSERT_EQ(Mask(got), Mask(want)) << x0 << "," << y0 << " " << x1 << "," << y1;
                }
}

TEST(Primitives, Compositing) {
    struct Case {
        std::string name;
        Color under;
        Color over;
        Color want;
    };
    // Blending is over + under * (255 - over alpha) / 255. Half blue on red leaves red 255 * 127 /
    // 255 = 127, and alpha 128 + 127 = 255.
    const std::vector<Case> cases = {
        {"transparent leaves it", kRed, kNone, kRed},
        {"opaque replaces", kRed, Color{0, 0, 255, 255}, Color{0, 0, 255, 255}},
        {"half over red", kRed, Color{0, 0, 128, 128}, Color{127, 0, 128, 255}},
        {"half over nothing", kNone, Color{0, 0, 128, 128}, Color{0, 0, 128, 128}},
    };
    for (const Case& c : cases) {
        // The second pixel lies outside the filled rectangle and must keep the under colour.
        image::RGBA img = newPlaceholderImage(2, 1, c.under);
        FillRect(img, 0, 0, 1, 1, c.over);
        EXPECT_EQ(PixelAt(img, 0, 0), c.want) << c.name;
        EXPECT_EQ(PixelAt(img, 1, 0), c.under) << c.name;
    }
    // Style colours carry straight alpha; the primitives take them premultiplied.
    EXPECT_EQ(FromCSS(css::Color{255, 0, 0, 128}), (Color{128, 0, 0, 128}));
    EXPECT_EQ(FromCSS(css::Color{200, 100, 50, 0}), kNone);
    EXPECT_EQ(FromCSS(css::Color{200, 100, 50, 255}), (Color{200, 100, 50, 255}));
    // Corners of a translucent outline are covered twice; SetPixel does not composite.
    image::RGBA img = image::RGBA::New(3, 3);
    // A corner holds 128 first, then 128 + 128 * 127 / 255 = 191.75, rounded to 192. Pixel (1,0)
    // lies on one side alone and stays 128.
    StrokeRect(img, 0, 0, 3, 3, Color{0, 0, 128, 128});
    EXPECT_EQ(PixelAt(img, 0, 0), (Color{0, 0, 192, 192}));
    EXPECT_EQ(PixelAt(img, 1, 0), (Color{0, 0, 128, 128}));
    SetPixel(img, 0, 0, Color{0, 0, 10, 10});
    EXPECT_EQ(PixelAt(img, 0, 0), (Color{0, 0, 10, 10}));
}

// A picture whose pixel (x, y) holds red x and green y, at a given origin.
image::RGBA Ramp(image::Rect r) {
    // The casts below keep the low byte, so coordinates from 256 on wrap: column 996 is stored as
    // 228.
    image::RGBA img = image::RGBA::New(r);
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x)
            SetPixel(img, x, y, Color{uint8_t(x), uint8_t(y), 0, 255});
    return img;
}

TEST(Scaling, SizesAndSamples) {
    struct Case {
        std::string name;
        std::function<image::RGBA(const image::RGBA&)> scale;
        image::Rect src;
        image::Rect want;
        // Sampled pixels: output (x, y) to the source pixel's red and green.
        std::vector<std::array<int, 4>> samples;
    };
    // A sample comes from source offset x * source width / output width, rounded down: 299 * 1000
    // / 300 gives 996. The source origin is added, so output (1,1) of the picture at (10,20) reads
    // (12,22). Scaled pictures start at (0,0), but one that already has the wanted size keeps its
    // bounds. Height 1 * 2 / 8 would be 0 and is raised to 1.
    const std::vector<Case> cases = {
        {"down 1000x500 to 300",
         [](auto& p) { return scaleDown(p, 300); },
         {0, 0, 1000, 500},
         {0, 0, 300, 150},
         {{299, 149, 996 % 256, 496 % 256}, {1, 1, 3, 3}}},
        {"down wider than the picture",
         [](auto& p) { return scaleDown(p, 2000); },
         {0, 0, 1000, 500},
         {0, 0, 1000, 500},
         {}},
        {"down to 0", [](auto& p) { return scaleDown(p, 0); }, {0, 0, 4, 4}, {0, 0, 4, 4}, {}},
        {"down keeps at least one row",
         [](auto& p) { return scaleDown(p, 2); },
         {0, 0, 8, 1},
         {0, 0, 2, 1},
         {{1, 0, 4, 0}}},
        {"down from an origin",
         [](auto& p) { return scaleDown(p, 2); },
         {10, 20, 14, 24},
         {0, 0, 2, 2},
         {{0, 0, 10, 20}, {1, 1, 12, 22}}},
        {"exact enlarges",
         [](auto& p) { return scaleExact(p, 4, 2); },
         {5, 5, 7, 6},
         {0, 0, 4, 2},
         {{0, 0, 5, 5}, {1, 1, 5, 5}, {2, 0, 6, 5}, {3, 1, 6, 5}}},
        {"exact below 1",
         [](auto& p) { return scaleExact(p, 0, -3); },
         {0, 0, 3, 3},
         {0, 0, 1, 1},
         {{0, 0, 0, 0}}},
        {"exact same size",
         [](auto& p) { return scaleExact(p, 3, 2); },
         {1, 1, 4, 3},
         {1, 1, 4, 3},
         {}},
        {"exact beyond the bound",
         [](auto& p) { return scaleExact(p, 1 << 20, 1 << 20); },
         {0, 0, 2, 2},
         {0, 0, 1, 1},
         {}},
    };
    for (const Case& c : cases) {
        const image::RGBA src = Ramp(c.src);
        const image::RGBA out = c.scale(src);
        EXPECT_EQ(out.bounds, c.want) << c.name;
        for (const auto& s : c.samples) {
            EXPECT_EQ(PixelAt(out, s[0], s[1]), (Color{uint8_t(s[2]), uint8_t(s[3]), 0, 255}))
                << c.name << " at " << s[0] << "," << s[1];
        }
    }
}

TEST(Scaling, Placeholder) {
    struct Case {
        int64_t w, h;
        Color c;
        image::Rect want;
    };
    // Sides below 1 are raised to 1, while a width of 2^40 gives a 1 by 1 picture in place of a
    // huge one.
    const std::vector<Case> cases = {
        {3, 2, kRed, {0, 0, 3, 2}},
        {0, -1, kRed, {0, 0, 1, 1}},
        {2, 2, kNone, {0, 0, 2, 2}},
        {int64_t{1} << 40, 4, kRed, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        const image::RGBA img = newPlaceholderImage(c.w, c.h, c.c);
        // The size must hold before the loop, which takes its limits from the picture itself and
        // would not notice a wrong one.
        ASSERT_EQ(img.bounds, c.want);
        for (int y = 0; y < img.H(); ++y)
            for (int x = 0; x < img.W(); ++x) EXPECT_EQ(PixelAt(img, x, y), c.c);
    }
}

}  // namespace
}  // namespace zelko::raster
