/*
 * Turns a time of day into fractions of a turn for three hands, and a fraction into a point on the
 * dial.
 */
#include "platform/clock/clock.h"

#include <cmath>
#include <numbers>

namespace zelko::clock {

Point HandEnd(double fraction, double length) {
    // Angle 0 points to three o'clock, so a quarter turn is subtracted to start at twelve.
    const double a = 2 * std::numbers::pi * fraction - std::numbers::pi / 2;
    return Point{length * std::cos(a), length * std::sin(a)};
}

HandFractions Hands(int h, int m, int s) {
    HandFractions f;
    f.Second = s / 60.0;
    f.Minute = (m + f.Second) / 60.0;
    f.Hour = (h % 12 + f.Minute) / 12.0;
    return f;
}

HandFractions Hands(base::Time t) {
    const base::CivilTime c = base::Civil(t);
    return Hands(c.hour, c.minute, c.second);
}

}  // namespace zelko::clock
