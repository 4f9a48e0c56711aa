/*
 * Tests the DHCP client, the applying of a lease and the choice of interface at three levels. The
 * builders of packets, datagrams and netlink messages are compared with bytes written out by hand,
 * and the parsers are fed replies assembled here. Whole exchanges run against a small DHCP server
 * on a veth pair in a private network namespace, and are skipped when that namespace cannot be
 * made. Decisions that depend on sysfs, firmware names or the processor read files in a temporary
 * directory. A HostConfig carries those paths and the shortened waits into the code under test.
 */
#include "net/netsvc/nic.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/testing.h"
#include "base/thread_annotations.h"
#include "net/netsvc/internal/hostnet.h"
#include "net/netsvc/netstart.h"
#include "net/tcpip/checksum.h"

namespace zelko::netsvc::internal {
namespace {

using namespace std::chrono_literals;
using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOkAndHolds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Six raw bytes whose first, 0x02, marks a locally administered unicast address. The veth end does
// not really have it, which does no harm because the fake server answers by broadcast.
const std::string kHW("\x02\x11\x22\x33\x44\x55", 6);

// Takes ints so that values above 127, such as 0x82 or 255, can stand in a braced list without a
// narrowing error; each is cut to one byte here.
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
    // 236 bytes of fixed BOOTP fields plus the 4-byte cookie, so the options start at offset 240.
    // Fields not set below stay zero.
    std::string p(240, '\0');
    // Operation 2 marks a reply; a client's own packets carry 1.
    p[0] = 2;
    // The id travels in network byte order at offset 4, and the offered address goes to offset 16
    // ("yiaddr").
    const uint32_t n = htonl(xid);
    std::memcpy(&p[4], &n, 4);
    std::memcpy(&p[16], yours.b.data(), 4);
    // The magic cookie that tells DHCP options from plain BOOTP vendor data.
    p[236] = char(0x63), p[237] = char(0x82), p[238] = char(0x53), p[239] = char(0x63);
    return p + options;
}

TEST(DHCPPacket, DiscoverHasTheFixedLayoutAndOnlyItsOptions) {
    const std::string p = DHCPPacket(kDHCPDiscover, 0xA1B2C3D4, kHW);
    ASSERT_EQ(p.size(), 300u);
    // Request, Ethernet, 6-byte hardware address, no hops, the id in network order, zero seconds,
    // then flags 0x8000: the broadcast bit, which asks the server for answers that a client
    // without an address can receive.
    EXPECT_EQ(p.substr(0, 12), bytes({1, 1, 6, 0, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0x80, 0}));
    // The four address fields (client, yours, server, relay) are all zero, since the client has
    // none of them yet.
    EXPECT_EQ(p.substr(12, 16), std::string(16, '\0'));
    // The hardware address field is 16 bytes wide, so six bytes of address are followed by ten of
    // zero.
    EXPECT_EQ(p.substr(28, 16), kHW + std::string(10, '\0'));
    // The server name (64 bytes) and boot file (128 bytes) are unused: 64 + 128 = 192.
    EXPECT_EQ(p.substr(44, 192), std::string(192, '\0'));
    EXPECT_EQ(p.substr(236, 4), bytes({0x63, 0x82, 0x53, 0x63}));
    // Option 53 is the message type (1, DISCOVER), option 55 asks for mask (1), router (3), name
    // servers (6) and lease time (51), and 255 ends the list.
    const std::string opts = bytes({53, 1, 1, 55, 4, 1, 3, 6, 51, 255});
    EXPECT_EQ(p.substr(240, opts.size()), opts);
    // The ten option bytes end at 250, so 50 zero bytes must fill the packet up to 300.
    EXPECT_EQ(p.substr(240 + opts.size()), std::string(300 - 240 - opts.size(), '\0'));
}

TEST(DHCPPacket, RequestNamesTheOfferAndItsServerWhenKnown) {
    // An all-zero address in the offer stands for "not known" and its option must be left out
    // altogether: 50 is the requested address, 54 the server's identifier. With both present the
    // options take 3 + 6 + 6 + 6 + 1 = 22 bytes.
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
        // The packet stays 300 bytes long whichever options are present, so the padding shrinks as
        // they grow: 22 option bytes leave 38 zeros.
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
    // Builds the expected Lease with the same `yours` address in every case; the cases differ only
    // in what the options say.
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
    // The zero address, expected wherever a reply gives no usable value for a field.
    const tcpip::IP z;
    // The walk steps by each option's own length. Pads (0) are single bytes without a length, a
    // repeated option 6 adds to the list, and ten bytes of servers give two whole addresses with
    // the last two bytes dropped. A router option claiming 9 bytes with only 4 left stops the walk
    // but keeps the type already read, while a reply without a message type gives no lease at all.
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

// An IPv4 header's checksum, set again after a case changed the header.
void fixHeaderChecksum(std::string& d) {
    // The checksum field has to be zero while the header is summed, or the old value would be
    // counted in.
    d[10] = d[11] = '\0';
    // The low four bits of the first byte give the header length in 32-bit words: 0x45 means 5 * 4
    // = 20 bytes, 0x46 means 24, so options are covered too.
    const uint16_t sum = tcpip::Checksum(std::string_view(d).substr(0, size_t(d[0] & 0x0f) * 4));
    d[10] = char(sum >> 8);
    d[11] = char(sum);
}

TEST(DHCPDatagram, GoesFromNoAddressWithBothChecksums) {
    const std::string discover = DHCPPacket(kDHCPDiscover, 0x01020304, kHW);
    // The three-byte payload is there for the checksum, which works on 16-bit words and has to pad
    // an odd last byte.
    struct Case {
        const char* name;
        std::string pkt;
        tcpip::IP dst;
        uint16_t dstPort, srcPort;
    } cases[] = {
        {"a DISCOVER to everyone", discover, ip(255, 255, 255, 255), 67, 68},
        {"to a named server, other ports", discover, ip(10, 9, 0, 1), 1067, 1068},
        {"an odd length", "abc", ip(255, 255, 255, 255), 67, 68},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string d = DHCPDatagram(c.pkt, c.dst, c.dstPort, c.srcPort);
        ASSERT_EQ(d.size(), 28 + c.pkt.size());
        // 20 bytes of IPv4 header and 8 of UDP. For the 300-byte DISCOVER the total is 328
        // (0x0148) and the UDP length 308 (0x0134), so both bytes of each length field are
        // exercised.
        const uint16_t total = uint16_t(28 + c.pkt.size()), udpLen = uint16_t(8 + c.pkt.size());
        // Version 4 with a five-word header, no service type, the total length, identification and
        // fragment fields zero, a time to live of 64, and protocol 17 (UDP).
        EXPECT_EQ(d.substr(0, 10), bytes({0x45, 0, total >> 8, total & 0xff, 0, 0, 0, 0, 64, 17}));
        EXPECT_EQ(d.substr(12, 4), bytes({0, 0, 0, 0}));  // the source: no address yet
        EXPECT_EQ(d.substr(16, 4), std::string(c.dst.b.begin(), c.dst.b.end()));
        EXPECT_EQ(tcpip::Checksum(d.substr(0, 20)), 0);  // a correct checksum sums to zero
        EXPECT_EQ(d.substr(20, 6), bytes({c.srcPort >> 8, c.srcPort & 0xff, c.dstPort >> 8,
                                          c.dstPort & 0xff, udpLen >> 8, udpLen & 0xff}));
        EXPECT_NE(d.substr(26, 2), bytes({0, 0}));  // 0 would mean "not computed"
        // The UDP checksum also covers a pseudo-header with both addresses, so it must be verified
        // with the same zero source address that the datagram was sent from.
        EXPECT_EQ(tcpip::TransportChecksum(tcpip::IP{}, c.dst, 17, d.substr(20)), 0);
        EXPECT_EQ(d.substr(28), c.pkt);
        // The reader takes back what the builder made, given the port the datagram was sent to.
        EXPECT_EQ(DHCPPayload(d, c.dstPort), std::optional<std::string_view>(c.pkt));
    }
}

TEST(DHCPDatagram, OnlyAWholeUDPDatagramToTheClientPortIsRead) {
    const std::string pkt = reply(9, ip(10, 9, 0, 50), bytes({53, 1, 2, 255}));
    // As a server sends it: from its address to everyone, to the client's port.
    const std::string good = [&] {
        // Reuses the client's builder with the ports swapped: 67 is the server's side, 68 the
        // client's.
        std::string d = DHCPDatagram(pkt, ip(255, 255, 255, 255), 68, 67);
        d[12] = 10, d[13] = 9, d[14] = 0, d[15] = 1;
        fixHeaderChecksum(d);
        return d;
    }();
    // With `fixSum` the header checksum is made valid again, so that a refusal must come from the
    // changed field and not from a stale sum. It is off for changes in the UDP header, which that
    // sum does not cover, and for the damaged header, where the stale sum is the point.
    auto changed = [&](const std::function<void(std::string&)>& change, bool fixSum = true) {
        std::string d = good;
        change(d);
        if (fixSum) fixHeaderChecksum(d);
        return d;
    };
    const std::string withOptions = [&] {
        std::string d = good;
        d.insert(20, bytes({1, 1, 1, 0}));  // four bytes of no-operation options
        // Six words of header now, and a total length four greater: 272 (0x0110) becomes 276
        // (0x0114), so adding to the low byte alone is enough.
        d[0] = 0x46;
        d[3] = char(uint8_t(d[3]) + 4);
        fixHeaderChecksum(d);
        return d;
    }();
    // The payload here is 244 bytes, so the UDP length is 252 and fills the IPv4 payload exactly;
    // adding one to byte 25 claims 253 and must be refused. Link padding lies beyond the total
    // length and must not appear in the payload. Bytes 6 and 7 hold the fragment flags and offset:
    // either a "more fragments" bit or a nonzero offset means the datagram is not whole.
    struct Case {
        const char* name;
        std::string dgram;
        std::optional<std::string> want;
    } cases[] = {
        {"as sent", good, pkt},
        {"with IPv4 options", withOptions, pkt},
        {"padded by the link", good + std::string(6, '\0'), pkt},
        {"another port", changed([](std::string& d) { d[23] = 69; }, false), std::nullopt},
        {"not UDP", changed([](std::string& d) { d[9] = 6; }), std::nullopt},
        {"a damaged header", changed([](std::string& d) { d[8] = 1; }, false), std::nullopt},
        {"version 6", changed([](std::string& d) { d[0] = 0x65; }), std::nullopt},
        {"a header under 20 bytes", changed([](std::string& d) { d[0] = 0x44; }), std::nullopt},
        {"a fragment", changed([](std::string& d) { d[7] = 1; }), std::nullopt},
        {"more fragments to come", changed([](std::string& d) { d[6] = 0x20; }), std::nullopt},
        {"longer than the bytes", good.substr(0, good.size() - 1), std::nullopt},
        {"a UDP length past the datagram",
         changed([](std::string& d) { d[25] = char(uint8_t(d[25]) + 1); }, false), std::nullopt},
        {"a UDP length under its header",
         changed([](std::string& d) { d[24] = 0, d[25] = 7; }, false), std::nullopt},
        {"no room for UDP", changed([](std::string& d) { d.resize(20), d[2] = 0, d[3] = 20; }),
         std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = DHCPPayload(c.dgram, 68);
        // The result is a view into `c.dgram`, so it is turned into a string before being compared
        // with the expected one.
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.want) << c.name;
    }
}

// Runs `body` on a thread of its own in a network namespace of its own (a thread's namespace
// is its own; the threads it starts share it), after `setup` (ip commands) made its links:
// nothing touches this machine's network, and the namespace goes with the thread. False when
// it cannot be made (it needs root).
bool inOwnNetwork(const std::string& setup, const std::function<void()>& body) {
    // A plain bool is enough: the thread alone writes it, and it is read only after the join.
    bool made = false;
    std::thread t([&] {
        // Moves only the calling thread into the new namespace, which is why the work is done on a
        // thread that ends afterwards. The shell started below is a child of this thread and so
        // works in the same namespace.
        if (::unshare(CLONE_NEWNET) != 0) return;
        // A new namespace starts with its loopback down.
        const std::string script = "ip link set lo up && " + setup + " >/dev/null 2>&1";
        if (std::system(script.c_str()) != 0) return;
        // Set before the body runs, so a body that returns early from a failed ASSERT counts as
        // run and fails the test instead of skipping it.
        made = true;
        body();
    });
    t.join();
    return made;
}

// A veth pair: the client's end "dhz0" without an address, the server's end "dhz1" with
// 10.9.0.1/24. So the machine has an address the client must not send from, and the
// server's answers come from one of the machine's own addresses: a second radio of this
// machine serving as the access point is the same.
const char kClientLink[] =
    "ip link add dhz0 type veth peer name dhz1 && ip addr add 10.9.0.1/24 dev dhz1 && "
    "ip link set dhz0 up && ip link set dhz1 up";
const char kNeedsRoot[] = "needs root to make a veth pair in a network namespace of its own";

// A DHCP server on port 67 of "dhz1" that answers by broadcast as `answer` says, recording
// what it got and from where. Made on the namespace's thread.
class FakeDHCPServer {
  public:
    using Answer = std::function<std::vector<std::string>(const std::string& request, int nth)>;
    explicit FakeDHCPServer(Answer answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        // A 50 ms receive timeout lets the serving loop look at `stop_` regularly; without it the
        // destructor's join could wait forever for a packet.
        timeval tv{0, 50000};
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(67);
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
            ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
            ::setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE, "dhz1", 4) != 0 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            std::abort();
        // Started last, when the socket is ready. The thread inherits the namespace of the one
        // that constructs the server.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDHCPServer() {
        // The order matters: ask the loop to stop, wait for it, and only then close the descriptor
        // it reads from.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::vector<std::string> Got() {
        // Returns a copy made under the lock, because the serving thread may be adding to the list
        // at the same time.
        base::MutexLock l(mu_);
        return got_;
    }
    // "address:port" of each request's sender.
    std::vector<std::string> Senders() {
        base::MutexLock l(mu_);
        return senders_;
    }

  private:
    void serve() {
        char buf[1500];
        int nth = 0;
        sockaddr_in everyone{};
        everyone.sin_family = AF_INET;
        everyone.sin_port = htons(68);
        // The client has no address to send to yet, so every answer goes to everyone on port 68.
        everyone.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        while (!stop_) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // A timeout (-1) or an empty datagram only leads back to the `stop_` check.
            if (n <= 0) continue;
            const std::string req(buf, size_t(n));
            {
                // The request is recorded before its answer goes out, so a client that has
                // received a reply can rely on finding its request in Got(). The lock is released
                // before `answer_` runs.
                base::MutexLock l(mu_);
                got_.push_back(req);
                senders_.push_back(
                    tcpip::IP::From(reinterpret_cast<uint8_t*>(&from.sin_addr)).String() + ":" +
                    std::to_string(ntohs(from.sin_port)));
            }
            // `nth` counts requests from 0 and goes up once per request, however many replies the
            // answer gives; an empty list means silence.
            for (const std::string& out : answer_(req, nth++))
                ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&everyone),
                         sizeof everyone);
        }
    }
    // Runs on the serving thread, so whatever it captures must outlive the server and should not
    // be touched elsewhere while it runs.
    Answer answer_;
    int fd_ = -1;
    // Written by the destructor and read by the serving thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    base::Mutex mu_;
    std::vector<std::string> got_ GUARDED_BY(mu_);
    std::vector<std::string> senders_ GUARDED_BY(mu_);
};

