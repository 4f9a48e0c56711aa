/*
 * Turns clock readings, calendar fields and text into Time values and back. A Time is an instant
 * in Unix seconds and nanoseconds plus a mark for the zone it is shown in, so changing that zone
 * leaves the instant alone. Formatting asks a Zone for the offset at the instant, breaks the local
 * reading into a CivilTime and fills in the layout element by element; parsing reads fixed columns
 * as if they were UTC, then subtracts the offset the text gives. The zone cache and the local zone
 * are shared by the process, each behind its own mutex.
 */
#include "base/time.h"

#include <time.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "base/json.h"
#include "base/strconv.h"
#include "base/thread_annotations.h"
#include "base/tz.h"

namespace zelko::base {

namespace {

constexpr int64_t kNanos = 1'000'000'000;
constexpr std::string_view kDefaultZone = "Asia/Ho_Chi_Minh";

// The first three letters of a name serve as its short form in appendElement and ParseRFC1123.
// Index 0 is January, while CivilTime counts months from 1.
constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
// Sunday comes first because Civil() numbers weekdays from 0 for Sunday.
constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

// Rounds down where C++ division rounds toward zero: floorDiv(-1, 1000) is 0 - 1 = -1, which
// leaves the remainder 999. The callers pass a positive divisor and rely on a remainder that is
// not negative, also for times before 1970.
int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Brings a 128-bit result back to 64 bits, stopping at the nearest limit instead of wrapping to
// the other sign.
int64_t saturate(__int128 v) {
    if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Zones loaded from the embedded database, kept for the life of the process.
struct ZoneCache {
    Mutex mu;
    // std::less<> lets LoadZone search with a string_view without building a string. The data is
    // const and shared, so a Zone goes on using it after the lock is released.
    std::map<std::string, std::shared_ptr<const tz::ZoneData>, std::less<>> zones GUARDED_BY(mu);
};
ZoneCache& zoneCache() {
    // Built on the first call, so it is ready even for code that runs during static
    // initialisation.
    static ZoneCache cache;
    return cache;
}

// The local zone; its lock is taken before the zone cache's.
struct LocalState {
    Mutex mu;
    // Empty until the first LocalZone() or a successful SetLocalZone(). When a zone is set before
    // the first read, TZ is not consulted.
    std::optional<Zone> zone GUARDED_BY(mu);
};
LocalState& localState() {
    static LocalState state;
    return state;
}

}  // namespace

// Resolves a TZ value to a zone without failing: null, "" and ":" give kDefaultZone, and a name
// that LoadZone rejects gives UTC. One leading colon is dropped, so ":UTC" reads as "UTC".
Zone ZoneFromTZ(const char* tz) {
    std::string_view name = tz ? tz : "";
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (name.empty()) name = kDefaultZone;
    // LocalZone() calls this with its mutex held. LoadZone("Local") would call LocalZone() again
    // and lock the same non-recursive mutex, so the name has to be settled here.
    if (name == "Local") return Zone::UTC();
    Result<Zone> z = LoadZone(name);
    return z.ok() ? z.value() : Zone::UTC();
}

namespace {

// Pads to `width` digits, not counting the sign: -5 at width 4 becomes "-0005". Width 0 means no
// padding, and a longer number is written in full.
void appendInt(std::string& out, int64_t v, int width, char pad = '0') {
    if (v < 0) {
        out.push_back('-');
        v = -v;
    }
    char buf[24];
    int n = 0;
    // Digits are collected last first and written back in reverse. The body runs once even for 0,
    // which therefore prints "0".
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    for (int k = n; k < width; ++k) out.push_back(pad);
    while (n > 0) out.push_back(buf[--n]);
}

bool startsWithLower(std::string_view s) {
    return !s.empty() && s[0] >= 'a' && s[0] <= 'z';
}
// An index past the end counts as no digit, so the scanning loops need no bounds check of their
// own.
bool isDigitAt(std::string_view s, size_t i) {
    return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// The kinds of layout element. The ISO8601 ones come from words that start with Z and print "Z" at
// offset zero; the Num ones start with a minus and print digits even then. A new kind needs its
// own case in appendElement, whose default branch prints an offset.
enum class Std {
    None,
    LongMonth,
    Month,
    NumMonth,
    ZeroMonth,
    LongWeekDay,
    WeekDay,
    Day,
    UnderDay,
    ZeroDay,
    UnderYearDay,
    ZeroYearDay,
    Hour,
    Hour12,
    ZeroHour12,
    Minute,
    ZeroMinute,
    Second,
    ZeroSecond,
    LongYear,
    Year,
    PM,
    Pm,
    TZ,
    ISO8601TZ,
    ISO8601SecondsTZ,
    ISO8601ShortTZ,
    ISO8601ColonTZ,
    ISO8601ColonSecondsTZ,
    NumTZ,
    NumSecondsTZ,
    NumShortTZ,
    NumColonTZ,
    NumColonSecondsTZ,
    FracSecond0,
    FracSecond9,
};

struct Chunk {
    size_t pos = std::string_view::npos;  // where the element starts; npos when none is left
    size_t len = 0;
    Std std = Std::None;
    int digits = 0;  // of a fraction
    char sep = '.';
};

// The first layout element at or after `from`.
Chunk nextChunk(std::string_view l, size_t from) {
    // False when the layout ends before the word does, because substr then returns a shorter
    // piece.
    auto at = [&](size_t i, std::string_view word) { return l.substr(i, word.size()) == word; };
    for (size_t i = from; i < l.size(); ++i) {
        auto hit = [&](size_t len, Std std) { return Chunk{i, len, std, 0, '.'}; };
        switch (l[i]) {
            case 'J':
                // Where one word begins another, the longer is tried first; otherwise "January"
                // would match as "Jan". The check for a lowercase letter keeps ordinary words
                // literal, such as "Month", which starts with "Mon".
                if (at(i, "January")) return hit(7, Std::LongMonth);
                if (at(i, "Jan") && !startsWithLower(l.substr(i + 3))) return hit(3, Std::Month);
                break;
            case 'M':
                if (at(i, "Monday")) return hit(6, Std::LongWeekDay);
                if (at(i, "Mon") && !startsWithLower(l.substr(i + 3))) return hit(3, Std::WeekDay);
                if (at(i, "MST")) return hit(3, Std::TZ);
                break;
            case '0':
                if (i + 1 < l.size() && l[i + 1] >= '1' && l[i + 1] <= '6') {
                    // Indexed by the second digit less one: "04" gives index 3, ZeroMinute.
                    static constexpr Std k0x[] = {Std::ZeroMonth,  Std::ZeroDay,    Std::ZeroHour12,
                                                  Std::ZeroMinute, Std::ZeroSecond, Std::Year};
                    return hit(2, k0x[l[i + 1] - '1']);
                }
                if (at(i, "002")) return hit(3, Std::ZeroYearDay);
                break;
            case '1':
                if (at(i, "15")) return hit(2, Std::Hour);
                return hit(1, Std::NumMonth);
            case '2':
                if (at(i, "2006")) return hit(4, Std::LongYear);
                return hit(1, Std::Day);
            case '_':
                // The element starts one byte after the underscore, which stays literal text.
                // Without this test "_2" would match and leave "006" behind.
                if (at(i, "_2006")) return Chunk{i + 1, 4, Std::LongYear, 0, '.'};
                if (at(i, "_2")) return hit(2, Std::UnderDay);
                if (at(i, "__2")) return hit(3, Std::UnderYearDay);
                break;
            case '3':
                return hit(1, Std::Hour12);
            case '4':
                return hit(1, Std::Minute);
            case '5':
                return hit(1, Std::Second);
            case 'P':
                if (at(i, "PM")) return hit(2, Std::PM);
                break;
            case 'p':
                if (at(i, "pm")) return hit(2, Std::Pm);
                break;
            case '-':
                if (at(i, "-070000")) return hit(7, Std::NumSecondsTZ);
                if (at(i, "-07:00:00")) return hit(9, Std::NumColonSecondsTZ);
                if (at(i, "-0700")) return hit(5, Std::NumTZ);
                if (at(i, "-07:00")) return hit(6, Std::NumColonTZ);
                if (at(i, "-07")) return hit(3, Std::NumShortTZ);
                break;
            case 'Z':
                if (at(i, "Z070000")) return hit(7, Std::ISO8601SecondsTZ);
                if (at(i, "Z07:00:00")) return hit(9, Std::ISO8601ColonSecondsTZ);
                if (at(i, "Z0700")) return hit(5, Std::ISO8601TZ);
                if (at(i, "Z07:00")) return hit(6, Std::ISO8601ColonTZ);
                if (at(i, "Z07")) return hit(3, Std::ISO8601ShortTZ);
                break;
            case '.':
            case ',':
                // In "2006.01.02" the run after the first dot is "0", followed by the digit 1, so
                // the dot is literal and "01" is found next as the month. In "05.000" the run ends
                // the layout and gives a fraction of three digits.
                if (i + 1 < l.size() && (l[i + 1] == '0' || l[i + 1] == '9')) {
                    char ch = l[i + 1];
                    size_t j = i + 1;
                    while (j < l.size() && l[j] == ch) ++j;
                    // Only a run of one repeated digit that ends here is a fraction.
                    if (!isDigitAt(l, j)) {
                        Chunk c = hit(j - i, ch == '0' ? Std::FracSecond0 : Std::FracSecond9);
                        // Nanoseconds fill nine digits at most. The length still covers the whole
                        // run, so a longer one is consumed and not copied to the output.
                        c.digits = static_cast<int>(std::min<size_t>(j - i - 1, 9));
                        c.sep = l[i];
                        return c;
                    }
                }
                break;
            default:
                break;
        }
    }
    return Chunk{};
}

// Works in whole minutes: 19800 seconds are 330 minutes, which NumColonTZ prints as "+05:30" and
// NumShortTZ as "+05". Only the kinds with seconds print what is left over: 25590 is "+07:06:30"
// there and "+07:06" in NumColonTZ.
void appendOffset(std::string& out, Std std, int32_t offset) {
    bool iso = std == Std::ISO8601TZ || std == Std::ISO8601SecondsTZ ||
               std == Std::ISO8601ShortTZ || std == Std::ISO8601ColonTZ ||
               std == Std::ISO8601ColonSecondsTZ;
    if (offset == 0 && iso) {
        out.push_back('Z');
        return;
    }
    int32_t zone = offset / 60;
    int32_t abs = offset;
    if (zone < 0) {
        out.push_back('-');
        zone = -zone;
        abs = -abs;
    } else {
        out.push_back('+');
    }
    appendInt(out, zone / 60, 2);
    bool colon = std == Std::ISO8601ColonTZ || std == Std::NumColonTZ ||
                 std == Std::ISO8601ColonSecondsTZ || std == Std::NumColonSecondsTZ;
    if (colon) out.push_back(':');
    if (std != Std::NumShortTZ && std != Std::ISO8601ShortTZ) appendInt(out, zone % 60, 2);
    bool seconds = std == Std::ISO8601SecondsTZ || std == Std::NumSecondsTZ ||
                   std == Std::ISO8601ColonSecondsTZ || std == Std::NumColonSecondsTZ;
    if (seconds) {
        if (colon) out.push_back(':');
        appendInt(out, abs % 60, 2);
    }
}

// Writes all nine digits and cuts them to the layout's count, so a fraction is truncated, not
// rounded. For 120000000 ns, ".000" gives ".120" and ".999" gives ".12". If trimming leaves
// nothing, as with 5000 ns and ".999", the separator is left out too.
void appendFraction(std::string& out, const Chunk& c, int32_t nsec) {
    bool trim = c.std == Std::FracSecond9;
    if (trim && (c.digits == 0 || nsec == 0)) return;
    std::string digits;
    appendInt(digits, nsec, 9);
    digits.resize(static_cast<size_t>(c.digits));
    if (trim) {
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        if (digits.empty()) return;
    }
    out.push_back(c.sep);
    out.append(digits);
}

void appendElement(std::string& out, const Chunk& c, const CivilTime& ct) {
    switch (c.std) {
        case Std::None:
            break;
        case Std::Year:
            appendInt(out, (ct.year < 0 ? -ct.year : ct.year) % 100, 2);
            break;
        case Std::LongYear:
            appendInt(out, ct.year, 4);
            break;
        case Std::Month:
            out.append(kMonths[ct.month - 1], 3);
            break;
        case Std::LongMonth:
            out.append(kMonths[ct.month - 1]);
            break;
        case Std::NumMonth:
            appendInt(out, ct.month, 0);
            break;
        case Std::ZeroMonth:
            appendInt(out, ct.month, 2);
            break;
        case Std::WeekDay:
            out.append(kDays[ct.weekday], 3);
            break;
        case Std::LongWeekDay:
            out.append(kDays[ct.weekday]);
            break;
        case Std::Day:
            appendInt(out, ct.day, 0);
            break;
        case Std::UnderDay:
            appendInt(out, ct.day, 2, ' ');
            break;
        case Std::ZeroDay:
            appendInt(out, ct.day, 2);
            break;
        case Std::UnderYearDay:
            appendInt(out, ct.yearday, 3, ' ');
            break;
        case Std::ZeroYearDay:
            appendInt(out, ct.yearday, 3);
            break;
        case Std::Hour:
            appendInt(out, ct.hour, 2);
            break;
        case Std::Hour12:
        case Std::ZeroHour12: {
            // Hours 0 and 12 both leave 0 and print as 12; hour 13 prints as 1.
            int h = ct.hour % 12;
            appendInt(out, h == 0 ? 12 : h, c.std == Std::ZeroHour12 ? 2 : 0);
            break;
        }
        case Std::Minute:
            appendInt(out, ct.minute, 0);
            break;
        case Std::ZeroMinute:
            appendInt(out, ct.minute, 2);
            break;
        case Std::Second:
            appendInt(out, ct.second, 0);
            break;
        case Std::ZeroSecond:
            appendInt(out, ct.second, 2);
            break;
        case Std::PM:
            out.append(ct.hour >= 12 ? "PM" : "AM");
            break;
        case Std::Pm:
            out.append(ct.hour >= 12 ? "pm" : "am");
            break;
        case Std::TZ:
            // A time made by AtOffset() is shown in a zone with an empty name, so it prints its
            // offset here, such as "+0700".
            if (!ct.abbr.empty())
                out.append(ct.abbr);
            else
                appendOffset(out, Std::NumTZ, ct.offset);
            break;
        case Std::FracSecond0:
        case Std::FracSecond9:
            appendFraction(out, c, ct.nanosecond);
            break;
        default:
            appendOffset(out, c.std, ct.offset);
            break;
    }
}

// Quotes the whole input, not just the field at fault. DecodeJSON later replaces the code with
// Malformed.
Error parseError(std::string_view s, std::string_view reason) {
    return Error::New("parsing time " + strconv::Quote(s) + ": " + std::string(reason),
                      ErrorCode::InvalidArgument);
}

// Reads exactly `n` digits at `i`.
bool digits(std::string_view s, size_t i, size_t n, int& out) {
    if (i + n > s.size()) return false;
    out = 0;
    for (size_t k = i; k < i + n; ++k) {
        // Signs and spaces fail as well, so "+7" is not a two-digit field. After a failure `out`
        // may hold part of a number.
        if (s[k] < '0' || s[k] > '9') return false;
        out = out * 10 + (s[k] - '0');
    }
    return true;
}

bool asciiEqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Setting this bit turns an ASCII capital into its small letter: 'J' (0x4A) becomes 'j'
        // (0x6A).
        char x = a[i] | 0x20, y = b[i] | 0x20;
        if (x != y) return false;
    }
    return true;
}

// The result of a parse: the UTC instant of the fields, read at `offset`, shown as chosen.
Result<Time> fromFields(std::string_view s, int year, int month, int day, int hour, int minute,
                        int second, int32_t nsec) {
    // The fields come from digits(), which yields no negative number, so hour, minute and second
    // need only an upper bound. Second 60, a leap second, is refused. The result treats the fields
    // as UTC; callers with another offset correct it afterwards.
    if (month < 1 || month > 12) return parseError(s, "month out of range");
    if (day < 1 || day > tz::DaysInMonth(year, month)) return parseError(s, "day out of range");
    if (hour > 23) return parseError(s, "hour out of range");
    if (minute > 59) return parseError(s, "minute out of range");
    if (second > 59) return parseError(s, "second out of range");
    return Time::Unix(
               tz::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second,
               nsec)
        .UTC();
}

// A numeric offset keeps the local zone when the local zone has that offset at that instant.
Time showOffset(Time utc, int32_t offset) {
    // `utc` holds the local reading taken as UTC, so the offset is subtracted: 08:00 at +07:00
    // (25200) becomes 01:00 UTC. The local zone is then asked about that corrected instant, since
    // its offset may differ at other times of the year.
    Time t = utc.Add(std::chrono::seconds(-offset));
    if (LocalZone().Lookup(t.Unix()).offset == offset) return t.Local();
    return t.AtOffset(offset);
}

}  // namespace

// ---- Time ----

Time Time::Unix(int64_t sec, int64_t nsec) {
    // Carries whole seconds out of nsec so that nsec_ stays within 0 to 999999999, which the other
    // methods count on. Unix(5, -1) becomes second 4 with 999999999 ns.
    Time t;
    t.sec_ = sec + floorDiv(nsec, kNanos);
    t.nsec_ = static_cast<int32_t>(nsec - floorDiv(nsec, kNanos) * kNanos);
    t.shown_ = Shown::Local;
    return t;
}

Time Time::UnixNano(int64_t nsec) {
    return Unix(0, nsec);
}

// Splits before scaling, because msec * 1000000 could overflow. For -1 the parts are second -1 and
// 999 ms.
Time Time::UnixMilli(int64_t msec) {
    return Unix(floorDiv(msec, 1000), (msec - floorDiv(msec, 1000) * 1000) * 1'000'000);
}

// nsec_ is never negative, so dropping the part below a millisecond rounds toward the past. Second
// -1 with 999000000 ns gives -1000 + 999 = -1.
int64_t Time::UnixMilli() const {
    return saturate(__int128(sec_) * 1000 + nsec_ / 1'000'000);
}

// Sixty-four bits of nanoseconds reach only about 292 years either side of 1970; instants beyond
// that return the limit.
int64_t Time::UnixNano() const {
    return saturate(__int128(sec_) * kNanos + nsec_);
}

Time Time::Add(Duration d) const {
    Time t = *this;
    int64_t ns = d.count();
    __int128 sec = __int128(sec_) + ns / kNanos;
    // The remainder has the sign of `d`, so the sum lies between -999999999 and 1999999998 and one
    // carry is enough. Adding -500 ms to 200000000 ns gives -300000000, which becomes 700000000
    // with one second less.
    int64_t nsec = nsec_ + ns % kNanos;
    if (nsec < 0) {
        nsec += kNanos;
        --sec;
    } else if (nsec >= kNanos) {
        nsec -= kNanos;
        ++sec;
    }
    t.sec_ = saturate(sec);
    t.nsec_ = static_cast<int32_t>(nsec);
    return t;
}

Duration Time::Sub(Time other) const {
    // The nanosecond difference may be negative and corrects the seconds: 2.1 s minus 1.9 s is
    // 1000000000 - 800000000 = 200000000 ns.
    return Duration(saturate(__int128(sec_ - other.sec_) * kNanos + (nsec_ - other.nsec_)));
}

Time Time::UTC() const {
    Time t = *this;
    t.shown_ = Shown::UTC;
    t.offset_ = 0;
    return t;
}

Time Time::Local() const {
    Time t = *this;
    t.shown_ = Shown::Local;
    t.offset_ = 0;
    return t;
}

Time Time::AtOffset(int32_t offset) const {
    Time t = *this;
    t.shown_ = Shown::Fixed;
    t.offset_ = offset;
    return t;
}

// The local zone is looked up on each call and not stored in the Time, so a later SetLocalZone()
// changes how existing local times are shown. offset_ counts only for Shown::Fixed.
Zone Time::ShownZone() const {
    switch (shown_) {
        case Shown::UTC:
            return Zone::UTC();
        case Shown::Local:
            return LocalZone();
        case Shown::Fixed:
            return Zone::Fixed("", offset_);
    }
    return Zone::UTC();
}

// Reads the wall clock, which can jump when the system time is set; spans are better measured with
// MonoNow(), whose steady clock does not go backwards.
Time Now() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Time::Unix(ts.tv_sec, ts.tv_nsec);
}

