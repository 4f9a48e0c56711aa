#include "net/netsvc/netstart.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/http_testing.h"
#include "base/testing.h"
#include "net/netsvc/internal/netstart.h"
#include "net/tcpip/checksum.h"

namespace zelko::netsvc::internal {
namespace {

using namespace std::chrono_literals;
using base::testing::HasError;
using base::testing::HasErrorText;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

class NetFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = ::testing::TempDir() + "netsvc_start_" + std::to_string(::getpid());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        host_.resolvConf = dir_ + "/resolv.conf";
        host_.procNetPnp = dir_ + "/pnp";
        host_.procNetRoute = dir_ + "/route";
        host_.ipv4Conf = dir_ + "/conf";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void write(const std::string& path, const std::string& text) {
        ASSERT_OK(base::WriteFile(path, text, 0644));
    }
    std::string dir_;
    HostConfig host_;
};

TEST_F(NetFiles, NameServersForTheSummaryAndForTheStack) {
    const tcpip::IP fallback{{9, 9, 9, 9}};
    struct Case {
        const char* name;
        const char* resolv;  // nullptr: no file
        const char* pnp;
        const char* summary;
        const char* stack;
    } cases[] = {
        {"two servers", "# lease\nnameserver 10.0.2.3\nsearch lan\nnameserver 10.0.2.4\n", nullptr,
         "dns 10.0.2.3,10.0.2.4", "10.0.2.3"},
        {"a comment after the server", "nameserver 10.0.2.3 # main\nnameserver\n", nullptr,
         "dns 10.0.2.3", "9.9.9.9"},
        {"not a dotted quad", "nameserver 10.0.2.300\nnameserver fe80::1\n",
         "nameserver 172.16.0.1\n", "dns 10.0.2.300,fe80::1", "172.16.0.1"},
        {"kernel's boot configuration", nullptr, "#PROTO: DHCP\ndomain lan\nnameserver 10.1.1.1\n",
         "no dns", "10.1.1.1"},
        {"nothing anywhere", "", nullptr, "no dns", "9.9.9.9"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(host_.resolvConf);
        std::filesystem::remove(host_.procNetPnp);
        if (c.resolv) write(host_.resolvConf, c.resolv);
        if (c.pnp) write(host_.procNetPnp, c.pnp);
        EXPECT_EQ(DNSSummary(host_), c.summary) << c.name;
        EXPECT_EQ(DNSFromPNP(host_, fallback).String(), c.stack) << c.name;
    }
}

TEST(Summary, NamesTheInterfaceTheServersAndTheStack) {
    EXPECT_EQ(Summary("", "dns 10.0.2.3", ""), "no network interface");
    EXPECT_EQ(Summary("eth0 10.0.2.15", "dns 10.0.2.3", "10.10.0.2"),
              "eth0 10.0.2.15, dns 10.0.2.3 | tcpip:10.10.0.2");
    EXPECT_EQ(Summary("kivtap0 10.10.0.1", "no dns", "10.10.0.2"),
              "kivtap0 10.10.0.1, no dns | tcpip:10.10.0.2");
    EXPECT_EQ(Summary("eth0 10.0.2.15", "no dns", ""), "eth0 10.0.2.15, no dns");
}

TEST(Interfaces, PrimaryAddressAndInfoLines) {
    auto iface = [](std::string name, unsigned flags, std::vector<IfAddr> addrs) {
        Iface i;
        i.name = std::move(name);
        i.flags = flags;
        i.addrs = std::move(addrs);
        return i;
    };
    std::string v6(16, '\0');
    v6[0] = char(0xfe), v6[1] = char(0x80), v6[15] = 1;
    const std::vector<Iface> ifaces = {
        iface("lo", IFF_UP | IFF_LOOPBACK, {{std::string("\x7f\0\0\x01", 4), 8}}),
        iface("eth1", 0, {{std::string("\x0a\0\0\x05", 4), 24}}),
        iface("eth0", IFF_UP, {{v6, 64}}),
        iface("wlan0", IFF_UP, {{v6, 64}, {std::string("\xc0\xa8\x01\x02", 4), 24}}),
    };
    EXPECT_EQ(PrimaryIPv4(ifaces), "wlan0 192.168.1.2");
    EXPECT_EQ(PrimaryIPv4({ifaces[0], ifaces[1]}), "");
    EXPECT_EQ(InfoLines(ifaces), (std::vector<std::string>{
                                     "lo      up   127.0.0.1/8",
                                     "eth1    down 10.0.0.5/24",
                                     "eth0    up   fe80::1/64",
                                     "wlan0   up   fe80::1/64 192.168.1.2/24",
                                 }));
    EXPECT_EQ(InterfaceIPv4("lo"), "127.0.0.1");
    EXPECT_EQ(InterfaceIPv4("zkgone0"), "");
}

TEST_F(NetFiles, GatewayFromTheRouteTable) {
    write(host_.procNetRoute,
          "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
          "eth0\t0002000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
          "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\n"
          "eth0\t00000000\t0202000A\t0003\t0\t0\t0\t00000000\n"
          "eth1\t00000000\t0202\t0003\n");
    EXPECT_EQ(DefaultGateway("eth0", host_), "10.0.2.2");
    EXPECT_EQ(DefaultGateway("wlan0", host_), "192.168.1.1");
    EXPECT_EQ(DefaultGateway("eth1", host_), "");
    EXPECT_EQ(DefaultGateway("eth9", host_), "");
    write(host_.procNetRoute, "Iface\tDestination\tGateway\nIface\t00000000\t0202000A\n");
    EXPECT_EQ(DefaultGateway("Iface", host_), "10.0.2.2");  // only the first line is the header
    std::filesystem::remove(host_.procNetRoute);
    EXPECT_EQ(DefaultGateway("eth0", host_), "");
}

TEST_F(NetFiles, ForwardingIsTurnedOnForTheTapAlone) {
    for (const char* i : {"all", "default", "eth0", "kivtap0"}) {
        std::filesystem::create_directories(host_.ipv4Conf + "/" + i);
        write(host_.ipv4Conf + "/" + i + "/forwarding", "0\n");
    }
    ASSERT_OK(EnableForwarding(host_, "kivtap0"));
    for (const char* i : {"all", "default", "eth0"})
        EXPECT_EQ(*base::ReadFile(host_.ipv4Conf + "/" + i + "/forwarding"), "0\n") << i;
    EXPECT_EQ(*base::ReadFile(host_.ipv4Conf + "/kivtap0/forwarding"), "1");
    EXPECT_FALSE(EnableForwarding(host_, "zkgone0").ok());
}

TEST(NetStart, OutsideTheInitProcessNothingChanges) {
    ASSERT_FALSE(IsRealBoot());
    EXPECT_EQ(StartStack(), nullptr);
    EXPECT_EQ(UserStack(), nullptr);
    EXPECT_TRUE(UserStackDNS().IsZero());
    EXPECT_EQ(StackIPv4(), "");
    HostConfig host;
    host.resolvConf = "/nonexistent/resolv.conf";
    std::vector<std::string> logged;
    const std::string summary =
        netsvc::Setup(host, [&](std::string_view l) { logged.emplace_back(l); });
    EXPECT_THAT(summary, EndsWith(", no dns"));
    EXPECT_THAT(summary, ::testing::Not(HasSubstr("tcpip:")));
    EXPECT_TRUE(logged.empty());
}

TEST(TCPPing, TargetsGetPort80WhenTheyNameNone) {
    EXPECT_EQ(TCPPingTarget("example.com"), "example.com:80");
    EXPECT_EQ(TCPPingTarget("::1"), "[::1]:80");
    EXPECT_EQ(TCPPingTarget("10.0.0.1:8080"), "10.0.0.1:8080");
    EXPECT_EQ(TCPPingTarget("[::1]:22"), "[::1]:22");
}

TEST(TCPPing, ReportsEachConnectAndEachFailure) {
    const int lis = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(lis, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lis, 8), 0);
    ASSERT_EQ(::getsockname(lis, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string target = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    EXPECT_THAT(TCPPing(target, 2), MatchesRegex("TCP PING " + target +
                                                 "\n"
                                                 "  seq=0 connected to " +
                                                 target +
                                                 " in [0-9.]+(µs|ms)\n"
                                                 "  seq=1 connected to " +
                                                 target +
                                                 " in [0-9.]+(µs|ms)\n"
                                                 "2/2 connects"));
    ::close(lis);  // now nothing listens there
    const std::string report = TCPPing(target, 2);
    EXPECT_THAT(report, StartsWith("TCP PING " + target + "\n  seq=0 failed: "));
    EXPECT_THAT(report, HasSubstr("connection refused"));
    EXPECT_THAT(report, EndsWith("\n0/2 connects"));
    EXPECT_EQ(TCPPing(target, 0), "TCP PING " + target + "\n0/0 connects");
}

TEST(Fetch, ReportsStatusBytesAndTheStartOfTheBody) {
    const std::string big(5000, 'x');
    const std::string mid = "  " + std::string(300, 'y') + "\n";
    base::http::testing::TestServer server([&](const base::http::testing::ServedRequest& r) {
        base::http::testing::Reply reply;
        if (r.target == "/big")
            reply.body = big;
        else if (r.target == "/huge")
            reply.body = std::string(9 << 20, 'z');
        else if (r.target == "/mid")
            reply.body = mid;
        else {
            reply.status = 404;
            reply.body = " gone \n";
        }
        return reply;
    });
    ASSERT_OK_AND_ASSIGN(std::string report, Fetch(server.BaseURL() + "/big"));
    EXPECT_THAT(report, MatchesRegex("HTTP/1.1 200 Test — 4096 bytes in [0-9.]+m?s\nx{280}…"));
    // A page past any download limit is read only as far as the report goes.
    ASSERT_OK_AND_ASSIGN(report, Fetch(server.BaseURL() + "/huge"));
    EXPECT_THAT(report, MatchesRegex("HTTP/1.1 200 Test — 4096 bytes in [0-9.]+m?s\nz{280}…"));
    ASSERT_OK_AND_ASSIGN(report, Fetch(server.BaseURL() + "/mid"));
    EXPECT_THAT(report, MatchesRegex("HTTP/1.1 200 Test — 303 bytes in [0-9.]+m?s\ny{280}…"));
    ASSERT_OK_AND_ASSIGN(report, Fetch(server.BaseURL() + "/missing"));
    EXPECT_THAT(report, MatchesRegex("HTTP/1.1 404 Test — 7 bytes in [0-9.]+m?s\ngone"));
    EXPECT_EQ(FetchReport("HTTP/1.1", 200, "OK", "", 1500us), "HTTP/1.1 200 OK — 0 bytes in 2ms\n");
    EXPECT_FALSE(Fetch("ftp://example.com/").ok());
}

TEST(Ping, EchoRequestForm) {
    const std::string e = ICMPEcho(0x1234, 7);
    ASSERT_EQ(e.size(), 16u);
    EXPECT_EQ(e[0], 8);
    EXPECT_EQ(e[1], 0);
    EXPECT_EQ(e.substr(4, 4), std::string("\x12\x34\x00\x07", 4));
    EXPECT_EQ(e.substr(8), std::string(8, '\0'));
    EXPECT_EQ(tcpip::Checksum(e), 0);  // a correct checksum sums to zero
}

TEST(Ping, LoopbackAndAddressesWithoutIPv4) {
    EXPECT_THAT(Ping("::1", 1), HasErrorText("no IPv4 address for ::1"));
    auto r = Ping("127.0.0.1", 0);
    if (!r.ok()) {
        EXPECT_THAT(r.error().Message(), StartsWith("raw ICMP socket (need root): "));
        GTEST_SKIP() << "no raw sockets here: " << r.error().Message();
    }
    EXPECT_EQ(*r, "PING 127.0.0.1 (127.0.0.1)\n0/0 replies");
    // The raw socket sees our own request on loopback too; only the answer counts.
    ASSERT_OK_AND_ASSIGN(std::string report, Ping("127.0.0.1", 2));
    EXPECT_THAT(report, MatchesRegex("PING 127.0.0.1 \\(127.0.0.1\\)\n"
                                     "  16 bytes from 127.0.0.1: seq=0 time=[0-9.]+(µs|ms)\n"
                                     "  16 bytes from 127.0.0.1: seq=1 time=[0-9.]+(µs|ms)\n"
                                     "2/2 replies"));
}

TEST(Ping, AnotherProgramsRequestsAreNoAnswer) {
    // Another program pinging this machine meanwhile: its requests cross the raw socket too.
    base::Fd raw(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
    if (!raw.valid()) GTEST_SKIP() << "no raw sockets here";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::atomic<bool> stop{false};
    std::thread other([&] {
        for (uint16_t seq = 0; !stop; ++seq) {
            const std::string echo = ICMPEcho(0x5a5a, seq);
            (void)::sendto(raw.get(), echo.data(), echo.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    auto report = Ping("127.0.0.1", 3);
    stop = true;
    other.join();
    ASSERT_OK(report);
    EXPECT_THAT(*report, Not(HasSubstr("unexpected")));
    EXPECT_THAT(*report, EndsWith("3/3 replies"));
}

}  // namespace
}  // namespace zelko::netsvc::internal
