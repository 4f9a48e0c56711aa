#include "net/netlink/message.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "net/netlink/route.h"

namespace zelko::netlink {
namespace {

// Builds a message of type 0x0010, flags 0x0605, sequence 1 and the given port.
std::string build(const std::function<void(Message&)>& body, uint32_t port = 0) {
    Message m(0x0010, 0x0605, 1, port);
    body(m);
    return std::move(m).Finish();
}

constexpr std::string_view kHeaderTail =
    "1000"
    "0506"
    "01000000";  // type, flags, sequence

TEST(Message, BytesOnTheWire) {
    struct Case {
        std::string what, got, want;
    };
    const std::string tail(kHeaderTail);
    const std::vector<Case> cases = {
        {"header alone", build([](Message&) {}), "10000000" + tail + "00000000"},
        {"port", build([](Message&) {}, 0x01020304), "10000000" + tail + "04030201"},
        {"fixed fields in host order", build([](Message& m) {
             m.Put8(2);
             m.Put8(0x80);
             m.Put16(0x0102);
             m.Put32(0x03040506);
         }),
         "18000000" + tail + "00000000" + "02800201" + "06050403"},
        // The length counts the payload, not the padding that ends the message.
        {"unaligned payload padded", build([](Message& m) { m.Bytes("abc"); }),
         "13000000" + tail + "00000000" + "61626300"},
        {"empty attribute", build([](Message& m) {
             m.Add({9, ""});
         }),
         "14000000" + tail + "00000000" + "04000900"},
        {"attribute padded to 4", build([](Message& m) {
             m.Add({9, "a"});
         }),
         "18000000" + tail + "00000000" + "05000900" + "61000000"},
        {"attribute filling 4", build([](Message& m) {
             m.Add({9, "abcd"});
         }),
         "18000000" + tail + "00000000" + "08000900" + "61626364"},
        {"attribute one past 4", build([](Message& m) {
             m.Add({9, "abcde"});
         }),
         "1c000000" + tail + "00000000" + "09000900" + "6162636465000000"},
        {"u8, u32 and string attributes", build([](Message& m) {
             m.Add(AttrU8(1, 7));
             m.Add(AttrU32(2, 0x01020304));
             m.Add(AttrString(3, "eth0"));
         }),
         "2c000000" + tail + "00000000" + "05000100" + "07000000" + "08000200" + "04030201" +
             "09000300" + "6574683000000000"},
        // A nested attribute's length covers its members' padding.
        {"nested", build([](Message& m) {
             const size_t at = m.BeginNested(18);
             m.Add({1, "ab"});
             m.EndNested(at);
         }),
         "1c000000" + tail + "00000000" + "0c001200" + "06000100" + "61620000"},
        {"empty nested", build([](Message& m) { m.EndNested(m.BeginNested(18)); }),
         "14000000" + tail + "00000000" + "04001200"},
        {"nested twice, then a sibling", build([](Message& m) {
             const size_t outer = m.BeginNested(18);
             const size_t inner = m.BeginNested(2);
             m.Add({1, "x"});
             m.EndNested(inner);
             m.EndNested(outer);
             m.Add(AttrU8(4, 1));
         }),
         "28000000" + tail + "00000000" + "10001200" + "0c000200" + "05000100" + "78000000" +
             "05000400" + "01000000"},
        {"generic-netlink header and attributes", build([](Message& m) {
             m.Bytes(GenlHeader(3));
             m.Bytes(encodeAttrs({AttrString(2, "nl80211"), {5, ""}}));
         }),
         "24000000" + tail + "00000000" + "03010000" + "0c000200" + "6e6c383032313100" +
             "04000500"},
    };
    for (const Case& c : cases) EXPECT_EQ(base::HexEncode(c.got), c.want) << c.what;
}

TEST(Message, AttributeRunsMatchTheMessageEncoding) {
    const std::vector<Attr> attrs = {{1, ""}, {2, "a"}, {3, "abcd"}, AttrString(4, "xyz")};
    Message m(0, 0, 0);
    for (const Attr& a : attrs) m.Add(a);
    EXPECT_EQ(std::move(m).Finish().substr(16), encodeAttrs(attrs));
    EXPECT_EQ(encodeAttrs({}), "");
}

TEST(Message, Align) {
    for (const auto& [n, want] : std::vector<std::pair<size_t, size_t>>{
             {0, 0}, {1, 4}, {3, 4}, {4, 4}, {5, 8}, {65535, 65536}})
        EXPECT_EQ(align(n), want) << n;
}

TEST(Route, DefaultRouteIPv4) {
    EXPECT_EQ(base::HexEncode(DefaultRouteIPv4(0x0505, 9, std::string("\x0a\x00\x02\x02", 4), 3)),
              "2c000000"
              "1800"
              "0505"
              "09000000"
              "00000000"
              "02000000"
              "fe040001"
              "00000000"
              "08000500"
              "0a000202"
              "08000400"
              "03000000");
}

}  // namespace
}  // namespace zelko::netlink