MonoTime MonoNow() {
    return std::chrono::steady_clock::now();
}

// ---- Zone ----

Zone::Zone() : name_("UTC") {}

Zone Zone::UTC() {
    return Zone();
}

Zone Zone::Fixed(std::string name, int32_t offset) {
    Zone z;
    z.name_ = std::move(name);
    z.offset_ = offset;
    return z;
}

ZonePeriod Zone::Lookup(int64_t at) const {
    // Without zone data the single offset covers the whole range of time, so the check of the
    // period in Date() does not look it up again.
    if (!data_) return ZonePeriod{offset_, false, name_, tz::kMinTime, tz::kMaxTime};
    tz::Period p = data_->Lookup(at);
    return ZonePeriod{p.offset, p.dst, std::string(p.abbr), p.start, p.end};
}

bool Zone::operator==(const Zone& o) const {
    // Compares the pointers, not the rules. LoadZone hands out one shared object per name, so
    // loading a name twice gives equal zones, while a zone with data never equals one without.
    if (data_ || o.data_) return data_ == o.data_;
    return name_ == o.name_ && offset_ == o.offset_;
}

Result<Zone> LoadZone(std::string_view name) {
    if (name.empty() || name == "UTC") return Zone::UTC();
    if (name == "Local") return LocalZone();
    ZoneCache& cache = zoneCache();
    // Held through the parse, so two threads asking for the same new name cannot both load it. An
    // unknown name or a failed parse returns early and caches nothing.
    MutexLock lock(cache.mu);
    auto it = cache.zones.find(name);
    if (it == cache.zones.end()) {
        std::optional<std::string_view> bytes = tz::EmbeddedZone(name);
        if (!bytes)
            return Error::New("time: unknown time zone " + std::string(name), ErrorCode::NotFound);
        tz::ZoneData data = TRY(tz::ZoneData::ParseTZif(std::string(name), *bytes));
        it = cache.zones
                 .emplace(std::string(name), std::make_shared<const tz::ZoneData>(std::move(data)))
                 .first;
    }
    Zone z;
    z.name_ = it->first;
    z.data_ = it->second;
    return z;
}

