/*
 * Runs short scripts on a VM and compares the text of their results, or what they wrote to the
 * console, with expected text. Where the C library is an exact reference, the expected text is
 * computed at run time: printf for the number formats, strtod for long digit runs. Fixed tables
 * hold the edge cases, such as odd arguments, negative zero, infinities and rounding ties. The
 * console tests put a bufWriter in vm.Out before the script runs and then read what it collected.
 * The tests of the string limit and the step budget check the error that ends the run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "web/js/convert.h"
#include "web/js/js_testing.h"
#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {
namespace {

using testing::bufWriter;
using testing::evalCase;

// printf's text of `d` for a "%.*f"-style format.
std::string printed(const char* format, int prec, double d) {
    // With a null buffer and size 0, snprintf only measures: it returns the length without the
    // terminator. The second call needs one byte more, as it writes the terminator too, and the
    // final resize drops that byte again.
    const int n = std::snprintf(nullptr, 0, format, prec, d);
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, prec, d);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Values whose digits test the rounding: halfway cases in binary and decimal, the extremes
// of the double range, negative zero and values on both sides of the exponent switches.
struct numCase {
    // Script text, not always a plain literal: "1/3" is a division that the interpreter itself
    // carries out.
    const char* src;
    // Must be the same double that `src` evaluates to, since the printf reference is made from
    // this field alone.
    double v;
};
// 9007199254740993 is 2^53 + 1, which no double holds. The C++ literal and the script literal must
// both round to the even neighbour 9007199254740992 for the texts to agree.
const std::vector<numCase> kNumbers = {
    {"0", 0},
    {"-0", -0.0},
    {"0.5", 0.5},
    {"1.5", 1.5},
    {"2.5", 2.5},
    {"-2.5", -2.5},
    {"1.005", 1.005},
    {"1.25", 1.25},
    {"0.125", 0.125},
    {"0.1", 0.1},
    {"1/3", 1.0 / 3},
    {"-1234.5678", -1234.5678},
    {"123456", 123456},
    {"0.000123", 0.000123},
    {"0.0001", 0.0001},
    {"0.00001", 0.00001},
    {"1.5e6", 1.5e6},
    {"999999.5", 999999.5},
    {"9.5", 9.5},
    {"1e21", 1e21},
    {"9007199254740993", 9007199254740993.0},
    {"1e-7", 1e-7},
    {"-0.0000004", -0.0000004},
    {"5e-324", 5e-324},
    {"2.2250738585072014e-308", 2.2250738585072014e-308},
    {"1.7976931348623157e308", 1.7976931348623157e308},
};

TEST(NumberMemberTest, FormatsAsPrintf) {
    VM vm;
    for (const numCase& n : kNumbers) {
        // The parentheses make the member apply to the whole value. Without them the minus of -2.5
        // would act on the returned text, and 1/3 would format just the 3.
        const std::string v = "(" + std::string(n.src) + ")";
        // 100 is the largest count toFixed accepts. At 100 digits, 1.7976931348623157e308 gives
        // 309 integer digits, a point and 100 fraction digits, 410 characters, so printfText
        // outgrows its 128-byte buffer and has to print a second time.
        for (int k : {0, 1, 2, 3, 5, 10, 17, 20, 50, 100}) {
            const std::string ks = std::to_string(k);
            EXPECT_EQ(testing::resultOn(vm, v + ".toFixed(" + ks + ")"), printed("%.*f", k, n.v))
                << n.src << k;
            EXPECT_EQ(testing::resultOn(vm, v + ".toExponential(" + ks + ")"),
                      printed("%.*e", k, n.v))
                << n.src << k;
            // Precision 0 is covered in FormattingEdges, where toPrecision counts it as 1.
            if (k > 0) {
                EXPECT_EQ(testing::resultOn(vm, v + ".toPrecision(" + ks + ")"),
                          printed("%.*g", k, n.v))
                    << n.src << k;
            }
        }
        // Past every double's exact digits: toPrecision writes what printf writes, and
        // toExponential pads with the zeros printf pads with.
        for (int k : {800, 1100, 1101, 2000}) {
            // These counts lie on both sides of kExactDigits, 1100. At 1101 toPrecision lowers the
            // precision to 1100, while toExponential prints 1100 digits and inserts 1101 - 1100 =
            // 1 zero before the "e".
            const std::string ks = std::to_string(k);
            EXPECT_EQ(testing::resultOn(vm, v + ".toPrecision(" + ks + ")"),
                      printed("%.*g", k, n.v))
                << n.src << k;
            EXPECT_EQ(testing::resultOn(vm, v + ".toExponential(" + ks + ")"),
                      printed("%.*e", k, n.v))
                << n.src << k;
        }
        // The clamp to 1100 keeps a request for a billion digits cheap. The g conversion drops
        // trailing zeros, so printf at 2000 is a valid reference for it.
        EXPECT_EQ(testing::resultOn(vm, v + ".toPrecision(1e9)"), printed("%.*g", 2000, n.v))
            << n.src;
    }
}

TEST(NumberMemberTest, FormattingEdges) {
    // 1.005 gives 1.00 because its nearest double lies just below 1.005, while 2.5 and 1.25 are
    // exact ties and go to the even digit. toInteger makes NaN negative, which is why
    // (120).toPrecision(NaN) takes the shortest form, yet undefined becomes 0 and so precision 1.
    // 1e300 also ends up negative, so toExponential gives the shortest digits rather than the
    // length error.
    testing::runTableShared({
        // toFixed: the digit count falls back to 0 outside 0..100.
        {"(1.005).toFixed(2)", "1.00"},
        {"(2.5).toFixed()", "2"},
        {"(1e21).toFixed(2)", "1000000000000000000000.00"},
        {"(-0).toFixed(2)", "-0.00"},
        {"(-0.001).toFixed(2)", "-0.00"},
        {"(1.5).toFixed(101)", "2"},
        {"(1.5).toFixed(-1)", "2"},
        {"(1.5).toFixed(NaN)", "2"},
        {"(1.5).toFixed('1')", "1.5"},
        {"(1.25).toFixed(1.9)", "1.2"},
        {"Infinity.toFixed(2)", "Infinity"},
        {"(-Infinity).toFixed(2)", "-Infinity"},
        {"NaN.toFixed(2)", "NaN"},
        // toPrecision: no argument is toStr, 0 counts as 1, below 0 the shortest digits.
        {"(1e21).toPrecision()", "1e+21"},
        {"(0.1).toPrecision()", "0.1"},
        {"(1).toPrecision(5)", "1"},
        {"(0.000123).toPrecision(2)", "0.00012"},
        {"(100).toPrecision(1)", "1e+02"},
        {"(1.5e6).toPrecision(2)", "1.5e+06"},
        {"(123).toPrecision(undefined)", "1e+02"},
        {"(123).toPrecision(0)", "1e+02"},
        {"(2.5e6).toPrecision(-1)", "2.5e+06"},
        {"(123456).toPrecision(-1)", "123456"},
        {"(1234567).toPrecision(-1)", "1.234567e+06"},
        {"(0.0001).toPrecision(-1)", "0.0001"},
        {"(0.00001234).toPrecision(-1)", "1.234e-05"},
        {"(120).toPrecision(NaN)", "120"},
        {"(-0).toPrecision(-1)", "-0"},
        {"(0.1 + 0.2).toPrecision(-5)", "0.30000000000000004"},
        {"(1).toPrecision(1e9)", "1"},
        {"Infinity.toPrecision(3)", "Infinity"},
        {"NaN.toPrecision(-1)", "NaN"},
        // toExponential: no argument the shortest digits; undefined counts as 0.
        {"(0).toExponential()", "0e+00"},
        {"(123456).toExponential()", "1.23456e+05"},
        {"(123456).toExponential(2)", "1.23e+05"},
        {"(123456).toExponential(0)", "1e+05"},
        {"(123456).toExponential(undefined)", "1e+05"},
        {"(-0).toExponential()", "-0e+00"},
        {"(5e-324).toExponential()", "5e-324"},
        {"(1.7976931348623157e308).toExponential(-3)", "1.7976931348623157e+308"},
        {"(-Infinity).toExponential(2)", "-Infinity"},
        {"NaN.toExponential()", "NaN"},
        {"(1).toExponential(1e300)", "1e+00"},
    });
}

// toExponential builds its text up to the string-length limit and refuses a longer one
// before making it.
TEST(NumberMemberTest, ExponentialAtTheStringLimit) {
    VM vm;
    // "1." then the digits, then "e+00".
    const int64_t most = static_cast<int64_t>(kMaxStringLength) - 6;
    // The largest count that fits. 1100 exact digits make a text of 1106 characters, and the
    // padding of most - 1100 zeros brings it to exactly kMaxStringLength, which the strict
    // comparison in toExponential still admits.
    Value v = vm.Eval("(1).toExponential(" + std::to_string(most) + ")");
    ASSERT_FALSE(vm.Err().has_value()) << vm.Err()->Message();
    const std::string text = toStr(v);
    EXPECT_EQ(text.size(), kMaxStringLength);
    EXPECT_EQ(text.substr(0, 4), "1.00");
    // The padding must go in before the exponent; zeros appended at the end would change its
    // value.
    EXPECT_EQ(text.substr(text.size() - 5), "0e+00");

    // most + 1 passes the check on the padding alone and fails the one on the total length. 1e9
    // and 9e18 fail the first check, before any digits are printed; 9e18 is still below 2^63, so
    // it stays a positive count.
    for (const std::string& count :
         std::vector<std::string>{std::to_string(most + 1), "1e9", "9e18"}) {
        // The script has a catch that would return 'caught'. The expected text is the error
        // instead, so a script cannot catch this fault and carry on.
        EXPECT_EQ(testing::resultOn(
                      vm, "try { (1).toExponential(" + count + ") } catch (e) { 'caught' }"),
                  "!js: script exceeded max string length")
            << count;
    }
}

TEST(NumberMemberTest, ToStringRadix) {
    // Digits in another radix are written just for whole numbers of magnitude below 2^63; other
    // values, and a radix outside 2..36, fall back to toStr. 9223372036854774784 is 2^63 - 1024,
    // the largest double under that bound. An explicit radix 10 differs from no argument: 1e15 is
    // written out in full with it and as 1e+15 without.
    testing::runTableShared({
        {"(255).toString(16)", "ff"},
        {"(-5).toString(2)", "-101"},
        {"(35).toString(36)", "z"},
        {"(-0).toString(2)", "0"},
        {"(0.5).toString(2)", "0.5"},
        {"(1e15).toString(10)", "1000000000000000"},
        {"(1e15).toString()", "1e+15"},
        {"(255).toString(1)", "255"},
        {"(255).toString(37)", "255"},
        {"(255).toString(undefined)", "255"},
        {"(255).toString('16')", "ff"},
        {"(255).toString(16.9)", "ff"},
        {"(1e20).toString(16)", "1e+20"},
        {"(9223372036854774784).toString(16)", "7ffffffffffffc00"},
        {"(-9223372036854775808).toString(16)", "-9.223372036854776e+18"},
        {"(9223372036854775808).toString(2)", "9.223372036854776e+18"},
        {"NaN.toString(2)", "NaN"},
        {"Infinity.toString(16)", "Infinity"},
    });
}

TEST(NumberMemberTest, LocaleAndValueOf) {
    // 1234567 has 7 integer digits, so commas go before indexes 1 and 4, where 6 and 3 digits
    // remain. The argument 'de' is ignored. In 1e+15 the part before a point is the whole text,
    // and its "e" makes groupThousands return it unchanged.
    testing::runTableShared({
        {"(12345.678).toLocaleString()", "12,345.678"},
        {"(-1234).toLocaleString()", "-1,234"},
        {"(1234567).toLocaleString('de')", "1,234,567"},
        {"(999).toLocaleString()", "999"},
        {"(-999.5).toLocaleString()", "-999.5"},
        {"(100000).toLocaleString()", "100,000"},
        {"(1e15).toLocaleString()", "1e+15"},
        {"(0.000001).toLocaleString()", "0.000001"},
        {"NaN.toLocaleString()", "NaN"},
        {"(-Infinity).toLocaleString()", "-Infinity"},
        {"(2.5).valueOf() + 1", "3.5"},
        {"typeof (1).valueOf()", "number"},
        {"typeof (1).nothing", "undefined"},
        {"typeof (1).length", "undefined"},
    });
}

TEST(BoolMemberTest, Members) {
    // Booleans have their own member table and do not fall through to that of numbers, so toFixed
    // is undefined here. toString ignores its argument.
    testing::runTableShared({
        {"true.toString()", "true"},
        {"false.toString(16)", "false"},
        {"true.valueOf() === true", "true"},
        {"typeof false.valueOf()", "boolean"},
        {"typeof true.toFixed", "undefined"},
        {"typeof true.length", "undefined"},
    });
}

// The bitwise operators convert through toUint32.
TEST(BitwiseTest, Uint32) {
    // The fraction is cut off first, then the value is taken modulo 2^32: -3.9 becomes -3 and then
    // 4294967293. 2^63 is a multiple of 2^32 and gives 0.
    testing::runTableShared({
        {"-1 >>> 0", "4294967295"},
        {"(4294967296 + 5) >>> 0", "5"},
        {"NaN >>> 0", "0"},
        {"Infinity >>> 0", "0"},
        {"9223372036854775808 >>> 0", "0"},
        {"3.9 >>> 0", "3"},
        {"-3.9 >>> 0", "4294967293"},
    });
}

TEST(ConsoleTest, WritesOneLine) {
    struct consoleCase {
        const char* src;
        const char* out;
    };
    // The line is joined from toStr texts and never used as a format, so percent signs come out as
    // written. null prints as undefined.
    const consoleCase cases[] = {
        {"console.log(1, 'a text', [1, 2])", "1 a text 1,2\n"},
        {"console.log()", "\n"},
        {"console.warn('w'); console.error('e'); console.info('i')", "w\ne\ni\n"},
        {"console.log({}, function () {}, undefined, null)",
         "[object Object] function () {} undefined undefined\n"},
        {"console.log('100%', '%d', 3)", "100% %d 3\n"},
        {"console.log('x') === undefined", "x\n"},
    };
    for (const consoleCase& c : cases) {
        // A new VM and writer for each case, so `out.text` holds the output of that case alone.
        VM vm;
        bufWriter out;
        vm.Out = &out;
        vm.Eval(c.src);
        EXPECT_FALSE(vm.Err().has_value()) << c.src;
        EXPECT_EQ(out.text, c.out) << c.src;
    }
}

// The writer in effect at the call receives the line; a script may replace the function.
TEST(ConsoleTest, WriterAtCallTime) {
    VM vm;
    bufWriter first, second;
    vm.Out = &first;
    vm.Eval("var c = console.log; c('one')");
    vm.Out = &second;
    // `c` was taken while `first` was in place, yet 'two' goes to `second`, because the native
    // function reads Out when called. After the replacement 'three' reaches neither writer.
    vm.Eval("c('two'); console = {log: function () {}}; console.log('three')");
    EXPECT_FALSE(vm.Err().has_value());
    EXPECT_EQ(first.text, "one\n");
    EXPECT_EQ(second.text, "two\n");
}

// A line longer than the string-length limit is written in parts, never held whole.
TEST(ConsoleTest, LongLineInParts) {
    VM vm;
    bufWriter out;
    vm.Out = &out;
    // 23 doublings make s 2^23 characters long, exactly the limit, so it is not yet written by
    // itself. Adding " y" passes the limit and sends limit + 2 characters, " " and the second s
    // send limit + 1, and the newline goes last: 2 * limit + 4 in total.
    vm.Eval("var s = 'x'; for (var i = 0; i < 23; i++) s = s + s; console.log(s, 'y', s)");
    ASSERT_FALSE(vm.Err().has_value()) << vm.Err()->Message();
    EXPECT_EQ(out.text.size(), 2 * kMaxStringLength + 4);
    // The separator is added along with the argument after it, so it must survive the cut between
    // two parts.
    EXPECT_EQ(out.text.substr(kMaxStringLength - 1, 5), "x y x");
    EXPECT_EQ(out.text.back(), '\n');
    EXPECT_GT(out.writes, 1);
}

// Each argument is a step, so a spread of millions of values stops at the budget.
TEST(ConsoleTest, ArgumentsCountSteps) {
    VM vm;
    bufWriter out;
    vm.Out = &out;
    vm.Budget = 1000;
    // One assignment gives the array a length of 100001, far more arguments than the budget of
    // 1000 steps, without a loop in the script.
    vm.Eval("var a = []; a[100000] = 1; console.log(...a)");
    ASSERT_TRUE(vm.Err().has_value());
    EXPECT_EQ(vm.Err()->Message(), "js: script exceeded step budget");
}

TEST(ParseTest, ParseInt) {
    // The global parseInt turns a radix outside 2..36 into 0, which means 10 or a 0x prefix,
    // whereas Number.parseInt passes it on: 'zz' in radix 40 is 35 * 40 + 35 = 1435. In radix 1
    // the one valid digit is 0. With 1e18 the exact sum 1e18 + 2 rounds back to 1e18. The sign is
    // applied after the conversion, so '-0' keeps its negative zero.
    testing::runTableShared({
        {"parseInt('  -0x1F')", "-31"},
        {"parseInt('0x10', 16)", "16"},
        {"parseInt('0x10', 8)", "0"},
        {"parseInt('08')", "8"},
        {"parseInt('12', 1)", "12"},
        {"parseInt('12', 37)", "12"},
        {"parseInt('ff', 16.9)", "255"},
        {"parseInt('z', 36)", "35"},
        {"parseInt('Z', 36)", "35"},
        {"parseInt('-0') === 0 && 1 / parseInt('-0')", "-Infinity"},
        {"parseInt('+7x')", "7"},
        {"parseInt('\\u3000\\u00a0 42 \\u2028')", "42"},
        {"parseInt('\\ufeff42')", "NaN"},
        {"parseInt('')", "NaN"},
        {"parseInt('-')", "NaN"},
        {"parseInt('0x')", "NaN"},
        {"parseInt(undefined)", "NaN"},
        {"parseInt()", "NaN"},
        {"parseInt('1e3')", "1"},
        {"parseInt(0.0000005)", "0"},
        {"parseInt('123', '')", "123"},
        // The member of Number passes any radix on.
        {"Number.parseInt('zz', 40)", "1435"},
        {"Number.parseInt('000', 1)", "0"},
        {"Number.parseInt('1', 1)", "NaN"},
        {"Number.parseInt('101', -2)", "NaN"},
        {"Number.parseInt('12', 1e18)", "1e+18"},
        {"Number.parseInt('12', 40) + parseInt('12', 40)", "54"},
        {"Number.parseInt('0x1f')", "31"},
        {"Number.parseInt('12', NaN)", "NaN"},
    });
}

// A digit run reads as the double nearest to its exact value: strtod, which rounds
// correctly, gives the expected value for decimal and hexadecimal runs.
TEST(ParseTest, ParseIntRoundsOnce) {
    // 2^53 + 1 and 2^53 + 3 are ties that go down and up, each to the even mantissa. 1 with 400
    // zeros passes bigNat's 1100 bits and becomes an infinity there, while the 3000 leading zeros
    // add no limbs and leave 7.
    const std::vector<std::string> decimal = {
        std::string(30, '9'),
        "9007199254740993",
        "9007199254740995",
        "9007199254740993000000000000000001",
        "123456789012345678901234567890123456789",
        "1" + std::string(308, '0'),
        "17976931348623158" + std::string(292, '0'),
        "17976931348623157" + std::string(292, '0'),
        "1" + std::string(400, '0'),
        std::string(3000, '0') + "7",
    };
    const std::vector<std::string> hex = {
        "20000000000001",   "20000000000003",   "200000000000010000000001",
        "fffffffffffff800", "fffffffffffffc00", "1" + std::string(260, '0'),
    };
    VM vm;
    for (const std::string& d : decimal) {
        const double want = std::strtod(d.c_str(), nullptr);
        EXPECT_EQ(testing::resultOn(vm, "parseInt('" + d + "')"), numText(want)) << d;
        EXPECT_EQ(testing::resultOn(vm, "parseInt('-" + d + "', 10)"), numText(-want)) << d;
    }
    for (const std::string& h : hex) {
        const double want = std::strtod(("0x" + h).c_str(), nullptr);
        EXPECT_EQ(testing::resultOn(vm, "parseInt('0x" + h + "')"), numText(want)) << h;
        EXPECT_EQ(testing::resultOn(vm, "parseInt('" + h + "', 16)"), numText(want)) << h;
    }
    // Other radices, where summing digit by digit in doubles lands one off the nearest.
    testing::runTableShared({
        {"parseInt('1020110122002210212221220112121201021120122221', 3)", "3.662024536517284e+21"},
        {"Number.parseInt('1035406146323503025644435114106146413426423254', 7)",
         "1.1530216415351662e+38"},
        {"parseInt('10ow8xzdr3unzcwqvmqm0yylt1ebzb5zg2451s0hfh7bmi', 36)",
         "1.1012250680259833e+70"},
    });
}

TEST(ParseTest, ParseFloat) {
    // decimalPrefix cuts the text before strtod sees it, so Infinity, NaN and 0x10, which strtod
    // would read itself, give NaN, NaN and 0. An exponent without digits is left out: '1e+' reads
    // as 1. 2e-324 is under half the smallest subnormal and rounds to 0.
    testing::runTableShared({
        {"parseFloat('1e5x')", "100000"},
        {"parseFloat('1.2.3')", "1.2"},
        {"parseFloat('.5')", "0.5"},
        {"parseFloat('-.5e1')", "-5"},
        {"parseFloat('5.')", "5"},
        {"parseFloat('1.e2')", "100"},
        {"parseFloat('1e')", "1"},
        {"parseFloat('1e+')", "1"},
        {"parseFloat('1e-2-3')", "0.01"},
        {"parseFloat('1-2')", "1"},
        {"parseFloat('e5')", "NaN"},
        {"parseFloat('.')", "NaN"},
        {"parseFloat('+')", "NaN"},
        {"parseFloat('-.e1')", "NaN"},
        {"parseFloat('Infinity')", "NaN"},
        {"parseFloat('-Infinity')", "NaN"},
        {"parseFloat('NaN')", "NaN"},
        {"parseFloat('0x10')", "0"},
        {"parseFloat('1e400')", "Infinity"},
        {"parseFloat('-1e400')", "-Infinity"},
        {"1 / parseFloat('-1e-400')", "-Infinity"},
        {"parseFloat('4.9e-324') === 5e-324", "true"},
        {"parseFloat('2e-324')", "0"},
        {"parseFloat('\\u2003 +3.25 \\u3000')", "3.25"},
        {"parseFloat('0.1000000000000000055511151231257827')", "0.1"},
        {"parseFloat(undefined)", "NaN"},
        {"parseFloat()", "NaN"},
        {"parseFloat([1.5, 2])", "1.5"},
        {"Number.parseFloat('2.5rem')", "2.5"},
        {"Number.parseFloat()", "NaN"},
    });
}

TEST(ParseTest, IsNaN) {
    // A missing argument is answered before any conversion, so isNaN() is true although
    // isNaN(undefined) is false: toNum does not turn undefined, {} or [] into NaN.
    testing::runTableShared({
        {"isNaN()", "true"},
        {"isNaN(undefined)", "false"},
        {"isNaN('abc')", "true"},
        {"isNaN('0x1A')", "false"},
        {"isNaN(' 12 ')", "false"},
        {"isNaN({})", "false"},
        {"isNaN([])", "false"},
        {"isNaN(NaN)", "true"},
    });
}

}  // namespace
}  // namespace zelko::js
