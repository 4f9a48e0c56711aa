/*
 * Holds the drawing operations of Surface and the FB helpers to results worked out apart from
 * their row loops. A small table fixes SetBlend first; referenceBlend then applies it pixel by
 * pixel as the measure for fills and blits, while blendOf repeats the rule with a plain division
 * for the exhaustive run. Clipping and rounded corners are compared with literal pictures. Blit
 * has one path for an FB and one for other targets, so LogTarget records the second and
 * PlainTarget sends it onto an FB to compare bytes and dirty box with the first. The tests share
 * no surfaces or buffers, so their order does not matter.
 */
#include "graphics/draw/surface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/draw/draw_testing.h"
#include "graphics/draw/internal/pixel.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::draw {
namespace {

using ::testing::ElementsAre;
using testing::Noise;
using testing::Picture;

constexpr Color kWhite{255, 255, 255, 255};
constexpr Color kClear{};

// The blend rule one pixel at a time, as the operations that batch it must reproduce.
void referenceBlend(Surface& s, int x, int y, Color c) {
    // SetBlend drops coordinates outside s, so callers can walk a whole source picture without
    // clipping it themselves.
    s.SetBlend(x, y, c.R, c.G, c.B, c.A);
}

TEST(Div255, ExactOverTheBlendRange) {
    // The weights a and 255 − a add up to 255, so s·a + d·(255 − a) is at most 255·255 = 65,025;
    // beyond that the blend needs no exactness.
    for (uint32_t x = 0; x <= 255 * 255; ++x) {
        ASSERT_EQ(internal::Div255(x), x / 255) << x;
    }
}

TEST(SetBlend, Rule) {
    struct Case {
        Color before;
        Color src;  // its A is the alpha
        Color after;
    };
    const Case cases[] = {
        // Onto transparent black: the destination counts as black, the result is opaque.
        {{0, 0, 0, 0}, {255, 255, 255, 128}, {128, 128, 128, 255}},
        // Alpha 0 leaves the pixel alone, its alpha included.
        {{10, 20, 30, 40}, {255, 255, 255, 0}, {10, 20, 30, 40}},
        // Alpha 255 replaces outright.
        {{10, 20, 30, 40}, {1, 2, 3, 255}, {1, 2, 3, 255}},
        // (200·100 + 10·155) / 255 = 84.5 → 84 and so on, truncated.
        {{10, 20, 30, 77}, {200, 100, 50, 100}, {84, 51, 37, 255}},
    };
    for (const Case& c : cases) {
        Surface s(1, 1);
        s.Set(0, 0, c.before);
        s.SetBlend(0, 0, c.src.R, c.src.G, c.src.B, c.src.A);
        EXPECT_EQ(s.At(0, 0), c.after);
    }
}

TEST(Surface, PixelsOutsideAreIgnored) {
    Surface s(2, 2);
    // One step past each edge. Without the range check (2, 0) would be index 2 of the row-major
    // pixels, which is (0, 1), so the picture below also proves that nothing wrapped into the next
    // row.
    for (auto [x, y] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{2, 0}, std::pair{0, 2}}) {
        s.Set(x, y, kWhite);
        s.SetBlend(x, y, 255, 255, 255, 255);
        EXPECT_EQ(s.At(x, y), kClear);
    }
    EXPECT_THAT(Picture(s, {{kClear, '.'}}), ElementsAre("..", ".."));
    // The negative width becomes 0 before the sides are multiplied, so the pixel count is 0·2 = 0
    // and not a huge unsigned number.
    EXPECT_EQ(NewSurface(-3, 2).Pix().size(), 0u);
}

