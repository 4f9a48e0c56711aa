/*
 * Checks the window frame's shadow, title bar, content area and position limits by drawing on
 * small offscreen screens and comparing single pixels with values worked out by hand. A test that
 * needs a screen first calls make, which fills the shared fb and wm, then holds wm->mu while it
 * calls one window manager method directly. Results are read back from the back buffer, from a
 * returned surface, or from state such as dragTouched. The expected shadow colours come from
 * shaded, which repeats the integer rounding of the drawing code, so the comparisons can be exact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "desktop/wm/buffered.h"
#include "desktop/wm/colors.h"
#include "desktop/wm/frame_testing.h"
#include "desktop/wm/wm.h"
#include "graphics/draw/text.h"

namespace zelko::wm {
namespace {

using testing::At;
using testing::Place;

// Each channel of c darkened by black blended at alpha a, as the framebuffer blends.
Color shaded(Color c, int a) {
    // The division comes before the shift back and drops the fraction, as darken does. Channel
    // 0x20 at alpha 92 gives 32 · 163 / 255 = 20.
    auto ch = [&](int shift) { return ((c >> shift & 0xFF) * (255u - a) / 255u) << shift; };
    return 0xFF000000u | ch(16) | ch(8) | ch(0);
}

// The screen is made by make and not in SetUp because the tests differ in screen size; until make
// has run, both pointers are null.
struct WMFixture : ::testing::Test {
    void make(int w, int h) {
        fb = std::shared_ptr<framebuffer::FB>(framebuffer::FB::NewOffscreen(w, h));
        wm = testing::NewStillWM(fb);
    }
    std::shared_ptr<framebuffer::FB> fb;
    std::shared_ptr<WM> wm;
};

TEST(Frame, IsqrtIsTheFloorOfTheRoot) {
    // Covers the early return for n ≤ 0, both sides of perfect squares, and the top of the int
    // range: 46340² = 2147395600 is the largest square an int holds, so the maximum int still has
    // the root 46340.
    const struct {
        int n, want;
    } cases[] = {
        {-7, 0},
        {0, 0},
        {1, 1},
        {2, 1},
        {3, 1},
        {4, 2},
        {72, 8},
        {99, 9},
        {100, 10},
        {46340 * 46340 - 1, 46339},
        {46340 * 46340, 46340},
        {2147483647, 46340},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WM::isqrtWM(c.n), c.want) << c.n;
    }
    for (int n = 0; n < 100000; n++) {
        // The two inequalities x² ≤ n < (x + 1)² hold for exactly one non-negative x, so no second
        // square root is needed as a reference.
        const int64_t x = WM::isqrtWM(n);
        ASSERT_TRUE(x * x <= n && (x + 1) * (x + 1) > n) << n << " gave " << x;
    }
}

using SoftShadow = WMFixture;

TEST_F(SoftShadow, AlphaFallsWithTheDistanceFromTheBox) {
    make(320, 240);
    base::MutexLock lock(wm->mu);
    fb->Clear(0xFFFFFFFF);  // on white, a pixel's channels are 255 − alpha
    // The right and bottom edges are exclusive: the box's last column is 199, so x 200 is at
    // distance 1 and gets ⌊110 · 11² / 12²⌋ = 92. At the corner pixel (205, 165) dx and dy are 6,
    // the squared distance 72 has the integer root 8, and ⌊110 · 4² / 144⌋ = 12.
    wm->drawSoftShadow(100, 80, 200, 160, 12, 110);
    const struct {
        const char* where;
        int x, y, alpha;
    } cases[] = {
        {"right of the right edge, dx 1", 200, 120, 92},
        {"left of the left edge", 99, 120, 92},
        {"above the top", 150, 79, 92},
        {"below the bottom", 150, 160, 92},
        {"d 10", 209, 120, 3},
        {"d 11", 210, 120, 0},
        {"outside the band", 212, 120, 0},
        {"bottom right corner, dx dy 6, d 8", 205, 165, 12},
        {"top left corner, dx dy 6", 94, 74, 12},
        {"inside the box", 150, 120, 0},
        {"the box's own corner pixel", 199, 159, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(At(*fb, c.x, c.y), shaded(0xFFFFFFFF, c.alpha)) << c.where;
    }

    // A wider shadow: 110 · ((20 − d) / 20)².
    fb->Clear(0xFFFFFFFF);
    // Radius 20 is above the 16 that the look-up table serves, so this call takes the path that
    // computes a root and an alpha for each pixel outside the box's columns; the calls with radius
    // 12 use the table.
    wm->drawSoftShadow(100, 80, 200, 160, 20, 110);
    EXPECT_EQ(At(*fb, 200, 120), shaded(0xFFFFFFFF, 99));  // d 1
    EXPECT_EQ(At(*fb, 214, 120), shaded(0xFFFFFFFF, 6));   // d 15
    EXPECT_EQ(At(*fb, 219, 120), 0xFFFFFFFFu);             // d 20
}

TEST_F(SoftShadow, StaysInsideTheClipAndTheScreen) {
    make(64, 64);
    base::MutexLock lock(wm->mu);
    fb->Clear(0xFFFFFFFF);
    // The box passes the top left corner of the screen; the clip cuts the band at x 22.
    wm->shadowClip = Rect{0, 0, 22, 64};
    wm->drawSoftShadow(-5, -5, 20, 20, 12, 110);
    EXPECT_EQ(At(*fb, 20, 10), shaded(0xFFFFFFFF, 92));
    EXPECT_EQ(At(*fb, 21, 10), shaded(0xFFFFFFFF, 76));  // d 2
    EXPECT_EQ(At(*fb, 22, 10), 0xFFFFFFFFu);             // d 3, outside the clip
    EXPECT_EQ(At(*fb, 10, 20), shaded(0xFFFFFFFF, 92));
    EXPECT_EQ(At(*fb, 0, 0), 0xFFFFFFFFu);

    // An empty clip means no clip. The buffer is not cleared in between, so columns 20 and 21 are
    // now darkened twice; column 22 was cut off before and shows a single pass, ⌊110 · 9² / 144⌋ =
    // 61.
    wm->shadowClip = Rect{};
    wm->drawSoftShadow(-5, -5, 20, 20, 12, 110);
    EXPECT_EQ(At(*fb, 22, 10), shaded(0xFFFFFFFF, 61));
}

using TitleBar = WMFixture;

TEST_F(TitleBar, CornersButtonsAndGradient) {
    make(400, 300);
    Window w;
    w.W = 300;
    const draw::Color clear{};
    const struct {
        bool focused;
        draw::Color top, bottom, button;
    } looks[] = {
        {true, {51, 70, 96, 255}, {40, 56, 80, 255}, {95, 184, 122, 255}},
        {false, {42, 54, 72, 255}, {32, 43, 60, 255}, {74, 83, 96, 255}},
    };
    for (const auto& l : looks) {
        base::MutexLock lock(wm->mu);
        const draw::Surface s = wm->titleBarSurface(w, l.focused);
        ASSERT_EQ(s.W, 300);
        ASSERT_EQ(s.H, 26);
        // Column 60 and its mirror 239 lie clear of the rounded corners and of the last button,
        // which ends near column 57, and the window has no title, so only the gradient shows
        // there.
        EXPECT_EQ(s.At(60, 0), l.top) << l.focused;
        EXPECT_EQ(s.At(60, 25), l.bottom) << l.focused;
        EXPECT_EQ(s.At(299 - 60, 25), l.bottom) << l.focused;
        for (int cx : {15, 33, 51}) {
            EXPECT_EQ(s.At(cx, 13), l.button) << l.focused << " button at " << cx;
        }
        // Column 24 is 9 pixels from the centres at 15 and 33, beyond the button radius of 5.5.
        EXPECT_NE(s.At(24, 13), l.button) << "between the buttons";

        // Transparent pixels of each top corner row by row, outside the circle of radius 7
        // about (7, 7); (0, 0) is transparent and (6, 6) is not.
        const int transparent[] = {4, 3, 2, 1, 0, 0, 0};
        // The counts follow from roundTopCorners, which clears a pixel when (13 − 2i)² + (13 −
        // 2j)² > 196. In row 0 the first term is 169, so columns 0 to 3 go (the last adds 49) and
        // column 4 stays (it adds 25).
        for (int i = 0; i < 7; i++) {
            for (int j = 0; j < 7; j++) {
                const bool want = j < transparent[i];
                EXPECT_EQ(s.At(j, i) == clear, want) << "left corner " << j << "," << i;
                EXPECT_EQ(s.At(299 - j, i) == clear, want) << "right corner " << j << "," << i;
                if (!want) {
                    // The corner has no half-transparent edge: a pixel is either cleared or keeps
                    // the full alpha of the gradient.
                    EXPECT_EQ(s.At(j, i).A, 255) << j << "," << i;
                }
            }
        }
    }
}

// The first column where a bar with the title differs from one without.
int titleStart(WM& wm, int barW, const std::string& title) REQUIRES(wm.mu) {
    // Both bars have the same width and focus, so the title's glyphs are the only thing that can
    // differ.
    Window plain, titled;
    plain.W = titled.W = barW;
    titled.Title = title;
    const draw::Surface a = wm.titleBarSurface(plain, true), b = wm.titleBarSurface(titled, true);
    // Columns are the outer loop, so the first difference found is the leftmost one, whatever its
    // row.
    for (int x = 0; x < barW; x++) {
        for (int y = 0; y < 26; y++) {
            if (a.At(x, y) != b.At(x, y)) return x;
        }
    }
    // Identical bars give −1, which fails the caller's lower bound instead of passing unnoticed.
    return -1;
}

TEST_F(TitleBar, TitleIsCentredButNeverOverTheButtons) {
    make(800, 100);
    // The size must equal the one titleBarSurface uses, or the centred position computed below
    // would not match. Without a font no title is drawn at all, hence the assertion.
    draw::Font* f = draw::DefaultFont(14);
    ASSERT_NE(f, nullptr);
    base::MutexLock lock(wm->mu);
    const std::string shortTitle = "Mail";
    const int centred = (400 - draw::Measure(f, shortTitle)) / 2;
    const struct {
        int barW;
        std::string title;
        int from;
    } cases[] = {
        {400, shortTitle, centred},
        {200, "Mmmm a title much longer than the bar it sits in", 69},
        {120, "M", 69},  // (120 − w) / 2 falls left of the buttons' end
    };
    for (const auto& c : cases) {
        const int x = titleStart(*wm, c.barW, c.title);
        EXPECT_GE(x, c.from) << c.title;
        EXPECT_LT(x, c.from + 3) << c.title;  // the glyph's left bearing
    }
}

using DrawWindow = WMFixture;

TEST_F(DrawWindow, ShadowFrameTitleAndContent) {
    make(400, 300);
    constexpr Color kBack = 0xFF204060, kRed = 0xFFFF0000;
    auto w = std::make_shared<Window>();
    Place(*w, 40, 30, 200, 150);
    Rect got;
    int draws = 0;
    w->Draw = [&](Canvas& c) {
        ++draws;
        got = Rect{c.OriginX(), c.OriginY(), c.OriginX() + c.W, c.OriginY() + c.H};
        c.Fill(kRed);
    };
    base::MutexLock lock(wm->mu);
    wm->wins.push_back(w);
    wm->focus = 0;
    fb->Clear(kBack);
    // notePainted only ever grows this box, so it is emptied to leave just what drawWindow adds.
    wm->dragTouched = Rect{};
    wm->drawWindow(0, *w);

    EXPECT_EQ(draws, 1);
    EXPECT_EQ(got, (Rect{41, 56, 239, 179}));  // (W − 2) × (H − 27) at (X + 1, Y + 26)
    // The window's box, 40 to 240 by 30 to 180, grown by the shadow's 12 pixels on each side.
    EXPECT_EQ(wm->dragTouched, (Rect{28, 18, 252, 192}));
    // Bar positions are offsets from the window's corner (40, 30): the button centred at (15, 13)
    // is at (55, 43). The cut corners show kBack undarkened because the shadow leaves out the
    // whole box, corners included.
    const struct {
        const char* where;
        int x, y;
        Color want;
    } cases[] = {
        {"top left corner: beneath shows", 40, 30, kBack},
        {"top right corner", 239, 30, kBack},
        {"left side", 40, 100, kColFrame},
        {"right side", 239, 100, kColFrame},
        {"bottom", 100, 179, kColFrame},
        {"content's first pixel", 41, 56, kRed},
        {"content's last pixel", 238, 178, kRed},
        {"close button, focused", 55, 43, draw::ToFB({95, 184, 122, 255})},
        {"shadow right of the window", 240, 100, shaded(kBack, 92)},
        {"shadow above the corner", 40, 29, shaded(kBack, 92)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(At(*fb, c.x, c.y), c.want) << c.where;
    }
    EXPECT_NE(At(*fb, 46, 36), kBack) << "inside the corner's circle";

    // No window has index −1, so the bar counts as unfocused. The cached bar was made for the
    // focused look; reusing it would leave the button green. The shadow is now blended twice, so
    // shadow pixels can no longer be compared.
    wm->focus = -1;
    wm->drawWindow(0, *w);
    EXPECT_EQ(At(*fb, 55, 43), draw::ToFB({74, 83, 96, 255})) << "close button, unfocused";

    // The bar is drawn again for a new title, not taken from the last frame.
    auto barPixels = [&] {
        // Samples bar columns 70 to 189 over its full height: right of the buttons, left of the
        // rounded corner, and around the centre where a short title falls.
        std::vector<Color> px;
        for (int y = 30; y < 56; ++y)
            for (int x = 110; x < 230; ++x) px.push_back(At(*fb, x, y));
        return px;
    };
    const std::vector<Color> before = barPixels();
    // Width and focus stay as they were, so the title comparison alone must make drawWindow
    // replace the cached bar.
    w->Title = "Renamed";
    wm->drawWindow(0, *w);
    EXPECT_NE(barPixels(), before) << "the title bar after a new title";
}

TEST_F(DrawWindow, ARunningRendererIsPresentedNotDrawn) {
    make(300, 200);
    Window w;
    Place(w, 10, 10, 100, 80);
    w.Buffered = true;
    int draws = 0;
    w.Draw = [&](Canvas& c) {
        ++draws;
        c.Fill(0xFFFF0000);
    };
    base::MutexLock lock(wm->mu);
    // Without a renderer the window draws like any other.
    wm->drawWindow(0, w);
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(At(*fb, 11, 36), 0xFFFF0000u);

    // With one, only a finished frame of the surface is copied: none yet, so the background.
    w.surf = std::make_shared<winSurface>(98, 53);
    // drawWindow takes a non-null token, together with Buffered, as the sign of a running
    // renderer, so the test needs no real one. The surface has the content's size, (100 − 2) × (80
    // − 27).
    w.stopRender = std::make_shared<base::CancelToken>();
    wm->drawWindow(0, w);
    EXPECT_EQ(draws, 1);
    // The red of the first call is gone because the content area is filled with the background
    // before the surface is presented.
    EXPECT_EQ(At(*fb, 11, 36), kColContentBg);
    w.stopRender.reset();
}

TEST_F(DrawWindow, SurfacesBlendByTheirOwnAlpha) {
    make(4, 2);
    draw::Surface s(3, 1);
    s.Set(0, 0, {255, 0, 0, 255});
    s.Set(1, 0, {0, 0, 255, 128});
    base::MutexLock lock(wm->mu);
    fb->Clear(0xFF808080);
    // Empties the dirty box so that the one read below holds only what blendSurface marks.
    fb->DiscardDirty();
    wm->blendSurface(s, 1, 0);
    EXPECT_EQ(At(*fb, 0, 0), 0xFF808080u);
    EXPECT_EQ(At(*fb, 1, 0), 0xFFFF0000u);  // opaque: replaced
    EXPECT_EQ(At(*fb, 2, 0), 0xFF3F3FBFu);  // (255·128 + 128·127) / 255 = 191, 128·127 / 255 = 63
    EXPECT_EQ(At(*fb, 3, 0), 0xFF808080u);  // transparent: what lies beneath
    framebuffer::Box dirty;
    ASSERT_TRUE(fb->DirtyBox(&dirty));
    // The marked box is the whole visible part of the surface, its transparent third pixel
    // included.
    EXPECT_EQ(dirty, (framebuffer::Box{1, 0, 4, 1}));

    fb->Clear(0xFF808080);
    // The surface's column 0 falls off the screen, so its half-transparent column 1 lands at x 0.
    wm->blendSurface(s, -1, 1);  // cut at the left edge
    EXPECT_EQ(At(*fb, 0, 1), 0xFF3F3FBFu);
    EXPECT_EQ(At(*fb, 0, 0), 0xFF808080u);
}

using ClampWindow = WMFixture;

TEST_F(ClampWindow, AtLeastFortyEightPixelsStayOnScreen) {
    make(1024, 700);
    // X is kept between 48 − W and the screen width − 48: for a width of 300 that is −252 to 976.
    // Values already on a limit must not move.
    const struct {
        int x, w, want;
    } cases[] = {
        {-400, 300, -252}, {1000, 300, 976}, {-252, 300, -252}, {976, 300, 976}, {100, 300, 100},
    };
    for (const auto& c : cases) {
        Window w;
        w.X = c.x;
        w.W = c.w;
        w.H = 200;
        base::MutexLock lock(wm->mu);
        wm->clampWindowPos(w);
        EXPECT_EQ(w.X, c.want) << c.x;
    }
}

TEST_F(ClampWindow, TheTitleBarStaysAboveTheDockTop) {
    make(1024, 700);  // no applications, no dock: the dock top is the screen's height
    // The lowest allowed Y is the dock top minus the bar's 26 rows, 700 − 26 = 674, and the
    // highest position is 0.
    const struct { int y, want; } cases[] = {{690, 674}, {674, 674}, {-30, 0}, {300, 300}};
    for (const auto& c : cases) {
        Window w;
        w.Y = c.y;
        w.W = 300;
        w.H = 200;
        base::MutexLock lock(wm->mu);
        ASSERT_EQ(wm->dockTopY(), 700);
        wm->clampWindowPos(w);
        EXPECT_EQ(w.Y, c.want) << c.y;
    }
}

TEST_F(WMFixture, NotePaintedGrowsTheTouchedBoxOnScreen) {
    make(200, 100);
    base::MutexLock lock(wm->mu);
    wm->dragTouched = Rect{};
    // The steps build on each other, so their order matters: the last adds its on-screen part,
    // {150, 90, 200, 100}, to the box left by the first, and the two between must change nothing.
    const struct {
        Rect r, want;
    } steps[] = {
        {{-10, -10, 20, 20}, {0, 0, 20, 20}},
        {{300, 0, 400, 50}, {0, 0, 20, 20}},  // off screen: nothing
        {{50, 50, 40, 60}, {0, 0, 20, 20}},   // invalid
        {{150, 90, 250, 150}, {0, 0, 200, 100}},
    };
    for (const auto& s : steps) {
        wm->notePainted(s.r);
        EXPECT_EQ(wm->dragTouched, s.want) << s.r.x0 << "," << s.r.y0;
    }
}

}  // namespace
}  // namespace zelko::wm
