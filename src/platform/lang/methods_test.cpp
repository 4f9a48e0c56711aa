#include <gtest/gtest.h>

#include "platform/lang/interp_testing.h"

namespace zelko::lang {
namespace {

using testing::Script;

using testing::Case;
using testing::RunTable;

TEST(Methods, Strings) {
    const Case cases[] = {
        {"'héllo'.len()", "int 6"},
        {"'héllo'.chars().len()", "int 5"},
        {"'héllo'.chars()", "array [h, é, l, l, o]"},
        {"'héllo'.bytes()", "array [104, 195, 169, 108, 108, 111]"},
        {"'a,b,,c'.split(',')", "array [a, b, , c]"},
        {"'a,b,,c'.split(',').len()", "int 4"},
        {"'a,b,,c'.split(',')[2].len()", "int 0"},
        {"'abc'.split('')", "array [a, b, c]"},
        {"'hé'.split('')", "array [h, é]"},
        {"''.split(',').len()", "int 1"},
        {"''.split('').len()", "int 0"},
        {"'a b  c'.split()", "array [a, b, , c]"},
        {"'abc'.split('x')", "array [abc]"},
        {"'a--b'.split('--')", "array [a, b]"},
        {"'abc'.index('z')", "int -1"},
        {"'abc'.index(1)", "int 0"},
        {"'abcbc'.index('bc')", "int 1"},
        {"'abc'.index()", "int -1"},
        {"'ab'.repeat(0)", "string "},
        {"'ab'.repeat(-2)", "string "},
        {"'ab'.repeat(2.9)", "string abab"},
        {"'ab'.repeat()", "string ab"},
        {"'ab'.replace('a')", "string ab"},
        {"'aaa'.replace('aa', 'b')", "string ba"},
        {"'abc'.replace('', '-')", "string -a-b-c-"},
        {"'hé'.replace('', '.')", "string .h.é."},
        {"'abc'.replace('b', 5)", "string ac"},
        {"'  hi  '.trim()", "string hi"},
        {"'\\t\\n hi there \\r'.trim()", "string hi there"},
        {"'   '.trim()", "string "},
        {"'HéLLO ÀB'.lower()", "string héllo àb"},
        {"'héllo'.upper()", "string HÉLLO"},
        {"'abc'.contains('')", "bool true"},
        {"'abc'.contains('bc')", "bool true"},
        {"'abc'.contains()", "bool false"},
        {"'abc'.contains(1)", "bool true"},
        {"'abc'.starts_with('ab')", "bool true"},
        {"'abc'.starts_with()", "bool false"},
        {"'abc'.ends_with('bc')", "bool true"},
        {"'abc'.ends_with('ab')", "bool false"},
        {"'x'.nope()", "error: string has no method 'nope'"},
        {"'x'.Len()", "error: string has no method 'Len'"},
        {"s = 'keep'; s.upper(); s", "string keep"},
    };
    RunTable(cases);
}

TEST(Methods, Arrays) {
    const Case cases[] = {
        {"[1, 2, 3].len()", "int 3"},
        {"[1, 2, 3].slice(1)", "array [2, 3]"},
        {"[1, 2, 3].slice(-5, 2)", "array [1, 2]"},
        {"[1, 2, 3].slice(0, 10)", "array [1, 2, 3]"},
        {"[1, 2, 3].slice(2, 1)", "array []"},
        {"[1, 2, 3].slice(5)", "array []"},
        {"[1, 2, 3].slice(0, -1)", "array []"},
        {"a = [1, 2, 3]; b = a.slice(); b.push(4); a", "array [1, 2, 3]"},
        {"[].pop()", "nil nil"},
        {"[].shift()", "nil nil"},
        {"a = [1, 2, 3]; [a.pop(), a.shift(), a]", "array [3, 1, [2]]"},
        {"a = [1, 2, 3]; b = a.push(4); b.push(5); a", "array [1, 2, 3, 4, 5]"},
        {"[].push(1, 2).push(3)", "array [1, 2, 3]"},
        {"[1, 'x', nil].join('-')", "string 1-x-nil"},
        {"[1, 2].join()", "string 12"},
        {"[1, [2, 3]].join(5)", "string 1[2, 3]"},
        {"[1, 2, 3].map(fn(x) { return x * 2 })", "array [2, 4, 6]"},
        {"[1, 2, 3].map(fn(x) { x + 1 })", "array [2, 3, 4]"},
        {"[1, 2].map(say)", "array [1, 2]"},
        {"[1, 2].map()", "array [1, 2]"},
        {"[1, 2, 3, 4].filter(fn(x) { return x % 2 == 0 })", "array [2, 4]"},
        {"[1, 2].filter(5)", "array [1, 2]"},
        {"[1, 2, 3].reduce(fn(a, b) { return a + b }, 0)", "int 6"},
        {"[1, 2, 3].reduce(fn(a, b) { return a + b })", "nil nil"},
        {"[].reduce(fn(a, b) { return a + b }, 'start')", "string start"},
        {"['a', 'b'].reduce(fn(acc, x) { return acc + x }, '>')", "string >ab"},
        {"[1, 2].map(fn(x) { throw x })", "error: throw: 1"},
        {"[1, 2].filter(fn(x) { return x.nope() })", "error: no method 'nope' on 1"},
        {"i = 0; while true { [1].map(fn(x) { break }); i += 1 }; i", "int 0"},
        {"a = [1, 2]; n = 0; a.map(fn(x) { a.push(x); n += 1 }); [n, a.len()]", "array [2, 4]"},
        {"a = [1, 2]; a.map(fn(x) { return a.len() })", "array [2, 2]"},
        {"a = [1, 2, 3]; a.map(fn(x) { return a.pop() })", "array [3, 2, 1]"},
        {"[1, 2, 3].reverse()", "array [3, 2, 1]"},
        {"a = [1, 2]; a.reverse(); a", "array [1, 2]"},
        {"[[2]].contains([2])", "bool false"},
        {"[1, 2].contains(2.0)", "bool true"},
        {"[1, 2].contains()", "bool false"},
        {"['1'].contains(1)", "bool false"},
        {"[].nope()", "error: array has no method 'nope'"},
    };
    RunTable(cases);
    // map with a builtin as the function prints nothing.
    Script s;
    EXPECT_EQ(s.Eval("[1, 2].map(say)"), "array [1, 2]");
    EXPECT_EQ(s.In().GetOutput(), "");
    // The callbacks see the globals and the callers' variables not.
    EXPECT_EQ(
        s.Eval(
            "k = 10; fn f() { local = 1; return [1].map(fn(x) { return [x + k, local] }) }; f()"),
        "array [[11, nil]]");
}

TEST(Methods, Maps) {
    const Case cases[] = {
        {"m = {a: 1, b: 2}; m.len()", "int 2"},
        {"m = {'1': 'a'}; m.has(1)", "bool true"},
        {"m = {a: 1}; m.has('b')", "bool false"},
        {"m = {a: 1}; m.has()", "bool false"},
        {"m = {b: 1, a: 2}; m.keys()", "array [a, b]"},
        {"m = {b: 1, a: 2}; m.values()", "array [2, 1]"},
        {"m = {a: 1}; m.merge(5)", "map {a: 1}"},
        {"m = {a: 1}; m.merge()", "map {a: 1}"},
        {"m = {a: 1}; m.merge({b: 2, a: 3}); m", "map {a: 3, b: 2}"},
        {"m = {a: 1}; m.merge(m); m", "map {a: 1}"},
        {"m = {a: 1}; m.delete('z')", "map {a: 1}"},
        {"m = {a: 1, b: 2}; m.delete('a'); m", "map {b: 2}"},
        {"m = {'1': 1}; m.delete(1)", "map {}"},
        {"m = {}; m.delete()", "map {}"},
        {"m = {}; m.nope()", "error: map has no method 'nope'"},
        {"m = {f: fn() { return 1 }}; m.f()", "error: map has no method 'f'"},
        {"m = {f: fn() { return 1 }}; m['f']()", "int 1"},
        {"m = {}; m.merge({a: 1}).merge({b: 2})", "map {a: 1, b: 2}"},
    };
    RunTable(cases);
}

}  // namespace
}  // namespace zelko::lang
