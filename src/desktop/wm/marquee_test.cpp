/*
 * Drives the marquee through its states by calling the window manager's methods directly, with no
 * input loop: begin at an anchor, move the pointer, end, then open the choice or draw the band.
 * The tests hold the window manager's lock around these calls, as the input loop does. Besides the
 * chosen tiles they check the dirty bits, which tell what would be repainted, and the pixels of
 * the band.
 */
#include <gtest/gtest.h>

#include "desktop/wm/colors.h"
#include "desktop/wm/telemetry_testing.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::TestClock;

// A 1024 × 768 desktop has five tile rows: tile i is in column i / 5, row i % 5, its square
// at x 30 + 98·column … 97 + 98·column, y 96 + 104·row … 163 + 104·row.
class Marquee : public ::testing::Test {
  protected:
    void SetUp() override {
        base::MutexLock lock(wm->mu);
        // Twelve tiles fill columns 0 and 1 with five each and leave 10 and 11 in column 2.
        for (int i = 0; i < 12; i++)
            wm->apps.push_back(App{"app" + std::to_string(i), "", nullptr});
    }
    // The position goes in first, because marqueeFollow measures from cx and cy.
    void moveTo(int x, int y) REQUIRES(wm->mu) {
        wm->cx = x;
        wm->cy = y;
        wm->marqueeFollow();
    }

    TestClock clock;
    std::shared_ptr<WM> wm = testing::newTestWM(clock);
};

TEST_F(Marquee, APlainClickClearsTheChoice) {
    base::MutexLock lock(wm->mu);
    wm->marquee.chosen = {1, 3};
    wm->focus = 0;
    wm->clearDirty();
    wm->beginMarquee(300, 300);
    EXPECT_EQ(wm->focus, -1);
    // 50 is the icons, bar and cursor bits together; 34, further down, is the same without the
    // bar.
    EXPECT_EQ(wm->peekDirty(), 50u);
    moveTo(303, 297);  // 3 pixels in both axes: still a click
    EXPECT_FALSE(wm->marquee.active);
    // Below the threshold the old choice is left alone; it is endMarquee that clears it.
    EXPECT_EQ(wm->marquee.chosen, (std::set<int>{1, 3}));
    wm->clearDirty();
    wm->endMarquee();
    EXPECT_TRUE(wm->marquee.chosen.empty());
    EXPECT_FALSE(wm->marquee.armed);
    EXPECT_EQ(wm->peekDirty(), 34u);
    // Without a marquee, following and ending do nothing.
    wm->clearDirty();
    wm->marquee.chosen = {2};
    moveTo(500, 500);
    wm->endMarquee();
    EXPECT_EQ(wm->marquee.chosen, (std::set<int>{2}));
    EXPECT_EQ(wm->peekDirty(), 0u);
}

