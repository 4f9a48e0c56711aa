#pragma once

// The one-line entry form of a reminder, a time, a blank and the text:
//   "+15m tea"             15 minutes from now (units d, h, m, s; no unit means minutes)
//   "09:30 call", "9h30"   the next time the clock shows 09:30 (today, or else tomorrow)
//   "2026-08-20 09:30 go"  that date and clock time
// and the short text of the time left until a reminder is due.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace zelko::reminder {

// What an entry line asks for.
struct Entry {
    base::Time At;
    std::string Text;
};

// Reads an entry line typed at `now`; dates and clock times are wall times in `zone`. A
// clock time or date that the zone skips (a daylight-saving gap) is moved on by the gap.
// Fails with InvalidArgument and one of the texts
//   "a reminder needs something to say"
//   "a date needs a time after it: \"2026-08-20 09:30\""
//   "start with a time: \"09:30\", \"9h30\", \"+15m\" or \"2026-08-20 09:30\""
base::Result<Entry> ParseLine(std::string_view line, base::Time now, const base::Zone& zone);

// The time left from `now` until `at`, rounded to the nearest minute: "now" under a minute,
// "15m", "2h", "2h05", "3d" (whole days from 24 hours on); "-3m" once past.
std::string Until(base::Time at, base::Time now);

}  // namespace zelko::reminder
