/*
 * Pins the envelope format from both sides: hand-written byte vectors for the encoder, exact error
 * texts for the decoder, and round trips through the two together. The vectors fix the layout that
 * a round trip alone would miss, because an encoder and decoder that changed in step would still
 * agree. Further tests cover the account trailer, the kind checks of the wrappers and the cutting
 * of long fields.
 */
#include "core/svc/wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "base/testing.h"

namespace zelko::svc {
namespace {

using base::ErrorCode;
using base::json::RawJSON;
using base::testing::HasError;
using base::testing::HasErrorText;
using namespace std::string_literals;

// Bytes from a list of values 0-255, for vectors that hold zeros.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

TEST(WireEncode, ByteExactEnvelopes) {
    struct Case {
        const char* name;
        uint8_t kind;
        std::string target;
        Msg msg;
        std::string want;
    };
    // The empty message takes 22 bytes: 16 of header, 2 for the Err length and 4 for the payload
    // length. A routed one with an empty target takes 24, since the target's length is written
    // even when it is 0. In "all fields" the target "ignored" must leave no trace, because the
    // kind is 'M', and the code -15 appears as FF FF FF F1.
    const std::vector<Case> cases = {
        {"empty reply", kKindMsg, "", Msg{},
         bytes({'S', 'V', 1, 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"all fields", kKindMsg, "ignored", Msg{0x01020304, 100, "no", -15, RawJSON("{}")},
         bytes({'S',  'V',  1,    'M', 1, 2,   3,   4, 0, 0, 0, 100, 0xFF,
                0xFF, 0xFF, 0xF1, 0,   2, 'n', 'o', 0, 0, 0, 2, '{', '}'})},
        {"routed", kKindRoute, "fshost", Msg{9, 0x0384, "", 0, RawJSON("1")},
         bytes({'S', 'V', 1, 'R', 0,   0,   0,   9,   0,   0,   3, 0x84, 0, 0, 0,  0,
                0,   0,   0, 6,   'f', 's', 'h', 'o', 's', 't', 0, 0,    0, 1, '1'})},
        {"routed, empty target", kKindRoute, "", Msg{},
         bytes({'S', 'V', 1, 'R', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"code: low 32 bits", kKindMsg, "", Msg{0, 0, "", int64_t{0x100000005}, RawJSON()},
         bytes({'S', 'V', 1, 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wireEncode(c.kind, c.target, c.msg), c.want) << c.name;
    }
    // The wrappers must give the same bytes as wireEncode with the matching kind.
    EXPECT_EQ(encodeWire(cases[1].msg), cases[1].want);
    EXPECT_EQ(encodeRoute("fshost", cases[2].msg), cases[2].want);
}

TEST(WireDecode, RoundTrips) {
    // The codes include the smallest and largest that fit in 32 signed bits; anything beyond would
    // come back changed. The last Err is not UTF-8 and has to pass through untouched, since short
    // texts are neither checked nor repaired.
    const std::vector<Msg> msgs = {
        Msg{},
        Msg{7, 100, "", 0, RawJSON(R"("/home/user")")},
        Msg{0xFFFFFFFF, 0xFFFFFFFF, "service not found: x", -4, RawJSON()},
        Msg{1, 2, "", -2147483648LL, RawJSON(R"({"a":[1,2]})")},
        Msg{1, 2, "\xff\xfe not utf-8", 2147483647, RawJSON("null")},
    };
    for (const Msg& m : msgs) {
        EXPECT_THAT(decodeWire(encodeWire(m)), base::testing::IsOkAndHolds(m)) << m.Err;
        ASSERT_OK_AND_ASSIGN(RoutedMsg r, decodeRoute(encodeRoute("component_mgr", m)));
        EXPECT_EQ(r.target, "component_mgr");
        EXPECT_EQ(r.msg, m);
    }
}

TEST(WireDecode, AcceptsAnyKindAndIgnoresTrailingBytes) {
    ASSERT_OK_AND_ASSIGN(
        WireEnvelope env,
        wireDecode(wireEncode('X', "t", Msg{5, 6, "e", 0, RawJSON("[]")}) + "junk"));
    EXPECT_EQ(env.kind, 'X');
    EXPECT_EQ(env.target, "");
    EXPECT_EQ(env.msg, (Msg{5, 6, "e", 0, RawJSON("[]")}));
}

// The account a request is made for rides after the payload; the system's envelopes carry
// none and stay byte for byte as before.
TEST(WireAccount, TrailerBytesAndRoundTrips) {
    const Msg m{9, 502, "", 0, RawJSON("1")};
    const std::string plain = encodeWire(m);
    EXPECT_EQ(encodeWire(m, CallerID{}), plain);
    // The trailer is the mark 'A', a two-byte length, the name and one flags byte: 7 bytes for
    // "eve", with flags 0, and 8 for "root" below, with flags 1.
    EXPECT_EQ(encodeWire(m, CallerID{"eve", false}), plain + bytes({'A', 0, 3, 'e', 'v', 'e', 0}));
    EXPECT_EQ(encodeRoute("crond", m, CallerID{"root", true}),
              encodeRoute("crond", m) + bytes({'A', 0, 4, 'r', 'o', 'o', 't', 1}));

    for (const CallerID& as : {CallerID{}, CallerID{"eve", false}, CallerID{"owner", true}}) {
        ASSERT_OK_AND_ASSIGN(WireEnvelope env, decodeMessage(encodeWire(m, as)));
        EXPECT_EQ(env.msg, m) << as.account;
        EXPECT_EQ(env.as, as) << as.account;
        ASSERT_OK_AND_ASSIGN(RoutedMsg r, decodeRoute(encodeRoute("netstack", m, as)));
        EXPECT_EQ(r.target, "netstack");
        EXPECT_EQ(r.msg, m) << as.account;
        EXPECT_EQ(r.as, as) << as.account;
        // decodeWire accepts an envelope with a trailer and returns the bare message.
        EXPECT_THAT(decodeWire(encodeWire(m, as)), base::testing::IsOkAndHolds(m));
    }
}

// A trailer cut anywhere, or one naming no account, is ignored like other trailing bytes:
// the request is the system's, never half an account's.
TEST(WireAccount, AnIncompleteTrailerIsIgnored) {
    const Msg m{1, 305, "", 0, RawJSON(R"("box")")};
    const std::string whole = encodeRoute("netstack", m, CallerID{"owner", true});
    const size_t plain = encodeRoute("netstack", m).size();
    // The trailer for "owner" has 1 + 2 + 5 + 1 = 9 bytes, so the loop tries cuts that keep 0 to 8
    // of them. The last cut holds the full name and lacks just the flags byte, which is still not
    // enough to set the account.
    for (size_t n = plain; n < whole.size(); ++n) {
        ASSERT_OK_AND_ASSIGN(RoutedMsg r, decodeRoute(whole.substr(0, n)));
        EXPECT_EQ(r.msg, m) << n;
        EXPECT_TRUE(r.as.system()) << n;
    }
    // A well-formed trailer with a name of length 0 and the flag bit set: the flag must not count
    // without a name.
    ASSERT_OK_AND_ASSIGN(RoutedMsg empty,
                         decodeRoute(encodeRoute("netstack", m) + bytes({'A', 0, 0, 1})));
    EXPECT_TRUE(empty.as.system());
}

TEST(WireDecode, Errors) {
    // The two heads are complete 16-byte headers (TxID 1, Ordinal 2, Code 0), so what a row
    // appends decides which later check fails.
    const std::string head = bytes({'S', 'V', 1, 'M', 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0});
    const std::string routedHead = bytes({'S', 'V', 1, 'R', 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0});
    struct Case {
        std::string in;
        std::string err;
    };
    // Rows follow the order of the decoder's checks. The magic and version rows are padded to 16
    // bytes, as a shorter input would fail on its length first. In the row with five zeros, two
    // are the Err length and the remaining three are one short of a payload length. The last row
    // claims the largest 32-bit length and must be refused without reading past the input.
    const std::vector<Case> cases = {
        {"", "svc: envelope too short"},
        {head.substr(0, 15), "svc: envelope too short"},
        {bytes({'S', 'W', 1, 'M'}) + std::string(12, '\0'), "svc: not an IPC envelope (bad magic)"},
        {bytes({'V', 'S', 1, 'M'}) + std::string(12, '\0'), "svc: not an IPC envelope (bad magic)"},
        {bytes({'S', 'V', 2, 'M'}) + std::string(12, '\0'),
         "svc: envelope version 2, this build speaks 1"},
        {bytes({'S', 'V', 0, 'M'}) + std::string(12, '\0'),
         "svc: envelope version 0, this build speaks 1"},
        {head, "svc: envelope truncated before err"},
        {head + bytes({0}), "svc: envelope truncated before err"},
        {head + bytes({0, 9}) + "abc", "svc: err claims 9 bytes, 3 present"},
        {head + bytes({0xFF, 0xFF}), "svc: err claims 65535 bytes, 0 present"},
        {routedHead + bytes({0, 0}), "svc: envelope truncated before target"},
        {routedHead + bytes({0, 0, 0, 5}) + "ab", "svc: target claims 5 bytes, 2 present"},
        {head + bytes({0, 0}), "svc: envelope truncated before payload"},
        {head + bytes({0, 0, 0, 0, 0}), "svc: envelope truncated before payload"},
        {head + bytes({0, 0, 0, 0, 0, 6}) + "12345", "svc: payload claims 6 bytes, 5 present"},
        {head + bytes({0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
         "svc: payload claims 4294967295 bytes, 0 present"},
    };
    for (const Case& c : cases) {
        auto r = wireDecode(c.in);
        // The input is printed through PrintToString because it holds zeros and other bytes that
        // do not print.
        EXPECT_THAT(r, HasErrorText(c.err)) << ::testing::PrintToString(c.in);
        EXPECT_THAT(r, HasError(ErrorCode::Malformed));
    }
}

TEST(WireDecode, EmptyPayloadLeavesDataEmpty) {
    std::string env = encodeWire(Msg{3, 4, "", 0, RawJSON()});
    // 16 for the header, 2 for the empty Err's length and 4 for the payload's.
    EXPECT_EQ(env.size(), 22u);
    ASSERT_OK_AND_ASSIGN(Msg m, decodeWire(env));
    EXPECT_TRUE(m.Data.empty());
    EXPECT_TRUE(m.Err.empty());
}

TEST(WireDecode, KindChecksOfTheWrappers) {
    EXPECT_THAT(decodeWire(encodeRoute("fshost", Msg{})),
                HasErrorText("svc: expected a message envelope, got kind \"R\""));
    EXPECT_THAT(decodeRoute(encodeWire(Msg{})),
                HasErrorText("svc: expected a routed envelope, got kind \"M\""));
    // The kind byte is shown as one character, escaped when it does not print.
    struct Case {
        uint8_t kind;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {0x00, R"("\x00")"}, {0x07, R"("\a")"},     {'"', R"("\"")"},
        {0x7F, R"("\x7f")"}, {0x85, R"("\u0085")"}, {0xE9, "\"\xc3\xa9\""},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(decodeWire(wireEncode(c.kind, "", Msg{})),
                    HasErrorText("svc: expected a message envelope, got kind " + c.shown))
            << int(c.kind);
    }
    // A decoding error comes before the kind check.
    EXPECT_THAT(decodeRoute("SV"), HasErrorText("svc: envelope too short"));
}

TEST(WireField16, ReadsOneField) {
    // A length of 3 in front of five bytes: the field ends at "abc" and "de" is handed back for
    // the next read.
    const std::string in = bytes({0, 3}) + "abcde";
    ASSERT_OK_AND_ASSIGN(WireField f, wireField16(in, "err"));
    EXPECT_EQ(f.text, "abc");
    EXPECT_EQ(f.rest, "de");
    EXPECT_THAT(wireField16("x", "target"), HasErrorText("svc: envelope truncated before target"));
    // The length bytes 1, 0 mean 256 only when read big-endian; in the other order they would be
    // 1, and the single "x" would satisfy it.
    EXPECT_THAT(wireField16(bytes({1, 0}) + "x", "err"),
                HasErrorText("svc: err claims 256 bytes, 1 present"));
}

TEST(WireEncode, CutsOverlongFieldsSoLengthsMatch) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    const std::string a65534(65534, 'a');
    // The byte at index 65535 is the first one past the limit and decides the cut. In the
    // four-byte row the sequence starts at 65532, so the cut steps back three places to its lead
    // byte. In the row after it, C3 A9 ends exactly at the limit and 'z' is the byte left out, so
    // nothing more is removed. With 0x80 throughout, three steps find no lead byte and the cut
    // returns to 65535.
    const std::vector<Case> cases = {
        {"exactly 65535", std::string(65535, 'a'), std::string(65535, 'a')},
        {"ascii", std::string(70000, 'a'), std::string(65535, 'a')},
        {"not inside a two-byte sequence", a65534 + "\xc3\xa9" + "z", a65534},
        {"not inside a four-byte sequence", a65534.substr(2) + "\xf0\x9f\x98\x80",
         a65534.substr(2)},
        {"a whole sequence at the end stays", a65534.substr(1) + "\xc3\xa9" + "z",
         a65534.substr(1) + "\xc3\xa9"},
        {"not UTF-8: cut at the limit", std::string(70000, '\x80'), std::string(65535, '\x80')},
    };
    for (const Case& c : cases) {
        Msg m;
        m.Err = c.text;
        // The payload comes after both cut fields, so reading "true" back shows that their written
        // lengths match their contents; a wrong length would shift it.
        m.Data = RawJSON("true");
        // The same long text serves as target and as Err, which checks the cut in both places.
        ASSERT_OK_AND_ASSIGN(RoutedMsg r, decodeRoute(encodeRoute(c.text, m)));
        EXPECT_EQ(r.msg.Err, c.want) << c.name;
        EXPECT_EQ(r.target, c.want) << c.name;
        EXPECT_EQ(r.msg.Data.str(), "true") << c.name;
    }
}

}  // namespace
}  // namespace zelko::svc
