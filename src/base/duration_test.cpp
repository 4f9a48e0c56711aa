#include "base/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "base/testing.h"

namespace zelko::base {
namespace {

using ::zelko::base::testing::HasError;
using ::zelko::base::testing::HasErrorText;
using ::zelko::base::testing::IsOkAndHolds;

constexpr int64_t kUs = 1000;
constexpr int64_t kMs = 1000 * kUs;
constexpr int64_t kS = 1000 * kMs;
constexpr int64_t kMin = 60 * kS;
constexpr int64_t kH = 60 * kMin;

struct FormatCase {
    int64_t ns;
    const char* text;
};

// Texts that read back to the same value.
const FormatCase kRoundTrip[] = {
    {0, "0s"},
    {1, "1ns"},
    {100, "100ns"},
    {999, "999ns"},
    {kUs, "1µs"},
    {1500, "1.5µs"},
    {250 * kMs, "250ms"},
    {kMs + 1, "1.000001ms"},
    {kS, "1s"},
    {1500 * kMs, "1.5s"},
    {kS + 1, "1.000000001s"},
    {59 * kS, "59s"},
    {90 * kS, "1m30s"},
    {-90 * kS, "-1m30s"},
    {kH, "1h0m0s"},
    {kH + kS, "1h0m1s"},
    {2 * kH + 45 * kMin + 500 * kMs, "2h45m0.5s"},
    {100 * kH, "100h0m0s"},
    {-1, "-1ns"},
    {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
    {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
};

TEST(DurationTest, FormatAndParseBack) {
    for (const auto& c : kRoundTrip) {
        EXPECT_EQ(FormatDuration(Duration(c.ns)), c.text);
        EXPECT_THAT(ParseDuration(c.text), IsOkAndHolds(Duration(c.ns))) << c.text;
    }
    std::string out = "took ";
    AppendDuration(out, Duration(250 * kMs));
    EXPECT_EQ(out, "took 250ms");
}

TEST(DurationTest, ParseForms) {
    const FormatCase cases[] = {
        {0, "0"},
        {0, "-0"},
        {0, "+0"},
        {0, "0s"},
        {5 * kS, "5s"},
        {5 * kS, "+5s"},
        {-5 * kS, "-5s"},
        {90 * kS, "90s"},
        {5 * kMin, "5m"},
        {90 * kMin, "1h30m"},
        {90 * kMin, "1.5h"},
        {-(kH + 30 * kMin), "-1.5h"},
        {300 * kMs, "300ms"},
        {300 * kMs, ".3s"},
        {3 * kS, "3.s"},
        {2 * kUs, "2us"},
        {2 * kUs, "2\u00B5s"},  // micro sign
        {2 * kUs, "2\u03BCs"},  // Greek mu
        {7, "7ns"},
        {kH + 2 * kMin + 3 * kS + 4 * kMs + 5 * kUs + 6, "1h2m3s4ms5us6ns"},
        {39 * kH + 9 * kMin + 14 * kS + 425 * kMs, "39h9m14.425s"},
        {1, "0.000000001s"},
        {1, "0.0000000019s"},  // digits past a nanosecond are dropped
        {kS + 1, "1.00000000100000000000000000000001s"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(ParseDuration(c.text), IsOkAndHolds(Duration(c.ns))) << c.text;
    }
}

TEST(DurationTest, ParseErrors) {
    struct Case {
        const char* in;
        const char* text;
        ErrorCode code;
    };
    const Case cases[] = {
        {"", "time: invalid duration \"\"", ErrorCode::InvalidArgument},
        {"x", "time: invalid duration \"x\"", ErrorCode::InvalidArgument},
        {"-", "time: invalid duration \"-\"", ErrorCode::InvalidArgument},
        {"s", "time: invalid duration \"s\"", ErrorCode::InvalidArgument},
        {".s", "time: invalid duration \".s\"", ErrorCode::InvalidArgument},
        {"1h-5m", "time: unknown unit \"h-\" in duration \"1h-5m\"", ErrorCode::InvalidArgument},
        {" 5s", "time: invalid duration \" 5s\"", ErrorCode::InvalidArgument},
        {"3", "time: missing unit in duration \"3\"", ErrorCode::InvalidArgument},
        {"1h30", "time: missing unit in duration \"1h30\"", ErrorCode::InvalidArgument},
        {"3d", "time: unknown unit \"d\" in duration \"3d\"", ErrorCode::InvalidArgument},
        {"5 s", "time: unknown unit \" s\" in duration \"5 s\"", ErrorCode::InvalidArgument},
        {"1sec", "time: unknown unit \"sec\" in duration \"1sec\"", ErrorCode::InvalidArgument},
        {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\"",
         ErrorCode::OutOfRange},
        {"2562048h", "time: invalid duration \"2562048h\"", ErrorCode::OutOfRange},
        {"2562047h48m", "time: invalid duration \"2562047h48m\"", ErrorCode::OutOfRange},
        {"99999999999999999999s", "time: invalid duration \"99999999999999999999s\"",
         ErrorCode::OutOfRange},
    };
    for (const auto& c : cases) {
        auto r = ParseDuration(c.in);
        EXPECT_THAT(r, HasErrorText(c.text)) << c.in;
        EXPECT_THAT(r, HasError(c.code)) << c.in;
    }
    // The most negative value fits; one more does not.
    EXPECT_THAT(ParseDuration("-9223372036854775808ns"),
                IsOkAndHolds(Duration(std::numeric_limits<int64_t>::min())));
    EXPECT_THAT(ParseDuration("-9223372036854775809ns"), HasError(ErrorCode::OutOfRange));
    // Control bytes in the input are escaped in the message.
    EXPECT_THAT(ParseDuration("1\n"),
                HasErrorText("time: unknown unit \"\\n\" in duration \"1\\n\""));
}

}  // namespace
}  // namespace zelko::base
