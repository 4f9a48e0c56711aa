#include "web/js/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/testing.h"
#include "web/js/convert.h"
#include "web/js/heap.h"
#include "web/js/scope.h"
#include "web/js/value.h"

namespace zelko::js {
namespace {

using ::testing::ElementsAre;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// What the fake interpreter raises for a script throw and for the string limit.
struct scriptThrow {
    // The thrown value itself, not a description of it, so a test can compare it with the original
    // by strictEq.
    Value v;
};
// Carries no data: its type alone tells the limit fault from a script throw, and a handler for one
// does not catch the other.
struct stringLimit {};

// An interpreter as far as JSON sees one: member reads of plain objects along their
// prototype links (getters called), a fixed "toJSON" for Date values, calls of native
// functions with the receiver kept for the callee to look at.
class fakeHost final : public JSONHost {
  public:
    Heap& heap() override { return heap_; }

    // Looks for an own property first and then follows "__proto__" links, so the nearest
    // definition wins. Apart from a Date's "toJSON", a value that is not an Object has no members
    // here and reads as undefined.
    Value GetMember(const Value& v, std::string_view name) override {
        ++memberReads;
        if (v.as<dateVal>() != nullptr && name == "toJSON") {
            return Fn([](Args) { return Value::String("2001-02-03T04:05:06.000Z"); });
        }
        const Object* o = v.as<Object>();
        // The bound ends the walk even if the prototype links form a loop.
        for (int i = 0; o != nullptr && i < kMaxProtoChain; ++i) {
            if (const Value* p = o->Find(name)) {
                // The getter gets `v`, the value the read started from, as receiver, not the
                // prototype object on which the accessor was found. An accessor without a getter
                // reads as undefined, because Call returns undefined for what it cannot call.
                if (const accessor* a = p->as<accessor>()) return Call(a->get, &v, {});
                return *p;
            }
            o = o->Get("__proto__").as<Object>();
        }
        return Value();
    }

    Value Call(const Value& fn, const Value* self, Args args) override {
        // The receiver is saved and put back after the call, so when a callback causes another
        // call that returns, the outer callback still finds its own receiver in thisVal. hadThis
        // describes the latest call only, so callbacks read it on entry.
        Value saved = std::exchange(thisVal, self == nullptr ? Value() : *self);
        hadThis = self != nullptr;
        Value r;
        // A function comes either as a bare nativeFn or as a natObj holding one in `call`. For any
        // other value r stays undefined.
        if (nativeFn* n = fn.as<nativeFn>()) {
            r = n->Call(args);
        } else if (natObj* f = fn.as<natObj>()) {
            r = f->call.as<nativeFn>()->Call(args);
        }
        thisVal = std::move(saved);
        return r;
    }

    [[noreturn]] void Throw(Value v) override { throw scriptThrow{std::move(v)}; }
    [[noreturn]] void StringTooLong() override { throw stringLimit{}; }

    Value Fn(std::function<Value(Args)> f) { return Value(NewNative(heap_, std::move(f))); }

    // parse, which must succeed.
    Value P(std::string_view text) {
        // A text that fails to decode marks the test as failed and goes on with undefined, so
        // value() is not read from a failed result.
        auto r = decodeJSON(heap_, text);
        EXPECT_THAT(r, base::testing::IsOk()) << text;
        return r.ok() ? r.value() : Value();
    }

    // stringify of its arguments; "<undefined>" when it writes nothing.
    std::string S(std::vector<Value> args) {
        // The marker cannot be mistaken for real output, since no JSON text starts with '<'. The
        // text is copied into a std::string because r ends with this function.
        Value r = jsonStringify(*this, args);
        if (r.isUndefined()) return "<undefined>";
        EXPECT_TRUE(r.isString());
        return std::string(r.str());
    }
    // Passes a single argument, so neither a replacer nor a space is present.
    std::string S(const Value& v) { return S(std::vector<Value>{v}); }

    // The message of the SyntaxError parse throws for `text`, or "<no throw>".
    std::string ParseError(const Value& text) {
        try {
            const Value args[] = {text};
            jsonParse(*this, args);
        } catch (const scriptThrow& t) {
            // The error must be a plain object with exactly these two keys and no prototype.
            // "message" comes before "name" because ownKeys sorts names.
            const Object* o = t.v.as<Object>();
            if (o == nullptr) return "<not an object>";
            EXPECT_THAT(ownKeys(*o), ElementsAre("message", "name"));
            EXPECT_EQ(o->Get("name").str(), "SyntaxError");
            EXPECT_EQ(protoOf(t.v), nullptr);
            return std::string(o->Get("message").str());
        }
        return "<no throw>";
    }

    // Receiver of the native call now running, undefined when it was called without one. Tests
    // read it from inside their callbacks.
    Value thisVal;
    // Tells a call without a receiver from one whose receiver is undefined, which thisVal alone
    // cannot do.
    bool hadThis = false;
    int memberReads = 0;

