/*
 * Answers which local time is in effect at an instant, from zone data built into the program.
 * EmbeddedZone finds the raw bytes of a zone, ZoneData::ParseTZif checks them and copies out
 * transitions, types and footer rule, and ZoneData::Lookup maps an instant to its period, turning
 * to PosixRule::Lookup after the last listed transition. The calendar functions count days from
 * 1970-01-01 and carry the rule arithmetic. Range checks sit in the parsers, so the lookups index
 * their tables without repeating them.
 */
#include "base/tz.h"

#include <algorithm>
#include <cstring>

namespace zelko::base::tz {

namespace internal {
// Generated at build time by scripts/pack_tzdata.py.
extern const char kBlob[];
extern const size_t kBlobSize;
}  // namespace internal

// ---- calendar ----

bool IsLeapYear(int64_t y) {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// The month must be 1 to 12, since month - 1 indexes the table without a check.
int DaysInMonth(int64_t year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && IsLeapYear(year)) return 29;
    return kDays[month - 1];
}

// Days since 1970-01-01 of a civil date (months counted from March so leap days fall last).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    // Subtracting 399 first makes the division round down for negative years: -1 belongs to era
    // -1, where plain division would give 0.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // (153 * n + 2) / 5 is the number of days from March 1 to the start of the nth month after
    // March: 31 for April, 61 for May. The day is merely added, so one outside the month carries
    // over: day 0 of March is the last of February.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& year, int& month, int& day) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // The corrections take out the leap days before dividing by 365. The last term matters on the
    // final day of an era: doe 146096 gives 145999 / 365 = 399, where 146000 / 365 would step to
    // year 400.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2);
}

namespace {

Error malformedRule(std::string_view text) {
    return Error::New("tz: malformed rule \"" + std::string(text) + "\"", ErrorCode::Malformed);
}

// Reads a POSIX TZ rule left to right.
class RuleReader {
  public:
    // Keeps a view, so the text must outlive the reader. A method that returns false may have
    // moved the position and half written its output, so the caller has to give up on the whole
    // rule.
    explicit RuleReader(std::string_view s) : s_(s) {}

    bool done() const { return i_ >= s_.size(); }
    bool eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

    // "<+07>" or an alphabetic run of at least three letters.
    bool name(std::string& out) {
        if (eat('<')) {
            size_t close = s_.find('>', i_);
            if (close == std::string_view::npos || close == i_) return false;
            out.assign(s_.substr(i_, close - i_));
            i_ = close + 1;
            return true;
        }
        size_t start = i_;
        while (i_ < s_.size() &&
               ((s_[i_] >= 'A' && s_[i_] <= 'Z') || (s_[i_] >= 'a' && s_[i_] <= 'z')))
            ++i_;
        if (i_ - start < 3) return false;
        out.assign(s_.substr(start, i_ - start));
        return true;
    }

    // Stops after maxDigits and leaves further digits unread, which bounds the value and lets the
    // next step refuse them: in "M3.15.0" the week reads 1 and the check for '.' then meets 5.
    bool number(int& out, int maxDigits) {
        size_t start = i_;
        out = 0;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9' && i_ - start < size_t(maxDigits))
            out = out * 10 + (s_[i_++] - '0');
        return i_ > start;
    }

    // [+-]hh[:mm[:ss]], hours up to 167 (transition times of version 3 rules).
    bool clock(int32_t& out) {
        bool neg = false;
        if (eat('-'))
            neg = true;
        else
            eat('+');
        int h = 0, m = 0, sec = 0;
        if (!number(h, 3) || h > 167) return false;
        if (eat(':')) {
            if (!number(m, 2) || m > 59) return false;
            if (eat(':') && (!number(sec, 2) || sec > 59)) return false;
        }
        out = (h * 3600 + m * 60 + sec) * (neg ? -1 : 1);
        return true;
    }

