#include "apps/reminder/entry.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/fmt.h"
#include "base/strconv.h"

namespace zelko::reminder {

namespace {

constexpr std::string_view kNothingToSay = "a reminder needs something to say";
constexpr std::string_view kDateNeedsTime = "a date needs a time after it: \"2026-08-20 09:30\"";
constexpr std::string_view kStartWithTime =
    "start with a time: \"09:30\", \"9h30\", \"+15m\" or \"2026-08-20 09:30\"";

base::Error entryError(std::string_view text) {
    return base::Error::New(std::string(text), base::ErrorCode::InvalidArgument);
}

// `s` split at its first blank; the rest is empty without one.
std::pair<std::string_view, std::string_view> cutAtBlank(std::string_view s) {
    const size_t blank = s.find(' ');
    if (blank == std::string_view::npos) return {s, {}};
    return {s.substr(0, blank), s.substr(blank + 1)};
}

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A number of plain digits no greater than `max`.
std::optional<int> smallNumber(std::string_view s, int max) {
    if (!allDigits(s)) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        v = v * 10 + (c - '0');
        if (v > max) return std::nullopt;
    }
    return static_cast<int>(v);
}

// "+15m", "+2h", "+1d", "+30s", "+15": `now` plus a positive count of the unit. A count
// whose span does not fit the clock's range is no relative time.
std::optional<base::Time> parseRelative(std::string_view head, base::Time now) {
    if (head.size() < 2 || head[0] != '+') return std::nullopt;
    std::string_view count = head.substr(1);
    int64_t unit = 60;
    switch (head.back()) {
        case 'd':
            unit = 24 * 3600;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'm':
            unit = 60;
            break;
        case 's':
            unit = 1;
            break;
        default:
            unit = 0;
            break;
    }
    if (unit != 0) {
        count.remove_suffix(1);
    } else {
        unit = 60;
    }
    base::Result<int64_t> n = base::strconv::ParseInt(count, 10, 64);
    if (!n.ok() || n.value() <= 0) return std::nullopt;
    constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;
    if (n.value() > kMaxSeconds / unit) return std::nullopt;
    return now.Add(std::chrono::seconds(n.value() * unit));
}

struct civilDate {
    int64_t year;
    int month, day;
};

bool leapYear(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int64_t year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// "2026-08-20": a date of the calendar, four-digit year, two-digit month and day.
std::optional<civilDate> parseDate(std::string_view head) {
    if (head.size() != 10 || head[4] != '-' || head[7] != '-') return std::nullopt;
    const std::optional<int> year = smallNumber(head.substr(0, 4), 9999);
    const std::optional<int> month = smallNumber(head.substr(5, 2), 12);
    const std::optional<int> day = smallNumber(head.substr(8, 2), 31);
    if (!year || !month || !day || *month < 1 || *day < 1) return std::nullopt;
    if (*day > daysInMonth(*year, *month)) return std::nullopt;
    return civilDate{*year, *month, *day};
}

struct clockTime {
    int hour, minute;
};

// "09:30", "9h30", "9h5", "9h": hours 0 to 23, then ":" or "h" (whichever comes first), then
// minutes 0 to 59; the minutes may be left out after "h" only.
std::optional<clockTime> parseClock(std::string_view s) {
    const size_t sep = s.find_first_of(":h");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    const std::optional<int> hour = smallNumber(s.substr(0, sep), 23);
    if (!hour) return std::nullopt;
    const std::string_view minutes = s.substr(sep + 1);
    if (minutes.empty()) {
        if (s[sep] != 'h') return std::nullopt;
        return clockTime{*hour, 0};
    }
    const std::optional<int> minute = smallNumber(minutes, 59);
    if (!minute) return std::nullopt;
    return clockTime{*hour, *minute};
}

// NOTE: the clock time is placed as a wall time of the day, not as a span after midnight:
// on a day that starts or ends daylight-saving time the two differ by the shift.
base::Time wallTime(civilDate d, clockTime c, const base::Zone& zone) {
    const base::Time t = base::Date(d.year, d.month, d.day, c.hour, c.minute, 0, 0, zone);
    const base::CivilTime got = base::Civil(t, zone);
    if (got.hour == c.hour && got.minute == c.minute) return t;
    // A wall time that the zone skips: read with the offset in force before the gap (the
    // smaller of the two around it), it falls as far after the gap as it lies into it. The
    // zone's changes are months apart, so a day either side is on either side of this one.
    const int64_t local =
        base::Date(d.year, d.month, d.day, c.hour, c.minute, 0, 0, base::Zone::UTC()).Unix();
    const int32_t before = zone.Lookup(local - 86400).offset;
    const int32_t after = zone.Lookup(local + 86400).offset;
    return base::Time::Unix(local - std::min(before, after));
}

}  // namespace

base::Result<Entry> ParseLine(std::string_view line, base::Time now, const base::Zone& zone) {
    line = base::strconv::TrimSpace(line);
    if (line.empty()) return entryError(kNothingToSay);
    auto [head, rest] = cutAtBlank(line);

    std::optional<base::Time> at = parseRelative(head, now);
    if (!at) {
        if (const std::optional<civilDate> date = parseDate(head)) {
            auto [clock, after] = cutAtBlank(base::strconv::TrimSpace(rest));
            const std::optional<clockTime> c = parseClock(clock);
            if (!c) return entryError(kDateNeedsTime);
            at = wallTime(*date, *c, zone);
            rest = after;
        } else {
            const std::optional<clockTime> c = parseClock(head);
            if (!c) return entryError(kStartWithTime);
            const base::CivilTime today = base::Civil(now, zone);
            at = wallTime({today.year, today.month, today.day}, *c, zone);
            if (*at <= now) at = wallTime({today.year, today.month, today.day + 1}, *c, zone);
        }
    }

    const std::string_view text = base::strconv::TrimSpace(rest);
    if (text.empty()) return entryError(kNothingToSay);
    return Entry{*at, std::string(text)};
}

std::string Until(base::Time at, base::Time now) {
    constexpr int64_t kMinute = 60'000'000'000;
    const int64_t d = at.Sub(now).count();
    // Rounded to the nearest minute, halves away from zero.
    int64_t minutes = d / kMinute;
    const int64_t rem = d % kMinute;
    if (rem >= kMinute / 2) minutes++;
    if (rem <= -kMinute / 2) minutes--;
    if (minutes == 0) return "now";

    const std::string sign = minutes < 0 ? "-" : "";
    const int64_t m = minutes < 0 ? -minutes : minutes;
    if (m < 60) return base::Sprintf("%s%dm", sign, m);
    if (m >= 24 * 60) return base::Sprintf("%s%dd", sign, m / (24 * 60));
    if (m % 60 == 0) return base::Sprintf("%s%dh", sign, m / 60);
    return base::Sprintf("%s%dh%02d", sign, m / 60, m % 60);
}

}  // namespace zelko::reminder
