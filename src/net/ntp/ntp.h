#pragma once

// The time client: one SNTP version 4 exchange per server over UDP, each answer checked, the
// clock offset and round-trip delay computed, and the system clock stepped when the offset
// is past a threshold; and the setting of the system clock and of the hardware clock. It
// keeps no state between calls. Errors read "ntp: ...".

#include <linux/rtc.h>
#include <sys/time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/time.h"

namespace zelko::ntp {

// One checked answer of a server.
struct Answer {
    std::string Server;     // the address as dialled, host and port
    base::Duration Offset;  // how far the server's clock is ahead of ours
    base::Duration Delay;   // the round trip less the server's own time, never negative
    base::Time Time;        // our clock corrected by the offset, when the answer arrived
    uint8_t Stratum = 0;
};

struct SyncResult {
    ntp::Answer Answer;
    bool Stepped = false;
    // Why setting the clock failed; the answer is still given.
    std::optional<base::Error> StepError;
};

// What sets the clocks. Sync steps through one; tests hand it their own, so that no test
// sets this machine's clock.
class ClockSetter {
  public:
    virtual ~ClockSetter() = default;
    virtual base::Result<void> SetSystemTime(base::Time t) = 0;
};
// The machine's own clock, through SetSystemTime.
ClockSetter& SystemClock();

// The built-in servers: ZELKO_NTP_SERVERS (comma-separated) when set, else three public
// pool servers, each at port 123.
std::vector<std::string> DefaultServers();

inline constexpr uint16_t kPort = 123;
// The hardware clock devices, in the order they are tried.
inline const std::vector<std::string> kRTCDevices = {"/dev/rtc0", "/dev/rtc", "/dev/misc/rtc"};

// Asks one server: a host alone is dialled at port 123, a bare IPv6 address in brackets.
// Resolving and dialling are limited by `timeout`, the exchange by one deadline of `timeout`.
base::Result<Answer> Query(std::string_view server, base::Duration timeout);
// The first good answer of `servers` (DefaultServers when empty), asked in order; when all
// fail, the last one's error.
base::Result<Answer> Fetch(const std::vector<std::string>& servers, base::Duration timeout);
// Fetch, then SetSystemTime of `clock` with the corrected time when the offset's magnitude is
// greater than `threshold`. A failed fetch is the error; a failed step is StepError.
base::Result<SyncResult> Sync(const std::vector<std::string>& servers, base::Duration timeout,
                              base::Duration threshold, ClockSetter& clock = SystemClock());
// Sets the system clock (settimeofday): "ntp: settimeofday: <cause>".
base::Result<void> SetSystemTime(base::Time t);
// Sets the hardware clock through the first of `devices` that takes it; else the error of the
// last device: its open error, or "ntp: set rtc <device>: <cause>".
base::Result<void> WriteRTC(base::Time t, const std::vector<std::string>& devices = kRTCDevices);

namespace internal {

inline constexpr size_t kPacketSize = 48;
// Seconds from 1900-01-01 to 1970-01-01.
inline constexpr int64_t kUnixEpoch = 2208988800;

// A 64-bit NTP time stamp: seconds in the high 32 bits (kept to them), fraction below.
uint64_t EncodeTimestamp(base::Time t);
// The instant of a time stamp. The seconds wrap every 2^32 s; a value with its top bit clear
// lies in the era that began 2036-02-07 06:28:16 UTC, so that 1968 to 2104 reads right.
base::Time DecodeTimestamp(uint64_t ts);
// The address Query dials for a server text.
std::string ServerAddress(std::string_view server);
// The checks and the arithmetic of an answer: the request's transmit time stamp is sent in
// `request`, t1 is when it left and t4 when `reply` came.
base::Result<Answer> ReadReply(std::string_view server, std::string_view request,
                               std::string_view reply, base::Time t1, base::Time t4);
timeval TimevalOf(base::Time t);
rtc_time RTCTimeOf(base::Time t);

}  // namespace internal

}  // namespace zelko::ntp
