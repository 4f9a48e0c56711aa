#include "platform/lang/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zelko::lang {
namespace {

TEST(Format, VerbsFlagsAndMarks) {
    struct Case {
        const char* format;
        std::vector<ValueRef> args;
        BoolArgs bools;
        const char* want;
    };
    const auto A = BoolArgs::AsBool;
    const auto T = BoolArgs::AsText;
    const Case cases[] = {
        {"%d-%s", {IntVal(5), ArrayVal({IntVal(1)})}, A, "5-[1]"},
        {"%d", {IntVal(3)}, T, "3"},
        {"%v", {BoolVal(true)}, T, "true"},
        {"%t %v", {BoolVal(true), BoolVal(false)}, A, "true false"},
        // sprintf hands a bool over as text, so a boolean verb does not suit it.
        {"%t", {BoolVal(true)}, T, "%!t(string=true)"},
        {"%5d|%-5d|%05d|%+d|% d",
         {IntVal(42), IntVal(42), IntVal(42), IntVal(5), IntVal(5)},
         A,
         "   42|42   |00042|+5| 5"},
        {"%x %X %o %b %#x",
         {IntVal(255), IntVal(255), IntVal(8), IntVal(5), IntVal(255)},
         A,
         "ff FF 10 101 0xff"},
        {"%d %x",
         {IntVal(std::numeric_limits<int64_t>::min()), IntVal(-255)},
         A,
         "-9223372036854775808 -ff"},
        {"%c%c|%c|%c",
         {IntVal(72), IntVal(0x1F600), IntVal(-1), IntVal(0xD800)},
         A,
         "H\xF0\x9F\x98\x80|\xEF\xBF\xBD|\xEF\xBF\xBD"},
        {"%e|%f|%g|%.2f|%8.3f|%-8.1f|",
         {FloatVal(1234.5678), FloatVal(1234.5678), FloatVal(1234.5678), FloatVal(3.14159),
          FloatVal(3.14159), FloatVal(2.25)},
         A,
         "1.234568e+03|1234.567800|1234.5678|3.14|   3.142|2.2     |"},
        // %v of a float is the text form: shortest, exponent from 1e+06, signed infinities.
        {"%v %v %v %v %v",
         {FloatVal(1.0), FloatVal(1e6), FloatVal(0.1 + 0.2),
          FloatVal(std::numeric_limits<double>::infinity()), FloatVal(std::nan(""))},
         A,
         "1 1e+06 0.30000000000000004 +Inf NaN"},
        {"%s|%v|%s|%s",
         {Nil(), ArrayVal({IntVal(1), StringVal("x")}), MapVal({{"a", IntVal(1)}}),
          BuiltinVal([](const std::vector<ValueRef>&) { return Nil(); })},
         A,
         "nil|[1, x]|{a: 1}|<builtin>"},
        // Widths and precisions count code points.
        {"[%5s][%-4s][%.2s]",
         {StringVal("\xC3\xA9"), StringVal("ab"), StringVal("h\xC3\xA9llo")},
         A,
         "[    \xC3\xA9][ab  ][h\xC3\xA9]"},
        {"%*d|%-*d|%.*f",
         {IntVal(4), IntVal(7), IntVal(3), IntVal(7), IntVal(1), FloatVal(2.25)},
         A,
         "   7|7  |2.2"},
        // No conversion between ints and floats; every mark names the script type.
        {"%d|%f|%d|%s",
         {FloatVal(1.5), IntVal(3), StringVal("x"), IntVal(7)},
         A,
         "%!d(float=1.5)|%!f(int=3)|%!d(string=x)|%!s(int=7)"},
        {"%d %d", {IntVal(1)}, A, "1 %!d(MISSING)"},
        {"x", {IntVal(1), StringVal("a")}, A, "x%!(EXTRA int=1, string=a)"},
        {"100%% %", {}, A, "100% %!(NOVERB)"},
        {"%z", {IntVal(5)}, A, "%!z(int=5)"},
        {"", {}, A, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatValues(c.format, c.args, c.bools), c.want) << c.format;
}

// However many huge widths and precisions a format holds, together they ask for no more
// than the allowance; text that needs no padding is untouched.
TEST(Format, HugeWidthsAndPrecisionsShareOneAllowance) {
    struct Case {
        const char* format;
        std::vector<ValueRef> args;
        size_t wantSize;
    };
    const size_t kMax = kMaxFormatPadding;
    const Case cases[] = {
        {"%99999999999999999999999d", {IntVal(1)}, kMax},
        {"%999999d%999999d%999999d|", {IntVal(1), IntVal(2), IntVal(3)}, 999999 + 1 + 1 + 1},
        {"%.99999999999f", {FloatVal(1e308)}, 309 + 1 + kMax},
        {"%*d%*d",
         {IntVal(int64_t{1} << 40), IntVal(1), IntVal(-(int64_t{1} << 40)), IntVal(2)},
         kMax + 1},
        {"%*d", {IntVal(std::numeric_limits<int64_t>::min()), IntVal(1)}, kMax},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatValues(c.format, c.args, BoolArgs::AsBool).size(), c.wantSize) << c.format;

    // Left alignment survives the cut.
    const std::vector<ValueRef> seven = {IntVal(7)};
    const std::string left = FormatValues("%-9999999dx", seven, BoolArgs::AsBool);
    EXPECT_EQ(left.substr(0, 2), "7 ");
    EXPECT_EQ(left.back(), 'x');
}

}  // namespace
}  // namespace zelko::lang
