#pragma once

// The geometry of an analog clock's hands: where a hand ends for a fraction of a turn, and
// the fractions of the three hands at a local time.

#include "base/time.h"

namespace zelko::clock {

// A hand's end point relative to the dial's centre, y growing downwards.
struct Point {
    double X = 0, Y = 0;
};

// The end of a hand of `length` at `fraction` of a full turn clockwise from twelve o'clock.
Point HandEnd(double fraction, double length);

// The fractions of a full turn of the three hands.
struct HandFractions {
    double Hour = 0, Minute = 0, Second = 0;
};

// The hands at hour h (0-23), minute m and whole second s: second s/60, minute (m + s/60)/60,
// hour ((h mod 12) + minute)/12.
HandFractions Hands(int h, int m, int s);
// The hands at `t` in the zone it is shown in.
HandFractions Hands(base::Time t);

}  // namespace zelko::clock
