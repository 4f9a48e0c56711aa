#include "web/js/convert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "web/js/heap.h"
#include "web/js/value.h"

namespace zelko::js {

// GoogleTest finds a PrintTo by argument-dependent lookup, which does not look into an unnamed
// namespace, so this one stands before it. The bytes go out as they are, with no escapes.
void PrintTo(const Str& s, std::ostream* os) {
    *os << '"' << s.view() << '"';
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// NaN is unequal to itself, so a table that expects it needs std::isnan and not EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Value S(std::string_view s) {
    return Value::String(s);
}
Value N(double d) {
    return Value::Num(d);
}

Value Arr(Heap& h, std::vector<Value> e) {
    return NewArray(h, std::move(e));
}

// A host object of its own type, keyed by an underlying record so two cells can be one.
class fakeHost : public PropObject {
  public:
    explicit fakeHost(const void* id, std::vector<std::pair<std::string, Value>> props = {})
        : id_(id), props_(std::move(props)) {}
    // The flag tells a missing property from one that holds undefined. The scan stops at the first
    // match, so of two entries with one name the earlier wins.
    std::pair<Value, bool> GetProp(std::string_view name) override {
        for (auto& [k, v] : props_) {
            if (k == name) return {v, true};
        }
        return {Value(), false};
    }
    // Refuses every write, so the properties stay as the constructor got them.
    bool SetProp(std::string_view, Value) override { return false; }
    const void* Identity() const override { return id_; }

  private:
    // Used only as an address and never read through here. It may therefore point to any variable,
    // or be null where a test does not care about identity.
    const void* id_;
    std::vector<std::pair<std::string, Value>> props_;
};

// The same behaviour under a second type. A pair of fakeHost and otherHost with one Identity shows
// that strict equality needs the type to match as well as the record.
class otherHost : public fakeHost {
  public:
    using fakeHost::fakeHost;
};

// The result for -2^63 is the same whether it is converted or rejected, so a caller cannot tell
// that input from an overflow. The literal 9007199254740993.0 is 2^53 + 1, which no double holds;
// it is already 9007199254740992 when toInteger sees it.
TEST(ToIntegerTest, TruncatesAndSaturatesToTheSmallest) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct tc {
        double in;
        int64_t want;
    } cases[] = {
        {0, 0},
        {-0.0, 0},
        {2.9, 2},
        {-2.9, -2},
        {9007199254740993.0, 9007199254740992},
        {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
        {9223372036854775808.0, kMin},                 // 2^63 itself is out of range
        {-9223372036854775808.0, kMin},                // -2^63 is the smallest integer
        {-9223372036854777856.0, kMin},
        {1e300, kMin},
        {-1e300, kMin},
        {kInf, kMin},
        {-kInf, kMin},
        {kNaN, kMin},
        {-kNaN, kMin},
    };
    for (const tc& c : cases) EXPECT_EQ(toInteger(c.in), c.want) << c.in;
}

// Every bit pattern, NaN payloads and infinities included, goes through the integer
// conversions and the slice bounds without an out-of-range conversion (UBSan watches) and
// with results in range.
TEST(ToIntegerTest, AnyDoubleIsSafe) {
    // A linear congruential generator on an unsigned 64-bit state: overflow wraps by definition,
    // and the fixed seed gives the same 20000 patterns on each run.
    uint64_t x = 0x243F6A8885A308D3u;
    for (int i = 0; i < 20000; ++i) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        const double d = std::bit_cast<double>(x);
        const int64_t n = toInteger(d);
        // The smallest integer marks NaN, infinities and overflow, for which the two checks below
        // would mean nothing. For the rest, truncation never moves away from zero and drops less
        // than 1: 2.9 gives 2, with 2 <= 2.9 and a difference of 0.9.
        if (n != std::numeric_limits<int64_t>::min()) {
            EXPECT_LE(std::fabs(static_cast<double>(n)), std::fabs(d));
            EXPECT_LT(std::fabs(d - static_cast<double>(n)), 1.0);
        }
        // The cast back to unsigned compares the bits, so -1 and 4294967295 agree.
        EXPECT_EQ(static_cast<uint32_t>(toInt32(N(d))), toUint32(N(d)));
        // The shift by 7 leaves the top seven bits as they were, so both arguments share their
        // sign and the upper six exponent bits, while the lower bits usually differ. Start and end
        // are thus often of a similar size.
        const Value args[] = {N(d), N(std::bit_cast<double>(x ^ (x >> 7)))};
        auto [start, end] = sliceBounds(args, 1000);
        EXPECT_LE(0, start);
        EXPECT_LE(start, end);
        EXPECT_LE(end, 1000);
    }
}