// Gives the id in host order, as reply() expects it. The request must have at least 8 bytes.
uint32_t xidOf(const std::string& req) {
    uint32_t n;
    std::memcpy(&n, &req[4], 4);
    return ntohl(n);
}

HostConfig quickHost() {
    HostConfig h;
    // Each phase may last 1.5 s while a single receive waits 150 ms, which leaves room for about
    // ten silent waits, and as many repeats, per phase.
    h.offerWait = 1500ms;
    h.ackWait = 1500ms;
    h.receiveWait = 150ms;
    return h;
}

Iface clientIface() {
    Iface i;
    i.name = "dhz0";
    // Looked up in the caller's namespace, so this has to be called inside the inOwnNetwork body;
    // elsewhere the index would be 0.
    i.index = int(::if_nametoindex("dhz0"));
    i.hw = kHW;
    return i;
}

TEST(DHCPExchange, StrayRepliesAndANakArePassedOverUntilTheAck) {
    const bool ran = inOwnNetwork(kClientLink, [] {
        int requests = 0;
        FakeDHCPServer server([&](const std::string& req, int) -> std::vector<std::string> {
            const uint32_t xid = xidOf(req);
            // The client puts the message type first among its options: 240 is the option code,
            // 241 the length, 242 the value.
            const uint8_t type = uint8_t(req[242]);
            if (type == kDHCPDiscover) {
                // Two replies to pass over come first, one too short to parse and one with another
                // transaction's id; only the third is a usable offer.
                return {"short", reply(xid + 1, ip(10, 9, 0, 50), bytes({53, 1, 2, 255})),
                        reply(xid, ip(10, 9, 0, 50), bytes({53, 1, 2, 54, 4, 10, 9, 0, 1, 255}))};
            }
            // The first REQUEST gets a NAK (type 6) and the second the ACK, so the exchange
            // succeeds only if the client keeps asking after a refusal.
            if (++requests == 1) return {reply(xid, ip(0, 0, 0, 0), bytes({53, 1, 6, 255}))};
            return {reply(xid, ip(10, 9, 0, 50), bytes({53, 1, 5, 1, 4, 255, 255, 255, 0, 3,  4, 10,
                                                        9,  0, 1, 6, 4, 10,  9,   0,   1, 255}))};
        });
        ASSERT_OK_AND_ASSIGN(Lease lease, RunDHCP(quickHost(), clientIface()));
        EXPECT_EQ(lease.msgType, kDHCPAck);
        EXPECT_EQ(lease.ip, ip(10, 9, 0, 50));
        EXPECT_EQ(lease.mask, ip(255, 255, 255, 0));
        EXPECT_EQ(lease.gateway, ip(10, 9, 0, 1));
        ASSERT_EQ(lease.dns.size(), 1u);

        const auto got = server.Got();
        ASSERT_EQ(got.size(), 3u);  // one DISCOVER, the REQUEST refused, the REQUEST again
        EXPECT_EQ(uint8_t(got[0][242]), kDHCPDiscover);
        // The repeated REQUEST is byte for byte the same, with the same id and the same offered
        // address.
        EXPECT_EQ(got[1], got[2]);
        // Type REQUEST (3 bytes), the offered address and the server's identifier (6 bytes each)
        // make the 15 bytes compared.
        EXPECT_EQ(got[1].substr(240, 15),
                  bytes({53, 1, 3, 50, 4, 10, 9, 0, 50, 54, 4, 10, 9, 0, 1}));
        EXPECT_EQ(xidOf(got[0]), xidOf(got[1]));
        // Every request came from no address, though the machine holds 10.9.0.1.
        EXPECT_THAT(server.Senders(), ::testing::Each(std::string("0.0.0.0:68")));
    });
    if (!ran) GTEST_SKIP() << kNeedsRoot;
}