TEST_F(Marquee, ChoosesEveryTileItTouches) {
    const struct {
        int x0, y0, x1, y1;  // the anchor and the pointer
        std::set<int> want;
    } cases[] = {
        {60, 120, 64, 120, {0}},            // 4 pixels: a marquee
        {60, 120, 127, 199, {0}},           // one short of column 1 and row 1
        {60, 120, 128, 199, {0, 5}},        // column 1 touched at the last column only
        {60, 120, 127, 200, {0, 1}},        // row 1 touched at the last row only
        {128, 200, 60, 120, {0, 1, 5, 6}},  // dragged up and to the left
        {99, 165, 127, 199, {}},            // the gap between four tiles
        {300, 600, 200, 90, {10, 11}},      // column 2 holds two applications
        {0, 0, 1023, 767, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    // The clock stands still here, yet the choice follows every move: it is computed before the
    // repaint limit is looked at. The band includes the pointer's pixel, so a pointer at x 127
    // gives a right edge of 128, where column 1 starts, and just misses it; at 128 it overlaps by
    // one pixel column.
    for (const auto& c : cases) {
        base::MutexLock lock(wm->mu);
        wm->cx = c.x0;
        wm->cy = c.y0;
        wm->beginMarquee(c.x0, c.y0);
        moveTo(c.x1, c.y1);
        EXPECT_TRUE(wm->marquee.active);
        wm->endMarquee();
        EXPECT_EQ(wm->marquee.chosen, c.want)
            << c.x0 << "," << c.y0 << " → " << c.x1 << "," << c.y1;
        for (int i = 0; i < 12; i++) EXPECT_EQ(wm->tileChosen(i), c.want.count(i) == 1) << i;
        EXPECT_FALSE(wm->marquee.active || wm->marquee.armed);
    }
}

TEST_F(Marquee, RectangleIncludesBothCornersAndStaysOnScreen) {
    base::MutexLock lock(wm->mu);
    wm->beginMarquee(10, 20);
    wm->cx = 5;
    wm->cy = 40;
    EXPECT_EQ(wm->marqueeRect(), (Rect{5, 20, 11, 41}));
    wm->beginMarquee(1020, 760);
    wm->cx = 1030;
    wm->cy = 770;
    // The pointer is past the 1024 × 768 screen, so the far corner is clamped to its size.
    EXPECT_EQ(wm->marqueeRect(), (Rect{1020, 760, 1024, 768}));
    EXPECT_TRUE(wm->tilesIn(Rect{}).empty());
    // No width, though it lies across tile 0: an empty rectangle touches nothing.
    EXPECT_TRUE(wm->tilesIn(Rect{40, 100, 40, 200}).empty());
}

TEST_F(Marquee, RepaintsAtMostEvery16ms) {
    base::MutexLock lock(wm->mu);
    wm->beginMarquee(300, 300);
    const struct {
        std::chrono::milliseconds t;
        uint32_t dirty;
    } steps[] = {{0ms, 34}, {5ms, 0}, {15ms, 0}, {16ms, 34}, {20ms, 0}, {40ms, 34}};
    // Already 10 px from the anchor, so the first move activates the marquee. The 16 ms run from
    // the last repaint, not the last move: 20 ms is 4 after the one at 16 and is skipped, 40 is 24
    // after it and paints.
    int x = 310;
    for (const auto& s : steps) {
        clock.set(s.t);
        wm->clearDirty();
        moveTo(x++, 310);
        EXPECT_EQ(wm->peekDirty(), s.dirty) << s.t.count();
    }
}

TEST_F(Marquee, OpenChosen) {
    base::MutexLock lock(wm->mu);
    wm->clearDirty();
    // With nothing chosen it returns false and leaves the dirty bits alone.
    EXPECT_FALSE(wm->openChosen());
    EXPECT_EQ(wm->peekDirty(), 0u);
    wm->marquee.chosen = {0, 7};
    EXPECT_TRUE(wm->openChosen());
    EXPECT_TRUE(wm->marquee.chosen.empty());
    EXPECT_EQ(wm->peekDirty(), kDirtyIcons);
}

TEST_F(Marquee, Draw) {
    const Color kBack = 0xff204060;
    wm->fb->Clear(kBack);
    // The tint comes from the same blend on a single pixel, so the test does not repeat the
    // blending arithmetic.
    auto want = framebuffer::FB::NewOffscreen(1, 1);
    want->Clear(kBack);
    want->BlendPixel(0, 0, 79, 157, 255, 56);
    const Color kTint = at(*want, 0, 0);

    base::MutexLock lock(wm->mu);
    wm->beginMarquee(100, 100);
    wm->cx = 102;
    wm->cy = 101;
    wm->drawMarquee();  // armed only: nothing
    EXPECT_EQ(at(*wm->fb, 100, 100), kBack);
    // The band is now x 100 to 120 and y 100 to 110, both ends included. The border covers the
    // outermost pixels, the tint shows from 101 to 119 and 101 to 109, and one pixel further out
    // the background is untouched.
    moveTo(120, 110);
    wm->drawMarquee();
    const struct {
        int x, y;
        Color want;
    } pixels[] = {
        {100, 100, kColMarqueeBorder},
        {120, 110, kColMarqueeBorder},
        {110, 100, kColMarqueeBorder},
        {100, 105, kColMarqueeBorder},
        {120, 105, kColMarqueeBorder},
        {110, 110, kColMarqueeBorder},
        {101, 101, kTint},
        {119, 109, kTint},
        {99, 105, kBack},
        {121, 105, kBack},
        {110, 111, kBack},
        {110, 99, kBack},
    };
    for (const auto& p : pixels) EXPECT_EQ(at(*wm->fb, p.x, p.y), p.want) << p.x << "," << p.y;
}

}  // namespace
}  // namespace zelko::wm
