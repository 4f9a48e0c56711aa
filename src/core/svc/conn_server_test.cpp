#include "core/svc/conn_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/net.h"
#include "base/net_testing.h"
#include "base/testing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zelko::svc::internal {
namespace {

using base::testing::ConnectFrom;
using base::testing::DialFrom;

// A server over TCP on 127.0.0.1 whose connections say "y" when served, then wait for the
// peer to close; with `waiting`, they wait as ConnWaiting.
class Served {
  public:
    explicit Served(ConnLimits limits, bool waiting = false) {
        auto ln = base::ListenTCP("tcp4", "127.0.0.1:0");
        EXPECT_TRUE(ln.ok());
        port_ = base::testing::ListeningPort(*ln);
        // Slow reports: a refused peer must still find its refusal counted once it sees the
        // close.
        limits.onSourceFull = [this](std::string_view source) {
            ::usleep(50'000);
            base::MutexLock lock(mu_);
            refusedSources_.emplace_back(source);
        };
        limits.onFull = [this] {
            ::usleep(50'000);
            base::MutexLock lock(mu_);
            ++refusedFull_;
        };
        auto server = ConnServer::Start(
            "test-conns", std::move(ln).release_value(), nullptr,
            [waiting](int fd) {
                std::optional<ConnWaiting> idle;
                if (waiting) idle.emplace();
                (void)::send(fd, "y", 1, MSG_NOSIGNAL);
                char c;
                while (::read(fd, &c, 1) > 0) {
                }
            },
            std::move(limits));
        EXPECT_TRUE(server.ok());
        server_ = std::move(server).release_value();
    }
    uint16_t Port() const { return port_; }
    std::vector<std::string> RefusedSources() {
        base::MutexLock lock(mu_);
        return refusedSources_;
    }
    size_t RefusedFull() {
        base::MutexLock lock(mu_);
        return refusedFull_;
    }

  private:
    uint16_t port_ = 0;
    base::Mutex mu_;
    std::vector<std::string> refusedSources_ GUARDED_BY(mu_);
    size_t refusedFull_ GUARDED_BY(mu_) = 0;
    std::unique_ptr<ConnServer> server_;
};

// "y" when the server serves the connection, "" when it closed it unread.
std::string greeting(const base::Fd& conn) {
    pollfd p{conn.get(), POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return "no answer";
    char c;
    return ::read(conn.get(), &c, 1) == 1 ? std::string(1, c) : "";
}

TEST(ConnServerTest, OneSourceAtItsCapLeavesRoomForOthers) {
    ConnLimits limits;
    limits.maxConns = 8;
    limits.maxPerSource = 2;
    Served server(std::move(limits));
    std::vector<base::Fd> held;
    for (int i = 0; i < 2; ++i) {
        ASSERT_OK_AND_ASSIGN(base::Fd c, DialFrom("127.0.0.2", server.Port()));
        EXPECT_EQ(greeting(c), "y");
        held.push_back(std::move(c));
    }
    ASSERT_OK_AND_ASSIGN(base::Fd over, DialFrom("127.0.0.2", server.Port()));
    EXPECT_EQ(greeting(over), "");
    EXPECT_THAT(server.RefusedSources(), testing::ElementsAre("127.0.0.2"));
    ASSERT_OK_AND_ASSIGN(base::Fd other, DialFrom("127.0.0.1", server.Port()));
    EXPECT_EQ(greeting(other), "y");

    // A connection that ends gives its source's room back.
    held.pop_back();
    base::Fd again;
    for (int i = 0; i < 100; ++i) {
        ASSERT_OK_AND_ASSIGN(again, DialFrom("127.0.0.2", server.Port()));
        if (greeting(again) == "y") break;
        again.reset();
        ::usleep(10'000);
    }
    EXPECT_TRUE(again.valid());
}

TEST(ConnServerTest, AWaitingConnectionTakesNoRoomInAll) {
    ConnLimits limits;
    limits.maxConns = 1;
    Served server(std::move(limits), true);
    ASSERT_OK_AND_ASSIGN(base::Fd first, DialFrom("127.0.0.2", server.Port()));
    EXPECT_EQ(greeting(first), "y");
    ASSERT_OK_AND_ASSIGN(base::Fd second, DialFrom("127.0.0.1", server.Port()));
    EXPECT_EQ(greeting(second), "y");
}

TEST(ConnServerTest, AConnectionOverTheCapIsCountedBeforeItsClose) {
    ConnLimits limits;
    limits.maxConns = 1;
    Served server(std::move(limits));
    ASSERT_OK_AND_ASSIGN(base::Fd first, DialFrom("127.0.0.2", server.Port()));
    EXPECT_EQ(greeting(first), "y");
    ASSERT_OK_AND_ASSIGN(base::Fd over, DialFrom("127.0.0.1", server.Port()));
    EXPECT_EQ(greeting(over), "");
    EXPECT_EQ(server.RefusedFull(), 1u);
}

TEST(ConnServerTest, ServesAgainAfterRunningOutOfDescriptors) {
    Served server(ConnLimits{});
    // The accept waiting already holds the descriptor of the first; the second must wait.
    base::Fd first(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    base::Fd conn(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    bool connected = false;
    {
        // NOTE: nothing but plain calls while full: the sanitizers' checks need descriptors.
        base::testing::DescriptorsFilled full;
        connected = ConnectFrom(first, "127.0.0.1", server.Port()).ok() &&
                    ConnectFrom(conn, "127.0.0.1", server.Port()).ok();
        ::usleep(300'000);
    }
    ASSERT_TRUE(connected);
    EXPECT_EQ(greeting(first), "y");
    EXPECT_EQ(greeting(conn), "y");
    ASSERT_OK_AND_ASSIGN(base::Fd next, DialFrom("127.0.0.1", server.Port()));
    EXPECT_EQ(greeting(next), "y");
}

}  // namespace
}  // namespace zelko::svc::internal
