/*
 * Checks regular expressions from the translation of a pattern to engine syntax, through exec,
 * test, replace, split and the string members, to bounds on time, memory and cache size. Tests
 * typically run a table of patterns and texts and compare a flattened text of the result, so that
 * one string shows elements, index, input and named groups together. A RegExp with the g or y flag
 * carries its lastIndex from one call to the next, so the calls and checks of a test on such an
 * object depend on their order. The searches come in two kinds: stepped ones, which start at
 * lastIndex, and all-matches ones, which walk the whole text and leave lastIndex as it was. The
 * limit tests use patterns that would exhaust time or memory under a naive method and check that
 * an answer or a clear error comes back.
 */
#include "web/js/regexp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "web/js/convert.h"
#include "web/js/heap.h"
#include "web/js/value.h"
#include "web/js/vm.h"

namespace zelko::js {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

Value S(std::string_view s) {
    return Value::String(s);
}

// How a test reads a match array: its elements as texts ("<u>" for undefined), then
// index, input and the groups object's entries.
std::string Show(const Value& v) {
    // A value that is not an array is shown by its plain text, so a search that finds nothing
    // gives a readable mismatch instead of a null dereference.
    const Array* a = v.as<Array>();
    if (a == nullptr) return toStr(v);
    std::string out = "[";
    for (size_t i = 0; i < a->Elems.size(); ++i) {
        if (i > 0) out += ",";
        out += a->Elems[i].isUndefined() ? "<u>" : toStr(a->Elems[i]);
    }
    out += "]";
    // Only arrays that carry Extra get the tail. A global match yields a bare list such as
    // "[2024-05,2025-06]", while exec yields "[b] index=1 input=ab".
    if (a->Extra) {
        out += " index=" + toStr(a->Extra->Get("index"));
        out += " input=" + toStr(a->Extra->Get("input"));
        // The groups entry may be absent, and then nothing is printed, so a test can tell no
        // groups object from an empty one, which would print "groups={}".
        if (const Value* g = a->Extra->Find("groups")) {
            out += " groups={";
            for (const auto& e : g->as<Object>()->props.entries()) {
                out += std::string(e.key.view()) + ":" + toStr(e.val) + ";";
            }
            out += "}";
        }
    }
    return out;
}

// The value must hold a native function, since the pointer is used unchecked. Taking the arguments
// by value keeps a braced list alive for the whole call.
Value Call(const Value& fn, std::vector<Value> args) {
    return fn.as<nativeFn>()->Call(args);
}

TEST(TranslateRegexpTest, RewritesToEngineSyntax) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // A back reference loses its backslash and one digit only, so "\12" leaves the 2 behind, while
    // "\0" stays. Lookaheads and lookbehinds vanish together with their content, where an escaped
    // ")" does not close the group: "a(?!b(c)\))d" becomes "ad".
    const Case cases[] = {
        {"a\\/b", "a/b"},
        {"(a)\\1", "(a)"},
        {"(a)\\12", "(a)2"},
        {"\\0\\d\\w\\k\\u", "\\0\\d\\w\\k\\u"},
        {"(?<year>\\d+)", "(?P<year>\\d+)"},
        {"a(?=b)c", "ac"},
        {"a(?!b(c)\\))d", "ad"},
        {"(?<=x)y(?<!z)", "y"},
        {"a(?=b", "a(?=b"},      // unclosed: kept, compile decides
        {"a(?=[)])b", "a])b"},   // brackets do not protect a ")" from the count
        {"[(?=x)]", "[(?=x)]"},  // inside a class nothing is a group
        {"[\\]](?=x)", "[\\]]"},
        {"(?:a)(?i)b", "(?:a)(?i)b"},
        {"ab\\", "ab\\"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(translateRegexp(c.in), c.out) << c.in;
}

TEST(TranslateRegexpTest, ManyUnclosedLookaheadsStayLinear) {
    std::string p;
    // Looking for the closing bracket afresh at each opener would scan 300,000 characters on
    // average for 200,000 openers, some 6 * 10^10 steps, far more than the two seconds below
    // allow.
    for (int i = 0; i < 200000; ++i) p += "(?=";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(translateRegexp(p), p);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(RegexpTest, ConstructionFieldsAndMembers) {
    Heap heap;
    // The repeated g and the unknown x are there on purpose: the flags text is kept as given, not
    // sorted, reduced or rejected.
    Ref<regexpVal> re = newRegexp(heap, "a/b", "gimgx");
    EXPECT_FALSE(re->broken);
    EXPECT_EQ(toStr(regexpMember(heap, re, "source")), "a/b");
    EXPECT_EQ(toStr(regexpMember(heap, re, "flags")), "gimgx");
    EXPECT_TRUE(regexpMember(heap, re, "global").boolean());
    EXPECT_TRUE(regexpMember(heap, re, "multiline").boolean());
    EXPECT_TRUE(regexpMember(heap, re, "ignoreCase").boolean());
    EXPECT_EQ(regexpMember(heap, re, "lastIndex").number(), 0);
    // Flags that have no member of their own read as undefined, not false, just like an unknown
    // name.
    for (std::string_view absent : {"sticky", "dotAll", "unicode", "hasIndices", "x"}) {
        EXPECT_TRUE(regexpMember(heap, re, absent).isUndefined()) << absent;
    }
    // The member is a function bound to the RegExp, so it has to be called to get the text. The
    // slash inside the source is written out unescaped.
    EXPECT_EQ(toStr(Call(regexpMember(heap, re, "toString"), {})), "/a/b/gimgx");
    EXPECT_EQ(toStr(Call(regexpMember(heap, newRegexp(heap, "a/b", ""), "toString"), {})), "/a/b/");
}

TEST(RegexpTest, EngineFlags) {
    Heap heap;
    struct Case {
        std::string_view pattern, flags, text;
        bool want;
    };
    // Each flag is paired with the same pattern and text without it, so a hit is known to come
    // from the flag and not from the pattern.
    const Case cases[] = {
        {"ab", "i", "xAB", true},      {"ab", "", "xAB", false},   {"^b", "m", "a\nb", true},
        {"^b", "", "a\nb", false},     {"a.b", "s", "a\nb", true}, {"a.b", "", "a\nb", false},
        {"A", "undefined", "a", true},  // the flags text "undefined" holds an i
        {"a", "zq", "a", true},         // letters without a meaning change nothing
    };
    for (const Case& c : cases) {
        Ref<regexpVal> re = newRegexp(heap, c.pattern, c.flags);
        EXPECT_EQ(regexpTest(*re, c.text), c.want) << c.pattern << "/" << c.flags;
    }
}

TEST(RegexpTest, GlobalTestStepsLastIndex) {
    Heap heap;
    Ref<regexpVal> re = newRegexp(heap, "a", "g");
    // On "aa" the first two matches end at 1 and 2. The third search sees an empty remainder,
    // fails and resets lastIndex to 0, so the fourth finds the first a again.
    const std::vector<std::pair<bool, int64_t>> want = {
        {true, 1}, {true, 2}, {false, 0}, {true, 1}};
    for (const auto& [hit, last] : want) {
        EXPECT_EQ(regexpTest(*re, "aa"), hit);
        EXPECT_EQ(re->lastIndex, last);
    }
}

TEST(RegexpTest, GlobalEmptyMatchesStepByOne) {
    Heap heap;
    Ref<regexpVal> re = newRegexp(heap, "x*", "g");
    // An empty match would leave lastIndex where it is and loop forever, so it is moved one
    // further. With "ab" the matches lie at 0, 1 and 2, the last at the very end, and leave
    // lastIndex at 3.
    for (int64_t at = 0; at <= 2; ++at) {
        EXPECT_EQ(Show(regexpExec(heap, *re, Str("ab"))),
                  "[] index=" + std::to_string(at) + " input=ab");
        EXPECT_EQ(re->lastIndex, at + 1);
    }
    // Now lastIndex is 3, past the length 2, so the search fails and starts over from 0.
    EXPECT_TRUE(regexpExec(heap, *re, Str("ab")).isUndefined());
    EXPECT_EQ(re->lastIndex, 0);
}

TEST(RegexpTest, StickyNeedsMatchAtLastIndex) {
    Heap heap;
    Ref<regexpVal> re = newRegexp(heap, "b", "y");
    // The b lies at 1, but a sticky search accepts a match only at lastIndex itself, here 0. A
    // plain search would have found it.
    EXPECT_TRUE(regexpExec(heap, *re, Str("ab")).isUndefined());
    EXPECT_EQ(re->lastIndex, 0);
    re->lastIndex = 1;
    EXPECT_EQ(Show(regexpExec(heap, *re, Str("ab"))), "[b] index=1 input=ab");
    EXPECT_EQ(re->lastIndex, 2);
    re->lastIndex = 3;  // beyond the end
    EXPECT_FALSE(regexpTest(*re, "ab"));
    EXPECT_EQ(re->lastIndex, 0);
}

TEST(RegexpTest, SteppedSearchSeesRemainderAsWholeText) {
    Heap heap;
    // A stepped search hands the engine the text from lastIndex on, so "^" holds at the start of
    // each remainder and three calls on "aaa" succeed. The all-matches walk keeps the whole text
    // in view, so there "^a" matches once.
    Ref<regexpVal> re = newRegexp(heap, "^a", "g");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(regexpTest(*re, "aaa")) << i;
    EXPECT_EQ(re->lastIndex, 3);
    // A text template needs no callback. Were this one called by mistake, its undefined result
    // would appear in the output as "undefined" and fail the comparison.
    auto noCall = [](const Value&, Args) { return Value(); };
    EXPECT_EQ(replaceRegexp(Str("aaa"), *re, S("x"), true, noCall), "xxx");
    int found = 0;
    // The comma expression counts the match and then yields true, which asks for the next match.
    ForEachMatch(*re, "aaa", [&](const RegexpMatch&) { return ++found, true; });
    EXPECT_EQ(found, 1);
    EXPECT_EQ(re->lastIndex, 3);  // replacement and all-matches leave it alone
}

TEST(RegexpTest, NonSteppedSearchIgnoresLastIndex) {
    Heap heap;
    Ref<regexpVal> re = newRegexp(heap, "a", "");
    // Without g or y the field is neither read nor written: 7 is beyond the text, yet both
    // searches succeed and it is still 7 afterwards.
    re->lastIndex = 7;
    EXPECT_EQ(Show(regexpExec(heap, *re, Str("ba"))), "[a] index=1 input=ba");
    EXPECT_TRUE(regexpTest(*re, "ba"));
    EXPECT_EQ(re->lastIndex, 7);
}

TEST(RegexpTest, RemovedAssertionsAndBackReferences) {
    Heap heap;
    // With the lookahead removed the pattern is just "a", so it matches although no b follows. In
    // the same way "(a)\1" shrinks to "(a)" and needs a single a.
    EXPECT_TRUE(regexpTest(*newRegexp(heap, "a(?=b)", ""), "ac"));
    EXPECT_EQ(Show(regexpExec(heap, *newRegexp(heap, "(a)\\1", ""), Str("xa"))),
              "[a,a] index=1 input=xa");
}

TEST(RegexpTest, BrokenPatternMatchesOnlyEmptyText) {
    Heap heap;
    // These patterns either use escapes the engine does not accept or are malformed. Construction
    // still succeeds and keeps the source; the failure shows in the broken field and in what the
    // object matches.
    for (std::string_view p : {"(?<n>a)\\k<n>", "\\u0041", "\\cA", "a(", "[b-a]"}) {
        Ref<regexpVal> re = newRegexp(heap, p, "");
        EXPECT_TRUE(re->broken) << p;
        EXPECT_EQ(toStr(regexpMember(heap, re, "source")), p);
        EXPECT_TRUE(regexpTest(*re, "")) << p;
        EXPECT_FALSE(regexpTest(*re, "a")) << p;
        // Testing a pattern against its own text shows that a broken one is not quietly treated as
        // a literal.
        EXPECT_FALSE(regexpTest(*re, std::string(p))) << p;
    }
    // Stepped: the empty remainder at the end of the text matches.
    Ref<regexpVal> g = newRegexp(heap, "\\u0041", "g");
    // Index 2 is the length of "ab", so the remainder is empty and the broken pattern matches it.
    // As with other empty matches, lastIndex then goes one further, to 3.
    g->lastIndex = 2;
    EXPECT_EQ(Show(regexpExec(heap, *g, Str("ab"))), "[] index=2 input=ab");
    EXPECT_EQ(g->lastIndex, 3);
}

TEST(RegexpTest, MatchArrayGroups) {
    Heap heap;
    struct Case {
        std::string_view pattern, text, want;
    };
    // A named group is listed only if it took part, and without such a group there is no groups
    // object at all. A group that matched the empty text did take part: "(?<e>)b" gives "e:;",
    // while the unused a in "(?<a>x)?(y)" gives nothing.
    const Case cases[] = {
        {"(?<y>\\d{4})-(?<m>\\d{2})", "on 2024-05",
         "[2024-05,2024,05] index=3 input=on 2024-05 groups={y:2024;m:05;}"},
        {"(?<a>x)|(?<b>y)", "y", "[y,<u>,y] index=0 input=y groups={b:y;}"},
        {"(?<a>x)?(y)", "y", "[y,<u>,y] index=0 input=y"},
        {"(a)|(b)", "b", "[b,<u>,b] index=0 input=b"},
        {"(?<e>)b", "ab", "[b,] index=1 input=ab groups={e:;}"},
    };
    for (const Case& c : cases) {
        Ref<regexpVal> re = newRegexp(heap, c.pattern, "");
        EXPECT_EQ(Show(regexpExec(heap, *re, Str(c.text))), c.want) << c.pattern;
    }
}

// A loop of exec or a callback over a long text must not copy the text per match.
TEST(RegexpTest, MatchArraysAndCallbacksShareTheText) {
    Heap heap;
    const Value text = S(std::string(1000, 'a'));
    Ref<regexpVal> re = newRegexp(heap, "a", "g");
    Value exec = regexpMember(heap, re, "exec");
    for (int i = 0; i < 3; ++i) {
        const Value m = Call(exec, {text});
        // Equal data pointers prove that the array refers to the same characters; comparing the
        // texts would also pass for a copy.
        EXPECT_EQ(m.as<Array>()->Extra->Get("input").str().data(), text.str().data());
    }
    std::vector<const char*> seen;
    // This function merely marks the replacement as callable. The work is done by the callback
    // handed to replaceRegexp, which receives the function as its first argument.
    Value fn = NewNative(heap, [](Args) { return Value(); });
    auto call = [&](const Value&, Args args) {
        // The whole text is the last argument after the match, the groups and the start, so its
        // address is taken from the back whatever the number of groups.
        seen.push_back(args.back().str().data());
        return S("b");
    };
    EXPECT_EQ(replaceRegexp(text.strHandle(), *re, fn, true, call), std::string(1000, 'b'));
    ASSERT_EQ(seen.size(), 1000u);
    for (const char* p : seen) EXPECT_EQ(p, text.str().data());
}

TEST(RegexpTest, Constructor) {
    Heap heap;
    Ref<natObj> ctor = NewRegexpCtor(heap);
    EXPECT_EQ(ctor->name, "RegExp");
    EXPECT_FALSE(ctor->props);
    auto make = [&](std::vector<Value> args) { return Call(ctor->call, std::move(args)); };

    // A missing argument gives an empty source and empty flags, unlike an explicit undefined,
    // which is turned into the text "undefined" in the cases below.
    Value none = make({});
    EXPECT_EQ(none.as<regexpVal>()->source, "");
    EXPECT_EQ(none.as<regexpVal>()->flags, "");

    // The flags text "undefined" contains an i, so the search ignores case and "A" matches "a".
    Value re = make({S("A"), Value()});
    EXPECT_EQ(re.as<regexpVal>()->flags, "undefined");
    EXPECT_TRUE(regexpTest(*re.as<regexpVal>(), "a"));
    EXPECT_EQ(make({Value()}).as<regexpVal>()->source, "undefined");

    // A RegExp given alone comes back as the same object, lastIndex included. Giving flags as well
    // makes a new object with the old source and the new flags.
    EXPECT_EQ(make({re}).as<regexpVal>(), re.as<regexpVal>());
    Value copy = make({re, S("g")});
    EXPECT_NE(copy.as<regexpVal>(), re.as<regexpVal>());
    EXPECT_EQ(copy.as<regexpVal>()->source, "A");
    EXPECT_EQ(copy.as<regexpVal>()->flags, "g");
    EXPECT_EQ(make({Value::Num(12), S("i")}).as<regexpVal>()->source, "12");
}

TEST(RegexpTest, MemberMethodsAreBoundToTheRegexp) {
    Heap heap;
    Ref<regexpVal> re = newRegexp(heap, "a", "g");
    Value test = regexpMember(heap, re, "test");
    EXPECT_TRUE(Call(test, {S("aa")}).boolean());
    EXPECT_EQ(regexpMember(heap, re, "lastIndex").number(), 1);
    // A call with no argument at all returns at once: it does not search the text "undefined", and
    // it leaves lastIndex at 1 instead of resetting it.
    EXPECT_FALSE(Call(test, {}).boolean());
    EXPECT_EQ(re->lastIndex, 1);
    Value exec = regexpMember(heap, re, "exec");
    // Both functions work on the same object, so exec goes on at index 1, where test stopped, and
    // finds the second a.
    EXPECT_EQ(Show(Call(exec, {S("aa")})), "[a] index=1 input=aa");
    EXPECT_TRUE(Call(exec, {}).isUndefined());
    // An explicit undefined is converted to text and searched, so "n" is found at index 1 of
    // "undefined".
    EXPECT_EQ(Show(Call(regexpMember(heap, newRegexp(heap, "n", ""), "exec"), {Value()})),
              "[n] index=1 input=undefined");
    // Dropping the handle and the test function before collecting leaves exec as the only holder
    // in this test, so the calls below work only if the function itself keeps the object alive.
    re.reset();
    test = Value();
    heap.Collect();
    // The function holds the RegExp, lastIndex 2 included: beyond "a", then from 0.
    EXPECT_TRUE(Call(exec, {S("a")}).isUndefined());
    EXPECT_EQ(Show(Call(exec, {S("a")})), "[a] index=0 input=a");
}

// The number of replacements follows from `all`, not from a g in the flags. An empty result of
// replaceRegexp means that the output hit its cap, which is shown as "<too long>".
std::string Replace(Heap& heap, std::string_view pattern, std::string_view flags,
                    std::string_view text, std::string_view tmpl, bool all) {
    Ref<regexpVal> re = newRegexp(heap, pattern, flags);
    auto noCall = [](const Value&, Args) { return Value(); };
    return replaceRegexp(Str(text), *re, S(tmpl), all, noCall).value_or("<too long>");
}

TEST(ReplaceRegexpTest, Templates) {
    Heap heap;
    struct Case {
        std::string_view pattern, text, tmpl;
        bool all;
        std::string_view want;
    };
    // For b in "abc", "$'$`" inserts the text after and then before the match, "c" and "a", giving
    // "acac". "$0" is the whole match. Two digits are read as one number only if that group
    // exists: with one group "$10" is group 1 followed by 0, with twelve "$12" is group 12 but
    // "$13" is group 1 followed by 3. A number without a group stays as written, while an unknown
    // name or an unused group inserts nothing.
    const Case cases[] = {
        {"b", "abc", "$'$`", false, "acac"},
        {"b", "abc", "$0", false, "abc"},
        {"(b)", "abc", "$10", false, "ab0c"},
        {"(b)", "abc", "$5", false, "a$5c"},
        {"b", "abc", "[$&]", false, "a[b]c"},
        {"b", "abc", "$$", false, "a$c"},
        {"b", "abc", "$", false, "a$c"},
        {"b", "abc", "$x", false, "a$xc"},
        {"(?<n>b)", "abc", "<$<n>>", false, "a<b>c"},
        {"(?<n>b)", "abc", "<$<>>", false, "a<b>c"},  // the empty name is the whole match
        {"(?<n>b)", "abc", "<$<zz>>", false, "a<>c"},
        {"(?<n>b)", "abc", "$<n", false, "a$<nc"},
        {"(?<n>x)?b", "abc", "[$<n>$1]", false, "a[]c"},
        {"((((((((((((b))))))))))))", "abc", "$12|$13", false, "ab|b3c"},
        {"x*", "ab", "-", true, "-a-b-"},
        {"x*", "ab", "-", false, "-ab"},
        {"a", "aaa", "b", false, "baa"},
        {"a", "aaa", "b", true, "bbb"},
        {"", "", "x", true, "x"},
        {"\\u0041", "ab", "-", true, "ab"},  // broken: no empty remainder inside the text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Replace(heap, c.pattern, "", c.text, c.tmpl, c.all), c.want)
            << c.pattern << " " << c.tmpl;
    }
}

TEST(ReplaceRegexpTest, CallbackGetsMatchGroupsStartAndText) {
    Heap heap;
    Ref<regexpVal> re = newRegexp(heap, "(a)|(b)", "g");
    std::vector<std::string> calls;
    Value fn = NewNative(heap, [](Args) { return Value(); });
    auto call = [&](const Value& f, Args args) {
        EXPECT_EQ(f.as<nativeFn>(), fn.as<nativeFn>());
        std::string line;
        // The line records the arguments in order: match, groups, start, whole text. For the b in
        // "xbya" that is "b;<u>;b;1;xbya;", with undefined for the group that took no part.
        for (const Value& a : args) line += (a.isUndefined() ? "<u>" : toStr(a)) + ";";
        calls.push_back(line);
        return Value();
    };
    // The callback returns undefined, which is inserted as text for both matches. The RegExp has
    // the g flag, and the check after this shows that its lastIndex still stays 0.
    EXPECT_EQ(replaceRegexp(Str("xbya"), *re, fn, true, call), "xundefinedyundefined");
    EXPECT_THAT(calls, ElementsAre("b;<u>;b;1;xbya;", "a;a;<u>;3;xbya;"));
    EXPECT_EQ(re->lastIndex, 0);
}

TEST(ReplaceRegexpTest, OutputIsCapped) {
    Heap heap;
    const std::string text(4096, 'a');
    // Every match inserts the whole text before it: quadratic without the cap.
    EXPECT_EQ(Replace(heap, "a", "", text, "$`$`$`", true), "<too long>");
    EXPECT_EQ(Replace(heap, "a", "", text, "$'", true).size(), 4096u * 4095u / 2u);
}

TEST(SplitRegexpTest, Pieces) {
    Heap heap;
    struct Case {
        std::string_view pattern, text;
        std::vector<std::string_view> want;
    };
    // An empty match splits between characters but makes no empty piece at either end of the text,
    // so "^" leaves "ab" whole. Captured groups are not added to the pieces: "(,)" gives just a
    // and b. The step is a whole UTF-8 character, so the two bytes of "\xc3\xa9" stay together,
    // while invalid bytes are split one by one.
    const Case cases[] = {
        {",", "a,b,", {"a", "b", ""}},
        {",", "", {""}},
        {"", "", {}},
        {"", "abc", {"a", "b", "c"}},
        {"(,)", "a,b", {"a", "b"}},
        {"x*", "axb", {"a", "b"}},
        {"b*", "abb", {"a", ""}},
        {"^", "ab", {"ab"}},
        {"", "\xc3\xa9z", {"\xc3\xa9", "z"}},
        {"", "\xff\xfe", {"\xff", "\xfe"}},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(SplitPieces(*newRegexp(heap, c.pattern, ""), c.text), ElementsAreArray(c.want))
            << c.pattern << " on " << c.text;
    }
}

TEST(SplitRegexpTest, FlagPrefixMakesAnEmptyPatternNonEmpty) {
    Heap heap;
    // Whether the empty text gives no piece or one empty piece depends on the pattern that reaches
    // the engine. The g flag adds nothing to it, the i flag does, and a lone lookahead is removed
    // and leaves it empty.
    EXPECT_THAT(SplitPieces(*newRegexp(heap, "", "g"), ""), IsEmpty());
    EXPECT_THAT(SplitPieces(*newRegexp(heap, "", "i"), ""), ElementsAre(""));
    EXPECT_THAT(SplitPieces(*newRegexp(heap, "(?=x)", ""), ""), IsEmpty());
}

TEST(SplitRegexpTest, Limit) {
    const std::vector<Str> pieces = {Str("a"), Str("b"), Str("c")};
    auto take = [&](std::vector<Value> args) {
        std::vector<std::string> out;
        // The last argument is the position of the limit in the argument list, after the separator
        // at 0.
        for (const Str& s : regexpSplitLimit(pieces, args, 1)) out.emplace_back(s.view());
        return out;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THAT(take({S(","), Value::Num(0)}), IsEmpty());
    // The fraction is cut off, not rounded: 2.9 allows two pieces.
    EXPECT_THAT(take({S(","), Value::Num(2.9)}), ElementsAre("a", "b"));
    EXPECT_THAT(take({S(","), Value::Num(99)}), ElementsAre("a", "b", "c"));
    // Negative, NaN, huge and undefined limits all mean no limit, the same as leaving the argument
    // out.
    for (const Value& all : {Value::Num(-1), Value::Num(nan), Value::Num(1e300), Value()}) {
        EXPECT_THAT(take({S(","), all}), ElementsAre("a", "b", "c"));
    }
    EXPECT_THAT(take({S(",")}), ElementsAre("a", "b", "c"));
    EXPECT_THAT(take({S(","), S("1")}), ElementsAre("a"));
}

TEST(RegexpTest, AllMatchesRule) {
    Heap heap;
    struct Case {
        std::string_view pattern, text;
        std::vector<std::string> want;  // start-end of each match
    };
    // An empty match directly after the previous match is dropped. For "a*" on "baaac", 1-4 is
    // followed by 5-5 and not by 4-4. Positions are byte offsets, but the walk moves by
    // characters, so the two-byte letter gives 0 and 2 and no match at 1.
    const Case cases[] = {
        {"a*", "baaac", {"0-0", "1-4", "5-5"}},
        {"a|", "aab", {"0-1", "1-2", "3-3"}},
        {"\\b", "ab cd", {"0-0", "2-2", "3-3", "5-5"}},
        {"", "\xc3\xa9", {"0-0", "2-2"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        ForEachMatch(*newRegexp(heap, c.pattern, ""), c.text, [&](const RegexpMatch& m) {
            got.push_back(std::to_string(m.start()) + "-" + std::to_string(m.end()));
            return true;
        });
        EXPECT_EQ(got, c.want) << c.pattern;
    }
}

// Each match's groups are found apart from its bounds; they must be the groups of the
// leftmost-first way through the pattern, seen in the context of the whole text.
TEST(RegexpTest, AllMatchesWithGroups) {
    Heap heap;
    struct Case {
        std::string_view pattern, text;
        std::vector<std::string> want;  // start-end and each group's text, "u" for none
    };
    // Alternatives are tried in the order written: "(a|ab)(c|bcd)(d*)" takes a and then bcd, which
    // leaves nothing for the third group. "\b" before c at 3 holds only because the search sees
    // the space before it.
    const Case cases[] = {
        {"(a|ab)(c|bcd)(d*)", "abcd abcd", {"0-4:a,bcd,", "5-9:a,bcd,"}},
        {"(a*)(a*)b|(a)", "aab a", {"0-3:aa,,u", "4-5:u,u,a"}},
        {"\\b(\\w)(\\w*)", "ab cd", {"0-2:a,b", "3-5:c,d"}},
        {"(x)?$", "ax", {"1-2:x"}},
        {"(?P<d>\\d)?", "1a", {"0-1:1", "2-2:u"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        // The callback reads groups, so the walk has to be told with Want::kGroups; walks that use
        // only the bounds leave this argument out.
        ForEachMatch(
            *newRegexp(heap, c.pattern, ""), c.text,
            [&](const RegexpMatch& m) {
                std::string g = std::to_string(m.start()) + "-" + std::to_string(m.end()) + ":";
                // Group 0 is the whole match, already written as start and end, so the list begins
                // at 1. took_part keeps a group that matched the empty text apart from one that
                // was not used.
                for (size_t i = 1; i < m.groups(); ++i) {
                    g += (i > 1 ? "," : "") +
                         (m.took_part(i) ? std::string(m.group(c.text, i)) : std::string("u"));
                }
                got.push_back(g);
                return true;
            },
            Want::kGroups);
        EXPECT_EQ(got, c.want) << c.pattern;
    }
}

TEST(ToRegexpTest, MatchesTextLiterally) {
    Heap heap;
    Ref<regexpVal> re = newRegexp(heap, "a", "g");
    // A value that already is a RegExp is passed through as the same object; other values become a
    // literal pattern of their text.
    EXPECT_EQ(toRegexp(heap, Value(re)), re);
    struct Case {
        Value v;
        std::string_view text;
        bool want;
    };
    // Special characters lose their meaning: "a.b*(" matches itself but not "axbb", and "\1" is
    // searched as a backslash and a digit instead of being dropped as a back reference.
    const Case cases[] = {
        {S("a.b*("), "xa.b*(", true},    {S("a.b*("), "axbb", false},
        {Value(), "is undefined", true}, {Value::Num(1.5), "x1.5", true},
        {S("\xff("), "\xff(", true},  // not UTF-8: still matched byte for byte
        {S("\\1"), "\\1", true},
    };
    for (const Case& c : cases) {
        Ref<regexpVal> lit = toRegexp(heap, c.v);
        EXPECT_FALSE(lit->broken) << toStr(c.v);
        EXPECT_EQ(regexpContains(*lit, c.text), c.want) << toStr(c.v);
    }
}

TEST(RegexpCacheTest, SharesCompiledPatternsWithinBounds) {
    Heap heap;
    Ref<regexpVal> first = newRegexp(heap, "k(\\d+)", "g");
    // The flags g and y steer only where a search starts, so RegExps that differ in them share one
    // compiled pattern. The i flag changes what matches and needs its own.
    EXPECT_EQ(newRegexp(heap, "k(\\d+)", "gy")->compiled, first->compiled);
    EXPECT_NE(newRegexp(heap, "k(\\d+)", "i")->compiled, first->compiled);
    EXPECT_TRUE(newRegexp(heap, "\\k<x>", "")->broken);
    EXPECT_TRUE(newRegexp(heap, "\\k<x>", "")->broken);  // from the cache, still broken
    // Three times as many distinct patterns as the cache has room for force evictions, and both
    // bounds are checked after each insertion, not just at the end.
    for (size_t i = 0; i < 3 * kRegexpCacheEntries; ++i) {
        const std::string p = "p" + std::to_string(i);
        EXPECT_TRUE(regexpTest(*newRegexp(heap, p, ""), "x" + p));
        const RegexpCacheStats st = regexpCacheStats();
        ASSERT_LE(st.entries, kRegexpCacheEntries);
        ASSERT_LE(st.bytes, kRegexpCacheBytes);
    }
    // Evicted from the cache, the RegExp keeps its own compiled pattern.
    EXPECT_EQ(Show(regexpExec(heap, *first, Str("ak12"))), "[k12,12] index=1 input=ak12");
    // The old compiled pattern is still held by `first`, so its address cannot have been reused,
    // and a different pointer proves that the pattern was compiled anew.
    EXPECT_NE(newRegexp(heap, "k(\\d+)", "g")->compiled, first->compiled);
    // A pattern that would take much of the byte budget by itself.
    std::string big;
    for (int i = 0; i < 16; ++i) big += "[^a]{1000}";
    Ref<regexpVal> large = newRegexp(heap, big, "");
    EXPECT_FALSE(large->broken);
    EXPECT_LE(regexpCacheStats().bytes, kRegexpCacheBytes);
}

TEST(StringMembersTest, MatchMatchAllSearchSplit) {
    Heap heap;
    const Str text("on 2024-05 and 2025-06");
    const Value dates = Value(newRegexp(heap, "(\\d+)-(\\d+)", ""));
    const Value global = Value(newRegexp(heap, "(\\d+)-(\\d+)", "g"));
    // Without g the result is the full match array with groups, index and input. With g it is a
    // plain list of whole matches, and undefined, not an empty list, if there are none.
    EXPECT_EQ(Show(stringMatch(heap, text, dates)),
              "[2024-05,2024,05] index=3 input=on 2024-05 and 2025-06");
    EXPECT_EQ(Show(stringMatch(heap, text, global)), "[2024-05,2025-06]");
    EXPECT_TRUE(stringMatch(heap, text, S("zz")).isUndefined());
    EXPECT_TRUE(stringMatch(heap, text, Value(newRegexp(heap, "z", "g"))).isUndefined());
    EXPECT_EQ(Show(stringMatch(heap, Str("a.b"), S("."))), "[.] index=1 input=a.b");
    // Only the first a: the all-matches rule sees the whole text.
    EXPECT_EQ(Show(stringMatch(heap, Str("aaa"), Value(newRegexp(heap, "^a", "g")))), "[a]");

    // The g flag is not required here; a RegExp without it also yields each match in full.
    const Value all = stringMatchAll(heap, text, dates);
    ASSERT_EQ(all.as<Array>()->Elems.size(), 2u);
    EXPECT_EQ(Show(all.as<Array>()->Elems[1]),
              "[2025-06,2025,06] index=15 input=on 2024-05 and 2025-06");
    EXPECT_EQ(Show(stringMatchAll(heap, text, S("zz"))), "[]");
    EXPECT_EQ(Show(stringMatchAll(heap, text, Value(newRegexp(heap, "\\k", "")))), "[]");

    EXPECT_EQ(stringSearch(heap, text, global), 3);
    EXPECT_EQ(stringSearch(heap, text, S("and")), 11);
    // A string argument is searched literally, so a lone bracket is simply not found; as a pattern
    // it would be broken.
    EXPECT_EQ(stringSearch(heap, text, S("(")), -1);
    EXPECT_EQ(stringSearch(heap, Str("is undefined"), Value()), 3);
    Ref<regexpVal> stepped = newRegexp(heap, "\\d", "g");
    // Index 9 lies beyond the first digit, at 3. The search still answers 3 and the global match
    // still lists both digits, so neither starts at lastIndex, and both leave it at 9.
    stepped->lastIndex = 9;
    EXPECT_EQ(stringSearch(heap, text, Value(stepped)), 3);
    EXPECT_EQ(Show(stringMatch(heap, Str("1a2"), Value(stepped))), "[1,2]");
    EXPECT_EQ(stepped->lastIndex, 9);

    Ref<regexpVal> comma = newRegexp(heap, "\\s*(,)\\s*", "");
    EXPECT_EQ(Show(stringSplitRegexp(heap, Str("a , b,c"), *comma, {})), "[a,b,c]");
    const std::vector<Value> limit = {Value(comma), Value::Num(2)};
    EXPECT_EQ(Show(stringSplitRegexp(heap, Str("a , b,c"), *comma, limit)), "[a,b]");
}

TEST(SplitRegexpTest, PiecesStopAtTheBound) {
    Heap heap;
    // The third argument bounds the number of pieces, and what remains of the text is dropped, not
    // joined to the last piece.
    EXPECT_THAT(SplitPieces(*newRegexp(heap, "", ""), "abcdef", 3), ElementsAre("a", "b", "c"));
    EXPECT_THAT(SplitPieces(*newRegexp(heap, ",", ""), "a,b,c", 2), ElementsAre("a", "b"));
    EXPECT_THAT(SplitPieces(*newRegexp(heap, ",", ""), "a,b", 2), ElementsAre("a", "b"));
}

// The included table fills these fields by position, so their order must agree with it. Only the
// replace cases read arg.
struct oracleCase {
    std::string_view op, pattern, flags, text, arg, want;
};

const oracleCase kOracleCases[] = {
#include "web/js/testdata/regexp_cases.inc"
};

// Results the reference runtime gives where this language does not deviate from it.
TEST(RegexpOracleTest, AgreesWithReferenceTable) {
    Heap heap;
    auto noCall = [](const Value&, Args) { return Value(); };
    for (const oracleCase& c : kOracleCases) {
        Ref<regexpVal> re = newRegexp(heap, c.pattern, c.flags);
        std::string got;
        if (c.op == "exec") {
            got = Show(regexpExec(heap, *re, Str(c.text)));
        } else if (c.op == "replace") {
            // Here the g flag decides between one and all replacements. value() throws if the
            // output was capped, so such a case cannot pass unnoticed.
            got = replaceRegexp(Str(c.text), *re, S(c.arg), regexpGlobal(*re), noCall).value();
        } else if (c.op == "matchall") {
            const Value all = stringMatchAll(heap, Str(c.text), Value(re));
            for (const Value& m : all.as<Array>()->Elems)
                got += (got.empty() ? "" : " ; ") + Show(m);
        } else {
            // Other operations are treated as a split. The count in front tells no pieces, "0:",
            // from one empty piece, "1:", which would otherwise look the same.
            const std::vector<std::string_view> pieces = SplitPieces(*re, c.text);
            got = std::to_string(pieces.size()) + ":";
            for (size_t i = 0; i < pieces.size(); ++i) {
                got += (i > 0 ? "|" : "") + std::string(pieces[i]);
            }
        }
        EXPECT_EQ(got, c.want) << c.op << " /" << c.pattern << "/" << c.flags << " on " << c.text;
    }
}

// Shapes that take exponential time under backtracking; each must finish in time linear in
// the text (a generous bound for a sanitized build).
TEST(RegexpLimitsTest, CatastrophicShapesRunInLinearTime) {
    Heap heap;
    // The final "!" makes every pattern fail only after a run of about a million a's, which is the
    // case where backtracking would try each way of dividing the run.
    const std::string text = std::string(1 << 20, 'a') + "!";
    for (std::string_view p : {"(a+)+b", "(a|a)*b", "(a*)*b", "(a|aa)+$x", "^(\\w+\\s?)*$"}) {
        Ref<regexpVal> re = newRegexp(heap, p, "");
        // A broken pattern also finds nothing in a non-empty text, and at once, so without this
        // check the test could pass without running the shape at all.
        ASSERT_FALSE(re->broken) << p;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(firstMatch(*re, text).has_value()) << p;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << p;
    }
}

// Eight times the text costs about eight times the time, not sixty-four (the best of three
// runs, with slack for a loaded machine).
TEST(RegexpLimitsTest, MatchTimeGrowsLinearly) {
    Heap heap;
    Ref<regexpVal> re = newRegexp(heap, "(a+)+(b|c)?$", "");
    auto best = [&](size_t n) {
        const std::string text(n, 'a');
        auto least = std::chrono::steady_clock::duration::max();
        for (int run = 0; run < 3; ++run) {
            const auto t0 = std::chrono::steady_clock::now();
            const std::optional<RegexpMatch> m = firstMatch(*re, text);
            least = std::min(least, std::chrono::steady_clock::now() - t0);
            // The match must reach the end of the text, which shows that the measured time covers
            // all n characters.
            EXPECT_TRUE(m && m->end() == static_cast<int64_t>(n));
        }
        return std::chrono::duration<double>(least).count();
    };
    const double small = best(1 << 16);
    const double large = best(1 << 19);
    // The text grows from 65,536 to 524,288 characters, a factor of 8. The limit of 24 allows
    // three times that and is still well below the 64 of quadratic growth; the 0.05 seconds absorb
    // noise when the small run is very short.
    EXPECT_LT(large, 24 * small + 0.05) << small << " " << large;
}

// The message of the limit error that `f` raises, or "" when it raises none.
template <class F>
std::string limitRaised(F&& f) {
    // Only jsFault is caught, so another kind of exception still fails the test. The result of `f`
    // is dropped.
    try {
        f();
    } catch (const jsFault& e) {
        return e.err.Message();
    }
    return "";
}

// A pattern whose group positions would take the engine gigabytes: the searches that need
// only the match bounds still answer, and those that need the groups raise the heap-size
// error before the engine runs.
TEST(RegexpLimitsTest, GroupPositionsAreAskedForOnlyWhereUsed) {
    Heap heap;
    std::string many;
    for (int i = 0; i < 10000; ++i) many += "(a)?";
    Ref<regexpVal> re = newRegexp(heap, many, "");
    Ref<regexpVal> global = newRegexp(heap, many, "g");
    ASSERT_FALSE(re->broken);
    const std::string text(1000, 'a');
    const Str str(text);
    auto noCall = [](const Value&, Args) { return Value(); };

    EXPECT_TRUE(regexpContains(*re, text));
    EXPECT_TRUE(regexpTest(*re, text));
    EXPECT_TRUE(regexpTest(*global, text));
    // The 10,000 optional groups can take one a each, so a single match covers the 1000 characters
    // and lastIndex ends there.
    EXPECT_EQ(global->lastIndex, 1000);
    EXPECT_EQ(stringSearch(heap, str, Value(re)), 0);
    // The one match spans the whole text, leaving an empty piece on either side of it.
    EXPECT_THAT(SplitPieces(*re, text), ElementsAre("", ""));
    EXPECT_EQ(Show(stringMatch(heap, str, Value(global))), "[" + text + "]");
    // "$&" and "$$" need only the bounds of the match. The "$1" below refers to a group and so
    // raises the error.
    EXPECT_EQ(replaceRegexp(str, *re, S("<$&>$$"), false, noCall), "<" + text + ">$");

    const std::string heapSize = ErrHeapSize().Message();
    EXPECT_EQ(limitRaised([&] { regexpExec(heap, *re, str); }), heapSize);
    EXPECT_EQ(limitRaised([&] { stringMatch(heap, str, Value(re)); }), heapSize);
    EXPECT_EQ(limitRaised([&] { stringMatchAll(heap, str, Value(re)); }), heapSize);
    EXPECT_EQ(limitRaised([&] { replaceRegexp(str, *re, S("$1"), false, noCall); }), heapSize);
    // Undefined becomes the template "undefined", which names no group, so the replacement
    // succeeds and no error is raised.
    EXPECT_EQ(limitRaised([&] { replaceRegexp(str, *re, Value(), false, noCall); }), "");
    // A callback receives the groups as arguments, whether it uses them or not, so this form has
    // to ask for them and fails.
    EXPECT_EQ(limitRaised([&] {
                  replaceRegexp(str, *re, Value(NewNative(heap, [](Args) { return Value(); })),
                                false, noCall);
              }),
              heapSize);

    // A few hundred groups stay well within the bound.
    std::string some;
    // The 200 groups take one a each from a text of 200. The array has 201 elements because the
    // whole match comes first.
    for (int i = 0; i < 200; ++i) some += "(a)?";
    const Value arr = regexpExec(heap, *newRegexp(heap, some, ""), Str(std::string(200, 'a')));
    ASSERT_NE(arr.as<Array>(), nullptr);
    EXPECT_EQ(arr.as<Array>()->Elems.size(), 201u);
    EXPECT_EQ(toStr(arr.as<Array>()->Elems[200]), "a");
}

// Each search charges the run on this thread: at least a step, more for a long search.
TEST(RegexpLimitsTest, SearchesChargeTheCurrentRun) {
    Heap heap;
    int64_t charged = 0;
    heap.Meter().onWork = [&](int64_t n) { charged += n; };
    // The first alternative runs through the whole word before "$" fails at the trailing space,
    // then the second takes a single letter. Each match is thus one character long but costs a
    // scan of up to 20,000.
    Ref<regexpVal> re = newRegexp(heap, "\\w+$|\\w", "g");
    EXPECT_TRUE(regexpContains(*re, "abc"));
    EXPECT_EQ(charged, 0);  // no run on this thread
    {
        // The meter counts for this thread only while this object lives; the block ends its scope.
        ByteMeter::Use use(heap.Meter());
        EXPECT_TRUE(regexpContains(*re, "abc"));
        EXPECT_GE(charged, 1);
        const int64_t one = charged;
        const std::string text = std::string(20000, 'a') + " ";
        size_t matches = 0;
        // The callback returns false at match 2000, which ends the walk long before the text is
        // used up.
        ForEachMatch(*re, text, [&](const RegexpMatch&) { return ++matches < 2000; });
        // Two thousand searches, each through the whole word (some microseconds each).
        EXPECT_GT(charged - one, 2 * 2000);
    }
}

TEST(RegexpLimitsTest, PatternBeyondTheMemoryBudgetIsBroken) {
    Heap heap;
    // Valid syntax whose program outgrows the budget; a tenth of it fits.
    std::string big;
    for (int i = 0; i < 30; ++i) big += "[^a]{1000}";
    Ref<regexpVal> re = newRegexp(heap, big, "");
    EXPECT_TRUE(re->broken);
    EXPECT_TRUE(regexpTest(*re, ""));
    // The text is 30 * 1000 characters other than a, exactly what the pattern describes, so a
    // false result can only come from its being broken.
    EXPECT_FALSE(regexpTest(*re, std::string(30000, 'b')));
    // Each repeat is 10 characters long, so a tenth of the 300 is exactly three repeats and the
    // cut leaves valid syntax.
    EXPECT_FALSE(newRegexp(heap, big.substr(0, big.size() / 10), "")->broken);
}

TEST(RegexpLimitsTest, SearchThatOutgrowsTheAutomatonStillAnswers) {
    Heap heap;
    // The 22nd character from the end is fixed: about 2^21 automaton states, far beyond the
    // budget, reached by a text of pseudo-random a and b.
    Ref<regexpVal> re = newRegexp(heap, "[ab]*a[ab]{20}c", "");
    std::string text;
    uint32_t x = 12345;
    for (int i = 0; i < (1 << 18); ++i) {
        // A fixed seed and wrapping unsigned arithmetic give the same text on each run. The letter
        // is taken from bit 16 because the low bits of such a generator repeat after short
        // periods.
        x = x * 1103515245u + 12345u;
        text.push_back((x >> 16) & 1 ? 'a' : 'b');
    }
    const auto t0 = std::chrono::steady_clock::now();
    // Without a c the pattern cannot match, yet the search has to follow the states through the
    // whole text to know it.
    EXPECT_FALSE(regexpContains(*re, text));
    text += 'c';
    // The fixed a, twenty letters and the c make 22 characters, so once the c is added the answer
    // depends solely on the letter 22 places from the end. This checks the result itself, not just
    // that the search finishes.
    EXPECT_EQ(regexpContains(*re, text), text[text.size() - 22] == 'a');
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

}  // namespace
}  // namespace zelko::js
