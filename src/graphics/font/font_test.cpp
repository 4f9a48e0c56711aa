/*
 * Checks the bitmap font and the scalable faces by drawing into offscreen buffers and comparing
 * pixels, pen positions and widths. The bitmap tests hold glyph tables, scaling, clipping and line
 * breaks to exact values. The face tests rely on relations instead, such as a width being the sum
 * of its advances, since exact metrics belong to the font data. Scalable's cache is shared by the
 * whole process, so tests that need an empty glyph or mask cache take a size of their own or build
 * a TTF directly.
 */
#include "graphics/font/font.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/testing.h"
#include "base/utf8.h"
#include "graphics/font/face.h"

namespace zelko::font {
namespace {

using framebuffer::FB;

constexpr framebuffer::Color kWhite = 0xFFFFFFFF;
constexpr framebuffer::Color kBlack = 0xFF000000;

// The back buffer's colour at (x, y) as 0xRRGGBB.
uint32_t rgbAt(const FB& fb, int x, int y) {
    // A pixel is four bytes with blue first, so red is p[2]; the fourth byte is left out of the
    // result. y is widened before it is multiplied by the stride.
    const uint8_t* p = fb.BufBytes().data() + static_cast<size_t>(y) * fb.Stride() + x * 4;
    return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

std::unique_ptr<FB> blackFB(int w, int h) {
    auto fb = FB::NewOffscreen(w, h);
    // Opaque black reads as 0 through rgbAt, so the tests can take 0 to mean that nothing was
    // drawn there.
    fb->Clear(kBlack);
    return fb;
}

bool sameBuffer(const FB& a, const FB& b) {
    // The form of std::equal with both ends also compares the lengths, so buffers of different
    // sizes are unequal instead of being read past the end. All four bytes of a pixel count here,
    // unlike in rgbAt.
    return std::equal(a.BufBytes().begin(), a.BufBytes().end(), b.BufBytes().begin(),
                      b.BufBytes().end());
}

bool blank(const GlyphRows& g) {
    return g == GlyphRows{};
}

TEST(GlyphTest, KnownGlyphsDrawTheirRowsAtScaleOne) {
    struct Case {
        char32_t cp;
        GlyphRows rows;
    };
    const Case cases[] = {
        {U'A', {0x38, 0x6C, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0x00}},
        {U'g', {0x00, 0x00, 0x76, 0xCC, 0xCC, 0x7C, 0x0C, 0xF8}},
        {U'\u00E9', {0x0C, 0x18, 0x7C, 0xC6, 0xFE, 0xC0, 0x7C, 0x00}},  // é, from the font
        {U'\u2192', {0x00, 0x18, 0x0C, 0xFE, 0x0C, 0x18, 0x00, 0x00}},  // →
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(c.cp));
        EXPECT_EQ(Glyph(c.cp), c.rows);
        auto fb = blackFB(12, 12);
        DrawChar(*fb, 2, 3, c.cp, kWhite, 1);
        // The cell covers x 2 to 9 and y 3 to 10, so this scan of the whole buffer also proves
        // that the margin around it stays black. The range checks on gx and gy come first because
        // they guard the index into rows.
        for (int y = 0; y < 12; y++) {
            for (int x = 0; x < 12; x++) {
                const int gx = x - 2, gy = y - 3;
                const bool set = gx >= 0 && gx < 8 && gy >= 0 && gy < 8 &&
                                 (c.rows[static_cast<size_t>(gy)] & (0x80 >> gx)) != 0;
                EXPECT_EQ(rgbAt(*fb, x, y), set ? 0xFFFFFFu : 0u) << x << "," << y;
            }
        }
    }
}

TEST(GlyphTest, ScaledCellsAreBlocksAndClipAtTheEdge) {
    auto fb = blackFB(20, 20);
    // At scale 3 the cell is 24 pixels wide and high and the buffer only 20, so its right and
    // bottom edges are cut. The highest index used below is 19 / 3 = 6, which stays inside the
    // eight rows.
    DrawChar(*fb, 0, 0, U'A', kWhite, 3);
    const GlyphRows a = Glyph(U'A');
    for (int y = 0; y < 20; y++) {
        for (int x = 0; x < 20; x++) {
            const bool set = (a[static_cast<size_t>(y / 3)] & (0x80 >> (x / 3))) != 0;
            EXPECT_EQ(rgbAt(*fb, x, y), set ? 0xFFFFFFu : 0u) << x << "," << y;
        }
    }
    // Scale 0 counts as 1; a cell hanging off every side draws only what is inside.
    auto one = blackFB(8, 8), zero = blackFB(8, 8);
    DrawChar(*one, 0, 0, U'A', kWhite, 1);
    DrawChar(*zero, 0, 0, U'A', kWhite, 0);
    EXPECT_TRUE(sameBuffer(*one, *zero));
    auto edge = blackFB(4, 4);
    // Shifted by (-3, -2), the glyph's column 3 and row 2 land on pixel (0, 0). The second cell
    // starts at (2, 2) and hangs off the right and bottom, so it cannot touch the two pixels
    // checked in column 0.
    DrawChar(*edge, -3, -2, U'A', kWhite, 1);
    DrawChar(*edge, 2, 2, U'A', kWhite, 2);
    EXPECT_EQ(rgbAt(*edge, 0, 0), 0u);         // 'A' row 2, column 3
    EXPECT_EQ(rgbAt(*edge, 0, 1), 0xFFFFFFu);  // 'A' row 3, column 3
}

TEST(GlyphTest, BlankCodePointsStillTakeACell) {
    for (char32_t cp : {U'\u00A0', U'\u4E2D', U'\uFFFD', U' '}) {
        SCOPED_TRACE(static_cast<uint32_t>(cp));
        EXPECT_TRUE(blank(Glyph(cp)));
    }
    auto fb = blackFB(40, 8), want = blackFB(40, 8);
    const auto end = DrawText(*fb, 0, 0,
                              "a\u00A0\u4E2D\xFF"
                              "b",
                              kWhite, 1);
    // Five characters of 8 pixels each: the invalid byte takes a cell like any other. The literal
    // is split after \xFF because a following b would be read as another hex digit.
    EXPECT_EQ(end, std::make_pair(40, 0));
    DrawChar(*want, 0, 0, U'a', kWhite, 1);
    // Only the first and fifth cells hold ink, and the fifth starts at 4 · 8 = 32.
    DrawChar(*want, 32, 0, U'b', kWhite, 1);
    EXPECT_TRUE(sameBuffer(*fb, *want));
}

TEST(GlyphTest, ExtraMapHoldsExactlyTheListedRangesAllDrawn) {
    const std::pair<char32_t, char32_t> ranges[] = {
        {0x00A0, 0x00AC}, {0x00AE, 0x024F}, {0x1E00, 0x1EFF}, {0x2013, 0x2014}, {0x2018, 0x201F},
        {0x2022, 0x2022}, {0x2026, 0x2026}, {0x20AC, 0x20AC}, {0x2190, 0x219B}, {0x219E, 0x21F3},
        {0x21F5, 0x21F8}, {0x21FD, 0x21FE}, {0x2261, 0x2261}, {0x229B, 0x229B}, {0x2301, 0x2301},
        {0x232B, 0x232B}, {0x2500, 0x257F}, {0x25A0, 0x25EE}, {0x25F0, 0x25FF}, {0x2713, 0x2713},
        {0x2717, 0x2717},
    };
    std::vector<char32_t> want;
    // Both ends of a range are included. The ranges are listed in ascending order, so the plain
    // vector comparison below catches a missing code point, an extra one and a table out of order,
    // which would break Glyph's binary search.
    for (auto [a, b] : ranges) {
        for (char32_t c = a; c <= b; c++) {
            want.push_back(c);
        }
    }
    ASSERT_EQ(want.size(), 1033u);
    EXPECT_EQ(ExtraCodePoints(), want);
    // Only the no-break space is blank by design.
    std::set<GlyphRows> distinct;
    for (char32_t c : want) {
        // Comparing two booleans checks both directions: the no-break space must be blank, and no
        // other listed code point may be.
        EXPECT_EQ(blank(Glyph(c)), c == 0x00A0) << std::hex << static_cast<uint32_t>(c);
        distinct.insert(Glyph(c));
    }
    // Starts after the space, whose glyph is blank.
    for (char32_t c = 0x21; c <= 0x7E; c++) {
        EXPECT_FALSE(blank(Glyph(c))) << static_cast<char>(c);
    }
    // Letters with different marks look different: the composed forms carry their marks.
    for (auto [a, b] : {std::pair{U'\u1EA5', U'\u1EA7'},
                        {U'\u1EF1', U'\u1EE9'},
                        {U'\u01CD', U'\u00C2'},
                        {U'\u1EA0', U'A'},
                        {U'\u21D0', U'\u2190'}}) {
        EXPECT_NE(Glyph(a), Glyph(b)) << std::hex << static_cast<uint32_t>(a);
    }
    // The heavy box-drawing lines share the light ones' glyphs; nearly all others differ.
    EXPECT_GT(distinct.size(), 850u);
}

// A sideways triangle's base is its tallest column, on the side it points away from.
TEST(GlyphTest, SidewaysTrianglesPointTheWayTheirNamesSay) {
    const auto columnInk = [](const GlyphRows& g, int x) {
        int n = 0;
        for (uint8_t row : g) {
            // The leftmost pixel is the highest bit, so column 0 reads bit 7 and column 7 reads
            // bit 0.
            n += (row >> (7 - x)) & 1;
        }
        return n;
    };
    const auto tallestColumn = [&](char32_t c) {
        int best = 0;
        for (int x = 1; x < 8; x++) {
            // The strict comparison keeps the leftmost of equally tall columns.
            if (columnInk(Glyph(c), x) > columnInk(Glyph(c), best)) {
                best = x;
            }
        }
        return best;
    };
    // ▶ ▸ ◀ ◂: black, small black; the tallest column is the base.
    for (char32_t right : {U'\u25B6', U'\u25B8'}) {
        // A base on the left must fall in columns 0 to 2; for the left-pointing shapes below it
        // must fall in columns 4 to 7.
        EXPECT_LT(tallestColumn(right), 3) << std::hex << static_cast<uint32_t>(right);
    }
    for (char32_t left : {U'\u25C0', U'\u25C2'}) {
        EXPECT_GT(tallestColumn(left), 3) << std::hex << static_cast<uint32_t>(left);
    }
}

TEST(TextTest, DrawTextBreaksLinesAndGivesThePen) {
    auto fb = blackFB(60, 60), want = blackFB(60, 60);
    // At scale 2 a cell is 16 pixels, so two characters end at 10 + 32 = 42 and the second line
    // starts at 10 + 16 = 26.
    EXPECT_EQ(DrawText(*fb, 10, 10, "ab\ncd", kWhite, 2), std::make_pair(42, 26));
    DrawChar(*want, 10, 10, U'a', kWhite, 2);
    DrawChar(*want, 26, 10, U'b', kWhite, 2);
    DrawChar(*want, 10, 26, U'c', kWhite, 2);
    DrawChar(*want, 26, 26, U'd', kWhite, 2);
    EXPECT_TRUE(sameBuffer(*fb, *want));
    EXPECT_EQ(DrawText(*fb, 5, 7, "", kWhite, 1), std::make_pair(5, 7));
    // A trailing newline still moves the pen: back to x 5 and down to 7 + 8 = 15, as scale 0
    // counts as 1.
    EXPECT_EQ(DrawText(*fb, 5, 7, "x\n", kWhite, 0), std::make_pair(5, 15));
}

TEST(TextTest, TextWidthIsTheWidestLine) {
    struct Case {
        std::string_view text;
        int scale;
        int want;
    };
    // Widths count characters and not bytes: é and ấ take five bytes in UTF-8 but two cells, 16
    // pixels. In the case at scale 3 the longest line is bcde, 4 · 24 = 96.
    const Case cases[] = {
        {"ab\ncde", 1, 24},         {"", 1, 0},       {"abc", 2, 48},
        {"\u00E9\u1EA5\nx", 1, 16}, {"abc\n", 0, 24}, {"a\n\nbcde\nf", 3, 96},
        {"\xFF\xFE", 1, 16},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextWidth(c.text, c.scale), c.want) << c.text;
    }
}

TEST(FaceTest, ScalableCachesOneFacePerSize) {
    Face* one = Scalable(1);
    ASSERT_NE(one, nullptr);
    // Sizes are clamped before the lookup, so 0 and -3 share the cache entry of size 1 and give
    // the same pointer.
    EXPECT_EQ(Scalable(0), one);
    EXPECT_EQ(Scalable(-3), one);
    EXPECT_EQ(SizePx(one), 1);
    Face* f = Scalable(16);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Scalable(16), f);
    EXPECT_NE(f, one);
    EXPECT_EQ(SizePx(f), 16);
    ASSERT_NE(f->fallback(), nullptr);
    // The chain is one step long: a fallback has no fallback of its own.
    EXPECT_EQ(f->fallback()->fallback(), nullptr);
    EXPECT_EQ(f->fallback()->sizePx(), 16);
    // Huge sizes share the largest face, so no page can make faces without end.
    Face* largest = Scalable(kMaxFacePx);
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(Scalable(kMaxFacePx + 1), largest);
    EXPECT_EQ(Scalable(1'000'000'000), largest);
    // Rounded up from the metrics: a line is taller than the ascent, which is most of the size.
    EXPECT_GT(Height(f), Ascent(f));
    // A loose band around the size of 16, so that the check does not hang on the font's exact
    // metrics.
    EXPECT_GE(Ascent(f), 12);
    EXPECT_LE(Ascent(f), 20);
}

TEST(FaceTest, TasksAskingAtOnceShareOneFacePerSize) {
    constexpr int kTasks = 4;
    // The outer vector has its full size before the threads start, and each thread appends only to
    // its own inner vector, so the results need no lock.
    std::vector<std::vector<Face*>> got(kTasks);
    std::vector<std::thread> tasks;
    for (int t = 0; t < kTasks; t++) {
        tasks.emplace_back([&got, t] {
            for (int px = 30; px < 36; px++) {
                Face* f = Scalable(px);
                got[static_cast<size_t>(t)].push_back(f);
                // The private sizes do not overlap: task 0 uses 130 to 135, task 1 uses 140 to
                // 145, and so on. New faces thus keep entering the cache while the other tasks
                // look theirs up.
                Measure(Scalable(100 + 10 * t + px), "task");  // each task its own face
            }
        });
    }
    for (auto& t : tasks) {
        t.join();
    }
    for (int t = 1; t < kTasks; t++) {
        EXPECT_EQ(got[static_cast<size_t>(t)], got[0]);
    }
    for (Face* f : got[0]) {
        // Needed because tasks that all got null would also have agreed with each other above.
        EXPECT_NE(f, nullptr);
    }
}

// The compositor and a window's renderer draw with one cached face of one size at once: both
// fill its glyph and mask caches and use its rasteriser, and each still draws what it would
// alone. Past the mask cache's size the masks are each caller's own.
TEST(FaceTest, TwoTasksDrawWithOneFaceAtOnce) {
    // The face's caches are therefore empty when the two threads start, and both take part in
    // filling them.
    constexpr int kPx = 23;  // a size no other test of this binary uses
    const std::string text = "Zelko \u00E9\u1EA5 \u2500 kerning AV To";
    const auto draw = [&](Face* f, int64_t shift) {
        auto fb = blackFB(400, 40);
        for (int64_t frac = 0; frac < 64; frac += 4) {
            // Sub-pixel pens make new masks; wide code points miss the ASCII tables.
            for (char32_t r = 0x100; r < 0x180; r++) {
                GlyphMask m;
                // The masks themselves are thrown away; the calls only load the caches. Each task
                // asks for 128 code points at 16 fractions, 2048 requests in all. The shift moves
                // the second task by a whole pixel, which keeps the fractions the same but gives
                // different positions.
                f->face().Mask(r, (5 + shift) * 64 + frac, 20 * 64 + frac, &m);
            }
        }
        DrawStringFace(fb.get(), 2, 2, text, kWhite, f);
        return fb;
    };
    Face* shared = Scalable(kPx);
    ASSERT_NE(shared, nullptr);
    std::unique_ptr<FB> got[2];
    std::vector<std::thread> tasks;
    for (int t = 0; t < 2; t++) {
        tasks.emplace_back([&, t] { got[t] = draw(shared, t); });
    }
    for (auto& t : tasks) {
        t.join();
    }
    const auto want = blackFB(400, 40);
    // Drawn after both threads have been joined, so nothing else is using the face while the
    // reference is made.
    DrawStringFace(want.get(), 2, 2, text, kWhite, shared);
    EXPECT_TRUE(sameBuffer(*got[0], *want));
    EXPECT_TRUE(sameBuffer(*got[1], *want));
}

TEST(FaceTest, NullFaceMeasuresTheBitmapCell) {
    EXPECT_EQ(Height(nullptr), 8);
    EXPECT_EQ(RuneWidth(nullptr, U'W'), 8);
    EXPECT_EQ(Measure(nullptr, "abc"), 24);
    EXPECT_EQ(Measure(nullptr, "\u1EA5\xFF"), 16);
    // The face is valid but there is no buffer, so the result is still 8 per character, 3 + 32 =
    // 35, and not the face's own measure.
    EXPECT_EQ(DrawStringFace(nullptr, 3, 0, "abcd", kWhite, Scalable(16)), 35);
    auto fb = blackFB(40, 10), want = blackFB(40, 10);
    EXPECT_EQ(DrawStringFace(fb.get(), 2, 1, "h\u00E9", kWhite, nullptr), 18);
    DrawText(*want, 2, 1, "h\u00E9", kWhite, 1);
    EXPECT_TRUE(sameBuffer(*fb, *want));
}

TEST(FaceTest, MeasuresAddAdvancesAndKerning) {
    Face* f = Scalable(16);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Measure(f, ""), 0);
    EXPECT_GT(RuneWidth(f, U'W'), RuneWidth(f, U'i'));
    EXPECT_EQ(RuneWidth(f, U'm'), Round26_6(f->face().Advance(U'm')));
    // The sum is rounded once and not per character. With an advance of 851 units, or 13.3 pixels,
    // four characters are 53.2 pixels, while rounding each to 13 first would give 52.
    EXPECT_EQ(Measure(f, "mmmm"), Round26_6(4 * f->face().Advance(U'm')));
}

TEST(FaceTest, NoKerningAcrossAFallbackChange) {
    Face* f = Scalable(40);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->fallback(), nullptr);
    TTF& primary = f->face();
    TTF& fallback = f->fallback()->face();
    // A pair the primary kerns, and a character only the fallback draws.
    const int64_t kern = primary.Kern(U'A', U'V');
    // A pair without kerning would let the checks below pass whether or not kerning is applied.
    ASSERT_LT(kern, 0);
    char32_t only = 0;
    // Takes the first candidate that the primary lacks and the fallback has, so the test does not
    // depend on one particular character being absent from the primary.
    for (char32_t c : {U'\u0259', U'\u018F', U'\u01C4', U'\u2219'}) {
        if (!primary.Has(c) && fallback.Has(c)) {
            only = c;
            break;
        }
    }
    ASSERT_NE(only, 0u);
    struct Step {
        int64_t pen;
        Face* face;
        char32_t r;
    };
    auto walk = [&](std::string_view text) {
        std::vector<Step> out;
        const int64_t total = f->walk(text, [&](int64_t pen, Face& face, char32_t r) {
            out.push_back({pen, &face, r});
        });
        return std::make_pair(total, out);
    };
    auto [kernedTotal, kerned] = walk("AV");
    ASSERT_EQ(kerned.size(), 2u);
    // The kerning is already in the pen when the second character is reported, so a caller can
    // draw at that position directly.
    EXPECT_EQ(kerned[1].pen, primary.Advance(U'A') + kern);
    EXPECT_EQ(kernedTotal, primary.Advance(U'A') + kern + primary.Advance(U'V'));