// Each row gives one bit pattern in both readings. -3.7 is truncated to -3 first, and 2^32 - 3 is
// 4294967293. 4294967301 loses its 33rd bit and leaves 5. 2147483648 has only the top bit set,
// which reads as INT32_MIN when signed.
TEST(ToUint32Test, LowBitsOfTheIntegerConversion) {
    struct tc {
        Value in;
        uint32_t u;
        int32_t i;
    } cases[] = {
        {N(-1), 4294967295u, -1},
        {N(4294967296.0 + 5), 5, 5},
        {N(2147483648.0), 2147483648u, INT32_MIN},
        {N(2147483647.0), 2147483647u, INT32_MAX},
        {N(kNaN), 0, 0},
        {N(kInf), 0, 0},
        {N(-kInf), 0, 0},
        {N(1e19), 0, 0},  // beyond 2^63: the smallest integer, whose low bits are 0
        {N(-3.7), 4294967293u, -3},
        {S("12"), 12, 12},
        {Value(), 0, 0},
        {Value::Bool(true), 1, 1},
    };
    for (const tc& c : cases) {
        EXPECT_EQ(toUint32(c.in), c.u) << toStr(c.in);
        EXPECT_EQ(toInt32(c.in), c.i) << toStr(c.in);
    }
}

// Blank text is 0, while text that is not a number is NaN. An underscore is accepted only singly
// between digits. Decimal overflow gives NaN and not infinity, which only the spelled-out words
// produce. A hexadecimal exponent counts powers of two: "+0x1.8p1" is 1.5 times 2, or 3.
TEST(ToNumTest, Strings) {
    struct tc {
        const char* in;
        double want;
    } cases[] = {
        {"", 0},
        {"   ", 0},
        {" 12 ", 12},
        {"\t\n12\xC2\xA0", 12},  // Unicode white space at the ends
        {"0x10", 16},
        {"0X1f", 31},
        {"0x", kNaN},
        {"0xg", kNaN},
        {"0x-1", kNaN},
        {"0x_1", kNaN},
        {"0x1p3", kNaN},  // no power-of-two exponent without a sign
        {"0xffffffffffffffff", 18446744073709551615.0},
        {"0x10000000000000000", kNaN},  // beyond 64 bits
        {"-0x1p3", -8},
        {"-0x10", kNaN},  // a signed hexadecimal mantissa needs its exponent
        {"-0x", kNaN},
        {"+0x1.8p1", 3},
        {"1e400", kNaN},
        {"-1e400", kNaN},
        {"1_000", 1000},
        {"1__000", kNaN},
        {"_1", kNaN},
        {"1_", kNaN},
        {"inf", kInf},
        {"-Infinity", -kInf},
        {"+INF", kInf},
        {"nan", kNaN},
        {"12px", kNaN},
        {".5", 0.5},
        {"5.", 5},
        {"-1.5e-3", -0.0015},
        {"1e", kNaN},
        {"+", kNaN},
        {"1 2", kNaN},
    };
    for (const tc& c : cases) {
        const double got = toNum(S(c.in));
        // A wanted NaN stands for "not a number" in the table and takes its own branch, since
        // EXPECT_EQ would fail even on the right answer.
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(got)) << '"' << c.in << "\" gave " << got;
        } else {
            EXPECT_EQ(got, c.want) << '"' << c.in << '"';
        }
    }
}

// Arrays, plain objects and functions give 0 whatever they hold: [5] is 0, although its text "5"
// would convert to 5. Code that wants the number in an array's text must call toStr first.
TEST(ToNumTest, OtherKinds) {
    Heap h;
    EXPECT_EQ(toNum(Value()), 0);
    EXPECT_EQ(toNum(Value::Bool(true)), 1);
    EXPECT_EQ(toNum(Value::Bool(false)), 0);
    EXPECT_EQ(toNum(Value::Int(-7)), -7);
    EXPECT_EQ(toNum(Arr(h, {N(5)})), 0);
    EXPECT_EQ(toNum(NewObject(h)), 0);
    EXPECT_EQ(toNum(Value(NewNative(h, [](Args) { return Value(); }))), 0);
}

