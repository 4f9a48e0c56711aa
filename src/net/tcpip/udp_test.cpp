#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/testing.h"
#include "base/thread_annotations.h"
#include "net/tcpip/dns.h"
#include "net/tcpip/stack.h"
#include "net/tcpip/tcpip_testing.h"

namespace zelko::tcpip {
namespace {

using namespace testframes;
using base::testing::HasErrorText;
using ::testing::ElementsAre;

class UDPTest : public ::testing::Test {
  protected:
    void SetUp() override { stack_ = Stack::New(link_, kStackMAC, kStackIP, kMask); }
    void FromPeer(uint16_t sport, uint16_t dport, std::string_view payload,
                  std::optional<uint16_t> lengthField = std::nullopt, IP src = kPeerIP) {
        stack_->HandleFrame(
            EthIPv4(src, kStackIP, kProtoUDP, UDP(sport, dport, payload, lengthField)));
    }
    std::string ReadNow(UDPConn& c) {
        auto r = c.Read(std::chrono::milliseconds(0));
        return r.ok() ? r.value() : "<" + r.error().Message() + ">";
    }

    FakeLink link_;
    std::unique_ptr<Stack> stack_;
};

TEST_F(UDPTest, DeliversByTheLengthField) {
    ASSERT_OK_AND_ASSIGN(auto c, stack_->DialUDP(53, kPeerIP));
    struct Case {
        std::optional<uint16_t> lengthField;
        std::string want;
    };
    const Case cases[] = {
        {std::nullopt, "abcdef"},
        {4, "abcdef"},  // below a header: the IP payload stands
        {11, "abc"},    // smaller than the IP payload: cut to the field
        {8, ""},
        {200, "abcdef"},  // larger than the IP payload: the IP payload stands
    };
    for (const Case& k : cases) {
        FromPeer(53, c->LocalPort(), "abcdef", k.lengthField);
        EXPECT_EQ(ReadNow(*c), k.want) << k.lengthField.value_or(0);
    }
    EXPECT_EQ(ReadNow(*c), "<udp: read timeout>");
}

TEST_F(UDPTest, TakesOnlyTheRemotesDatagrams) {
    ASSERT_OK_AND_ASSIGN(auto c, stack_->DialUDP(53, kPeerIP));
    FromPeer(53, c->LocalPort(), "forged", std::nullopt, IP{{10, 10, 0, 66}});
    FromPeer(5353, c->LocalPort(), "wrong port");
    FromPeer(53, uint16_t(c->LocalPort() ^ 1), "other endpoint");
    FromPeer(53, c->LocalPort(), "real");
    EXPECT_EQ(ReadNow(*c), "real");
    EXPECT_EQ(ReadNow(*c), "<udp: read timeout>");
    // A short datagram is dropped.
    stack_->HandleFrame(
        EthIPv4(kPeerIP, kStackIP, kProtoUDP, UDP(53, c->LocalPort(), "").substr(0, 7)));
    EXPECT_EQ(ReadNow(*c), "<udp: read timeout>");
}

TEST_F(UDPTest, QueueHoldsEightAndCloseStopsDelivery) {
    ASSERT_OK_AND_ASSIGN(auto c, stack_->DialUDP(53, kPeerIP));
    for (int i = 1; i <= 9; ++i) FromPeer(53, c->LocalPort(), std::to_string(i));
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(ReadNow(*c), std::to_string(i));
    EXPECT_EQ(ReadNow(*c), "<udp: read timeout>") << "the ninth was dropped";
    c->Close();
    FromPeer(53, c->LocalPort(), "late");
    EXPECT_EQ(ReadNow(*c), "<udp: read timeout>");
    c->Close();
}

TEST_F(UDPTest, RandomFreeEphemeralPorts) {
    std::vector<std::unique_ptr<UDPConn>> conns;
    std::set<uint16_t> ports;
    for (int i = 0; i < 200; ++i) {
        ASSERT_OK_AND_ASSIGN(auto c, stack_->DialUDP(53, kPeerIP));
        EXPECT_GE(c->LocalPort(), kEphemeralFirst);
        ports.insert(c->LocalPort());
        conns.push_back(std::move(c));
    }
    EXPECT_EQ(ports.size(), conns.size()) << "an open endpoint's port is never handed out again";
}

TEST_F(UDPTest, WriteSendsOneChecksummedDatagram) {
    stack_->SetARP(kPeerIP, kPeerMAC);
    ASSERT_OK_AND_ASSIGN(auto c, stack_->DialUDP(53, kPeerIP));
    c->Write("query!");
    auto f = link_.Next(std::chrono::milliseconds(0));
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(DstMAC(*f), kPeerMAC);
    ASSERT_EQ(IPProto(*f), kProtoUDP);
    std::string_view d = IPPayload(*f);
    ASSERT_EQ(d.size(), 14u);
    EXPECT_EQ(U16(d, 0), c->LocalPort());
    EXPECT_EQ(U16(d, 2), 53);
    EXPECT_EQ(U16(d, 4), 14);
    EXPECT_NE(U16(d, 6), 0);
    EXPECT_EQ(TransportChecksum(kStackIP, kPeerIP, kProtoUDP, d), 0) << "checksum verifies";
    EXPECT_EQ(d.substr(8), "query!");
}

// --- DNS wire forms

std::string Reply(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an, std::string_view rest) {
    std::string r;
    Put16(r, id);
    Put16(r, flags);
    Put16(r, qd);
    Put16(r, an);
    Put16(r, 0);
    Put16(r, 0);
    r.append(rest);
    return r;
}

const std::string kQuestion = std::string(
    "\x07"
    "example"
    "\x03"
    "com"
    "\x00"
    "\x00\x01\x00\x01",
    17);
std::string Record(std::string_view name, uint16_t type, uint16_t cls, std::string_view data) {
    std::string r(name);
    Put16(r, type);
    Put16(r, cls);
    Put32(r, 300);
    Put16(r, uint16_t(data.size()));
    r.append(data);
    return r;
}
const std::string kPtr = "\xc0\x0c";
const std::string kAddr = "\x5d\xb8\xd8\x22";  // 93.184.216.34

TEST(DNSTest, BuildsTheQuery) {
    std::string q = BuildDNSQuery(0x1234, "example.com");
    EXPECT_EQ(q, std::string("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) + kQuestion);
    EXPECT_EQ(q.size(), 29u);
    for (std::string_view same : {"example.com.", ".example.com", "example..com"})
        EXPECT_EQ(BuildDNSQuery(0x1234, same), q) << same;
}

TEST(DNSTest, ValidNames) {
    EXPECT_TRUE(ValidDNSName("example.com."));
    EXPECT_TRUE(ValidDNSName(std::string(63, 'a') + ".com"));
    EXPECT_FALSE(ValidDNSName(std::string(64, 'a') + ".com"));
    EXPECT_FALSE(ValidDNSName(""));
    EXPECT_FALSE(ValidDNSName(".."));
}

TEST(DNSTest, ParsesTheAnswer) {
    const uint16_t id = 0xbeef;
    const std::optional<IP> want = IP{{93, 184, 216, 34}};
    const std::string a = Record(kPtr, 1, 1, kAddr);
    struct Case {
        std::string_view what;
        std::string reply;
        std::optional<IP> want;
    };
    const Case cases[] = {
        {"compressed answer name", Reply(id, 0x8180, 1, 1, kQuestion + a), want},
        {"full answer name",
         Reply(id, 0x8180, 1, 1, kQuestion + Record(kQuestion.substr(0, 13), 1, 1, kAddr)), want},
        {"CNAME then A",
         Reply(id, 0x8180, 1, 2, kQuestion + Record(kPtr, 5, 1, "\x03www\xc0\x0c") + a), want},
        {"class other than IN passed over",
         Reply(id, 0x8180, 1, 2, kQuestion + Record(kPtr, 1, 3, kAddr) + a), want},
        {"A with 5 data bytes passed over",
         Reply(id, 0x8180, 1, 1, kQuestion + Record(kPtr, 1, 1, kAddr + "x")), std::nullopt},
        {"truncated bit is ignored", Reply(id, 0x8380, 1, 1, kQuestion + a), want},
        {"no question section", Reply(id, 0x8180, 0, 1, a), want},
        {"response bit clear", Reply(id, 0x0180, 1, 1, kQuestion + a), std::nullopt},
        {"name error", Reply(id, 0x8183, 1, 1, kQuestion + a), std::nullopt},
        {"another id", Reply(id + 1, 0x8180, 1, 1, kQuestion + a), std::nullopt},
        {"no answers", Reply(id, 0x8180, 1, 0, kQuestion), std::nullopt},
        {"count claims more records",
         Reply(id, 0x8180, 1, 3, kQuestion + Record(kPtr, 5, 1, "\xc0\x0c")), std::nullopt},
        {"record data past the end", Reply(id, 0x8180, 1, 1, kQuestion + a.substr(0, a.size() - 1)),
         std::nullopt},
        {"record header past the end", Reply(id, 0x8180, 1, 1, kQuestion + a.substr(0, 8)),
         std::nullopt},
        {"pointer cut in half", Reply(id, 0x8180, 1, 1, kQuestion + "\xc0"), std::nullopt},
        {"question past the end", Reply(id, 0x8180, 1, 1, kQuestion.substr(0, 15)), std::nullopt},
        {"label past the end",
         Reply(id, 0x8180, 1, 1,
               "\x3f"
               "abc"),
         std::nullopt},
        {"many questions claimed", Reply(id, 0x8180, 0xffff, 0xffff, kQuestion), std::nullopt},
        {"short header", Reply(id, 0x8180, 1, 1, "").substr(0, 11), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDNSA(c.reply, id), c.want) << c.what;
}

// --- Resolver and ping over a running stack, against a peer that answers ARP.

struct Query {
    MAC dstMAC;
    uint16_t sport = 0;
    uint16_t dport = 0;
    uint16_t id = 0;
    std::string payload;
};

Query ReadQuery(const std::string& f) {
    std::string_view d = IPPayload(f);
    Query q{DstMAC(f), U16(d, 0), U16(d, 2), 0, std::string(d.substr(8))};
    q.id = U16(q.payload, 0);
    return q;
}

std::string Answer(const Query& q, uint16_t flags, std::string_view addr, IP from = kPeerIP,
                   uint16_t sport = 53) {
    std::string body = Reply(q.id, flags, 1, 1, kQuestion + Record(kPtr, 1, 1, addr));
    return EthIPv4(from, kStackIP, kProtoUDP, UDP(sport, q.sport, body));
}

class PeerTest : public ::testing::Test {
  protected:
    using Handler = std::function<void(const std::string& frame)>;

    void SetUp() override {
        stack_ = Stack::New(link_, kStackMAC, kStackIP, kMask);
        stack_->SetLog([this](const std::string& l) {
            base::MutexLock lock(logMu_);
            log_.push_back(l);
        });
        input_ = std::thread([this] { (void)stack_->Run(); });
    }
    void TearDown() override {
        stop_ = true;
        if (peer_.joinable()) peer_.join();
        link_.in.Close();
        input_.join();
    }
    // Answers ARP for the peer's address and hands every other frame to `h`.
    void Serve(Handler h) {
        peer_ = std::thread([this, h] {
            while (!stop_) {
                auto f = link_.Next(std::chrono::milliseconds(20));
                if (!f) continue;
                if (EtherType(*f) == 0x0806 && U16(*f, 14 + 6) == 1 &&
                    IP::From(internal::Ptr(*f, 14 + 24)) == kPeerIP) {
                    Send(ARP(2, kPeerMAC, kPeerIP, kStackMAC, kStackIP));
                    continue;
                }
                if (EtherType(*f) == 0x0800) h(*f);
            }
        });
    }
    // Keeps every DNS query and sends back the frames `answer` gives for it (`nth` counts
    // the queries from 1).
    void ServeDNS(std::function<std::vector<std::string>(const Query& q, size_t nth)> answer) {
        Serve([this, answer](const std::string& f) {
            if (IPProto(f) != kProtoUDP) return;
            Query q = ReadQuery(f);
            size_t nth;
            {
                base::MutexLock lock(queriesMu_);
                queries_.push_back(q);
                nth = queries_.size();
            }
            for (std::string& frame : answer(q, nth)) Send(std::move(frame));
        });
    }
    std::vector<Query> Queries() {
        base::MutexLock lock(queriesMu_);
        return queries_;
    }
    void Send(std::string frame) { (void)link_.in.Send(std::move(frame)); }
    std::vector<std::string> Log() {
        base::MutexLock lock(logMu_);
        return log_;
    }

    FakeLink link_;
    std::unique_ptr<Stack> stack_;
    std::thread input_;
    std::thread peer_;
    std::atomic<bool> stop_{false};
    base::Mutex logMu_;
    std::vector<std::string> log_ GUARDED_BY(logMu_);
    base::Mutex queriesMu_;
    std::vector<Query> queries_ GUARDED_BY(queriesMu_);
};

TEST_F(PeerTest, ResolveTakesOnlyTheServersAnswer) {
    ServeDNS([](const Query& q, size_t) {
        // Forgeries first: another address, then the right address from another port.
        return std::vector<std::string>{
            Answer(q, 0x8180, "\x06\x06\x06\x06", IP{{10, 10, 0, 66}}),
            Answer(q, 0x8180, "\x06\x06\x06\x07", kPeerIP, 5353),
            Answer(q, 0x8180, kAddr),
        };
    });
    EXPECT_THAT(stack_->Resolve("example.com", kPeerIP),
                base::testing::IsOkAndHolds(IP{{93, 184, 216, 34}}));
    std::vector<Query> seen = Queries();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].dstMAC, kPeerMAC) << "the server's MAC was resolved first";
    EXPECT_EQ(seen[0].dport, 53);
    EXPECT_GE(seen[0].sport, kEphemeralFirst);
    EXPECT_EQ(seen[0].payload, BuildDNSQuery(seen[0].id, "example.com"));
    EXPECT_THAT(Log(), ElementsAre("dns: querying 10.10.0.1 for example.com"));
}

TEST_F(PeerTest, ResolveGivesUpAfterFourUnusableAnswers) {
    ServeDNS([](const Query& q, size_t nth) {
        // A name error, then a reply without the response bit, and so on.
        return std::vector<std::string>{Answer(q, nth % 2 ? 0x8183 : 0x0180, kAddr)};
    });
    EXPECT_THAT(stack_->Resolve("nowhere.test", kPeerIP),
                HasErrorText("dns: no A record for nowhere.test"));
    std::vector<Query> seen = Queries();
    ASSERT_EQ(seen.size(), 4u);
    for (const Query& q : seen) {
        EXPECT_EQ(q.id, seen[0].id) << "one query, sent four times";
        EXPECT_EQ(q.sport, seen[0].sport);
    }
}

TEST_F(PeerTest, ResolveTimesOutAfterFourTries) {
    Serve([](const std::string&) {});
    auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(stack_->Resolve("example.com", kPeerIP),
                HasErrorText("dns: no A record for example.com"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5900));
    EXPECT_THAT(
        Log(), ElementsAre("dns: querying 10.10.0.1 for example.com",
                           "dns: no reply (try 1), resending", "dns: no reply (try 2), resending",
                           "dns: no reply (try 3), resending", "dns: no reply (try 4), resending"));
}

TEST_F(PeerTest, RandomQueryIdsAndPorts) {
    ServeDNS(
        [](const Query& q, size_t) { return std::vector<std::string>{Answer(q, 0x8180, kAddr)}; });
    for (int i = 0; i < 4; ++i)
        ASSERT_THAT(stack_->Resolve("example.com", kPeerIP), base::testing::IsOk());
    std::set<uint16_t> ids, ports;
    for (const Query& q : Queries()) {
        ids.insert(q.id);
        ports.insert(q.sport);
    }
    // Counters would give 1, 2, 3, 4 and neighbouring ports; four random draws almost never
    // collide (and a collision of all four is what this catches).
    EXPECT_GT(ids.size(), 1u);
    EXPECT_GT(ports.size(), 1u);
    EXPECT_FALSE(ids == std::set<uint16_t>({1, 2, 3, 4}));
}

std::string EchoReplyTo(const std::string& f) {
    std::string_view req = IPPayload(f);
    return EthIPv4(kPeerIP, kStackIP, kProtoICMP, Echo(0, U16(req, 4), U16(req, 6), req.substr(8)));
}

TEST_F(PeerTest, PingReportsEachProbe) {
    base::Mutex mu;
    std::vector<std::string> requests;
    Serve([&](const std::string& f) {
        if (IPProto(f) != kProtoICMP) return;
        {
            base::MutexLock lock(mu);
            requests.emplace_back(IPPayload(f));
        }
        Send(EchoReplyTo(f));
    });
    stack_->SetARP(kPeerIP, kPeerMAC);
    std::string first = stack_->Ping(2, kPeerIP);
    std::string second = stack_->Ping(1, kPeerIP);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(first, m,
                                 std::regex("PING 10\\.10\\.0\\.1 \\(via 10\\.10\\.0\\.2\\)\n"
                                            "  seq=([0-9]+) time=[0-9.]+(µs|ms)\n"
                                            "  seq=([0-9]+) time=[0-9.]+(µs|ms)\n"
                                            "2/2 replies")))
        << first;
    int s1 = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[3]), s1 + 1);
    ASSERT_TRUE(std::regex_match(second, m,
                                 std::regex("PING 10\\.10\\.0\\.1 \\(via 10\\.10\\.0\\.2\\)\n"
                                            "  seq=([0-9]+) time=[0-9.]+(µs|ms)\n1/1 replies")))
        << second;
    EXPECT_EQ(std::stoi(m[1]), s1 + 2) << "numbers go on across pings";
    base::MutexLock lock(mu);
    ASSERT_EQ(requests.size(), 3u);
    for (const std::string& r : requests) {
        ASSERT_EQ(r.size(), 16u);
        EXPECT_EQ(U8(r, 0), 8);
        EXPECT_EQ(U8(r, 1), 0);
        EXPECT_EQ(U16(r, 4), 0x4B56);
        EXPECT_EQ(r.substr(8), std::string(8, '\0'));
        EXPECT_EQ(Checksum(r), 0);
    }
}

TEST_F(PeerTest, PingCountsADuplicateReplyOnceAndReportsTimeouts) {
    std::atomic<int> probes{0};
    Serve([&](const std::string& f) {
        if (IPProto(f) != kProtoICMP) return;
        if (probes++ > 0) return;  // only the first probe is answered, twice
        Send(EchoReplyTo(f));
        Send(EchoReplyTo(f));
        // A reply nobody waits for is dropped.
        Send(EthIPv4(kPeerIP, kStackIP, kProtoICMP, Echo(0, 0x4B56, 0xfff0, "")));
    });
    std::string report = stack_->Ping(2, IP{{10, 10, 0, 9}});
    std::smatch m;
    ASSERT_TRUE(std::regex_match(report, m,
                                 std::regex("PING 10\\.10\\.0\\.9 \\(via 10\\.10\\.0\\.2\\)\n"
                                            "  seq=([0-9]+) time=[^\n]+\n"
                                            "  seq=([0-9]+) timeout\n"
                                            "1/2 replies")))
        << report;
    EXPECT_EQ(std::stoi(m[2]), std::stoi(m[1]) + 1);
}

}  // namespace
}  // namespace zelko::tcpip