    std::string mixed = "A";
    base::utf8::AppendRune(mixed, only);
    mixed += "V";
    auto [total, steps] = walk(mixed);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].face, f);
    EXPECT_EQ(steps[1].face, f->fallback());
    EXPECT_EQ(steps[2].face, f);
    EXPECT_EQ(steps[1].pen, primary.Advance(U'A'));
    // V starts right after the fallback's advance: the A before the change of face does not pull
    // it closer, even though A and V are a kerned pair.
    EXPECT_EQ(steps[2].pen, primary.Advance(U'A') + fallback.Advance(only));
    EXPECT_EQ(total, steps[2].pen + primary.Advance(U'V'));
    // A character neither face has stays with the primary.
    auto [_, missing] = walk("\U0010FFFD");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].face, f);
}

TEST(FaceTest, DrawStringFaceBlendsInsideTheLineBox) {
    Face* f = Scalable(16);
    ASSERT_NE(f, nullptr);
    auto fb = blackFB(100, 50);
    const int x = 10, y = 20;
    // The colour's alpha byte is 0x80, which would halve the stems if it were used; the count of
    // pixels at exactly 0xFF0000 below shows that it is not.
    const int end = DrawStringFace(fb.get(), x, y, "Hg\u0259", 0x80FF0000, f);
    EXPECT_EQ(end, x + Measure(f, "Hg\u0259"));
    int drawn = 0, full = 0;
    for (int py = 0; py < 50; py++) {
        for (int px = 0; px < 100; px++) {
            const uint32_t c = rgbAt(*fb, px, py);
            if (c == 0) {
                continue;
            }
            drawn++;
            EXPECT_GE(px, x);
            // Allows one column past the rounded end, since the end is a whole pixel while the ink
            // may finish on a fraction of one.
            EXPECT_LT(px, end + 1);
            EXPECT_GE(py, y);
            EXPECT_LT(py, y + Height(f));
            EXPECT_EQ(c & 0xFFFF, 0u) << px << "," << py;  // red only: the alpha byte is unused
            full += c == 0xFF0000;
        }
    }
    EXPECT_GT(drawn, 40);
    EXPECT_GT(full, 10);  // the stems are fully covered
    // The baseline sits at y + ascent: 'H' stands on it, 'g' hangs below.
    EXPECT_NE(rgbAt(*fb, x + 2, y + Ascent(f) - 1), 0u);
    // Column x + 2 runs through the left stem of the H. The row just above the baseline must have
    // ink and the second row below it none; the row between them is not checked.
    EXPECT_EQ(rgbAt(*fb, x + 2, y + Ascent(f) + 1), 0u);
}

