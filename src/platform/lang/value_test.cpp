/*
 * Pins down the text, truth, numeric conversions and release of run-time values, with no
 * interpreter involved. Table tests compare values built by the constructor functions with exact
 * results. The later tests build difficult shapes: containers that hold themselves, branches
 * shared so that the text doubles at each level, and a million levels of nesting. A test that
 * makes a cycle has to empty it again, because shared references alone never free one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/lang/value.h"

namespace zelko::lang {
namespace {

TEST(Value, TextForms) {
    auto fn = std::make_shared<FuncDef>();
    fn->Name = "fib";
    struct Case {
        ValueRef v;
        const char* want;
    };
    // The text does not always reveal the type: the float 3.0 reads like the int 3, and strings
    // carry no quotes. The map is given b first but prints a first, because std::map keeps its
    // keys sorted.
    const Case cases[] = {
        {Nil(), "nil"},
        {IntVal(-42), "-42"},
        {FloatVal(3.0), "3"},
        {FloatVal(123456.0), "123456"},
        {FloatVal(1000000.0), "1e+06"},
        {FloatVal(0.0001), "0.0001"},
        {FloatVal(0.00001), "1e-05"},
        {FloatVal(1.5e300), "1.5e+300"},
        {FloatVal(0.1), "0.1"},
        {FloatVal(-0.0), "-0"},
        {FloatVal(std::numeric_limits<double>::infinity()), "+Inf"},
        {FloatVal(-std::numeric_limits<double>::infinity()), "-Inf"},
        {FloatVal(std::nan("")), "NaN"},
        {StringVal("a b"), "a b"},
        {BoolVal(true), "true"},
        {BoolVal(false), "false"},
        {ArrayVal({}), "[]"},
        {ArrayVal({IntVal(1), StringVal("x"), ArrayVal({Nil()})}), "[1, x, [nil]]"},
        {MapVal({}), "{}"},
        {MapVal({{"b", IntVal(2)}, {"a", StringVal("s")}}), "{a: s, b: 2}"},
        {FuncVal(fn), "<fn fib>"},
        {FuncVal(std::make_shared<FuncDef>()), "<fn >"},
        {BuiltinVal([](const std::vector<ValueRef>&) { return Nil(); }), "<builtin>"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.v->String(), c.want) << "tag " << c.v->Type;
}

TEST(Value, TruthinessAndNumericConversions) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        ValueRef v;
        bool truthy;
        int64_t i;
        double f;
    };
    // 9007199254740993 is 2^53 + 1, which no double can hold, so ToInt returns it exactly while
    // ToFloat gives 2^53. Of the floats that convert to kMin, only -2^63 really has that value;
    // NaN, 9.3e18 and infinity have no 64-bit int.
    const Case cases[] = {
        {Nil(), false, 0, 0},
        {IntVal(0), false, 0, 0},
        {IntVal(-3), true, -3, -3.0},
        {IntVal(9007199254740993), true, 9007199254740993, 9007199254740992.0},
        {FloatVal(0.0), false, 0, 0.0},
        {FloatVal(-0.0), false, 0, -0.0},
        {FloatVal(std::nan("")), true, kMin, std::nan("")},
        {FloatVal(-2.9), true, -2, -2.9},
        {FloatVal(2.9), true, 2, 2.9},
        {FloatVal(9.3e18), true, kMin, 9.3e18},
        {FloatVal(-9223372036854775808.0), true, kMin, -9223372036854775808.0},
        {FloatVal(inf), true, kMin, inf},
        {StringVal(""), false, 0, 0},
        {StringVal("12"), true, 0, 0},  // text is never parsed here
        {BoolVal(true), true, 1, 1.0},
        {BoolVal(false), false, 0, 0.0},
        {ArrayVal({}), false, 0, 0},
        {ArrayVal({Nil()}), true, 0, 0},
        {MapVal({}), false, 0, 0},
        {MapVal({{"", Nil()}}), true, 0, 0},
        {FuncVal(std::make_shared<FuncDef>()), true, 0, 0},
        {BuiltinVal(nullptr), true, 0, 0},
    };
    for (const Case& c : cases) {
        // Names the failing row by its text, since the checks below look alike for all rows.
        SCOPED_TRACE(c.v->String());
        EXPECT_EQ(c.v->Truthy(), c.truthy);
        EXPECT_EQ(c.v->ToInt(), c.i);
        // NaN is not equal to itself, so EXPECT_EQ would fail even on the right result.
        if (std::isnan(c.f))
            EXPECT_TRUE(std::isnan(c.v->ToFloat()));
        else
            EXPECT_EQ(c.v->ToFloat(), c.f);
    }
}

TEST(Value, TypeNames) {
    EXPECT_EQ(TypeName(TypeNil), "nil");
    EXPECT_EQ(TypeName(TypeFloat), "float");
    EXPECT_EQ(TypeName(TypeBuiltin), "builtin");
    // 9 is one past the last tag and -1 one before the first, so both ends of the range check are
    // tried.
    EXPECT_EQ(TypeName(ValueType(9)), "unknown");
    EXPECT_EQ(TypeName(ValueType(-1)), "unknown");
    auto odd = std::make_shared<Value>();
    odd->Type = ValueType(42);
    EXPECT_EQ(odd->String(), "?");
}

TEST(Value, ConstructorsSetOnlyTheirPayload) {
    auto v = IntVal(7);
    EXPECT_EQ(v->Type, TypeInt);
    EXPECT_EQ(v->Int, 7);
    EXPECT_EQ(v->Float, 0);
    EXPECT_TRUE(v->Str.empty());
    EXPECT_NE(IntVal(7), v);  // each constructor call makes a new value
    // References compare by address, not by content, so this shows that both calls give the same
    // record.
    EXPECT_EQ(Nil(), Nil());
    EXPECT_EQ(Nil()->Type, TypeNil);
}

TEST(Value, ContainerHoldingItselfHasAFiniteText) {
    auto a = ArrayVal({IntVal(1)});
    a->Array.push_back(a);
    auto m = MapVal({{"self", Nil()}});
    m->Map["self"] = m;
    m->Map["arr"] = a;
    // While a is being written it is in the open set, so meeting it again as its own second
    // element gives the short mark.
    EXPECT_EQ(a->String(), "[1, [...]]");
    // Keys come in order, arr before self. a is not yet open when m reaches it, so it is written
    // out one level before its own mark appears; self leads straight back to the open m.
    EXPECT_EQ(m->String(), "{arr: [1, [...]], self: {...}}");
    // The same value twice side by side is no cycle.
    auto shared = ArrayVal({IntVal(2)});
    EXPECT_EQ(ArrayVal({shared, shared})->String(), "[[2], [2]]");
    a->Array.clear();  // break the cycles so the test does not leak
    m->Map.clear();
}

// Shared branches double the text at every level: forty levels would be 2^40 pieces. The
// text stops growing at its bound, and ends with what closes the containers it is in.
TEST(Value, SharedBranchesCannotMakeAnEndlessText) {
    auto a = ArrayVal({IntVal(1)});
    // Each step adds one array that holds the previous one twice: 41 arrays in memory, but 2^40
    // copies of [1] in the full text.
    for (int i = 0; i < 40; ++i) a = ArrayVal({a, a});
    const std::string text = a->StringUpTo(4096);
    EXPECT_GE(text.size(), 4096u);
    EXPECT_LT(text.size(), 4096u + 41 * 6);  // each open container adds ", ..." and "]"
    EXPECT_EQ(text.substr(0, 6), "[[[[[[");
    // Twelve characters are two endings of six, ", ...]" each: the two outermost arrays were cut
    // before their second element.
    EXPECT_EQ(text.substr(text.size() - 12), ", ...], ...]");
    auto m = MapVal({{"k", IntVal(7)}});
    for (int i = 0; i < 40; ++i) m = MapVal({{"a", m}, {"b", m}});
    EXPECT_LT(m->StringUpTo(4096).size(), 4096u + 41 * 6);
    // Below the bound nothing is cut.
    auto small = ArrayVal({IntVal(1)});
    // Three doublings give 2^3 = 8 copies of [1], far below the default bound.
    for (int i = 0; i < 3; ++i) small = ArrayVal({small, small});
    EXPECT_EQ(small->String(), "[[[[1], [1]], [[1], [1]]], [[[1], [1]], [[1], [1]]]]");
    // The opening bracket alone reaches a limit of 0, so the cut comes before the first element
    // and has no comma in front.
    EXPECT_EQ(small->StringUpTo(0), "[...]");
}

TEST(Value, DeepNestingNeitherOverflowsTheStackOnTextNorOnRelease) {
    ValueRef v = ArrayVal({});
    for (int i = 0; i < 1000000; i++) v = ArrayVal({v});
    // The recursion stops with 200 containers open, so the text is 200 opening brackets, one
    // "[...]" and 200 closing ones, 405 characters for a million levels.
    std::string text = v->String();
    EXPECT_EQ(text.substr(0, 3), "[[[");
    EXPECT_NE(text.find("[...]"), std::string::npos);
    v.reset();  // must not recurse a million levels deep
    // Maps hand over their children in a loop of their own in the destructor, so they need the
    // same trial as arrays.
    ValueRef m = MapVal({});
    for (int i = 0; i < 1000000; i++) m = MapVal({{"k", m}});
    m.reset();
}

}  // namespace
}  // namespace zelko::lang