// Only whole numbers of 15 zeros or more take an exponent: 999999999999999 is written out and 1e15
// is not. A fraction stays plain at any size, so 4503599627370495.5 keeps all its digits and 1e-7
// becomes "0.0000001". Negative zero loses its sign.
TEST(NumTextTest, TextsOfNumbers) {
    struct tc {
        double in;
        const char* want;
    } cases[] = {
        {1, "1"},
        {-0.0, "0"},
        {0, "0"},
        {-42, "-42"},
        {0.1, "0.1"},
        {-0.5, "-0.5"},
        {1.5, "1.5"},
        {123.456, "123.456"},
        {1e-7, "0.0000001"},
        {1.25e-10, "0.000000000125"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1e+21"},
        {1e15, "1e+15"},
        {999999999999999, "999999999999999"},
        {-999999999999999, "-999999999999999"},
        {-1e15, "-1e+15"},
        {1.5e15, "1.5e+15"},
        {9007199254740992.0, "9.007199254740992e+15"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {1e100, "1e+100"},
        {4503599627370495.5, "4503599627370495.5"},
        {kNaN, "NaN"},
        {kInf, "Infinity"},
        {-kInf, "-Infinity"},
    };
    for (const tc& c : cases) EXPECT_EQ(numText(c.in), c.want) << c.want;
    EXPECT_EQ(toStr(N(1)), "1");
    // This is -(2^53 + 1), which would come out ending in 992 if the text were made by way of a
    // double.
    EXPECT_EQ(toStr(Value::Int(-9007199254740993)), "-9007199254740993");

    // The smallest denormal: a point followed by 323 zeros and a 5.
    EXPECT_EQ(numText(5e-324), "0." + std::string(323, '0') + "5");
}

// The significant digits of a number's text: no sign, point, exponent or zeros at the ends.
std::string sigDigits(std::string_view text) {
    std::string d;
    // Cutting at the exponent keeps its digits out of the result. Without an exponent the search
    // gives npos, and substr then takes the whole text.
    for (char c : text.substr(0, text.find_first_of("eE"))) {
        if (c >= '0' && c <= '9') d += c;
    }
    // "0.0000001" has become "00000001" here and ends as "1", the same as "1e-07" does. For a text
    // of zeros alone, this erase empties the string, and on the next line npos + 1 wraps to 0, so
    // that erase has nothing left to remove.
    d.erase(0, d.find_first_not_of('0'));
    d.erase(d.find_last_not_of('0') + 1);
    return d;
}

// Every text reads back as the same double with the digits of the shortest printf "%.*g"
// precision that reads back; exponent form exactly for whole numbers from 10 to the 15th.
TEST(NumTextTest, ShortestRoundTrip) {
    std::vector<double> cases = {0.1,
                                 0.2,
                                 1.0 / 3,
                                 2.0 / 3,
                                 123.456,
                                 1e-7,
                                 5e-324,
                                 1e-300,
                                 0.007,
                                 3.14159,
                                 1e22,
                                 2e15,
                                 123e18,
                                 1e-6,
                                 -1.1,
                                 1e21,
                                 4.35,
                                 1e16,
                                 7e-10,
                                 2.5e-5,
                                 1e23,
                                 5e-7,
                                 123.5e15,
                                 2.2250738585072014e-308,
                                 1.7976931348623157e308};
    // And doubles from every part of the range, by their bit patterns.
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 3000; ++i) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        const double d = std::bit_cast<double>(x);
        // NaN is left out because it never equals what strtod reads back, and the infinities
        // because the digit comparison has no meaning for them.
        if (std::isfinite(d)) cases.push_back(d);
        // The shift leaves 53 bits, which a double holds exactly. The values run up to 2^53 - 1,
        // about 9.007e15, so they can fall on both sides of the 1e15 border where the exponent
        // form begins.
        cases.push_back(static_cast<double>(static_cast<int64_t>(x >> 11)));  // whole numbers
    }
    for (double d : cases) {
        const std::string got = numText(d);
        ASSERT_EQ(std::strtod(got.c_str(), nullptr), d) << got;
        std::string shortest;
        // Seventeen significant digits identify any finite double, so the loop finds a text at the
        // latest on its last pass and `shortest` is not left empty.
        for (int p = 1; p <= 17; ++p) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*g", p, d);
            if (std::strtod(buf, nullptr) == d) {
                shortest = buf;
                break;
            }
        }
        // Compares digits and not whole texts, since printf places the point and exponent by other
        // rules. The digits themselves must match, not just their number: where several texts of
        // the shortest length read back, numText has to choose the one printf does.
        EXPECT_EQ(sigDigits(got), sigDigits(shortest)) << got << " against " << shortest;
        const bool whole = std::trunc(d) == d;
        EXPECT_EQ(got.find('e') != std::string::npos, whole && std::fabs(d) >= 1e15) << got;
        if (whole && std::fabs(d) < 1e15) {
            EXPECT_EQ(got.find('.'), std::string::npos) << got;
        }
    }
}