Zone LocalZone() {
    LocalState& s = localState();
    MutexLock lock(s.mu);
    // Calls ZoneFromTZ, and through it LoadZone, with this lock held; that is where the order of
    // the two mutexes comes from.
    if (!s.zone) s.zone = ZoneFromTZ(std::getenv("TZ"));
    return *s.zone;
}

Result<void> SetLocalZone(std::string_view name) {
    if (name == "Local") return {};
    // Loaded before the lock is taken, so a bad name leaves the current zone in place. An empty
    // name means UTC here, unlike an empty TZ.
    Zone z = TRY(LoadZone(name));
    LocalState& s = localState();
    MutexLock lock(s.mu);
    s.zone = std::move(z);
    return {};
}

// ---- calendar ----

CivilTime Civil(Time t, const Zone& zone) {
    ZonePeriod p = zone.Lookup(t.Unix());
    int64_t local = t.Unix() + p.offset;
    // Rounding down keeps the time of day positive before 1970: local second -1 is day -1 with
    // 86399 seconds, or 23:59:59 on 31 December 1969.
    int64_t days = floorDiv(local, 86400);
    int64_t secs = local - days * 86400;
    CivilTime c{};
    tz::CivilFromDays(days, c.year, c.month, c.day);
    c.hour = static_cast<int>(secs / 3600);
    c.minute = static_cast<int>(secs / 60 % 60);
    c.second = static_cast<int>(secs % 60);
    c.nanosecond = t.Nanosecond();
    // Adding 7 lifts a negative remainder above zero before the shift by 4. Day -1 gives (-1 + 7 +
    // 4) % 7 = 3, a Wednesday.
    c.weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    c.yearday = static_cast<int>(days - tz::DaysFromCivil(c.year, 1, 1) + 1);
    c.offset = p.offset;
    c.abbr = std::move(p.abbr);
    return c;
}

