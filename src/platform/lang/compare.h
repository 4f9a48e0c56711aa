#pragma once
// Equality and order of Tarvesh values, as the comparison operators, `contains`, `sort`,
// `min` and `max` see them.

#include "platform/lang/value.h"

namespace zelko::lang {

// Same tags: nil equals nil; ints, floats and bools compare payloads (NaN equals nothing);
// strings compare bytes; arrays, maps, functions and builtins are never equal, not even to
// themselves. Mixed tags: an int and a float compare as floats; every other mix is unequal.
bool ValEqual(const Value& a, const Value& b);

// Two strings compare byte-wise (a proper prefix is less); anything else compares ToFloat
// of both, which is false when either side is NaN (so a string counts as 0 against a number).
bool ValLess(const Value& a, const Value& b);

}  // namespace zelko::lang