// An undefined element adds no text between its commas, although undefined by itself gives
// "undefined". A nested array adds its own commas and no brackets, so [1, [2, 3]] reads like a
// flat list.
TEST(ToStrTest, Kinds) {
    Heap h;
    auto fn = h.New<natObj>();
    struct tc {
        Value in;
        const char* want;
    } cases[] = {
        {Value(), "undefined"},
        {Value::Bool(true), "true"},
        {Value::Bool(false), "false"},
        {S("a b"), "a b"},
        {NewObject(h), "[object Object]"},
        {Arr(h, {N(1), Value(), N(3)}), "1,,3"},
        {Arr(h, {N(1), Arr(h, {N(2), N(3)})}), "1,2,3"},
        {Arr(h, {}), ""},
        {Arr(h, {S("x"), Value::Bool(false), NewObject(h)}), "x,false,[object Object]"},
        {Value(fn), "function () {}"},
        {Value(NewNative(h, [](Args) { return Value(); })), "function () {}"},
        {Value(h.New<fakeHost>(nullptr)), "[object Object]"},
    };
    for (const tc& c : cases) EXPECT_EQ(toStr(c.in), c.want);
}

// A self-containing array converts to "[...]" where it meets itself again, however it is
// nested; one nested beyond the depth bound is cut the same way.
TEST(ToStrTest, SelfContainingArraysAreCut) {
    Heap h;
    Value a = Arr(h, {N(1)});
    a.as<Array>()->Elems.push_back(a);
    EXPECT_EQ(toStr(a), "1,[...]");

    Value b = Arr(h, {});
    Value c = Arr(h, {b, b});
    // b now holds c, and c holds b twice. From b, both elements of c meet the array still being
    // converted and are cut. From c, b is finished before its second turn and is written out
    // again, so the mark covers only arrays currently open and not all arrays seen.
    b.as<Array>()->Elems = {S("x"), c};
    EXPECT_EQ(toStr(b), "x,[...],[...]");
    EXPECT_EQ(toStr(c), "x,[...],x,[...]");

    Value deep = Arr(h, {N(7)});
    // Makes 75 nested arrays, past the bound of 64. Each has a single element, so no commas appear
    // around the cut.
    for (int i = 0; i < kMaxStrDepth + 10; ++i) deep = Arr(h, {deep});
    EXPECT_EQ(toStr(deep), "[...]");
    Value shallow = Arr(h, {N(7)});
    // Makes 64 arrays with the innermost one, exactly the bound, and the 7 is still reached. One
    // more would be cut.
    for (int i = 0; i < kMaxStrDepth - 1; ++i) shallow = Arr(h, {shallow});
    EXPECT_EQ(toStr(shallow), "7");

    // Shared, not cyclic, but doubling at each level: the text stops at the byte bound.
    Value wide = Arr(h, {S(std::string(1000, 'w'))});
    // Each pass doubles the text, so 1000 bytes would grow to about 10^15. The nesting is only 41
    // deep, below the depth bound, so the length limit alone has to stop the conversion.
    for (int i = 0; i < 40; ++i) wide = Arr(h, {wide, wide});
    EXPECT_EQ(toStr(wide).size(), kMaxStringLength);
}

// Truth goes by kind, not content, for anything held in the heap: an empty array is true. An
// accessor is the odd one, true although its type name is "undefined". The string "0" is true and
// only the empty string is false.
TEST(TruthTest, TruthinessAndTypeNames) {
    Heap h;
    auto acc = h.New<accessor>();
    struct tc {
        Value in;
        bool truthy;
        const char* type;
    } cases[] = {
        {Value(), false, "undefined"},
        {N(0), false, "number"},
        {N(-0.0), false, "number"},
        {N(kNaN), false, "number"},
        {N(0.5), true, "number"},
        {Value::Int(0), false, "number"},
        {Value::Int(3), true, "number"},
        {S(""), false, "string"},
        {S("0"), true, "string"},
        {Value::Bool(false), false, "boolean"},
        {Value::Bool(true), true, "boolean"},
        {NewObject(h), true, "object"},
        {Arr(h, {}), true, "object"},
        {Value(h.New<natObj>()), true, "function"},
        {Value(NewNative(h, [](Args) { return Value(); })), true, "function"},
        {Value(acc), true, "undefined"},
        {Value(h.New<mapVal>()), true, "object"},
        {Value(h.New<setVal>()), true, "object"},
        {Value(h.New<dateVal>()), true, "object"},
        {Value(h.New<regexpVal>()), true, "object"},
        {Value(h.New<promiseVal>()), true, "object"},
        {Value(h.New<fakeHost>(nullptr)), true, "object"},
    };
    for (const tc& c : cases) {
        EXPECT_EQ(isTruthy(c.in), c.truthy) << toStr(c.in);
        EXPECT_EQ(typeName(c.in), c.type) << toStr(c.in);
    }
}