TEST(DHCPExchange, SilenceAndAnOfferWithoutAckEndInTheirPhaseErrors) {
    const bool ran = inOwnNetwork(kClientLink, [] {
        {
            // Lives in a block of its own so that its socket is closed before the next server
            // binds port 67 on the same device.
            FakeDHCPServer silent(
                [](const std::string&, int) { return std::vector<std::string>{}; });
            const auto start = std::chrono::steady_clock::now();
            EXPECT_THAT(RunDHCP(quickHost(), clientIface()),
                        HasErrorText("no DHCPOFFER after 1.5s"));
            // The configured 1.5 s plus slack for a busy machine; the wait must not be restarted
            // by each repeated DISCOVER.
            EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
            EXPECT_GE(silent.Got().size(), 5u);  // the DISCOVER is repeated after each silent wait
        }
        // Offers but does not answer a REQUEST, so the error must name the second phase.
        FakeDHCPServer offers([](const std::string& req, int) -> std::vector<std::string> {
            if (uint8_t(req[242]) != kDHCPDiscover) return {};
            return {reply(xidOf(req), ip(10, 9, 0, 50), bytes({53, 1, 2, 255}))};
        });
        EXPECT_THAT(RunDHCP(quickHost(), clientIface()), HasErrorText("no DHCPACK after 1.5s"));
    });
    if (!ran) GTEST_SKIP() << kNeedsRoot;
}