CivilTime Civil(Time t) {
    return Civil(t, t.ShownZone());
}

Time Date(int64_t year, int month, int day, int hour, int minute, int second, int32_t nsec,
          const Zone& zone) {
    // Carry fields that are out of range into the next larger one.
    int64_t m = int64_t(month) - 1;
    // Month 13 gives m = 12, so the year grows by one and m becomes 0, January. Month 0 gives m =
    // -1, which is December of the year before.
    year += floorDiv(m, 12);
    m -= floorDiv(m, 12) * 12;
    // Seconds counted from the first of the month. Day 0 contributes -86400 and so lands on the
    // last day of the previous month.
    int64_t total = int64_t(day - 1) * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 +
                    second + floorDiv(nsec, kNanos);
    int64_t ns = nsec - floorDiv(nsec, kNanos) * kNanos;
    int64_t at = tz::DaysFromCivil(year, static_cast<int>(m) + 1, 1) * 86400 + total;

    // The offset in force at the local reading, checked against the instant it gives.
    ZonePeriod p = zone.Lookup(at);
    // The lookup above used the local reading as if it were UTC, so it can fall on the wrong side
    // of an offset change. If the resulting instant lies outside the period found, the offset in
    // force at that instant is used instead.
    int32_t offset = p.offset;
    if (offset != 0) {
        int64_t utc = at - offset;
        if (utc < p.start || utc >= p.end) offset = zone.Lookup(utc).offset;
    }
    Time t = Time::Unix(at - offset, ns);
    if (zone.IsUTC()) return t.UTC();
    // Time::Unix already marks its result as local, so `t` needs no change. For another zone only
    // the offset is kept, not its name or rules.
    if (zone == LocalZone()) return t;
    return t.AtOffset(zone.Lookup(t.Unix()).offset);
}