    bool when(PosixRule::When& w) {
        if (eat('J')) {
            w.kind = PosixRule::When::Julian;
            if (!number(w.day, 3) || w.day < 1 || w.day > 365) return false;
        } else if (eat('M')) {
            w.kind = PosixRule::When::MonthWeekDay;
            if (!number(w.month, 2) || w.month < 1 || w.month > 12 || !eat('.')) return false;
            if (!number(w.week, 1) || w.week < 1 || w.week > 5 || !eat('.')) return false;
            if (!number(w.day, 1) || w.day > 6) return false;
        } else {
            w.kind = PosixRule::When::ZeroBased;
            if (!number(w.day, 3) || w.day > 365) return false;
        }
        w.time = 7200;
        if (eat('/')) return clock(w.time);
        return true;
    }

  private:
    std::string_view s_;
    size_t i_ = 0;
};

// The Unix time at which a rule's date and local time fall in `year`, read with `offset`.
int64_t transitionTime(const PosixRule::When& w, int64_t year, int32_t offset) {
    int64_t day = DaysFromCivil(year, 1, 1);
    switch (w.kind) {
        case PosixRule::When::Julian:
            day += w.day - 1;
            // Julian days leave out February 29, so from day 60 on a leap year needs one more: J60
            // is March 1 in both kinds of year.
            if (IsLeapYear(year) && w.day >= 60) ++day;
            break;
        case PosixRule::When::ZeroBased:
            day += w.day;
            break;
        case PosixRule::When::MonthWeekDay: {
            int64_t first = DaysFromCivil(year, w.month, 1);
            // 1970-01-01 was a Thursday (4).
            int weekday = static_cast<int>(((first % 7) + 7 + 4) % 7);
            // Week 5 stands for the last such weekday. For M10.5.0 in 2026 the 1st is a Thursday,
            // so the first Sunday is the 4th, four weeks on is 32, and the loop below steps back
            // to 25.
            int mday = 1 + (w.day - weekday + 7) % 7 + (w.week - 1) * 7;
            int last = DaysInMonth(year, w.month);
            while (mday > last) mday -= 7;
            day = first + mday - 1;
            break;
        }
    }
    // w.time is local, so the offset in force before the change is taken off: 02:00 on 2026-03-29
    // at 3600 gives 01:00Z, 1774746000.
    return day * 86400 + w.time - offset;
}

uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint64_t be64(const unsigned char* p) {
    return (uint64_t(be32(p)) << 32) | be32(p + 4);
}
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

struct Counts {
    uint32_t isut, isstd, leap, time, type, chars;
};

Counts readCounts(const unsigned char* h) {
    return Counts{be32(h + 20), be32(h + 24), be32(h + 28),
                  be32(h + 32), be32(h + 36), be32(h + 40)};
}

constexpr size_t kHeaderSize = 44;

// Bytes of a data block whose times are `timeSize` bytes wide.
uint64_t blockSize(const Counts& c, int timeSize) {
    // The sum is formed in 64 bits, so huge counts from a damaged file cannot wrap to a small size
    // and pass the caller's check.
    return uint64_t(c.time) * timeSize + c.time + uint64_t(c.type) * 6 + c.chars +
           uint64_t(c.leap) * (timeSize + 4) + c.isstd + c.isut;
}

}  // namespace

// ---- POSIX rules ----

Result<PosixRule> PosixRule::Parse(std::string_view text) {
    RuleReader r(text);
    PosixRule rule;
    int32_t off = 0;
    if (!r.name(rule.stdAbbr) || !r.clock(off)) return malformedRule(text);
    // POSIX offsets count west of Greenwich.
    rule.stdOffset = -off;
    if (r.done()) return rule;
    if (!r.name(rule.dstAbbr)) return malformedRule(text);
    rule.hasDst = true;
    rule.dstOffset = rule.stdOffset + 3600;
    if (!r.done() && r.peek() != ',') {
        if (!r.clock(off)) return malformedRule(text);
        rule.dstOffset = -off;
    }
    if (r.done()) {
        // No dates: the rule that applied in the United States when POSIX was written.
        rule.start = When{When::MonthWeekDay, 0, 2, 3, 7200};
        rule.end = When{When::MonthWeekDay, 0, 1, 11, 7200};
        return rule;
    }
    if (!r.eat(',') || !r.when(rule.start) || !r.eat(',') || !r.when(rule.end) || !r.done())
        return malformedRule(text);
    return rule;
}

