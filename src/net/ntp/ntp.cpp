#include "net/ntp/ntp.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/fmt.h"
#include "base/net.h"

namespace zelko::ntp {

namespace {

using base::Duration;
using base::Error;
using base::Time;

constexpr uint8_t kRequestHeader = 0x23;  // leap 0, version 4, mode 3 (client)
constexpr size_t kOriginate = 24;
constexpr size_t kReceive = 32;
constexpr size_t kTransmit = 40;

uint64_t getU64(std::string_view p, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = v << 8 | static_cast<uint8_t>(p[at + i]);
    return v;
}

void putU64(std::string& p, size_t at, uint64_t v) {
    for (size_t i = 0; i < 8; ++i) p[at + i] = static_cast<char>(v >> (56 - 8 * i));
}

// The plausible range of a corrected time, both bounds included.
const Time kEarliest = Time::Unix(1735689600);  // 2025-01-01 00:00:00 UTC
const Time kLatest = Time::Unix(4102444800);    // 2100-01-01 00:00:00 UTC

Error outsideRange() {
    static const Error e =
        Error::New("ntp: answer outside the plausible date range", base::ErrorCode::OutOfRange);
    return e;
}

class systemClock final : public ClockSetter {
  public:
    base::Result<void> SetSystemTime(Time t) override { return ntp::SetSystemTime(t); }
};

}  // namespace

ClockSetter& SystemClock() {
    static systemClock clock;
    return clock;
}

std::vector<std::string> DefaultServers() {
    std::vector<std::string> out;
    if (const char* env = std::getenv("ZELKO_NTP_SERVERS")) {
        std::string_view list(env);
        while (!list.empty()) {
            const size_t comma = list.find(',');
            std::string_view one = list.substr(0, comma);
            if (!one.empty()) out.emplace_back(one);
            list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
        }
        if (!out.empty()) return out;
    }
    return {"0.pool.ntp.org:123", "1.pool.ntp.org:123", "2.pool.ntp.org:123"};
}

namespace internal {

uint64_t EncodeTimestamp(Time t) {
    const auto secs = static_cast<uint32_t>(static_cast<uint64_t>(t.Unix() + kUnixEpoch));
    const auto frac =
        static_cast<uint32_t>((static_cast<uint64_t>(t.Nanosecond()) << 32) / 1000000000);
    return static_cast<uint64_t>(secs) << 32 | frac;
}

Time DecodeTimestamp(uint64_t ts) {
    int64_t secs = static_cast<int64_t>(ts >> 32);
    // Top bit clear: the second era, from 2036 on.
    if ((secs & 0x80000000) == 0) secs += int64_t{1} << 32;
    const auto nsec = static_cast<int64_t>(((ts & 0xffffffff) * 1000000000) >> 32);
    return Time::Unix(secs - kUnixEpoch, nsec);
}

std::string ServerAddress(std::string_view server) {
    if (base::SplitHostPort(server).ok()) return std::string(server);
    if (server.find(':') == std::string_view::npos) return std::string(server) + ":123";
    return "[" + std::string(server) + "]:123";
}

base::Result<Answer> ReadReply(std::string_view server, std::string_view request,
                               std::string_view reply, Time t1, Time t4) {
    if (reply.size() < kPacketSize)
        return Error::New("ntp: reply shorter than 48 bytes", base::ErrorCode::Malformed);
    if ((static_cast<uint8_t>(reply[0]) & 0x7) != 4)
        return Error::New("ntp: reply is not mode 4 (server)", base::ErrorCode::Malformed);
    const auto stratum = static_cast<uint8_t>(reply[1]);
    if (stratum < 1 || stratum > 15)
        return Error::New("ntp: stratum 0 (kiss-of-death) or unsynchronized",
                          base::ErrorCode::Unavailable);
    if (reply.substr(kOriginate, 8) != request.substr(kTransmit, 8))
        return Error::New("ntp: originate timestamp does not echo our transmit timestamp",
                          base::ErrorCode::Malformed);
    if (getU64(reply, kTransmit) == 0)
        return Error::New("ntp: server transmit timestamp is zero", base::ErrorCode::Malformed);
    const Time t2 = DecodeTimestamp(getU64(reply, kReceive));
    const Time t3 = DecodeTimestamp(getU64(reply, kTransmit));
    const Duration offset = ((t2.Sub(t1)) + (t3.Sub(t4))) / 2;
    Duration delay = t4.Sub(t1) - t3.Sub(t2);
    if (delay < Duration::zero()) delay = Duration::zero();
    const Time corrected = t4.Add(offset);
    if (corrected < kEarliest || corrected > kLatest) {
        return Error::WithCause(base::Sprintf("ntp: answer outside the plausible date range: %s",
                                              base::FormatRFC3339(corrected, base::Zone::UTC())),
                                outsideRange());
    }
    return Answer{std::string(server), offset, delay, corrected, stratum};
}

timeval TimevalOf(Time t) {
    int64_t sec = t.Unix();
    int64_t usec = (t.Nanosecond() + 999) / 1000;
    if (usec == 1000000) {
        ++sec;
        usec = 0;
    }
    return timeval{static_cast<time_t>(sec), static_cast<suseconds_t>(usec)};
}

rtc_time RTCTimeOf(Time t) {
    const base::CivilTime c = base::Civil(t, base::Zone::UTC());
    rtc_time r{};
    r.tm_sec = c.second;
    r.tm_min = c.minute;
    r.tm_hour = c.hour;
    r.tm_mday = c.day;
    r.tm_mon = c.month - 1;
    r.tm_year = static_cast<int>(c.year - 1900);
    r.tm_wday = c.weekday;
    r.tm_yday = c.yearday - 1;
    r.tm_isdst = 0;
    return r;
}

}  // namespace internal

base::Result<Answer> Query(std::string_view server, Duration timeout) {
    // 1. and 2.
    const std::string address = internal::ServerAddress(server);
    auto dialed = base::DialUDP("udp", address, timeout);
    if (!dialed.ok()) return base::Errorf("ntp: dial %s: %w", address, dialed.error());
    const base::Fd sock = std::move(dialed).value();
    // 3. One deadline for the whole exchange.
    const base::MonoTime deadline = base::MonoNow() + timeout;
    // 4. and 5.
    std::string request(internal::kPacketSize, '\0');
    request[0] = static_cast<char>(kRequestHeader);
    const Time t1 = base::Now();
    putU64(request, kTransmit, internal::EncodeTimestamp(t1));
    if (::send(sock.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0)
        return base::Errorf("ntp: write %s: %w", address, Error::FromErrno("send", errno));
    // 6. One datagram; what lies beyond 48 bytes is dropped.
    char reply[internal::kPacketSize];
    ssize_t got = -1;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::MonoNow());
        if (left.count() <= 0) {
            return base::Errorf("ntp: read %s: %w", address,
                                Error::New("i/o timeout", base::ErrorCode::Timeout));
        }
        pollfd p{sock.get(), POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR)
            return base::Errorf("ntp: read %s: %w", address, Error::FromErrno("poll", errno));
        if (n <= 0) continue;
        got = ::recv(sock.get(), reply, sizeof reply, MSG_TRUNC);
        if (got >= 0 || errno != EINTR) break;
    }
    const Time t4 = base::Now();
    if (got < 0) return base::Errorf("ntp: read %s: %w", address, Error::FromErrno("recv", errno));
    const size_t size = std::min(static_cast<size_t>(got), sizeof reply);
    // 7. to 10.
    return internal::ReadReply(address, request, std::string_view(reply, size), t1, t4);
}

