#include "net/netsvc/nic.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/testing.h"
#include "base/thread_annotations.h"
#include "net/netsvc/internal/hostnet.h"

namespace zelko::netsvc::internal {
namespace {

using namespace std::chrono_literals;
using base::testing::HasError;
using base::testing::HasErrorText;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kHW("\x02\x11\x22\x33\x44\x55", 6);

std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += char(b);
    return s;
}

tcpip::IP ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return tcpip::IP{{a, b, c, d}};
}

// A reply to `xid` with the given options after the cookie (no end option added).
std::string reply(uint32_t xid, tcpip::IP yours, const std::string& options) {
    std::string p(240, '\0');
    p[0] = 2;
    const uint32_t n = htonl(xid);
    std::memcpy(&p[4], &n, 4);
    std::memcpy(&p[16], yours.b.data(), 4);
    p[236] = char(0x63), p[237] = char(0x82), p[238] = char(0x53), p[239] = char(0x63);
    return p + options;
}

TEST(DHCPPacket, DiscoverHasTheFixedLayoutAndOnlyItsOptions) {
    const std::string p = DHCPPacket(kDHCPDiscover, 0xA1B2C3D4, kHW);
    ASSERT_EQ(p.size(), 300u);
    EXPECT_EQ(p.substr(0, 12), bytes({1, 1, 6, 0, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0x80, 0}));
    EXPECT_EQ(p.substr(12, 16), std::string(16, '\0'));
    EXPECT_EQ(p.substr(28, 16), kHW + std::string(10, '\0'));
    EXPECT_EQ(p.substr(44, 192), std::string(192, '\0'));
    EXPECT_EQ(p.substr(236, 4), bytes({0x63, 0x82, 0x53, 0x63}));
    const std::string opts = bytes({53, 1, 1, 55, 4, 1, 3, 6, 51, 255});
    EXPECT_EQ(p.substr(240, opts.size()), opts);
    EXPECT_EQ(p.substr(240 + opts.size()), std::string(300 - 240 - opts.size(), '\0'));
}

TEST(DHCPPacket, RequestNamesTheOfferAndItsServerWhenKnown) {
    struct Case {
        const char* name;
        tcpip::IP offered, server;
        std::string opts;
    } cases[] = {
        {"both", ip(10, 0, 0, 7), ip(10, 0, 0, 1),
         bytes({53, 1, 3, 50, 4, 10, 0, 0, 7, 54, 4, 10, 0, 0, 1, 55, 4, 1, 3, 6, 51, 255})},
        {"no server id", ip(10, 0, 0, 7), ip(0, 0, 0, 0),
         bytes({53, 1, 3, 50, 4, 10, 0, 0, 7, 55, 4, 1, 3, 6, 51, 255})},
        {"nothing offered", ip(0, 0, 0, 0), ip(0, 0, 0, 0),
         bytes({53, 1, 3, 55, 4, 1, 3, 6, 51, 255})},
    };
    for (const Case& c : cases) {
        Lease offer;
        offer.ip = c.offered;
        offer.serverIP = c.server;
        const std::string p = DHCPPacket(kDHCPRequest, 7, kHW, &offer);
        ASSERT_EQ(p.size(), 300u) << c.name;
        EXPECT_EQ(p.substr(240, c.opts.size()), c.opts) << c.name;
        EXPECT_EQ(p.substr(240 + c.opts.size()), std::string(60 - c.opts.size(), '\0')) << c.name;
    }
}