TEST(Surface, FillRectClips) {
    struct Case {
        int x, y, w, h;
        std::vector<std::string> want;
    };
    // The third case has x + w beyond the range of int and must still clip to columns 2..3. The
    // last one ends exactly at column 0 and row 0, which are exclusive ends, so it covers nothing.
    const Case cases[] = {
        {1, 1, 2, 1, {"....", ".##.", "...."}},
        {-1, -1, 3, 2, {"##..", "....", "...."}},
        {2, 1, 2147483647, 2147483647, {"....", "..##", "..##"}},
        {-5, 0, 3, 3, {"....", "....", "...."}},
        {0, 0, -2, 3, {"....", "....", "...."}},
        {-2147483647, -2147483647, 2147483647, 2147483647, {"....", "....", "...."}},
    };
    for (const Case& c : cases) {
        Surface s(4, 3);
        s.FillRect(c.x, c.y, c.w, c.h, kWhite);
        EXPECT_EQ(Picture(s, {{kClear, '.'}, {kWhite, '#'}}), c.want)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

TEST(Surface, FillRectBlendIsSetBlendOnEachPixel) {
    // Alphas 0 and 255 leave FillRectBlend early, by a return and by FillRect; the four between
    // them go through blendRun.
    for (uint8_t a : {0, 1, 100, 128, 254, 255}) {
        const Color c{200, 40, 90, a};
        Surface got = Noise(7, 5, 1), want = got;
        // Columns −2..3 and rows 1..9 clip to columns 0..3 and rows 1..4 of the 7 × 5 surface,
        // hence the loop bounds below. Comparing all pixels also catches writes outside that area.
        got.FillRectBlend(-2, 1, 6, 9, c);
        for (int y = 1; y < 5; ++y) {
            for (int x = 0; x < 4; ++x) {
                referenceBlend(want, x, y, c);
            }
        }
        EXPECT_EQ(got.Pix(), want.Pix()) << int{a};
    }
}

TEST(Surface, BlitSurfaceBlendsEachPixelWithItsOwnAlpha) {
    const Surface src = Noise(5, 4, 7);
    // At (0, 0) the rows are five pixels wide, a group of four and one left over; at (−2, −1)
    // three remain, too few for a group. (−5, 0) ends just left of the surface and (9, 9) starts
    // beyond it, so both must change nothing.
    for (auto [x, y] :
         {std::pair{0, 0}, std::pair{-2, -1}, std::pair{4, 3}, std::pair{-5, 0}, std::pair{9, 9}}) {
        Surface got = Noise(8, 6, 3), want = got;
        got.BlitSurface(src, x, y);
        for (int i = 0; i < src.H; ++i) {
            for (int j = 0; j < src.W; ++j) {
                referenceBlend(want, x + j, y + i, src.At(j, i));
            }
        }
        EXPECT_EQ(got.Pix(), want.Pix()) << x << "," << y;
    }
}

// The blend rule with a plain division, as an oracle for the row loops.
Color blendOf(Color d, Color s) {
    // Alpha 0 has to return d whole: the formula would keep the colour but turn the alpha into
    // 255.
    if (s.A == 0) {
        return d;
    }
    auto ch = [&s](int sv, int dv) {
        return static_cast<uint8_t>((sv * s.A + dv * (255 - s.A)) / 255);
    };
    return {ch(s.R, d.R), ch(s.G, d.G), ch(s.B, d.B), 255};
}

TEST(Surface, BlendsExactOverEveryValue) {
    // Row a holds every pair of source and destination channel values at alpha a, three
    // pairs a pixel, so one blit runs them all through the row loops.
    constexpr int kPairs = 256 * 256, kW = (kPairs + 2) / 3;
    // 65,536 pairs at three a pixel need 21,846 pixels a row, which have 65,538 channels, two more
    // than there are pairs.
    Surface src(kW, 256), dst(kW, 256);
    for (int a = 0; a < 256; ++a) {
        Color* s = src.Row(a);
        Color* d = dst.Row(a);
        for (int k = 0; k < 3 * kW; ++k) {
            // The modulo fills those last two channels with pairs 0 and 1 again.
            const int pair = k % kPairs;
            // The high byte is the source value and the low byte the destination's: pair 0x1234
            // blends 0x12 into 0x34.
            const auto sv = static_cast<uint8_t>(pair >> 8), dv = static_cast<uint8_t>(pair);
            // The arrays let k choose a channel by number: k = 7 is the G of pixel 2.
            uint8_t* sc[3] = {&s[k / 3].R, &s[k / 3].G, &s[k / 3].B};
            uint8_t* dc[3] = {&d[k / 3].R, &d[k / 3].G, &d[k / 3].B};
            *sc[k % 3] = sv;
            *dc[k % 3] = dv;
        }
        for (int x = 0; x < kW; ++x) {
            s[x].A = static_cast<uint8_t>(a);
            // The destination alpha varies along the row because row 0 must keep it as it is,
            // while the other rows must replace it with 255.
            d[x].A = static_cast<uint8_t>(x);
        }
    }
    Surface blended = dst;
    blended.BlitSurface(src, 0, 0);
    std::vector<Color> want(dst.Pix().size());
    for (size_t i = 0; i < want.size(); ++i) {
        want[i] = blendOf(dst.Pix()[i], src.Pix()[i]);
    }
    EXPECT_TRUE(blended.Pix() == want);

    // A colour over every destination value at every alpha; the multiply over every pair.
    Surface grid(256, 256);
    // Along a row R takes each value once as x and B once as x ^ y, so the fill meets all
    // destination values at each alpha in those two channels; G is the row number.
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            grid.Set(x, y,
                     {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x ^ y),
                      static_cast<uint8_t>(x + y)});
        }
    }
    Surface filled = grid;
    for (int a = 0; a < 256; ++a) {
        // Row a gets alpha a, so the check below can take the alpha from y.
        filled.FillRectBlend(0, a, 256, 1, {200, 7, 99, static_cast<uint8_t>(a)});
    }
    Surface factor(256, 256), mul = grid;
    // R pairs grid's x with y, G pairs y with x, and B pairs x ^ y with 255 − x, so each channel
    // meets all 65,536 products. The factor's alpha is 0 throughout, yet it must still multiply.
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            factor.Set(x, y,
                       {static_cast<uint8_t>(y), static_cast<uint8_t>(x),
                        static_cast<uint8_t>(255 - x), 0});
        }
    }
    mul.BlitMul(factor, 0, 0);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const Color d = grid.At(x, y), f = factor.At(x, y);
            ASSERT_EQ(filled.At(x, y), blendOf(d, {200, 7, 99, static_cast<uint8_t>(y)}))
                << x << "," << y;
            // The parentheses around Color{...} are needed: the macro would otherwise split its
            // arguments at the commas inside the braces.
            ASSERT_EQ(mul.At(x, y), (Color{static_cast<uint8_t>(d.R * f.R / 255),
                                           static_cast<uint8_t>(d.G * f.G / 255),
                                           static_cast<uint8_t>(d.B * f.B / 255), d.A}))
                << x << "," << y;
        }
    }
}