// ---- text forms ----

std::string Format(Time t, const Zone& zone, std::string_view layout) {
    CivilTime ct = Civil(t, zone);
    std::string out;
    size_t i = 0;
    for (;;) {
        Chunk c = nextChunk(layout, i);
        // No element is left, so the rest of the layout is copied as it stands.
        if (c.pos == std::string_view::npos) {
            out.append(layout.substr(i));
            return out;
        }
        out.append(layout.substr(i, c.pos - i));
        appendElement(out, c, ct);
        i = c.pos + c.len;
    }
}

std::string FormatRFC3339Nano(Time t, const Zone& zone) {
    // The zero time has one fixed text whatever zone is asked for, so no offset can shift it.
    if (t.IsZero()) return "0001-01-01T00:00:00Z";
    return Format(t, zone, "2006-01-02T15:04:05.999999999Z07:00");
}

std::string FormatRFC3339Nano(Time t) {
    return FormatRFC3339Nano(t, t.ShownZone());
}

std::string FormatRFC3339(Time t, const Zone& zone) {
    if (t.IsZero()) return "0001-01-01T00:00:00Z";
    return Format(t, zone, "2006-01-02T15:04:05Z07:00");
}

std::string FormatRFC3339(Time t) {
    return FormatRFC3339(t, t.ShownZone());
}