// An end passed as undefined counts as 0, unlike one left out, which means the length. An end
// below the start is raised to it, so (3, 1) gives the empty range 3 to 3. Infinity becomes the
// smallest integer and clamps to 0. In the row (1.9, -1.5) the arguments truncate to 1 and -1, and
// -1 counts back from 5 to 4.
TEST(SliceBoundsTest, LengthFive) {
    struct tc {
        std::vector<Value> args;
        int64_t start, end;
    } cases[] = {
        {{}, 0, 5},
        {{N(-2)}, 3, 5},
        {{N(1), Value()}, 1, 1},
        {{N(3), N(1)}, 3, 3},
        {{N(kInf)}, 0, 5},
        {{N(-kInf)}, 0, 5},
        {{N(kNaN)}, 0, 5},
        {{N(1), N(kInf)}, 1, 1},
        {{N(-10)}, 0, 5},
        {{N(10)}, 5, 5},
        {{N(1.9), N(-1.5)}, 1, 4},
        {{S("2"), S("4")}, 2, 4},
        {{N(1e300), N(-1e300)}, 0, 0},
    };
    for (const tc& c : cases) {
        auto [s, e] = sliceBounds(c.args, 5);
        EXPECT_EQ(s, c.start);
        EXPECT_EQ(e, c.end);
    }
    auto [s, e] = sliceBounds({}, 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, 0);
}

// Loose equality of an array or object with a primitive goes by text, which is why [0] equals 0
// but not false. A native function or an accessor does not equal even itself, while the other heap
// kinds here do.
TEST(EqualityTest, StrictAndLoose) {
    Heap h;
    Value obj = NewObject(h);
    Value arr = Arr(h, {N(1), N(2)});
    Value fn = Value(h.New<natObj>());
    Value native = Value(NewNative(h, [](Args) { return Value(); }));
    Value map = Value(h.New<mapVal>());
    Value set = Value(h.New<setVal>());
    Value acc = Value(h.New<accessor>());
    // Only the addresses of these two serve, as identities for the host objects; their values play
    // no part.
    int element = 0, other = 0;
    Value host1 = Value(h.New<fakeHost>(&element));
    Value host2 = Value(h.New<fakeHost>(&element));  // a second binding of one element
    Value host3 = Value(h.New<fakeHost>(&other));
    Value host4 = Value(h.New<otherHost>(&element));
    struct tc {
        Value a, b;
        bool strict, loose;
    } cases[] = {
        {Value(), Value(), true, true},
        {Value(), N(0), false, false},
        {Value(), S(""), false, false},
        {N(kNaN), N(kNaN), false, false},
        {N(0), N(-0.0), true, true},
        {N(1), Value::Int(1), true, true},
        {S("1"), N(1), false, true},
        {S("1"), Value::Bool(true), false, true},
        {S("abc"), S("abc"), true, true},
        {S("a"), S("b"), false, false},
        {S(""), N(0), false, true},
        {Value::Bool(false), N(0), false, true},
        {obj, obj, true, true},
        {obj, NewObject(h), false, false},
        {arr, arr, true, true},
        {arr, S("1,2"), false, true},
        {Arr(h, {N(0)}), Value::Bool(false), false, false},  // "0" against "false"
        {Arr(h, {N(0)}), N(0), false, true},                 // "0" against "0"
        {obj, S("[object Object]"), false, true},
        {fn, fn, true, true},
        {native, native, false, false},
        {map, map, true, true},  // the library's kinds by identity
        {set, set, true, true},
        {map, set, false, false},
        {acc, acc, false, false},
        {host1, host1, true, true},
        {host1, host2, true, true},
        {host1, host3, false, false},
        {host1, host4, false, false},
        {host1, obj, false, false},
    };
    // Each pair is tried in both orders, so a rule written for one operand order only would fail
    // here.
    for (const tc& c : cases) {
        EXPECT_EQ(strictEq(c.a, c.b), c.strict) << toStr(c.a) << " === " << toStr(c.b);
        EXPECT_EQ(strictEq(c.b, c.a), c.strict) << toStr(c.b) << " === " << toStr(c.a);
        EXPECT_EQ(looseEq(c.a, c.b), c.loose) << toStr(c.a) << " == " << toStr(c.b);
        EXPECT_EQ(looseEq(c.b, c.a), c.loose) << toStr(c.b) << " == " << toStr(c.a);
    }
    // Only the NaN pair differs from strict equality. Both zeros still count as one value, and two
    // empty maps are still distinct.
    EXPECT_TRUE(sameValueZero(N(kNaN), N(kNaN)));
    EXPECT_TRUE(sameValueZero(N(0), N(-0.0)));
    EXPECT_TRUE(sameValueZero(map, map));
    EXPECT_FALSE(sameValueZero(map, Value(h.New<mapVal>())));
    EXPECT_TRUE(sameObject(nullptr, nullptr));
    EXPECT_FALSE(sameObject(obj.as<Object>(), nullptr));
    EXPECT_TRUE(sameObject(obj.as<Object>(), obj.as<Object>()));
}