  private:
    // Every host has its own heap, so table rows that make a new fakeHost share no values.
    Heap heap_;
};

Value Str_(std::string_view s) {
    return Value::String(s);
}

Value Num(double d) {
    return Value::Num(d);
}

std::string Repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// ---- parse ----

TEST(JSONParse, DecodesValues) {
    struct tc {
        std::string text;
        std::string written;  // stringify of the result
    };
    // Decoding stops after the first complete value, so "01" is 0 with the "1" left unread, while
    // "[01]" is an error because an element must be followed by ',' or ']'. Index keys come first
    // in numeric order ("2" before "10"), then the names sorted. 9007199254740993 lies halfway
    // between two doubles and becomes ...992. The bytes ED A0 80 encode a surrogate, which is not
    // valid UTF-8, so each of the three becomes U+FFFD.
    const tc cases[] = {
        {" {\"a\": [1, 2, {\"b\": null}]} ", R"({"a":[1,2,{}]})"},
        {"[1]]", "[1]"},
        {"1x", "1"},
        {"1 x", "1"},
        {"truex", "true"},
        {"\"ab\"cd", "\"ab\""},
        {"01", "0"},
        {"{}{", "{}"},
        {" \t\r\n[ ] ", "[]"},
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {R"({"b":1,"10":2,"a":3,"2":4})", R"({"2":4,"10":2,"a":3,"b":1})"},
        {"[-0, 1E2, 1e-400, -1e-400, 0.5e1, 12345678901234567890]",
         "[0,100,0,0,5,1.2345678901234567e+19]"},
        {"[1e400, -1e400]", "[null,null]"},
        {"[1E+2, -0.0e-0, 0e99999, 1e-99999, 123.456e-2, 9007199254740993]",
         "[100,0,0,0,1.23456,9.007199254740992e+15]"},
        {R"(["\"\\\/\b\f\n\r\t\u0041\u00e9"])", R"(["\"\\/\b\f\n\r\tAé"])"},
        // Pairs are joined; every other surrogate escape stands alone as U+FFFD.
        {R"(["\ud83d\ude00", "\ud800", "\udc00\ud83d\ude00", "\ud800\u0041", "\ud800\ud800"])",
         "[\"\xF0\x9F\x98\x80\",\"\xEF\xBF\xBD\",\"\xEF\xBF\xBD\xF0\x9F\x98\x80\","
         "\"\xEF\xBF\xBD"
         "A\",\"\xEF\xBF\xBD\xEF\xBF\xBD\"]"},
        // Each invalid byte inside a string is one U+FFFD.
        {"\"a\xFF"
         "b\xC3\"",
         "\"a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\""},
        {"\"\xED\xA0\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {R"({"__proto__":{"x":1},"y":2})", R"({"y":2})"},
    };
    // Each row passes through decoder and writer. Some results therefore show the writer's rules:
    // a null member decodes to undefined and is left out, and an overflowed number is infinity and
    // is written as null.
    for (const tc& c : cases) {
        fakeHost h;
        EXPECT_EQ(h.S(h.P(c.text)), c.written) << c.text;
    }
}

// Looks at the decoded values directly, for differences the written text hides.
TEST(JSONParse, KindsOfValues) {
    fakeHost h;
    const Value v = h.P(R"({"a":[1,2,{"b":null}],"t":true,"f":false,"s":"x","z":-0})");
    const Object* o = v.as<Object>();
    ASSERT_NE(o, nullptr);
    const Array* a = o->Get("a").as<Array>();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->Elems.size(), 3u);
    EXPECT_EQ(a->Elems[1].number(), 2);
    const Object* inner = a->Elems[2].as<Object>();
    ASSERT_NE(inner, nullptr);
    // Has tells a key that holds undefined from a key that was dropped.
    ASSERT_TRUE(inner->Has("b"));
    EXPECT_TRUE(inner->Get("b").isUndefined());
    EXPECT_TRUE(o->Get("t").boolean());
    EXPECT_FALSE(o->Get("f").boolean());
    EXPECT_EQ(o->Get("s").str(), "x");
    // The sign bit is tested because -0 equals 0 in a comparison and the writer prints both as 0.
    EXPECT_TRUE(std::signbit(o->Get("z").number()));
    EXPECT_EQ(h.P("1e400").number(), kInf);
    EXPECT_EQ(h.P("-1e400").number(), -kInf);

