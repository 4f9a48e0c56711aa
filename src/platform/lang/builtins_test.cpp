/*
 * Calls the language's built-in functions by name and checks their results, result types, output
 * and sharing of values. Each test gets a fresh fixture that registers the built-ins in a new
 * global scope with a scripted host; the tests go through Call and then read the host's strings
 * and draw count. One table covers the calls that leave the host untouched, while printing,
 * sharing, sorting, long ranges, random draws and time have tests of their own. The last test
 * gives cyclic, very deep and malformed arguments to every function. Host output piles up within a
 * test, so it is emptied wherever one call's text is compared.
 */
#include "platform/lang/builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "platform/lang/compare.h"

namespace zelko::lang {
namespace {

// kMinInt has no positive counterpart in an int64, so the table expects abs to give it back
// unchanged, and hex to write its magnitude as 8000000000000000 after the sign.
constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();
constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();
const double kInf = std::numeric_limits<double>::infinity();

// Records what the built-ins print and hands out scripted random draws (then `fallback`).
class FakeHost : public BuiltinHost {
  public:
    void Emit(std::string_view text) override { emitted += text; }
    void WriteStdout(std::string_view text) override { stdoutOnly += text; }
    uint64_t NextRandom() override {
        // Counts fallback draws too, so a built-in that draws more often than its script provides
        // shows up in the count even when its result happens to be right.
        ++drawsTaken;
        if (draws.empty()) return fallback;
        const uint64_t r = draws.front();
        draws.pop_front();
        return r;
    }

    std::string emitted;
    std::string stdoutOnly;
    std::deque<uint64_t> draws;
    // Served again and again once `draws` is empty; a test can use it to act as a generator stuck
    // on one number.
    uint64_t fallback = 0;
    int drawsTaken = 0;
};

class Builtins : public ::testing::Test {
  protected:
    // The built-ins are registered with this fixture's own host_, which is how a test sees what
    // they print and decides what they draw.
    Builtins() : global_(NewEnv(nullptr)) { RegisterBuiltins(*global_, host_); }

    // Fetches the built-in from the global scope and runs it on `args`. The checks are EXPECT ones
    // because the ASSERT macros return without a value, which a function returning a ValueRef
    // cannot do.
    ValueRef Call(const std::string& name, const std::vector<ValueRef>& args) {
        const Lookup l = global_->Get(name);
        EXPECT_TRUE(l.found) << name;
        EXPECT_EQ(l.value->Type, TypeBuiltin) << name;
        if (!l.found || l.value->Type != TypeBuiltin) return Nil();
        ValueRef r = l.value->Builtin(args);
        EXPECT_NE(r, nullptr) << name;
        // A null result is reported above and then replaced by nil, so that callers can go on to
        // read the type and text of what they get.
        return r ? r : Nil();
    }