Period PosixRule::Lookup(int64_t at) const {
    Period std{stdOffset, false, stdAbbr, kMinTime, kMaxTime};
    if (!hasDst) return std;
    Period dst{dstOffset, true, dstAbbr, kMinTime, kMaxTime};

    int64_t year = 0;
    int month = 0, day = 0;
    int64_t local = at + stdOffset;
    // Subtracting the comparison rounds the day down for times before 1970: local -1 is day -1,
    // not 0.
    CivilFromDays(local / 86400 - (local % 86400 < 0), year, month, day);

    // The changes of the year before, this one and the next, in time order; the start is read
    // in standard time and the end in daylight-saving time.
    struct Change {
        int64_t when;
        bool toDst;
    };
    // The neighbouring years are needed because a period may cross New Year: in December the
    // Berlin one began in October and ends next March.
    Change changes[6];
    int n = 0;
    for (int64_t y = year - 1; y <= year + 1; ++y) {
        changes[n++] = Change{transitionTime(start, y, stdOffset), true};
        changes[n++] = Change{transitionTime(end, y, dstOffset), false};
    }
    // In southern zones the end falls earlier in the year than the start, so the changes are not
    // yet in time order.
    std::sort(changes, changes + n,
              [](const Change& a, const Change& b) { return a.when < b.when; });
    int last = -1;
    for (int k = 0; k < n; ++k)
        if (changes[k].when <= at) last = k;
    Period p = (last >= 0 ? changes[last].toDst : !changes[0].toDst) ? dst : std;
    p.start = last >= 0 ? changes[last].when : kMinTime;
    p.end = last + 1 < n ? changes[last + 1].when : kMaxTime;
    return p;
}

// ---- TZif ----

Result<ZoneData> ZoneData::ParseTZif(std::string name, std::string_view bytes) {
    auto bad = [&] {
        return Error::New("tz: " + name + ": malformed zone file", ErrorCode::Malformed);
    };
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t size = bytes.size();
    if (size < kHeaderSize || std::memcmp(p, "TZif", 4) != 0) return bad();
    char version = static_cast<char>(p[4]);
    Counts c = readCounts(p);
    size_t pos = kHeaderSize;
    int timeSize = 4;
    if (version >= '2') {
        // Skip the 32-bit block; the second header describes the 64-bit one.
        uint64_t skip = blockSize(c, 4);
        // The first test ensures that skip fits in what is left, so the subtraction in the second
        // cannot wrap.
        if (skip > size - pos || size - pos - skip < kHeaderSize) return bad();
        pos += skip;
        if (std::memcmp(p + pos, "TZif", 4) != 0) return bad();
        c = readCounts(p + pos);
        pos += kHeaderSize;
        timeSize = 8;
    }
    // At least one type is required because Lookup falls back on type 0, and 256 is as many as a
    // one-byte index can reach. The size test keeps the pointers below inside the data.
    if (c.type == 0 || c.type > 256 || blockSize(c, timeSize) > size - pos) return bad();

    ZoneData z;
    z.name_ = std::move(name);
    const unsigned char* times = p + pos;
    const unsigned char* idx = times + size_t(c.time) * timeSize;
    const unsigned char* types = idx + c.time;
    const unsigned char* chars = types + size_t(c.type) * 6;
    z.tx_.reserve(c.time);
    for (uint32_t k = 0; k < c.time; ++k) {
        int64_t when = timeSize == 8 ? static_cast<int64_t>(be64(times + k * 8))
                                     : static_cast<int32_t>(be32(times + k * 4));
        // Strictly rising times are needed for the binary search in Lookup, and the index check
        // lets it read types_ directly.
        if (idx[k] >= c.type || (!z.tx_.empty() && when <= z.tx_.back().when)) return bad();
        z.tx_.push_back(Transition{when, idx[k]});
    }
    for (uint32_t k = 0; k < c.type; ++k) {
        const unsigned char* t = types + k * 6;
        auto offset = static_cast<int32_t>(be32(t));
        uint8_t abbrIdx = t[5];
        if (abbrIdx >= c.chars || offset < -89999 || offset > 93599) return bad();
        const char* a = reinterpret_cast<const char*>(chars + abbrIdx);
        size_t len = strnlen(a, c.chars - abbrIdx);
        if (len == c.chars - abbrIdx) return bad();  // not terminated
        z.types_.push_back(Type{offset, t[4] != 0, std::string(a, len)});
    }
    pos += blockSize(c, timeSize);
    // The footer stands between two newlines after the 64-bit block. An empty one leaves rule_
    // unset, and the last transition then holds to kMaxTime.
    if (timeSize == 8 && pos < size && p[pos] == '\n') {
        size_t end = bytes.find('\n', pos + 1);
        if (end == std::string_view::npos) return bad();
        std::string_view footer = bytes.substr(pos + 1, end - pos - 1);
        if (!footer.empty()) {
            Result<PosixRule> rule = PosixRule::Parse(footer);
            if (!rule.ok()) return bad();
            z.rule_ = std::move(rule).value();
        }
    }
    return z;
}