    // "__proto__" holding an object is the new object's prototype link.
    const Value p = h.P(R"({"__proto__":{"x":1}})");
    ASSERT_NE(protoOf(p), nullptr);
    EXPECT_EQ(protoOf(p)->Get("x").number(), 1);
}

// Input that holds only white space is "EOF", and input that stops inside a value is "unexpected
// EOF". Otherwise the first offending byte is named together with the place where it stood.
TEST(JSONParse, Errors) {
    struct tc {
        std::string text;
        std::string message;
    };
    const tc cases[] = {
        {"", "EOF"},
        {" \t\r\n", "EOF"},
        {"[1,", "unexpected EOF"},
        {"{", "unexpected EOF"},
        {"\"abc", "unexpected EOF"},
        {"tru", "unexpected EOF"},
        {"-", "unexpected EOF"},
        {"1.", "unexpected EOF"},
        {"[1", "unexpected EOF"},
        {R"({"a")", "unexpected EOF"},
        {"x", "invalid character 'x' looking for beginning of value"},
        {"[1,]", "invalid character ']' looking for beginning of value"},
        {"'a'", "invalid character '\\'' looking for beginning of value"},
        {"[\x7F]", "invalid character '\\x7f' looking for beginning of value"},
        {"[\x80]", "invalid character '\\u0080' looking for beginning of value"},
        {"[\xFF]", "invalid character '\xC3\xBF' looking for beginning of value"},
        {"[\xA0]", "invalid character '\\u00a0' looking for beginning of value"},
        {"[\xAD]", "invalid character '\\u00ad' looking for beginning of value"},
        {std::string("[\0]", 3), "invalid character '\\x00' looking for beginning of value"},
        {"\v", "invalid character '\\v' looking for beginning of value"},
        {"+1", "invalid character '+' looking for beginning of value"},
        {"[1 2]", "invalid character '2' after array element"},
        {"[01]", "invalid character '1' after array element"},
        {R"({"a" 1})", "invalid character '1' after object key"},
        {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
        {"{1:2}", "invalid character '1' looking for beginning of object key string"},
        {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
        {"\"a\x01\"", "invalid character '\\x01' in string literal"},
        {"\"a\nb\"", "invalid character '\\n' in string literal"},
        {R"("\q")", "invalid character 'q' in string escape code"},
        {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
        {"-a", "invalid character 'a' in numeric literal"},
        {"1.x", "invalid character 'x' after decimal point in numeric literal"},
        {"1ex", "invalid character 'x' in exponent of numeric literal"},
        {"1e+", "unexpected EOF"},
        {"1e+]", "invalid character ']' in exponent of numeric literal"},
        {"tx", "invalid character 'x' in literal true (expecting 'r')"},
        {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
        {"fals0", "invalid character '0' in literal false (expecting 'e')"},
        {"nul1", "invalid character '1' in literal null (expecting 'l')"},
        {"NaN", "invalid character 'N' looking for beginning of value"},
    };
    for (const tc& c : cases) {
        fakeHost h;
        EXPECT_EQ(h.ParseError(Str_(c.text)), c.message) << c.text;
        // The same text is decoded directly as well, since the script's error object does not
        // carry the error code.
        auto r = decodeJSON(h.heap(), c.text);
        EXPECT_THAT(r, base::testing::HasError(base::ErrorCode::Malformed));
    }
}

TEST(JSONParse, ArgumentsAreConverted) {
    fakeHost h;
    // With no argument at all the result is undefined and nothing is thrown. An explicit undefined
    // is different: it is converted to text first and then fails at its first letter.
    EXPECT_TRUE(jsonParse(h, {}).isUndefined());
    // No argument text is "undefined", which is not JSON.
    EXPECT_EQ(h.ParseError(Value()), "invalid character 'u' looking for beginning of value");
    // The number becomes the text "42" and is parsed back.
    const Value args[] = {Num(42)};
    EXPECT_EQ(jsonParse(h, args).number(), 42);
    // A second argument that is not a function is no reviver.
    const Value withNumber[] = {Str_("[1]"), Num(3)};
    EXPECT_EQ(h.S(jsonParse(h, withNumber)), "[1]");
}

TEST(JSONParse, NestingLimit) {
    fakeHost h;
    // Exactly n levels are accepted and n + 1 are refused.
    const int n = kMaxParseDepth;
    const Value deep = h.P(Repeat("[", n) + Repeat("]", n));
    int levels = 0;
    // Steps inward one array at a time and stops when the empty innermost array yields undefined.
    // `deep` keeps the whole chain alive while v is overwritten.
    for (Value v = deep; const Array* a = v.as<Array>(); ++levels) {
        v = a->Elems.empty() ? Value() : a->Elems[0];
    }
    EXPECT_EQ(levels, n);
    // No closing bracket follows, yet the message is not "unexpected EOF": the depth is checked
    // when a container opens, before the missing end can be noticed. Arrays and objects count
    // towards the same limit.
    EXPECT_EQ(h.ParseError(Str_(Repeat("[", n + 1))), "invalid character '[' exceeded max depth");
    EXPECT_EQ(h.ParseError(Str_(Repeat("{\"a\":", n) + "{")),
              "invalid character '{' exceeded max depth");
    // A reviver walks the deepest accepted value without running out of stack.
    int calls = 0;
    const Value args[] = {Str_(Repeat("[", n) + Repeat("]", n)), h.Fn([&](Args a) {
                              ++calls;
                              return a[1];
                          })};
    EXPECT_NE(jsonParse(h, args).as<Array>(), nullptr);
    // Each of the n - 1 inner arrays is visited once as element "0" of its holder, and the
    // outermost once under the empty key, which makes n calls.
    EXPECT_EQ(calls, n);
}

TEST(JSONParse, Reviver) {
    fakeHost h;
    std::vector<std::string> seen;
    Value last;
    const Value reviver = h.Fn([&](Args a) -> Value {
        EXPECT_EQ(a.size(), 2u);
        EXPECT_FALSE(h.hadThis);
        seen.push_back(std::string(a[0].str()));
        // Returning undefined for a key removes that member from its object. The test is on the
        // key, so the array element whose value is "b" stays.
        if (a[0].str() == "b") return Value();
        last = a[1];
        return a[1];
    });
    const Value args[] = {Str_(R"({"z":{"b":1,"c":2},"b":3,"arr":[{"b":4},"b"],"1":5})"), reviver};
    const Value r = jsonParse(h, args);
    // Children before their holder, keys in ownKeys order, indexes as decimal text.
    EXPECT_THAT(seen, ElementsAre("1", "b", "0", "1", "arr", "b", "b", "c", "z", ""));
    EXPECT_EQ(h.S(r), R"({"1":5,"arr":[{},"b"],"z":{"c":2}})");
    // The root is visited last, so what the reviver returned there is the very value jsonParse
    // returns.
    EXPECT_TRUE(strictEq(last, r));

    // "__proto__" is never listed, so the reviver never sees it.
    seen.clear();
    const Value protoArgs[] = {Str_(R"({"__proto__":{"p":1},"q":2})"), reviver};
    const Value withProto = jsonParse(h, protoArgs);
    // The contents of the prototype object are not walked either: its "p" is missing from the list
    // and keeps its value.
    EXPECT_THAT(seen, ElementsAre("q", ""));
    ASSERT_NE(protoOf(withProto), nullptr);
    EXPECT_EQ(protoOf(withProto)->Get("p").number(), 1);

    // An array element revived to undefined stays in place.
    const Value arrArgs[] = {Str_("[1,2,3]"), h.Fn([](Args a) -> Value {
                                 if (a[0].str() == "1") return Value();
                                 return a[1];
                             })};
    const Value arr = jsonParse(h, arrArgs);
    ASSERT_NE(arr.as<Array>(), nullptr);
    EXPECT_EQ(arr.as<Array>()->Elems.size(), 3u);
    EXPECT_EQ(h.S(arr), "[1,null,3]");

    // A scalar result goes to the reviver once, under the empty key.
    const Value scalarArgs[] = {Str_("7"), h.Fn([](Args a) {
                                    EXPECT_EQ(a[0].str(), "");
                                    return Num(a[1].number() * 2);
                                })};
    EXPECT_EQ(jsonParse(h, scalarArgs).number(), 14);

    // A throw from the reviver passes through unchanged.
    const Value thrown = Str_("boom");
    // Throw does not return, so the lambda needs no return statement.
    const Value throwArgs[] = {Str_("[1]"), h.Fn([&](Args) -> Value { h.Throw(thrown); })};
    try {
        jsonParse(h, throwArgs);
        ADD_FAILURE() << "no throw";
    } catch (const scriptThrow& t) {
        EXPECT_TRUE(strictEq(t.v, thrown));
    }
}

// ---- stringify ----

TEST(JSONStringify, Scalars) {
    fakeHost h;
    struct tc {
        Value v;
        std::string written;
    };
    // Doubles switch to exponent form from 1e15 on, so 123456789012345 is still written digit by
    // digit. Small ones such as -1.5e-7 stay in plain decimals here. An integer value is written
    // exactly even where a double could not hold it. A value of a kind that cannot be written
    // gives undefined at the top, not "null".
    const tc cases[] = {
        {Num(kNaN), "null"},
        {Num(kInf), "null"},
        {Num(-kInf), "null"},
        {Num(-0.0), "0"},
        {Num(1e21), "1e+21"},
        {Num(1e15), "1e+15"},
        {Num(123456789012345), "123456789012345"},
        {Num(0.1), "0.1"},
        {Num(-1.5e-7), "-0.00000015"},
        {Value::Int(-9007199254740993), "-9007199254740993"},
        {Value::Bool(true), "true"},
        {Value::Bool(false), "false"},
        {Str_("a\"b"), R"("a\"b")"},
        {Value(), "<undefined>"},
        {h.Fn([](Args) { return Value(); }), "<undefined>"},
        {Value(h.heap().New<mapVal>()), "<undefined>"},
        {Value(h.heap().New<setVal>()), "<undefined>"},
        {Value(h.heap().New<regexpVal>()), "<undefined>"},
        {Value(h.heap().New<promiseVal>()), "<undefined>"},
    };
    for (const tc& c : cases) EXPECT_EQ(h.S(c.v), c.written) << toStr(c.v);
    EXPECT_TRUE(jsonStringify(h, {}).isUndefined());
}

// A value that cannot be written drops the whole member from an object, but becomes null in an
// array, where leaving it out would shift the later elements.
TEST(JSONStringify, UnwritableMembers) {
    fakeHost h;
    const Value fn = h.Fn([](Args) { return Value(); });
    const Value map(h.heap().New<mapVal>());
    Ref<Object> o = h.heap().New<Object>();
    o->Set("u", Value());
    o->Set("f", fn);
    o->Set("m", map);
    EXPECT_EQ(h.S(Value(o)), "{}");
    // An object whose members are all left out is written as "{}" even when indenting, with no
    // line break between the braces.
    EXPECT_EQ(h.S(std::vector<Value>{Value(o), Value(), Num(2)}), "{}");
    o->Set("k", Num(1));
    EXPECT_EQ(h.S(Value(o)), R"({"k":1})");
    EXPECT_EQ(h.S(NewArray(h.heap(), {Value(), fn, map, Num(1)})), "[null,null,null,1]");
}

TEST(JSONStringify, QuoteJSON) {
    struct tc {
        std::string text;
        std::string quoted;
    };
    const tc cases[] = {
        {"", R"("")"},
        {"\"\\\t\x01", R"("\"\\\t\u0001")"},
        {"\b\f\n\r\x1F\x7F/", "\"\\b\\f\\n\\r\\u001f\x7F/\""},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\xE2\x80\xA8\xE2\x80\xA9\""},
        {"<&>'", R"("<&>'")"},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        // Each invalid byte, a truncated sequence's too, is one U+FFFD.
        {"a\xFF"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {std::string("\0x", 2), R"("\u0000x")"},
    };
    fakeHost h;
    // A string value must be quoted just as quoteJSON does it, so both are held to one table.
    for (const tc& c : cases) {
        EXPECT_EQ(quoteJSON(c.text), c.quoted);
        EXPECT_EQ(h.S(Str_(c.text)), c.quoted);
    }
}

// Only a container that is still open, that is, an ancestor of the place being written, turns into
// null.
TEST(JSONStringify, Cycles) {
    fakeHost h;
    Ref<Object> o = h.heap().New<Object>();
    o->Set("a", Num(1));
    o->Set("self", Value(o));
    EXPECT_EQ(h.S(Value(o)), R"({"a":1,"self":null})");
    // With "self" undefined the member is left out, which is why o is written as {"a":1} inside
    // the array below.
    o->Set("self", Value());

    Ref<Array> a = h.heap().New<Array>();
    a->Elems = {Num(1), Value(a), Value(o)};
    EXPECT_EQ(h.S(Value(a)), R"([1,null,{"a":1}])");
    a->Elems.clear();

    // Shared but not cyclic: written each time it occurs.
    Ref<Object> shared = h.heap().New<Object>();
    shared->Set("x", Num(1));
    Ref<Object> holder = h.heap().New<Object>();
    holder->Set("p", Value(shared));
    holder->Set("q", NewArray(h.heap(), {Value(shared), Value(shared)}));
    EXPECT_EQ(h.S(Value(holder)), R"({"p":{"x":1},"q":[{"x":1},{"x":1}]})");

    // toJSON's result is checked against the open containers too.
    Ref<Object> outer = h.heap().New<Object>();
    Ref<Object> t = h.heap().New<Object>();
    // While `outer` is open, its member's toJSON returns `outer` again. Were the result not
    // checked, the writer would go round without end until the depth limit.
    t->Set("toJSON", h.Fn([&](Args) { return Value(outer); }));
    outer->Set("inner", Value(t));
    EXPECT_EQ(h.S(Value(outer)), R"({"inner":null})");
}

TEST(JSONStringify, DepthLimit) {
    fakeHost h;
    // Builds exactly `levels` arrays, one inside the other: the empty innermost one and levels - 1
    // around it.
    auto nested = [&](int levels) {
        Value v = NewArray(h.heap());
        for (int i = 1; i < levels; ++i) v = NewArray(h.heap(), {v});
        return v;
    };
    // The outermost array is at depth 0 and depth kMaxWriteDepth is still written, so 201 arrays
    // fit and the 202nd becomes null.
    const int full = kMaxWriteDepth + 1;
    EXPECT_EQ(h.S(nested(full)), Repeat("[", full) + Repeat("]", full));
    EXPECT_EQ(h.S(nested(full + 1)), Repeat("[", full) + "null" + Repeat("]", full));

    // Past the limit a value is not even asked for toJSON.
    Ref<Object> deep = h.heap().New<Object>();
    int asked = 0;
    deep->Set("toJSON", h.Fn([&](Args) {
        ++asked;
        return Num(1);
    }));
    // Wrapped in 201 arrays, the object sits at depth 201, the first one past the limit.
    Value v(deep);
    for (int i = 0; i < full; ++i) v = NewArray(h.heap(), {v});
    EXPECT_EQ(h.S(v), Repeat("[", full) + "null" + Repeat("]", full));
    EXPECT_EQ(asked, 0);
    deep->Delete("toJSON");
}

TEST(JSONStringify, Indentation) {
    fakeHost h;
    const Value v = h.P(R"({"a":[1]})");
    struct tc {
        Value space;
        std::string written;
    };
    // A number is cut to a whole one (1.9 gives 1) and capped at 10, so 20 and 1e300 both give ten
    // spaces. Zero, negative, infinite and NaN numbers give the compact form, as do an empty
    // string and other kinds of value. A string is the unit for one level and is used in full,
    // with no cap at 10.
    const tc cases[] = {
        {Num(4), "{\n    \"a\": [\n        1\n    ]\n}"},
        {Num(1.9), "{\n \"a\": [\n  1\n ]\n}"},
        {Value::Int(2), "{\n  \"a\": [\n    1\n  ]\n}"},
        {Num(20), "{\n" + Repeat(" ", 10) + "\"a\": [\n" + Repeat(" ", 20) + "1\n" +
                      Repeat(" ", 10) + "]\n}"},
        {Str_("abcdefghijklmnop"),
         "{\nabcdefghijklmnop\"a\": [\nabcdefghijklmnopabcdefghijklmnop1\nabcdefghijklmnop]\n}"},
        {Str_("\t"), "{\n\t\"a\": [\n\t\t1\n\t]\n}"},
        {Num(1e300), "{\n" + Repeat(" ", 10) + "\"a\": [\n" + Repeat(" ", 20) + "1\n" +
                         Repeat(" ", 10) + "]\n}"},
        {Num(-1e300), R"({"a":[1]})"},
        {Num(kInf), R"({"a":[1]})"},
        {Num(kNaN), R"({"a":[1]})"},
        {Num(0), R"({"a":[1]})"},
        {Num(-3), R"({"a":[1]})"},
        {Str_(""), R"({"a":[1]})"},
        {Value::Bool(true), R"({"a":[1]})"},
    };
    for (const tc& c : cases) {
        EXPECT_EQ(h.S(std::vector<Value>{v, Value(), c.space}), c.written) << toStr(c.space);
    }
    // Empty containers stay on one line at every level, at the root too.
    EXPECT_EQ(h.S(std::vector<Value>{h.P(R"({"e":{},"f":[],"g":[{}]})"), Value(), Num(2)}),
              "{\n  \"e\": {},\n  \"f\": [],\n  \"g\": [\n    {}\n  ]\n}");
    EXPECT_EQ(h.S(std::vector<Value>{h.P("{}"), Value(), Num(2)}), "{}");
    EXPECT_EQ(h.S(std::vector<Value>{h.P("[]"), Value(), Num(2)}), "[]");
}

TEST(JSONStringify, AllowList) {
    fakeHost h;
    const Value v = h.P(R"({"a":{"a":1,"b":2},"b":3,"1":{"a":[{"a":4,"c":5}]}})");
    const Value allow = NewArray(h.heap(), {Str_("a"), Num(1)});
    // The list filters object keys at each level but not array indexes: element 0 is kept although
    // "0" is not listed. The number 1 allows the key "1". The output order is that of ownKeys, not
    // of the list.
    EXPECT_EQ(h.S(std::vector<Value>{v, allow}), R"({"1":{"a":[{"a":4}]},"a":{"a":1}})");
    // An empty list allows nothing.
    EXPECT_EQ(h.S(std::vector<Value>{v, NewArray(h.heap())}), "{}");
    // Anything else in the replacer's place is ignored.
    EXPECT_EQ(h.S(std::vector<Value>{h.P(R"({"a":1})"), Str_("b")}), R"({"a":1})");
}

TEST(JSONStringify, Replacer) {
    fakeHost h;
    std::vector<std::string> seen;
    const Value replacer = h.Fn([&](Args a) -> Value {
        EXPECT_EQ(a.size(), 2u);
        EXPECT_FALSE(h.hadThis);
        // Recorded before the result is chosen, so the list shows what the replacer was given.
        // toStr writes the array as "1,2".
        seen.push_back(std::string(a[0].str()) + "=" + toStr(a[1]));
        if (a[0].str() == "drop") return Value();
        if (a[1].isNumber()) return Num(a[1].number() * 10);
        return a[1];
    });
    const Value v = h.P(R"({"x":[1,2],"drop":3,"y":4})");
    EXPECT_EQ(h.S(std::vector<Value>{v, replacer}), R"({"x":[10,20],"y":40})");
    // A holder is offered before its contents, the reverse of the reviver's order. The root is not
    // offered at all: there is no entry with an empty key.
    EXPECT_THAT(seen, ElementsAre("drop=3", "x=1,2", "0=1", "1=2", "y=4"));
}

TEST(JSONStringify, ToJSONAndGetters) {
    fakeHost h;
    std::vector<std::string> order;

    // toJSON is found along the prototype chain, runs with the value as receiver and no
    // arguments, and its result is not asked again.
    Ref<Object> proto = h.heap().New<Object>();
    proto->Set("toJSON", h.Fn([&](Args a) -> Value {
        EXPECT_TRUE(a.empty());
        EXPECT_TRUE(h.hadThis);
        order.push_back("toJSON");
        Ref<Object> r = h.heap().New<Object>();
        // The receiver is the object being written, not the prototype that holds toJSON, so "n" is
        // 5. The result gets the same toJSON on purpose: if results were asked again, the calls
        // would not end.
        r->Set("n", h.thisVal.as<Object>()->Get("n"));
        r->Set("toJSON", proto->Get("toJSON"));
        return Value(r);
    }));
    Ref<Object> o = h.heap().New<Object>();
    o->Set("__proto__", Value(proto));
    o->Set("n", Num(5));
    EXPECT_EQ(h.S(Value(o)), R"({"n":5})");

    // Getter, then replacer, then toJSON.
    Ref<accessor> get = h.heap().New<accessor>();
    get->get = h.Fn([&](Args) {
        order.push_back("get");
        EXPECT_TRUE(h.hadThis);
        // The key "k" exists on `holder` only, so reading 9 proves that the holder is the
        // receiver.
        EXPECT_EQ(h.thisVal.as<Object>()->Get("k").number(), 9);
        return Value(o);
    });
    Ref<accessor> setOnly = h.heap().New<accessor>();
    // With a setter alone the member reads as undefined. It is left out of the text, and the
    // replacer is not called for it.
    setOnly->set = h.Fn([](Args) { return Value(); });
    Ref<Object> holder = h.heap().New<Object>();
    holder->Set("g", Value(get));
    holder->Set("s", Value(setOnly));
    holder->Set("k", Num(9));
    const Value replacer = h.Fn([&](Args a) {
        order.push_back("replace " + std::string(a[0].str()));
        return a[1];
    });
    // Drops the entry left by the first S call above.
    order.clear();
    EXPECT_EQ(h.S(std::vector<Value>{Value(holder), replacer}), R"({"g":{"n":5},"k":9})");
    // "n" and "toJSON" are the members of the object that toJSON returned, so the replacer runs on
    // the result's contents. It hands back the function found under "toJSON", which is then left
    // out as unwritable.
    EXPECT_THAT(order, ElementsAre("get", "replace g", "toJSON", "replace n", "replace toJSON",
                                   "replace k"));

    // A Date is written through its own toJSON member.
    Ref<dateVal> d = h.heap().New<dateVal>();
    // The text comes from the fixed "toJSON" in fakeHost::GetMember.
    EXPECT_EQ(h.S(NewArray(h.heap(), {Value(d)})), R"(["2001-02-03T04:05:06.000Z"])");
}

// A host object of the page bindings.
class element final : public PropObject {
  public:
    // Has no property under any name and refuses every write, so nothing can appear between the
    // braces.
    std::pair<Value, bool> GetProp(std::string_view) override { return {Value(), false}; }
    bool SetProp(std::string_view, Value) override { return false; }
};

TEST(JSONStringify, HostObjects) {
    fakeHost h;
    const Value e(h.heap().New<element>());
    // A host object is written as an empty object, where a Map or Set in its place would be left
    // out.
    EXPECT_EQ(h.S(e), "{}");
    Ref<Object> o = h.heap().New<Object>();
    o->Set("el", e);
    EXPECT_EQ(h.S(std::vector<Value>{Value(o), Value(), Num(1)}), "{\n \"el\": {}\n}");
}

TEST(JSONStringify, ThrowsPassThrough) {
    fakeHost h;
    const Value thrown = Str_("nope");
    Ref<Object> o = h.heap().New<Object>();
    o->Set("a", NewArray(h.heap(), {Num(1)}));
    const Value replacer = h.Fn([&](Args a) -> Value {
        // Thrown at element 0, when both the object and the array under "a" are open.
        if (a[0].str() == "0") h.Throw(thrown);
        return a[1];
    });
    try {
        h.S(std::vector<Value>{Value(o), replacer});
        ADD_FAILURE() << "no throw";
    } catch (const scriptThrow& t) {
        EXPECT_TRUE(strictEq(t.v, thrown));
    }
    // The containers that were open are written again by a later call.
    EXPECT_EQ(h.S(Value(o)), R"({"a":[1]})");
}

TEST(JSONStringify, StringLimit) {
    fakeHost h;
    // True only for the string limit. A script throw is not caught here and would fail the test.
    auto tooLong = [&](std::vector<Value> args) {
        try {
            h.S(std::move(args));
        } catch (const stringLimit&) {
            return true;
        }
        return false;
    };
    // Sharing doubles the text at each level: the limit stops it early.
    Value v = NewArray(h.heap(), {Str_(std::string(1000, 'a'))});
    // The heap holds just 41 arrays, but the full text would repeat the 1000 letters 2^40 times.
    // The limit must therefore be checked while the text grows, not once it is complete.
    for (int i = 0; i < 40; ++i) v = NewArray(h.heap(), {v, v});
    EXPECT_TRUE(tooLong({v}));

    // A long indent unit at depth.
    Value deep = NewArray(h.heap(), {Num(1)});
    // 101 arrays stay below the depth limit, so the indentation alone makes the text too long: 1
    // to 101 units on the way in and 100 down to 0 on the way out are 10201 units of 200000
    // characters.
    for (int i = 0; i < 100; ++i) deep = NewArray(h.heap(), {deep});
    EXPECT_TRUE(tooLong({deep, Value(), Str_(std::string(200000, ' '))}));

    // A long key whose value writes nothing is left out, limit or not.
    Ref<Object> o = h.heap().New<Object>();
    o->Set(std::string(kMaxStringLength, 'k'), Value());
    EXPECT_FALSE(tooLong({Value(o)}));
    EXPECT_EQ(h.S(Value(o)), "{}");
    // The same key now has a value that is written, and with its quotes it is over the limit by
    // itself.
    o->Set(std::string(kMaxStringLength, 'k'), Num(1));
    EXPECT_TRUE(tooLong({Value(o)}));

    // Members that write nothing cost no indentation, however long the unit: many of them
    // deep inside stay cheap.
    Ref<Object> wide = h.heap().New<Object>();
    // If each skipped member wrote its indentation first, 20000 of them at four units of 262144
    // characters would come to about 21 billion characters.
    for (int i = 0; i < 20000; ++i) wide->Set("m" + std::to_string(i), Value());
    wide->Set("z", Num(1));
    Value nest(wide);
    for (int i = 0; i < 3; ++i) nest = NewArray(h.heap(), {nest});
    const std::string unit(1 << 18, ' ');
    const std::string written = h.S(std::vector<Value>{nest, Value(), Str_(unit)});
    // Eight brackets, eight line feeds, "z": 1 and sixteen units.
    EXPECT_EQ(written.size(), 8 + 8 + 6 + 16 * unit.size());

    // Just within the limit.
    const std::string fits(kMaxStringLength - 2, 'x');
    EXPECT_EQ(h.S(Str_(fits)).size(), kMaxStringLength);
    EXPECT_TRUE(tooLong({Str_(fits + "x")}));
}

// Works only for texts that already have sorted keys, the writer's number and escape forms, and no
// null, since a null member would be left out.
TEST(JSON, RoundTrips) {
    // Texts in the writer's own form come back unchanged.
    const std::string texts[] = {
        "[]",
        "{}",
        R"({"0":[],"1":{},"2":"","a":[1,-2.5,0.001,1e+300,true,false],"b":{"c":{"d":"\"\\\n"}}})",
        "[\"\\u0000\\u001f\",\"é😀\",\"\u2028\"]",
        "[[[[[[[[[[1]]]]]]]]]]",
    };
    for (const std::string& t : texts) {
        fakeHost h;
        EXPECT_EQ(h.S(h.P(t)), t);
        // The indented form must decode to the same value, so white space between tokens carries
        // no meaning.
        EXPECT_EQ(h.S(h.P(h.S(std::vector<Value>{h.P(t), Value(), Num(3)}))), t);
    }
}

TEST(JSON, Install) {
    fakeHost h;
    Ref<Scope> global = newScope(h.heap(), nullptr);
    // `h` is declared before `global` and is therefore destroyed after it, as the installed
    // functions need.
    installJSON(*global, h);
    const Value json = global->get("JSON").first;
    const Object* o = json.as<Object>();
    ASSERT_NE(o, nullptr);
    EXPECT_THAT(ownKeys(*o), ElementsAre("parse", "stringify"));
    const Value parseArgs[] = {Str_(R"({"b":[1,{"c":null}],"a":"x"})")};
    // Called without a receiver: the functions reach the host they were installed with, not one
    // found through `this`.
    const Value parsed = h.Call(o->Get("parse"), nullptr, parseArgs);
    const Value writeArgs[] = {parsed};
    EXPECT_EQ(h.Call(o->Get("stringify"), nullptr, writeArgs).str(), R"({"a":"x","b":[1,{}]})");
}

// Texts python's json module wrote for the same data (testdata/json_oracle.py).
#include "web/js/testdata/json_oracle.inc"

// Every case is decoded once and written in three layouts, compact, two spaces and tab, each
// compared with text made by another JSON implementation.
TEST(JSON, AgreesWithOracle) {
    for (const oracleCase& c : kOracleCases) {
        fakeHost h;
        const Value v = h.P(c.input);
        EXPECT_EQ(h.S(v), c.compact) << c.input;
        EXPECT_EQ(h.S(std::vector<Value>{v, Value(), Num(2)}), c.indent2) << c.input;
        EXPECT_EQ(h.S(std::vector<Value>{v, Value(), Str_("\t")}), c.indentTab) << c.input;
    }
}

}  // namespace
}  // namespace zelko::js
