#include "base/strconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/testing.h"

namespace zelko::base {
namespace {

using ::zelko::base::testing::HasError;
using ::zelko::base::testing::HasErrorText;
using ::zelko::base::testing::IsOkAndHolds;

TEST(StrconvTest, ParseInt) {
    struct Case {
        const char* in;
        int base;
        int bits;
        int64_t want;
    };
    const Case ok[] = {
        {"0", 10, 64, 0},
        {"-0", 10, 64, 0},
        {"+42", 10, 64, 42},
        {"-42", 10, 64, -42},
        {"9223372036854775807", 10, 64, INT64_MAX},
        {"-9223372036854775808", 10, 64, INT64_MIN},
        {"127", 10, 8, 127},
        {"-128", 10, 8, -128},
        {"ff", 16, 64, 255},
        {"FF", 16, 64, 255},
        {"-101", 2, 64, -5},
        {"zz", 36, 64, 1295},
        {"0x1F", 0, 64, 31},
        {"0X1f", 0, 64, 31},
        {"0o17", 0, 64, 15},
        {"017", 0, 64, 15},
        {"0b101", 0, 64, 5},
        {"-0x10", 0, 64, -16},
        {"0", 0, 64, 0},
        {"1_000_000", 0, 64, 1000000},
        {"0x_1f", 0, 64, 31},
        {"0_17", 0, 64, 15},
        {"-1_0", 0, 64, -10},
        {"2147483647", 10, 0, 2147483647},
    };
    for (const auto& c : ok) {
        EXPECT_THAT(strconv::ParseInt(c.in, c.base, c.bits), IsOkAndHolds(c.want)) << c.in;
    }

    struct Bad {
        const char* in;
        int base;
        int bits;
        const char* reason;
    };
    const Bad bad[] = {
        {"", 10, 64, "invalid syntax"},
        {"x", 10, 64, "invalid syntax"},
        {"-", 10, 64, "invalid syntax"},
        {"+-1", 10, 64, "invalid syntax"},
        {" 1", 10, 64, "invalid syntax"},
        {"12a", 10, 64, "invalid syntax"},
        {"1_000", 10, 64, "invalid syntax"},  // underscores only with base 0
        {"_1", 0, 64, "invalid syntax"},
        {"1__0", 0, 64, "invalid syntax"},
        {"10_", 0, 64, "invalid syntax"},
        {"0x", 0, 64, "invalid syntax"},
        {"08", 0, 64, "invalid syntax"},
        {"2", 2, 64, "invalid syntax"},
        {"99999999999999999999x", 10, 64, "invalid syntax"},  // bad syntax wins over overflow
        {"9223372036854775808", 10, 64, "value out of range"},
        {"-9223372036854775809", 10, 64, "value out of range"},
        {"128", 10, 8, "value out of range"},
        {"1", 1, 64, "invalid base 1"},
        {"1", 37, 64, "invalid base 37"},
        {"1", 10, 65, "invalid bit size 65"},
    };
    for (const auto& c : bad) {
        auto r = strconv::ParseInt(c.in, c.base, c.bits);
        EXPECT_THAT(
            r, HasErrorText(std::string("strconv.ParseInt: parsing \"") + c.in + "\": " + c.reason))
            << c.in;
        EXPECT_THAT(r, HasError(std::string_view(c.reason) == "value out of range"
                                    ? ErrorCode::OutOfRange
                                    : ErrorCode::InvalidArgument))
            << c.in;
    }
    // The text in the message is quoted with escapes.
    EXPECT_THAT(strconv::ParseInt("\xff\n", 10, 64),
                HasErrorText("strconv.ParseInt: parsing \"\\xff\\n\": invalid syntax"));
}

TEST(StrconvTest, ParseUint) {
    EXPECT_THAT(strconv::ParseUint("18446744073709551615", 10, 64), IsOkAndHolds(UINT64_MAX));
    EXPECT_THAT(strconv::ParseUint("0xffff_ffff", 0, 32), IsOkAndHolds(0xFFFFFFFFu));
    EXPECT_THAT(strconv::ParseUint("255", 10, 8), IsOkAndHolds(255u));
    EXPECT_THAT(strconv::ParseUint("256", 10, 8),
                HasErrorText("strconv.ParseUint: parsing \"256\": value out of range"));
    EXPECT_THAT(strconv::ParseUint("18446744073709551616", 10, 64),
                HasError(ErrorCode::OutOfRange));
    EXPECT_THAT(strconv::ParseUint("-1", 10, 64),
                HasErrorText("strconv.ParseUint: parsing \"-1\": invalid syntax"));
    EXPECT_THAT(strconv::ParseUint("+1", 10, 64), HasError(ErrorCode::InvalidArgument));
}

TEST(StrconvTest, Saturating) {
    EXPECT_THAT(strconv::ParseIntSaturating("99999999999999999999", 10, 64),
                IsOkAndHolds(INT64_MAX));
    EXPECT_THAT(strconv::ParseIntSaturating("-99999999999999999999", 10, 64),
                IsOkAndHolds(INT64_MIN));
    EXPECT_THAT(strconv::ParseIntSaturating("300", 10, 8), IsOkAndHolds(127));
    EXPECT_THAT(strconv::ParseIntSaturating("-300", 10, 8), IsOkAndHolds(-128));
    EXPECT_THAT(strconv::ParseIntSaturating("-5", 10, 8), IsOkAndHolds(-5));
    EXPECT_THAT(strconv::ParseUintSaturating("0x1_0000_0000", 0, 32), IsOkAndHolds(0xFFFFFFFFu));
    EXPECT_THAT(strconv::ParseUintSaturating("99999999999999999999", 10, 64),
                IsOkAndHolds(UINT64_MAX));
    EXPECT_THAT(strconv::ParseIntSaturating("9x", 10, 64),
                HasErrorText("strconv.ParseInt: parsing \"9x\": invalid syntax"));
    EXPECT_THAT(strconv::ParseUintSaturating("", 10, 64), HasError(ErrorCode::InvalidArgument));
}

TEST(StrconvTest, Atoi) {
    EXPECT_THAT(strconv::Atoi("-17"), IsOkAndHolds(-17));
    EXPECT_THAT(strconv::Atoi("2147483647"), IsOkAndHolds(2147483647));
    EXPECT_THAT(strconv::Atoi("2147483648"),
                HasErrorText("strconv.Atoi: parsing \"2147483648\": value out of range"));
    EXPECT_THAT(strconv::Atoi("0x10"),
                HasErrorText("strconv.Atoi: parsing \"0x10\": invalid syntax"));
    EXPECT_THAT(strconv::Atoi("1.0"), HasError(ErrorCode::InvalidArgument));
}

TEST(StrconvTest, LeadingIntReadsTheNumberAtTheStart) {
    const struct {
        const char* in;
        std::optional<int64_t> want;
    } cases[] = {
        {"440", 440},
        {"  -5ms", -5},
        {"+7x", 7},
        {"12abc3", 12},
        {"\t0", 0},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"abc", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"99999999999999999999", INT64_MAX},
        {"-99999999999999999999", INT64_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(strconv::LeadingInt(c.in), c.want) << c.in;
}

TEST(StrconvTest, ParseBool) {
    for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
        EXPECT_THAT(strconv::ParseBool(t), IsOkAndHolds(true)) << t;
    }
    for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
        EXPECT_THAT(strconv::ParseBool(f), IsOkAndHolds(false)) << f;
    }
    for (const char* bad : {"", "yes", "tRUE", "2", " true"}) {
        EXPECT_THAT(strconv::ParseBool(bad), HasError(ErrorCode::InvalidArgument)) << bad;
    }
    EXPECT_THAT(strconv::ParseBool("on"),
                HasErrorText("strconv.ParseBool: parsing \"on\": invalid syntax"));
}

TEST(StrconvTest, ParseFloat) {
    struct Case {
        const char* in;
        double want;
    };
    const Case ok[] = {
        {"0", 0},
        {"1", 1},
        {"+1.5", 1.5},
        {"-1.5", -1.5},
        {".5", 0.5},
        {"5.", 5},
        {"1e3", 1000},
        {"1E-3", 0.001},
        {"1.5e+2", 150},
        {"0.1", 0.1},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"4.9e-324", 4.9e-324},
        {"1e-400", 0},  // too small rounds to zero without an error
        {"0x1p-2", 0.25},
        {"0x1.8p3", 12},
        {"-0X1P+4", -16},
        {"0x.8p1", 1},
        {"1_000.5", 1000.5},
        {"0x_1p0", 1},
        {"1e1_0", 1e10},
        {"inf", INFINITY},
        {"+Inf", INFINITY},
        {"-infinity", -INFINITY},
        {"INFINITY", INFINITY},
    };
    for (const auto& c : ok) {
        auto r = strconv::ParseFloat(c.in);
        ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
        EXPECT_EQ(*r, c.want) << c.in;
    }
    ASSERT_OK_AND_ASSIGN(double nan, strconv::ParseFloat("NaN"));
    EXPECT_TRUE(std::isnan(nan));
    ASSERT_OK_AND_ASSIGN(double neg_zero, strconv::ParseFloat("-0"));
    EXPECT_TRUE(std::signbit(neg_zero));

