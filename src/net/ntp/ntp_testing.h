#pragma once

// Test helpers for the time client: a time server on loopback that answers as a test tells
// it, and the well-formed reply of a server whose clock reads a given time. Included by tests
// only.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "base/net.h"
#include "base/time.h"
#include "net/ntp/ntp.h"

namespace zelko::ntp::testing {

inline void PutU64(std::string& p, size_t at, uint64_t v) {
    for (size_t i = 0; i < 8; ++i) p[at + i] = static_cast<char>(v >> (56 - 8 * i));
}

// A well-formed server reply to `request`: stratum 2, receive and transmit time stamps `at`.
inline std::string ReplyTo(std::string_view request, base::Time at) {
    std::string r(48, '\0');
    r[0] = 0x24;  // leap 0, version 4, mode 4
    r[1] = 2;
    r.replace(24, 8, request.substr(40, 8));
    PutU64(r, 32, internal::EncodeTimestamp(at));
    PutU64(r, 40, internal::EncodeTimestamp(at));
    return r;
}

// A time server on loopback that answers each request with what `answer` makes of it; an
// empty answer sends nothing.
class FakeServer {
  public:
    explicit FakeServer(std::function<std::string(const std::string&)> answer)
        : sock_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        auto a = *base::NumericSockAddr("127.0.0.1", 0);
        EXPECT_EQ(::bind(sock_.get(), a.Raw(), a.len), 0);
        address_ = MUST(base::SockAddr::FromFd(sock_.get(), false)).String();
        thread_ = std::thread([this, answer] {
            char buf[512];
            for (;;) {
                sockaddr_storage from{};
                socklen_t len = sizeof from;
                ssize_t n = ::recvfrom(sock_.get(), buf, sizeof buf, 0,
                                       reinterpret_cast<sockaddr*>(&from), &len);
                if (n <= 0 || stop_) return;
                ++requests_;
                std::string out = answer(std::string(buf, static_cast<size_t>(n)));
                if (!out.empty())
                    ::sendto(sock_.get(), out.data(), out.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), len);
            }
        });
    }
    ~FakeServer() {
        stop_ = true;
        ::shutdown(sock_.get(), SHUT_RDWR);
        thread_.join();
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;
    const std::string& Address() const { return address_; }
    int Requests() const { return requests_; }

  private:
    base::Fd sock_;
    std::string address_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// ZELKO_NTP_SERVERS set to `servers` for a scope, unset after.
struct ServersEnv {
    explicit ServersEnv(const std::string& servers) {
        ::setenv("ZELKO_NTP_SERVERS", servers.c_str(), 1);
    }
    ~ServersEnv() { ::unsetenv("ZELKO_NTP_SERVERS"); }
    ServersEnv(const ServersEnv&) = delete;
    ServersEnv& operator=(const ServersEnv&) = delete;
};

}  // namespace zelko::ntp::testing
