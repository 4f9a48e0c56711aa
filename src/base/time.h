#pragma once

// Wall-clock and monotonic time: instants with nanoseconds, time zones from the embedded
// database, the civil calendar, and the system's text forms (RFC 3339, RFC 1123 and the
// reference-date layouts such as "Mon Jan _2 15:04:05 MST 2006").

#include <chrono>
#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"

namespace zelko::base {

namespace tz {
class ZoneData;
}
namespace json {
class Writer;
class Value;
}  // namespace json

class Zone;

// An instant with nanosecond precision, and how it is shown: in UTC, in the local zone, or at
// a fixed offset (what a parsed "+02:00" keeps, so that it is written back the same way). The
// zero value is the instant 0001-01-01T00:00:00Z and means "never set". Comparisons look at
// the instant only.
class Time {
  public:
    Time() = default;

    // Shown in the local zone.
    static Time Unix(int64_t sec, int64_t nsec = 0);
    static Time UnixNano(int64_t nsec);
    static Time UnixMilli(int64_t msec);

    int64_t Unix() const { return sec_; }
    int64_t UnixMilli() const;
    int64_t UnixNano() const;
    // 0 to 999999999.
    int32_t Nanosecond() const { return nsec_; }
    bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }

    Time Add(Duration d) const;
    // This instant minus `other`, saturating at the bounds of Duration.
    Duration Sub(Time other) const;

    Time UTC() const;
    Time Local() const;
    // Shown at `offset` seconds east of UTC.
    Time AtOffset(int32_t offset) const;
    // The zone this time is shown in (the local zone at the time of the call for Local).
    Zone ShownZone() const;

    bool operator==(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
    std::strong_ordering operator<=>(const Time& o) const {
        if (auto c = sec_ <=> o.sec_; c != 0) return c;
        return nsec_ <=> o.nsec_;
    }

  private:
    enum class Shown : uint8_t { UTC, Local, Fixed };
    static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

    int64_t sec_ = kZeroUnix;
    int32_t nsec_ = 0;
    int32_t offset_ = 0;  // for Fixed
    Shown shown_ = Shown::UTC;
};

// The wall clock, shown in the local zone.
Time Now();

using MonoTime = std::chrono::steady_clock::time_point;
// The monotonic clock: for timeouts and intervals, never for dates.
MonoTime MonoNow();

// The local time in effect in a zone over a span of instants.
struct ZonePeriod {
    int32_t offset;  // seconds east of UTC
    bool dst;
    std::string abbr;  // "CEST", "+07"; empty for an unnamed fixed zone
    int64_t start;     // Unix seconds, inclusive
    int64_t end;       // Unix seconds, exclusive
};

// A time zone: UTC, a fixed offset, or a zone of the database. Cheap to copy.
class Zone {
  public:
    // UTC.
    Zone();
    static Zone UTC();
    static Zone Fixed(std::string name, int32_t offset);

    // "UTC", "Asia/Ho_Chi_Minh", or the name given to Fixed.
    const std::string& Name() const { return name_; }
    ZonePeriod Lookup(int64_t at) const;
    bool IsUTC() const { return !data_ && offset_ == 0 && name_ == "UTC"; }
    // Same zone: the same database entry, or the same fixed name and offset.
    bool operator==(const Zone& o) const;

  private:
    friend Result<Zone> LoadZone(std::string_view name);

    std::string name_;
    int32_t offset_ = 0;
    std::shared_ptr<const tz::ZoneData> data_;
};

// A zone by name: "UTC" (or ""), "Local", or a name of the embedded database such as
// "Europe/Berlin"; NotFound ("time: unknown time zone Mars/Base") otherwise.
Result<Zone> LoadZone(std::string_view name);
// The zone a value of TZ names: a leading ':' is dropped; unset (null) or empty means
// "Asia/Ho_Chi_Minh"; an unknown name means UTC.
Zone ZoneFromTZ(const char* tz);
// The process's local zone: set by SetLocalZone, else ZoneFromTZ of the environment's TZ.
Zone LocalZone();
// Makes `name` the local zone; the zone is unchanged on failure.
Result<void> SetLocalZone(std::string_view name);

// The calendar fields of an instant in a zone.
struct CivilTime {
    int64_t year;
    int month;  // 1..12
    int day;    // 1..31
    int hour;   // 0..23
    int minute;
    int second;
    int32_t nanosecond;
    int weekday;     // 0 Sunday .. 6 Saturday
    int yearday;     // 1..366
    int32_t offset;  // seconds east of UTC
    std::string abbr;
};

CivilTime Civil(Time t, const Zone& zone);
// In the zone the time is shown in.
CivilTime Civil(Time t);
// The instant of a civil date and time in `zone`; fields out of range carry over (month 13
// is January of the next year). In a gap or overlap of daylight-saving time one of the
// candidate offsets is taken. Shown in `zone` when it is UTC or the local zone, else at the
// offset found.
Time Date(int64_t year, int month, int day, int hour, int minute, int second, int32_t nsec,
          const Zone& zone);

// "2026-12-26T13:30:00.123456789+07:00": trailing zeros of the fraction dropped, no fraction
// when it is zero, "Z" for a zero offset; the zero Time is "0001-01-01T00:00:00Z".
std::string FormatRFC3339Nano(Time t, const Zone& zone);
std::string FormatRFC3339Nano(Time t);
// As FormatRFC3339Nano with whole seconds.
std::string FormatRFC3339(Time t, const Zone& zone);
std::string FormatRFC3339(Time t);
// "Mon, 02 Jan 2006 15:04:05 MST" with the zone's abbreviation (a numeric "-0700" when the
// zone has none).
std::string FormatRFC1123(Time t, const Zone& zone);
// The HTTP date: RFC 1123 in UTC with "GMT".
std::string FormatHTTPDate(Time t);
// Renders a layout written with the reference time Mon Jan 2 15:04:05 MST 2006: "2006" "06"
// year, "01" "1" "Jan" "January" month, "02" "2" "_2" day, "002" "__2" day of the year,
// "15" "03" "3" hour, "04" "4" minute, "05" "5" second, "PM" "pm", "Mon" "Monday", "MST"
// abbreviation, "-07:00" "-0700" "-07" "Z07:00" "Z0700" "Z07" offsets, ".000" or ".999"
// fractions (also with ","); everything else is copied.
std::string Format(Time t, const Zone& zone, std::string_view layout);

// "2006-01-02T15:04:05[.frac](Z|+hh:mm)"; the result is shown in UTC for "Z", in the local
// zone when its offset at that instant is the one given, else at that offset. Fails with
// InvalidArgument ("parsing time \"x\": not RFC 3339", "...: month out of range").
Result<Time> ParseRFC3339(std::string_view s);
// "Mon, 02 Jan 2006 15:04:05 MST" or with "-0700" for the zone. "UTC" and "GMT" mean UTC; an
// abbreviation the local zone uses is read with the local offset; another is read as UTC.
Result<Time> ParseRFC1123(std::string_view s);

// JSON form: the RFC 3339 text with nanoseconds in the zone the time is shown in.
void EncodeJSON(json::Writer& w, const Time& t);
Result<void> DecodeJSON(const json::Value& v, Time& t);

}  // namespace zelko::base
