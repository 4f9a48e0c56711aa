#include "net/proxy/proxy.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/net.h"
#include "base/testing.h"
#include "base/time.h"

namespace zelko::proxy {
namespace {

using base::Fd;
using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;
using namespace std::chrono_literals;

std::string localAddress(const Fd& fd) {
    return MUST(base::SockAddr::FromFd(fd.get(), false)).String();
}

// A port on loopback that nothing listens on.
std::string closedPort() {
    Fd l = MUST(base::ListenTCP("tcp4", "127.0.0.1:0"));
    return localAddress(l);
}

// Reads until the end of the stream, or five seconds without a byte (so that a fault fails
// the test instead of hanging it).
std::string readAll(const Fd& c) {
    const timeval limit{5, 0};
    ::setsockopt(c.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t n = ::recv(c.get(), buf, sizeof buf, 0);
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

// A backend on loopback that runs `serve` on each connection it accepts, one thread each.
class Backend {
  public:
    explicit Backend(std::function<void(Fd&)> serve)
        : listener_(MUST(base::ListenTCP("tcp4", "127.0.0.1:0"))),
          address_(localAddress(listener_)) {
        accepter_ = std::thread([this, serve] {
            for (;;) {
                auto c = base::AcceptTCP(listener_);
                if (!c.ok() || stopping_) return;
                conns_.emplace_back(
                    [serve, c = std::make_shared<Fd>(std::move(c).value())] { serve(*c); });
            }
        });
    }
    ~Backend() {
        stopping_ = true;
        ::shutdown(listener_.get(), SHUT_RDWR);
        accepter_.join();
        for (auto& t : conns_) t.join();
    }
    const std::string& Address() const { return address_; }

  private:
    Fd listener_;
    std::string address_;
    std::atomic<bool> stopping_{false};
    std::thread accepter_;
    std::vector<std::thread> conns_;
};

// Waits until `cond` holds for the rule's stats, up to two seconds.
RuleStats waitFor(const Proxy& p, std::function<bool(const RuleStats&)> cond) {
    const auto until = base::MonoNow() + 2s;
    for (;;) {
        auto list = p.List();
        if (list.size() == 1 && (cond(list[0]) || base::MonoNow() > until)) return list[0];
        std::this_thread::sleep_for(2ms);
    }
}

// Adds a rule on a free loopback port and gives that address.
std::string addOnFreePort(Proxy& p, std::string_view id, std::string_view backend,
                          std::string_view proto = "") {
    for (int i = 0; i < 20; ++i) {
        const std::string listen = closedPort();
        if (p.Add(id, listen, backend, proto).ok()) return listen;
    }
    ADD_FAILURE() << "no free port";
    return "";
}

TEST(ProxyTest, AddRefusesBadRulesAndKeepsTheFirst) {
    Proxy p;
    Backend echo([](Fd&) {});
    const std::string listen = addOnFreePort(p, "web", echo.Address());
    Fd busy = MUST(base::ListenTCP("tcp4", "127.0.0.1:0"));
    const std::string taken = localAddress(busy);
    struct Case {
        std::string id, listen, backend, proto;
        std::string error;
    };
    const Case cases[] = {
        {"", ":1", "b:1", "", "id, listen, and backend are required"},
        {"a", "", "b:1", "", "id, listen, and backend are required"},
        {"a", ":1", "", "tcp", "id, listen, and backend are required"},
        {"web", closedPort(), "b:1", "", "rule \"web\" already exists"},
        {"a", taken, "b:1", "", "net: listen tcp " + taken + ": address already in use"},
        {"a", "127.0.0.1:0", "b:1", "udp", "net: listen udp 127.0.0.1:0: not a stream network"},
        {"a", "127.0.0.1:0", "b:1", "ip", "net: unknown network \"ip\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_THAT(p.Add(c.id, c.listen, c.backend, c.proto), HasErrorText(c.error));
    }
    // Nothing of the failed adds is stored, and the first rule is untouched.
    auto list = p.List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Rule, (Rule{"web", listen, echo.Address(), "tcp"}));
    EXPECT_THAT(p.Remove("nope"), HasErrorText("rule \"nope\" not found"));
    EXPECT_THAT(p.Remove("nope"), HasError(base::ErrorCode::NotFound));
}

TEST(ProxyTest, ListedRuleJSON) {
    RuleStats s{Rule{"web", ":8080", "10.0.0.1:80", "tcp"}, 5, 7, 2, 1};
    EXPECT_EQ(base::json::Marshal(s).value(),
              R"({"rule":{"id":"web","listen":":8080","backend":"10.0.0.1:80","proto":"tcp"},)"
              R"("rx_bytes":5,"tx_bytes":7,"total_conns":2,"active_conns":1})");
    // Every member is written, an empty proto too.
    EXPECT_EQ(base::json::Marshal(Rule{"a", "", "", ""}).value(),
              R"({"id":"a","listen":"","backend":"","proto":""})");
}

TEST(ProxyTest, HalfClosedClientGetsTheWholeReply) {
    // The backend answers only once the request has ended, with a reply far larger than any
    // socket buffer.
    const std::string reply(3 << 20, 'r');
    Backend backend([&](Fd& c) {
        std::string request = readAll(c);
        (void)base::SendAll(c, request + ":" + reply);
    });
    Proxy p;
    const std::string listen = addOnFreePort(p, "web", backend.Address());
    ASSERT_OK_AND_ASSIGN(Fd c, base::DialTCP("tcp", listen, 2s));
    ASSERT_THAT(base::SendAll(c, "GET"), IsOk());
    ASSERT_THAT(base::CloseWrite(c), IsOk());
    EXPECT_EQ(readAll(c), "GET:" + reply);
    RuleStats s = waitFor(p, [](const RuleStats& s) { return s.ActiveConns == 0; });
    EXPECT_EQ(s.TxBytes, 3);
    EXPECT_EQ(s.RxBytes, static_cast<int64_t>(4 + reply.size()));
    EXPECT_EQ(s.TotalConns, 1);
    EXPECT_EQ(s.ActiveConns, 0);
}

TEST(ProxyTest, CountersGrowWhenADirectionEnds) {
    std::atomic<bool> release{false};
    Backend backend([&](Fd& c) {
        (void)base::SendAll(c, "part");
        while (!release) std::this_thread::sleep_for(1ms);
        (void)base::SendAll(c, "rest");
    });
    Proxy p;
    const std::string listen = addOnFreePort(p, "dl", backend.Address(), "tcp4");
    ASSERT_OK_AND_ASSIGN(Fd c, base::DialTCP("tcp", listen, 2s));
    char buf[4];
    ASSERT_THAT(base::RecvFull(c, buf, 4), IsOk());
    // Running: counted as active, its bytes not yet.
    RuleStats s = waitFor(p, [](const RuleStats& s) { return s.ActiveConns == 1; });
    EXPECT_EQ(s.ActiveConns, 1);
    EXPECT_EQ(s.TotalConns, 1);
    EXPECT_EQ(s.RxBytes, 0);
    EXPECT_EQ(s.Rule.Proto, "tcp4");
    release = true;
    ASSERT_THAT(base::CloseWrite(c), IsOk());
    EXPECT_EQ(readAll(c), "rest");
    s = waitFor(p, [](const RuleStats& s) { return s.ActiveConns == 0; });
    EXPECT_EQ(s.RxBytes, 8);
    EXPECT_EQ(s.TxBytes, 0);
    EXPECT_EQ(s.ActiveConns, 0);
}

TEST(ProxyTest, RefusingBackendClosesEachClient) {
    Proxy p;
    const std::string listen = addOnFreePort(p, "dead", closedPort());
    for (int i = 0; i < 3; ++i) {
        ASSERT_OK_AND_ASSIGN(Fd c, base::DialTCP("tcp", listen, 2s));
        EXPECT_EQ(readAll(c), "");
    }
    RuleStats s =
        waitFor(p, [](const RuleStats& s) { return s.TotalConns == 3 && s.ActiveConns == 0; });
    EXPECT_EQ(s.TotalConns, 3);
    EXPECT_EQ(s.ActiveConns, 0);
    EXPECT_EQ(s.RxBytes + s.TxBytes, 0);
}

TEST(ProxyTest, RemoveRefusesNewConnectionsAndLetsRunningOnesFinish) {
    Backend echo([](Fd& c) { (void)base::SendAll(c, readAll(c)); });
    Proxy p;
    // A backend given by name is resolved for each connection.
    const std::string port = MUST(base::SplitHostPort(echo.Address())).port;
    const std::string listen = addOnFreePort(p, "echo", "localhost:" + port, "tcp4");
    ASSERT_OK_AND_ASSIGN(Fd running, base::DialTCP("tcp", listen, 2s));
    ASSERT_THAT(base::SendAll(running, "before"), IsOk());
    waitFor(p, [](const RuleStats& s) { return s.ActiveConns == 1; });

    ASSERT_THAT(p.Remove("echo"), IsOk());
    EXPECT_TRUE(p.List().empty());
    EXPECT_THAT(base::DialTCP("tcp", listen, 2s),
                HasErrorText("net: dial tcp " + listen + ": connection refused"));
    ASSERT_THAT(base::SendAll(running, " after"), IsOk());
    ASSERT_THAT(base::CloseWrite(running), IsOk());
    EXPECT_EQ(readAll(running), "before after");
    // The id is free again.
    EXPECT_THAT(p.Add("echo", "127.0.0.1:0", echo.Address(), ""), IsOk());
}

TEST(ProxyTest, IdleLimitClosesOnlyQuietConnections) {
    Backend echo([](Fd& c) {
        char buf[64];
        for (;;) {
            ssize_t n = ::recv(c.get(), buf, sizeof buf, 0);
            if (n <= 0 || !base::SendAll(c, std::string_view(buf, static_cast<size_t>(n))).ok())
                return;
        }
    });
    Proxy p(150ms);
    const std::string listen = addOnFreePort(p, "echo", echo.Address());
    ASSERT_OK_AND_ASSIGN(Fd busy, base::DialTCP("tcp", listen, 2s));
    ASSERT_OK_AND_ASSIGN(Fd quiet, base::DialTCP("tcp", listen, 2s));
    // Bytes every 50 ms keep a connection open well past the limit.
    for (int i = 0; i < 8; ++i) {
        ASSERT_THAT(base::SendAll(busy, "x"), IsOk());
        char c;
        ASSERT_THAT(base::RecvFull(busy, &c, 1), IsOk());
        std::this_thread::sleep_for(50ms);
    }
    // The quiet one was closed by the forwarder: the end of the stream, not a time-out.
    const timeval limit{3, 0};
    ::setsockopt(quiet.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char end;
    EXPECT_EQ(::recv(quiet.get(), &end, 1, 0), 0);
    RuleStats s = waitFor(p, [](const RuleStats& s) { return s.ActiveConns == 1; });
    EXPECT_EQ(s.ActiveConns, 1);
    ASSERT_THAT(base::SendAll(busy, "y"), IsOk());
    char c;
    ASSERT_THAT(base::RecvFull(busy, &c, 1), IsOk());
    EXPECT_EQ(c, 'y');
}

TEST(ProxyTest, ConcurrentAddsListsAndRemoves) {
    Backend echo([](Fd& c) { (void)base::SendAll(c, readAll(c)); });
    Proxy p;
    std::atomic<int> added{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const std::string id = "r" + std::to_string(i % 5);
                if (t % 2 == 0) {
                    if (p.Add(id, "127.0.0.1:0", echo.Address(), "").ok()) ++added;
                } else {
                    (void)p.Remove(id);
                }
                for (const RuleStats& s : p.List()) EXPECT_EQ(s.Rule.Proto, "tcp");
            }
        });
    }
    // Connections run through a rule while the map changes around it.
    const std::string listen = addOnFreePort(p, "steady", echo.Address());
    for (int i = 0; i < 10; ++i) {
        ASSERT_OK_AND_ASSIGN(Fd c, base::DialTCP("tcp", listen, 2s));
        ASSERT_THAT(base::SendAll(c, "x"), IsOk());
        ASSERT_THAT(base::CloseWrite(c), IsOk());
        EXPECT_EQ(readAll(c), "x");
    }
    for (auto& t : threads) t.join();
    EXPECT_GT(added.load(), 0);
    EXPECT_LE(p.List().size(), 6u);
}

}  // namespace
}  // namespace zelko::proxy
