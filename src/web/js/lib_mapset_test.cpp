// Map and Set through scripts.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "web/js/convert.h"
#include "web/js/js_testing.h"
#include "web/js/vm.h"

namespace zelko::js {
namespace {

using testing::evalCase;
using testing::run;
using testing::runTable;

// Rows go through newMap, which walks the argument with iterate and hands each item to pairOf; an
// item that gives fewer than two values adds no entry and raises no error. That is why new
// Map('abcd') is empty: its items are four one-character texts. Map called without new builds a
// Map as well.
TEST(MapTest, Constructor) {
    // Results are compared as text: arrays are joined with commas, nested ones flattened, and
    // undefined or null leaves an empty place. So "=2,1,2,b,x" reads as size 2, keys 1 and 2,
    // values b and x. In the row with a Map inside the list, the inner Map's first entry [1, 2]
    // becomes the key and its second, [3, 4], the value.
    runTable({
        {"var m = new Map(); [m.size, typeof m, m.keys().length]", "=0,object,0"},
        {"var m = Map([[1, 'a'], [2, 'b']]); [m.size, m.get(1), m.get(2)]", "=2,a,b"},
        {"new Map([[NaN, 1]]).get(NaN)", "=1"},
        {"var m = new Map([[0, 'a'], [-0, 'b']]); [m.size, m.get(0), m.get(-0)]", "=1,b,b"},
        {"var m = new Map([[1, 'n'], ['1', 's']]); [m.size, m.get(1), m.get('1')]", "=2,n,s"},
        // A repeated key keeps its first place and takes the last value.
        {"var m = new Map([[1, 'a'], [2, 'x'], [1, 'b']]); [m.size, m.keys(), m.values()]",
         "=2,1,2,b,x"},
        // Items that do not give two values are skipped; extra values are ignored.
        {"new Map([[1]]).size", "=0"},
        {"var m = new Map([[1], [2, 'b', 'ignored'], 5, undefined]); [m.size, m.get(2)]", "=1,b"},
        // A text item is split into characters, whole UTF-8 characters included.
        {"var m = new Map(['ab', '\u00e9\u20acrest']); [m.size, m.get('a'), m.get('\u00e9')]",
         "=2,b,\u20ac"},
        {"new Map('abcd').size", "=0"},
        {"[new Map({a: 1}).size, new Map(5).size, new Map(undefined).size, new Map(true).size]",
         "=0,0,0,0"},
        // Other item kinds: objects with a length, Sets and Maps.
        {"new Map([{length: 2, 0: 'k', 1: 'v'}]).get('k')", "=v"},
        {"new Map([{length: 1, 0: 'k'}]).size", "=0"},
        {"new Map([new Set(['k', 'v', 'w'])]).get('k')", "=v"},
        {"var m = new Map([new Map([[1, 2], [3, 4]])]); [m.keys()[0], m.values()[0]]", "=1,2,3,4"},
        // From another Map: its entries in order; the objects in them are shared.
        {"var o = {}; var a = new Map([['x', o], ['y', 2]]); var b = new Map(a); b.set('z', 3);"
         " [b.keys(), b.get('x') === o, a.size]",
         "=x,y,z,true,2"},
        {"var obj = {length: 2, 0: [1, 'one'], 1: [2, 'two']}; new Map(obj).get(2)", "=two"},
    });
}

// Reading every claimed element would mean 2000 times 4194304, over eight billion values. pairOf
// checks that the length is at least 2 and then reads just "0" and "1".
TEST(MapTest, ConstructorTakesOnlyTwoValuesOfEachItem) {
    // Every item claims millions of elements; only the first two are read, so this is fast.
    const auto start = std::chrono::steady_clock::now();
    // All the items are one object, so the same key 'k' is written 2000 times and the size stays
    // 1. The object has no element 1, so the stored value is undefined: get gives an empty place
    // while has is true, which shows that a missing second element does not cause the item to be
    // skipped.
    EXPECT_EQ(run("var big = {length: 4194304, 0: 'k'}; var items = [];"
                  " for (var i = 0; i < 2000; i++) items[i] = big;"
                  " var m = new Map(items); [m.size, m.get('k'), m.has('k')]"),
              "=1,,true");
    // The bound is coarse. It tells a few reads per item from billions in total, and will not
    // notice small changes in speed. The steady clock keeps the measurement independent of changes
    // to the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Calls without arguments must not be taken for calls with undefined: get, has and delete then
// answer undefined or false without a lookup, and set adds nothing. With one argument, set stores
// undefined, so the key exists although get shows nothing.
TEST(MapTest, Members) {
    // Replacing a value keeps the key's place, but deleting and setting again moves it to the end,
    // hence "b,a". In the row on copies, "1,5,9" is the Map's keys 1 and 5 followed by the changed
    // array, which holds just 9 and never saw the later key 5.
    runTable({
        {"var m = new Map(); m.set('a'); [m.has('a'), m.get('a'), m.size]", "=true,,1"},
        {"var m = new Map([[1, 2]]); [m.get(), m.delete(), m.has(), m.size]", "=,false,false,1"},
        {"var m = new Map(); m.set(); m.size", "=0"},
        {"var m = new Map(); m.set(1, 'a').set(2, 'b').set(1, 'c'); [m.size, m.get(1)]", "=2,c"},
        {"var m = new Map([[1, 2]]); [m.delete(1), m.delete(1), m.has(1), m.size]",
         "=true,false,false,0"},
        {"var m = new Map([['a', 1], ['b', 2]]); m.delete('a'); m.set('a', 3); m.keys()", "=b,a"},
        {"var m = new Map([['a', 1]]); m.set('a', 5); m.set('b', 6); m.entries()", "=a,5,b,6"},
        {"var m = new Map([['a', 1], ['b', 2]]); var e = m.entries();"
         " [e.length, e[1].length, e[1][0], e[1][1]]",
         "=2,2,b,2"},
        {"var m = new Map([[1, 2]]); [m.clear(), m.size, m.get(1), m.keys().length]", "=,0,,0"},
        // keys and values give arrays, not iterators.
        {"var m = new Map([[1, 2], [3, 4]]); var k = m.keys(); [k.length, k.next, m.values()[1]]",
         "=2,,4"},
        // Arrays are copies: changing them leaves the Map alone, and the reverse.
        {"var m = new Map([[1, 2]]); var k = m.keys(); k[0] = 9; m.set(5, 6); [m.keys(), k]",
         "=1,5,9"},
        // Methods are bound to their Map.
        {"var m = new Map(); var set = m.set, get = m.get; set(1, 'x'); [get(1), m.get(1)]",
         "=x,x"},
        {"var a = new Map(), b = new Map(); var setA = a.set; setA(1, 1); [a.size, b.size]",
         "=1,0"},
        {"var m = new Map([[1, 2]]); m['get'](1)", "=2"},
        {"typeof new Map().entries", "=function"},
        {"typeof new Map().nothing", "=undefined"},
    });
}

// Keys are compared without conversion, except that NaN matches itself and the two zeros are one
// key. So true, 'true' and 1 make three entries, and '' is found by neither 0 nor false.
TEST(MapTest, SameValueZeroKeys) {
    // In the row with an undefined key, get(undefined) would find 'u', but get() returns before
    // looking, so its place is empty; null is a different key and finds nothing either. A native
    // function used as a key adds a new entry at each set, and has cannot find it afterwards.
    runTable({
        {"var m = new Map(); m.set(NaN, 'n'); m.set(0 / 0, 'm'); [m.size, m.get(NaN)]", "=1,m"},
        {"var m = new Map(); m.set(-0, 'z'); [m.has(0), m.get(+0), m.delete(0), m.size]",
         "=true,z,true,0"},
        {"var m = new Map([[true, 1], ['true', 2], [1, 3]]); [m.size, m.get(true), m.get(1)]",
         "=3,1,3"},
        {"var m = new Map([[undefined, 'u']]); [m.get(null), m.get(), m.has(undefined)]",
         "=u,,true"},
        {"var m = new Map([['', 'e']]); [m.get(''), m.has(0), m.has(false)]", "=e,false,false"},
        // Objects, arrays and functions are keys by identity.
        {"var o = {}, a = [], f = function () {}; var m = new Map([[o, 1], [a, 2], [f, 3]]);"
         " [m.get(o), m.get(a), m.get(f), m.get({}), m.get([]), m.size]",
         "=1,2,3,,,3"},
        // A bare native function equals nothing, itself included.
        {"var m = new Map(); var g = m.get; m.set(g, 1); m.set(g, 2); [m.size, m.has(g)]",
         "=2,false"},
    });
}

// Map, Set, Date, RegExp and promise values are keys by identity, as they are equal by it.
TEST(MapTest, ReferenceKindsAreKeysByIdentity) {
    // Identity means that contents do not count: a second empty Map does not find the entry stored
    // under the first. In the Set row the Date is given twice and kept once, so four items leave
    // three members.
    runTable({
        {"var k = new Map(); var m = new Map(); m.set(k, 1); [m.get(k), m.get(new Map())]", "=1,"},
        {"var k = new Map([[1, 2]]); var m = new Map([[k, 'a']]); m.set(k, 'b'); m.size", "=1"},
        {"var d = new Date(0); var s = new Set([d, d, new Set(), /a/]); [s.size, s.has(d)]",
         "=3,true"},
        {"var m = new Map(); m.set(1, 2) === m", "=true"},
    });
}

// A member read goes through mapMember, which tries size, then the method table, then the extra
// properties. The order matters: with the properties first, m.get = 5 would hide the method.
// Entries are never consulted, so m.a is undefined even when 'a' is a key.
TEST(MapTest, PropertiesAndOperators) {
    // Extra properties are stored apart from the entries, so clear leaves m.foo in place. The in
    // operator asks about keys, not members: 'get' in m is false although m.get is a function, and
    // 1 is found where '1' is not. A for-in loop gives the keys as text, for-of gives key and
    // value arrays.
    runTable({
        {"var m = new Map([[1, 2]]); m.size = 10; m.size", "=1"},
        {"var m = new Map(); m.foo = 1; m.clear(); [m.foo, m.size]", "=1,0"},
        // The members win over extra properties of the same name.
        {"var m = new Map(); m.get = 5; m.keys = 6; [typeof m.get, typeof m.keys]",
         "=function,function"},
        {"var m = new Map(); m['x y'] = 3; m.set('x y', 4); [m['x y'], m.get('x y')]", "=3,4"},
        {"var m = new Map([['a', 1]]); [m.a, m[1]]", "=,"},
        {"var m = new Map([[1, 'x']]); ['size' in m, 1 in m, '1' in m, 'get' in m]",
         "=false,true,false,false"},
        {"var m = new Map([['size', 0]]); 'size' in m", "=true"},
        {"var s = ''; for (var k in new Map([[1, 'a'], ['b', 2]])) s += typeof k + k; s",
         "=string1stringb"},
        {"var s = ''; for (const e of new Map([[1, 'a'], [2, 'b']])) s += e[0] + e[1]; s", "=1a2b"},
        {"[...new Map([[1, 'a']])][0]", "=1,a"},
        {"[typeof Map, Map.name, WeakMap.name, Map === WeakMap]", "=function,Map,Map,true"},
        {"var w = new WeakMap(); w.set('text', 1); w.set(5, 2); [w.get('text'), w.get(5)]", "=1,2"},
    });
}

// mapForEach copies keys and values before the first call, and these rows change the Map from
// inside the callback to hold it to that. A walk over the live slots would skip deleted entries,
// visit added ones, and could lose its place when the Map is repacked.
TEST(MapTest, ForEach) {
    // In the row that adds keys, the first call sets b to 20 and adds 'aa', yet the second call
    // still receives b with 2 and then adds 'bb'. That gives "a1b2", four entries, and 20 on a
    // later get. A throw from the callback ends the walk at once, and a callback that is absent or
    // not callable makes forEach return undefined.
    runTable({
        // Value, key and the Map, in order; no receiver from a second argument.
        {"var m = new Map([['a', 1], ['b', 2]]); var s = '';"
         " var r = m.forEach(function (v, k, map) { s += k + v + map.size + ';' }, {x: 1});"
         " [s, r]",
         "=a12;b22;,"},
        {"var m = new Map([['a', 1]]); var t = 'unset';"
         " m.forEach(function () { t = this === undefined ? 'none' : typeof this }, {x: 1}); t",
         "=none"},
        {"var m = new Map([['a', 1]]); var t = 'unset';"
         " m.forEach(function () { t = this === undefined ? 'none' : typeof this }); t",
         "=none"},
        // Keys deleted before their turn are still visited, with the value they had.
        {"var m = new Map([['a', 1], ['b', 2], ['c', 3]]); var s = '';"
         " m.forEach((v, k) => { s += k + v; m.delete('b'); m.delete('c') }); [s, m.size]",
         "=a1b2c3,1"},
        // Keys added are not visited; replaced values are visited with the old value.
        {"var m = new Map([['a', 1], ['b', 2]]); var s = '';"
         " m.forEach((v, k) => { s += k + v; m.set('b', 20); m.set(k + k, 0) });"
         " [s, m.size, m.get('b')]",
         "=a1b2,4,20"},
        {"var m = new Map([[1, 1], [2, 2], [3, 3]]); var n = 0;"
         " m.forEach(() => { n++; m.clear(); m.set(n + 10, 0) }); [n, m.size]",
         "=3,1"},
        // Enough deletes to repack the Map while the walk is on.
        {"var m = new Map(); for (var i = 0; i < 100; i++) m.set(i, i); var sum = 0;"
         " m.forEach((v, k) => { sum += v; for (var j = 0; j < 100; j++) m.delete(j);"
         " m.set('n' + k, k) }); [sum, m.size, m.get('n99')]",
         "=4950,100,99"},
        {"var m = new Map([[1, 1], [2, 2]]); var n = 0;"
         " try { m.forEach(() => { n++; throw 'stop' }) } catch (e) { [e, n] }",
         "=stop,1"},
        {"var m = new Map([[1, 1]]); [m.forEach(), m.forEach(5), m.forEach('f')]", "=,,"},
        {"var f = new Map([[1, 'x']]).forEach; var s = ''; f(v => { s += v }); s", "=x"},
    });
}

// Values sit in a list parallel to the key slots, so a repack has to move both in the same way or
// a key would give another key's value.
TEST(MapTest, RepackKeepsOrderAndLookups) {
    // After the deletes, keys 80 to 99 remain at positions 0 to 19. Setting 0 again appends it at
    // position 20, for a size of 21, while setting 90 replaces the value in place, at position 10.
    runTable({
        {"var m = new Map(); for (var i = 0; i < 100; i++) m.set(i, 'v' + i);"
         " for (var i = 0; i < 80; i++) m.delete(i);"
         " m.set(0, 'again'); m.set(90, 'ninety');"
         " var k = m.keys(); [m.size, k[0], k[19], k[20], m.get(85), m.get(90), m.get(0),"
         " m.has(5), m.values()[10]]",
         "=21,80,99,0,v85,ninety,again,false,ninety"},
    });
}

// A lookup that scanned the keys would need billions of comparisons here, so the time limit guards
// the hash index. The checks on size, order and has make sure that the index still agrees with the
// entries after 50000 deletes.
TEST(MapTest, HundredThousandKeys) {
    const auto start = std::chrono::steady_clock::now();
    // The sum of 0 to 99999 is 4999950000, which is beyond 32 bits but exact in a double. Deleting
    // the even numbers leaves k1 first and k99999 last, at position 49999.
    EXPECT_EQ(run(R"(
        var m = new Map();
        for (var i = 0; i < 100000; i++) m.set('k' + i, i);
        var sum = 0;
        for (var i = 0; i < 100000; i++) sum += m.get('k' + i);
        for (var i = 0; i < 100000; i += 2) m.delete('k' + i);
        var n = 0; m.forEach(() => n++);
        [m.size, sum, n, m.has('k1'), m.has('k2'), m.keys()[0], m.keys()[49999]])",
                  100000000),
              "=50000,4999950000,50000,true,false,k1,k99999");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// newSet adds every item as it comes, without pairOf, so a Map as the argument gives members that
// are key and value arrays, and the gap at 1 in the object of length 3 becomes an undefined
// member.
TEST(SetTest, ConstructorAndMembers) {
    // Unlike a Map, a Set has no extra properties to fall back on: setMember_ knows size and its
    // method table and gives undefined for other names, entries included. has() is false even when
    // undefined is a member, as a call without arguments does no lookup.
    runTable({
        {"var s = new Set('aab'); [s.size, s.values()]", "=2,a,b"},
        {"new Set([1, 1, NaN, NaN]).size", "=2"},
        {"var s = Set([0, -0, '0']); [s.size, s.has(-0), s.has(0)]", "=2,true,true"},
        {"[new Set().size, new Set(5).size, new Set({a: 1}).size]", "=0,0,0"},
        {"var s = new Set(new Map([[1, 2]])); s.values()[0]", "=1,2"},
        {"var a = new Set([3, 1, 2]); var b = new Set(a); b.add(4); [b.keys(), a.size]",
         "=3,1,2,4,3"},
        {"new Set({length: 3, 0: 'x', 2: 'z'}).values()", "=x,,z"},
        {"var s = new Set(); s.add(1).add(2).add(1); [s.size, s.keys()]", "=2,1,2"},
        {"var s = new Set(); s.add(); s.size", "=0"},
        {"var s = new Set([undefined]); [s.size, s.has(), s.has(undefined)]", "=1,false,true"},
        {"var s = new Set([1, 2]); [s.delete(1), s.delete(1), s.delete(), s.has(1), s.size]",
         "=true,false,false,false,1"},
        {"var s = new Set([1, 2]); s.delete(1); s.add(1); s.values()", "=2,1"},
        {"var s = new Set([1, 2]); [s.clear(), s.size, s.has(1)]", "=,0,false"},
        {"var s = new Set([1]); [typeof s.entries, typeof s.get, typeof s.set]",
         "=undefined,undefined,undefined"},
        // Properties cannot be put on a Set; "size" stays the member count.
        {"var s = new Set([1]); s.foo = 1; s.size = 9; [s.foo, s.size]", "=,1"},
        {"var o = {}; var s = new Set([o]); [s.has(o), s.has({})]", "=true,false"},
        {"var s = new Set(); var add = s.add, has = s.has; add('x'); [has('x'), s.size]",
         "=true,1"},
        {"var out = ''; for (const v of new Set(['a', 'b'])) out += v; out", "=ab"},
        {"[Set.name, WeakSet.name, Set === WeakSet, typeof new WeakSet()]", "=Set,Set,true,object"},
        {"var w = new WeakSet(); w.add(1); w.add('t'); [w.has(1), w.has('t'), w.size]",
         "=true,true,2"},
    });
}

// The callback gets the member twice, as value and as key, then the Set, so one function can serve
// both collections.
TEST(SetTest, ForEach) {
    // In the second row the first call deletes 2 and 3 and adds 10, but the copied members are
    // still walked, giving "123". The later calls add 20 and 30, which leaves 1, 10, 20, 30 in
    // order of insertion.
    runTable({
        {"var s = new Set(['a', 'b']); var out = '';"
         " var r = s.forEach((v, k, set) => { out += v + k + set.size }); [out, r]",
         "=aa2bb2,"},
        {"var s = new Set([1, 2, 3]); var out = '';"
         " s.forEach(v => { out += v; s.delete(2); s.delete(3); s.add(v * 10) });"
         " [out, s.values()]",
         "=123,1,10,20,30"},
        {"var s = new Set([1, 2]); var n = 0;"
         " try { s.forEach(() => { n++; throw 'stop' }) } catch (e) { [e, n] }",
         "=stop,1"},
        {"var s = new Set([1]); [s.forEach(), s.forEach(null)]", "=,"},
        {"var s = new Set([1]); var t = 'unset';"
         " s.forEach(function () { t = this === undefined ? 'none' : typeof this }); t",
         "=none"},
    });
}

// The second round of adds repeats every member and must leave size and order unchanged, at the
// cost of one lookup each.
TEST(SetTest, HundredThousandMembers) {
    const auto start = std::chrono::steady_clock::now();
    // From 0 to 99999 there are 33334 multiples of 3, counting 0. They survive the deletes in
    // their old order, so the member at position 1 is 3.
    EXPECT_EQ(run(R"(
        var s = new Set();
        for (var i = 0; i < 100000; i++) s.add(i);
        for (var i = 0; i < 100000; i++) s.add(i);
        var hits = 0;
        for (var i = 0; i < 100000; i++) if (s.has(i)) hits++;
        for (var i = 0; i < 100000; i++) if (i % 3 != 0) s.delete(i);
        [s.size, hits, s.values()[1], s.has(3), s.has(4)])",
                  100000000),
              "=33334,100000,3,true,false");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace zelko::js
