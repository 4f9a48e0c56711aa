#include <gtest/gtest.h>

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

TEST(ObjectCtorTest, CalledWithAndWithoutNew) {
    runTable({
        {"[typeof Object, Object.name]", "=function,Object"},
        {"var o = Object(5); [typeof o, Object.keys(o).length, typeof Object.getPrototypeOf(o)]",
         "=object,0,undefined"},
        {"var o = Object(); [typeof o, Object.keys(o).length]", "=object,0"},
        {"Object('str') === 'str'", "=false"},
        {"var a = [1]; Object(a) === a", "=true"},
        {"var o = {}; [Object(o) === o, new Object(o) === o]", "=true,true"},
        {"function f() {} Object(f) === f", "=true"},
        // With new the result is the same as without: object-like, so the fresh object
        // linked to the prototype is dropped.
        {"var o = new Object(5); [Object.keys(o).length, typeof Object.getPrototypeOf(o)]",
         "=0,undefined"},
        // Statics are bare native functions: no identity, not even with themselves.
        {"Object.keys === Object.keys", "=false"},
        {"var k = Object.keys; k === k", "=false"},
        {"Object.keys(Object)",
         "=assign,create,defineProperties,defineProperty,entries,freeze,fromEntries,"
         "getOwnPropertyDescriptor,getOwnPropertyNames,getPrototypeOf,isFrozen,isSealed,keys,"
         "seal,setPrototypeOf,values"},
        // The prototype that new makes is not one of the listed keys.
        {"new Object(); Object.prototype; Object.keys(Object).length", "=16"},
        // A script may replace a static like any property.
        {"Object.keys = function() { return 'mine' }; Object.keys({a: 1})", "=mine"},
    });
}

TEST(ObjectCtorTest, InterpretersDoNotShare) {
    VM a;
    VM b;
    Value fa = a.Eval("Object");
    Value fb = b.Eval("Object");
    ASSERT_NE(fa.cell(), nullptr);
    EXPECT_NE(fa.cell(), fb.cell());
    a.Eval("Object.keys = 5; Object.extra = 1");
    EXPECT_EQ(toStr(a.Eval("typeof Object.keys")), "number");
    EXPECT_EQ(toStr(b.Eval("[typeof Object.keys, typeof Object.extra]")), "function,undefined");
}

TEST(ObjectCtorTest, Keys) {
    runTable({
        {"Object.keys({b: 1, 10: 2, a: 3, 2: 4})", "=2,10,a,b"},
        {"Object.keys({'-1': 1, x: 2, '007': 3, 3: 4})", "=-1,3,007,x"},
        {"var o = Object.create({p: 1}); o.y = 2; Object.keys(o)", "=y"},
        {"var o = {a: 1}; Object.setPrototypeOf(o, {}); Object.keys(o)", "=a"},
        {"Object.keys([5, 6])", "=0,1"},
        {"typeof Object.keys([5])[0]", "=string"},
        // Non-index properties of an array are not listed.
        {"function t(s) { return Object.keys(s) + ';' + s.raw.length } t`a${1}b`", "=0,1;2"},
        // One key per byte of a string.
        {"Object.keys('h\xC3\xA9llo')", "=0,1,2,3,4,5"},
        {"Object.keys('')", "="},
        {"function f() {} f.b = 1; f.a = 2; f.prototype; Object.keys(f)", "=a,b"},
        {"function f() {} Object.keys(f).length", "=0"},
        {"[Object.keys(Object.keys), Object.keys(), Object.keys(5), Object.keys(true)].join(';')",
         "=;;;"},
        {"Object.getOwnPropertyNames({b: 1, a: 2, 1: 3})", "=1,a,b"},
        {"Object.getOwnPropertyNames([7])", "=0"},
    });
}

TEST(ObjectCtorTest, ValuesAndEntries) {
    runTable({
        {"Object.values({b: 1, a: 2})", "=2,1"},
        {"Object.entries({b: 1, a: 2}).map(e => e.join(':')).join(' ')", "=a:2 b:1"},
        {"typeof Object.entries([9])[0][0]", "=string"},
        {"Object.values([7, 8])", "=7,8"},
        {"Object.values('ab')", "=a,b"},
        {"Object.entries('ab').join(';')", "=0,a;1,b"},
        {"Object.values(5).length + Object.entries(undefined).length", "=0"},
        // A getter is read through the member read, with the object as its receiver.
        {"var o = Object.defineProperty({n: 5}, 'g', {get: function() { return this.n * 2 }});"
         "Object.values(o)",
         "=10,5"},
        {"var o = Object.defineProperty({}, 'g', {get: function() { return 1 }});"
         "Object.entries(o).join()",
         "=g,1"},
        {"function f() {} f.x = 3; Object.values(f)", "=3"},
        {"var s = Object.defineProperty({}, 'x', {get: function() { throw 'boom' }});"
         "try { Object.values(s) } catch (e) { 'caught ' + e }",
         "=caught boom"},
    });
}

