/*
 * Checks text drawing by comparing surfaces with pixels derived another way: from the glyph rows,
 * from a plainer call on a second surface, or from a font's measured width and height. Surfaces
 * start clear, so a pixel that differs from kClear was painted. The TrueType tests get a font from
 * the caches, which the whole process shares, and then measure and draw with it. A font cached by
 * one test stays for the next, so the assertions hold whichever test asks first.
 */
#include "graphics/draw/text.h"

#include <gtest/gtest.h>

#include <thread>

#include "graphics/font/font.h"
#include "graphics/font/ttf.h"

namespace zelko::draw {
namespace {

constexpr Color kClear{};

// The high bit of a row byte is the leftmost column: column 0 tests 0x80, column 7 tests 0x01.
bool glyphBit(char32_t cp, int row, int col) {
    return (font::Glyph(cp)[static_cast<size_t>(row)] & (0x80 >> col)) != 0;
}

// Pixels of the surface that are not transparent black.
int painted(const Surface& s) {
    return static_cast<int>(
        std::count_if(s.Pix().begin(), s.Pix().end(), [](Color c) { return c != kClear; }));
}

TEST(SurfaceTextTest, BitmapGlyphsBlendTheirSetPixels) {
    struct Case {
        Color c;
        int scale;
        Color want;  // what a set pixel becomes on transparent black
    };
    // The middle case pins the blend: 255 at alpha 128 over transparent black gives 128 per
    // channel, yet the pixel's own alpha ends at 255.
    const Case cases[] = {
        {{10, 20, 30, 255}, 1, {10, 20, 30, 255}},
        {{255, 255, 255, 128}, 2, {128, 128, 128, 255}},
        {{200, 100, 50, 255}, 0, {200, 100, 50, 255}},  // scale 0 counts as 1
    };
    for (const auto& c : cases) {
        const int s = std::max(c.scale, 1);
        Surface sf(24 * s, 10 * s);
        // The accented letter is two bytes in UTF-8 but one cell, so the end is two cells of 8 · s
        // past the start, not three.
        EXPECT_EQ(DrawText(sf, 1, 1, "A\u00E9", c.c, c.scale), 1 + 16 * s);
        for (int y = 0; y < sf.H; y++) {
            for (int x = 0; x < sf.W; x++) {
                // Division truncates towards zero, so at scale 2 the margin column x = 0 gives gx
                // = 0, the same as the first glyph column. The x >= 1 and y >= 1 tests below keep
                // the margin out.
                const int gx = (x - 1) / s, gy = (y - 1) / s;
                bool set = false;
                if (x >= 1 && y >= 1 && gy < 8 && gx < 16) {
                    set = glyphBit(gx < 8 ? U'A' : U'\u00E9', gy, gx % 8);
                }
                EXPECT_EQ(sf.At(x, y), set ? c.want : kClear) << x << "," << y;
            }
        }
    }
}

TEST(SurfaceTextTest, NewlineIsABlankCellAndEdgesClip) {
    Surface a(40, 8), b(40, 8);
    EXPECT_EQ(DrawText(a, 0, 0, "\nA", {255, 0, 0, 255}, 1), 16);
    DrawText(b, 8, 0, "A", {255, 0, 0, 255}, 1);
    EXPECT_EQ(a.Pix(), b.Pix());
    Surface small(4, 4);
    // A starts at -6 and B at 2, so the 4 × 4 surface sees the last two columns of A and the first
    // two of B. The returned end is still -6 + 16 = 10, since clipping does not change the
    // advance.
    EXPECT_EQ(DrawText(small, -6, -3, "AB", {1, 2, 3, 255}, 1), 10);
    EXPECT_GT(painted(small), 0);
    EXPECT_EQ(DrawText(small, 0, 0, "", {1, 2, 3, 255}, 1), 0);
}

TEST(FontTest, CachesKeyFourTimesThePixelSize) {
    Font* f = DefaultFont(12.1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(DefaultFont(12.0), f);  // key 48, built at 12.1
    Font* g = DefaultFont(12.125);    // key 49
    ASSERT_NE(g, nullptr);
    EXPECT_NE(g, f);
    EXPECT_EQ(DefaultFont(12.2), g);
    EXPECT_EQ(f->fallback(), VT323Font(12.1));
    EXPECT_EQ(VT323Font(12.0), f->fallback());
    ASSERT_NE(f->fallback(), nullptr);
    EXPECT_EQ(f->fallback()->fallback(), nullptr);
    // Rounded to nearest from the ascent and from ascent plus descent.
    EXPECT_EQ(f->ascent(), font::Round26_6(f->face().Ascent()));
    // The sum is rounded once. Rounding the parts separately could lose a pixel: 10.4 + 3.4 is
    // 13.8, so 14, but 10 + 3 is 13.
    EXPECT_EQ(Height(f), font::Round26_6(f->face().Ascent() + f->face().Descent()));
    EXPECT_GT(Height(f), f->ascent());
}

TEST(FontTest, TasksAskingBothCachesAtOnceShareTheirFonts) {
    // Half the tasks ask for the fallback first, half for the sans-serif font, which takes
    // the fallback's lock inside its own.
    constexpr int kTasks = 4;
    // Sized before the threads start, so each task appends only to its own element and the outer
    // vector never moves; no lock is needed.
    std::vector<std::vector<Font*>> got(kTasks);
    std::vector<std::thread> tasks;
    for (int t = 0; t < kTasks; t++) {
        tasks.emplace_back([&got, t] {
            for (int q = 0; q < 8; q++) {
                // Sizes 20 to 21.75 give the keys 80 to 87, one per step. No other test here asks
                // the caches for them, so the tasks race to build these fonts, not just to find
                // them.
                const double px = 20 + q * 0.25;
                Font* vt = t % 2 == 0 ? VT323Font(px) : nullptr;
                Font* f = DefaultFont(px);
                if (vt == nullptr) {
                    vt = VT323Font(px);
                }
                // Sans-serif fonts land at even indices and their fallbacks at the odd ones after
                // them; the last loop relies on this pairing.
                got[static_cast<size_t>(t)].push_back(f);
                got[static_cast<size_t>(t)].push_back(vt);
            }
        });
    }
    for (auto& t : tasks) {
        t.join();
    }
    // Equal pointers in every list mean that each key was built once, whichever task came first.
    for (int t = 1; t < kTasks; t++) {
        EXPECT_EQ(got[static_cast<size_t>(t)], got[0]);
    }
    for (size_t i = 0; i < got[0].size(); i += 2) {
        ASSERT_NE(got[0][i], nullptr);
        EXPECT_EQ(got[0][i]->fallback(), got[0][i + 1]);
    }
}

TEST(FontTest, NewFontRefusesWhatIsNotAFont) {
    auto f = NewFont("not a font at all", 12);
    ASSERT_FALSE(f.ok());
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(f.error().Message().rfind("font: parse: ", 0), 0u) << f.error().Message();
    auto ok = NewFont(font::PrimaryTTF(), 20);
    ASSERT_TRUE(ok.ok());
    // NewFont leaves the fallback null even for the primary face; DefaultFont sets it when it
    // fills its cache.
    EXPECT_EQ((*ok)->fallback(), nullptr);
}

TEST(FontTest, NullFontMeasuresNothingAndDrawsBitmaps) {
    EXPECT_EQ(Measure(nullptr, "abc"), 0);
    Surface a(40, 10), b(40, 10);
    // Two cells of 8 from x = 2 end at 18.
    EXPECT_EQ(DrawTTF(a, 2, 1, "hi", {9, 8, 7, 255}, nullptr), 18);
    DrawText(b, 2, 1, "hi", {9, 8, 7, 255}, 1);
    EXPECT_EQ(a.Pix(), b.Pix());
}

TEST(FontTest, EmptyTextAndZeroAdvanceDrawNothing) {
    Font* f = DefaultFont(16);
    ASSERT_NE(f, nullptr);
    Surface s(50, 30);
    EXPECT_EQ(DrawTTF(s, 7, 3, "", {255, 255, 255, 255}, f), 7);
    EXPECT_EQ(DrawTTFShadow(s, 7, 3, "", {255, 255, 255, 255}, {0, 0, 0, 255}, f), 7);
    // Asserted first because DrawTTF returns early on a width below 1; with any advance, the
    // checks below would test another path.
    ASSERT_EQ(Measure(f, "\u0301\u0301"), 0);  // combining marks take no advance
    EXPECT_EQ(DrawTTF(s, 7, 3, "\u0301\u0301", {255, 255, 255, 255}, f), 7);
    EXPECT_EQ(painted(s), 0);
}

TEST(FontTest, DrawTTFBlendsCoverageInsideItsImage) {
    Font* f = DefaultFont(16);
    ASSERT_NE(f, nullptr);
    const std::string_view text = "Wg\u0259x";  // ə comes from the fallback
    const int w = Measure(f, text);
    ASSERT_GT(w, 20);
    Surface s(120, 40);
    const int x = 5, y = 4;
    EXPECT_EQ(DrawTTF(s, x, y, text, {0, 0, 255, 255}, f), x + w);
    int full = 0;
    for (int py = 0; py < s.H; py++) {
        for (int px = 0; px < s.W; px++) {
            const Color c = s.At(px, py);
            if (c == kClear) {
                continue;
            }
            EXPECT_GE(px, x);
            // The coverage image is two pixels wider and taller than the measured line, so ink may
            // pass the end x by up to two columns but no further.
            EXPECT_LT(px, x + w + 2);
            EXPECT_GE(py, y);
            EXPECT_LT(py, y + Height(f) + 2);
            EXPECT_EQ(c.R, 0);
            EXPECT_EQ(c.G, 0);
            EXPECT_EQ(c.A, 255);
            full += c.B == 255;
        }
    }
    EXPECT_GT(full, 10);
    // The colour's alpha scales the coverage: c.A · coverage / 255.
    Surface half(120, 40);
    DrawTTF(half, x, y, text, {0, 0, 255, 128}, f);
    for (size_t i = 0; i < half.Pix().size(); i++) {
        // At full alpha the blue channel equals the coverage, so it can stand in for it here:
        // coverage 200 gives 200 · 128 / 255 = 100 at alpha 128.
        EXPECT_EQ(half.Pix()[i].B, s.Pix()[i].B * 128 / 255) << i;
    }
}

TEST(FontTest, ShadowGoesUnderAtOnePixelDownRight) {
    Font* f = DefaultFont(14);
    ASSERT_NE(f, nullptr);
    Surface plain(80, 30), shadowOnly(80, 30), both(80, 30);
    const Color white{255, 255, 255, 255}, black{0, 0, 0, 255};
    const int end = DrawTTF(plain, 3, 2, "Tx", white, f);
    DrawTTF(shadowOnly, 4, 3, "Tx", black, f);
    EXPECT_EQ(DrawTTFShadow(both, 3, 2, "Tx", white, black, f), end);
    // Where the text covers fully, the text wins; where only the shadow is, it shows.
    int shadowShown = 0;
    for (int py = 0; py < 30; py++) {
        for (int px = 0; px < 80; px++) {
            // White means full coverage here, so nothing of the shadow may remain. Partly covered
            // pixels mix both colours and match neither branch.
            if (plain.At(px, py) == white) {
                EXPECT_EQ(both.At(px, py), white);
            } else if (plain.At(px, py) == kClear && shadowOnly.At(px, py) != kClear) {
                EXPECT_EQ(both.At(px, py), shadowOnly.At(px, py));
                shadowShown++;
            }
        }
    }
    // Guards against a vacuous pass in which no pixel showed the shadow alone.
    EXPECT_GT(shadowShown, 0);
}

TEST(TileTest, LabelCentredAtTheTileScale) {
    struct Case {
        int size;
        std::string_view label;
        int scale;
    };
    // 35 and 36 sit on either side of the step in size / 18. The label "wider" is 40 pixels in a
    // tile of 20, so its offset is (20 - 40) / 2 = -10 and it overhangs both sides equally,
    // starting at x = 0.
    const Case cases[] = {{35, "ab", 1}, {36, "ab", 2}, {54, "Q", 3}, {20, "wider", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto fb = framebuffer::FB::NewOffscreen(80, 80);
        auto want = framebuffer::FB::NewOffscreen(80, 80);
        // Both buffers need the same background because the final comparison covers every byte,
        // which also catches stray pixels outside the tile.
        fb->Clear(0xFF000000);
        want->Clear(0xFF000000);
        Tile(*fb, 10, 12, c.size, 6, 0xFF204060, 0xFFFFFFFF, c.label);
        RoundedRect(*want, 10, 12, c.size, c.size, 6, 0xFF204060);
        const int n = static_cast<int>(c.label.size());
        font::DrawText(*want, 10 + (c.size - n * 8 * c.scale) / 2, 12 + (c.size - 8 * c.scale) / 2,
                       c.label, 0xFFFFFFFF, c.scale);
        EXPECT_TRUE(std::equal(fb->BufBytes().begin(), fb->BufBytes().end(),
                               want->BufBytes().begin(), want->BufBytes().end()));
    }
}

}  // namespace
}  // namespace zelko::draw
