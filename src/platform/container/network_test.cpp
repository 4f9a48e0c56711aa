/*
 * Checks the netlink message builders and the address pool without a kernel or a container. The
 * first test compares finished messages, as hex, with expected byte strings and feeds the address
 * parsers malformed text. The second drives one pool through a full cycle of filling, failing,
 * releasing and wrapping, so each step depends on the counter position that the steps before it
 * left.
 */
#include "platform/container/network.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/testing.h"

namespace zelko::container {
namespace {

// Hex lets a failed comparison print readable digits; two digits stand for one byte, so 32 zeros
// in an expected string are 16 zero bytes.
std::string hex(const std::string& bytes) {
    return base::HexEncode(bytes);
}

TEST(Netlink, MessagesByteForByte) {
    struct Case {
        std::string what, message, want;
    };
    // Follows length, type and flags in each message below.
    const std::string header =
        "01000000"
        "00000000";  // sequence 1, port 0
    const std::vector<Case> cases = {
        {"bridge", netlink::AddBridge("kivbr0"),
         "3c000000"
         "1000"
         "0506" +
             header + std::string(32, '0') +
             "0b000300"
             "6b69766272300000"
             "10001200"
             "0a000100"
             "6272696467650000"},
        {"veth pair", netlink::AddVethPair("cvh0123ab", "cvp0123ab"),
         "64000000"
         "1000"
         "0506" +
             header + std::string(32, '0') +
             "0e000300"
             "637668303132336162000000"
             "34001200"
             "08000100"
             "76657468"
             "28000200"
             "24000100" +
             std::string(32, '0') +
             "0e000300"
             "637670303132336162000000"},
        {"master", netlink::SetMaster(4, 9),
         "28000000"
         "1300"
         "0500" +
             header +
             "00000000"
             "04000000"
             "00000000"
             "00000000"
             "08000a00"
             "09000000"},
        {"up", netlink::SetLinkUp(3),
         "20000000"
         "1000"
         "0500" +
             header +
             "00000000"
             "03000000"
             "01000000"
             "01000000"},
        {"netns", netlink::MoveLinkToNetns(5, 4242),
         "28000000"
         "1300"
         "0500" +
             header +
             "00000000"
             "05000000"
             "00000000"
             "00000000"
             "08001300"
             "92100000"},
        {"rename", netlink::RenameLink(6, "eth0"),
         "2c000000"
         "1300"
         "0500" +
             header +
             "00000000"
             "06000000"
             "00000000"
             "00000000"
             "09000300"
             "6574683000000000"},
        {"address", netlink::AddAddr(5, "172.30.0.2/16").value(),
         "28000000"
         "1400"
         "0506" +
             header +
             "02100000"
             "05000000"
             "08000200"
             "ac1e0002"
             "08000100"
             "ac1e0002"},
        {"route", netlink::AddDefaultRouteVia("172.30.0.1", 7).value(),
         "2c000000"
         "1800"
         "0506" +
             header +
             "02000000"
             "fe040001"
             "00000000"
             "08000500"
             "ac1e0001"
             "08000400"
             "07000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(c.message), c.want) << c.what;
    // The malformed inputs in turn: no prefix length, an octet above 255, a prefix above 32, and
    // text that is no address.
    EXPECT_FALSE(netlink::AddAddr(1, "172.30.0.2").ok());
    EXPECT_FALSE(netlink::AddAddr(1, "300.0.0.1/16").ok());
    EXPECT_FALSE(netlink::AddAddr(1, "10.0.0.1/33").ok());
    EXPECT_FALSE(netlink::AddDefaultRouteVia("gateway", 1).ok());
}

TEST(AddressPool, NeverHandsOutAnAddressInUse) {
    AddressPool pool;
    EXPECT_THAT(pool.Take("a"), base::testing::IsOkAndHolds(std::string("172.30.0.2")));
    EXPECT_THAT(pool.Take("b"), base::testing::IsOkAndHolds(std::string("172.30.0.3")));
    // One container keeps its address.
    EXPECT_THAT(pool.Take("a"), base::testing::IsOkAndHolds(std::string("172.30.0.2")));
    std::vector<std::string> ids;
    for (int i = 0; i < 252; ++i) ids.push_back("c" + std::to_string(i));
    for (const std::string& id : ids) ASSERT_TRUE(pool.Take(id).ok()) << id;
    // 254 in use: none is left.
    auto full = pool.Take("late");
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().Message(), "no free container address");
    // The counter wraps past 255 to the first address given back, skipping those in use.
    pool.Release("b");
    EXPECT_THAT(pool.Take("late"), base::testing::IsOkAndHolds(std::string("172.30.0.3")));
    pool.Release("c100");
    pool.Release("a");
    // The counter stands at 4 after "late" took 3, so it reaches 104 before it wraps round to 2,
    // although 2 is the lower free address.
    EXPECT_THAT(pool.Take("x"), base::testing::IsOkAndHolds(std::string("172.30.0.104")));
    EXPECT_THAT(pool.Take("y"), base::testing::IsOkAndHolds(std::string("172.30.0.2")));
    // Releasing an id that holds no address must do nothing.
    pool.Release("nobody");
}

}  // namespace
}  // namespace zelko::container