TEST(ObjectCtorTest, Assign) {
    runTable({
        {"var o = Object.assign(); [typeof o, Object.keys(o).length]", "=object,0"},
        {"var t = {a: 1}; Object.assign(t) === t", "=true"},
        {"var t = {}; var r = Object.assign(t, {a: 1, b: 1}, {b: 2}); [r === t, t.a, t.b]",
         "=true,1,2"},
        // A getter on a source is called once and its result copied as a plain value.
        {"var n = 0; var s = Object.defineProperty({}, 'x', {get: function() { return ++n }});"
         "var t = Object.assign({}, s); [t.x, t.x, n,"
         " 'value' in Object.getOwnPropertyDescriptor(t, 'x')]",
         "=1,1,1,true"},
        // The writes are member writes: a setter on the target runs.
        {"var log = []; var t = Object.defineProperty({}, 'x', {set: function(v) { log.push(v) }});"
         "Object.assign(t, {x: 3}, {x: 4}); log",
         "=3,4"},
        {"Object.assign([1, 2], [9])", "=9,2"},
        {"Object.keys(Object.assign({}, ['x', 'y'], 'z'))", "=0,1"},
        {"Object.assign({}, 'ab')[1]", "=b"},
        {"Object.assign(5, {a: 1})", "=5"},
        {"typeof Object.assign(undefined, {a: 1})", "=undefined"},
        {"var o = {a: 1}; Object.assign(o, o); Object.keys(o)", "=a"},
        {"function f() {} Object.assign(f, {s: 1}); f.s", "=1"},
    });
}

TEST(ObjectCtorTest, FromEntries) {
    runTable({
        {"var o = Object.fromEntries([['a', 1], ['a', 2], [], ['b']]);"
         "[Object.keys(o), o.a, typeof o.b].join(';')",
         "=a,b;2;undefined"},
        {"Object.keys(Object.fromEntries([[1, 'x'], [true, 'y'], [undefined, 'z']]))",
         "=1,true,undefined"},
        {"Object.fromEntries(['ab', 'c']).a", "=b"},
        {"Object.keys(Object.fromEntries('xy'))", "=x,y"},
        {"Object.fromEntries({length: 1, 0: ['k', 'v']}).k", "=v"},
        {"Object.keys(Object.fromEntries(5)).length + Object.keys(Object.fromEntries()).length",
         "=0"},
        {"Object.keys(Object.fromEntries([5, {}, ['k', 1, 2]]))", "=k"},
    });
}

TEST(ObjectCtorTest, CreateAndDefine) {
    runTable({
        {"var p = {x: 1}; var o = Object.create(p); [o.x, Object.getPrototypeOf(o) === p]",
         "=1,true"},
        {"[typeof Object.getPrototypeOf(Object.create(null)),"
         " typeof Object.getPrototypeOf(Object.create(5)),"
         " typeof Object.getPrototypeOf(Object.create([]))]",
         "=undefined,undefined,undefined"},
        // A descriptor that is not a plain object is skipped.
        {"var o = Object.create({}, {a: {value: 1}, b: 5, c: {}}); [Object.keys(o), o.a].join(';')",
         "=a,c;1"},
        {"Object.create(null, {g: {get: function() { return 7 }}}).g", "=7"},
        {"Object.keys(Object.create(null, 5)).length", "=0"},

        {"typeof Object.defineProperty()", "=undefined"},
        {"var o = {}; [Object.defineProperty(o) === o, Object.defineProperty(o, 'a') === o,"
         " Object.keys(o).length]",
         "=true,true,0"},
        {"var o = Object.defineProperty({}, 'k', {}); [Object.keys(o), typeof o.k].join(';')",
         "=k;undefined"},
        // "get" present but undefined still makes an accessor: reads give undefined.
        {"var o = Object.defineProperty({}, 'k', {get: undefined, value: 5});"
         "[typeof o.k, Object.keys(Object.getOwnPropertyDescriptor(o, 'k'))].join(';')",
         "=undefined;configurable,enumerable,get,set"},
        {"var log = ''; var o = Object.defineProperty({}, 's', {set: function(v) { log += v }});"
         "o.s = 'x'; o.s = 'y'; log + typeof o.s",
         "=xyundefined"},
        // The other descriptor fields are not read: the property stays writable.
        {"var o = Object.defineProperty({}, 'k', {value: 1, writable: false}); o.k = 2; o.k", "=2"},
        {"var o = Object.defineProperty({k: {}}, 'k', {value: 3}); o.k", "=3"},
        {"Object.keys(Object.defineProperty({}, 5, {value: 1}))", "=5"},
        {"var a = [1]; var r = Object.defineProperty(a, '0', {value: 9}); [r === a, a[0]]",
         "=true,1"},
        {"Object.defineProperty(5, 'a', {value: 1})", "=5"},
        {"Object.keys(Object.defineProperty({}, 'a', 5)).length", "=0"},

        {"typeof Object.defineProperties()", "=undefined"},
        {"var o = Object.defineProperties({}, {a: {value: 1}, b: 2}); [Object.keys(o), o.a]",
         "=a,1"},
        {"var o = {x: 1}; Object.defineProperties(o) === o", "=true"},
        {"Object.defineProperties(5, {a: {value: 1}})", "=5"},
        // The descriptors may be the object being defined on.
        {"var o = {a: {value: 1}, b: {value: 2}}; Object.defineProperties(o, o); [o.a, o.b]",
         "=1,2"},
    });
}