TEST(FaceTest, GlyphMasksFollowTheSubPixelDot) {
    Face* f = Scalable(13);
    ASSERT_NE(f, nullptr);
    auto mask = [&](int64_t dotX, int64_t dotY) {
        GlyphMask m;
        EXPECT_TRUE(f->face().Mask(U'l', dotX, dotY, &m));
        // Copies the w bytes of each row and skips the rest of the pitch, so masks compare by
        // their visible pixels and the result does not depend on m.alpha after the next call.
        std::vector<uint8_t> rows;
        for (int i = 0; i < m.h; i++) {
            rows.insert(rows.end(), m.alpha + i * m.pitch, m.alpha + i * m.pitch + m.w);
        }
        return std::make_tuple(m.x, m.y, m.w, m.h, rows);
    };
    const auto whole = mask(10 * 64, 20 * 64);
    EXPECT_EQ(mask(10 * 64, 20 * 64), whole);
    EXPECT_NE(mask(10 * 64 + 32, 20 * 64), whole);  // half a pixel right
    EXPECT_NE(mask(10 * 64, 20 * 64 + 32), whole);  // half a pixel down
    // A whole pixel moves the mask by a pixel and leaves its shape alone.
    auto [x, y, w, h, rows] = mask(11 * 64, 21 * 64);
    // Both dots have a fraction of zero, so only the position may differ, by one pixel on each
    // axis.
    EXPECT_EQ(x, std::get<0>(whole) + 1);
    EXPECT_EQ(y, std::get<1>(whole) + 1);
    EXPECT_EQ(rows, std::get<4>(whole));
    GlyphMask none;
    // A space has no ink, and Mask says so by returning false.
    EXPECT_FALSE(f->face().Mask(U' ', 0, 0, &none));
}