// class A {}; class B extends A {}: B's prototype links to A's, and B's own prototype
// object stands for B in the test.
TEST(InstanceOfTest, PrototypeChains) {
    Heap h;
    // Builds what instanceOf reads of a class: a function object whose own "prototype" links to
    // the parent's through "__proto__". An undefined parent leaves the link out, which ends the
    // chain there.
    auto makeClass = [&](Value parentProto) {
        auto f = h.New<natObj>();
        f->isClass = true;
        Value proto = NewObject(h);
        if (!parentProto.isUndefined()) proto.as<Object>()->Set("__proto__", parentProto);
        proto.as<Object>()->Set("constructor", Value(f));
        f->EnsureProps(h).Set("prototype", proto);
        return Value(f);
    };
    Value a = makeClass(Value());
    Value b = makeClass(a.as<natObj>()->props->Get("prototype"));
    Value instB = NewObject(h);
    instB.as<Object>()->Set("__proto__", b.as<natObj>()->props->Get("prototype"));
    Value instA = NewObject(h);
    instA.as<Object>()->Set("__proto__", a.as<natObj>()->props->Get("prototype"));
    Value arrayCtor = makeClass(Value());

    EXPECT_TRUE(instanceOf(instB, b));
    EXPECT_TRUE(instanceOf(instB, a));
    EXPECT_TRUE(instanceOf(instA, a));
    EXPECT_FALSE(instanceOf(instA, b));
    // For a function object the walk starts at its own "prototype". B's links to A's, so B counts
    // as an instance of A; A's has no link, so the reverse fails.
    EXPECT_TRUE(instanceOf(b, a));
    EXPECT_FALSE(instanceOf(a, b));
    // An array gives the walk no starting object, so it is an instance of no class, whatever the
    // constructor is called.
    EXPECT_FALSE(instanceOf(Arr(h, {}), arrayCtor));
    EXPECT_FALSE(instanceOf(N(1), a));
    EXPECT_FALSE(instanceOf(instB, NewObject(h)));            // not a function object
    EXPECT_FALSE(instanceOf(instB, Value(h.New<natObj>())));  // no "prototype"

    // A chain longer than the bound, and a cyclic one, end there.
    Value target = makeClass(Value());
    Value link = target.as<natObj>()->props->Get("prototype");
    for (int i = 0; i < kMaxProtoChain; ++i) {
        Value o = NewObject(h);
        o.as<Object>()->Set("__proto__", link);
        link = o;
    }
    // link's chain holds 99 objects before the prototype: the 100th compared matches.
    EXPECT_TRUE(instanceOf(link, target));
    // One more object pushes the target's prototype to the 101st place, just past the bound, and
    // the match is lost.
    Value further = NewObject(h);
    further.as<Object>()->Set("__proto__", link);
    EXPECT_FALSE(instanceOf(further, target));
    Value x = NewObject(h), y = NewObject(h);
    x.as<Object>()->Set("__proto__", y);
    y.as<Object>()->Set("__proto__", x);
    EXPECT_FALSE(instanceOf(x, a));
}