std::string FormatRFC1123(Time t, const Zone& zone) {
    return Format(t, zone, "Mon, 02 Jan 2006 15:04:05 MST");
}

std::string FormatHTTPDate(Time t) {
    // The MST element would print "UTC" for this zone, while HTTP dates end in "GMT".
    return Format(t, Zone::UTC(), "Mon, 02 Jan 2006 15:04:05") + " GMT";
}

Result<Time> ParseRFC3339(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The shortest valid text, "2006-01-02T15:04:05Z", has 20 bytes. The size is tested first, so
    // the fixed positions here and s[19] below exist.
    if (s.size() < 20 || !digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) ||
        s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
        !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
        !digits(s, 17, 2, second))
        return parseError(s, "not RFC 3339");
    size_t i = 19;
    int32_t nsec = 0;
    if (s[i] == '.') {
        size_t start = ++i;
        while (isDigitAt(s, i)) {
            // Digits after the ninth are dropped.
            if (i - start < 9) nsec = nsec * 10 + (s[i] - '0');
            ++i;
        }
        if (i == start) return parseError(s, "not RFC 3339");
        // Scales a short fraction to nanoseconds: ".25" reads as 25 and is multiplied by ten seven
        // times, giving 250000000.
        for (size_t k = i - start; k < 9; ++k) nsec *= 10;
    }
    Time utc = TRY(fromFields(s, year, month, day, hour, minute, second, nsec));
    std::string_view zone = s.substr(i);
    if (zone == "Z" || zone == "z") return utc;
    int oh, om;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, oh) ||
        zone[3] != ':' || !digits(zone, 4, 2, om))
        return parseError(s, "not RFC 3339");
    if (oh > 23 || om > 59) return parseError(s, "time zone offset out of range");
    int32_t offset = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
    return showOffset(utc, offset);
}

