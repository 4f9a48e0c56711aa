#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "web/js/convert.h"
#include "web/js/js_testing.h"
#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {
namespace {

using testing::evalCase;

// The same double: both NaN, or equal with the same sign (so -0 differs from 0).
::testing::AssertionResult sameNumber(double got, double want) {
    if (std::isnan(got) && std::isnan(want)) return ::testing::AssertionSuccess();
    if (got == want && std::signbit(got) == std::signbit(want)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << numText(got) << " (signbit "
                                         << std::signbit(got) << "), want " << numText(want);
}

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(ArrayCtorTest, CallAndNew) {
    testing::runTableShared({
        {"Array(3).length", "3"},
        {"Array(3)", ",,"},
        {"Array(3)[0] === undefined", "true"},
        {"new Array(3).length", "3"},
        {"Array('3').length + ':' + Array('3')[0]", "1:3"},
        {"Array(2.7).length", "2"},
        {"Array(-1).length", "0"},
        {"Array(-0).length", "0"},
        {"Array(NaN).length", "0"},
        {"Array(Infinity).length", "0"},
        {"Array(4194305).length", "0"},
        {"Array(1e300).length", "0"},
        {"Array(4194304).length", "4194304"},
        {"Array().length", "0"},
        {"Array(1, 2)", "1,2"},
        {"new Array(1, 2)", "1,2"},
        {"Array(true)", "true"},
        {"Array([1, 2]).length", "1"},
        {"Array.name", "Array"},
        {"typeof new Array()", "object"},
    });
}

TEST(ArrayCtorTest, Statics) {
    testing::runTableShared({
        {"Array.isArray([])", "true"},
        {"Array.isArray({length: 0})", "false"},
        {"Array.isArray('ab')", "false"},
        {"Array.isArray()", "false"},
        {"Array.of(1, 'a')", "1,a"},
        {"Array.of(3).length", "1"},
        {"Array.of().length", "0"},
        {"Array.from('a\\u00e9').length", "2"},
        {"Array.from('a\\u00e9')[1] === '\\u00e9'", "true"},
        {"Array.from([1, 2], function (x) { return x * 2 })", "2,4"},
        {"Array.from(['a', 'b'], (x, i) => x + i)", "a0,b1"},
        {"Array.from([1, 2], Math.max)", "1,2"},
        {"Array.from([1], 'not a function')", "1"},
        {"Array.from([1], x => x + 1, 'third')", "2"},
        {"Array.from({length: 3, 0: 'x', 2: 'z'})", "x,,z"},
        {"Array.from({length: 2.5}).length", "2"},
        {"Array.from({length: -1}).length", "0"},
        {"Array.from({a: 1}).length", "0"},
        {"Array.from({}).length", "0"},
        {"Array.from(5).length", "0"},
        {"Array.from().length", "0"},
        {"var a = [1]; var b = Array.from(a); b[0] = 2; a[0]", "1"},
        {"Array.from({length: 1e9}).length", "4194304"},
    });
}

TEST(NumberCtorTest, CallAndNew) {
    testing::runTableShared({
        {"Number()", "0"},
        {"Number(undefined)", "0"},
        {"Number(null)", "0"},
        {"Number(true)", "1"},
        {"Number('')", "0"},
        {"Number(' 12 ')", "12"},
        {"Number('0x1F')", "31"},
        {"Number(' 0x10 ')", "16"},
        {"Number('abc')", "NaN"},
        {"Number([])", "0"},
        {"Number({})", "0"},
        {"Number(5)", "5"},
        {"typeof Number(5)", "number"},
        {"typeof new Number(5)", "object"},
        {"new Number(5)", "[object Object]"},
        {"new Number(5) instanceof Number", "true"},
        {"Number.name", "Number"},
    });
}

TEST(NumberCtorTest, StaticsAndGlobals) {
    testing::runTableShared({
        {"Number.MAX_SAFE_INTEGER", "9.007199254740991e+15"},
        {"Number.MAX_SAFE_INTEGER === Math.pow(2, 53) - 1", "true"},
        {"Number.MIN_SAFE_INTEGER === -Number.MAX_SAFE_INTEGER", "true"},
        {"Number.MAX_VALUE", "1.7976931348623157e+308"},
        {"Number.MAX_VALUE * 2", "Infinity"},
        {"Number.MIN_VALUE === 5e-324 && Number.MIN_VALUE / 2", "0"},
        {"Number.EPSILON === Math.pow(2, -52)", "true"},
        {"Number.POSITIVE_INFINITY", "Infinity"},
        {"Number.NEGATIVE_INFINITY", "-Infinity"},
        {"Number.NaN", "NaN"},
        {"Number.isInteger(5)", "true"},
        {"Number.isInteger(-0)", "true"},
        {"Number.isInteger('5')", "false"},
        {"Number.isInteger(5.5)", "false"},
        {"Number.isInteger(Infinity)", "false"},
        {"Number.isInteger(NaN)", "false"},
        {"Number.isInteger()", "false"},
        {"Number.isSafeInteger(Math.pow(2, 53))", "false"},
        {"Number.isSafeInteger(9007199254740991)", "true"},
        {"Number.isSafeInteger(-9007199254740991)", "true"},
        {"Number.isSafeInteger(1.5)", "false"},
        {"Number.isSafeInteger(Infinity)", "false"},
        {"Number.isSafeInteger('1')", "false"},
        {"Number.isFinite('12')", "false"},
        {"Number.isFinite(12)", "true"},
        {"Number.isFinite(Infinity)", "false"},
        {"Number.isFinite(NaN)", "false"},
        {"Number.isNaN(NaN)", "true"},
        {"Number.isNaN('abc')", "false"},
        {"Number.isNaN()", "false"},
        {"NaN", "NaN"},
        {"Infinity", "Infinity"},
        {"-Infinity", "-Infinity"},
        {"isFinite('12')", "true"},
        {"isFinite()", "true"},
        {"isFinite(null)", "true"},
        {"isFinite('abc')", "false"},
        {"isFinite(Infinity)", "false"},
        {"isFinite(NaN)", "false"},
    });
}

// Each one-argument member, against the C library's function on the same input.
TEST(MathTest, UnaryMembersMatchLibm) {
    struct fnCase {
        const char* name;
        double (*fn)(double);
    };
    const fnCase fns[] = {
        {"floor", [](double x) { return std::floor(x); }},
        {"ceil", [](double x) { return std::ceil(x); }},
        {"abs", [](double x) { return std::fabs(x); }},
        {"sqrt", [](double x) { return std::sqrt(x); }},
        {"cbrt", [](double x) { return std::cbrt(x); }},
        {"sin", [](double x) { return std::sin(x); }},
        {"cos", [](double x) { return std::cos(x); }},
        {"tan", [](double x) { return std::tan(x); }},
        {"asin", [](double x) { return std::asin(x); }},
        {"acos", [](double x) { return std::acos(x); }},
        {"atan", [](double x) { return std::atan(x); }},
        {"sinh", [](double x) { return std::sinh(x); }},
        {"cosh", [](double x) { return std::cosh(x); }},
        {"tanh", [](double x) { return std::tanh(x); }},
        {"log", [](double x) { return std::log(x); }},
        {"log2", [](double x) { return std::log2(x); }},
        {"log10", [](double x) { return std::log10(x); }},
        {"log1p", [](double x) { return std::log1p(x); }},
        {"exp", [](double x) { return std::exp(x); }},
        {"expm1", [](double x) { return std::expm1(x); }},
        {"trunc", [](double x) { return std::trunc(x); }},
    };
    struct input {
        const char* src;
        double v;
    };
    const input inputs[] = {
        {"0", 0},
        {"-0", -0.0},
        {"0.5", 0.5},
        {"-0.5", -0.5},
        {"1", 1},
        {"-1", -1},
        {"2.5", 2.5},
        {"-3.7", -3.7},
        {"10", 10},
        {"1e-10", 1e-10},
        {"-1e-300", -1e-300},
        {"710", 710},
        {"1e308", 1e308},
        {"-1e308", -1e308},
        {"Infinity", INFINITY},
        {"-Infinity", -INFINITY},
        {"NaN", NAN},
        {"'4'", 4},
        {"[]", 0},
    };
    VM vm;
    for (const fnCase& f : fns) {
        for (const input& in : inputs) {
            const std::string src = "Math." + std::string(f.name) + "(" + in.src + ")";
            Value v = vm.Eval(src);
            ASSERT_FALSE(vm.Err().has_value()) << src;
            ASSERT_TRUE(v.isNumber()) << src;
            EXPECT_TRUE(sameNumber(v.number(), f.fn(in.v))) << src;
        }
        // A missing argument counts as 0.
        Value v = vm.Eval("Math." + std::string(f.name) + "()");
        EXPECT_TRUE(sameNumber(v.number(), f.fn(0))) << f.name;
    }
}

// Script source for `d`; numText drops the sign of a zero.
std::string literal(double d) {
    return d == 0 && std::signbit(d) ? "-0" : numText(d);
}

TEST(MathTest, BinaryMembersMatchLibm) {
    const double xs[] = {0, -0.0, 1, -1, 2, 0.5, -2.5, 3, 1e300, INFINITY, -INFINITY, NAN};
    VM vm;
    for (double y : xs) {
        for (double x : xs) {
            const std::string call = "(" + literal(y) + ", " + literal(x) + ")";
            Value a = vm.Eval("Math.atan2" + call);
            EXPECT_TRUE(sameNumber(a.number(), std::atan2(y, x))) << "atan2" << call;
            Value p = vm.Eval("Math.pow" + call);
            EXPECT_TRUE(sameNumber(p.number(), std::pow(y, x))) << "pow" << call;
        }
    }
}

TEST(MathTest, Edges) {
    testing::runTableShared({
        {"Math.sqrt()", "0"},
        {"Math.log()", "-Infinity"},
        {"Math.cos()", "1"},
        {"Math.log(-1)", "NaN"},
        {"1 / Math.sqrt(-0)", "-Infinity"},
        {"Math.abs('-2')", "2"},
        {"Math.floor('x')", "NaN"},
        {"Math.round(2.5)", "3"},
        {"Math.round(-2.5)", "-2"},
        {"Math.round(0.49999999999999994)", "1"},
        {"Math.round(-0.2)", "0"},
        {"Math.round(1.4)", "1"},
        {"Math.round()", "0"},
        {"Math.sign(-3)", "-1"},
        {"Math.sign(0.001)", "1"},
        {"1 / Math.sign(-0)", "-Infinity"},
        {"1 / Math.sign(0)", "Infinity"},
        {"Math.sign(NaN)", "NaN"},
        {"Math.sign(-Infinity)", "-1"},
        {"Math.fround(5.5)", "5.5"},
        {"Math.fround(5.05)", "5.050000190734863"},
        {"Math.fround(1e40)", "Infinity"},
        {"Math.fround(-1e-50) === 0 && 1 / Math.fround(-1e-50)", "-Infinity"},
        {"Math.fround(16777217)", "16777216"},
        {"Math.fround(16777219)", "16777220"},
        {"Math.fround(NaN)", "NaN"},
        {"Math.atan2()", "0"},
        {"Math.pow(NaN, 0)", "1"},
        {"Math.pow(1, NaN)", "1"},
        {"Math.pow(-1, Infinity)", "1"},
        {"Math.pow(2)", "1"},
        {"Math.pow('2', '10')", "1024"},
        {"Math.hypot(3, 4)", "5"},
        {"Math.hypot(1e200, 1e200)", "Infinity"},
        {"Math.hypot()", "0"},
        {"Math.hypot(-5)", "5"},
        {"Math.hypot(NaN, Infinity)", "NaN"},
        {"Math.hypot(Infinity, NaN)", "NaN"},
        {"Math.hypot('3', '4')", "5"},
        {"Math.hypot(3, [4])", "3"},
        {"Math.max()", "-Infinity"},
        {"Math.min()", "Infinity"},
        {"Math.max(1, NaN, 3)", "NaN"},
        {"Math.min(NaN, 1)", "NaN"},
        {"Math.min('2', 1)", "1"},
        {"Math.max(1, '7', 3)", "7"},
        {"Math.max(undefined)", "0"},
        {"1 / Math.max(-0, 0)", "-Infinity"},
        {"1 / Math.max(0, -0)", "Infinity"},
        {"1 / Math.min(0, -0)", "Infinity"},
        {"1 / Math.min(-0, 0)", "-Infinity"},
    });
}

TEST(MathTest, ConstantsAndMembers) {
    testing::runTableShared({
        {"Math.E", "2.718281828459045"},
        {"Math.PI", "3.141592653589793"},
        {"Math.LN2", "0.6931471805599453"},
        {"Math.LN10", "2.302585092994046"},
        {"Math.LOG2E", "1.4426950408889634"},
        {"Math.LOG10E", "0.4342944819032518"},
        {"Math.SQRT2", "1.4142135623730951"},
        {"Math.SQRT1_2", "0.7071067811865476"},
        {"typeof Math", "object"},
        {"Math.missing", "undefined"},
    });
    VM vm;
    for (const char* name :
         {"floor", "ceil",  "abs",   "sqrt",  "cbrt",  "sin",   "cos",    "tan",
          "asin",  "acos",  "atan",  "sinh",  "cosh",  "tanh",  "log",    "log2",
          "log10", "log1p", "exp",   "expm1", "trunc", "sign",  "fround", "round",
          "atan2", "pow",   "hypot", "max",   "min",   "random"}) {
        EXPECT_EQ(testing::resultOn(vm, "typeof Math." + std::string(name)), "function") << name;
    }
}

TEST(MathTest, Random) {
    VM vm;
    Value v = vm.Eval(
        "var lo = 1, hi = 0, sum = 0, n = 2000, same = 0, last = -1;"
        "for (var i = 0; i < n; i++) {"
        "  var r = Math.random();"
        "  if (r < lo) lo = r; if (r > hi) hi = r; sum += r;"
        "  if (r === last) same++; last = r;"
        "}"
        "[lo >= 0, hi < 1, sum / n > 0.45 && sum / n < 0.55, same, lo < 0.01, hi > 0.99]");
    ASSERT_FALSE(vm.Err().has_value()) << vm.Err()->Message();
    EXPECT_EQ(toStr(v), "true,true,true,0,true,true");
    // One generator for the process: two interpreters do not repeat each other.
    VM other;
    EXPECT_NE(testing::resultOn(vm, "Math.random()"), testing::resultOn(other, "Math.random()"));
}

TEST(StringCtorTest, CallAndNew) {
    testing::runTableShared({
        {"String()", ""},
        {"String(undefined)", "undefined"},
        {"String(null)", "undefined"},
        {"String(12.5)", "12.5"},
        {"String([1, [2, 3]])", "1,2,3"},
        {"String({})", "[object Object]"},
        {"typeof String(1)", "string"},
        {"typeof new String('x')", "object"},
        {"new String('x') instanceof String", "true"},
        {"String.name", "String"},
    });
}

TEST(StringCtorTest, FromCharCode) {
    testing::runTableShared({
        {"String.fromCharCode(65, 66)", "AB"},
        {"String.fromCharCode()", ""},
        {"String.fromCharCode('66', 65.9)", "BA"},
        {"String.fromCharCode(65 + 4294967296)", "A"},
        {"String.fromCharCode(0xD83D, 0xDE00)", kFFFD + kFFFD},
        {"String.fromCharCode(NaN)", std::string(1, '\0')},
        {"String.fromCharCode(-1)", kFFFD},
        {"String.fromCharCode(4294967295)", kFFFD},
        {"String.fromCharCode(0x110000)", kFFFD},
        {"String.fromCharCode(4294967296 + 0x10FFFF)", "\xF4\x8F\xBF\xBF"},
        {"String.fromCodePoint(0x1F600)", "\xF0\x9F\x98\x80"},
        {"String.fromCodePoint(0xE9, 0x7FF, 0x800)", "\xC3\xA9\xDF\xBF\xE0\xA0\x80"},
        {"String.fromCodePoint(0xDFFF, 0xE000)", kFFFD + "\xEE\x80\x80"},
        {"String.fromCodePoint(Infinity)", std::string(1, '\0')},
    });
}

TEST(StringCtorTest, Raw) {
    testing::runTableShared({
        {R"(String.raw`a\n${1}b${'x' + 2}c`)", R"(a\n1bx2c)"},
        {R"(String.raw`\u00e9${1}`)", R"(\u00e91)"},
        {"String.raw`plain`", "plain"},
        {"String.raw(['a', 'b'], 1, 2, 3)", "a1b2"},
        {"String.raw(['a', 'b', 'c'], 1)", "a1bc"},
        {"String.raw('abc', '-', '+')", "a-b+c"},
        {"String.raw({raw: ['x', 'y']}, 1)", ""},
        {"String.raw({length: 2, 0: 'p', 1: 'q'}, '|')", "p|q"},
        {"String.raw()", ""},
        {"String.raw([])", ""},
    });
}

TEST(BooleanCtorTest, CallAndNew) {
    testing::runTableShared({
        {"Boolean()", "false"},
        {"Boolean('0')", "true"},
        {"Boolean('false')", "true"},
        {"Boolean([])", "true"},
        {"Boolean({})", "true"},
        {"Boolean(NaN)", "false"},
        {"Boolean(-0)", "false"},
        {"Boolean('')", "false"},
        {"Boolean(undefined)", "false"},
        {"typeof Boolean(1)", "boolean"},
        {"typeof new Boolean(false)", "object"},
        {"new Boolean(false) instanceof Boolean", "true"},
        {"Boolean.name", "Boolean"},
    });
}

TEST(SymbolCtorTest, SymbolsAreStrings) {
    testing::runTableShared({
        {"Symbol('x') === Symbol.for('x')", "true"},
        {"Symbol('x') === Symbol('y')", "false"},
        {"Symbol()", "@@symbol:undefined"},
        {"Symbol.for()", "@@symbol:undefined"},
        {"Symbol(1)", "@@symbol:1"},
        {"typeof Symbol('x')", "string"},
        {"Symbol.iterator", "@@iterator"},
        {"Symbol.asyncIterator", "@@asyncIterator"},
        {"var o = {}; o[Symbol.iterator] = 1; o['@@iterator']", "1"},
        {"typeof new Symbol('x')", "object"},
        {"Symbol.name", "Symbol"},
    });
}

// Texts built from script-supplied pieces stop at the string-length limit.
TEST(StringCtorTest, LongResultsHitTheLimit) {
    VM vm;
    const std::string big = "var s = 'x'; for (var i = 0; i < 23; i++) s = s + s; ";
    EXPECT_EQ(testing::resultOn(vm, big + "String.raw({length: 1, 0: s}).length"), "8388608");
    EXPECT_EQ(testing::resultOn(
                  vm, big + "try { String.raw({length: 2, 0: s, 1: 'y'}) } catch (e) { 0 }"),
              "!js: script exceeded max string length");
    EXPECT_EQ(testing::resultOn(vm, big + "try { Symbol(s) } catch (e) { 0 }"),
              "!js: script exceeded max string length");
    // Code points 0 to 2499999 take more than 8 MiB as UTF-8.
    EXPECT_EQ(testing::resultOn(vm,
                                "var cs = Array.from({length: 2500000}, Math.max);"
                                "try { String.fromCodePoint(...cs) } catch (e) { 0 }"),
              "!js: script exceeded max string length");
}

}  // namespace
}  // namespace zelko::js
