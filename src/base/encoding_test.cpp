#include "base/encoding.h"

#include <array>

#include "base/testing.h"

namespace zelko::base {
namespace {

using testing::HasError;
using testing::HasErrorText;
using testing::IsOkAndHolds;

struct Vector {
    const char* plain;
    const char* std;
};

// RFC 4648 section 10.
constexpr Vector kRfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

std::string unpadded(std::string s) {
    while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
}

TEST(Base64Test, RoundTripsTheRfcVectorsInEveryForm) {
    for (const auto& v : kRfc4648) {
        SCOPED_TRACE(v.plain);
        EXPECT_EQ(Base64Encode(v.plain), v.std);
        EXPECT_THAT(Base64Decode(v.std), IsOkAndHolds(std::string(v.plain)));
        EXPECT_EQ(Base64URLEncode(v.plain), v.std);  // no '+' or '/' in these
        EXPECT_THAT(Base64URLDecode(v.std), IsOkAndHolds(std::string(v.plain)));
        EXPECT_EQ(Base64RawEncode(v.plain), unpadded(v.std));
        EXPECT_THAT(Base64RawDecode(unpadded(v.std)), IsOkAndHolds(std::string(v.plain)));
        EXPECT_EQ(Base64RawURLEncode(v.plain), unpadded(v.std));
        EXPECT_THAT(Base64RawURLDecode(unpadded(v.std)), IsOkAndHolds(std::string(v.plain)));
    }
}

TEST(Base64Test, AlphabetsDifferInTheLastTwoSymbols) {
    const std::string bytes("\xfb\xff\xbf", 3);
    EXPECT_EQ(Base64Encode(bytes), "+/+/");
    EXPECT_EQ(Base64URLEncode(bytes), "-_-_");
    EXPECT_EQ(Base64RawURLEncode(std::string("\xfb\xff", 2)), "-_8");
    EXPECT_THAT(Base64URLDecode("-_-_"), IsOkAndHolds(bytes));
    EXPECT_THAT(Base64URLDecode("+/+/"), HasErrorText("illegal base64 data at input byte 0"));
    EXPECT_THAT(Base64Decode("-_-_"), HasErrorText("illegal base64 data at input byte 0"));
    const std::array<uint8_t, 3> arr = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(Base64Encode(arr), "+/+/");
}

TEST(Base64Test, LineBreaksAreSkipped) {
    EXPECT_THAT(Base64Decode("Zm9v\nYmFy\r\n"), IsOkAndHolds(std::string("foobar")));
    EXPECT_THAT(Base64Decode("Zm\r\n9vYg=\n=\n"), IsOkAndHolds(std::string("foob")));
}

TEST(Base64Test, ErrorsNameTheFirstBadByte) {
    struct Case {
        const char* in;
        size_t offset;
    };
    const Case padded[] = {
        {"Z", 0},         // a lone symbol
        {"Zg", 0},        // padding missing
        {"Zg=", 3},       // second "=" missing
        {"Zg=x", 2},      // "=" followed by a symbol
        {"Z===", 1},      // padding too early
        {"Zm9v!", 4},     // outside the alphabet
        {"Zm9=v", 4},     // data after padding
        {"Zg==Zg==", 4},  // a second padded quantum
        {"Zm 9v", 2},     // blanks are not skipped
    };
    for (const auto& c : padded)
        EXPECT_THAT(Base64Decode(c.in),
                    HasErrorText("illegal base64 data at input byte " + std::to_string(c.offset)))
            << c.in;
    EXPECT_THAT(Base64RawDecode("Zg=="), HasErrorText("illegal base64 data at input byte 2"));
    EXPECT_THAT(Base64RawDecode("Zm9vY"), HasErrorText("illegal base64 data at input byte 4"));
    EXPECT_THAT(Base64Decode("!"), HasError(ErrorCode::Malformed));
}

TEST(HexTest, EncodesLowerAndDecodesEitherCase) {
    EXPECT_EQ(HexEncode("foobar"), "666f6f626172");
    EXPECT_EQ(HexEncode(std::string("\x00\xff\x10", 3)), "00ff10");
    const std::array<uint8_t, 2> arr = {0xde, 0xad};
    EXPECT_EQ(HexEncode(arr), "dead");
    EXPECT_THAT(HexDecode("666F6f626172"), IsOkAndHolds(std::string("foobar")));
    EXPECT_THAT(HexDecode(""), IsOkAndHolds(std::string()));
}

TEST(HexTest, Errors) {
    const std::pair<std::string, std::string> cases[] = {
        {"6g", "encoding/hex: invalid byte: U+0067 'g'"},
        {"zz1", "encoding/hex: invalid byte: U+007A 'z'"},
        {"abc", "encoding/hex: odd length hex string"},
        {"ab\x01", "encoding/hex: invalid byte: U+0001"},
        {"0 ", "encoding/hex: invalid byte: U+0020 ' '"},
        {"\xff"
         "0",
         "encoding/hex: invalid byte: U+00FF '\xc3\xbf'"},
        {"0\x80", "encoding/hex: invalid byte: U+0080"},
    };
    for (const auto& [in, want] : cases) EXPECT_THAT(HexDecode(in), HasErrorText(want)) << in;
    EXPECT_THAT(HexDecode("0"), HasError(ErrorCode::Malformed));
}

}  // namespace
}  // namespace zelko::base