Result<Time> ParseRFC1123(std::string_view s) {
    // "Mon, 02 Jan 2006 15:04:05 " is 26 bytes, then the zone.
    int day, year, hour, minute, second;
    // Columns are fixed, so the day needs two digits. Requiring 27 bytes leaves at least one for
    // the zone.
    if (s.size() < 27 || s[3] != ',' || s[4] != ' ' || !digits(s, 5, 2, day) || s[7] != ' ' ||
        s[11] != ' ' || !digits(s, 12, 4, year) || s[16] != ' ' || !digits(s, 17, 2, hour) ||
        s[19] != ':' || !digits(s, 20, 2, minute) || s[22] != ':' || !digits(s, 23, 2, second) ||
        s[25] != ' ')
        return parseError(s, "not RFC 1123");
    bool weekdayOK = false;
    for (const char* d : kDays)
        weekdayOK = weekdayOK || asciiEqualFold(s.substr(0, 3), std::string_view(d, 3));
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (asciiEqualFold(s.substr(8, 3), std::string_view(kMonths[m], 3))) month = m + 1;
    if (!weekdayOK || month == 0) return parseError(s, "not RFC 1123");
    Time utc = TRY(fromFields(s, year, month, day, hour, minute, second, 0));

    std::string_view zone = s.substr(26);
    int hh, mm;
    // The numeric form such as "+0700" comes first; the branch for whole hours further down takes
    // two digits at most.
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2, hh) &&
        digits(zone, 3, 2, mm)) {
        if (hh > 23 || mm > 59) return parseError(s, "time zone offset out of range");
        return showOffset(utc, (hh * 3600 + mm * 60) * (zone[0] == '-' ? -1 : 1));
    }
    if (zone == "UTC" || zone == "GMT") return utc;
    // "GMT+7", "+07": whole hours.
    std::string_view hours = zone;
    // "GMT+7" leaves "+7", read as 7 * 3600 = 25200 seconds. Plain "GMT" has already returned
    // above.
    if (hours.substr(0, 3) == "GMT") hours.remove_prefix(3);
    if (hours.size() >= 2 && (hours[0] == '+' || hours[0] == '-')) {
        int h = 0;
        if (hours.size() <= 3 && digits(hours, 1, hours.size() - 1, h) && h <= 23) {
            int32_t offset = h * 3600 * (hours[0] == '-' ? -1 : 1);
            Zone local = LocalZone();
            Time t = utc.Add(std::chrono::seconds(-offset));
            // Some zones use a text such as "+07" as their abbreviation. If the local zone does so
            // at this instant, the result is shown as local, otherwise at the fixed offset.
            if (local.Lookup(t.Unix()).abbr == zone) return t.Local();
            return t.AtOffset(offset);
        }
        return parseError(s, "unknown time zone abbreviation");
    }
    size_t upper = 0;
    while (upper < zone.size() && zone[upper] >= 'A' && zone[upper] <= 'Z') ++upper;
    // Accepts three capitals, such as "MST", or four or five that end in T, such as "CEST".
    bool abbrOK =
        upper == zone.size() && (upper == 3 || ((upper == 4 || upper == 5) && zone.back() == 'T'));
    if (!abbrOK) return parseError(s, "unknown time zone abbreviation");
    // An abbreviation of the local zone at that reading gives the local offset.
    Zone local = LocalZone();
    // The first lookup takes the reading as UTC and may miss an offset change close by. The
    // second, at the corrected instant, settles which offset applies.
    ZonePeriod guess = local.Lookup(utc.Unix());
    Time t = utc.Add(std::chrono::seconds(-guess.offset));
    ZonePeriod p = local.Lookup(t.Unix());
    if (p.offset != guess.offset) t = utc.Add(std::chrono::seconds(-p.offset));
    if (local.Lookup(t.Unix()).abbr == zone) return t.Local();
    // A well-formed abbreviation that the local zone does not use at that instant is no error: the
    // fields are taken as UTC.
    return utc;
}

// ---- JSON ----

void EncodeJSON(json::Writer& w, const Time& t) {
    if (!t.IsZero()) {
        // The year is checked in the zone that will be written, since that sets the digits:
        // 9999-12-31 20:00 UTC shown at +07:00 falls in year 10000. ParseRFC3339 reads exactly
        // four year digits and could not take such a text back.
        CivilTime c = Civil(t);
        if (c.year < 0 || c.year > 9999) {
            w.Null();
            return w.Fail(Error::New("json: time year outside of range [0,9999]",
                                     ErrorCode::InvalidArgument));
        }
    }
    w.String(FormatRFC3339Nano(t));
}

Result<void> DecodeJSON(const json::Value& v, Time& t) {
    if (!v.IsString()) return json::internal::TypeError(json::internal::KindName(v), "Time");
    Result<Time> parsed = ParseRFC3339(v.Text());
    // `t` is assigned only after a successful parse, so a failure leaves the caller's value as it
    // was.
    if (!parsed.ok()) return parsed.error().WithCode(ErrorCode::Malformed);
    t = parsed.value();
    return {};
}

}  // namespace zelko::base