base::Result<Answer> Fetch(const std::vector<std::string>& servers, Duration timeout) {
    const std::vector<std::string> list = servers.empty() ? DefaultServers() : servers;
    std::optional<Error> last;
    for (const std::string& s : list) {
        auto answer = Query(s, timeout);
        if (answer.ok()) return answer;
        last = std::move(answer).error();
    }
    if (!last) return Error::New("ntp: no servers", base::ErrorCode::InvalidArgument);
    return *last;
}

base::Result<SyncResult> Sync(const std::vector<std::string>& servers, Duration timeout,
                              Duration threshold, ClockSetter& clock) {
    SyncResult out{TRY(Fetch(servers, timeout)), false, std::nullopt};
    const Duration magnitude =
        out.Answer.Offset < Duration::zero() ? -out.Answer.Offset : out.Answer.Offset;
    if (magnitude > threshold) {
        auto set = clock.SetSystemTime(out.Answer.Time);
        if (set.ok()) {
            out.Stepped = true;
        } else {
            out.StepError = std::move(set).error();
        }
    }
    return out;
}

base::Result<void> SetSystemTime(Time t) {
    const timeval tv = internal::TimevalOf(t);
    if (::settimeofday(&tv, nullptr) != 0)
        return base::Errorf("ntp: settimeofday: %w", Error::FromErrno("settimeofday", errno));
    return {};
}

base::Result<void> WriteRTC(Time t, const std::vector<std::string>& devices) {
    const rtc_time r = internal::RTCTimeOf(t);
    std::optional<Error> last;
    for (const std::string& dev : devices) {
        const int fd = ::open(dev.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            last = Error::FromErrno("ntp: open " + dev, errno);
            continue;
        }
        const int rc = ::ioctl(fd, RTC_SET_TIME, &r);
        const int err = errno;
        ::close(fd);
        if (rc == 0) return {};
        last = base::Errorf("ntp: set rtc %s: %w", dev, Error::FromErrno("ioctl", err));
    }
    if (!last) return Error::New("ntp: no rtc device", base::ErrorCode::InvalidArgument);
    return *last;
}

}  // namespace zelko::ntp