TEST(FaceTest, MasksStayRightOnceTheirCacheIsFull) {
    // A TTF of its own, not one from Scalable, so its mask cache starts empty and the count below
    // decides when it fills.
    ASSERT_OK_AND_ASSIGN(auto cached, TTF::New(PrimaryTTF(), 15));
    auto pixels = [](TTF& t, char32_t r, int64_t dx, int64_t dy) {
        GlyphMask m;
        std::vector<int> out;
        // When there is no mask the vector stays empty, which the last check of this test tells
        // apart from a real one.
        if (t.Mask(r, dx, dy, &m)) {
            out = {m.x, m.y, m.w, m.h};
            for (int i = 0; i < m.h; i++) {
                out.insert(out.end(), m.alpha + i * m.pitch, m.alpha + i * m.pitch + m.w);
            }
        }
        return out;
    };
    // More fractions than the cache holds: the late ones go through the spare slot.
    const size_t n = TTF::kMaxMasks + 64;
    std::vector<std::vector<int>> first;
    for (size_t k = 0; k < n; k++) {
        // k % 64 is the x fraction and k / 64 % 64 the y fraction, so the first 4096 values of k
        // give every pair for 'a' once: k = 4095 is (63, 63). From 4096 on the pairs start again
        // with 'b', which keeps the requests distinct.
        first.push_back(pixels(*cached, k < 4096 ? U'a' : U'b',
                               100 * 64 + static_cast<int64_t>(k % 64),
                               7 * 64 + static_cast<int64_t>(k / 64 % 64)));
    }
    ASSERT_OK_AND_ASSIGN(auto fresh, TTF::New(PrimaryTTF(), 15));
    // Samples the first mask, the end of the first run of x fractions, the last 'a', and the final
    // two, which come after the cache has filled. The fresh TTF makes only these five and serves
    // as the reference.
    for (size_t k : {size_t{0}, size_t{63}, size_t{4095}, n - 2, n - 1}) {
        const char32_t r = k < 4096 ? U'a' : U'b';
        const int64_t dx = 100 * 64 + static_cast<int64_t>(k % 64);
        const int64_t dy = 7 * 64 + static_cast<int64_t>(k / 64 % 64);
        EXPECT_EQ(first[k], pixels(*fresh, r, dx, dy)) << k;
        // Asking the full cache again must give the same pixels, both for masks it kept and for
        // those it had no room for.
        EXPECT_EQ(pixels(*cached, r, dx, dy), first[k]) << k;
        EXPECT_FALSE(first[k].empty());
    }
}

}  // namespace
}  // namespace zelko::font