TEST(IterateTest, Kinds) {
    Heap h;
    EXPECT_THAT(iterate(h, Value()), IsEmpty());
    EXPECT_THAT(iterate(h, N(3)), IsEmpty());
    EXPECT_THAT(iterate(h, NewObject(h)), IsEmpty());

    // Gives missing items a mark of their own, so they cannot be mistaken for the string
    // "undefined".
    auto strs = [](const std::vector<Value>& vs) {
        std::vector<std::string> out;
        for (const Value& v : vs) out.push_back(v.isUndefined() ? "<undef>" : toStr(v));
        return out;
    };
    // Strings are split by code point, not by byte: the two bytes of the last letter make one
    // item. In the next check each malformed byte becomes one U+FFFD.
    EXPECT_THAT(strs(iterate(h, S("caf\xC3\xA9"))), ElementsAre("c", "a", "f", "\xC3\xA9"));
    EXPECT_THAT(strs(iterate(h, S("a\xFF\xC3"))), ElementsAre("a", "\xEF\xBF\xBD", "\xEF\xBF\xBD"));

    // The copy does not follow later changes.
    Value arr = Arr(h, {N(1), N(2)});
    std::vector<Value> items = iterate(h, arr);
    arr.as<Array>()->Elems.push_back(N(3));
    EXPECT_THAT(strs(items), ElementsAre("1", "2"));

    auto m = h.New<mapVal>();
    m->set(S("k"), N(1));
    m->set(N(2), S("v"));
    std::vector<Value> entries = iterate(h, Value(m));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(toStr(entries[0]), "k,1");
    EXPECT_EQ(toStr(entries[1]), "2,v");
    EXPECT_NE(entries[0].as<Array>(), nullptr);

    // Adding "b" again neither repeats it nor moves it, so it keeps its first place.
    auto s = h.New<setVal>();
    s->add(S("b"));
    s->add(S("a"));
    s->add(S("b"));
    EXPECT_THAT(strs(iterate(h, Value(s))), ElementsAre("b", "a"));

    // Objects with a "length": missing keys are undefined, accessors come unchanged.
    Value like = NewObject(h);
    like.as<Object>()->Set("length", N(3));
    like.as<Object>()->Set("0", S("a"));
    auto acc = h.New<accessor>();
    like.as<Object>()->Set("2", Value(acc));
    items = iterate(h, like);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(toStr(items[0]), "a");
    EXPECT_TRUE(items[1].isUndefined());
    EXPECT_EQ(items[2].as<accessor>(), acc.get());
    // The "length" goes through the number conversion, so the string "2" gives two items. Negative
    // values and NaN, which becomes the smallest integer, give none.
    like.as<Object>()->Set("length", N(-1));
    EXPECT_THAT(iterate(h, like), IsEmpty());
    like.as<Object>()->Set("length", S("2"));
    EXPECT_EQ(iterate(h, like).size(), 2u);
    like.as<Object>()->Set("length", N(kNaN));
    EXPECT_THAT(iterate(h, like), IsEmpty());

    // A huge claimed length gives the first 4,194,304 items and reserves no more.
    like.as<Object>()->Set("length", N(1e12));
    items = iterate(h, like);
    EXPECT_EQ(items.size(), static_cast<size_t>(kMaxIterItems));
    EXPECT_EQ(items.capacity(), static_cast<size_t>(kMaxIterItems));
    // Infinity also converts to the smallest integer, so it gives no items, whereas the finite
    // 1e12 is cut down to the bound.
    like.as<Object>()->Set("length", N(kInf));
    EXPECT_THAT(iterate(h, like), IsEmpty());

    // Host objects are read through GetProp by the same rule: "0" is not found and gives
    // undefined, and without a "length" there are no items.
    Value host = Value(h.New<fakeHost>(
        nullptr, std::vector<std::pair<std::string, Value>>{{"length", N(2)}, {"1", S("second")}}));
    EXPECT_THAT(strs(iterate(h, host)), ElementsAre("<undef>", "second"));
    EXPECT_THAT(iterate(h, Value(h.New<fakeHost>(nullptr))), IsEmpty());
}

TEST(KeysTest, OwnKeysOrder) {
    Heap h;
    auto keysOf = [&](std::vector<std::string> keys) {
        auto o = h.New<Object>();
        for (const std::string& k : keys) o->Set(k, N(1));
        return o;
    };
    // "2" comes before "10" because integer keys sort by value; sorted as bytes they would be the
    // other way round.
    EXPECT_THAT(ownKeys(*keysOf({"b", "10", "2", "a"})), ElementsAre("2", "10", "a", "b"));
    // Signs and leading zeros still make an integer key: the first three sort as -5, 3 and 7 and
    // keep their spelling. "1.5" is not an integer and falls in with the names by bytes, where
    // capitals precede small letters.
    EXPECT_THAT(ownKeys(*keysOf({"__proto__", "z", "-5", "+3", "007", "B", "a", "1.5"})),
                ElementsAre("-5", "+3", "007", "1.5", "B", "a", "z"));
    // Beyond 64 bits a run of digits is an ordinary key, and so are "-" and "+".
    EXPECT_THAT(ownKeys(*keysOf({"99999999999999999999", "5", "-", "+", "9223372036854775807",
                                 "-9223372036854775808"})),
                ElementsAre("-9223372036854775808", "5", "9223372036854775807", "+", "-",
                            "99999999999999999999"));
    // Bytes compare unsigned.
    EXPECT_THAT(ownKeys(*keysOf({"\xC3\xA9", "z"})), ElementsAre("z", "\xC3\xA9"));
}

