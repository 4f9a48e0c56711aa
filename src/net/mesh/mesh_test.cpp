#include "net/mesh/mesh.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/net.h"
#include "base/net_testing.h"
#include "base/testing.h"
#include "base/thread_annotations.h"
#include "base/time.h"

namespace zelko::mesh {
namespace {

using base::Fd;
using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;
using namespace std::chrono_literals;

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

TEST(MeshTest, FrameBytes) {
    struct Case {
        std::string name;
        Frame frame;
        std::string wire;  // with the length in front
    };
    const Case cases[] = {
        {"data",
         {"b", "a", "hi"},
         bytes({0, 0, 0, 0x0C, 0, 1, 'b', 0, 1, 'a', 0, 0, 0, 2, 'h', 'i'})},
        {"register",
         {"", "a", "register"},
         bytes({0, 0, 0, 0x11, 0, 0, 0, 1, 'a', 0, 0, 0, 8}) + "register"},
        {"empty", {"", "", ""}, bytes({0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_OK_AND_ASSIGN(std::string wire,
                             internal::link::frameBytes(c.frame.Dst, c.frame.Src, c.frame.Data));
        EXPECT_EQ(wire, c.wire);
        EXPECT_EQ(internal::encode(c.frame.Dst, c.frame.Src, c.frame.Data), c.wire.substr(4));
        EXPECT_EQ(internal::decode(c.wire.substr(4)), c.frame);
    }
    EXPECT_THAT(internal::link::frameBytes(std::string(65536, 'n'), "a", ""),
                HasErrorText("mesh: name longer than 65535 bytes"));
    EXPECT_THAT(internal::link::frameBytes("b", "a", std::string(kMaxFrame, 'x')),
                HasError(base::ErrorCode::InvalidArgument));
}

TEST(MeshTest, DecodeKeepsWhatIsThere) {
    struct Case {
        std::string name, body;
        Frame want;
    };
    const Case cases[] = {
        {"one byte", "x", {"", "", ""}},
        {"data cut short", bytes({0, 1, 'b', 0, 1, 'a', 0, 0, 0, 9, 'h', 'i'}), {"b", "a", ""}},
        {"no data length", bytes({0, 1, 'b', 0, 1, 'a', 0}), {"b", "a", ""}},
        {"destination cut short", bytes({0, 5, 'b'}), {"", "", ""}},
        {"bytes after the data", bytes({0, 0, 0, 0, 0, 0, 0, 1, 'z', 'q'}), {"", "", "z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(internal::decode(c.body), c.want);
    }
}

TEST(MeshTest, ReadFrameRefusesAnOversizedLengthBeforeReading) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Fd a(sv[0]), b(sv[1]);
    // 4 GiB announced, nothing behind it.
    ASSERT_THAT(base::SendAll(a, bytes({0xff, 0xff, 0xff, 0xff})), IsOk());
    EXPECT_THAT(internal::readFrame(b),
                HasErrorText("mesh: frame of 4294967295 bytes is over the limit of 16777216"));
    ASSERT_THAT(
        base::SendAll(a, bytes({0, 0, 0, 0x0C, 0, 1, 'b', 0, 1, 'a', 0, 0, 0, 2, 'h', 'i'})),
        IsOk());
    EXPECT_THAT(internal::readFrame(b), base::testing::IsOkAndHolds(Frame{"b", "a", "hi"}));
    a.reset();
    EXPECT_THAT(internal::readFrame(b), HasError(base::ErrorCode::Closed));
}

// A hub on a loopback port with a small buffer (1.6 MiB), with its log lines kept.
class HubFixture : public ::testing::Test {
  protected:
    static constexpr size_t kBuffer = (size_t{16} << 20) / 10;

    void SetUp() override {
        listener_ = MUST(base::ListenTCP("tcp4", "127.0.0.1:0"));
        address_ = MUST(base::SockAddr::FromFd(listener_.get(), false)).String();
        thread_ = std::thread([this] {
            (void)ServeHub(
                listener_,
                [this](std::string_view line) {
                    base::MutexLock lock(mu_);
                    lines_.emplace_back(line);
                },
                &buffer_);
        });
    }
    void TearDown() override {
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
    }

    // Waits up to two seconds for the hub to log `line`.
    bool logged(const std::string& line) {
        const auto until = base::MonoNow() + 2s;
        while (base::MonoNow() < until) {
            {
                base::MutexLock lock(mu_);
                if (std::find(lines_.begin(), lines_.end(), line) != lines_.end()) return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    std::unique_ptr<Spoke> dial(std::string_view name) {
        auto s = MUST(Spoke::Dial(address_, name));
        EXPECT_TRUE(logged("registered peer " + std::string(name)) ||
                    logged("refused peer " + std::string(name) + " (name in use)"));
        return s;
    }

    // A connection registered as `name` that sends what the test writes and reads nothing.
    Fd raw(std::string_view name) {
        Fd c = MUST(base::DialTCP("tcp", address_, 2s));
        EXPECT_THAT(base::SendAll(c, MUST(internal::link::frameBytes("", name, "register"))),
                    IsOk());
        EXPECT_TRUE(logged("registered peer " + std::string(name)));
        return c;
    }

    static Frame next(Spoke& s) {
        auto r = s.In.RecvFor(2s);
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r.value : Frame{};
    }

    base::Budget buffer_{kBuffer};
    Fd listener_;
    std::string address_;
    std::thread thread_;
    base::Mutex mu_;
    std::vector<std::string> lines_ GUARDED_BY(mu_);
};

TEST_F(HubFixture, RoutesByNameAndDropsTheRest) {
    auto a = dial("a");
    auto b = dial("b");
    ASSERT_THAT(a->Send("b", "hi"), IsOk());
    EXPECT_EQ(next(*b), (Frame{"b", "a", "hi"}));
    EXPECT_TRUE(logged("route a -> b"));
    ASSERT_THAT(a->Send("c", "lost"), IsOk());
    EXPECT_TRUE(logged("drop a -> c (unknown)"));
    // A frame whose source is not the connection's name goes nowhere.
    Fd forger = raw("f");
    ASSERT_THAT(base::SendAll(forger, MUST(internal::link::frameBytes("b", "a", "forged"))),
                IsOk());
    EXPECT_TRUE(logged("drop a -> b (not from f)"));
    ASSERT_THAT(a->Send("b", "after"), IsOk());
    EXPECT_EQ(next(*b), (Frame{"b", "a", "after"}));
}

TEST_F(HubFixture, RegistersAgainAfterRunningOutOfDescriptors) {
    // The accept waiting already holds the descriptor of the first; the second must wait.
    Fd first(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    Fd early(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const uint16_t port = base::testing::ListeningPort(listener_);
    bool connected = false;
    {
        // NOTE: nothing but plain calls while full: the sanitizers' checks need descriptors.
        base::testing::DescriptorsFilled full;
        connected = base::testing::ConnectFrom(first, "127.0.0.1", port).ok() &&
                    base::testing::ConnectFrom(early, "127.0.0.1", port).ok();
        std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(connected);
    EXPECT_THAT(base::SendAll(early, MUST(internal::link::frameBytes("", "e", "register"))),
                IsOk());
    EXPECT_TRUE(logged("registered peer e"));
    auto a = dial("a");
    ASSERT_THAT(a->Send("e", "hi"), IsOk());
    EXPECT_TRUE(logged("route a -> e"));
}

TEST_F(HubFixture, ALiveNameIsRefusedAndAClosedOneLetGo) {
    auto a = dial("a");
    auto b = dial("b");
    auto impostor = dial("a");
    EXPECT_TRUE(logged("refused peer a (name in use)"));
    // The refused connection ends; frames for a still reach the first one.
    EXPECT_EQ(impostor->In.RecvFor(2s).status, base::RecvStatus::Closed);
    ASSERT_THAT(b->Send("a", "to the first"), IsOk());
    EXPECT_EQ(next(*a), (Frame{"a", "b", "to the first"}));

    a.reset();
    // Once a's connection has ended its name is free: nothing is written to a dead link, and
    // a new connection may take it.
    const auto until = base::MonoNow() + 2s;
    std::unique_ptr<Spoke> again;
    while (base::MonoNow() < until) {
        again = dial("a");
        if (again->In.RecvFor(20ms).status != base::RecvStatus::Closed) break;
    }
    ASSERT_THAT(b->Send("a", "to the second"), IsOk());
    EXPECT_EQ(next(*again), (Frame{"a", "b", "to the second"}));
}

TEST_F(HubFixture, ASpokeThatDoesNotReadStallsNoOne) {
    auto a = dial("a");
    auto b = dial("b");
    Fd slow = raw("slow");
    // Far more than the socket buffers and the hub's queue for one spoke hold.
    const std::string chunk(256 << 10, 'x');
    for (int i = 0; i < 64; ++i) ASSERT_THAT(a->Send("slow", chunk), IsOk());
    EXPECT_TRUE(logged("drop a -> slow (peer is not reading)"));
    ASSERT_THAT(a->Send("b", "still moving"), IsOk());
    EXPECT_EQ(next(*b), (Frame{"b", "a", "still moving"}));
}

// Peers that announce the largest frame and trickle its bytes hold no more than the hub's
// buffer together: those that would pass it are dropped, and spokes are still served.
TEST_F(HubFixture, FramesBeingReadShareOneBuffer) {
    // Each sends 200 KiB of a 16 MiB frame, and so holds 256 KiB once its body has grown for
    // them: seven would pass the buffer, so of eight at least two are dropped.
    std::vector<Fd> peers;
    for (int i = 0; i < 8; ++i) {
        Fd c = MUST(base::DialTCP("tcp", address_, 2s));
        // A peer dropped meanwhile fails its send.
        (void)base::SendAll(c, bytes({1, 0, 0, 0}) + std::string(200 << 10, 'x'));
        peers.push_back(std::move(c));
    }
    size_t dropped = 0;
    for (const auto until = base::MonoNow() + 5s; dropped < 2 && base::MonoNow() < until;) {
        dropped = 0;
        for (const Fd& c : peers) {
            pollfd p{c.get(), POLLIN, 0};
            if (::poll(&p, 1, 0) == 1) ++dropped;  // the end of the stream, or a reset
        }
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GE(dropped, 2u);
    EXPECT_TRUE(logged("drop connection (budget: over the limit of 1677721 bytes)"));
    EXPECT_LE(buffer_.Held(), kBuffer);

    auto a = dial("a");
    auto b = dial("b");
    ASSERT_THAT(a->Send("b", "served"), IsOk());
    EXPECT_EQ(next(*b), (Frame{"b", "a", "served"}));

    // What the peers held goes back as their connections end.
    peers.clear();
    const auto until = base::MonoNow() + 2s;
    while (buffer_.Held() > 0 && base::MonoNow() < until) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(buffer_.Held(), 0u);
}

TEST_F(HubFixture, InClosesAfterWhatArrivedWhenTheHubGoes) {
    auto a = dial("a");
    auto b = dial("b");
    ASSERT_THAT(a->Send("b", "one"), IsOk());
    ASSERT_THAT(a->Send("b", "two"), IsOk());
    EXPECT_TRUE(logged("route a -> b"));
    while (b->In.Size() < 2) std::this_thread::sleep_for(1ms);
    // The hub stops: every connection it took is closed.
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
    thread_ = std::thread([] {});
    EXPECT_EQ(next(*b).Data, "one");
    EXPECT_EQ(next(*b).Data, "two");
    EXPECT_EQ(b->In.RecvFor(2s).status, base::RecvStatus::Closed);
    // Send reports the failed writes once the connection is gone.
    base::Result<void> sent;
    for (int i = 0; i < 200 && sent.ok(); ++i) {
        sent = a->Send("b", "gone");
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(sent.ok());
}

}  // namespace
}  // namespace zelko::mesh