TEST(Surface, BlitOntoItselfGoesPixelByPixel) {
    // With (1, 0) each pixel written is the next one read, so a change runs along the row; reading
    // four at a time would use old values and give another picture. With (0, 1) the change runs
    // from row to row instead.
    for (auto [x, y] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{-1, -1}, std::pair{3, 1}}) {
        Surface got = Noise(9, 4, 21), want = got, mulGot = got, mulWant = got;
        got.BlitSurface(got, x, y);
        mulGot.BlitMul(mulGot, x, y);
        for (int i = 0; i < want.H; ++i) {
            for (int j = 0; j < want.W; ++j) {
                // The source is read from want while want is being changed, so the row-by-row,
                // left-to-right order of these loops is part of the expected result.
                referenceBlend(want, x + j, y + i, want.At(j, i));
                const Color d = mulWant.At(x + j, y + i), s = mulWant.At(j, i);
                // Off the surface At gives transparent black and Set does nothing, so those steps
                // are harmless.
                mulWant.Set(
                    x + j, y + i,
                    {static_cast<uint8_t>(d.R * s.R / 255), static_cast<uint8_t>(d.G * s.G / 255),
                     static_cast<uint8_t>(d.B * s.B / 255), d.A});
            }
        }
        EXPECT_EQ(got.Pix(), want.Pix()) << x << "," << y;
        EXPECT_EQ(mulGot.Pix(), mulWant.Pix()) << x << "," << y;
    }
}

