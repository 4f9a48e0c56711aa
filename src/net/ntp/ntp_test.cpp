#include "net/ntp/ntp.h"

#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/net.h"
#include "base/testing.h"
#include "net/ntp/ntp_testing.h"

namespace zelko::ntp {
namespace {

using base::Fd;
using base::Time;
using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;
using namespace std::chrono_literals;

using testing::FakeServer;
using testing::PutU64;
using testing::ReplyTo;

// A clock that records what it was set to and sets nothing.
class RecordingClock final : public ClockSetter {
  public:
    base::Result<void> SetSystemTime(Time t) override {
        set.push_back(t);
        if (fail) return base::Error::New("ntp: settimeofday: operation not permitted");
        return {};
    }
    std::vector<Time> set;
    bool fail = false;
};

// A loopback UDP port with no server.
std::string closedPort() {
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    auto a = *base::NumericSockAddr("127.0.0.1", 0);
    EXPECT_EQ(::bind(s.get(), a.Raw(), a.len), 0);
    return MUST(base::SockAddr::FromFd(s.get(), false)).String();
}

TEST(NtpTest, TimestampsAcrossTheEraRollover) {
    struct Case {
        int64_t unixSec;
        int64_t nsec;
        uint64_t ts;
    };
    const Case cases[] = {
        {0, 0, 0x83AA7E80'00000000},                   // 1970
        {1798333865, 500000000, 0xEEDAE429'80000000},  // 2026-12-27T01:11:05.5Z
        {2085978495, 0, 0xFFFFFFFF'00000000},          // the last second of the first era
        {2085978496, 0, 0x00000000'00000000},          // 2036-02-07T06:28:16Z wraps to zero
        {2208988800, 0, 0x0754FD00'00000000},          // 2040-01-01, in the second era
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unixSec);
        const Time t = Time::Unix(c.unixSec, c.nsec);
        EXPECT_EQ(internal::EncodeTimestamp(t), c.ts);
        EXPECT_EQ(internal::DecodeTimestamp(c.ts), t);
    }
    // The fraction is truncated both ways.
    EXPECT_EQ(internal::DecodeTimestamp(0xEEDAE429'00000001).Nanosecond(), 0);
    EXPECT_EQ(internal::EncodeTimestamp(Time::Unix(1798333865, 1)) & 0xffffffff, 4u);
}

TEST(NtpTest, ServerAddress) {
    struct Case {
        std::string_view server, address;
    };
    const Case cases[] = {
        {"time.example", "time.example:123"},   {"time.example:1123", "time.example:1123"},
        {"10.0.0.1", "10.0.0.1:123"},           {"2001:db8::1", "[2001:db8::1]:123"},
        {"[2001:db8::1]:9", "[2001:db8::1]:9"},
    };
    for (const Case& c : cases) EXPECT_EQ(internal::ServerAddress(c.server), c.address);
}

TEST(NtpTest, ReplyChecksInOrder) {
    const Time t1 = Time::Unix(1798333865);
    const Time t4 = t1.Add(20ms);
    std::string request(48, '\0');
    request[0] = 0x23;
    PutU64(request, 40, internal::EncodeTimestamp(t1));
    const std::string good = ReplyTo(request, t1.Add(10s));
    auto with = [&](std::function<void(std::string&)> change) {
        std::string r = good;
        change(r);
        return r;
    };
    struct Case {
        std::string name, reply, error;
    };
    const Case cases[] = {
        {"short", good.substr(0, 47), "ntp: reply shorter than 48 bytes"},
        {"mode 3", with([](std::string& r) { r[0] = 0x23; }), "ntp: reply is not mode 4 (server)"},
        {"stratum 0", with([](std::string& r) { r[1] = 0; }),
         "ntp: stratum 0 (kiss-of-death) or unsynchronized"},
        {"stratum 16", with([](std::string& r) { r[1] = 16; }),
         "ntp: stratum 0 (kiss-of-death) or unsynchronized"},
        // The originate check comes before the look at the transmit time stamp.
        {"originate", with([](std::string& r) {
             r[31] ^= 1;
             PutU64(r, 40, 0);
         }),
         "ntp: originate timestamp does not echo our transmit timestamp"},
        {"transmit zero", with([](std::string& r) { PutU64(r, 40, 0); }),
         "ntp: server transmit timestamp is zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(internal::ReadReply("s:123", request, c.reply, t1, t4), HasErrorText(c.error));
    }
    ASSERT_OK_AND_ASSIGN(Answer a, internal::ReadReply("s:123", request, good, t1, t4));
    EXPECT_EQ(a.Server, "s:123");
    EXPECT_EQ(a.Stratum, 2);
    // ((10s) + (10s - 20ms)) / 2 and 20ms less the server's zero time.
    EXPECT_EQ(a.Offset, 10s - 10ms);
    EXPECT_EQ(a.Delay, 20ms);
    EXPECT_EQ(a.Time, t4.Add(10s - 10ms));
}

TEST(NtpTest, PlausibleRangeAndTheSecondEra) {
    std::string request(48, '\0');
    struct Case {
        int64_t serverUnix;
        std::string error;
    };
    const Case cases[] = {
        {1735689599, "ntp: answer outside the plausible date range: 2024-12-31T23:59:59Z"},
        {1735689600, ""},          // 2025-01-01 00:00:00
        {2085978496 + 86400, ""},  // a day after the seconds wrapped
        {4102444800, ""},          // 2100-01-01 00:00:00
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverUnix);
        // Our clock and the server's agree, with no delay.
        const Time t = Time::Unix(c.serverUnix);
        PutU64(request, 40, internal::EncodeTimestamp(t));
        auto got = internal::ReadReply("s:123", request, ReplyTo(request, t), t, t);
        if (c.error.empty()) {
            ASSERT_THAT(got, IsOk());
            EXPECT_EQ(got->Time, t);
            EXPECT_EQ(got->Offset, base::Duration::zero());
            continue;
        }
        EXPECT_THAT(got, HasErrorText(c.error));
        EXPECT_THAT(got, HasError(base::ErrorCode::OutOfRange));
        ASSERT_NE(got.error().Cause(), nullptr);
        EXPECT_EQ(got.error().Cause()->Message(), "ntp: answer outside the plausible date range");
    }
}

TEST(NtpTest, QueryAndSyncAgainstAServerAhead) {
    FakeServer ahead([](const std::string& req) { return ReplyTo(req, base::Now().Add(10s)); });
    ASSERT_OK_AND_ASSIGN(Answer a, Query(ahead.Address(), 2s));
    EXPECT_EQ(a.Server, ahead.Address());
    EXPECT_NEAR(std::chrono::duration<double>(a.Offset).count(), 10.0, 0.1);
    EXPECT_LT(a.Delay, 100ms);

    RecordingClock clock;
    ASSERT_OK_AND_ASSIGN(SyncResult stepped, Sync({ahead.Address()}, 2s, 2s, clock));
    EXPECT_TRUE(stepped.Stepped);
    ASSERT_EQ(clock.set.size(), 1u);
    EXPECT_EQ(clock.set[0], stepped.Answer.Time);
    // Within the threshold nothing is set.
    ASSERT_OK_AND_ASSIGN(SyncResult kept, Sync({ahead.Address()}, 2s, 20s, clock));
    EXPECT_FALSE(kept.Stepped);
    EXPECT_EQ(clock.set.size(), 1u);
    // A clock that cannot be set: the answer still comes back, not stepped.
    clock.fail = true;
    ASSERT_OK_AND_ASSIGN(SyncResult failed, Sync({ahead.Address()}, 2s, 2s, clock));
    EXPECT_FALSE(failed.Stepped);
    ASSERT_TRUE(failed.StepError.has_value());
    EXPECT_EQ(failed.StepError->Message(), "ntp: settimeofday: operation not permitted");
    EXPECT_NEAR(std::chrono::duration<double>(failed.Answer.Offset).count(), 10.0, 0.1);
}

TEST(NtpTest, QueryFailures) {
    FakeServer silent([](const std::string&) { return std::string(); });
    FakeServer shortReply(
        [](const std::string& req) { return ReplyTo(req, base::Now()).substr(0, 47); });
    const std::string refused = closedPort();
    EXPECT_THAT(Query(silent.Address(), 200ms),
                HasErrorText("ntp: read " + silent.Address() + ": i/o timeout"));
    EXPECT_THAT(Query(silent.Address(), 200ms), HasError(base::ErrorCode::Timeout));
    EXPECT_THAT(Query(shortReply.Address(), 2s), HasErrorText("ntp: reply shorter than 48 bytes"));
    EXPECT_THAT(Query(refused, 2s),
                HasErrorText("ntp: read " + refused + ": recv: connection refused"));
}

TEST(NtpTest, FetchTakesTheFirstGoodAnswerOfTheBuiltInList) {
    FakeServer good([](const std::string& req) { return ReplyTo(req, base::Now()); });
    FakeServer dead([](const std::string& req) {
        std::string r = ReplyTo(req, base::Now());
        r[1] = 0;
        return r;
    });
    const std::string refused = closedPort();
    {
        testing::ServersEnv env(refused + "," + dead.Address() + "," + good.Address());
        ASSERT_EQ(DefaultServers().size(), 3u);
        ASSERT_OK_AND_ASSIGN(Answer a, Fetch({}, 2s));
        EXPECT_EQ(a.Server, good.Address());
        EXPECT_EQ(dead.Requests(), 1);
    }
    {
        testing::ServersEnv env(good.Address() + "," + refused + "," + dead.Address());
        // A given list replaces the built-in one; the last server's error is the one told.
        EXPECT_THAT(Fetch({refused, dead.Address()}, 2s),
                    HasErrorText("ntp: stratum 0 (kiss-of-death) or unsynchronized"));
    }
    EXPECT_EQ(DefaultServers(),
              (std::vector<std::string>{"0.pool.ntp.org:123", "1.pool.ntp.org:123",
                                        "2.pool.ntp.org:123"}));
}

TEST(NtpTest, ClockForms) {
    struct Case {
        int64_t nsec;
        time_t sec;
        suseconds_t usec;
    };
    // Nanoseconds round up to the next whole microsecond.
    const Case cases[] = {{0, 5, 0}, {1, 5, 1}, {1000, 5, 1}, {1001, 5, 2}, {999999999, 6, 0}};
    for (const Case& c : cases) {
        const timeval tv = internal::TimevalOf(Time::Unix(5, c.nsec));
        EXPECT_EQ(tv.tv_sec, c.sec);
        EXPECT_EQ(tv.tv_usec, c.usec);
    }
    const rtc_time r = internal::RTCTimeOf(Time::Unix(1798333865).AtOffset(7 * 3600));
    EXPECT_EQ(r.tm_sec, 5);
    EXPECT_EQ(r.tm_min, 11);
    EXPECT_EQ(r.tm_hour, 1);
    EXPECT_EQ(r.tm_mday, 27);
    EXPECT_EQ(r.tm_mon, 11);
    EXPECT_EQ(r.tm_year, 126);
    EXPECT_EQ(r.tm_wday, 0);
    EXPECT_EQ(r.tm_yday, 360);
    EXPECT_EQ(r.tm_isdst, 0);
}

TEST(NtpTest, WriteRTCTriesEachDeviceAndTellsTheLast) {
    const Time t = Time::Unix(1798333865);
    EXPECT_THAT(WriteRTC(t, {"/nonexistent/rtc0", "/nonexistent/misc/rtc"}),
                HasErrorText("ntp: open /nonexistent/misc/rtc: no such file or directory"));
    // A device that opens but is no clock.
    EXPECT_THAT(WriteRTC(t, {"/nonexistent/rtc0", "/dev/null"}),
                HasErrorText("ntp: set rtc /dev/null: ioctl: inappropriate ioctl for device"));
    EXPECT_THAT(WriteRTC(t, {"/dev/null", "/nonexistent/misc/rtc"}),
                HasErrorText("ntp: open /nonexistent/misc/rtc: no such file or directory"));
}

}  // namespace
}  // namespace zelko::ntp
