/*
 * Drives a Stack over a fake link, with the test acting as the remote peer: hand-built segments go
 * in through HandleFrame, and the frames sent in answer are parsed into Seg values and compared.
 * Expected sequence numbers are counted from the number in the stack's own SYN or SYN-ACK, because
 * that start is random. Retransmission is mostly driven by passing chosen times to the tick, so
 * few tests wait on the real clock. Active opens block, so DialTest runs DialTCP on a second
 * thread while the test thread answers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/fmt.h"
#include "base/testing.h"
#include "net/tcpip/stack.h"
#include "net/tcpip/tcpip_testing.h"

namespace zelko::tcpip {
namespace {

using namespace testframes;
using base::testing::HasErrorText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint8_t kFIN = 0x01, kSYN = 0x02, kRST = 0x04, kACK = 0x10;
constexpr uint16_t kPort = 80;
constexpr uint16_t kPeerPort = 40000;
constexpr uint32_t kPeerISN = 1000;

// A segment the stack sent, read off its frame.
struct Seg {
    uint16_t sport = 0, dport = 0;
    uint32_t seq = 0, ack = 0;
    uint8_t offsetByte = 0, flags = 0;
    uint16_t window = 0;
    std::string data;
    bool checksumOK = false;
};

// A frame that is not IPv4 TCP gives the default Seg, with no flags and checksumOK false, so the
// caller's expectations fail on it.
Seg SegOf(const std::string& frame) {
    std::string_view s = IPPayload(frame);
    Seg g;
    if (EtherType(frame) != 0x0800 || IPProto(frame) != kProtoTCP || s.size() < 20) return g;
    g.sport = U16(s, 0);
    g.dport = U16(s, 2);
    g.seq = U32(s, 4);
    g.ack = U32(s, 8);
    g.offsetByte = U8(s, 12);
    g.flags = U8(s, 13);
    g.window = U16(s, 14);
    // Taken from byte 20, which is right only for a header without options; tests look at
    // offsetByte to confirm that.
    g.data = std::string(s.substr(20));
    // Summing a segment together with its own correct checksum comes to zero.
    g.checksumOK = TransportChecksum(kStackIP, kPeerIP, kProtoTCP, s) == 0;
    return g;
}

class TCPTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stack_ = Stack::New(link_, kStackMAC, kStackIP, kMask);
        stack_->SetLog([this](const std::string& l) { log_.push_back(l); });
    }
    // Every segment the stack sent in answer, taken without waiting.
    std::vector<Seg> Feed(std::string_view segment) {
        // The frame is processed on this thread, so the answers are already on the link when Sent
        // collects them with a zero wait.
        stack_->HandleFrame(EthIPv4(kPeerIP, kStackIP, kProtoTCP, segment));
        return Sent();
    }
    std::vector<Seg> Sent() {
        std::vector<Seg> sent;
        while (auto f = link_.Next(std::chrono::milliseconds(0))) sent.push_back(SegOf(*f));
        return sent;
    }
    // A passive open from `peerPort` through the whole handshake; gives the stack's ISS.
    uint32_t Handshake(uint16_t peerPort = kPeerPort) {
        // The peer's SYN uses number 1000, so its ACK and its later data start at 1001.
        auto synAck = Feed(TCP(peerPort, kPort, kPeerISN, 0, kSYN));
        EXPECT_EQ(synAck.size(), 1u);
        // An EXPECT does not stop the function, so the index below needs its own guard.
        if (synAck.empty()) return 0;
        uint32_t iss = synAck[0].seq;
        EXPECT_THAT(Feed(TCP(peerPort, kPort, kPeerISN + 1, iss + 1, kACK)), IsEmpty());
        return iss;
    }
    // The zero wait is enough because the handshake queued the connection before Feed returned.
    std::unique_ptr<Conn> Accepted(Listener& l) {
        auto c = l.Accept(std::chrono::milliseconds(0));
        EXPECT_THAT(c, base::testing::IsOk());
        return c.ok() ? std::move(c).value() : nullptr;
    }
    // What a read gives now: the bytes, "<eof>", or "<error text>".
    static std::string ReadNow(Conn& c) {
        // A deadline of now turns Read into a poll: it returns buffered data, end of stream or an
        // error first, and reports a time-out only when there is none of these.
        c.SetReadDeadline(base::MonoNow());
        char buf[256];
        auto n = c.Read(buf, sizeof buf);
        if (!n.ok()) return "<" + n.error().Message() + ">";
        return n.value() == 0 ? "<eof>" : std::string(buf, n.value());
    }

    FakeLink link_;
    std::unique_ptr<Stack> stack_;
    std::vector<std::string> log_;
};

TEST_F(TCPTest, SilentWithoutAListener) {
    // One segment of each kind, all to ports nobody listens on. None may draw an answer, not even
    // a reset.
    const std::string segments[] = {
        TCP(kPeerPort, kPort, 1, 0, kSYN), TCP(kPeerPort, kPort, 1, 5, kSYN | kACK),
        TCP(kPeerPort, kPort, 1, 5, kACK), TCP(kPeerPort, kPort, 1, 5, kRST),
        TCP(kPeerPort, kPort, 1, 5, kFIN), TCP(kPeerPort, kPort, 1, 5, kACK, "data"),
        TCP(kPeerPort, 65535, 1, 0, kSYN),
    };
    for (const std::string& s : segments) EXPECT_THAT(Feed(s), IsEmpty());
    // From here on a listener exists, so what keeps the stack silent is the port or the flags of
    // the segment.
    ASSERT_OK_AND_ASSIGN(auto l, stack_->Listen(kPort));
    EXPECT_THAT(Feed(TCP(kPeerPort, kPort + 1, 1, 0, kSYN)), IsEmpty()) << "another port";
    EXPECT_THAT(Feed(TCP(kPeerPort, kPort, 1, 0, kSYN | kACK)), IsEmpty()) << "not a bare SYN";
    // Silence alone would not show a connection stored without an answer, so the table is checked
    // too.
    EXPECT_EQ(StackTestPeer::TCPConns(*stack_), 0u);
    EXPECT_THAT(log_, IsEmpty());
}

TEST_F(TCPTest, DropsMalformedSegments) {
    ASSERT_OK_AND_ASSIGN(auto l, stack_->Listen(kPort));
    struct Case {
        std::string_view what;
        std::string segment;
        bool answered;
    };
    // The high four bits of the offset byte count words: 0x40 claims 16 bytes, less than a header,
    // and 0x60 claims 24. A bare SYN has only 20 bytes, so 0x60 fails there, but it fits once four
    // bytes of options follow.
    const Case cases[] = {
        {"shorter than a header", TCP(kPeerPort, kPort, 1, 0, kSYN).substr(0, 19), false},
        {"data offset below 20", TCP(kPeerPort, kPort, 1, 0, kSYN, "", 0x40), false},
        {"data offset past the segment", TCP(kPeerPort, kPort, 1, 0, kSYN, "", 0x60), false},
        {"options inside the segment",
         TCP(kPeerPort, kPort, 1, 0, kSYN, std::string("\x01\x01\x01\x00", 4), 0x60), true},
    };
    uint16_t port = kPeerPort;
    for (const Case& c : cases) {
        std::string seg = c.segment;
        // Each case gets its own source port, so no case can reach a connection opened by another.
        internal::Set16(seg, 0, port++);
        EXPECT_EQ(Feed(seg).size(), c.answered ? 1u : 0u) << c.what;
    }
    // Only the case with options may leave a connection behind.
    EXPECT_EQ(StackTestPeer::TCPConns(*stack_), 1u);
}

TEST_F(TCPTest, AnswersASynWithASynAck) {
    ASSERT_OK_AND_ASSIGN(auto l, stack_->Listen(kPort));
    auto sent = Feed(TCP(kPeerPort, kPort, kPeerISN, 0, kSYN));
    ASSERT_EQ(sent.size(), 1u);
    const Seg s = sent[0];
    EXPECT_EQ(s.sport, kPort);
    EXPECT_EQ(s.dport, kPeerPort);
    EXPECT_EQ(s.flags, kSYN | kACK);
    EXPECT_EQ(s.ack, kPeerISN + 1);
    // Nothing has been received yet, so the whole buffer is on offer.
    EXPECT_EQ(s.window, 65535);
    EXPECT_EQ(s.offsetByte, 0x50) << "no options";
    EXPECT_THAT(s.data, IsEmpty());
    EXPECT_TRUE(s.checksumOK);
    EXPECT_THAT(log_, ElementsAre(base::Sprintf(
                          "tcp: SYN from 10.10.0.1:40000 → :80, sending SYN-ACK (iss=%d)", s.seq)));
    // The SYN took one number: the first data after the handshake starts at iss + 1.
    Feed(TCP(kPeerPort, kPort, kPeerISN + 1, s.seq + 1, kACK));
    auto c = Accepted(*l);
    ASSERT_NE(c, nullptr);
    ASSERT_OK(c->Write("hi"));
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].seq, s.seq + 1);
    EXPECT_EQ(sent[0].data, "hi");
}

TEST_F(TCPTest, HandshakeCompletesOnlyOnTheAckOfTheSynAck) {
    ASSERT_OK_AND_ASSIGN(auto l, stack_->Listen(kPort));
    auto sent = Feed(TCP(kPeerPort, kPort, kPeerISN, 0, kSYN));
    ASSERT_EQ(sent.size(), 1u);
    uint32_t iss = sent[0].seq;
    // Acknowledging iss itself is one short of covering the SYN-ACK, so the connection must stay
    // half open and out of the accept queue.
    Feed(TCP(kPeerPort, kPort, kPeerISN + 1, iss, kACK));
    EXPECT_THAT(l->Accept(std::chrono::milliseconds(0)), HasErrorText("tcp: accept timeout"));
    Feed(TCP(kPeerPort, kPort, kPeerISN + 1, iss + 1, kACK));
    auto c = Accepted(*l);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->RemoteAddr(), std::make_pair(kPeerIP, kPeerPort));
    EXPECT_EQ(c->LocalAddr(), std::make_pair(kStackIP, kPort));
    EXPECT_EQ(log_.back(), "tcp: established (passive) 10.10.0.1:40000");
}

TEST_F(TCPTest, TakesDataOnlyInOrderAndAcknowledgesEveryDataSegment) {
    ASSERT_OK_AND_ASSIGN(auto l, stack_->Listen(kPort));
    uint32_t iss = Handshake();
    auto c = Accepted(*l);
    ASSERT_NE(c, nullptr);
    uint32_t next = kPeerISN + 1;
    struct Case {
        std::string_view what;
        // Signed offset from the next expected number; the cast and the unsigned addition wrap, so
        // -3 gives next - 3.
        int32_t seqFromNext;
        std::string data;
        bool taken;
    };
    // With next starting at 1001, "abc" moves it to 1004. The three rejected segments start at
    // 1005, 1001 and 1003 and leave it there; "xyz" at 1004 then moves it to 1007. The last case
    // shows that the rejected ones left no trace.
    const Case cases[] = {
        {"in order", 0, "abc", true},        {"one byte early", 1, "def", false},
        {"already taken", -3, "abc", false}, {"overlapping", -1, "cde", false},
        {"in order again", 0, "xyz", true},
    };
    for (const Case& k : cases) {
        auto sent =
            Feed(TCP(kPeerPort, kPort, next + uint32_t(k.seqFromNext), iss + 1, kACK, k.data));
        // Moved before the checks, because the ACK must already name the number after the accepted
        // data. For a rejected segment it must repeat the old one.
        if (k.taken) next += uint32_t(k.data.size());
        ASSERT_EQ(sent.size(), 1u) << k.what;
        EXPECT_EQ(sent[0].flags, kACK) << k.what;
        EXPECT_EQ(sent[0].seq, iss + 1) << k.what;
        EXPECT_EQ(sent[0].ack, next) << k.what;
        // Reading after each segment also empties the buffer, so the bytes of one case cannot show
        // up in another.
        EXPECT_EQ(ReadNow(*c), k.taken ? k.data : "<tcp: i/o timeout>") << k.what;
    }
    // A bare ACK draws nothing.
    EXPECT_THAT(Feed(TCP(kPeerPort, kPort, next, iss + 1, kACK)), IsEmpty());
}

TEST_F(TCPTest, DataAndFinInOneSegment) {
    ASSERT_OK_AND_ASSIGN(auto l, stack_->Listen(kPort));
    uint32_t iss = Handshake();
    auto c = Accepted(*l);
    ASSERT_NE(c, nullptr);
    const uint32_t next = kPeerISN + 1;
    // A FIN beyond the data received so far is ignored.
    EXPECT_THAT(Feed(TCP(kPeerPort, kPort, next + 5, iss + 1, kACK | kFIN)), IsEmpty());
    // Data and FIN are acknowledged separately: three bytes from 1001 give 1004, and the FIN takes
    // one number more, 1005.
    auto sent = Feed(TCP(kPeerPort, kPort, next, iss + 1, kACK | kFIN, "bye"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].ack, next + 3) << "the data";
    EXPECT_EQ(sent[1].ack, next + 4) << "the FIN";
    EXPECT_EQ(log_.back(), "tcp: FIN from 10.10.0.1:40000");
    EXPECT_EQ(ReadNow(*c), "bye");
    // End of stream shows only after the buffered bytes are gone.
    EXPECT_EQ(ReadNow(*c), "<eof>");
    // Half closed: the local side still sends, then closes.
    ASSERT_OK(c->Write("late"));
    c->Close();
    sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].data, "late");
    EXPECT_EQ(sent[1].flags, kFIN | kACK);
    // The first data byte has number iss + 1 and "late" takes four, so the FIN is at iss + 5.
    EXPECT_EQ(sent[1].seq, iss + 1 + 4);
    EXPECT_THAT(c->Write("more"), HasErrorText("tcp: connection closed"));
    // Close has returned, but the entry must stay until the FIN is acknowledged, or it could not
    // be resent.
    EXPECT_EQ(StackTestPeer::TCPConns(*stack_), 1u);
    // The FIN takes one number as well, so iss + 6 acknowledges everything sent.
    Feed(TCP(kPeerPort, kPort, next + 4, iss + 1 + 5, kACK));
    EXPECT_EQ(StackTestPeer::TCPConns(*stack_), 0u) << "everything acknowledged in closing";
}

TEST_F(TCPTest, ResetCountsOnlyInsideTheWindow) {
    ASSERT_OK_AND_ASSIGN(auto l, stack_->Listen(kPort));
    struct Case {
        std::string_view what;
        uint32_t seqFromNext;
        bool reset;
    };
    // Distances from the next expected number, with an empty buffer and so a window of 65535: 0 to
    // 65534 lie inside. The value before the window is written as -1, which wraps to the largest
    // distance of all.
    const Case cases[] = {
        {"at the next number", 0, true},
        {"inside the window", 30000, true},
        {"last number of the window", 65534, true},
        {"just past the window", 65535, false},
        {"just before the window", uint32_t(-1), false},
        {"half the sequence space away", 1u << 31, false},
    };
    uint16_t port = kPeerPort;
    for (const Case& k : cases) {
        // A fresh port for each case gives it a new connection.
        ++port;
        uint32_t iss = Handshake(port);
        auto c = Accepted(*l);
        ASSERT_NE(c, nullptr);
        const uint32_t next = kPeerISN + 1;
        // A reset is never answered, whether it counts or not.
        EXPECT_THAT(Feed(TCP(port, kPort, next + k.seqFromNext, iss + 1, kRST)), IsEmpty());
        if (k.reset) {
            EXPECT_EQ(ReadNow(*c), "<connection reset>") << k.what;
            EXPECT_EQ(StackTestPeer::TCPConns(*stack_), 0u) << k.what;
        } else {
            // Still there, and still taking data.
            EXPECT_EQ(Feed(TCP(port, kPort, next, iss + 1, kACK, "ok")).size(), 1u) << k.what;
            EXPECT_EQ(ReadNow(*c), "ok") << k.what;
            EXPECT_EQ(StackTestPeer::TCPConns(*stack_), 1u) << k.what;
            // The two bytes of "ok" moved the expected number by two, so this reset is exact and
            // clears the table for the next case.
            Feed(TCP(port, kPort, next + 2, iss + 1, kRST));
        }
        EXPECT_EQ(StackTestPeer::TCPConns(*stack_), 0u) << k.what;
    }
    // A half-open connection is reset the same way, whatever the RST acknowledges.
    auto sent = Feed(TCP(kPeerPort, kPort, kPeerISN, 0, kSYN));
    ASSERT_EQ(sent.size(), 1u);
    // The half-open connection expects 1001. This reset is at 71000, a distance of 69999, which is
    // outside the window.
    Feed(TCP(kPeerPort, kPort, kPeerISN + 70000, 0, kRST));
    EXPECT_EQ(StackTestPeer::TCPConns(*stack_), 1u);
    // The acknowledgement number is wrong on purpose: it matters only to a connection that is
    // still in SYN sent.
    Feed(TCP(kPeerPort, kPort, kPeerISN + 1, 12345, kRST | kACK));
    EXPECT_EQ(StackTestPeer::TCPConns(*stack_), 0u);
}

TEST_F(TCPTest, InitialSequenceNumbersAreUnpredictable) {
    ASSERT_OK_AND_ASSIGN(auto l, stack_->Listen(kPort));
    std::vector<uint32_t> iss;
    // Different source ports make eight separate connections, each of which draws its own number.
    for (uint16_t p = 1; p <= 8; ++p) {
        auto sent = Feed(TCP(uint16_t(kPeerPort + p), kPort, kPeerISN, 0, kSYN));
        ASSERT_EQ(sent.size(), 1u);
        iss.push_back(sent[0].seq);
    }
    // A clock-driven number would step forward by the microseconds between two SYNs; random
    // draws scatter over the whole space.
    int smallSteps = 0;
    // The unsigned difference is the forward step, also across the wrap. A random step falls below
    // 1,000,000,000 with a chance of about 0.23, so all seven doing so by luck happens about 4
    // times in 100,000 runs.
    for (size_t i = 1; i < iss.size(); ++i)
        if (iss[i] - iss[i - 1] < 1'000'000'000u) ++smallSteps;
    EXPECT_LT(smallSteps, 7) << "every number a small step after the one before";
    EXPECT_EQ(std::set<uint32_t>(iss.begin(), iss.end()).size(), iss.size());
}

TEST_F(TCPTest, RetransmitsTheSynAckSixTimesThenForgets) {
    ASSERT_OK_AND_ASSIGN(auto l, stack_->Listen(kPort));
    auto first = Feed(TCP(kPeerPort, kPort, kPeerISN, 0, kSYN));
    // Read after the SYN-ACK went out, so t is no earlier than its send time and t + 500 ms is
    // certain to be due.
    base::MonoTime t = base::MonoNow();
    ASSERT_EQ(first.size(), 1u);
    const uint32_t iss = first[0].seq;
    StackTestPeer::Tick(*stack_, t + std::chrono::milliseconds(400));
    EXPECT_THAT(Sent(), IsEmpty()) << "not yet due";
    // Drops the line about the SYN, so that the log can be compared with the retransmissions
    // alone.
    log_.clear();
    std::vector<std::string> wantLog;
    for (int n = 1; n <= 6; ++n) {
        t += std::chrono::milliseconds(500);
        StackTestPeer::Tick(*stack_, t);
        auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u) << n;
        EXPECT_EQ(sent[0].seq, iss);
        EXPECT_EQ(sent[0].flags, kSYN | kACK);
        EXPECT_EQ(sent[0].ack, kPeerISN + 1);
        wantLog.push_back(
            base::Sprintf("tcp: retransmit seq=%d (try %d) → 10.10.0.1:40000", iss, n));
        // The resend took the tick's time t as its new send time, so 100 ms later the segment is
        // not due, however long ago it was first sent.
        StackTestPeer::Tick(*stack_, t + std::chrono::milliseconds(100));
        EXPECT_THAT(Sent(), IsEmpty()) << "the time-out starts again at each resend";
    }
    EXPECT_EQ(log_, wantLog);
    // Six resends use up the tries but do not end the connection yet; that is left to the next
    // tick at which the segment is due.
    EXPECT_EQ(StackTestPeer::TCPConns(*stack_), 1u);
    // The seventh due tick finds six retries made and removes the connection instead of sending.
    StackTestPeer::Tick(*stack_, t + std::chrono::milliseconds(500));
    EXPECT_THAT(Sent(), IsEmpty());
    EXPECT_EQ(StackTestPeer::TCPConns(*stack_), 0u);
}

TEST_F(TCPTest, ResendsOnlyTheOldestUnacknowledgedSegment) {
    ASSERT_OK_AND_ASSIGN(auto l, stack_->Listen(kPort));
    uint32_t iss = Handshake();
    auto c = Accepted(*l);
    ASSERT_NE(c, nullptr);
    // 1462 bytes do not fit one segment and must split into 1460 and 2.
    ASSERT_OK(c->Write(std::string(1460, 'a') + "bb"));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].data.size(), 1460u);
    EXPECT_EQ(sent[1].seq, iss + 1 + 1460);
    // Both segments are due at this time, so a single frame in answer shows that the second one
    // waits behind the first.
    base::MonoTime t = base::MonoNow() + std::chrono::milliseconds(500);
    StackTestPeer::Tick(*stack_, t);
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].seq, iss + 1);
    // The first acknowledged, the second is next in line.
    Feed(TCP(kPeerPort, kPort, kPeerISN + 1, iss + 1 + 1460, kACK));
    // One millisecond is enough: the second segment still carries its original send time, so it is
    // overdue as soon as it is the oldest.
    StackTestPeer::Tick(*stack_, t + std::chrono::milliseconds(1));
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].seq, iss + 1 + 1460);
    EXPECT_EQ(sent[0].data, "bb");
    // This acknowledges all 1462 bytes, so even a tick several seconds later has nothing to
    // resend.
    Feed(TCP(kPeerPort, kPort, kPeerISN + 1, iss + 1 + 1462, kACK));
    StackTestPeer::Tick(*stack_, t + std::chrono::seconds(5));
    EXPECT_THAT(Sent(), IsEmpty());
}

TEST_F(TCPTest, RunStartsTheRetransmissionTick) {
    ASSERT_OK_AND_ASSIGN(auto l, stack_->Listen(kPort));
    // Here the stack's own loop runs against the real clock, unlike the tests that call the tick
    // themselves.
    std::thread input([&] { (void)stack_->Run(); });
    ASSERT_OK(
        link_.in.Send(EthIPv4(kPeerIP, kStackIP, kProtoTCP, TCP(kPeerPort, kPort, 1, 0, kSYN))));
    auto first = link_.Next();
    // A resend is due after 500 ms; three seconds leave room for a slow machine.
    auto again = link_.Next(std::chrono::seconds(3));
    // Closing the inbound side lets Run return, without which the join would hang.
    link_.in.Close();
    input.join();
    // Checked only after the join: a fatal failure returns from the test, and destroying a thread
    // that is still joinable ends the process.
    ASSERT_TRUE(first && again);
    EXPECT_EQ(SegOf(*again).seq, SegOf(*first).seq);
    EXPECT_EQ(SegOf(*again).flags, kSYN | kACK);
}

TEST_F(TCPTest, AFullAcceptQueueKeepsTheConnection) {
    ASSERT_OK_AND_ASSIGN(auto l, stack_->Listen(kPort));
    constexpr int kQueued = 16;
    // One handshake more than the queue holds, and nothing is accepted in between.
    for (int i = 1; i <= kQueued + 1; ++i) Handshake(uint16_t(kPeerPort + i));
    // The connection that found the queue full is not torn down. It stays in the table, though
    // Accept below gives only sixteen.
    EXPECT_EQ(StackTestPeer::TCPConns(*stack_), size_t(kQueued + 1));
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < kQueued; ++i) conns.push_back(Accepted(*l));
    EXPECT_THAT(l->Accept(std::chrono::milliseconds(0)), HasErrorText("tcp: accept timeout"));
    l->Close();
    // The error changes from a time-out to closed, so a caller can tell an idle listener from a
    // finished one.
    EXPECT_THAT(l->Accept(std::chrono::milliseconds(0)), HasErrorText("tcp: listener closed"));
    EXPECT_THAT(Feed(TCP(kPeerPort, kPort, kPeerISN, 0, kSYN)), IsEmpty()) << "no listener now";
}

// --- Active opens, with the test playing the peer.

class DialTest : public TCPTest {
  protected:
    // Covers tests that stop at a failed assertion before Finish; destroying a joinable thread
    // would end the whole test program.
    void TearDown() override {
        if (dialer_.joinable()) dialer_.join();
    }
    // Starts DialTCP on its own thread and gives the SYN it sent.
    Seg StartDial(base::Duration timeout = std::chrono::seconds(10)) {
        // The thread writes result_, and the test reads it only after joining, so no further
        // locking is needed.
        dialer_ = std::thread(
            [this, timeout] { result_.emplace(stack_->DialTCP(kPeerIP, kPort, timeout)); });
        auto f = link_.Next(std::chrono::seconds(5));
        // The dialer holds the table's lock from the SYN's write until the SYN is kept for
        // resending; taking the lock once waits for that, so the caller's clock reads no
        // earlier than the SYN's send time.
        (void)StackTestPeer::TCPConns(*stack_);
        return f ? SegOf(*f) : Seg{};
    }
    // To be called once per dial: it joins the thread and moves the result out.
    base::Result<std::unique_ptr<Conn>> Finish() {
        dialer_.join();
        return std::move(*result_);
    }

    std::thread dialer_;
    // Empty until the dialing thread stores what DialTCP returned.
    std::optional<base::Result<std::unique_ptr<Conn>>> result_;
};

TEST_F(DialTest, OpensSendsAndCloses) {
    Seg syn = StartDial();
    EXPECT_EQ(syn.flags, kSYN);
    EXPECT_EQ(syn.dport, kPort);
    EXPECT_GE(syn.sport, kEphemeralFirst);
    EXPECT_EQ(syn.offsetByte, 0x50);
    EXPECT_TRUE(syn.checksumOK);
    const uint16_t lport = syn.sport;
    // A SYN-ACK from another port belongs to no connection; one that does not acknowledge
    // the SYN is not the peer's answer.
    EXPECT_THAT(Feed(TCP(kPort + 1, lport, 5000, syn.seq + 1, kSYN | kACK)), IsEmpty());
    // The stack's SYN took one number, so syn.seq + 1 is the only right acknowledgement. The
    // values tried are one short, one over and far off, and each must leave the dial waiting.
    for (uint32_t wrong : {syn.seq, syn.seq + 2, syn.seq + 100000})
        EXPECT_THAT(Feed(TCP(kPort, lport, 5000, wrong, kSYN | kACK)), IsEmpty())
            << wrong - syn.seq;
    auto ack = Feed(TCP(kPort, lport, 5000, syn.seq + 1, kSYN | kACK));
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].flags, kACK);
    EXPECT_EQ(ack[0].seq, syn.seq + 1);
    // The peer's SYN-ACK at 5000 takes one number.
    EXPECT_EQ(ack[0].ack, 5001u);
    auto c = Finish();
    ASSERT_THAT(c, base::testing::IsOk());
    EXPECT_EQ(log_.back(), "tcp: connected (active) to 10.10.0.1:80");
    Conn& conn = *c.value();
    EXPECT_EQ(conn.LocalAddr(), std::make_pair(kStackIP, lport));
    ASSERT_OK(conn.Write("GET /"));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, "GET /");
    EXPECT_EQ(sent[0].seq, syn.seq + 1);
    // The SYN took one number and "GET /" five, hence syn.seq + 6. The peer's three bytes run from
    // 5001 to 5003.
    Feed(TCP(kPort, lport, 5001, syn.seq + 6, kACK, "200"));
    EXPECT_EQ(ReadNow(conn), "200");
    conn.Close();
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, kFIN | kACK);
    // The FIN also acknowledges the "200" read above: 5001 + 3.
    EXPECT_EQ(sent[0].ack, 5004u);
    // One past the FIN, which took syn.seq + 6. With nothing left unacknowledged, the closing
    // connection goes.
    Feed(TCP(kPort, lport, 5004, syn.seq + 7, kACK));
    EXPECT_EQ(StackTestPeer::TCPConns(*stack_), 0u);
}

TEST_F(DialTest, ResetMustAcknowledgeTheSyn) {
    Seg syn = StartDial();
    // Two resets that must not count: one acknowledges a number one short of the SYN's end, the
    // other carries no ACK flag at all.
    EXPECT_THAT(Feed(TCP(kPort, syn.sport, 0, syn.seq, kRST | kACK)), IsEmpty());
    EXPECT_THAT(Feed(TCP(kPort, syn.sport, 0, 0, kRST)), IsEmpty());
    EXPECT_EQ(StackTestPeer::TCPConns(*stack_), 1u) << "forged resets ignored";
    // With the right acknowledgement the reset ends the dial at once, well before its ten seconds
    // are over.
    Feed(TCP(kPort, syn.sport, 0, syn.seq + 1, kRST | kACK));
    EXPECT_THAT(Finish(), HasErrorText("connection reset"));
    EXPECT_EQ(StackTestPeer::TCPConns(*stack_), 0u);
}

TEST_F(DialTest, GivesUpAfterSixResends) {
    // A long dial timeout, so that running out of retries is what ends the wait.
    Seg syn = StartDial(std::chrono::seconds(60));
    base::MonoTime t = base::MonoNow();
    // Six ticks resend the SYN and the seventh gives up, which wakes the dialer with the error.
    // The times are made up, so the test does not wait the 3.5 seconds they span.
    for (int n = 1; n <= 7; ++n) {
        t += std::chrono::milliseconds(500);
        StackTestPeer::Tick(*stack_, t);
    }
    EXPECT_THAT(Finish(), HasErrorText("retransmit timeout"));
    auto resent = Sent();
    // The first SYN was already taken from the link by StartDial, so only the resends are counted.
    ASSERT_EQ(resent.size(), 6u);
    for (const Seg& s : resent) EXPECT_EQ(s.seq, syn.seq);
}

TEST_F(DialTest, TimesOutWithoutAnAnswer) {
    // No peer answers and no tick runs, so only the dial's own timeout can end it.
    StartDial(std::chrono::milliseconds(50));
    EXPECT_THAT(Finish(), HasErrorText("tcp: dial timeout"));
    // The abandoned attempt must free its entry, and with it the local port.
    EXPECT_EQ(StackTestPeer::TCPConns(*stack_), 0u);
}

}  // namespace
}  // namespace zelko::tcpip
