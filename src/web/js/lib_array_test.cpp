#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "web/js/convert.h"
#include "web/js/js_testing.h"
#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {
namespace {

using testing::evalCase;
using testing::run;
using testing::runTable;

// An expression that runs `body` and gives "name: message" of what it throws, or "no throw".
std::string caught(std::string_view body) {
    return "(function() { try { " + std::string(body) +
           "; return 'no throw' } catch (e) { return e.name + ': ' + e.message } })()";
}

// Declares h, a string of 2^22 bytes (half the string-length limit), and s, one of 2^23.
constexpr std::string_view kHalf =
    "var h = 'x'; for (var i = 0; i < 22; i++) h += h; var s = h + h; ";

// Declares big, an array of 4,194,304 elements: the most a member grows an array to.
constexpr std::string_view kBig = "var big = []; big.length = 4194304; ";

TEST(ArrayMemberTest, Lookup) {
    runTable({
        {"[1, 2].length", "=2"},
        {"typeof [].length", "=number"},
        {"typeof [].nope", "=undefined"},
        {"typeof [].map", "=function"},
        // Every read makes a new bare function.
        {"var a = []; a.push === a.push", "=false"},
        // A method works on the array it was read from, as that array is when it is called.
        {"var a = [1]; var p = a.push; a.push(2); p(3); a", "=1,2,3"},
        {"var a = [1, 2]; var j = a.join; j.call([9], '-')", "=1-2"},
        {"var a = [3, 1, 2]; var s = a.sort; a.push(0); s(); a", "=0,1,2,3"},
        // Names the core's member write drops never reach the array.
        {"var a = [1]; a.map = 5; typeof a.map", "=function"},
    });
}

// The member table read directly, as the core's member read asks it for names that are not
// numbers.
TEST(ArrayMemberTest, NamesAndExtra) {
    VM vm;
    Value arr = vm.Eval("[5, 6]");
    Ref<Array> a = arr.ref<Array>();
    ASSERT_TRUE(a);
    a->EnsureExtra(vm.heap()).Set("map", Value::Num(1));
    a->EnsureExtra(vm.heap()).Set("index", Value::Num(3));
    a->EnsureExtra(vm.heap()).Set("length", Value::Num(9));

    // Built-in names always win over extra properties.
    EXPECT_TRUE(isCallable(arrayMember(vm, a, "map")));
    EXPECT_EQ(toStr(arrayMember(vm, a, "length")), "2");
    EXPECT_EQ(toStr(arrayMember(vm, a, "index")), "3");

    const struct {
        const char* name;
        const char* want;
    } names[] = {
        {"0", "5"},
        {"1", "6"},
        {"01", "6"},
        {"+1", "6"},
        {"-0", "5"},
        {"1.0", "undefined"},
        {" 1", "undefined"},
        {"1e0", "undefined"},
        {"-1", "undefined"},
        {"2", "undefined"},
        {"+", "undefined"},
        {"", "undefined"},
        {"99999999999999999999999999", "undefined"},
        {"nope", "undefined"},
    };
    for (const auto& c : names) EXPECT_EQ(toStr(arrayMember(vm, a, c.name)), c.want) << c.name;
}

TEST(ArrayMemberTest, ReadingMembers) {
    runTable({
        {"[[1, 2, 3].at(-1), [1, 2, 3].at(), [1, 2, 3].at(1.7), [1, 2, 3].at('2')]", "=3,1,2,3"},
        {"var a = [1, 2, 3]; [a.at(0 / 0), a.at(1 / 0), a.at(-1 / 0), a.at(3), a.at(-4)]"
         ".every(x => x === undefined)",
         "=true"},

        {"[1, 2, 3, 4].slice(1, 3)", "=2,3"},
        {"[1, 2, 3, 4].slice(-2)", "=3,4"},
        {"[1, 2, 3, 4].slice(1, -1)", "=2,3"},
        {"[1, 2, 3, 4].slice(1, undefined).length", "=0"},
        {"[1, 2, 3, 4].slice(3, 1).length", "=0"},
        {"[1, 2, 3, 4].slice(-100, 100)", "=1,2,3,4"},
        // NaN and Infinity count as a huge negative start.
        {"[[1, 2].slice(0 / 0), [1, 2].slice(1 / 0)].join(';')", "=1,2;1,2"},
        {"var a = [1, 2]; var b = a.slice(); b.push(3); a + ';' + b", "=1,2;1,2,3"},

        {"[[1, 2, 1].indexOf(1), [1, 2, 1].lastIndexOf(1), [1].indexOf(3), [1].lastIndexOf(3)]",
         "=0,2,-1,-1"},
        // Only the first argument counts: the search always covers the whole array.
        {"[[1, 2, 1].indexOf(1, 1), [1, 2, 1].lastIndexOf(1, 0), [1].includes(1, 5)]", "=0,2,true"},
        {"[[0 / 0].indexOf(0 / 0), [0 / 0].lastIndexOf(0 / 0), [0 / 0].includes(0 / 0)]",
         "=-1,-1,true"},
        {"[[-0].includes(0), [-0].indexOf(0), ['1'].indexOf(1), ['1'].includes(1)]",
         "=true,0,-1,false"},
        {"var o = {}; [[{}, o].indexOf(o), [[], []].indexOf([])]", "=1,-1"},
        // A bare native function equals nothing, itself included.
        {"var f = [].push; [[f].indexOf(f), [f].includes(f)]", "=-1,false"},
        {"[[undefined].includes(), [].includes(), [1].indexOf()]", "=true,false,-1"},

        {"[['a', 'b'].keys(), typeof [5].keys()[0], [].keys().length].join(';')", "=0,1;number;0"},
        {"var a = [1]; var v = a.values(); v.push(2); a + ';' + v", "=1;1,2"},
        {"var e = [7].entries(); [e.length, e[0].length, typeof e[0][0], e[0][1]]",
         "=1,2,number,7"},
        {"var s = ''; for (const e of ['a', 'b'].entries()) s += e[0] + e[1]; s", "=0a1b"},

        {"var c = [1].concat(2, [3, [4]], 'x'); [c.length, c[3].length, c.join('|')]",
         "=5,1,1|2|3|4|x"},
        {"var a = [1]; var b = [2]; var c = a.concat(b); c.push(9); a + ';' + b + ';' + c",
         "=1;2;1,2,9"},
        {"var a = [1, 2]; a.concat(a)", "=1,2,1,2"},
        {"[].concat().length", "=0"},
        {"[1, [2, 3], undefined, 'a'].toString()", "=1,2,3,,a"},
    });
}

TEST(ArrayMemberTest, Join) {
    runTable({
        {"[1, undefined, 2].join()", "=1,,2"},
        {"[[1, undefined, 2].join(undefined), [1, undefined, 2].join(null)].join(' ')",
         "=1,,2 1,,2"},
        {"[1, 2].join('-')", "=1-2"},
        {"[1].join('-')", "=1"},
        {"[].join('-')", "="},
        {"[1, [2, 3]].join(';')", "=1;2,3"},
        {"[1, 2].join(0)", "=102"},
        {"[1, 2].join([7, 8])", "=17,82"},
        {"[true, {}, 'x', 1.5].join('')", "=true[object Object]x1.5"},
        {"['\xC3\xA9', 'a'].join('\xE2\x82\xAC')",
         "=\xC3\xA9\xE2\x82\xAC"
         "a"},
        // An array inside itself comes out as "[...]", as toStr writes it.
        {"var a = [1]; a.push(a); [a.join('-'), a.toString(), a].join(' ')",
         "=1-[...] 1,[...] 1,[...]"},
        {"var a = [1]; var b = [a]; a.push(b); a.join('-')", "=1-[...]"},
    });
}

TEST(ArrayMemberTest, JoinLengthLimit) {
    const std::string half(kHalf);
    runTable({
        // Parts and separators of exactly 0x800000 bytes are fine; one byte more is the fault,
        // which no script catch intercepts.
        {half + "[h, h].join('').length", "=8388608"},
        {half + "[s].join().length", "=8388608"},
        {half + "[h, undefined, h].join('').length", "=8388608"},
        {half + "try { [h, h].join('-') } catch (e) { 'caught' }",
         "!js: script exceeded max string length"},
        {half + "[h, h].toString()", "!js: script exceeded max string length"},
        // A nested array's text counts in full (toStr alone would cut it at the limit).
        {half + "[[h, h]].join()", "!js: script exceeded max string length"},
        {half + "[[h], h].join('').length", "=8388608"},
        // With one element the separator never shows, however long its text would be.
        {half + "[s].join([s, s]).length", "=8388608"},
        {half + "['', ''].join([s, s])", "!js: script exceeded max string length"},
        // Separators count once between each two elements.
        {std::string(kBig) + "big.join('ab').length", "=8388606"},
        {std::string(kBig) + "big.join('abc')", "!js: script exceeded max string length"},
    });
}

TEST(ArrayMemberTest, Mutators) {
    runTable({
        {"var a = [1]; var n = a.push(2, 3); n + ';' + a", "=3;1,2,3"},
        {"var a = [1]; a.push() + ';' + a", "=1;1"},
        {"var a = [1, 2]; var x = a.pop(); x + ';' + a", "=2;1"},
        {"var a = [1, 2, 3]; var x = a.shift(); x + ';' + a", "=1;2,3"},
        {"[typeof [].pop(), typeof [].shift()]", "=undefined,undefined"},
        {"var a = [3]; var n = a.unshift(1, 2); n + ';' + a", "=3;1,2,3"},
        {"var a = [1]; a.unshift() + ';' + a", "=1;1"},
        {"var a = [1, 2, 3]; var r = a.reverse(); [r === a, a.join('')]", "=true,321"},
        {"[[1, 2, 3, 4].reverse(), [].reverse().length].join(';')", "=4,3,2,1;0"},

        {"[1, 2, 3].fill(0)", "=0,0,0"},
        {"[1, 2, 3].fill(0, 1)", "=1,0,0"},
        {"[1, 2, 3].fill(0, 1, undefined)", "=1,2,3"},
        {"[1, 2, 3].fill(0, 1, 2)", "=1,0,3"},
        {"[1, 2, 3].fill(0, -1)", "=1,2,0"},
        {"[1, 2, 3].fill(0, 0, -1)", "=0,0,3"},
        {"[1, 2, 3].fill(0, 0 / 0)", "=0,0,0"},
        {"[1, 2, 3].fill(0, 5)", "=1,2,3"},
        {"[1, 2, 3].fill(0, 2, 1)", "=1,2,3"},
        {"[1, 2].fill().length + ';' + [1, 2].fill()", "=2;,"},
        {"var a = [1]; a.fill(2) === a", "=true"},

        {"var a = [1, 2, 3]; var r = a.splice(); r + ';' + a", "=1,2,3;"},
        {"var a = [1, 2, 3]; var r = a.splice(1); r + ';' + a", "=2,3;1"},
        {"var a = [1, 2, 3]; var r = a.splice(1, undefined); r + ';' + a", "=;1,2,3"},
        {"var a = [1, 2, 3]; var r = a.splice(-1, 1); r + ';' + a", "=3;1,2"},
        {"var a = [1, 2, 3]; var r = a.splice(1, 1, 'x', 'y'); r + ';' + a", "=2;1,x,y,3"},
        {"var a = [1, 2, 3]; var r = a.splice(1, 0, 'x'); r + ';' + a", "=;1,x,2,3"},
        {"var a = [1, 2, 3]; var r = a.splice(1, -5); r + ';' + a", "=;1,2,3"},
        {"var a = [1, 2, 3]; var r = a.splice(1, 100); r + ';' + a", "=2,3;1"},
        {"var a = [1, 2, 3]; var r = a.splice(0 / 0, 1); r + ';' + a", "=1;2,3"},
        {"var a = [1, 2, 3]; var r = a.splice(1 / 0, 1); r + ';' + a", "=1;2,3"},
        {"var a = [1, 2, 3]; var r = a.splice(5, 0, 'z'); r + ';' + a", "=;1,2,3,z"},
        {"var a = [1, 2, 3]; var r = a.splice(-9, 2); r + ';' + a", "=1,2;3"},
        {"var a = [1]; var b = a; a.splice(0, 1, 7); b[0]", "=7"},
    });
}

TEST(ArrayMemberTest, Callbacks) {
    runTable({
        {"[1, 2, 3].map(x => x * 2)", "=2,4,6"},
        // Exactly three arguments: the element, its index and the array itself.
        {"var r = []; var a = ['a', 'b'];"
         "a.forEach(function(v, i, arr) { r.push(v + i + (arr === a) + arguments.length) }); r",
         "=a0true3,b1true3"},
        // A second argument is accepted and has no effect; no receiver is set.
        {"[1].map(function() { return typeof this }, {})", "=undefined"},
        {"[1, 2, 3, 4].filter(x => x % 2)", "=1,3"},
        {"[[1, 2, 3].find(x => x > 1), [1, 2, 3].findIndex(x => x > 1),"
         " [1, 2, 3].findLast(x => x < 3), [1, 2, 3].findLastIndex(x => x < 3)]",
         "=2,1,2,1"},
        {"[typeof [1].find(x => x > 5), [1].findIndex(x => x > 5), typeof [1].findLast(x => 0),"
         " [].findLastIndex(x => true)]",
         "=undefined,-1,undefined,-1"},
        {"var s = ''; [1, 2, 3].findLast(x => { s += x; return false }); s", "=321"},
        {"var s = ''; [1, 2, 3].findLastIndex(x => { s += x; return x == 2 }); s", "=32"},
        {"[[1, 2].every(x => x > 0), [1, -1].every(x => x > 0), [].every(x => false)]",
         "=true,false,true"},
        {"[[1, 2].some(x => x > 1), [1].some(x => x > 1), [].some(x => true)]",
         "=true,false,false"},
        // The walk stops at the first deciding result.
        {"var n = 0; [1, 0, 1].every(x => { n++; return x }); n", "=2"},
        {"var n = 0; [0, 1, 0].some(x => { n++; return x }); n", "=2"},
        {"var n = 0; [0, 1, 1].find(x => { n++; return x }); n", "=2"},
        // The tests use truthiness.
        {"[1, 2, 3].filter(x => ['', 'a', 0 / 0][x - 1])", "=2"},

        // Anything but a function as callback makes every call give undefined.
        {"[1, 2].map().length + ';' + [1, 2].map(5)", "=2;,"},
        {"[typeof [1].forEach(5), [1].every(5), [].every(5), [1].some(), [1].filter().length,"
         " typeof [1].find(), [1].findIndex('x'), [1].findLastIndex()]",
         "=undefined,false,true,false,0,undefined,-1,-1"},
        // A native function serves as a callback.
        {"var out = []; [1, 2].forEach(out.push); out.length + ';' + out[2].length", "=6;2"},

        {"[1, 2].flatMap(x => [x, x * 10])", "=1,10,2,20"},
        // One level only: an array inside the result stays an array.
        {"var r = [1].flatMap(x => [[x]]); [r.length, r[0].length, r[0][0]]", "=1,1,1"},
        {"[1, 2].flatMap(x => x)", "=1,2"},
        {"[1].flatMap().length", "=1"},
        {"var a = [1, 2]; a.flatMap(x => a).length", "=4"},

        {"[1, 2, 3].reduce((a, b) => a + b)", "=6"},
        {"var n = 0; var r = [].reduce(() => n++, 5); r + ';' + n", "=5;0"},
        {caught("[].reduce((a, b) => a)"),
         "=TypeError: Reduce of empty array with no initial value"},
        {caught("[].reduceRight((a, b) => a)"),
         "=TypeError: Reduce of empty array with no initial value"},
        {"[].reduce((a, b) => a)", "!js: uncaught [object Object]"},
        {"[1, 2].reduce((a, b) => a + ',' + b, undefined)", "=undefined,1,2"},
        {"[typeof [1].reduce(), typeof [].reduce()]", "=undefined,undefined"},
        {"var r = []; [5, 6].reduce(function(acc, v, i, arr) {"
         " r.push(arguments.length + ':' + v + ':' + i + ':' + arr.length); return acc }, 0); r",
         "=4:5:0:2,4:6:1:2"},
        {"[1, 2, 3].reduceRight((a, b) => a + '' + b)", "=321"},
        // Without a starting value reduceRight starts from the last element and visits 1, 0.
        {"var p = []; [1, 2, 3].reduceRight((a, b, i) => { p.push(i); return a + '' + b }); p",
         "=1,0"},
        {"[1, 2, 3].reduceRight((a, b) => a + b, 'x')", "=x321"},
        {"[typeof [1, 2].reduce(5), [1].reduce(5), [].reduce(5, 7)]", "=undefined,1,7"},
        // A throw inside a callback leaves the member at once, unchanged.
        {"var n = 0; try { [1, 2, 3].map(x => { n++; throw {c: x} }) } catch (e) { e.c + ';' + n }",
         "=1;1"},
        {"try { [1, 2].reduce(() => { throw 'x' }) } catch (e) { e }", "=x"},
    });
}

TEST(ArrayMemberTest, CallbacksThatChangeTheArray) {
    runTable({
        // forEach: appending does not prolong the walk, removing ends it early.
        {"var a = [1, 2]; var n = 0; a.forEach(x => { n++; a.push(x) }); n + ';' + a",
         "=2;1,2,1,2"},
        {"var a = [1, 2, 3, 4]; var seen = []; a.forEach(x => { seen.push(x); a.pop() });"
         "seen + ';' + a",
         "=1,2;1,2"},
        {"var a = [1, 2, 3]; var seen = []; a.forEach(x => { seen.push(x); a.length = 0 }); seen",
         "=1"},
        // The fixed walks visit the starting length; removed positions read as undefined.
        {"var a = [1, 2]; var m = a.map(x => { a.push(x); return x * 2 }); m + ';' + a.length",
         "=2,4;4"},
        {"var a = [1, 2, 3]; a.map(x => { a.length = 0; return typeof x })",
         "=number,undefined,undefined"},
        {"var a = [1, 2, 3]; a.filter(x => { a.shift(); return true }).length", "=3"},
        {"var a = [1]; var n = 0; a.every(x => { n++; a.push(1); return true }); n", "=1"},
        {"var a = [1, 2, 3]; a.findIndex((x, i) => { a.pop(); return i == 2 })", "=2"},
        {"var a = [1, 2]; a.some(x => { a.length = 0; return x === undefined })", "=true"},
        {"var a = [1, 2]; a.flatMap(x => { a.push([9]); return [x] })", "=1,2"},
        // The backward walks read each position from the array as it is.
        {"var a = [1, 2, 3, 4]; var s = [];"
         "a.findLast((x, i) => { s.push(i + ':' + x); a.length = 1; return false }); s",
         "=3:4,2:undefined,1:undefined,0:1"},
        {"var a = [1, 2, 3]; a.findLastIndex((x, i) => { a.push(0); return i == 0 }) + ';' +"
         " a.length",
         "=0;6"},
        // The folds keep their order fixed from the starting length.
        {"var a = [1, 2, 3]; a.reduce((acc, x) => { a.length = 0; return acc + ',' + x })",
         "=1,2,undefined"},
        {"var a = [1, 2]; a.reduceRight((acc, x) => { a.push(9); return acc + x }, '')", "=21"},
        {"var a = [1, 2, 3]; a.reduceRight((acc, x) => { a.length = 0; return acc + x }, '')",
         "=3undefinedundefined"},
        // Callbacks that call back into the walk still end.
        {"var a = [1, 2]; a.forEach(x => a.forEach(y => a.push(y))); a.length", "=8"},
    });
}

TEST(ArrayMemberTest, NativeCallbacksCountSteps) {
    // Members handed to one another as callbacks: x.forEach calls y.map 1000 times, each of
    // which calls z.map 1000 times, each calling a native leaf 1000 times, with no script
    // code anywhere below the first call. The step budget ends it long before 10^9 calls.
    EXPECT_EQ(run("var leaf = [].at; var x = [], y = [], z = [];"
                  "for (var i = 0; i < 1000; i++) { y.push(leaf); z.push(0) }"
                  "for (var i = 0; i < 1000; i++) x.push(z.map);"
                  "x.forEach(y.map)"),
              "!js: script exceeded step budget");
}

TEST(ArrayMemberTest, Sort) {
    runTable({
        {"[10, 9, 1].sort()", "=1,10,9"},
        {"var a = [2, 1]; a.sort() === a", "=true"},
        {"[3, 1, 2].sort((a, b) => b - a)", "=3,2,1"},
        {"[2, 1, 3].sort((a, b) => '' + (a - b))", "=1,2,3"},
        // Undefined elements go last in their order, never seen by the comparator.
        {"var a = [3, undefined, 1, undefined, 2]; a.sort(); a.length + ';' + a", "=5;1,2,3,,"},
        {"var seen = 0; var a = [undefined, 2, undefined, 1];"
         "a.sort((x, y) => { if (x === undefined || y === undefined) seen++; return x - y });"
         "seen + ';' + a",
         "=0;1,2,,"},
        // Positive, zero, NaN and boolean results leave a pair in its order.
        {"[3, 1, 2].sort((a, b) => a > b)", "=3,1,2"},
        {"[3, 1, 2].sort(() => false)", "=3,1,2"},
        {"[3, 1, 2].sort(() => 0 / 0)", "=3,1,2"},
        {"[3, 1, 2].sort(() => 'x')", "=3,1,2"},
        // A comparator argument that is no function selects the default order.
        {"[[10, 9, 1].sort(5), [10, 9, 1].sort('x'), [10, 9, 1].sort({})].join(';')",
         "=1,10,9;1,10,9;1,10,9"},
        // Stable, also when every pair compares equal.
        {"var a = [{k: 1, v: 'a'}, {k: 0, v: 'b'}, {k: 1, v: 'c'}, {k: 0, v: 'd'}];"
         "a.sort((x, y) => x.k - y.k).map(o => o.v).join('')",
         "=bdac"},
        {"['c', 'a', 'b'].sort(() => 0)", "=c,a,b"},
        {"[1, '1', 0, '0'].sort().map(x => typeof x)", "=number,string,number,string"},
        // The default order compares the texts' bytes.
        {"['b', 'B', '\xC3\xA9', 'a', 'ab', ''].sort().join('|')", "=|B|a|ab|b|\xC3\xA9"},
        {"[[2], [1, 5], [1]].sort().join('|')", "=1|1,5|2"},
        {"[true, 'false', {}].sort().join('|')", "=[object Object]|false|true"},
        {"var n = []; [2, 1].sort(function() { n.push(arguments.length); return 0 }); n", "=2"},
        {"var a = []; for (var i = 0; i < 1000; i++) a.push(999 - i);"
         "a.sort((x, y) => x - y); a.every((x, i) => x === i)",
         "=true"},
        {"var a = []; for (var i = 0; i < 300; i++) a.push((i * 7919) % 300);"
         "a.sort(); a.slice(0, 4) + ';' + a.length",
         "=0,1,10,100;300"},
        {"[].sort().length + [5].sort((a, b) => { throw 'never' })[0]", "=5"},
    });
}

TEST(ArrayMemberTest, SortUnderHostileComparators) {
    runTable({
        // Random answers, the same pair answered both ways: the result still holds each
        // element exactly once.
        {"var seed = 7; function rnd() { seed = (seed * 75 + 74) % 65537; return seed }"
         "var a = []; for (var i = 0; i < 200; i++) a.push(i);"
         "a.sort(() => rnd() % 3 - 1);"
         "var moved = a.some((x, i) => x !== i);"
         "a.sort((x, y) => x - y); [moved, a.length, a.every((x, i) => x === i)]",
         "=true,200,true"},
        {"var a = [5, 1, 4, 2, 3, 5, 1]; var flip = false;"
         "a.sort((x, y) => (flip = !flip) ? -1 : 1); a.slice().sort() + ';' + a.length",
         "=1,1,2,3,4,5,5;7"},
        // A throw leaves the array as it was and reaches the script's catch unchanged.
        {"var a = [3, 1, 2]; try { a.sort(() => { throw 'no' }) } catch (e) { e + ';' + a }",
         "=no;3,1,2"},
        {"var n = 0; var a = [5, 4, 3, 2, 1];"
         "try { a.sort((x, y) => { if (++n == 4) throw 'stop'; return x - y }) } catch (e) {}"
         "n + ';' + a",
         "=4;5,4,3,2,1"},
        // The comparator changes the array: the elements sort was given are all kept, and
        // what it appended follows them.
        {"var a = [3, 1, 2]; var once = true;"
         "a.sort((x, y) => { if (once) { once = false; a.push(9, 8) } return x - y }); a",
         "=1,2,3,9,8"},
        {"var a = [3, 1, 2]; a.sort((x, y) => { a.length = 0; return x - y }); a", "=1,2,3"},
        {"var a = [3, 1, 2]; a.sort((x, y) => { a.reverse(); a[0] = 7; return x - y }); a",
         "=1,2,3"},
        {"var a = [3, 1, 2]; a.sort((x, y) => { a.sort(); return y - x }); a", "=3,2,1"},
    });
}

TEST(ArrayMemberTest, SortKeyLimit) {
    // The texts the default order builds for nested arrays are held to the string limit.
    const std::string half(kHalf);
    runTable({
        {half + "[[h], [h]].sort().length", "=2"},
        {half + "[[h], [h], [h]].sort()", "!js: script exceeded max string length"},
        {half + "[[s]].sort().length", "=1"},
        {half + "[s, s, s].sort().length", "=3"},
        {half + "[[h], [h], [h]].sort((a, b) => 0).length", "=3"},
    });
}

TEST(ArrayMemberTest, Flat) {
    runTable({
        {"var a = [1, [2, [3, [4]]]]; [a.flat().length, a.flat()[2].length]", "=3,2"},
        {"var a = [1, [2, [3, [4]]]];"
         "[a.flat(undefined).length, a.flat(0 / 0).length, a.flat(1 / 0).length,"
         " a.flat(0).length, a.flat(-1).length, a.flat(2).length, a.flat('2').length,"
         " a.flat(1e9).length]",
         "=2,2,2,2,2,4,4,4"},
        {"var a = [1]; var f = a.flat(); f.push(2); a.length + ';' + f", "=1;1,2"},
        {"[[], [[]], 1].flat(5)", "=1"},
        // An array inside itself is kept as an element instead of being flattened again.
        {"var a = [1]; a.push(a); var f = a.flat(1000); [f.length, f[1] === a]", "=2,true"},
        {"var a = [1]; var b = [a, 2]; a.push(b); var f = a.flat(1000); [f.length, f[1] === a]",
         "=3,true"},
        {"var x = [1]; var f = [x, [x, x]].flat(9); f", "=1,1,1"},
        // Deep nesting costs no native stack.
        {"var x = [7]; for (var i = 0; i < 20000; i++) x = [x]; x.flat(1e9)", "=7"},
        // Shared arrays nested many times over would be entered 2^60 times: the step budget
        // ends it.
        {"var x = []; for (var i = 0; i < 60; i++) x = [x, x]; x.flat(1e9)",
         "!js: script exceeded step budget"},
    });
}

TEST(ArrayMemberTest, GrowthLimit) {
    const std::string big(kBig);
    runTable({
        {big + caught("big.push(1)") + " + ';' + big.length",
         "=RangeError: Invalid array length;4194304"},
        {big + caught("big.unshift(1)"), "=RangeError: Invalid array length"},
        {big + caught("big.splice(0, 0, 1)"), "=RangeError: Invalid array length"},
        {big + caught("big.splice(0, 1, 1, 2)"), "=RangeError: Invalid array length"},
        {big + caught("big.concat([1])"), "=RangeError: Invalid array length"},
        {big + caught("[1].concat(big)"), "=RangeError: Invalid array length"},
        {big + caught("[big, [1]].flat()"), "=RangeError: Invalid array length"},
        {big + caught("[1, 2].flatMap(x => big)"), "=RangeError: Invalid array length"},
        // Up to the limit is fine, and so is what does not lengthen the array.
        {big + "big.pop(); big.pop(); big.push(1); big.splice(0, 1, 7); big.unshift(5);"
               "[big.length, big.concat().length, [big].flat().length, big[0], big[1],"
               " big[4194303]]",
         "=4194304,4194304,4194304,5,7,1"},
        {big + "big.splice(0, 1, 7); big.push(); [big.length, big[0]]", "=4194304,7"},
        // Doubling stops at the limit.
        {"var a = [1]; try { for (;;) a = a.concat(a) } catch (e) { e.name + ';' + a.length }",
         "=RangeError;4194304"},
        {"var a = [1]; try { for (;;) a.push(...a) } catch (e) { e.name + ';' + a.length }",
         "=RangeError;4194304"},
    });
}

TEST(ArrayMemberTest, GrowthLimitLeavesLongerArraysUsable) {
    // The core's index write can make an array longer than the limit; the members keep
    // working on it and only refuse to lengthen it further.
    const std::string src = std::string(kBig) +
                            "big[8388608] = 1; var r = [big.length, big.pop(), big.length,"
                            " big.concat().length, big.slice(-2).length];" +
                            caught("big.push(1)") + " + ';' + r";
    EXPECT_EQ(run(src), "=RangeError: Invalid array length;8388609,1,8388608,8388608,2");
}

}  // namespace
}  // namespace zelko::js
