#pragma once

// The time-zone database reader behind base/time.h: TZif files (version 1 to 4) with their
// POSIX TZ footer rule, and the zone database compiled into the program (an initramfs has no
// /usr/share/zoneinfo).

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelko::base::tz {

inline constexpr int64_t kMinTime = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();

// The rule in force over [start, end) (Unix seconds): offset east of UTC in seconds, whether
// it is daylight-saving time, and the abbreviation (borrowed from the zone).
struct Period {
    int32_t offset = 0;
    bool dst = false;
    std::string_view abbr;
    int64_t start = kMinTime;
    int64_t end = kMaxTime;
};

// A POSIX TZ rule such as "CET-1CEST,M3.5.0,M10.5.0/3" or "<+07>-7".
struct PosixRule {
    struct When {
        enum Kind : uint8_t { Julian, ZeroBased, MonthWeekDay } kind = MonthWeekDay;
        int day = 0;          // Jn: 1..365 (Feb 29 never counted); n: 0..365; Mm.w.d: weekday 0..6
        int week = 0;         // 1..5, 5 meaning the last
        int month = 0;        // 1..12
        int32_t time = 7200;  // local seconds after midnight, may be negative or past 24h
    };
    std::string stdAbbr;
    int32_t stdOffset = 0;
    std::string dstAbbr;
    int32_t dstOffset = 0;
    bool hasDst = false;
    When start;
    When end;

    // Fails with Malformed on text that is not a rule.
    static Result<PosixRule> Parse(std::string_view text);
    Period Lookup(int64_t at) const;
};

// One zone: its local time types, its transitions, and the rule for times after the last one.
class ZoneData {
  public:
    struct Type {
        int32_t offset;
        bool dst;
        std::string abbr;
    };
    struct Transition {
        int64_t when;
        uint8_t type;
    };

    // Reads a TZif file; fails with Malformed ("tz: <name>: malformed zone file").
    static Result<ZoneData> ParseTZif(std::string name, std::string_view bytes);

    const std::string& Name() const { return name_; }
    Period Lookup(int64_t at) const;
    // True when one of the zone's local time types, or its rule, uses this abbreviation.
    bool HasAbbr(std::string_view abbr) const;

  private:
    std::string name_;
    std::vector<Type> types_;
    std::vector<Transition> tx_;
    std::optional<PosixRule> rule_;
};

// The TZif bytes of `name` in the embedded database, or nullopt when it has no such zone.
std::optional<std::string_view> EmbeddedZone(std::string_view name);

// Calendar arithmetic shared with base/time (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, int month, int day);
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day);
bool IsLeapYear(int64_t year);
int DaysInMonth(int64_t year, int month);

}  // namespace zelko::base::tz
