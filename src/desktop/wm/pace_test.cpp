#include "desktop/wm/pace.h"

#include <gtest/gtest.h>

#include "desktop/wm/window.h"

namespace zelko::wm {
namespace {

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
    EXPECT_EQ(animPeriod(w), std::chrono::nanoseconds(33'333'333));
}

}  // namespace
}  // namespace zelko::wm