TEST(DHCPExchange, AStopRequestEndsTheWaitEarly) {
    const bool ran = inOwnNetwork(kClientLink, [] {
        FakeDHCPServer silent([](const std::string&, int) { return std::vector<std::string>{}; });
        base::CancelToken stop;
        HostConfig h = quickHost();
        // Far longer than the test allows, so only the cancellation can end the exchange in time.
        h.offerWait = 30s;
        h.stop = &stop;
        std::thread later([&] {
            std::this_thread::sleep_for(300ms);
            stop.Cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        // These checks are EXPECT, not ASSERT: an early return before the join would destroy a
        // running std::thread, which ends the process.
        EXPECT_THAT(RunDHCP(h, clientIface()), HasError(base::ErrorCode::Canceled));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        later.join();
    });
    if (!ran) GTEST_SKIP() << kNeedsRoot;
}

TEST(DHCPExchange, ABadServerAddressOrInterfaceIsRefused) {
    HostConfig h = quickHost();
    // The interface exists here, so the server address is what gets refused; further down the
    // address is left at its default and the interface is what is missing. Neither case needs
    // root.
    h.dhcpServerAddr = "not-an-address";
    Iface lo;
    lo.name = "lo";
    EXPECT_THAT(RunDHCP(h, lo), HasErrorText("bad server address \"not-an-address\""));
    EXPECT_THAT(RunDHCP(h, lo), HasError(base::ErrorCode::InvalidArgument));
    Iface gone;
    gone.name = "zkgone0";
    EXPECT_THAT(RunDHCP(quickHost(), gone),
                HasErrorText("interface \"zkgone0\": no such network interface"));
}

TEST(DefaultRoute, MessageAsksToReplaceAndToBeAcknowledged) {
    const std::string m = DefaultRouteMessage(3, ip(10, 0, 2, 2), 1);
    // 16 bytes of netlink header, 12 of route header, and two attributes of 8 bytes each: the
    // gateway and the outgoing interface.
    ASSERT_EQ(m.size(), 44u);
    uint32_t len, seq, oif;
    uint16_t type, flags;
    // Copied out in host byte order, which is what netlink headers use; only the gateway address
    // is in network order.
    std::memcpy(&len, m.data(), 4);
    std::memcpy(&type, &m[4], 2);
    std::memcpy(&flags, &m[6], 2);
    std::memcpy(&seq, &m[8], 4);
    std::memcpy(&oif, &m[40], 4);
    EXPECT_EQ(len, 44u);
    // 24 is RTM_NEWROUTE.
    EXPECT_EQ(type, 24);
    EXPECT_EQ(flags, 0x0505);  // request, ack, replace, create
    EXPECT_EQ(seq, 1u);
    EXPECT_EQ(oif, 3u);
    // Family 2 (IPv4) and a destination prefix of length 0, which makes this the default route;
    // then table 254 (main), protocol 4 (static), scope 0 and type 1 (unicast).
    EXPECT_EQ(m.substr(16, 8), bytes({2, 0, 0, 0, 254, 4, 0, 1}));
    // Each attribute starts with its length (8) and type: 5 is the gateway, and 4 below is the
    // outgoing interface, whose index was read from offset 40. The literals assume a little-endian
    // machine.
    EXPECT_EQ(m.substr(28, 8), std::string("\x08\x00\x05\x00", 4) + bytes({10, 0, 2, 2}));
    EXPECT_EQ(m.substr(36, 4), std::string("\x08\x00\x04\x00", 4));
}

TEST(ApplyLease, AFailedStepIsTheError) {
    Iface gone;
    gone.name = "zkgone0";
    Lease l = SlirpFallbackLease();
    auto r = ApplyLease(DefaultHost(), gone, l);
    ASSERT_FALSE(r.ok());
    // Only the start is compared, because the system's reason after it can depend on whether the
    // test runs as root.
    EXPECT_THAT(r.error().Message(), StartsWith("setting address 10.0.2.15: SIOCSIFADDR: "));

    EXPECT_THAT(ConfigureNICByName("zkgone0"),
                HasErrorText("interface \"zkgone0\": no such network interface"));
}

class HostFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's files.
        dir_ = ::testing::TempDir() + "netsvc_host_" + std::to_string(::getpid());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // None of these files exists until a test writes it, so each test starts with no carrier
        // and no sign of QEMU.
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
    // White space around the digit is ignored, yet "10" must not pass as a 1; an interface without
    // a file has no carrier.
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
    // The carrier appears after 250 ms, in the middle of the second wait, which has to notice it
    // by reading the file again.
    std::thread later([&] {
        std::this_thread::sleep_for(250ms);
        carrier("ethz1", "1");
    });
    EXPECT_TRUE(WaitCarrier(host_, "ethz1", 2s));
    later.join();
}

TEST_F(HostFiles, QEMUIsFoundInTheFirmwareNamesOrTheProcessor) {
    // A null pointer means the file is absent. The product name matches "qemu" in lower case
    // inside a longer text, whereas the processor text needs it in capitals.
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
        // Clears what the case before wrote, so that a null really means a missing file.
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
    // Only wlz0 qualifies: lo is a loopback, ipz0 has no hardware address, and kivtap0 is passed
    // over although it has one.
    const std::vector<Iface> onlyOthers = {iface("lo", std::string(6, '\0'), IFF_LOOPBACK),
                                           iface("kivtap0", hw), iface("wlz0", hw),
                                           iface("ipz0", "")};
    EXPECT_EQ(FirstPhysicalNIC(host_, onlyOthers), "wlz0");
    EXPECT_EQ(FirstPhysicalNIC(host_, {iface("kivtap0", hw), iface("tunz", "")}), std::nullopt);
    // The wired card wins although it comes second in the list.
    EXPECT_EQ(FirstPhysicalNIC(host_, {iface("wlz0", hw), iface("enpz1", hw)}), "enpz1");

    const std::vector<Iface> twoWired = {iface("ethz0", hw), iface("ethz1", hw), iface("wlz0", hw)};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FirstPhysicalNIC(host_, twoWired), "ethz0");  // no carrier: the first, after the wait
    EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
    // With a carrier on the second card only, list order no longer decides.
    carrier("ethz1", "1");
    EXPECT_EQ(FirstPhysicalNIC(host_, twoWired), "ethz1");
}