TEST(ObjectCtorTest, Prototypes) {
    runTable({
        {"function F() {} var r = [typeof Object.getPrototypeOf(F)]; new F();"
         "r.push(Object.getPrototypeOf(F) === F.prototype); r",
         "=undefined,true"},
        {"function F() {} F.prototype; Object.getPrototypeOf(F) === F.prototype", "=true"},
        {"[typeof Object.getPrototypeOf([]), typeof Object.getPrototypeOf('s'),"
         " typeof Object.getPrototypeOf(), typeof Object.getPrototypeOf({})]",
         "=undefined,undefined,undefined,undefined"},
        {"var o = {}; o.__proto__ = 5; typeof Object.getPrototypeOf(o)", "=undefined"},

        {"typeof Object.setPrototypeOf()", "=undefined"},
        {"var p = {x: 1}; var o = Object.setPrototypeOf({}, p); o.x", "=1"},
        {"var o = Object.create({x: 1}); var r = Object.setPrototypeOf(o, null);"
         "[r === o, typeof o.x, typeof Object.getPrototypeOf(o)]",
         "=true,undefined,undefined"},
        {"var o = Object.create({x: 1}); Object.setPrototypeOf(o, [1]); typeof o.x", "=undefined"},
        // With one argument nothing changes.
        {"var o = Object.create({x: 1}); Object.setPrototypeOf(o) === o && o.x", "=1"},
        {"Object.setPrototypeOf(5, {})", "=5"},
        {"var a = [1]; Object.setPrototypeOf(a, {}) === a", "=true"},
        // A cycle of links is cut by the bounded chain walk.
        {"var a = {}; var b = Object.create(a); Object.setPrototypeOf(a, b); typeof b.nothing",
         "=undefined"},
    });
}

TEST(ObjectCtorTest, Descriptors) {
    runTable({
        {"var d = Object.getOwnPropertyDescriptor({k: 1}, 'k');"
         "[d.value, d.writable, d.enumerable, d.configurable, Object.keys(d)].join(';')",
         "=1;true;true;true;configurable,enumerable,value,writable"},
        {"var g = function() {}; var o = Object.defineProperty({}, 'a', {get: g});"
         "var d = Object.getOwnPropertyDescriptor(o, 'a');"
         "[d.get === g, typeof d.set, d.enumerable, d.configurable, 'writable' in d]",
         "=true,undefined,true,true,false"},
        {"Object.getOwnPropertyDescriptor({1: 'x'}, 1).value", "=x"},
        {"[typeof Object.getOwnPropertyDescriptor({}, 'k'),"
         " typeof Object.getOwnPropertyDescriptor({k: 1}),"
         " typeof Object.getOwnPropertyDescriptor(Object.create({k: 1}), 'k'),"
         " typeof Object.getOwnPropertyDescriptor([1], '0'),"
         " typeof Object.getOwnPropertyDescriptor()]",
         "=undefined,undefined,undefined,undefined,undefined"},
        // The link itself is an own entry.
        {"var p = {}; Object.getOwnPropertyDescriptor(Object.create(p), '__proto__').value === p",
         "=true"},

        {"var o = Object.freeze({a: 1}); o.a = 2; o.b = 3; [o.a, o.b, Object.isFrozen(o),"
         " Object.isSealed(o)]",
         "=2,3,false,false"},
        {"var o = {}; [Object.freeze(o) === o, Object.seal(o) === o, Object.seal(5),"
         " typeof Object.freeze()]",
         "=true,true,5,undefined"},
        {"[Object.isFrozen(), Object.isSealed(5), Object.isFrozen(Object.seal({}))]",
         "=false,false,false"},
    });
}

}  // namespace
}  // namespace zelko::js
