/*
 * Implements the script Date object: building one from script arguments, parsing texts, reading
 * and setting fields, and writing texts. A Date is a dateVal holding an instant and a zone;
 * calendar fields are not stored but worked out from the two by base::Civil when needed. Texts
 * enter through dateParse, whose parsers walk a Cursor and fill a TextFields, while numeric fields
 * from scripts enter through dateFromParts, which resolves them in a zone. Instant arithmetic runs
 * in 128-bit nanoseconds since 1970 and rounds down, so points before 1970 behave like later ones.
 * Scripts reach the methods by name through dateMember and the kMembers table, and the constructor
 * through NewDateCtor.
 */
#include "web/js/date.h"

#include <array>
#include <limits>
#include <string>
#include <utility>

#include "base/tz.h"
#include "base/unicode.h"
#include "web/js/convert.h"

namespace zelko::js {

namespace {

using base::Time;
using base::Zone;

constexpr int64_t kNanos = 1'000'000'000;
constexpr int64_t kNanosPerMilli = 1'000'000;
// Every point a Date holds lies within a signed 64-bit count of milliseconds since 1970, so
// time values, calendar readings and zone lookups stay in range.
constexpr __int128 kMinNanos = __int128(std::numeric_limits<int64_t>::min()) * kNanosPerMilli;
// The extra 999,999 ns takes in the whole of the last millisecond, so rounding this bound down to
// milliseconds gives exactly the largest signed 64-bit value.
constexpr __int128 kMaxNanos =
    __int128(std::numeric_limits<int64_t>::max()) * kNanosPerMilli + (kNanosPerMilli - 1);

// Indexed by month minus one. The short forms are cut from the first three letters, so both
// spellings come from this one table.
constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Indexed by the civil weekday number, with Sunday at 0; reordering the entries would change the
// day printed for every date.
constexpr std::array<std::string_view, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// Division rounding toward negative infinity, where C++ rounds toward zero. For -1 / 1000 the
// language gives 0 with remainder -1; the signs differ, so the result drops to -1. The remainder
// the callers derive from it, a - q * b, is then never negative for a positive b.
__int128 floorDiv(__int128 a, __int128 b) {
    __int128 q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days from 1970-01-01 to the first of a month of the proleptic Gregorian calendar, for any
// year a script can name.
__int128 daysFromCivil(__int128 y, int m) {
    // Years are counted from March, so a leap day falls at the end of its year and January and
    // February belong to the year before.
    y -= m <= 2;
    __int128 era = floorDiv(y, 400);
    __int128 yoe = y - era * 400;
    // Days before the month in a year that starts in March: March gives 2 / 5 = 0, April 155 / 5 =
    // 31, May 308 / 5 = 61.
    __int128 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
    __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, which always has 146097 days. For 1970-01-01 the year becomes 1969, era
    // 4, year of era 369 and day of year 306, so doe is 135080 and 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Pins a point to the nearer end of the range instead of failing. It has to run before a value is
// narrowed to 64-bit seconds.
__int128 clampNanos(__int128 ns) {
    if (ns < kMinNanos) return kMinNanos;
    if (ns > kMaxNanos) return kMaxNanos;
    return ns;
}

// Splits a count into seconds and a remainder of 0 to 999,999,999 ns. One nanosecond before 1970
// becomes second -1 plus 999,999,999 ns. The caller must pass a value whose seconds fit 64 bits.
Time fromNanos(__int128 ns) {
    __int128 sec = floorDiv(ns, kNanos);
    return Time::Unix(static_cast<int64_t>(sec), static_cast<int64_t>(ns - sec * kNanos));
}

// Milliseconds since 1970, rounded down. Within the range of a signed 64-bit count by
// construction.
double millisOf(Time t) {
    // Widened before multiplying, because 64-bit nanoseconds reach only about 292 years either
    // side of 1970. The final double is exact up to 2^53 milliseconds and may be rounded beyond
    // that.
    __int128 ns = __int128(t.Unix()) * kNanos + t.Nanosecond();
    return static_cast<double>(floorDiv(ns, kNanosPerMilli));
}

// A script number as whole milliseconds since 1970, a point in time in the local zone.
DateTime fromMillis(double ms) {
    return DateTime{fromNanos(__int128(toInteger(ms)) * kNanosPerMilli), base::LocalZone()};
}

// The zone a numeric offset in a text names: the local zone when it has that offset at
// that instant, else a fixed zone without a name.
DateTime atNumericOffset(__int128 localNanos, int32_t offset) {
    // The offset is in seconds, positive east of Greenwich, and is taken away to reach UTC: 12:00
    // at +7200 is the instant 10:00 UTC.
    Time t = fromNanos(clampNanos(localNanos - __int128(offset) * kNanos));
    Zone local = base::LocalZone();
    // The match is made at this very instant, since a zone with daylight-saving time may have the
    // offset in only one part of the year.
    if (local.Lookup(t.Unix()).offset == offset) return DateTime{t, local};
    return DateTime{t, Zone::Fixed("", offset)};
}

// ---- text forms ----

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isUpper(char c) {
    return c >= 'A' && c <= 'Z';
}

// Folds ASCII letters only and ignores the process locale; other bytes pass through unchanged.
char lower(char c) {
    return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Reads a text from left to right; every read either consumes what it matched or fails.
class Cursor {
  public:
    explicit Cursor(std::string_view s) : s_(s) {}

    // The parsers end with this test, so that trailing characters make a form fail instead of
    // being ignored.
    bool Done() const { return i_ == s_.size(); }
    bool Lit(char c) {
        if (i_ >= s_.size() || s_[i_] != c) return false;
        ++i_;
        return true;
    }
    bool OneOf(char a, char b, char& got) {
        if (i_ >= s_.size() || (s_[i_] != a && s_[i_] != b)) return false;
        got = s_[i_++];
        return true;
    }
    // Exactly n digits.
    bool Digits(size_t n, int& out) {
        // The cursor never passes the end, so this subtraction cannot wrap. All n characters are
        // checked before the position or the output changes, which lets a caller carry on after a
        // failed read.
        if (s_.size() - i_ < n) return false;
        int v = 0;
        for (size_t k = 0; k < n; ++k) {
            char c = s_[i_ + k];
            if (!isDigit(c)) return false;
            v = v * 10 + (c - '0');
        }
        i_ += n;
        out = v;
        return true;
    }
    // One or two digits.
    bool ShortNumber(int& out) {
        // Takes a second digit when there is one: "7:" gives 7 and "12:" gives 12. Of "123" it
        // reads 12 and leaves the 3 for the next read to refuse.
        if (!Digits(1, out)) return false;
        int second = 0;
        if (Digits(1, second)) out = out * 10 + second;
        return true;
    }
    // Letters up to the next character that is not one.
    std::string_view Word() {
        // Clearing bit 0x20 maps a lower-case ASCII letter to upper case, so one range test covers
        // both. With no letter at the cursor the result is an empty view, which matches no month
        // or weekday name.
        size_t start = i_;
        while (i_ < s_.size() && isUpper(static_cast<char>(s_[i_] & ~0x20))) ++i_;
        return s_.substr(start, i_ - start);
    }
    std::string_view Rest() {
        std::string_view r = s_.substr(i_);
        i_ = s_.size();
        return r;
    }
    // One or more digits as nanoseconds: digits after the ninth are read and dropped.
    bool Fraction(int32_t& nsec) {
        size_t start = i_;
        int64_t v = 0;
        size_t used = 0;
        while (i_ < s_.size() && isDigit(s_[i_])) {
            // Stopping at nine digits keeps the value below 10^9, so it fits the 32-bit result
            // however long the text is.
            if (used < 9) {
                v = v * 10 + (s_[i_] - '0');
                ++used;
            }
            ++i_;
        }
        // A separator with no digit after it is an error, not a zero fraction.
        if (i_ == start) return false;
        // Scales short fractions up to nanoseconds: "5" is multiplied by ten eight times and
        // becomes 500,000,000.
        for (; used < 9; ++used) v *= 10;
        nsec = static_cast<int32_t>(v);
        return true;
    }

  private:
    // Only a view: the words and remainders handed out point into the caller's text and are valid
    // as long as it is.
    std::string_view s_;
    size_t i_ = 0;
};

// Calendar fields read from a text, checked against their ranges before use.
struct TextFields {
    // A form without a time leaves the time fields at zero, so a bare date means midnight.
    int year = 0;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int32_t nsec = 0;

    bool InRange() const {
        // The month is tested before DaysInMonth is called, so that call only sees 1 to 12.
        // 2023-02-29 fails here instead of rolling into March. The time fields need no lower bound
        // because they are read from digits without a sign.
        return month >= 1 && month <= 12 && day >= 1 && day <= base::tz::DaysInMonth(year, month) &&
               hour <= 23 && minute <= 59 && second <= 59;
    }
    // The fields read as UTC, in nanoseconds since 1970.
    __int128 AsUTC() const {
        // The day count is 128-bit and the sum is carried in that width, so scaling to nanoseconds
        // cannot overflow.
        return ((daysFromCivil(year, month) + day - 1) * 86400 + int64_t(hour) * 3600 +
                int64_t(minute) * 60 + second) *
                   kNanos +
               nsec;
    }
};

DateTime inUTC(const TextFields& f) {
    return DateTime{fromNanos(f.AsUTC()).UTC(), Zone::UTC()};
}

// Stops at the first part that fails and may leave earlier fields filled in, so the fields are
// usable only when it returns true.
bool readYMD(Cursor& c, char sep, TextFields& f) {
    return c.Digits(4, f.year) && c.Lit(sep) && c.Digits(2, f.month) && c.Lit(sep) &&
           c.Digits(2, f.day);
}

// Forms 1 to 4: the ISO date, optionally with a time, optionally with seconds and then a
// zone.
std::optional<DateTime> parseISO(std::string_view s) {
    Cursor c(s);
    TextFields f;
    if (!readYMD(c, '-', f)) return std::nullopt;
    if (c.Done()) return f.InRange() ? std::optional(inUTC(f)) : std::nullopt;
    // The hour may have one digit but the minutes need two: "T9:05" is read, "T9:5" is not.
    if (!c.Lit('T') || !c.ShortNumber(f.hour) || !c.Lit(':') || !c.Digits(2, f.minute))
        return std::nullopt;
    // A time that ends at the minutes is taken as UTC. A zone is accepted only after seconds, so
    // "T09:30Z" fails at the next test.
    if (c.Done()) return f.InRange() ? std::optional(inUTC(f)) : std::nullopt;
    if (!c.Lit(':') || !c.Digits(2, f.second)) return std::nullopt;
    char got = 0;
    if (c.OneOf('.', ',', got) && !c.Fraction(f.nsec)) return std::nullopt;
    // Checked before any zone is read, so both the UTC and the offset branches below work on valid
    // fields.
    if (!f.InRange()) return std::nullopt;
    if (c.Done()) return inUTC(f);
    if (c.Lit('Z')) return c.Done() ? std::optional(inUTC(f)) : std::nullopt;
    char sign = 0;
    int oh = 0, om = 0;
    if (!c.OneOf('+', '-', sign) || !c.Digits(2, oh) || !c.Lit(':') || !c.Digits(2, om) ||
        !c.Done())
        return std::nullopt;
    // The sign is kept apart from the hours because "-00:30" has an hour of 0, which could not
    // carry it; the result is -1800 seconds.
    int32_t offset = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
    return atNumericOffset(f.AsUTC(), offset);
}

std::optional<DateTime> parseSlashYMD(std::string_view s) {
    Cursor c(s);
    TextFields f;
    if (!readYMD(c, '/', f) || !c.Done() || !f.InRange()) return std::nullopt;
    return inUTC(f);
}

// The month of a name, 1 to 12, written in full or as its first three letters; 0 when the
// word is neither.
int monthOf(std::string_view word, bool full) {
    // Names are compared as whole words without regard to case: with full set "January" matches
    // and "Jan" does not, and the reverse without it. "May" matches either way.
    for (size_t m = 0; m < kMonthNames.size(); ++m) {
        std::string_view name = full ? kMonthNames[m] : kMonthNames[m].substr(0, 3);
        if (equalFold(word, name)) return static_cast<int>(m) + 1;
    }
    return 0;
}

bool isWeekday(std::string_view word) {
    for (std::string_view d : kDayNames)
        if (equalFold(word, d.substr(0, 3))) return true;
    return false;
}

// A whole number of hours 0 to 23 written as one or two digits after a sign.
bool signedHours(std::string_view s, int32_t& offset) {
    // The length limit separates hours such as "+3" or "-03" from four-digit offsets such as
    // "-0300", which parseMail reads itself.
    if (s.size() < 2 || s.size() > 3 || (s[0] != '+' && s[0] != '-')) return false;
    Cursor c(s.substr(1));
    int h = 0;
    if (!c.ShortNumber(h) || !c.Done() || h > 23) return false;
    offset = h * 3600 * (s[0] == '-' ? -1 : 1);
    return true;
}

// Accepts signed hours, "GMT" with signed hours, three capitals, or four to five capitals ending
// in T. "MST", "CEST" and "GMT+3" pass; "-0700" does not and is left for the numeric reading.
bool isAbbreviation(std::string_view s) {
    int32_t ignored = 0;
    if (signedHours(s, ignored)) return true;
    if (s.size() > 3 && s.substr(0, 3) == "GMT") return signedHours(s.substr(3), ignored);
    if (s.size() < 3 || s.size() > 5) return false;
    for (char ch : s)
        if (!isUpper(ch)) return false;
    return s.size() == 3 || s.back() == 'T';
}

// The zone an abbreviation in a mail-style text names.
DateTime atAbbreviation(const TextFields& f, std::string_view abbr) {
    if (abbr == "UTC") return inUTC(f);
    Zone local = base::LocalZone();
    // The fields are first read as local time, with the month shifted to the zero-based count of
    // DateFields. That reading is kept only if the local zone uses this abbreviation at the
    // resulting instant.
    Time t = dateFromParts(
        DateFields{f.year, f.month - 1, f.day, f.hour, f.minute, f.second, 0, f.nsec}, local);
    if (local.Lookup(t.Unix()).abbr == abbr) return DateTime{t, local};
    int32_t offset = 0;
    // The result can be ignored because parseMail calls this only after isAbbreviation has
    // accepted the text. "GMT+3" gives 10800, so 12:00 becomes 09:00 UTC. Other abbreviations the
    // local zone does not match keep offset 0 and only lend their name.
    if (abbr.substr(0, 3) == "GMT" && abbr.size() > 3) signedHours(abbr.substr(3), offset);
    return DateTime{fromNanos(f.AsUTC() - __int128(offset) * kNanos),
                    Zone::Fixed(std::string(abbr), offset)};
}

// Forms 6 and 7: "Mon, 02 Jan 2006 15:04:05 MST" and the same with "-0700".
std::optional<DateTime> parseMail(std::string_view s) {
    Cursor c(s);
    TextFields f;
    // The weekday must be a known short name but is not compared with the date, so a wrong day of
    // the week does not make the text fail.
    if (!isWeekday(c.Word()) || !c.Lit(',') || !c.Lit(' ') || !c.Digits(2, f.day) || !c.Lit(' '))
        return std::nullopt;
    f.month = monthOf(c.Word(), false);
    if (f.month == 0 || !c.Lit(' ') || !c.Digits(4, f.year) || !c.Lit(' ') ||
        !c.ShortNumber(f.hour) || !c.Lit(':') || !c.Digits(2, f.minute) || !c.Lit(':') ||
        !c.Digits(2, f.second) || !c.Lit(' ') || !f.InRange())
        return std::nullopt;
    std::string_view zone = c.Rest();
    if (isAbbreviation(zone)) return atAbbreviation(f, zone);
    Cursor z(zone);
    char sign = 0;
    int hhmm = 0;
    if (!z.OneOf('+', '-', sign) || !z.Digits(4, hhmm) || !z.Done()) return std::nullopt;
    // Splits the four digits into hours and minutes: "-0730" gives 730, then 7 * 3600 + 30 * 60 =
    // 27000, negated to -27000 seconds.
    int32_t offset = (hhmm / 100 * 3600 + hhmm % 100 * 60) * (sign == '-' ? -1 : 1);
    return atNumericOffset(f.AsUTC(), offset);
}

// Forms 8 and 9: "January 2, 2006" and "Jan 2, 2006".
std::optional<DateTime> parseMonthName(std::string_view s, bool full) {
    Cursor c(s);
    TextFields f;
    f.month = monthOf(c.Word(), full);
    if (f.month == 0 || !c.Lit(' ') || !c.ShortNumber(f.day) || !c.Lit(',') || !c.Lit(' ') ||
        !c.Digits(4, f.year) || !c.Done() || !f.InRange())
        return std::nullopt;
    return inUTC(f);
}

// Form 10: "01/02/2006".
std::optional<DateTime> parseSlashMDY(std::string_view s) {
    Cursor c(s);
    TextFields f;
    if (!c.Digits(2, f.month) || !c.Lit('/') || !c.Digits(2, f.day) || !c.Lit('/') ||
        !c.Digits(4, f.year) || !c.Done() || !f.InRange())
        return std::nullopt;
    return inUTC(f);
}

// ---- readings and texts ----

// The fields of an invalid Date are those of the zero point in UTC.
base::CivilTime civilOf(const dateVal& d, bool utc) {
    if (!d.valid() || utc) return base::Civil(d.t, Zone::UTC());
    return base::Civil(d.t, d.zone);
}

void appendPadded(std::string& out, int64_t v, int width) {
    // Forms the magnitude without negating the smallest 64-bit value, which would overflow: -(v +
    // 1) always fits, and the missing 1 is added back unsigned.
    std::string digits = std::to_string(v < 0 ? -(v + 1) + uint64_t(1) : uint64_t(v));
    if (v < 0) out += '-';
    // The width counts digits only, so -5 at width 4 is written "-0005". Longer numbers are never
    // cut.
    for (size_t n = digits.size(); n < size_t(width); ++n) out += '0';
    out += digits;
}

void appendOffset(std::string& out, int32_t offset) {
    // The sign is written first and the rest uses the magnitude, since -1800 / 3600 is 0 and would
    // lose it. An offset of -12600 gives "-0330"; odd seconds are dropped.
    out += offset < 0 ? '-' : '+';
    int32_t a = offset < 0 ? -offset : offset;
    appendPadded(out, a / 3600, 2);
    appendPadded(out, a / 60 % 60, 2);
}

std::string dateText(const base::CivilTime& c) {
    std::string out;
    out += kDayNames[size_t(c.weekday)].substr(0, 3);
    out += ' ';
    out += kMonthNames[size_t(c.month - 1)].substr(0, 3);
    out += ' ';
    appendPadded(out, c.day, 2);
    out += ' ';
    appendPadded(out, c.year, 4);
    return out;
}

std::string timeText(const base::CivilTime& c) {
    std::string out;
    appendPadded(out, c.hour, 2);
    out += ':';
    appendPadded(out, c.minute, 2);
    out += ':';
    appendPadded(out, c.second, 2);
    out += " GMT";
    appendOffset(out, c.offset);
    out += " (";
    // A zone without an abbreviation has its offset repeated in the brackets, so they are never
    // empty.
    if (c.abbr.empty())
        appendOffset(out, c.offset);
    else
        out += c.abbr;
    out += ')';
    return out;
}

std::string localeDateText(const base::CivilTime& c) {
    std::string out = std::to_string(c.month) + "/" + std::to_string(c.day) + "/";
    appendPadded(out, c.year, 4);
    return out;
}

std::string localeTimeText(const base::CivilTime& c) {
    // Maps the 24-hour clock to twelve hours: 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 1 PM.
    std::string out = std::to_string(c.hour % 12 == 0 ? 12 : c.hour % 12);
    out += ':';
    appendPadded(out, c.minute, 2);
    out += ':';
    appendPadded(out, c.second, 2);
    out += c.hour < 12 ? " AM" : " PM";
    return out;
}

Value isoText(const dateVal& d) {
    if (!d.valid()) return Value();
    // Read in UTC whatever zone the Date carries, because the text ends in a literal Z.
    base::CivilTime c = base::Civil(d.t, Zone::UTC());
    std::string out;
    appendPadded(out, c.year, 4);
    out += '-';
    appendPadded(out, c.month, 2);
    out += '-';
    appendPadded(out, c.day, 2);
    out += 'T';
    appendPadded(out, c.hour, 2);
    out += ':';
    appendPadded(out, c.minute, 2);
    out += ':';
    appendPadded(out, c.second, 2);
    out += '.';
    // Cut to whole milliseconds, not rounded, so 999,999,999 ns is written as 999 and never needs
    // to carry into the seconds.
    appendPadded(out, c.nanosecond / kNanosPerMilli, 3);
    out += 'Z';
    return Value::String(out);
}

enum class Text { Full, Date, Time, Locale, LocaleDate, LocaleTime };

Value formatted(const dateVal& d, Text form) {
    // The check comes first because civilOf would give an invalid Date ordinary-looking fields.
    if (!d.valid()) return Value::String("Invalid Date");
    base::CivilTime c = civilOf(d, false);
    switch (form) {
        case Text::Full:
            return Value::String(dateText(c) + " " + timeText(c));
        case Text::Date:
            return Value::String(dateText(c));
        case Text::Time:
            return Value::String(timeText(c));
        case Text::Locale:
            return Value::String(localeDateText(c) + ", " + localeTimeText(c));
        case Text::LocaleDate:
            return Value::String(localeDateText(c));
        case Text::LocaleTime:
            return Value::String(localeTimeText(c));
    }
    return Value();
}

enum class Field { Year, Month, Day, Weekday, Hour, Minute, Second };
enum class In { Own, UTC };

Value getField(const dateVal& d, Field f, In in) {
    if (!d.valid()) return Value::Num(std::numeric_limits<double>::quiet_NaN());
    base::CivilTime c = civilOf(d, in == In::UTC);
    switch (f) {
        case Field::Year:
            return Value::Num(double(c.year));
        case Field::Month:
            // Scripts count months from 0, the civil reading from 1.
            return Value::Num(c.month - 1);
        case Field::Day:
            return Value::Num(c.day);
        case Field::Weekday:
            return Value::Num(c.weekday);
        case Field::Hour:
            return Value::Num(c.hour);
        case Field::Minute:
            return Value::Num(c.minute);
        case Field::Second:
            return Value::Num(c.second);
    }
    return Value();
}

Value timeValue(const dateVal& d) {
    return Value::Num(dateTimeValue(d));
}

// The six field setters: the Date's fields in its own zone with one replaced.
Value setField(dateVal& d, Field f, Args args) {
    // Called without an argument, a setter leaves the Date as it was and returns its current time
    // value.
    if (args.empty()) return timeValue(d);
    int64_t v = toInteger(toNum(args[0]));
    if (!d.valid()) d.zone = Zone::UTC();
    base::CivilTime c = base::Civil(d.t, d.zone);
    // The whole sub-second part travels in the nanosecond field and the millisecond stays 0;
    // filling both would count it twice.
    DateFields fields{c.year, c.month - 1, c.day, c.hour, c.minute, c.second, 0, c.nanosecond};
    // The new value is not limited to its usual range, as dateFromParts carries the excess.
    // Setting month 1 on 31 January of a common year asks for 31 February, which becomes 3 March;
    // setting day 0 gives the last day of the month before.
    switch (f) {
        case Field::Year:
            fields.year = v;
            break;
        case Field::Month:
            fields.month = v;
            break;
        case Field::Day:
            fields.day = v;
            break;
        case Field::Hour:
            fields.hour = v;
            break;
        case Field::Minute:
            fields.minute = v;
            break;
        case Field::Second:
            fields.second = v;
            break;
        // Listed to complete the switch; no entry in kMembers sets a weekday.
        case Field::Weekday:
            break;
    }
    d.t = dateFromParts(fields, d.zone);
    return timeValue(d);
}

Value setTime(dateVal& d, Args args) {
    if (args.empty()) return timeValue(d);
    DateTime dt = fromMillis(toNum(args[0]));
    d.t = dt.t;
    // The zone is replaced too, so a Date that was read as UTC or at a fixed offset shows local
    // time after this call.
    d.zone = std::move(dt.zone);
    return timeValue(d);
}

// One method scripts can call. The lambdas in the table capture nothing, so they convert to plain
// function pointers and the table can be constexpr.
struct Member {
    std::string_view name;
    Value (*fn)(dateVal& d, Args args);
};

// clang-format off
constexpr Member kMembers[] = {
    {"getTime", [](dateVal& d, Args) { return timeValue(d); }},
    {"valueOf", [](dateVal& d, Args) { return timeValue(d); }},
    {"getFullYear", [](dateVal& d, Args) { return getField(d, Field::Year, In::Own); }},
    {"getMonth", [](dateVal& d, Args) { return getField(d, Field::Month, In::Own); }},
    {"getDate", [](dateVal& d, Args) { return getField(d, Field::Day, In::Own); }},
    {"getDay", [](dateVal& d, Args) { return getField(d, Field::Weekday, In::Own); }},
    {"getHours", [](dateVal& d, Args) { return getField(d, Field::Hour, In::Own); }},
    {"getMinutes", [](dateVal& d, Args) { return getField(d, Field::Minute, In::Own); }},
    {"getSeconds", [](dateVal& d, Args) { return getField(d, Field::Second, In::Own); }},
    {"getMilliseconds", [](dateVal& d, Args) {
        if (!d.valid()) return Value::Num(std::numeric_limits<double>::quiet_NaN());
        // No zone is needed here: offsets are whole seconds and leave the sub-second part alone.
        int64_t ms = d.t.Nanosecond() / kNanosPerMilli;  // truncated
        return Value::Num(double(ms));
    }},
    {"getUTCFullYear", [](dateVal& d, Args) { return getField(d, Field::Year, In::UTC); }},
    {"getUTCMonth", [](dateVal& d, Args) { return getField(d, Field::Month, In::UTC); }},
    {"getUTCDate", [](dateVal& d, Args) { return getField(d, Field::Day, In::UTC); }},
    {"getUTCHours", [](dateVal& d, Args) { return getField(d, Field::Hour, In::UTC); }},
    {"getUTCMinutes", [](dateVal& d, Args) { return getField(d, Field::Minute, In::UTC); }},
    {"getUTCSeconds", [](dateVal& d, Args) { return getField(d, Field::Second, In::UTC); }},
    {"getTimezoneOffset", [](dateVal& d, Args) {
        if (!d.valid()) return Value::Num(std::numeric_limits<double>::quiet_NaN());
        int32_t minutes = d.zone.Lookup(d.t.Unix()).offset / 60;  // truncated toward zero
        // Scripts expect the minutes to add to local time to reach UTC, so the sign is reversed: a
        // zone at +7200 seconds gives -120.
        return Value::Num(-minutes);
    }},
    {"setFullYear", [](dateVal& d, Args a) { return setField(d, Field::Year, a); }},
    {"setMonth", [](dateVal& d, Args a) { return setField(d, Field::Month, a); }},
    {"setDate", [](dateVal& d, Args a) { return setField(d, Field::Day, a); }},
    {"setHours", [](dateVal& d, Args a) { return setField(d, Field::Hour, a); }},
    {"setMinutes", [](dateVal& d, Args a) { return setField(d, Field::Minute, a); }},
    {"setSeconds", [](dateVal& d, Args a) { return setField(d, Field::Second, a); }},
    {"setTime", [](dateVal& d, Args a) { return setTime(d, a); }},
    {"toString", [](dateVal& d, Args) { return formatted(d, Text::Full); }},
    {"toDateString", [](dateVal& d, Args) { return formatted(d, Text::Date); }},
    {"toTimeString", [](dateVal& d, Args) { return formatted(d, Text::Time); }},
    {"toLocaleString", [](dateVal& d, Args) { return formatted(d, Text::Locale); }},
    {"toLocaleDateString", [](dateVal& d, Args) { return formatted(d, Text::LocaleDate); }},
    {"toLocaleTimeString", [](dateVal& d, Args) { return formatted(d, Text::LocaleTime); }},
    {"toISOString", [](dateVal& d, Args) { return isoText(d); }},
    {"toJSON", [](dateVal& d, Args) { return isoText(d); }},
};
// clang-format on

}  // namespace

Time dateFromParts(const DateFields& f, const Zone& zone) {
    // Fields of any size fit 128 bits: at most about 2^63 days of 86400 seconds in
    // nanoseconds, several times over.
    __int128 months = __int128(f.year) * 12 + f.month;
    // Months outside 0 to 11 move the year. Month 12 of 2024 is 24300 months, giving year 2025 and
    // January; month -1 is 24287, giving 2023 with remainder 11, so December.
    __int128 year = floorDiv(months, 12);
    int month = static_cast<int>(months - year * 12) + 1;
    // Day, hour, minute and second are plain counts added to the first of the month, so values
    // that are negative or too large carry over without a separate step.
    __int128 seconds = (daysFromCivil(year, month) + f.day - 1) * 86400 + __int128(f.hour) * 3600 +
                       __int128(f.minute) * 60 + f.second;
    __int128 local = seconds * kNanos + __int128(f.millisecond) * kNanosPerMilli + f.nanosecond;

    // The offset in force at the local reading, checked against the instant it gives; in a
    // gap or an overlap of daylight-saving time this takes one of the two readings. Readings
    // beyond the range are looked up at its ends.
    int64_t at = static_cast<int64_t>(floorDiv(clampNanos(local), kNanos));
    base::ZonePeriod p = zone.Lookup(at);
    int32_t offset = p.offset;
    if (offset != 0) {
        // `at` is within about 2^53 seconds of 1970, so this cannot overflow.
        int64_t utc = at - offset;
        // The first lookup treated the local reading as if it were UTC, so it can land in the
        // wrong period. Take a zone going from -5 h to -4 h at 07:00 UTC: local 03:00 that day
        // first finds -5 h, giving 08:00, which is past the period's end. The second lookup finds
        // -4 h and the result is 07:00 UTC.
        if (utc < p.start || utc >= p.end) offset = zone.Lookup(utc).offset;
    }
    // Starts from the unclamped local value, so only the finished instant is limited to the range;
    // clamping earlier would shift points near the ends by the offset.
    return fromNanos(clampNanos(local - __int128(offset) * kNanos));
}

std::optional<DateTime> dateParse(std::string_view text) {
    // Outer white space is removed once here, since the parsers accept none before or after their
    // form.
    std::string_view s = base::unicode::TrimSpace(text);
    if (auto dt = parseISO(s)) return dt;
    if (auto dt = parseSlashYMD(s)) return dt;
    if (auto dt = parseMail(s)) return dt;
    // The full names are tried before the short ones. "May 2, 2006" fits both and gives the same
    // date either way.
    if (auto dt = parseMonthName(s, true)) return dt;
    if (auto dt = parseMonthName(s, false)) return dt;
    return parseSlashMDY(s);
}

Ref<dateVal> newDate(Heap& heap, Args args) {
    Ref<dateVal> d = heap.New<dateVal>();
    if (args.empty()) {
        d->t = base::Now();
        d->zone = base::LocalZone();
    } else if (args.size() == 1) {
        const Value& v = args[0];
        if (const dateVal* other = v.as<dateVal>()) {
            // Copied directly instead of through the time value, which would drop everything below
            // a millisecond and replace the zone with the local one.
            d->t = other->t;
            d->zone = other->zone;
        } else if (v.kind() == Kind::kString) {
            // When no form fits, the new Date keeps the state it was created with.
            if (std::optional<DateTime> dt = dateParse(toStr(v))) {
                d->t = dt->t;
                d->zone = std::move(dt->zone);
            }
        } else {
            DateTime dt = fromMillis(toNum(v));
            d->t = dt.t;
            d->zone = std::move(dt.zone);
        }
    } else {
        auto field = [&](size_t i, int64_t dflt) {
            // Missing arguments take the default: 1 for the day, 0 for the others. Two arguments
            // such as 2024 and 0 therefore mean midnight on 1 January 2024, and arguments after
            // the seventh are ignored.
            return i < args.size() ? toInteger(toNum(args[i])) : dflt;
        };
        // Braced initialisers run left to right, so the arguments are converted in the order the
        // script wrote them.
        DateFields f{field(0, 0), field(1, 0), field(2, 1), field(3, 0),
                     field(4, 0), field(5, 0), field(6, 0), 0};
        // Set before the next line, which resolves the fields in this zone.
        d->zone = base::LocalZone();
        d->t = dateFromParts(f, d->zone);
    }
    return d;
}

double dateTimeValue(const dateVal& d) {
    // Time values count whole milliseconds, so finer digits held by the Date do not show here.
    return d.valid() ? millisOf(d.t) : std::numeric_limits<double>::quiet_NaN();
}

Value dateMember(Heap& heap, const Ref<dateVal>& d, std::string_view name) {
    for (const Member& m : kMembers) {
        if (m.name != name) continue;
        auto fn = m.fn;
        // Each successful lookup makes a new function with the Date as its captured value, so a
        // method taken off its Date still acts on that Date. The callback holds only the function
        // pointer and reads the Date back from the captured list.
        return Value(NewBoundNative(heap, {Value(d)}, [fn](std::span<Value> captured, Args args) {
            return fn(*captured[0].as<dateVal>(), args);
        }));
    }
    // A name not in the table, compared exactly and with case, gives an empty Value.
    return Value();
}

Ref<natObj> NewDateCtor(Heap& heap) {
    Heap* h = &heap;
    Ref<natObj> ctor = heap.New<natObj>();
    ctor->name = "Date";
    // The interpreter owns the heap and every function made in it, so the heap outlives them.
    ctor->call = Value(NewNative(heap, [h](Args args) { return Value(newDate(*h, args)); }));
    Object& props = ctor->EnsureProps(heap);
    props.Set("now", Value(NewNative(heap, [](Args) {
                  return Value::Num(static_cast<double>(base::Now().UnixMilli()));
              })));
    props.Set(
        "parse", Value(NewNative(heap, [](Args args) {
            // With no argument an empty Value is converted to text and parsed like any other. A
            // text that cannot be read gives NaN.
            std::optional<DateTime> dt = dateParse(toStr(args.empty() ? Value() : args[0]));
            return Value::Num(dt ? millisOf(dt->t) : std::numeric_limits<double>::quiet_NaN());
        })));
    props.Set("UTC", Value(NewNative(heap, [h](Args args) {
                  return Value::Num(dateTimeValue(*newDate(*h, args)));
              })));
    return ctor;
}

}  // namespace zelko::js