    // 32 bits: the nearest float, not the nearest double.
    ASSERT_OK_AND_ASSIGN(double tenth, strconv::ParseFloat("0.1", 32));
    EXPECT_EQ(tenth, static_cast<double>(0.1f));
    EXPECT_THAT(strconv::ParseFloat("1e39", 32), HasError(ErrorCode::OutOfRange));

    for (const char* bad : {"", ".", "e5", "1e", "1e+", "0x1", "0x1.8", "1.5.5", "1x", " 1", "1 ",
                            "+nan", "infx", "1__0", "_1", "1_", "1_.5", "0x", "--1"}) {
        EXPECT_THAT(strconv::ParseFloat(bad),
                    HasErrorText(std::string("strconv.ParseFloat: parsing ") + strconv::Quote(bad) +
                                 ": invalid syntax"))
            << bad;
    }
    EXPECT_THAT(strconv::ParseFloat("1e400"),
                HasErrorText("strconv.ParseFloat: parsing \"1e400\": value out of range"));
    EXPECT_THAT(strconv::ParseFloat("-1.8e308"), HasError(ErrorCode::OutOfRange));
    EXPECT_THAT(strconv::ParseFloat("0x1p1024"), HasError(ErrorCode::OutOfRange));
}

TEST(StrconvTest, FormatIntegers) {
    EXPECT_EQ(strconv::FormatInt(0), "0");
    EXPECT_EQ(strconv::FormatInt(-255, 16), "-ff");
    EXPECT_EQ(strconv::FormatInt(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(strconv::FormatInt(INT64_MIN, 2),
              "-1000000000000000000000000000000000000000000000000000000000000000");
    EXPECT_EQ(strconv::FormatUint(UINT64_MAX, 36), "3w5e11264sgsf");
    EXPECT_EQ(strconv::FormatUint(8, 8), "10");
    EXPECT_EQ(strconv::Itoa(-7), "-7");
    std::string out = "n=";
    strconv::AppendInt(out, 42);
    EXPECT_EQ(out, "n=42");
}

TEST(StrconvTest, FormatFloat) {
    struct Case {
        double v;
        char fmt;
        int prec;
        int bits;
        const char* want;
    };
    const Case cases[] = {
        {1, 'g', -1, 64, "1"},
        {0, 'g', -1, 64, "0"},
        {-0.0, 'g', -1, 64, "-0"},
        {0.1, 'g', -1, 64, "0.1"},
        {0.1, 'g', -1, 32, "0.1"},  // the float nearest, shown shortest as a float
        {static_cast<double>(0.1f), 'g', -1, 64, "0.10000000149011612"},
        {0.1, 'f', 10, 32, "0.1000000015"},
        {1e20, 'g', -1, 64, "1e+20"},
        {123456, 'g', -1, 64, "123456"},
        {1234567, 'g', -1, 64, "1.234567e+06"},
        {1e-5, 'g', -1, 64, "1e-05"},
        {1.5e-7, 'G', -1, 64, "1.5E-07"},
        {1e21, 'f', -1, 64, "1000000000000000000000"},
        {1.5, 'f', -1, 64, "1.5"},
        {0.000123, 'f', -1, 64, "0.000123"},
        {1234.5678, 'e', -1, 64, "1.2345678e+03"},
        {0, 'e', -1, 64, "0e+00"},
        {1e100, 'e', 2, 64, "1.00e+100"},
        {9.999, 'e', 2, 64, "1.00e+01"},
        {9.999, 'g', 3, 64, "10"},
        {123456, 'g', 3, 64, "1.23e+05"},
        {0.0001234, 'g', 2, 64, "0.00012"},
        {100, 'g', 0, 64, "1e+02"},
        {2.5, 'f', 0, 64, "2"},
        {3.5, 'f', 0, 64, "4"},
        {1.005, 'f', 2, 64, "1.00"},  // 1.005 is below the tie in binary
        {-1.5, 'f', 3, 64, "-1.500"},
        {1e23, 'f', 0, 64, "99999999999999991611392"},  // the exact binary value
        {1e23, 'g', -1, 64, "1e+23"},
        {INFINITY, 'f', 2, 64, "+Inf"},
        {-INFINITY, 'g', -1, 64, "-Inf"},
        {NAN, 'e', 3, 64, "NaN"},
        {1, 'z', -1, 64, "%z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strconv::FormatFloat(c.v, c.fmt, c.prec, c.bits), c.want)
            << c.v << " " << c.fmt << " " << c.prec;
    }
    // Shortest forms read back to the same value.
    for (double v : {0.1, 1.0 / 3, 2.0 / 3e10, 5e-324, 1.7976931348623157e308, 123.456}) {
        for (char f : {'e', 'f', 'g'}) {
            ASSERT_OK_AND_ASSIGN(double back, strconv::ParseFloat(strconv::FormatFloat(v, f, -1)));
            EXPECT_EQ(back, v) << f;
        }
    }
}

TEST(StrconvTest, Quote) {
    struct Case {
        std::string in;
        const char* quoted;
        const char* ascii;
    };
    const Case cases[] = {
        {"", "\"\"", "\"\""},
        {"plain", "\"plain\"", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
        {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\"", "\"\\a\\b\\f\\n\\r\\t\\v\""},
        {std::string("\0\x01\x1b\x7f", 4), "\"\\x00\\x01\\x1b\\x7f\"", "\"\\x00\\x01\\x1b\\x7f\""},
        {"'", "\"'\"", "\"'\""},
        {"nhân ⌘", "\"nhân ⌘\"", "\"nh\\u00e2n \\u2318\""},
        {"😀", "\"😀\"", "\"\\U0001f600\""},
        {"\u00A0\u200B\u2028", "\"\\u00a0\\u200b\\u2028\"", "\"\\u00a0\\u200b\\u2028\""},
        {"\u0085", "\"\\u0085\"", "\"\\u0085\""},
        {"\xE6\x97", "\"\\xe6\\x97\"", "\"\\xe6\\x97\""},  // half a character
        {"a\xffz", "\"a\\xffz\"", "\"a\\xffz\""},
        {"\xED\xA0\x80", "\"\\xed\\xa0\\x80\"", "\"\\xed\\xa0\\x80\""},
        {"\uFFFD", "\"\uFFFD\"", "\"\\ufffd\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strconv::Quote(c.in), c.quoted) << ::testing::PrintToString(c.in);
        EXPECT_EQ(strconv::QuoteToASCII(c.in), c.ascii) << ::testing::PrintToString(c.in);
        // What Quote writes, Unquote reads back.
        EXPECT_THAT(strconv::Unquote(c.quoted), IsOkAndHolds(c.in))
            << ::testing::PrintToString(c.in);
        EXPECT_THAT(strconv::Unquote(c.ascii), IsOkAndHolds(c.in))
            << ::testing::PrintToString(c.in);
    }
    EXPECT_EQ(strconv::QuoteRune('a'), "'a'");
    EXPECT_EQ(strconv::QuoteRune('\''), "'\\''");
    EXPECT_EQ(strconv::QuoteRune('"'), "'\"'");
    EXPECT_EQ(strconv::QuoteRune(U'ệ'), "'ệ'");
    EXPECT_EQ(strconv::QuoteRuneToASCII(U'ệ'), "'\\u1ec7'");
    EXPECT_EQ(strconv::QuoteRune(0xD800), "'\uFFFD'");
    EXPECT_EQ(strconv::QuoteRune(0x110000), "'\uFFFD'");
    EXPECT_TRUE(strconv::CanBackquote("a\"b\tc ệ"));
    EXPECT_FALSE(strconv::CanBackquote("a`b"));
    EXPECT_FALSE(strconv::CanBackquote("a\nb"));
    EXPECT_FALSE(strconv::CanBackquote("\xff"));
    EXPECT_FALSE(strconv::CanBackquote("\uFEFF"));
}

TEST(StrconvTest, Unquote) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case ok[] = {
        {"\"\"", ""},
        {"\"a\\x41\\101\\u00e9\\U0001F600\"", "aAAé😀"},
        {"\"\\xff\\377\"", "\xff\xff"},  // byte escapes are bytes, not code points
        {"'a'", "a"},
        {"'\\''", "'"},
        {"'ệ'", "ệ"},
        {"'\\n'", "\n"},
        {"'\"'", "\""},
        {"\"'\"", "'"},
        {"`raw \\n \"x\"`", "raw \\n \"x\""},
        {"`a\r\nb`", "a\nb"},  // carriage returns dropped from raw text
    };
    for (const auto& c : ok) {
        EXPECT_THAT(strconv::Unquote(c.in), IsOkAndHolds(c.want)) << c.in;
    }
    for (const char* bad :
         {"",         "\"",        "a",         "\"abc",    "abc\"",       "\"a\"b\"",
          "'ab'",     "''",        "'''",       "\"\\'\"",  "'\\\"'",      "\"\\q\"",
          "\"\\x4\"", "\"\\xg0\"", "\"\\400\"", "\"\\18\"", "\"\\uD800\"", "\"\\U00110000\"",
          "\"a\nb\"", "\"\\\"",    "`a`b`",     "\"a'"}) {
        EXPECT_THAT(strconv::Unquote(bad), HasError(ErrorCode::InvalidArgument)) << bad;
    }
    EXPECT_THAT(strconv::Unquote("'ab'"),
                HasErrorText("strconv.Unquote: parsing \"'ab'\": invalid syntax"));
}

}  // namespace
}  // namespace zelko::base

namespace zelko::base::strconv {
namespace {

TEST(FieldsTest, WordsBetweenRunsOfWhiteSpace) {
    const std::vector<std::pair<std::string_view, std::vector<std::string>>> cases = {
        {"", {}},
        {" \t\r\n", {}},
        {"one", {"one"}},
        {"  regs  set\trax \v0x10\n", {"regs", "set", "rax", "0x10"}},
        // Only ASCII white space separates; other bytes belong to the word.
        {"a\xc2\xa0"
         "b c",
         {"a\xc2\xa0"
          "b",
          "c"}},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(Fields(in), want) << in;
    EXPECT_EQ(Repeat("\u2550", 3), "\u2550\u2550\u2550");
    EXPECT_EQ(Repeat("ab", 0), "");
}

TEST(TrimSpaceTest, AsciiWhiteSpaceAtBothEnds) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},         {" \t\n\v\f\r", ""},        {"  a b  ", "a b"},
        {"\tx\r\n", "x"}, {"\xc2\xa0x", "\xc2\xa0x"},  // a no-break space is not ASCII
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << in;
}

}  // namespace
}  // namespace zelko::base::strconv