TEST(Surface, BlitMul) {
    Surface dst(3, 1);
    dst.Set(0, 0, {200, 100, 50, 77});
    dst.Set(1, 0, {200, 100, 50, 77});
    dst.Set(2, 0, {200, 100, 50, 77});
    Surface src(3, 1);
    src.Set(0, 0, {255, 255, 255, 0});  // white: unchanged, the source alpha unused
    src.Set(1, 0, {0, 0, 0, 255});      // black
    src.Set(2, 0, {128, 64, 255, 10});  // 200·128/255 = 100.4 → 100 ...
    dst.BlitMul(src, 0, 0);
    EXPECT_THAT(dst.Pix(),
                ElementsAre(Color{200, 100, 50, 77}, Color{0, 0, 0, 77}, Color{100, 25, 50, 77}));
    // Clipped on both sides.
    Surface big(2, 2);
    big.Fill({255, 255, 255, 9});
    // Source columns 1 and 2 land in row 1. White times a colour is that colour, 255·128/255 =
    // 128, and the alpha 9 stays.
    big.BlitMul(src, -1, 1);
    EXPECT_THAT(big.Pix(), ElementsAre(Color{255, 255, 255, 9}, Color{255, 255, 255, 9},
                                       Color{0, 0, 0, 9}, Color{128, 64, 255, 9}));
}

// A target that logs every call.
class LogTarget : public Target {
  public:
    struct Call {
        int x, y;
        framebuffer::Color c;
        bool operator==(const Call&) const = default;
    };
    LogTarget(int w, int h) : w_(w), h_(h) {}
    void Pixel(int x, int y, framebuffer::Color c) override { calls.push_back({x, y, c}); }
    std::pair<int, int> Size() const override {
        ++sizes;
        return {w_, h_};
    }
    std::vector<Call> calls;
    // Counts the Size calls, and is mutable because Size is const; Blit is expected to ask once,
    // before its loops.
    mutable int sizes = 0;

  private:
    int w_, h_;
};

TEST(Blit, OntoATargetEveryVisiblePixelOpaque) {
    Surface s(3, 2);
    s.Set(0, 0, {1, 2, 3, 1});  // alpha 1: drawn fully opaque
    s.Set(1, 0, {9, 9, 9, 0});  // alpha 0: not drawn
    s.Set(2, 0, {4, 5, 6, 255});
    s.Set(0, 1, {7, 8, 9, 128});
    s.Set(2, 1, {10, 11, 12, 200});
    LogTarget t(3, 2);
    s.Blit(t, 1, 0);  // column 2 of the source falls off the right
    EXPECT_EQ(t.sizes, 1);
    // Source pixels (1, 0) and (1, 1) have alpha 0, the second because it was never set, so column
    // 0 of the source gives the only two calls, in row order.
    EXPECT_THAT(t.calls,
                ElementsAre(LogTarget::Call{1, 0, 0xFF010203}, LogTarget::Call{1, 1, 0xFF070809}));
    LogTarget u(3, 2);
    // Only source pixel (2, 1) lands, at (0, 0).
    s.Blit(u, -2, -1);
    EXPECT_THAT(u.calls, ElementsAre(LogTarget::Call{0, 0, 0xFF0A0B0C}));
}

// An FB seen only as a Target, so the per-pixel path draws onto it.
class PlainTarget : public Target {
  public:
    explicit PlainTarget(framebuffer::FB& fb) : fb_(fb) {}
    void Pixel(int x, int y, framebuffer::Color c) override { fb_.PutPixel(x, y, c); }
    std::pair<int, int> Size() const override { return fb_.Size(); }

  private:
    // Borrowed, not owned: the FB must outlive the wrapper.
    framebuffer::FB& fb_;
};