TEST(DHCPReply, OptionsAreReadAsTheyStand) {
    const tcpip::IP yours = ip(192, 168, 7, 20);
    struct Case {
        const char* name;
        std::string pkt;
        std::optional<Lease> want;
    };
    auto lease = [&](uint8_t type, tcpip::IP mask, tcpip::IP gw, std::vector<tcpip::IP> dns,
                     tcpip::IP server) {
        Lease l;
        l.msgType = type;
        l.ip = yours;
        l.mask = mask;
        l.gateway = gw;
        l.dns = std::move(dns);
        l.serverIP = server;
        return l;
    };
    const tcpip::IP z;
    const Case cases[] = {
        {"full ack", reply(1, yours, bytes({53,  1, 5, 1,  4, 255, 255, 255, 0,  3,  4, 192,
                                            168, 7, 1, 6,  4, 192, 168, 7,   1,  54, 4, 192,
                                            168, 7, 1, 51, 4, 0,   0,   14,  16, 255})),
         lease(5, ip(255, 255, 255, 0), ip(192, 168, 7, 1), {ip(192, 168, 7, 1)},
               ip(192, 168, 7, 1))},
        {"no mask, no dns", reply(1, yours, bytes({53, 1, 5, 255})), lease(5, z, z, {}, z)},
        {"two routers, the first wins",
         reply(1, yours, bytes({53, 1, 2, 3, 8, 10, 0, 0, 1, 10, 0, 0, 2, 255})),
         lease(2, z, ip(10, 0, 0, 1), {}, z)},
        {"ten bytes of servers give two",
         reply(1, yours, bytes({53, 1, 5, 6, 10, 8, 8, 8, 8, 1, 1, 1, 1, 9, 9, 255})),
         lease(5, z, z, {ip(8, 8, 8, 8), ip(1, 1, 1, 1)}, z)},
        {"pads and a repeated server option",
         reply(1, yours, bytes({0, 0, 53, 1, 5, 6, 4, 1, 2, 3, 4, 0, 6, 4, 5, 6, 7, 8, 255})),
         lease(5, z, z, {ip(1, 2, 3, 4), ip(5, 6, 7, 8)}, z)},
        {"a mask of the wrong length is ignored",
         reply(1, yours, bytes({53, 1, 5, 1, 3, 255, 255, 255, 255})), lease(5, z, z, {}, z)},
        {"a value running past the end ends the walk",
         reply(1, yours, bytes({53, 1, 5, 3, 9, 10, 0, 0, 1})), lease(5, z, z, {}, z)},
        {"message type of length 0 is no lease", reply(1, yours, bytes({53, 0, 255})),
         std::nullopt},
        {"no message type", reply(1, yours, bytes({1, 4, 255, 255, 255, 0, 255})), std::nullopt},
        {"shorter than 244 bytes", reply(1, yours, bytes({53, 1})), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDHCPReply(c.pkt), c.want) << c.name;
}

// A DHCP server on a loopback port that answers as `answer` says, recording what it got.
class FakeDHCPServer {
  public:
    using Answer = std::function<std::vector<std::string>(const std::string& request, int nth)>;
    explicit FakeDHCPServer(Answer answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        timeval tv{0, 50000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDHCPServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    uint16_t Port() const { return port_; }
    std::vector<std::string> Got() {
        base::MutexLock l(mu_);
        return got_;
    }

  private:
    void serve() {
        char buf[1500];
        int nth = 0;
        while (!stop_) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            const std::string req(buf, size_t(n));
            {
                base::MutexLock l(mu_);
                got_.push_back(req);
            }
            for (const std::string& out : answer_(req, nth++))
                ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    Answer answer_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    base::Mutex mu_;
    std::vector<std::string> got_ GUARDED_BY(mu_);
};

uint32_t xidOf(const std::string& req) {
    uint32_t n;
    std::memcpy(&n, &req[4], 4);
    return ntohl(n);
}

HostConfig loopbackHost(uint16_t serverPort) {
    HostConfig h;
    h.dhcpServerAddr = "127.0.0.1";
    h.dhcpServerPort = serverPort;
    h.dhcpClientPort = 0;
    h.offerWait = 1500ms;
    h.ackWait = 1500ms;
    h.receiveWait = 150ms;
    return h;
}

Iface loopbackIface() {
    Iface i;
    i.name = "lo";
    i.hw = kHW;
    return i;
}

TEST(DHCPExchange, StrayRepliesAndANakArePassedOverUntilTheAck) {
    FakeDHCPServer server([](const std::string& req, int) -> std::vector<std::string> {
        const uint32_t xid = xidOf(req);
        const uint8_t type = uint8_t(req[242]);
        if (type == kDHCPDiscover) {
            return {"short", reply(xid + 1, ip(10, 9, 0, 50), bytes({53, 1, 2, 255})),
                    reply(xid, ip(10, 9, 0, 50), bytes({53, 1, 2, 54, 4, 10, 9, 0, 1, 255}))};
        }
        static int requests = 0;
        if (++requests == 1) return {reply(xid, ip(0, 0, 0, 0), bytes({53, 1, 6, 255}))};
        return {reply(xid, ip(10, 9, 0, 50), bytes({53, 1, 5, 1, 4, 255, 255, 255, 0, 3, 4,
                                                    10, 9, 0, 1, 6, 4,   10,  9,   0, 1, 255}))};
    });
    ASSERT_OK_AND_ASSIGN(Lease lease, RunDHCP(loopbackHost(server.Port()), loopbackIface()));
    EXPECT_EQ(lease.msgType, kDHCPAck);
    EXPECT_EQ(lease.ip, ip(10, 9, 0, 50));
    EXPECT_EQ(lease.mask, ip(255, 255, 255, 0));
    EXPECT_EQ(lease.gateway, ip(10, 9, 0, 1));
    ASSERT_EQ(lease.dns.size(), 1u);

    const auto got = server.Got();
    ASSERT_EQ(got.size(), 3u);  // one DISCOVER, the REQUEST refused, the REQUEST again
    EXPECT_EQ(uint8_t(got[0][242]), kDHCPDiscover);
    EXPECT_EQ(got[1], got[2]);
    EXPECT_EQ(got[1].substr(240, 15), bytes({53, 1, 3, 50, 4, 10, 9, 0, 50, 54, 4, 10, 9, 0, 1}));
    EXPECT_EQ(xidOf(got[0]), xidOf(got[1]));
}

TEST(DHCPExchange, SilenceAndAnOfferWithoutAckEndInTheirPhaseErrors) {
    FakeDHCPServer silent([](const std::string&, int) { return std::vector<std::string>{}; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(RunDHCP(loopbackHost(silent.Port()), loopbackIface()),
                HasErrorText("no DHCPOFFER after 1.5s"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_GE(silent.Got().size(), 5u);  // the DISCOVER is repeated after each silent wait

    FakeDHCPServer offers([](const std::string& req, int) -> std::vector<std::string> {
        if (uint8_t(req[242]) != kDHCPDiscover) return {};
        return {reply(xidOf(req), ip(10, 9, 0, 50), bytes({53, 1, 2, 255}))};
    });
    EXPECT_THAT(RunDHCP(loopbackHost(offers.Port()), loopbackIface()),
                HasErrorText("no DHCPACK after 1.5s"));
}

TEST(DHCPExchange, AStopRequestEndsTheWaitEarly) {
    FakeDHCPServer silent([](const std::string&, int) { return std::vector<std::string>{}; });
    base::CancelToken stop;
    HostConfig h = loopbackHost(silent.Port());
    h.offerWait = 30s;
    h.stop = &stop;
    std::thread later([&] {
        std::this_thread::sleep_for(300ms);
        stop.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(RunDHCP(h, loopbackIface()), HasError(base::ErrorCode::Canceled));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    later.join();
}

TEST(DHCPExchange, BadServerAddressIsRefused) {
    HostConfig h = loopbackHost(67);
    h.dhcpServerAddr = "not-an-address";
    EXPECT_THAT(RunDHCP(h, loopbackIface()), HasError(base::ErrorCode::InvalidArgument));
}

TEST(DefaultRoute, MessageAsksToReplaceAndToBeAcknowledged) {
    const std::string m = DefaultRouteMessage(3, ip(10, 0, 2, 2), 1);
    ASSERT_EQ(m.size(), 44u);
    uint32_t len, seq, oif;
    uint16_t type, flags;
    std::memcpy(&len, m.data(), 4);
    std::memcpy(&type, &m[4], 2);
    std::memcpy(&flags, &m[6], 2);
    std::memcpy(&seq, &m[8], 4);
    std::memcpy(&oif, &m[40], 4);
    EXPECT_EQ(len, 44u);
    EXPECT_EQ(type, 24);
    EXPECT_EQ(flags, 0x0505);  // request, ack, replace, create
    EXPECT_EQ(seq, 1u);
    EXPECT_EQ(oif, 3u);
    EXPECT_EQ(m.substr(16, 8), bytes({2, 0, 0, 0, 254, 4, 0, 1}));
    EXPECT_EQ(m.substr(28, 8), std::string("\x08\x00\x05\x00", 4) + bytes({10, 0, 2, 2}));
    EXPECT_EQ(m.substr(36, 4), std::string("\x08\x00\x04\x00", 4));
}

TEST(ApplyLease, AFailedStepIsTheError) {
    Iface gone;
    gone.name = "zkgone0";
    Lease l = SlirpFallbackLease();
    auto r = ApplyLease(DefaultHost(), gone, l);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Message(), StartsWith("setting address 10.0.2.15: SIOCSIFADDR: "));

    EXPECT_THAT(ConfigureNICByName("zkgone0"),
                HasErrorText("interface \"zkgone0\": no such network interface"));
}

class HostFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = ::testing::TempDir() + "netsvc_host_" + std::to_string(::getpid());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        host_.sysClassNet = dir_ + "/net";
        host_.sysVendor = dir_ + "/sys_vendor";
        host_.productName = dir_ + "/product_name";
        host_.cpuinfo = dir_ + "/cpuinfo";
        host_.chooseWait = 600ms;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void carrier(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(host_.sysClassNet + "/" + name);
        ASSERT_OK(base::WriteFile(host_.sysClassNet + "/" + name + "/carrier", text, 0644));
    }
    void write(const std::string& path, const std::string& text) {
        ASSERT_OK(base::WriteFile(path, text, 0644));
    }
    std::string dir_;
    HostConfig host_;
};

TEST_F(HostFiles, CarrierIsExactlyOne) {
    carrier("ethz0", " 1\n");
    carrier("ethz1", "0\n");
    carrier("ethz2", "10\n");
    EXPECT_TRUE(HasCarrier(host_, "ethz0"));
    EXPECT_FALSE(HasCarrier(host_, "ethz1"));
    EXPECT_FALSE(HasCarrier(host_, "ethz2"));
    EXPECT_FALSE(HasCarrier(host_, "ethz9"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitCarrier(host_, "ethz1", 300ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    std::thread later([&] {
        std::this_thread::sleep_for(250ms);
        carrier("ethz1", "1");
    });
    EXPECT_TRUE(WaitCarrier(host_, "ethz1", 2s));
    later.join();
}

TEST_F(HostFiles, QEMUIsFoundInTheFirmwareNamesOrTheProcessor) {
    struct Case {
        const char* vendor;
        const char* product;
        const char* cpu;
        bool want;
    } cases[] = {
        {"QEMU\n", "Standard PC", "", true},
        {"Dell Inc.", "  Standard PC (i440FX + PIIX, 1996) qemu ", "", true},
        {"Dell Inc.", "OptiPlex", "model name : QEMU Virtual CPU version 2.5+", true},
        {"Dell Inc.", "OptiPlex", "model name : qemu-ish lower case", false},
        {nullptr, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(host_.sysVendor);
        std::filesystem::remove(host_.productName);
        std::filesystem::remove(host_.cpuinfo);
        if (c.vendor) write(host_.sysVendor, c.vendor);
        if (c.product) write(host_.productName, c.product);
        if (c.cpu) write(host_.cpuinfo, c.cpu);
        EXPECT_EQ(IsQEMUVM(host_), c.want)
            << (c.vendor ? c.vendor : "(none)") << " / " << (c.product ? c.product : "");
    }
}

TEST_F(HostFiles, BootInterfacePrefersWiredThenTheFirstWithACarrier) {
    auto iface = [](std::string name, std::string hw, unsigned flags = 0) {
        Iface i;
        i.name = std::move(name);
        i.hw = std::move(hw);
        i.flags = flags;
        return i;
    };
    const std::string hw = kHW;
    const std::vector<Iface> onlyOthers = {iface("lo", std::string(6, '\0'), IFF_LOOPBACK),
                                           iface("kivtap0", hw), iface("wlz0", hw),
                                           iface("ipz0", "")};
    EXPECT_EQ(FirstPhysicalNIC(host_, onlyOthers), "wlz0");
    EXPECT_EQ(FirstPhysicalNIC(host_, {iface("kivtap0", hw), iface("tunz", "")}), std::nullopt);
    EXPECT_EQ(FirstPhysicalNIC(host_, {iface("wlz0", hw), iface("enpz1", hw)}), "enpz1");

    const std::vector<Iface> twoWired = {iface("ethz0", hw), iface("ethz1", hw), iface("wlz0", hw)};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FirstPhysicalNIC(host_, twoWired), "ethz0");  // no carrier: the first, after the wait
    EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
    carrier("ethz1", "1");
    EXPECT_EQ(FirstPhysicalNIC(host_, twoWired), "ethz1");
}

TEST(Interfaces, FirstIPv4AndWiredNames) {
    Iface i;
    EXPECT_EQ(IfaceIPv4(i), std::nullopt);
    i.addrs.push_back({std::string(16, '\x20'), 64});
    std::string mapped(16, '\0');
    mapped[10] = mapped[11] = char(0xff);
    mapped[12] = 10, mapped[13] = 1, mapped[14] = 2, mapped[15] = 3;
    i.addrs.push_back({mapped, 96});
    i.addrs.push_back({bytes({192, 168, 1, 1}), 24});
    EXPECT_EQ(IfaceIPv4(i), ip(10, 1, 2, 3));

    for (const char* wired : {"eth0", "enp0s3", "eno1", "en"})
        EXPECT_TRUE(IsWiredName(wired)) << wired;
    for (const char* other : {"wlan0", "lo", "e", "veth0", "kivtap0"})
        EXPECT_FALSE(IsWiredName(other)) << other;

    // The listing of this machine always has loopback, with its index and no hardware bytes.
    ASSERT_OK_AND_ASSIGN(auto all, ListInterfaces());
    auto lo = std::find_if(all.begin(), all.end(), [](const Iface& x) { return x.name == "lo"; });
    ASSERT_NE(lo, all.end());
    EXPECT_GT(lo->index, 0);
    EXPECT_TRUE(lo->flags & IFF_LOOPBACK);
    EXPECT_EQ(IfaceIPv4(*lo), ip(127, 0, 0, 1));
}

}  // namespace
}  // namespace zelko::netsvc::internal
