/*
 * Checks the pace ladder's arithmetic on plain values, then the WM's present and animation timing
 * on a test desk whose clock moves only by advance. Timing tests set lastPresent, lastAnim or
 * lastPtrActivity from the desk's clock, advance to just before or exactly onto a boundary, and
 * look at the answer.
 */
#include "desktop/wm/pace.h"

#include <gtest/gtest.h>

#include "desktop/wm/compositor_testing.h"
#include "desktop/wm/window.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {
namespace {

// Steps outside the ladder are covered too: -2 reads as 13 ms and is returned unchanged when the
// target is no higher, while 9 reads as 610 ms and comes down to 8.
TEST(Pace, AdjustMovesOneRungTowardTheComposeTime) {
    const struct {
        int step;
        double ms;
        int want;
    } cases[] = {
        {0, 5.0, 0},    {0, 20.0, 1}, {3, 12.9, 2},  {4, 89.4, 4}, {4, 89.5, 5},
        {8, 1000.0, 8}, {8, 0.0, 7},  {-2, 0.0, -2}, {9, 5.0, 8},  {2, 34.0, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(adjustPace(c.step, c.ms), c.want) << c.step << " " << c.ms;
    }
    // Steady compose times settle on their rung.
    int step = 0;
    // 40 ms snaps up to 55, which is rung 3, so three rounds get there; the rest show that the
    // step does not swing around its rung.
    for (int i = 0; i < 20; i++) {
        step = adjustPace(step, 40.0);
    }
    EXPECT_EQ(fiboPaceMs(step), 55);
    for (int i = 0; i < 20; i++) {
        step = adjustPace(step, 5.0);
    }
    EXPECT_EQ(step, 0);
}

TEST(Pace, Snaps) {
    // 72 lies 17 from both 55 and 89, and a tie goes to the smaller. 16.5 rounds to 17, 4 from
    // both 13 and 21, so again 13; 17.5 rounds to 18 and is nearer to 21.
    const struct {
        double x;
        int64_t want;
    } nearest[] = {{60, 55},    {72, 55}, {75, 89},   {0.4, 13},
                   {5000, 610}, {-7, 13}, {16.5, 13}, {17.5, 21}};
    for (const auto& c : nearest) {
        EXPECT_EQ(SnapPaceNearest(c.x), c.want) << c.x;
    }
    EXPECT_EQ(SnapPaceUp(0), 13);
    EXPECT_EQ(SnapPaceUp(14), 21);
    EXPECT_EQ(SnapPaceUp(610), 610);
    EXPECT_EQ(SnapPaceUp(611), 610);
}

TEST(Pace, ValuesAndAnimationPeriods) {
    EXPECT_EQ(fiboPaceMs(-1), 13);
    EXPECT_EQ(fiboPaceMs(99), 610);
    EXPECT_EQ(paceInitialTick, std::chrono::milliseconds(233));
    EXPECT_EQ(paceLogPtrGap, std::chrono::milliseconds(377));
    EXPECT_EQ(paceRateWindow, std::chrono::milliseconds(610));
    EXPECT_EQ(paceLogComposeMs, 34);
    EXPECT_EQ(pacePointerBox, 21);
    EXPECT_EQ(PaceSnakeStep, std::chrono::milliseconds(144));
    Window w;
    EXPECT_EQ(animPeriod(w), std::chrono::milliseconds(233));
    w.AnimHz = 30;
    // The division drops the fraction: 1,000,000,000 / 30 gives 33,333,333.
    EXPECT_EQ(animPeriod(w), std::chrono::nanoseconds(33'333'333));
}

using namespace std::chrono_literals;
using testing::TestDesk;

TEST(Pace, ShouldPresentSpacesPointerAndDragPresents) {
    // Pointer presents are held to rung 0 (13 ms) even at step 5, whose period is 144 ms; a drag
    // follows the current step, so at rung 3 it waits for 55 ms.
    const struct {
        const char* name;
        uint32_t bits;
        bool dragging;
        int step;
        bool moved;
        std::chrono::milliseconds since;
        bool want;
    } cases[] = {
        {"nothing changed", 0, false, 0, false, 100ms, false},
        {"pointer moved after 10 ms", 0, false, 0, true, 10ms, false},
        {"pointer moved after 13 ms", 0, false, 0, true, 13ms, true},
        {"pointer moved after 13 ms at rung 5", 0, false, 5, true, 13ms, true},
        {"the pointer bit does not hurry it", kDirtyCur, false, 0, true, 12ms, false},
        {"other dirt at once", kDirtyIcons, false, 0, false, 0ms, true},
        {"dragging at rung 3 after 50 ms", 0, true, 3, true, 50ms, false},
        {"dragging at rung 3 after 55 ms", 0, true, 3, true, 55ms, true},
        {"dragging, the pointer still", 0, true, 3, false, 55ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh desk for each case, so no dirty bits or times carry over.
        TestDesk d;
        {
            base::MutexLock lock(d.wm->mu);
            d.wm->lastPresent = d.mono();
            d.wm->paceStep = c.step;
            d.wm->dragging = c.dragging;
        }
        d.advance(c.since);
        d.wm->markDirty(c.bits);
        base::MutexLock lock(d.wm->mu);
        EXPECT_EQ(d.wm->shouldPresent(c.moved), c.want);
    }
}

TEST(Pace, RatelessAnimationsPauseWhileThePointerIsBusy) {
    TestDesk d;
    const WinPtr rateless = d.addWindow(40, 40, 100, 100);
    const WinPtr game = d.addWindow(300, 200, 100, 100);
    const WinPtr still = d.addWindow(200, 300, 100, 100);
    rateless->Animated = game->Animated = true;
    game->AnimHz = 30;
    // It has a rate but is not Animated, so it must not show up in any damage below.
    still->AnimHz = 120;
    base::MutexLock lock(d.wm->mu);
    d.wm->lastPtrActivity = d.mono();
    // Both windows are long overdue, which leaves the pointer pause as the only thing that can
    // hold one back.
    rateless->lastAnim = game->lastAnim = d.mono() - 1s;
    // Damage is worked out from the desk's framebuffer size, so the expected rectangles need the
    // same 640 by 480.
    const Rect ro = windowOuter(*rateless, 640, 480), go = windowOuter(*game, 640, 480);

    // One millisecond short of the 233 ms pause: only the window with a rate is due. At 233 ms
    // exactly the other one joins.
    d.advance(232ms);
    EXPECT_EQ(d.wm->animatedDamage(), go);
    d.advance(1ms);
    EXPECT_EQ(d.wm->animatedDamage(), unionDmg(ro, go));

    // Painting the rate-less window's rectangle makes only it wait a period again.
    d.wm->markAnimatedPainted(ro);
    EXPECT_EQ(rateless->lastAnim, d.mono());
    // The game's rectangle was not inside the painted one, so its stamp did not move and it is
    // still due.
    EXPECT_EQ(d.wm->animatedDamage(), go);
    // A paint that holds only part of a window is not its frame.
    d.wm->markAnimatedPainted(Rect{go.x0, go.y0, go.x1 - 10, go.y1});
    EXPECT_EQ(d.wm->animatedDamage(), go);

    // A drag stops animations altogether, even for the overdue game.
    d.wm->dragging = true;
    EXPECT_EQ(d.wm->animatedDamage(), Rect{});
}

TEST(Pace, ARateKeepsItsPeriod) {
    TestDesk d;
    const WinPtr game = d.addWindow(300, 200, 100, 100);
    game->Animated = true;
    game->AnimHz = 30;
    base::MutexLock lock(d.wm->mu);
    const Rect go = windowOuter(*game, 640, 480);
    // The pointer counts as busy here, yet a window with a rate is not paused by it.
    d.wm->lastPtrActivity = d.mono();
    game->lastAnim = d.mono();
    // One nanosecond short of the 30 Hz period; the next one makes the window due.
    d.advance(33'333'332ns);
    EXPECT_EQ(d.wm->animatedDamage(), Rect{});
    d.advance(1ns);
    EXPECT_EQ(d.wm->animatedDamage(), go);

    // A window with nothing new to show is stamped and skipped.
    game->NeedsRedraw = [] { return false; };
    EXPECT_EQ(d.wm->animatedDamage(), Rect{});
    // The stamp moves without a paint, so the window is next considered a full period from now.
    EXPECT_EQ(game->lastAnim, d.mono());
}

TEST(Pace, TheFastestGameSetsThePeriod) {
    TestDesk d;
    base::MutexLock lock(d.wm->mu);
    EXPECT_EQ(d.wm->fastestGamePeriod(), 0ns);
    EXPECT_EQ(d.wm->presentPeriod(), 13ms);
    d.wm->paceStep = 3;
    EXPECT_EQ(d.wm->presentPeriod(), 55ms);
    // The window at 120 Hz would win with 8,333,333 ns but is not Animated, and the one without a
    // rate is passed over; 60 Hz gives 16,666,666 ns.
    const struct {
        bool animated;
        int hz;
    } windows[] = {{true, 30}, {true, 0}, {false, 120}, {true, 60}, {true, 24}};
    for (const auto& w : windows) {
        auto win = std::make_shared<Window>();
        win->Animated = w.animated;
        win->AnimHz = w.hz;
        d.wm->wins.push_back(win);
    }
    EXPECT_EQ(d.wm->fastestGamePeriod(), 16'666'666ns);
}

}  // namespace
}  // namespace zelko::wm