TEST(KeysTest, ForInKeys) {
    Heap h;
    Value o = NewObject(h);
    for (const char* k : {"b", "10", "2", "a"}) o.as<Object>()->Set(k, N(1));
    // Here all keys sort by bytes, so "10" precedes "2", the reverse of what ownKeys gives for the
    // same object.
    EXPECT_THAT(enumKeys(o), ElementsAre("10", "2", "a", "b"));

    // The prototype's "constructor" is dropped, its method listed, a shadowed name once.
    Value proto = NewObject(h);
    proto.as<Object>()->Set("constructor", N(1));
    proto.as<Object>()->Set("method", N(1));
    proto.as<Object>()->Set("b", N(2));
    o.as<Object>()->Set("__proto__", proto);
    EXPECT_THAT(enumKeys(o), ElementsAre("10", "2", "a", "b", "method"));
    // An own "constructor" is dropped too.
    o.as<Object>()->Set("constructor", N(1));
    EXPECT_THAT(enumKeys(o), ElementsAre("10", "2", "a", "b", "method"));

    // A cyclic chain is walked no further than the bound, each level once.
    proto.as<Object>()->Set("__proto__", o);
    EXPECT_THAT(enumKeys(o), ElementsAre("10", "2", "a", "b", "method"));

    // 100 levels in all: the 101st ancestor's key is not listed.
    Value chain = NewObject(h);
    chain.as<Object>()->Set("deep", N(1));
    // Adds 99 objects above the one that holds "deep", which makes it the 100th and last level
    // visited.
    for (int i = 0; i < kMaxProtoChain - 1; ++i) {
        Value next = NewObject(h);
        next.as<Object>()->Set("__proto__", chain);
        chain = next;
    }
    EXPECT_THAT(enumKeys(chain), ElementsAre("deep"));
    Value further = NewObject(h);
    further.as<Object>()->Set("__proto__", chain);
    EXPECT_THAT(enumKeys(further), IsEmpty());

    auto fn = h.New<natObj>();
    EXPECT_THAT(enumKeys(Value(fn)), IsEmpty());
    // A function object lists its own properties by bytes as well, but leaves out "prototype" and
    // "__proto__".
    for (const char* k : {"prototype", "z", "__proto__", "name", "10"})
        fn->EnsureProps(h).Set(k, N(1));
    EXPECT_THAT(enumKeys(Value(fn)), ElementsAre("10", "name", "z"));

    Value arr = Arr(h, {N(1), N(2), N(3)});
    // Named properties kept beside an array's elements are not listed; for-in sees the indices
    // alone.
    arr.as<Array>()->EnsureExtra(h).Set("named", N(1));
    EXPECT_THAT(enumKeys(arr), ElementsAre("0", "1", "2"));
    // Indices count code points, so five bytes give four keys, and a malformed byte counts as one.
    // They match the items iterate makes of the same string.
    EXPECT_THAT(enumKeys(S("caf\xC3\xA9")), ElementsAre("0", "1", "2", "3"));
    EXPECT_THAT(enumKeys(S("a\xFF")), ElementsAre("0", "1"));

    // Map keys come as text in the order they were added, with no sorting, so "2" stays ahead of
    // "1". A Set, by contrast, lists nothing.
    auto m = h.New<mapVal>();
    m->set(N(2), N(0));
    m->set(S("x"), N(0));
    m->set(N(1), N(0));
    EXPECT_THAT(enumKeys(Value(m)), ElementsAre("2", "x", "1"));

    auto s = h.New<setVal>();
    s->add(N(1));
    EXPECT_THAT(enumKeys(Value(s)), IsEmpty());
    EXPECT_THAT(enumKeys(N(5)), IsEmpty());
    EXPECT_THAT(enumKeys(Value()), IsEmpty());
}

// Neither test implies the other: a native function is callable but not objectish, and an accessor
// is objectish but not callable. Code that handles both sorts of function must not rely on
// isObjectish to find them.
TEST(CallableTest, Kinds) {
    Heap h;
    EXPECT_TRUE(isCallable(Value(h.New<natObj>())));
    EXPECT_TRUE(isCallable(Value(NewNative(h, [](Args) { return Value(); }))));
    EXPECT_FALSE(isCallable(Value()));
    EXPECT_FALSE(isCallable(NewObject(h)));
    EXPECT_FALSE(isCallable(Value(h.New<accessor>())));
    EXPECT_TRUE(isObjectish(Value(h.New<accessor>())));
    EXPECT_FALSE(isObjectish(Value(NewNative(h, [](Args) { return Value(); }))));
    EXPECT_FALSE(isObjectish(S("x")));
}

}  // namespace
}  // namespace zelko::js