    // Declared before global_, so it is constructed before the scope and outlives it.
    FakeHost host_;
    EnvRef global_;
};

ValueRef Arr(std::vector<ValueRef> v) {
    return ArrayVal(std::move(v));
}
ValueRef S(const char* s) {
    return StringVal(s);
}
ValueRef I(int64_t v) {
    return IntVal(v);
}
ValueRef F(double v) {
    return FloatVal(v);
}

// Drives both the test that each name is defined and the one that feeds awkward arguments to each
// function. A new built-in needs its name here and the count of 43 raised, or neither test looks
// at it.
const char* const kFunctions[] = {
    "print", "println", "printf", "sprint",  "sprintf", "int",     "float", "str",    "bool",
    "type",  "len",     "range",  "append",  "sort",    "reverse", "keys",  "values", "abs",
    "min",   "max",     "floor",  "ceil",    "round",   "sqrt",    "pow",   "log",    "sin",
    "cos",   "tan",     "random", "randint", "chr",     "ord",     "hex",   "bin",    "join",
    "split", "time",    "clock",  "assert",  "error",   "input",   "exit",
};

TEST_F(Builtins, DefinesFortyThreeFunctionsAndThreeConstants) {
    EXPECT_EQ(std::size(kFunctions), 43u);
    for (const char* name : kFunctions) {
        const Lookup l = global_->Get(name);
        // The && keeps a missing name from being dereferenced: it fails the check and is named in
        // the message, and the loop goes on to the next one.
        EXPECT_TRUE(l.found && l.value->Type == TypeBuiltin) << name;
    }
    struct Constant {
        const char* name;
        const char* text;
    };
    for (const Constant& c : {Constant{"PI", "3.141592653589793"},
                              Constant{"E", "2.718281828459045"}, Constant{"INF", "+Inf"}}) {
        const Lookup l = global_->Get(c.name);
        // Stops the test here if the constant is missing, since the next checks read through its
        // value.
        ASSERT_TRUE(l.found) << c.name;
        EXPECT_EQ(l.value->Type, TypeFloat) << c.name;
        EXPECT_EQ(l.value->String(), c.text);
    }
}

// Every function without effects: its result's text form and type, exactly.
TEST_F(Builtins, ResultsByTable) {
    // A map that contains itself: len must count its one entry without following it.
    auto self = MapVal({});
    self->Map["me"] = self;
    // Text and type are both needed, as the text alone can be ambiguous: float of the int 7 and
    // the int itself both read 7.
    struct Case {
        const char* name;
        std::vector<ValueRef> args;
        const char* text;
        ValueType type;
    };
    // Some rows worth tracing: int of "017" is octal, 1*8 + 7 = 15, and text or floats beyond the
    // int64 range give kMinInt. len and ord work on bytes, so the two-byte letter makes
    // "h\xC3\xA9llo" 6 long and ord gives its first byte, 195. range from kMaxInt by kMinInt
    // reaches -1 and stops, as another step would leave the int64 range. min of 1 and "a" is "a",
    // because a string counts as 0 against a number. Some literals are split because a hex escape
    // would swallow a following a or b as another digit.
    const Case cases[] = {
        {"sprint", {I(1), S("a"), Arr({I(2)})}, "1 a [2]", TypeString},
        {"sprint", {}, "", TypeString},
        {"sprintf", {S("%v|%d"), BoolVal(true), I(3)}, "true|3", TypeString},
        {"sprintf", {S("%t"), BoolVal(true)}, "%!t(string=true)", TypeString},
        {"sprintf", {}, "", TypeString},
        {"sprintf", {I(5), I(1)}, "%!(EXTRA int=1)", TypeString},

        {"int", {S("0x1f")}, "31", TypeInt},
        {"int", {S("1e3")}, "1000", TypeInt},
        {"int", {S("3.9")}, "3", TypeInt},
        {"int", {S("abc")}, "0", TypeInt},
        {"int", {S("-0b101")}, "-5", TypeInt},
        {"int", {S("017")}, "15", TypeInt},
        {"int", {S("0o17")}, "15", TypeInt},
        {"int", {S("1_000")}, "1000", TypeInt},
        {"int", {S(" 12")}, "0", TypeInt},
        {"int", {S("99999999999999999999")}, "-9223372036854775808", TypeInt},
        {"int", {S("1e400")}, "0", TypeInt},
        {"int", {BoolVal(true)}, "1", TypeInt},
        {"int", {F(-3.9)}, "-3", TypeInt},
        {"int", {F(std::nan(""))}, "-9223372036854775808", TypeInt},
        {"int", {Arr({I(1)})}, "0", TypeInt},
        {"int", {}, "0", TypeInt},
        {"float", {S("2.5")}, "2.5", TypeFloat},
        {"float", {S("0x1.8p1")}, "3", TypeFloat},
        {"float", {S("-Infinity")}, "-Inf", TypeFloat},
        {"float", {S("nan")}, "NaN", TypeFloat},
        {"float", {S("1e400")}, "0", TypeFloat},
        {"float", {S("x")}, "0", TypeFloat},
        {"float", {BoolVal(true)}, "0", TypeFloat},
        {"float", {I(7)}, "7", TypeFloat},
        {"float", {}, "0", TypeFloat},
        {"str", {Arr({I(1), Arr({I(2), I(3)}), S("x")})}, "[1, [2, 3], x]", TypeString},
        {"str", {}, "", TypeString},
        {"bool", {F(std::nan(""))}, "true", TypeBool},
        {"bool", {MapVal({})}, "false", TypeBool},
        {"bool", {}, "false", TypeBool},
        {"type", {F(1.0)}, "float", TypeString},
        {"type", {MapVal({})}, "map", TypeString},
        {"type", {FuncVal(std::make_shared<FuncDef>())}, "function", TypeString},
        {"type", {global_->Get("print").value}, "builtin", TypeString},
        {"type", {}, "nil", TypeString},
        {"len", {S("h\xC3\xA9llo")}, "6", TypeInt},
        {"len", {Arr({I(1), I(2)})}, "2", TypeInt},
        {"len", {self}, "1", TypeInt},
        {"len", {I(5)}, "0", TypeInt},
        {"len", {}, "0", TypeInt},

        {"range", {I(5)}, "[0, 1, 2, 3, 4]", TypeArray},
        {"range", {I(-2), I(1)}, "[-2, -1, 0]", TypeArray},
        {"range", {I(5), I(0), I(-2)}, "[5, 3, 1]", TypeArray},
        {"range", {I(0), I(10), I(4)}, "[0, 4, 8]", TypeArray},
        {"range", {I(1), I(5), I(0)}, "[]", TypeArray},
        {"range", {I(5), I(1)}, "[]", TypeArray},
        {"range", {F(2.9)}, "[0, 1]", TypeArray},
        {"range", {}, "[]", TypeArray},
        {"range", {I(1), I(2), I(3), I(4)}, "[]", TypeArray},
        // Steps and distances beyond the int64 range.
        {"range", {I(kMaxInt), I(kMinInt), I(kMinInt)}, "[9223372036854775807, -1]", TypeArray},
        {"range", {I(kMaxInt - 1), I(kMaxInt), I(kMaxInt)}, "[9223372036854775806]", TypeArray},
        {"append", {I(5), I(1)}, "nil", TypeNil},
        {"append", {}, "nil", TypeNil},
        {"sort", {Arr({I(3), I(1), I(2)})}, "[1, 2, 3]", TypeArray},
        {"sort", {Arr({S("b"), S("a"), S("c")})}, "[a, b, c]", TypeArray},
        {"sort", {Arr({F(2.5), I(-1), BoolVal(true)})}, "[-1, true, 2.5]", TypeArray},
        {"sort", {Arr({})}, "[]", TypeArray},
        {"sort", {S("cba")}, "nil", TypeNil},
        {"reverse",
         {S("ab\xC3\xA9")},
         "\xC3\xA9"
         "ba",
         TypeString},
        {"reverse",
         {S("a\xFF"
            "b")},
         "b\xEF\xBF\xBD"
         "a",
         TypeString},
        {"reverse", {Arr({I(1), S("x"), I(3)})}, "[3, x, 1]", TypeArray},
        {"reverse", {I(12)}, "nil", TypeNil},
        {"keys", {MapVal({{"b", I(2)}, {"a", I(1)}})}, "[a, b]", TypeArray},
        {"keys", {Arr({I(1)})}, "[]", TypeArray},
        {"values", {MapVal({{"b", I(2)}, {"a", I(1)}})}, "[1, 2]", TypeArray},
        {"values", {}, "[]", TypeArray},
        {"join", {Arr({I(1), S("a"), Arr({I(2)})}), S(", ")}, "1, a, [2]", TypeString},
        {"join", {Arr({I(1), I(2)}), I(0)}, "12", TypeString},
        {"join", {Arr({I(1), I(2)})}, "", TypeString},
        {"join", {S("ab"), S("-")}, "", TypeString},
        {"split", {S("a,b,,c"), S(",")}, "[a, b, , c]", TypeArray},
        {"split", {S(",a,"), S(",")}, "[, a, ]", TypeArray},
        {"split",
         {S("a\xC3\xA9"
            "b"),
          S("")},
         "[a, \xC3\xA9, b]",
         TypeArray},
        {"split", {S("ab"), I(1)}, "[a, b]", TypeArray},
        {"split", {S(""), S(",")}, "[]", TypeArray},
        {"split", {S("ab")}, "[]", TypeArray},

        {"abs", {F(-2.5)}, "2.5", TypeFloat},
        {"abs", {F(-0.0)}, "0", TypeFloat},
        {"abs", {F(std::nan(""))}, "NaN", TypeFloat},
        {"abs", {I(-3)}, "3", TypeInt},
        {"abs", {I(kMinInt)}, "-9223372036854775808", TypeInt},
        {"abs", {BoolVal(true)}, "1", TypeInt},
        {"abs", {S("-3")}, "0", TypeInt},
        {"abs", {}, "0", TypeInt},
        {"min", {}, "nil", TypeNil},
        {"min", {I(3), I(1), I(2)}, "1", TypeInt},
        {"min", {I(1), S("a")}, "a", TypeString},
        {"min", {I(0), F(-0.0)}, "0", TypeInt},
        {"max", {S("b"), S("a"), S("c")}, "c", TypeString},
        {"max", {I(2), F(2.5), I(1)}, "2.5", TypeFloat},
        {"max", {F(std::nan("")), I(1)}, "NaN", TypeFloat},
        {"round", {F(2.5)}, "3", TypeInt},
        {"round", {F(-2.5)}, "-3", TypeInt},
        {"round", {F(2.49)}, "2", TypeInt},
        {"floor", {F(-1.5)}, "-2", TypeInt},
        {"ceil", {F(1.2)}, "2", TypeInt},
        {"floor", {I(7)}, "7", TypeInt},
        {"floor", {F(std::nan(""))}, "-9223372036854775808", TypeInt},
        {"ceil", {F(kInf)}, "-9223372036854775808", TypeInt},
        {"round", {F(-kInf)}, "-9223372036854775808", TypeInt},
        {"round", {F(1e19)}, "-9223372036854775808", TypeInt},
        {"floor", {}, "0", TypeInt},
        {"sqrt", {I(16)}, "4", TypeFloat},
        {"sqrt", {I(-1)}, "NaN", TypeFloat},
        {"sqrt", {}, "0", TypeFloat},
        {"pow", {I(2), I(10)}, "1024", TypeFloat},
        {"pow", {F(2), F(0.5)}, "1.4142135623730951", TypeFloat},
        {"pow", {I(2)}, "0", TypeFloat},
        {"log", {I(0)}, "-Inf", TypeFloat},
        {"log", {I(-1)}, "NaN", TypeFloat},
        {"log", {F(2.718281828459045)}, "1", TypeFloat},
        {"sin", {I(0)}, "0", TypeFloat},
        {"cos", {I(0)}, "1", TypeFloat},
        {"tan", {}, "0", TypeFloat},
        {"hex", {I(255)}, "0xff", TypeString},
        {"hex", {I(-255)}, "0x-ff", TypeString},
        {"hex", {I(kMinInt)}, "0x-8000000000000000", TypeString},
        {"hex", {F(31.9)}, "0x1f", TypeString},
        {"hex", {}, "0x0", TypeString},
        {"bin", {I(5)}, "0b101", TypeString},
        {"bin", {I(-2)}, "0b-10", TypeString},
        {"bin", {}, "0b0", TypeString},

        {"chr", {I(65)}, "A", TypeString},
        {"chr", {I(0xE9)}, "\xC3\xA9", TypeString},
        {"chr", {I(0x10FFFF)}, "\xF4\x8F\xBF\xBF", TypeString},
        {"chr", {I(-1)}, "\xEF\xBF\xBD", TypeString},
        {"chr", {I(0xD800)}, "\xEF\xBF\xBD", TypeString},
        {"chr", {I(0x110000)}, "\xEF\xBF\xBD", TypeString},
        // Only the low 32 bits count: 2^32 + 65 is A, 2^31 + 65 is negative.
        {"chr", {I((int64_t{1} << 32) + 65)}, "A", TypeString},
        {"chr", {I((int64_t{1} << 31) + 65)}, "\xEF\xBF\xBD", TypeString},
        {"chr", {}, "", TypeString},
        {"ord", {S("A")}, "65", TypeInt},
        {"ord", {S("\xC3\xA9")}, "195", TypeInt},
        {"ord", {S("")}, "0", TypeInt},
        {"ord", {I(65)}, "0", TypeInt},

        {"error", {S("bad")}, "error: bad", TypeString},
        {"error", {Arr({I(1)})}, "error: [1]", TypeString},
        {"error", {}, "error: error", TypeString},
        {"exit", {I(3)}, "3", TypeInt},
        {"exit", {F(2.7)}, "2", TypeInt},
        {"exit", {}, "0", TypeInt},
    };
    // Taken by reference, as &c - cases gives the row's index only when c is the array element
    // itself and not a copy.
    for (const Case& c : cases) {
        const ValueRef r = Call(c.name, c.args);
        EXPECT_EQ(r->String(), c.text) << c.name << " case " << (&c - cases);
        EXPECT_EQ(r->Type, c.type) << c.name << " case " << (&c - cases);
    }
    // The rows of error and exit are covered too: error only returns its text, and exit returns
    // its code while the process runs on.
    EXPECT_EQ(host_.emitted, "");
    EXPECT_EQ(host_.stdoutOnly, "");
    // Breaks the map's reference to itself, which would otherwise keep it alive after the test.
    self->Map.clear();
}

// Emit and WriteStdout are recorded apart, so text sent down the wrong one of the two is caught. A
// failed assert only prints its message and returns nil; it does not stop anything.
TEST_F(Builtins, PrintingGoesToOutputAndStandardOutput) {
    struct Case {
        const char* name;
        std::vector<ValueRef> args;
        const char* emitted;
    };
    // The %t row differs from the table above: printf takes a bool as a bool and prints false,
    // while sprintf passes it as text and reports string=true. NaN counts as true, so assert
    // prints nothing for it.
    const Case cases[] = {
        {"print", {I(1), S("a"), Arr({I(2)})}, "1 a [2]\n"},
        {"println", {I(1), S("a"), Arr({I(2)})}, "1 a [2]\n"},
        {"print", {}, "\n"},
        {"printf", {S("%d-%s"), I(5), Arr({I(1)})}, "5-[1]"},
        {"printf", {S("%t|%v"), BoolVal(false), F(0.5)}, "false|0.5"},
        {"printf", {}, ""},
        {"assert", {BoolVal(false)}, "ASSERT: assertion failed\n"},
        {"assert", {}, "ASSERT: assertion failed\n"},
        {"assert", {I(0), Arr({S("why")})}, "ASSERT: [why]\n"},
        {"assert", {BoolVal(true), S("never")}, ""},
        {"assert", {F(std::nan(""))}, ""},
    };
    for (const Case& c : cases) {
        // Emptied before each call, so that the comparison sees this call's text alone.
        host_.emitted.clear();
        const ValueRef r = Call(c.name, c.args);
        EXPECT_EQ(host_.emitted, c.emitted) << c.name << " case " << (&c - cases);
        // Comparing two ValueRefs compares identity, so this asks for the shared nil and not just
        // some value of type nil.
        EXPECT_EQ(r, Nil()) << c.name;
    }
    EXPECT_EQ(host_.stdoutOnly, "");

    // The prompt of input reaches standard output only, and nothing is read.
    host_.emitted.clear();
    ValueRef r = Call("input", {S("name? ")});
    EXPECT_EQ(r->Type, TypeString);
    EXPECT_EQ(r->Str, "");
    EXPECT_EQ(host_.stdoutOnly, "name? ");
    r = Call("input", {});
    EXPECT_EQ(r->Str, "");
    // The record was not emptied after the first prompt, so unchanged text means that input
    // without arguments wrote nothing.
    EXPECT_EQ(host_.stdoutOnly, "name? ");
    EXPECT_EQ(host_.emitted, "");
}

TEST_F(Builtins, SharingOfArgumentsAndResults) {
    // int of an int and float of a float give the very value.
    const ValueRef seven = I(7), half = F(0.5);
    // Identity again: a new int holding 7 would read the same but fail here.
    EXPECT_EQ(Call("int", {seven}), seven);
    EXPECT_EQ(Call("float", {half}), half);

    // append changes its array in place and gives it back; appending it to itself makes a
    // cycle whose text form still ends.
    const ValueRef a = Arr({I(1)});
    EXPECT_EQ(Call("append", {a, I(2), S("x")}), a);
    EXPECT_EQ(a->String(), "[1, 2, x]");
    EXPECT_EQ(Call("append", {a, a}), a);
    // The last element is the array itself and not a copy of it, which is why its text form shows
    // [...] at that place.
    EXPECT_EQ(a->Array.back(), a);
    EXPECT_EQ(Call("str", {a})->Str, "[1, 2, x, [...]]");
    // Takes the array out of itself again, so that no reference cycle outlives the test.
    a->Array.pop_back();

    // sort and reverse make new arrays whose elements are the same values; the argument
    // keeps its order.
    const ValueRef b = Arr({I(3), I(1), I(2)});
    const ValueRef sorted = Call("sort", {b});
    EXPECT_NE(sorted, b);
    EXPECT_EQ(b->String(), "[3, 1, 2]");
    // The smallest element, 1, stood at index 1 of b, so the first element of the sorted array
    // must be that very object.
    EXPECT_EQ(sorted->Array[0], b->Array[1]);
    const ValueRef reversed = Call("reverse", {b});
    EXPECT_NE(reversed, b);
    // Reversing [3, 1, 2] puts the last element, the 2 at index 2, in front.
    EXPECT_EQ(reversed->Array[0], b->Array[2]);

    // min and max give the chosen argument itself; ties keep the earlier one.
    const ValueRef one = I(1), oneF = F(1.0);
    // 1 and 1.0 compare equal, so neither is less and only position decides: the int comes first
    // here, the float in the next line.
    EXPECT_EQ(Call("min", {one, oneF}), one);
    EXPECT_EQ(Call("max", {oneF, one}), oneF);

    // values gives the map's own values.
    const ValueRef m = MapVal({{"k", b}});
    EXPECT_EQ(Call("values", {m})->Array[0], b);
}

// ValLess is no strict weak order over strings mixed with numbers, or with NaN; the sort
// must still stay in bounds and give back every element once.
TEST_F(Builtins, SortOfValuesWithoutAConsistentOrder) {
    // Two examples of the broken order: "a" and "b" each tie with the number 0, yet "a" is less
    // than "b"; NaN ties with 1 and with 2, yet 1 is less than 2. std::sort has undefined
    // behaviour with such a comparison, so the built-in cannot simply hand ValLess to it.
    std::vector<ValueRef> elems;
    const char* words[] = {"b", "a", "c", "", "zz"};
    // The four kinds take turns, giving 75 elements of each, so strings, NaNs, ints and arrays
    // meet all over the list.
    for (int k = 0; k < 300; ++k) {
        switch (k % 4) {
            case 0:
                elems.push_back(S(words[k % 5]));
                break;
            case 1:
                elems.push_back(F(std::nan("")));
                break;
            case 2:
                // Scatters the ints between -30 and 30 in a fixed order, the same on each run: k =
                // 2 gives 15838 % 61 - 30 = 9.
                elems.push_back(I((k * 7919) % 61 - 30));
                break;
            default:
                elems.push_back(Arr({}));
                break;
        }
    }
    const ValueRef arg = Arr(elems);
    const ValueRef sorted = Call("sort", {arg});
    ASSERT_EQ(sorted->Array.size(), elems.size());
    // Compares the elements' addresses without regard to order. Text would not do: the 75 NaNs all
    // read alike, so one lost and another returned twice would go unnoticed. `elems` still holds
    // each value, so the addresses stay valid.
    std::vector<const Value*> before, after;
    for (const auto& e : elems) before.push_back(e.get());
    for (const auto& e : sorted->Array) after.push_back(e.get());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);