TEST_F(HostFiles, OnlyAWiredCardInsideQEMUTakesTheEmulatorsLease) {
    // Both conditions are needed: a wired name and the emulator. usb0 counts as not wired even
    // inside QEMU.
    struct Case {
        const char* name;
        bool inQEMU;
        bool want;
    } cases[] = {
        {"eth0", true, true},    {"enp0s3", true, true}, {"wlan0", true, false},
        {"wlp2s0", true, false}, {"usb0", true, false},  {"eth0", false, false},
        {"wlan0", false, false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(host_.sysVendor);
        if (c.inQEMU) write(host_.sysVendor, "QEMU\n");
        EXPECT_EQ(TakesSlirpFallback(host_, c.name), c.want)
            << c.name << (c.inQEMU ? " in QEMU" : " on a real machine");
    }
}

TEST_F(HostFiles, InsideQEMUARadioWithoutALeaseFailsAndLeavesTheWiredCardsRoute) {
    write(host_.sysVendor, "QEMU\n");
    // Only the wired card needs this file, as a radio is not made to wait for a carrier.
    carrier("ethz0", "1");
    host_.resolvConf = dir_ + "/resolv.conf";
    host_.procNetRoute = "/proc/thread-self/net/route";  // the namespace's, not the machine's
    host_.offerWait = 300ms;
    host_.receiveWait = 100ms;
    // The far ends are up but nothing listens there, so every DISCOVER goes unanswered. The near
    // ends are left down for the code under test to bring up.
    const bool ran = inOwnNetwork(
        "ip link add ethz0 type veth peer name ethz1 && ip link add wlz0 type veth peer name "
        "wlz1 && ip link set ethz1 up && ip link set wlz1 up",
        [&] {
            // No server anywhere: the wired card takes the emulator's lease...
            EXPECT_THAT(ConfigureNICByName("ethz0", host_), IsOkAndHolds("ethz0 10.0.2.15"));
            EXPECT_EQ(DefaultGateway("ethz0", host_), "10.0.2.2");
            ASSERT_OK_AND_ASSIGN(std::string servers, base::ReadFile(host_.resolvConf));
            EXPECT_EQ(servers, "nameserver 10.0.2.3\n");
            // Puts a recognisable text in place of the emulator's server, so that any write during
            // the radio's attempt would show up below.
            ASSERT_OK(base::WriteFile(host_.resolvConf, "nameserver 10.9.0.53\n", 0644));

            // ...and the radio has none: an error, and nothing of the lease is applied.
            EXPECT_THAT(ConfigureNICByName("wlz0", host_),
                        HasErrorText("DHCP on wlz0: no DHCPOFFER after 300ms"));
            ASSERT_OK_AND_ASSIGN(Iface wlz0, InterfaceByName("wlz0"));
            // The interface is looked up again after the failure, so this reflects its state at
            // that point.
            EXPECT_EQ(IfaceIPv4(wlz0), std::nullopt);
            EXPECT_EQ(DefaultGateway("ethz0", host_), "10.0.2.2");
            EXPECT_EQ(DefaultGateway("wlz0", host_), "");
            ASSERT_OK_AND_ASSIGN(servers, base::ReadFile(host_.resolvConf));
            EXPECT_EQ(servers, "nameserver 10.9.0.53\n");
        });
    if (!ran) GTEST_SKIP() << kNeedsRoot;
}

TEST(Interfaces, FirstIPv4AndWiredNames) {
    Iface i;
    EXPECT_EQ(IfaceIPv4(i), std::nullopt);
    // A true IPv6 address, which has to be skipped in the search for the first IPv4 one.
    i.addrs.push_back({std::string(16, '\x20'), 64});
    std::string mapped(16, '\0');
    mapped[10] = mapped[11] = char(0xff);
    mapped[12] = 10, mapped[13] = 1, mapped[14] = 2, mapped[15] = 3;
    i.addrs.push_back({mapped, 96});
    i.addrs.push_back({bytes({192, 168, 1, 1}), 24});
    EXPECT_EQ(IfaceIPv4(i), ip(10, 1, 2, 3));

    // Only the start of the name counts: a bare "en" is enough, "e" is too short, and "veth0" has
    // "eth" in the wrong place.
    for (const char* wired : {"eth0", "enp0s3", "eno1", "en"})
        EXPECT_TRUE(IsWiredName(wired)) << wired;
    for (const char* other : {"wlan0", "lo", "e", "veth0", "kivtap0"})
        EXPECT_FALSE(IsWiredName(other)) << other;

    // The listing of this machine always has loopback, with its index and no hardware bytes.
    ASSERT_OK_AND_ASSIGN(auto all, ListInterfaces());
    auto lo = std::find_if(all.begin(), all.end(), [](const Iface& x) { return x.name == "lo"; });
    // Has to stop the test here, since the lines below dereference the iterator.
    ASSERT_NE(lo, all.end());
    EXPECT_GT(lo->index, 0);
    EXPECT_TRUE(lo->flags & IFF_LOOPBACK);
    EXPECT_EQ(IfaceIPv4(*lo), ip(127, 0, 0, 1));
}

}  // namespace
}  // namespace zelko::netsvc::internal
