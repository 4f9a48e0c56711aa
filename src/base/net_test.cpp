/*
 * Exercises the socket helpers against the real kernel, over a unix socket in a temporary
 * directory and TCP on the loopback address, and checks SpawnedByUs beside them. The tests play
 * both ends of a connection inside one process, so bytes sent on one descriptor are read back from
 * the other. Address parsing and resolving run from tables, where a row with an empty error text
 * must succeed and any other row must fail with exactly that text. The shortage test keeps a
 * server thread running across its steps; the thread shares the listener and two atomics with the
 * test body and stops when its accept fails.
 */
#include "base/net.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/net_testing.h"
#include "base/proc.h"
#include "base/testing.h"

namespace zelko::base {
namespace {

using testing::HasError;
using testing::IsOk;

TEST(NetTest, ConnectAcceptAndPeerCredentials) {
    // The pid in the name keeps test processes running at the same time off each other's socket
    // file.
    std::string dir =
        std::filesystem::temp_directory_path() / ("zelko-net-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string path = dir + "/s.sock";
    ASSERT_OK_AND_ASSIGN(Fd listener, ListenUnix(path));
    // A stale socket file is replaced.
    ASSERT_OK_AND_ASSIGN(listener, ListenUnix(path));

    Fd client;
    // The thread writes client by reference, so client may be used only after the join below.
    std::thread t([&] { client = MUST(ConnectUnix(path)); });
    ASSERT_OK_AND_ASSIGN(Fd conn, AcceptUnix(listener));
    t.join();
    ASSERT_OK_AND_ASSIGN(PeerCred peer, PeerCredentials(conn));
    // Both ends belong to this process, so the credentials recorded at connect time are our own.
    EXPECT_EQ(peer.pid, getpid());
    EXPECT_EQ(peer.uid, getuid());
    ASSERT_EQ(::write(client.get(), "hi", 2), 2);
    char buf[2];
    ASSERT_EQ(::read(conn.get(), buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "hi");
    // Our own pid was not started by Spawn.
    EXPECT_FALSE(SpawnedByUs(getpid()));
    std::filesystem::remove_all(dir);
}

TEST(NetTest, Errors) {
    EXPECT_THAT(ConnectUnix("/nonexistent-dir/x.sock"), HasError(ErrorCode::NotFound));
    // A unix socket address on Linux holds 108 bytes of path, so 200 characters cannot fit.
    EXPECT_THAT(ListenUnix(std::string(200, 'a')), HasError(ErrorCode::InvalidArgument));
    EXPECT_THAT(ConnectUnix(""), HasError(ErrorCode::InvalidArgument));
}

TEST(NetTest, SplitHostPort) {
    struct Case {
        std::string_view address;
        std::string_view host, port, error;
    };
    const Case cases[] = {
        {"example.org:123", "example.org", "123", ""},
        {":8080", "", "8080", ""},
        {"[2001:db8::1]:123", "2001:db8::1", "123", ""},
        {"[::1]:", "::1", "", ""},
        {"example.org", "", "", "address example.org: missing port in address"},
        {"2001:db8::1", "", "", "address 2001:db8::1: too many colons in address"},
        {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
        {"a]:80", "", "", "address a]:80: unexpected '[' in address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto got = SplitHostPort(c.address);
        // A failed result holds no value, so error rows must leave the loop before got is
        // dereferenced.
        if (!c.error.empty()) {
            EXPECT_THAT(got, testing::HasErrorText(std::string(c.error)));
            continue;
        }
        ASSERT_THAT(got, IsOk());
        EXPECT_EQ(got->host, c.host);
        EXPECT_EQ(got->port, c.port);
        // Joining must undo the split: "[::1]:" gives host "::1" and an empty port, and the colon
        // in the host brings the brackets back.
        EXPECT_EQ(JoinHostPort(got->host, got->port), c.address);
    }
}

TEST(NetTest, ResolveAddressKeepsToTheNetworksFamily) {
    struct Case {
        std::string_view network, address;
        AddressUse use;
        std::vector<std::string> want;
        std::string_view error;
    };
    // The order in want counts, since whole vectors are compared: an empty host gives the IPv6
    // wildcard first for Listen, but the IPv4 loopback first for Dial. The localhost rows expect
    // the resolver to give both loopback addresses.
    const Case cases[] = {
        {"tcp", ":80", AddressUse::Listen, {"[::]:80", "0.0.0.0:80"}, ""},
        {"tcp4", ":80", AddressUse::Listen, {"0.0.0.0:80"}, ""},
        {"tcp6", ":80", AddressUse::Listen, {"[::]:80"}, ""},
        {"udp", ":123", AddressUse::Dial, {"127.0.0.1:123", "[::1]:123"}, ""},
        {"tcp", "10.1.2.3:9", AddressUse::Dial, {"10.1.2.3:9"}, ""},
        {"tcp", "localhost:9", AddressUse::Dial, {"127.0.0.1:9", "[::1]:9"}, ""},
        {"tcp6", "localhost:9", AddressUse::Dial, {"[::1]:9"}, ""},
        {"tcp6", "10.1.2.3:9", AddressUse::Dial, {}, "address 10.1.2.3:9: not a tcp6 address"},
        {"tcp", "10.1.2.3:99999", AddressUse::Dial, {}, "address 10.1.2.3:99999: invalid port"},
        {"tcp", "10.1.2.3:http", AddressUse::Dial, {}, "address 10.1.2.3:http: invalid port"},
        {"sctp", ":80", AddressUse::Listen, {}, "net: unknown network \"sctp\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.network) + " " + std::string(c.address));
        auto got = ResolveAddress(c.network, c.address, c.use, std::chrono::seconds(1));
        if (!c.error.empty()) {
            EXPECT_THAT(got, testing::HasErrorText(std::string(c.error)));
            continue;
        }
        ASSERT_THAT(got, IsOk());
        std::vector<std::string> texts;
        for (const SockAddr& a : *got) texts.push_back(a.String());
        EXPECT_EQ(texts, c.want);
    }
}

TEST(NetTest, TcpDialListenHalfCloseAndErrors) {
    // Port 0 lets the kernel pick a free port; the bound address is then read back from the
    // socket, as the steps below need the real number.
    ASSERT_OK_AND_ASSIGN(Fd listener, ListenTCP("tcp4", "127.0.0.1:0"));
    ASSERT_OK_AND_ASSIGN(SockAddr bound, SockAddr::FromFd(listener.get(), false));
    const std::string address = bound.String();
    // The port is taken while the listener is open.
    EXPECT_THAT(ListenTCP("tcp4", address),
                testing::HasErrorText("net: listen tcp4 " + address + ": address already in use"));

    // One thread is enough here: the kernel completes the connection into the listener's backlog,
    // so the dial returns before anything accepts it.
    ASSERT_OK_AND_ASSIGN(Fd client, DialTCP("tcp", address, std::chrono::seconds(2)));
    ASSERT_OK_AND_ASSIGN(Fd conn, AcceptTCP(listener));
    ASSERT_THAT(SendAll(client, "ping"), IsOk());
    // Without this half-close the one-byte read on conn below would block instead of meeting the
    // end of the stream.
    ASSERT_THAT(CloseWrite(client), IsOk());
    char buf[4];
    ASSERT_THAT(RecvFull(conn, buf, 4), IsOk());
    EXPECT_EQ(std::string(buf, 4), "ping");
    // The end of the client's stream, while the other direction still carries the answer.
    EXPECT_THAT(RecvFull(conn, buf, 1), HasError(ErrorCode::Closed));
    ASSERT_THAT(SendAll(conn, "pong"), IsOk());
    ASSERT_THAT(RecvFull(client, buf, 4), IsOk());
    EXPECT_EQ(std::string(buf, 4), "pong");
    conn.reset();
    // Writing to a peer that went away fails instead of raising SIGPIPE.
    Result<void> sent;
    // The first sends may still succeed, because the kernel buffers them before it learns that the
    // peer has closed. The loop therefore goes on until one fails, giving up after 100 sends of
    // 4096 bytes.
    for (int i = 0; i < 100 && sent.ok(); ++i) sent = SendAll(client, std::string(4096, 'x'));
    EXPECT_THAT(sent, HasError(ErrorCode::Closed));

    // With the listener closed nothing holds the port, so the same address now refuses
    // connections.
    listener.reset();
    EXPECT_THAT(DialTCP("tcp", address, std::chrono::seconds(2)),
                testing::HasErrorText("net: dial tcp " + address + ": connection refused"));
    // The address is well formed, so it is the network name alone that makes this dial fail.
    EXPECT_THAT(DialTCP("udp", address, std::chrono::seconds(2)),
                testing::HasErrorText("net: dial udp " + address + ": not a stream network"));
}

TEST(NetTest, SpawnedChildrenAreKnownUntilReaped) {
    SpawnOptions o;
    o.path = "/bin/sleep";
    o.argv = {"sleep", "5"};
    ASSERT_OK_AND_ASSIGN(Child c, Spawn(o));
    EXPECT_TRUE(SpawnedByUs(c.pid()));
    pid_t pid = c.pid();
    ASSERT_THAT(c.Kill(SIGKILL), IsOk());
    // Killing the child is not enough to forget it: the registration goes when Wait reaps it, so
    // the check below must follow this call.
    ASSERT_THAT(c.Wait(), IsOk());
    EXPECT_FALSE(SpawnedByUs(pid));
}

// A listener out of descriptors waits and serves again once they are freed; one shut down
// while it waits ends at once.
TEST(NetTest, AcceptRetryingOutlivesRunningOutOfDescriptors) {
    using namespace std::chrono_literals;
    ASSERT_OK_AND_ASSIGN(Fd listener, ListenTCP("tcp4", "127.0.0.1:0"));
    const uint16_t port = testing::ListeningPort(listener);
    std::atomic<int> accepted{0};
    std::atomic<bool> ended{false};
    std::thread server([&] {
        // Nothing is released from here while the loop runs, so the server gets descriptors again
        // only when the test gives back those it took.
        std::vector<Fd> held;  // a server holds its connections' descriptors
        for (;;) {
            auto conn = AcceptRetrying(listener);
            if (!conn.ok()) break;
            held.push_back(std::move(conn).release_value());
            ++accepted;
        }
        ended = true;
    });
    // NOTE: while full, nothing but plain calls: the sanitizers' own checks need descriptors.
    // An accept already waiting may hold the descriptor it will give, so of two connections
    // made while full the first may be taken at once; the second must wait.
    Fd a(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
        b(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The outcomes are kept in plain variables and checked after the block, once the descriptors
    // are back.
    bool connected = false;
    int acceptedWhileFull = -1;
    {
        testing::DescriptorsFilled full;
        connected = testing::ConnectFrom(a, "127.0.0.1", port).ok() &&
                    testing::ConnectFrom(b, "127.0.0.1", port).ok();
        // With waits of 10, 20, 40 and 80 ms, the retries fall at about 10, 30, 70 and 150 ms, so
        // several of them meet the shortage within this sleep.
        std::this_thread::sleep_for(300ms);
        acceptedWhileFull = accepted;
    }
    ASSERT_TRUE(connected);
    EXPECT_LT(acceptedWhileFull, 2);
    // Had the shortage come back as an error, the server would have left its loop by now.
    EXPECT_FALSE(ended);
    // Allows up to 3 s, well over the longest single wait of 1 s that the server may still be in.
    for (int i = 0; i < 300 && accepted < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(accepted, 2);

    // These sockets too must exist before the descriptors are filled, since connecting them takes
    // no new one.
    Fd c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
        d(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    bool endedWhileFull = false;
    {
        testing::DescriptorsFilled full;
        connected = testing::ConnectFrom(c, "127.0.0.1", port).ok() &&
                    testing::ConnectFrom(d, "127.0.0.1", port).ok();
        // Gives the server time to take what it can and run into the shortage, so that the
        // shutdown finds it waiting.
        std::this_thread::sleep_for(100ms);
        ::shutdown(listener.get(), SHUT_RDWR);
        // Polled while the descriptors are still taken: the server must end because of the
        // shutdown, not because descriptors were freed.
        for (int i = 0; i < 300 && !ended; ++i) std::this_thread::sleep_for(10ms);
        endedWhileFull = ended;
    }
    // The join comes before the listener and the atomics the thread uses go out of scope.
    server.join();
    EXPECT_TRUE(connected);
    EXPECT_TRUE(endedWhileFull);
}

}  // namespace
}  // namespace zelko::base
