#include "net/tcpip/stack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/testing.h"
#include "net/tcpip/checksum.h"
#include "net/tcpip/tcpip_testing.h"

namespace zelko::tcpip {
namespace {

using namespace testframes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string Hex(std::string_view text) {
    std::string compact;
    for (char c : text)
        if (c != ' ') compact += c;
    return base::HexDecode(compact).value();
}

TEST(AddrTest, ParseIP) {
    struct Case {
        std::string_view text;
        std::optional<IP> want;
    };
    const Case cases[] = {
        {"10.0.0.1", IP{{10, 0, 0, 1}}},
        {"10.0.0.1/24", IP{{10, 0, 0, 1}}},
        {" 1. 2.\t3. 4", IP{{1, 2, 3, 4}}},
        {"255.255.255.255", IP{{255, 255, 255, 255}}},
        {"0.0.0.0", IP{}},
        {"10.0.0.300", std::nullopt},
        {"10.0.0", std::nullopt},
        {"10.0.0.", std::nullopt},
        {"10..0.1", std::nullopt},
        {"a.b.c.d", std::nullopt},
        {"99999999999999999999.0.0.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseIP(c.text), c.want) << c.text;
}

TEST(AddrTest, TextForms) {
    EXPECT_EQ(IP({10, 10, 0, 2}).String(), "10.10.0.2");
    EXPECT_EQ(IP({255, 0, 9, 100}).String(), "255.0.9.100");
    EXPECT_EQ(MAC({0x02, 0xab, 0x00, 0x0c, 0xff, 0x1}).String(), "02:ab:00:0c:ff:01");
}

TEST(ChecksumTest, KnownVectors) {
    struct Case {
        std::string_view hex;
        uint16_t want;
    };
    const Case cases[] = {
        {"0001f203f4f5f6f7", 0x220d},                          // worked example
        {"450000730000400040110000c0a80001c0a800c7", 0xb861},  // an IPv4 header
        {"01", 0xfeff},                                        // odd byte is high
        {"ffff", 0x0000},
        {"", 0xffff},
        {"ffffffff01", 0xfeff},  // carries fold
    };
    for (const Case& c : cases) EXPECT_EQ(Checksum(Hex(c.hex)), c.want) << c.hex;
    // A header with its checksum in place sums to zero.
    EXPECT_EQ(Checksum(Hex("45000073000040004011b861c0a80001c0a800c7")), 0);
}

TEST(ChecksumTest, PseudoHeader) {
    // UDP 10.10.0.1:1000 -> 10.10.0.2:53, payload "hi": pseudo-header words 0a0a 0001 0a0a
    // 0002 0011 000a, datagram 03e8 0035 000a 0000 6869.
    std::string dgram = Hex("03e80035000a00006869");
    uint32_t sum =
        0x0a0a + 0x0001 + 0x0a0a + 0x0002 + 0x0011 + 0x000a + 0x03e8 + 0x0035 + 0x000a + 0x6869;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    EXPECT_EQ(TransportChecksum(kPeerIP, kStackIP, kProtoUDP, dgram), uint16_t(~sum));
}

class StackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stack_ = Stack::New(link_, kStackMAC, kStackIP, kMask);
        stack_->SetLog([this](const std::string& l) { log_.push_back(l); });
    }
    // What the stack sent in answer to `frame`, taken without waiting.
    std::vector<std::string> Feed(std::string_view frame) {
        stack_->HandleFrame(frame);
        std::vector<std::string> sent;
        while (auto f = link_.Next(std::chrono::milliseconds(0))) sent.push_back(*f);
        return sent;
    }

    FakeLink link_;
    std::unique_ptr<Stack> stack_;
    std::vector<std::string> log_;
};

TEST_F(StackTest, AnswersARPRequestForItsAddress) {
    auto sent = Feed(ARP(1, kPeerMAC, kPeerIP, MAC{}, kStackIP));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Hex("020000000001 020000000002 0806"
                           "0001 0800 06 04 0002 020000000002 0a0a0002 020000000001 0a0a0001"));
    EXPECT_EQ(stack_->LookupARP(kPeerIP), kPeerMAC);
    EXPECT_THAT(log_, ElementsAre("arp: who-has 10.10.0.2 -> is-at 02:00:00:00:00:02 (for "
                                  "10.10.0.1)"));
}

TEST_F(StackTest, ARPInputLearnsWithoutAnswering) {
    const IP other{{10, 10, 0, 7}};
    const MAC otherMAC{{0x02, 0, 0, 0, 0, 7}};
    const IP third{{10, 10, 0, 8}};
    const MAC thirdMAC{{0x02, 0, 0, 0, 0, 8}};
    // A request for another host, an unsolicited reply, and an operation that is neither.
    EXPECT_THAT(Feed(ARP(1, otherMAC, other, MAC{}, third)), IsEmpty());
    EXPECT_THAT(Feed(ARP(2, thirdMAC, third, kStackMAC, kStackIP)), IsEmpty());
    std::string odd = ARP(2, kPeerMAC, kPeerIP, kStackMAC, kStackIP);
    odd[21] = 9;
    EXPECT_THAT(Feed(odd), IsEmpty());
    EXPECT_EQ(stack_->LookupARP(other), otherMAC);
    EXPECT_EQ(stack_->LookupARP(third), thirdMAC);
    EXPECT_EQ(stack_->LookupARP(kPeerIP), kPeerMAC);
    // A short ARP body teaches nothing.
    std::string shortARP = ARP(2, otherMAC, IP{{10, 10, 0, 9}}, kStackMAC, kStackIP);
    shortARP.resize(14 + 27);
    EXPECT_THAT(Feed(shortARP), IsEmpty());
    EXPECT_EQ(stack_->LookupARP(IP{{10, 10, 0, 9}}), std::nullopt);
    EXPECT_THAT(log_, IsEmpty());
}

TEST_F(StackTest, ARPCacheIsBoundedAndForgetsTheStalest) {
    auto ipOf = [](size_t i) { return IP{{10, 20, uint8_t(i >> 8), uint8_t(i)}}; };
    for (size_t i = 0; i < kARPCacheLimit; ++i) stack_->SetARP(ipOf(i), kPeerMAC);
    stack_->SetARP(ipOf(0), kStackMAC);  // refreshed: now the newest
    stack_->SetARP(ipOf(kARPCacheLimit), kPeerMAC);
    EXPECT_EQ(StackTestPeer::ARPEntries(*stack_), kARPCacheLimit);
    EXPECT_EQ(stack_->LookupARP(ipOf(0)), kStackMAC);
    EXPECT_EQ(stack_->LookupARP(ipOf(1)), std::nullopt);
    EXPECT_EQ(stack_->LookupARP(ipOf(2)), kPeerMAC);
    EXPECT_EQ(stack_->LookupARP(ipOf(kARPCacheLimit)), kPeerMAC);
}

TEST_F(StackTest, DropsShortAndForeignFrames) {
    std::string echo = EthIPv4(kPeerIP, kStackIP, kProtoICMP, Echo(8, 1, 1, "abcd"));
    EXPECT_THAT(Feed(echo.substr(0, 13)), IsEmpty());
    std::string ipv6 = echo;
    ipv6[12] = char(0x86);
    ipv6[13] = char(0xdd);
    EXPECT_THAT(Feed(ipv6), IsEmpty());
    EXPECT_EQ(StackTestPeer::ARPEntries(*stack_), 0u);
    EXPECT_EQ(Feed(echo).size(), 1u);  // the same packet as IPv4 is answered
}

TEST_F(StackTest, IPv4HeaderChecks) {
    const std::string echo = Echo(8, 7, 9, "abcd");
    struct Case {
        std::string_view what;
        std::function<void(std::string&)> spoil;  // on the IPv4 packet
        bool answered;
    };
    const Case cases[] = {
        {"well formed", [](std::string&) {}, true},
        {"version 6", [](std::string& p) { p[0] = 0x65; }, false},
        {"header length 16", [](std::string& p) { p[0] = 0x44; }, false},
        {"header length past the packet", [](std::string& p) { p[0] = 0x4f; }, false},
        {"total length past the packet", [](std::string& p) { Set16(p, 2, 200); }, false},
        {"total length below the header", [](std::string& p) { Set16(p, 2, 19); }, false},
        {"to the subnet broadcast", [](std::string& p) { p[19] = char(255); }, false},
        {"to another host", [](std::string& p) { p[19] = 3; }, false},
        {"to the limited broadcast", [](std::string& p) { p.replace(16, 4, 4, char(255)); }, false},
        {"shorter than a header", [](std::string& p) { p.resize(19); }, false},
        {"wrong header checksum", [](std::string& p) { p[10] ^= 0x55; }, true},
        {"TTL 0", [](std::string& p) { p[8] = 0; }, true},
        {"unknown protocol", [](std::string& p) { p[9] = 99; }, false},
        {"options skipped",
         [](std::string& p) {
             p.insert(20, std::string(4, '\x01'));
             p[0] = 0x46;
             Set16(p, 2, uint16_t(p.size()));
         },
         true},
    };
    for (const Case& c : cases) {
        std::string pkt = IPv4(kPeerIP, kStackIP, kProtoICMP, echo);
        c.spoil(pkt);
        EXPECT_EQ(Feed(Eth(kStackMAC, kPeerMAC, 0x0800, pkt)).size(), c.answered ? 1u : 0u)
            << c.what;
    }
}

TEST_F(StackTest, EthernetPaddingIsCutOffByTotalLength) {
    // 20-byte header + 8-byte echo request = 28 bytes, padded to a 60-byte frame.
    std::string frame = EthIPv4(kPeerIP, kStackIP, kProtoICMP, Echo(8, 1, 2, ""));
    frame.resize(60, '\xee');
    auto sent = Feed(frame);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(IPPayload(sent[0]).size(), 8u);
    EXPECT_EQ(U16(IPPacket(sent[0]), 2), 28);
}

TEST_F(StackTest, AnswersEchoRequests) {
    struct Case {
        std::string_view what;
        std::string data;
        bool spoilChecksum;
    };
    const Case cases[] = {
        {"even data", "abcdefgh", false},
        {"odd data", "abcdefghi", false},
        {"wrong checksum", "xyz", true},
        {"no data", "", false},
    };
    for (const Case& c : cases) {
        std::string req = Echo(8, 0x1234, 0x0042, c.data);
        req[1] = 5;  // the code comes back unchanged
        Set16(req, 2, 0);
        Set16(req, 2, Checksum(req));
        if (c.spoilChecksum) req[2] ^= 0x0f;
        auto sent = Feed(EthIPv4(kPeerIP, kStackIP, kProtoICMP, req));
        ASSERT_EQ(sent.size(), 1u) << c.what;
        const std::string& f = sent[0];
        EXPECT_EQ(DstMAC(f), kPeerMAC) << c.what;  // learned from the request's frame
        EXPECT_EQ(EtherType(f), 0x0800);
        std::string_view ip = IPPacket(f);
        EXPECT_EQ(ip.substr(0, 2), Hex("4500")) << c.what;
        EXPECT_EQ(U16(ip, 6), 0) << "no don't-fragment bit";
        EXPECT_EQ(U8(ip, 8), 64);
        EXPECT_EQ(U8(ip, 9), kProtoICMP);
        EXPECT_EQ(Checksum(ip.substr(0, 20)), 0) << c.what;
        EXPECT_EQ(IP::From(internal::Ptr(ip, 12)), kStackIP);
        EXPECT_EQ(IP::From(internal::Ptr(ip, 16)), kPeerIP);
        std::string_view rep = IPPayload(f);
        ASSERT_EQ(rep.size(), req.size()) << c.what;
        EXPECT_EQ(U8(rep, 0), 0);
        EXPECT_EQ(rep.substr(1, 1), req.substr(1, 1));
        EXPECT_EQ(rep.substr(4), req.substr(4)) << "identifier, sequence and data";
        EXPECT_EQ(Checksum(rep), 0) << c.what;
    }
    EXPECT_EQ(log_[0], "icmp: echo request from 10.10.0.1 (16 bytes) -> reply");
    EXPECT_EQ(log_[1], "icmp: echo request from 10.10.0.1 (17 bytes) -> reply");
    // Other ICMP types and short messages draw nothing.
    EXPECT_THAT(Feed(EthIPv4(kPeerIP, kStackIP, kProtoICMP, Echo(13, 1, 1, "t"))), IsEmpty());
    EXPECT_THAT(Feed(EthIPv4(kPeerIP, kStackIP, kProtoICMP, Echo(8, 1, 1, "").substr(0, 7))),
                IsEmpty());
}

TEST_F(StackTest, NextHopOffTheSubnet) {
    const IP gw{{10, 10, 0, 254}};
    const MAC gwMAC{{0x02, 0, 0, 0, 0, 0xfe}};
    const IP far{{192, 0, 2, 9}};
    const std::string req = EthIPv4(far, kStackIP, kProtoICMP, Echo(8, 1, 1, "x"), gwMAC);
    auto dstOf = [&](const std::string& frame) {
        auto sent = Feed(frame);
        return sent.size() == 1 ? DstMAC(sent[0]) : MAC{};
    };
    // Without a gateway an off-subnet destination is its own next hop (learned from input).
    EXPECT_EQ(dstOf(req), gwMAC);
    stack_->SetGateway(gw);
    EXPECT_EQ(dstOf(req), kBroadcastMAC) << "gateway's MAC unknown: broadcast, no ARP";
    stack_->SetARP(gw, gwMAC);
    EXPECT_EQ(dstOf(req), gwMAC);
    // On the subnet the destination's own entry counts, never the gateway's.
    EXPECT_EQ(dstOf(EthIPv4(kPeerIP, kStackIP, kProtoICMP, Echo(8, 1, 1, "x"))), kPeerMAC);
}

TEST_F(StackTest, RunEndsWithTheLinkReadError) {
    std::thread input([&] {
        link_.in.Send(ARP(1, kPeerMAC, kPeerIP, MAC{}, kStackIP)).value();
        link_.in.Close();
    });
    EXPECT_THAT(stack_->Run(), base::testing::HasErrorText("fake link: closed"));
    input.join();
    ASSERT_TRUE(link_.Next().has_value()) << "the frame before the error was handled";
}

TEST(TapTest, RefusesLongNames) {
    EXPECT_THAT(OpenTap("sixteen-bytes-xx"),
                base::testing::HasErrorText("tap: interface name too long"));
}

}  // namespace
}  // namespace zelko::tcpip
