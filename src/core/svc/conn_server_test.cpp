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
// peer to close; with `waiting`, they wait as ConnWaiting. A connection whose peer sends "e"
// becomes Established.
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
        limits.onDropped = [this](std::string_view source) {
            base::MutexLock lock(mu_);
            dropped_.emplace_back(source);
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
                while (::read(fd, &c, 1) > 0)
                    if (c == 'e') SetConnStage(ConnStage::Established);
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
    std::vector<std::string> Dropped() {
        base::MutexLock lock(mu_);
        return dropped_;
    }

  private:
    uint16_t port_ = 0;
    base::Mutex mu_;
    std::vector<std::string> refusedSources_ GUARDED_BY(mu_);
    size_t refusedFull_ GUARDED_BY(mu_) = 0;
    std::vector<std::string> dropped_ GUARDED_BY(mu_);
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

// True when the server ends the connection within two seconds.
bool closedByServer(const base::Fd& conn) {
    pollfd p{conn.get(), POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) return false;
    char c;
    return ::read(conn.get(), &c, 1) <= 0;
}

TEST(ConnServerTest, AFullServerEndsItsOldestEarlyConnectionForANewOne) {
    ConnLimits limits;
    limits.maxConns = 3;
    limits.maxPerSource = 2;
    limits.earlyDrop = EarlyDrop::On;
    Served server(std::move(limits));
    // One established connection, then two early ones, each from an address of its own.
    std::vector<base::Fd> held;
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        ASSERT_OK_AND_ASSIGN(base::Fd c, DialFrom(source, server.Port()));
        EXPECT_EQ(greeting(c), "y") << source;
        held.push_back(std::move(c));
    }
    ASSERT_EQ(::send(held[0].get(), "e", 1, MSG_NOSIGNAL), 1);
    ::usleep(100'000);  // the server has read it

    // Full: each new connection is served, and the oldest early one goes to make room.
    ASSERT_OK_AND_ASSIGN(base::Fd fourth, DialFrom("127.0.0.5", server.Port()));
    EXPECT_EQ(greeting(fourth), "y");
    EXPECT_TRUE(closedByServer(held[1]));
    ASSERT_OK_AND_ASSIGN(base::Fd fifth, DialFrom("127.0.0.6", server.Port()));
    EXPECT_EQ(greeting(fifth), "y");
    EXPECT_TRUE(closedByServer(held[2]));
    EXPECT_THAT(server.Dropped(), testing::ElementsAre("127.0.0.3", "127.0.0.4"));

    // Every one established: the new connection is refused, and nothing is dropped.
    for (const base::Fd* c : {&fourth, &fifth})
        ASSERT_EQ(::send(c->get(), "e", 1, MSG_NOSIGNAL), 1);
    ::usleep(100'000);
    ASSERT_OK_AND_ASSIGN(base::Fd over, DialFrom("127.0.0.7", server.Port()));
    EXPECT_EQ(greeting(over), "");
    EXPECT_EQ(server.RefusedFull(), 1u);
    for (const base::Fd* c : {held.data(), &fourth, &fifth}) {
        pollfd p{c->get(), POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "an established connection was ended";
    }

    // A source at its cap is refused before the server makes room: its connection costs no
    // other its place.
    fifth.reset();
    ::usleep(100'000);  // the server has seen it close
    ASSERT_OK_AND_ASSIGN(base::Fd second, DialFrom("127.0.0.5", server.Port()));
    EXPECT_EQ(greeting(second), "y");
    ASSERT_OK_AND_ASSIGN(base::Fd third, DialFrom("127.0.0.5", server.Port()));
    EXPECT_EQ(greeting(third), "");
    EXPECT_THAT(server.RefusedSources(), testing::ElementsAre("127.0.0.5"));
    pollfd p{second.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 100), 0) << "the early connection was ended";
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