TEST(Blit, OntoAnFBAsPixelByPixel) {
    Surface src = Noise(6, 5, 11);
    Surface ring(6, 5);  // opaque only on its border: the dirty box is the border's
    ring.FillRect(1, 1, 4, 3, {1, 1, 1, 255});
    // FillRect writes the transparent colour as it is, which cuts a 2 × 1 hole into the block; a
    // blend with alpha 0 would change nothing.
    ring.FillRect(2, 2, 2, 1, {});
    Surface clear(4, 4);
    struct Case {
        const Surface* src;
        int x, y;
    };
    // The source at (−6, 0) lies wholly left of the FB and clear has no visible pixel, so these
    // two cases check that neither path marks anything dirty.
    const Case cases[] = {{&src, 0, 0},  {&src, -3, -2},  {&src, 5, 4},  {&src, -6, 0},
                          {&ring, 2, 1}, {&ring, -1, -1}, {&clear, 1, 1}};
    for (const Case& c : cases) {
        auto fast = framebuffer::FB::NewOffscreen(8, 7);
        auto slow = framebuffer::FB::NewOffscreen(8, 7);
        fast->Clear(0x11223344);
        slow->Clear(0x11223344);
        // Dropped after the clear, so that the boxes read below come from the blits alone.
        fast->DiscardDirty();
        slow->DiscardDirty();
        c.src->Blit(*fast, c.x, c.y);
        PlainTarget plain(*slow);
        c.src->Blit(plain, c.x, c.y);
        EXPECT_TRUE(
            std::equal(fast->BufBytes().begin(), fast->BufBytes().end(), slow->BufBytes().begin()))
            << c.x << "," << c.y;
        framebuffer::Box fastBox, slowBox;
        const bool fastDirty = fast->DirtyBox(&fastBox), slowDirty = slow->DirtyBox(&slowBox);
        EXPECT_EQ(fastDirty, slowDirty) << c.x << "," << c.y;
        EXPECT_EQ(fastBox, slowBox) << c.x << "," << c.y;
    }
}

TEST(Blit, OntoAnFBWithWideRows) {
    // A view's rows are its parent's stride apart.
    auto parent = framebuffer::FB::NewOffscreen(10, 4);
    auto view = parent->View(3, 2);
    Surface s(2, 2);
    s.Fill({0x10, 0x20, 0x30, 5});
    // Source pixels (1, 0) and (0, 1) would fall on (3, 1) and (2, 2), which exist in the parent
    // but not in the view; the two zero checks show that the view's size does the clipping.
    s.Blit(*view, 2, 1);  // one pixel lands, the rest is off the view
    EXPECT_EQ(parent->ToRGBA().At(2, 1)[0], 0x10);
    EXPECT_EQ(parent->ToRGBA().At(3, 1)[0], 0);
    EXPECT_EQ(parent->ToRGBA().At(2, 2)[0], 0);
    framebuffer::Box box;
    ASSERT_TRUE(view->DirtyBox(&box));
    // The far corner is exclusive: 2..3 by 1..2 is one pixel.
    EXPECT_EQ(box, (framebuffer::Box{2, 1, 3, 2}));
}

TEST(DrawRGBA, CopiesBytesUnblended) {
    image::RGBA img = image::RGBA::New(image::Rect{5, 7, 7, 9});  // 2 × 2 away from (0, 0)
    const uint8_t bytes[4][4] = {{1, 2, 3, 0}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 255}};
    std::memcpy(img.At(5, 7), bytes[0], 4);
    std::memcpy(img.At(6, 7), bytes[1], 4);
    std::memcpy(img.At(5, 8), bytes[2], 4);
    std::memcpy(img.At(6, 8), bytes[3], 4);
    Surface s(2, 2);
    s.Fill(kWhite);
    // Row 0 of the picture falls off the top and column 1 off the right, so only bytes[2], at
    // column 0 of row 1, lands, at (1, 0).
    s.DrawRGBA(img, 1, -1);
    EXPECT_THAT(s.Pix(), ElementsAre(kWhite, Color{8, 9, 10, 11}, kWhite, kWhite));
    s.DrawRGBA(img, 0, 0);
    EXPECT_THAT(s.Pix(), ElementsAre(Color{1, 2, 3, 0}, Color{4, 5, 6, 7}, Color{8, 9, 10, 11},
                                     Color{12, 13, 14, 255}));
}

