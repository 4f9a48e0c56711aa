#pragma once

// Date for page scripts: the constructor logic, the text forms it reads, and the members a
// script reads on a Date (getters, setters and formatters, in the Date's own zone or UTC).
// A Date is a point in time with nanoseconds and the zone it is read in: the local zone for
// dates made from numbers, fields or the clock, the zone its text names for parsed dates.
//
// The VM binds the constructor by storing NewDateCtor(heap) under "Date" in the global
// scope, and hands every member read on a Date value to dateMember. Nothing here raises a
// script error.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/time.h"
#include "web/js/heap.h"
#include "web/js/value.h"

namespace zelko::js {

// A point in time and the zone it is read in.
struct DateTime {
    base::Time t;
    base::Zone zone;
};

// Calendar fields as a script gives them: any value, out-of-range ones rolling over into the
// next larger field. `month` counts from 0 for January.
struct DateFields {
    int64_t year = 0;
    int64_t month = 0;
    int64_t day = 1;
    int64_t hour = 0;
    int64_t minute = 0;
    int64_t second = 0;
    int64_t millisecond = 0;
    int32_t nanosecond = 0;  // below the millisecond, 0 to 999999999
};

// The point at which `zone` shows `f`. Points beyond the range of a signed 64-bit count of
// milliseconds since 1970 are held at its ends.
base::Time dateFromParts(const DateFields& f, const base::Zone& zone);

// Reads the ten text forms a Date accepts (ISO date and time, ISO date, "2006/01/02", mail
// style with an abbreviation or a numeric zone, "January 2, 2006", "Jan 2, 2006",
// "01/02/2006"), trimmed of white space; nullopt when none matches the whole text.
std::optional<DateTime> dateParse(std::string_view text);

// The Date the constructor makes from its arguments (with or without `new`).
Ref<dateVal> newDate(Heap& heap, Args args);

// Milliseconds since 1970-01-01T00:00:00Z, rounded down; NaN for an invalid Date.
double dateTimeValue(const dateVal& d);

// The member `name` of a Date: a native bound to `d`, or undefined for a name a Date does
// not have.
Value dateMember(Heap& heap, const Ref<dateVal>& d, std::string_view name);

// The global "Date": a function object making Dates, with "now", "parse" and "UTC".
Ref<natObj> NewDateCtor(Heap& heap);

}  // namespace zelko::js