Period ZoneData::Lookup(int64_t at) const {
    auto fromType = [&](uint8_t t, int64_t start, int64_t end) {
        const Type& ty = types_[t];
        return Period{ty.offset, ty.dst, ty.abbr, start, end};
    };
    if (tx_.empty()) return rule_ ? rule_->Lookup(at) : fromType(0, kMinTime, kMaxTime);
    if (at < tx_.front().when) return fromType(0, kMinTime, tx_.front().when);
    // Finds the first transition later than the instant; the one before it is in force, so an
    // instant equal to a transition already belongs to the new period. The test above ensures
    // there is one to step back to.
    auto it = std::upper_bound(tx_.begin(), tx_.end(), at,
                               [](int64_t t, const Transition& x) { return t < x.when; });
    size_t k = static_cast<size_t>(it - tx_.begin()) - 1;
    if (k + 1 == tx_.size() && rule_) {
        Period p = rule_->Lookup(at);
        // The rule knows nothing of the listed transitions and may report a start before the last
        // of them, so the period is cut there.
        if (p.start < tx_[k].when) p.start = tx_[k].when;
        return p;
    }
    return fromType(tx_[k].type, tx_[k].when, k + 1 < tx_.size() ? tx_[k + 1].when : kMaxTime);
}

bool ZoneData::HasAbbr(std::string_view abbr) const {
    for (const Type& t : types_)
        if (t.abbr == abbr) return true;
    return rule_ && (rule_->stdAbbr == abbr || (rule_->hasDst && rule_->dstAbbr == abbr));
}

// ---- the embedded database ----

std::optional<std::string_view> EmbeddedZone(std::string_view name) {
    const auto* p = reinterpret_cast<const unsigned char*>(internal::kBlob);
    size_t size = internal::kBlobSize;
    if (size < 8 || std::memcmp(p, "ZTZ1", 4) != 0) return std::nullopt;
    uint32_t count = le32(p + 4);
    // The index is sorted by name; walk it once to find where the data area begins.
    size_t pos = 8;
    std::optional<std::pair<uint32_t, uint32_t>> found;
    for (uint32_t k = 0; k < count; ++k) {
        if (pos + 2 > size) return std::nullopt;
        size_t len = p[pos] | (size_t(p[pos + 1]) << 8);
        if (pos + 2 + len + 8 > size) return std::nullopt;
        std::string_view entry(internal::kBlob + pos + 2, len);
        // The loop goes on after a match, because data offsets count from the end of the index,
        // which pos reaches after the last entry.
        if (entry == name) found.emplace(le32(p + pos + 2 + len), le32(p + pos + 6 + len));
        pos += 2 + len + 8;
    }
    if (!found) return std::nullopt;
    auto [offset, length] = *found;
    // The loop's checks keep pos within size, and the offset is tested before it is subtracted, so
    // neither difference wraps.
    if (offset > size - pos || length > size - pos - offset) return std::nullopt;
    return std::string_view(internal::kBlob + pos + offset, length);
}

}  // namespace zelko::base::tz