    // Among numbers alone the order is ascending, and it is stable.
    const ValueRef a = I(2), b = F(2.0);
    const ValueRef nums = Call("sort", {Arr({I(5), a, F(-1.5), b, I(0)})});
    EXPECT_EQ(nums->String(), "[-1.5, 0, 2, 2, 5]");
    // Both twos print as 2, so only identity shows that the int, which came first in the argument,
    // is still ahead of the float.
    EXPECT_EQ(nums->Array[2], a);
    EXPECT_EQ(nums->Array[3], b);
}

// Each of these ranges would have close to 2^64 elements; the built-in must stop at
// kMaxRangeLength instead of trying to build them or miscounting the distance.
TEST_F(Builtins, RangeIsCutAtItsBound) {
    struct Case {
        std::vector<ValueRef> args;
        int64_t first, second;
    };
    // The distance of both overflows an int64.
    const Case cases[] = {
        {{I(kMinInt), I(kMaxInt)}, kMinInt, kMinInt + 1},
        {{I(kMaxInt), I(kMinInt), I(-1)}, kMaxInt, kMaxInt - 1},
    };
    for (const Case& c : cases) {
        const ValueRef r = Call("range", c.args);
        // An ASSERT, because the lines below index into the array.
        ASSERT_EQ(r->Array.size(), kMaxRangeLength);
        EXPECT_EQ(r->Array[0]->Int, c.first);
        EXPECT_EQ(r->Array[1]->Int, c.second);
        // Checks the far end without walking the array: n elements lie n - 1 steps apart, so four
        // elements with a step of -1 would differ by -3. The cast keeps the product signed for
        // that negative step.
        EXPECT_EQ(r->Array.back()->Int - r->Array[0]->Int,
                  (c.second - c.first) * int64_t(kMaxRangeLength - 1));
    }
}

TEST_F(Builtins, RandomDrawsFromTheHost) {
    // The lowest draw, the highest and the middle one. They must give 0, 1 - 2^-53 (the largest
    // double below 1) and 0.5. Dividing the whole 64-bit draw by 2^64 would fail on the second:
    // 2^64 - 1 rounds up to 2^64 as a double and gives 1.0, which random must not return.
    host_.draws = {0, ~uint64_t{0}, uint64_t{1} << 63};
    EXPECT_EQ(Call("random", {})->String(), "0");
    const ValueRef top = Call("random", {});
    EXPECT_EQ(top->Type, TypeFloat);
    EXPECT_LT(top->Float, 1.0);
    EXPECT_EQ(top->Float, 1.0 - 0x1p-53);
    EXPECT_EQ(Call("random", {})->String(), "0.5");

    struct Case {
        std::vector<ValueRef> args;
        std::deque<uint64_t> draws;
        const char* want;
        int drawsTaken;
    };
    // The upper bound is exclusive: -5 to 5 has ten values, so a draw of 13 gives -5 + 13 % 10 =
    // -2. Without arguments there are 100 values, and 142 gives 42. An empty range returns its
    // lower bound and draws nothing. Float bounds are truncated, so 2.5 and 4.9 mean 2 and 4, and
    // 7 gives 2 + 7 % 2 = 3. Scripted draws must not fall below 2^64 modulo the number of values
    // unless a redraw is wanted: with ten values that is 6, so a draw of 3 would be thrown back.
    const Case cases[] = {
        {{}, {142}, "42", 1},
        {{I(10)}, {23}, "3", 1},
        {{I(-5), I(5)}, {13}, "-2", 1},
        {{I(5), I(5)}, {}, "5", 0},
        {{I(9), I(2)}, {}, "9", 0},
        {{I(0)}, {}, "0", 0},
        // Below 2^64 mod 3 = 1 a draw is thrown back: 0 is redrawn, 5 gives 5 mod 3.
        {{I(3)}, {0, 5}, "2", 2},
        // The whole int64 range: hi - lo does not fit in an int64.
        {{I(kMinInt), I(kMaxInt)}, {1}, "-9223372036854775807", 1},
        {{I(kMinInt), I(kMaxInt)}, {~uint64_t{0} - 1}, "9223372036854775806", 1},
        {{F(2.5), F(4.9), I(100)}, {7}, "3", 1},
    };
    for (const Case& c : cases) {
        host_.draws = c.draws;
        // The count runs on through the whole test, so it starts from zero for each case.
        host_.drawsTaken = 0;
        EXPECT_EQ(Call("randint", c.args)->String(), c.want) << "case " << (&c - cases);
        EXPECT_EQ(host_.drawsTaken, c.drawsTaken) << "case " << (&c - cases);
    }

    // A generator stuck on a rejected draw does not hold the script for ever.
    host_.draws.clear();
    // With three values a draw of 0 is rejected, and the empty queue now serves nothing else, so
    // waiting for an acceptable draw would never end.
    host_.fallback = 0;
    host_.drawsTaken = 0;
    // Only the type is checked: once the built-in gives up redrawing, which number it settles on
    // is left open.
    EXPECT_EQ(Call("randint", {I(3)})->Type, TypeInt);
    EXPECT_LE(host_.drawsTaken, 65);
}

TEST_F(Builtins, TimeAndClockAgree) {
    const ValueRef t = Call("time", {});
    const ValueRef c = Call("clock", {});
    ASSERT_EQ(t->Type, TypeInt);
    ASSERT_EQ(c->Type, TypeFloat);
    EXPECT_GT(t->Int, 1700000000);  // after 2023
    // time is in whole seconds and clock has a fraction, and the calls are made one after the
    // other, so the two may differ a little; 2.0 leaves room for both effects.
    EXPECT_NEAR(c->Float, double(t->Int), 2.0);
}

// No argument list makes a built-in fail: awkward ones for every function.
TEST_F(Builtins, AwkwardArgumentsForEveryFunction) {
    const ValueRef self = MapVal({});
    self->Map["self"] = self;
    const ValueRef loop = Arr({});
    // The array holds itself and a map that holds itself, so code that walks nested values meets a
    // cycle through either kind.
    loop->Array.push_back(loop);
    loop->Array.push_back(self);
    ValueRef deep = Arr({});
    // Each turn wraps the previous array in a new one, for 10000 levels, with an invalid UTF-8
    // byte beside it at each level. Anything that recurses into nested values has to cope with
    // that depth.
    for (int k = 0; k < 10000; ++k) deep = Arr({deep, S("\xFF")});
    const ValueRef fn = FuncVal(std::make_shared<FuncDef>());
    const ValueRef builtin = global_->Get("print").value;
    // The lists are shared by all functions and arrays are passed by reference, so what append
    // does to `loop` and `deep` is still there for the functions after it in kFunctions, from sort
    // on. Reordering the names therefore changes what some of them are given.
    const std::vector<std::vector<ValueRef>> argLists = {
        {},
        {Nil()},
        {Nil(), Nil(), Nil(), Nil()},
        {I(kMinInt)},
        {I(kMaxInt), I(kMinInt), I(kMinInt)},
        {I(kMinInt), I(kMinInt + 5)},
        {I(-1), I(kMinInt)},
        {F(std::nan("")), F(kInf), F(-kInf)},
        {F(-0.0), F(1e308), F(5e-324)},
        {deep, deep},
        {self, self},
        {loop, S("")},
        {S("%d%s%v%*d%.*f%c%x%!%"), loop, self, I(kMinInt), Nil()},
        {S("\xFF\xC3"), S("\xC3")},
        {S(""), S("")},
        {BoolVal(false), BoolVal(true)},
        {fn, builtin, fn},
        {Arr({F(std::nan("")), S("a"), I(1), loop, self}), S(", ")},
    };
    for (const char* name : kFunctions) {
        for (size_t k = 0; k < argLists.size(); ++k) {
            // No particular result is expected: Call checks that there is one, and turning it into
            // text shows that it can be walked to an end even when it is cyclic or deep.
            const ValueRef r = Call(name, argLists[k]);
            (void)r->String();
        }
    }
    // append made cycles of these; break them.
    loop->Array.clear();
    self->Map.clear();
    // Emptying the outermost array is enough, as append put the reference to `deep` there and not
    // in the arrays nested inside it.
    deep->Array.clear();
}

}  // namespace
}  // namespace zelko::lang
