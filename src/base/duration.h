#pragma once

// Durations and their compact text form: "1h0m0s", "1.5s", "250ms", "1µs", "0s".

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelko::base {

using Duration = std::chrono::nanoseconds;

// The compact form: hours, minutes and seconds with a decimal fraction ("2h45m0.5s"),
// below one second a single unit ("250ms", "1.5µs", "100ns"), zero as "0s", a minus sign
// for negative values.
std::string FormatDuration(Duration d);
// Appends FormatDuration(d) to `out`.
void AppendDuration(std::string& out, Duration d);

// Reads a signed sequence of decimal numbers, each with an optional fraction and a unit
// ("300ms", "-1.5h", "2h45m"); units are ns, us, µs (either code point), ms, s, m, h; "0"
// needs no unit. Fails with InvalidArgument on bad text ("time: invalid duration \"x\"",
// "time: missing unit in duration \"3\"", "time: unknown unit \"d\" in duration \"3d\"") and
// with OutOfRange when the value does not fit in 64-bit nanoseconds.
Result<Duration> ParseDuration(std::string_view s);

}  // namespace zelko::base