TEST(Lerp, TruncatesOrRounds) {
    const Color black{0, 0, 0, 0}, white{255, 255, 255, 255};
    EXPECT_EQ(LerpColor(black, white, 0.5), (Color{127, 127, 127, 127}));
    EXPECT_EQ(LerpColor(white, black, 0.5), (Color{127, 127, 127, 127}));
    // 12.5 → 12, 175, 63.75 → 63 and 191.25 → 191: the fraction is dropped whether the channel
    // rises or falls.
    EXPECT_EQ(LerpColor({10, 200, 0, 255}, {20, 100, 255, 0}, 0.25), (Color{12, 175, 63, 191}));
    EXPECT_EQ(LerpColor(black, white, 0), black);
    EXPECT_EQ(LerpColor(black, white, 1), white);

    EXPECT_EQ(Lerp(0xFF000000, 0xFFFFFFFF, 0.5), 0xFF808080u);
    // Clamped to t = 1, and the alpha byte comes out 0xFF although both inputs have 0x00.
    EXPECT_EQ(Lerp(0x00102030, 0x00405060, 1.7), 0xFF405060u);
    EXPECT_EQ(Lerp(0x00102030, 0x00405060, -3), 0xFF102030u);
    // 0.0 / 0.0 is NaN, which fails both comparisons of the clamp and so ends as 0.
    EXPECT_EQ(Lerp(0x00102030, 0x00405060, 0.0 / 0.0), 0xFF102030u);
    EXPECT_EQ(Lerp(0xFF0A0000, 0xFF000000, 0.25), 0xFF080000u);  // 7.5 + 0.5 → 8
}

TEST(GradientV, OneFillARow) {
    struct Case {
        int y, h;
        std::vector<framebuffer::Color> rows;  // the first column of rows 0..3
    };
    // In the third case row 0 is the gradient's second row, so it gets t = 1/2 and not 0: clipping
    // must not restart the gradient.
    const Case cases[] = {
        {1, 1, {0, 0xFF000000, 0, 0}},  // h = 1: the top colour
        {0, 3, {0xFF000000, 0xFF808080, 0xFFFFFFFF, 0}},
        {-1, 3, {0xFF808080, 0xFFFFFFFF, 0, 0}},  // the first row off the FB
        {1, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        auto fb = framebuffer::FB::NewOffscreen(3, 4);
        // Columns 1..5 are asked of an FB three wide, so columns 1 and 2 are filled.
        GradientV(*fb, 1, c.y, 5, c.h, 0xFF000000, 0xFFFFFFFF);
        std::vector<framebuffer::Color> rows, rightEdge;
        for (int y = 0; y < 4; ++y) {
            uint32_t left, right;
            // Four bytes a pixel: offset 4 is column 1, where the gradient starts, and offset 8 is
            // column 2, the last.
            std::memcpy(&left, fb->BufBytes().data() + y * fb->Stride() + 4, 4);
            std::memcpy(&right, fb->BufBytes().data() + y * fb->Stride() + 8, 4);
            rows.push_back(left);
            EXPECT_EQ(left, right);
        }
        EXPECT_EQ(rows, c.rows) << c.y << " " << c.h;
    }
}

std::vector<std::string> fbPicture(const framebuffer::FB& fb) {
    std::vector<std::string> rows;
    for (int y = 0; y < fb.H(); ++y) {
        std::string row;
        for (int x = 0; x < fb.W(); ++x) {
            // Looks at the first byte of each pixel alone, which suffices for white on an empty
            // FB; opaque black would show as a dot.
            row += fb.BufBytes()[static_cast<size_t>(y * fb.Stride() + x * 4)] ? '#' : '.';
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(RoundedRectFB, RadiusClamps) {
    struct Case {
        int r;
        std::vector<std::string> want;
    };
    // For radius 2 the top row is inset by 2 − √(4 − 4) = 2 and the next by 2 − ⌊√(4 − 1)⌋ = 1,
    // and the bottom rows mirror them. Radius 10 is cut to the smaller of 6/2 and 4/2, which is 2
    // again.
    const std::vector<std::string> round = {"....##..", "...####.", "...####.", "....##.."};
    const std::vector<std::string> plain = {"..######", "..######", "..######", "..######"};
    const Case cases[] = {
        {2, round}, {10, round},  // above half the height: as with exactly that half
        {0, plain}, {-4, plain}, {1, {"...####.", "..######", "..######", "...####."}},
    };
    for (const Case& c : cases) {
        auto fb = framebuffer::FB::NewOffscreen(8, 4);
        RoundedRect(*fb, 2, 0, 6, 4, c.r, 0xFFFFFFFF);
        EXPECT_EQ(fbPicture(*fb), c.want) << c.r;
    }
}

}  // namespace
}  // namespace zelko::draw
