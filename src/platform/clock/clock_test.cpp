/*
 * Checks hand end points at the quarter turns, and the hand fractions both from plain numbers and
 * from a zoned time.
 */
#include "platform/clock/clock.h"

#include <gtest/gtest.h>

namespace zelko::clock {
namespace {

TEST(HandEnd, PointsClockwiseFromTwelveWithYDown) {
    struct Case {
        double fraction, length, x, y;
    } cases[] = {
        {0, 10, 0, -10},     // twelve
        {0.25, 10, 10, 0},   // three
        {0.5, 10, 0, 10},    // six
        {0.75, 10, -10, 0},  // nine
        {1, 4, 0, -4},       // a full turn is twelve again
    };
    for (const Case& c : cases) {
        const Point p = HandEnd(c.fraction, c.length);
        // The cosine of a rounded quarter turn is a tiny number instead of exactly 0, so the
        // coordinates are compared within a tolerance.
        EXPECT_NEAR(p.X, c.x, 1e-9) << c.fraction;
        EXPECT_NEAR(p.Y, c.y, 1e-9) << c.fraction;
    }
}

// The expected values spell out the carry from seconds to minutes to hours: at 15:30:00 the minute
// hand is at 0.5 and the hour hand at (15 mod 12 + 0.5) / 12 = 3.5 / 12.
TEST(Hands, FractionsOfTheThreeHands) {
    struct Case {
        int h, m, s;
        double hour, minute, second;
    } cases[] = {
        {0, 0, 0, 0, 0, 0},
        {15, 30, 0, 3.5 / 12, 0.5, 0},              // halfway between three and four
        {12, 0, 30, 0.5 / 60 / 12, 0.5 / 60, 0.5},  // noon counts as twelve o'clock
        {23, 59, 59, (11 + (59 + 59 / 60.0) / 60) / 12, (59 + 59 / 60.0) / 60, 59 / 60.0},
    };
    for (const Case& c : cases) {
        const HandFractions f = Hands(c.h, c.m, c.s);
        EXPECT_DOUBLE_EQ(f.Hour, c.hour) << c.h << ":" << c.m << ":" << c.s;
        EXPECT_DOUBLE_EQ(f.Minute, c.minute) << c.h << ":" << c.m << ":" << c.s;
        EXPECT_DOUBLE_EQ(f.Second, c.second) << c.h << ":" << c.m << ":" << c.s;
    }
}

TEST(Hands, ReadsTheTimeInItsZone) {
    // 15:30:00 at seven hours east of UTC.
    const base::Time t =
        base::Date(2026, 12, 28, 8, 30, 0, 0, base::Zone::UTC()).AtOffset(7 * 3600);
    // 8:30 UTC plus seven hours is 15:30; reading the UTC hour instead would give 8.5 / 12.
    const HandFractions f = Hands(t);
    EXPECT_DOUBLE_EQ(f.Hour, 3.5 / 12);
    EXPECT_DOUBLE_EQ(f.Minute, 0.5);
    EXPECT_DOUBLE_EQ(f.Second, 0);
}

}  // namespace
}  // namespace zelko::clock
