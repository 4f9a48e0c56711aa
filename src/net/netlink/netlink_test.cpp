#include "net/netlink/netlink.h"

#include "net/netlink/netlink_testing.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zelko::netlink {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using testing::FakeKernel;

std::string message(uint16_t type, uint16_t flags, uint32_t seq, const std::string& payload) {
    return FakeKernel::message(type, flags, seq, payload);
}

std::string data(uint8_t cmd, const std::vector<Attr>& attrs) {
    return FakeKernel::genl(cmd, attrs);
}

std::string errorPayload(int32_t code, const std::string& extText = "") {
    std::string p;
    FakeKernel::put(p, code);
    p += std::string(16, '\0');  // the request's header
    if (!extText.empty()) p += encodeAttrs({AttrString(1, extText)});
    return p;
}

// A connection whose kernel is the test.
struct pairFixture {
    pairFixture() : conn(kernel.TakeConn()) {}
    void datagram(const std::string& bytes) { kernel.Datagram(bytes); }
    FakeKernel kernel;
    Conn conn;
};

TEST(Attrs, EncodeAndParse) {
    const std::string enc = encodeAttrs({{1, "abcde"}, AttrU8(2, 7), AttrU32(3, 0x01020304)});
    // 9 + 3 padding, 5 + 3, 8.
    ASSERT_EQ(enc.size(), 12u + 8u + 8u);
    EXPECT_EQ(static_cast<uint8_t>(enc[0]), 9);
    EXPECT_EQ(enc.substr(4, 8), std::string("abcde\0\0\0", 8));
    Attrs back = ParseAttrs(enc);
    EXPECT_EQ(back[1], "abcde");
    EXPECT_EQ(back[2], std::string(1, '\x07'));
    EXPECT_EQ(back[3], std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(AttrString(4, "wlan0").Data, std::string("wlan0\0", 6));

    // Bit 14 is cleared from the key, bit 15 kept.
    Attrs flagged = ParseAttrs(encodeAttrs({{0x4007, "n"}, {0x8009, "m"}}));
    EXPECT_EQ(flagged.count(7), 1u);
    EXPECT_EQ(flagged.count(9), 0u);
    EXPECT_EQ(flagged.count(0x8009), 1u);
    // The last occurrence wins; the last attribute may lack its padding.
    Attrs twice =
        ParseAttrs(encodeAttrs({{5, "first"}, {5, "last"}}) + encodeAttrs({{6, "x"}}).substr(0, 5));
    EXPECT_EQ(twice[5], "last");
    EXPECT_EQ(twice[6], "x");

    // Lengths that do not fit end the walk without reading past the run.
    for (const std::string& bad :
         {std::string("\x03\x00\x01\x00", 4), std::string("\xff\x00\x01\x00zz", 6),
          std::string("\x08\x00", 2)}) {
        EXPECT_TRUE(ParseAttrs(bad).empty());
    }
    EXPECT_EQ(trimNUL(std::string_view("ab\0cd", 5)), "ab");
    EXPECT_EQ(trimNUL("abc"), "abc");
}

TEST(Receive, DumpOverThreeDatagramsEndsAtDone) {
    pairFixture f;
    for (int i = 0; i < 3; ++i)
        f.datagram(
            message(30, kFlagMulti, 1,
                    data(static_cast<uint8_t>(i + 1), {AttrU32(1, static_cast<uint32_t>(i))})));
    // A done message with an error code in its payload still ends the dump cleanly.
    std::string donePayload;
    FakeKernel::put(donePayload, int32_t{-5});
    f.datagram(message(3, kFlagMulti, 1, donePayload));
    auto r = f.conn.receive(1, true);
    ASSERT_FALSE(r.err) << r.err->Message();
    ASSERT_EQ(r.msgs.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.msgs[static_cast<size_t>(i)].Cmd, i + 1);
}

TEST(Receive, FilteredReceiveSkipsAnOlderAcknowledgement) {
    pairFixture f;
    f.datagram(message(2, 0, 1, errorPayload(0)));  // the ack of request 1
    f.datagram(message(30, 0, 2, data(9, {AttrString(2, "reply")})));
    auto r = f.conn.receive(2, true);
    ASSERT_FALSE(r.err) << r.err->Message();
    ASSERT_EQ(r.msgs.size(), 1u);
    EXPECT_EQ(r.msgs[0].Cmd, 9);
    EXPECT_EQ(trimNUL(r.msgs[0].Attrs[2]), "reply");

    // An acknowledgement alone ends with an empty list.
    f.datagram(message(2, 0, 3, errorPayload(0)));
    auto ack = f.conn.receive(3, true);
    EXPECT_FALSE(ack.err);
    EXPECT_TRUE(ack.msgs.empty());
}

TEST(Receive, KernelErrors) {
    struct errCase {
        std::string payload, want;
    };
    const errCase cases[] = {
        {errorPayload(-2), "netlink: NLMSG_ERROR errno=2"},
        {errorPayload(-2, "no such device"), "netlink: NLMSG_ERROR errno=2: no such device"},
        {errorPayload(-95, ""), "netlink: NLMSG_ERROR errno=95"},
    };
    for (const auto& c : cases) {
        pairFixture f;
        f.datagram(message(2, 0, 1, c.payload));
        auto r = f.conn.receive(1, true);
        ASSERT_TRUE(r.err) << c.want;
        EXPECT_EQ(r.err->Message(), c.want);
    }
    // The errno stays in the chain for callers that test it.
    pairFixture f;
    f.datagram(message(2, 0, 1, errorPayload(-19)));
    auto r = f.conn.receive(1, true);
    ASSERT_TRUE(r.err);
    ASSERT_NE(r.err->Cause(), nullptr);
    EXPECT_EQ(r.err->Cause()->Errno(), 19);
}

TEST(Receive, MalformedDatagramsEndTheWalk) {
    pairFixture f;
    // A header claiming more bytes than the datagram holds, then a valid single reply.
    std::string lying = message(30, 0, 1, data(1, {}));
    lying[0] = '\x7f';
    f.datagram(lying);
    f.datagram(message(30, 0, 1, data(4, {})));
    // The first datagram accepted nothing, so the walk goes on to the second.
    auto r = f.conn.receive(1, true);
    ASSERT_FALSE(r.err);
    ASSERT_EQ(r.msgs.size(), 1u);
    EXPECT_EQ(r.msgs[0].Cmd, 4);

    // Nothing more comes: the read times out with the system's error.
    auto none = f.conn.receive(1, true);
    ASSERT_TRUE(none.err);
    EXPECT_THAT(none.err->Message(), StartsWith("netlink: recvfrom: "));
    EXPECT_TRUE(isTimeout(*none.err));
}

TEST(RequestRaw, TimeOuts) {
    pairFixture f;
    auto zero = f.conn.RequestRaw(std::chrono::nanoseconds(0));
    ASSERT_TRUE(zero.ok());
    EXPECT_TRUE(zero->empty());
    auto tiny = f.conn.RequestRaw(std::chrono::nanoseconds(1));
    ASSERT_TRUE(tiny.ok()) << tiny.error().Message();
    EXPECT_TRUE(tiny->empty());
    // 1 ns is rounded up to one microsecond.
    timeval tv{};
    socklen_t len = sizeof tv;
    ASSERT_EQ(::getsockopt(f.kernel.ClientFd(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_GE(tv.tv_usec, 1);
    EXPECT_LT(tv.tv_usec, 10000);
    f.datagram(message(30, 0, 77, data(8, {})));
    auto event = f.conn.RequestRaw(std::chrono::milliseconds(500));
    ASSERT_TRUE(event.ok()) << event.error().Message();
    ASSERT_EQ(event->size(), 1u);
    EXPECT_EQ((*event)[0].Cmd, 8);
}

TEST(Kernel, ControllerFamilyResolvesItself) {
    auto conn = Conn::Dial();
    if (!conn.ok()) GTEST_SKIP() << "no netlink here: " << conn.error().Message();
    EXPECT_EQ(conn->seq(), 0u);
    auto ctrl = conn->ResolveFamily("nlctrl");
    ASSERT_TRUE(ctrl.ok()) << ctrl.error().Message();
    EXPECT_EQ(ctrl->ID, 16);
    EXPECT_EQ(ctrl->Groups.count("notify"), 1u);
    EXPECT_EQ(conn->seq(), 1u);

    auto missing = conn->ResolveFamily("zelko-none");
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error().Message(),
                StartsWith("netlink: resolve family \"zelko-none\": netlink: NLMSG_ERROR errno=2"));
    EXPECT_EQ(conn->seq(), 2u);

    // A dump of every family ends at its done message and holds the controller.
    auto all = conn->Request(16, 3, true, {});
    ASSERT_TRUE(all.ok()) << all.error().Message();
    bool sawCtrl = false;
    for (const Msg& m : *all) sawCtrl = sawCtrl || trimNUL(m.Attrs.at(2)) == "nlctrl";
    EXPECT_TRUE(sawCtrl);
    conn->Close();
}

// The families and groups `genl ctrl list` (iproute2) prints: name, id, groups by name.
std::map<std::string, Family> genlFamilies() {
    std::map<std::string, Family> out;
    FILE* p = ::popen("genl ctrl list 2>/dev/null", "r");
    if (p == nullptr) return out;
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
    std::string current;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        unsigned id = 0;
        char name[128];
        if (std::sscanf(line.c_str(), "Name: %127s", name) == 1) {
            current = name;
            out[current];
        } else if (!current.empty() && std::sscanf(line.c_str(), " ID: 0x%x", &id) == 1) {
            out[current].ID = static_cast<uint16_t>(id);
        } else if (!current.empty() &&
                   std::sscanf(line.c_str(), " #%*d: ID-0x%x name: %127s", &id, name) == 2) {
            out[current].Groups[name] = id;
        }
    }
    return out;
}

TEST(Kernel, FamiliesAndGroupsAgreeWithGenl) {
    auto conn = Conn::Dial();
    if (!conn.ok()) GTEST_SKIP() << "no netlink here: " << conn.error().Message();
    const auto families = genlFamilies();
    if (families.empty()) GTEST_SKIP() << "genl (iproute2) is not installed";
    for (const auto& [name, want] : families) {
        auto got = conn->ResolveFamily(name);
        ASSERT_TRUE(got.ok()) << name << ": " << got.error().Message();
        EXPECT_EQ(got->ID, want.ID) << name;
        EXPECT_EQ(got->Groups, want.Groups) << name;
    }
    EXPECT_EQ(families.count("nlctrl"), 1u);
}

}  // namespace
}  // namespace zelko::netlink
