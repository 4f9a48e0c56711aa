// The Error family, the URI and base64 functions and structured clone, through scripts.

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

// Builds a string of 2^23 bytes, the longest a script may hold, in `s`, from one character.
std::string longest(char c) {
    return std::string("var s = '") + c + "'; while (s.length < 8388608) s += s; ";
}

TEST(ErrorCtorTest, MessageNameAndStack) {
    runTable({
        {"var e = Error('x'); [e.message, e.name, e.stack]", "=x,Error,Error: x"},
        {"var e = new Error('x'); [e.message, e.name, e.stack]", "=x,Error,Error: x"},
        {"var e = new Error(); [e.message === '', e.stack]", "=true,Error: "},
        {"var e = Error(undefined); [e.message === '', e.stack]", "=true,Error: "},
        {"var e = Error(null); [e.message === '', e.stack]", "=true,Error: "},
        {"var e = TypeError('bad input'); [typeof e.message, e.stack]",
         "=string,TypeError: bad input"},
        {"[Error(42).message, Error([1, 2]).stack, Error('').stack]", "=42,Error: 1,2,Error: "},
        // Own keys of an error object; the prototype link is not listed.
        {"JSON.stringify(RangeError('r'))",
         "={\"message\":\"r\",\"name\":\"RangeError\",\"stack\":"
         "\"RangeError: r\"}"},
    });
}

TEST(ErrorCtorTest, EveryTypeWithAndWithoutNew) {
    // Per type: the name of a plain call, then instanceof of its own type, of Error and of
    // RangeError for a plain call and for `new`.
    const std::string src = R"(
        var out = [];
        for (const C of [Error, TypeError, RangeError, SyntaxError, ReferenceError,
                         EvalError, URIError]) {
            var a = C('m'), b = new C('m');
            out[out.length] = a.name + ':' + (a instanceof C) + (a instanceof Error) +
                (a instanceof RangeError) + '/' + (b instanceof C) + (b instanceof Error) +
                (b instanceof RangeError) + '/' + b.stack;
        }
        out)";
    EXPECT_EQ(run(src),
              "=Error:truetruefalse/truetruefalse/Error: m,"
              "TypeError:truetruefalse/truetruefalse/TypeError: m,"
              "RangeError:truetruetrue/truetruetrue/RangeError: m,"
              "SyntaxError:truetruefalse/truetruefalse/SyntaxError: m,"
              "ReferenceError:truetruefalse/truetruefalse/ReferenceError: m,"
              "EvalError:truetruefalse/truetruefalse/EvalError: m,"
              "URIError:truetruefalse/truetruefalse/URIError: m");
}

TEST(ErrorCtorTest, PrototypesAndConstructors) {
    runTable({
        {"var e = new TypeError('bad'); [e.toString(), '' + e, `${e}`]",
         "=TypeError,[object Object],[object Object]"},
        {"SyntaxError.prototype.constructor === SyntaxError", "=true"},
        {"[SyntaxError.name, Error.name, URIError.name]", "=SyntaxError,Error,URIError"},
        {"[typeof Error, typeof Error.prototype, Error.prototype.__proto__]", "=function,object,"},
        {"TypeError.prototype.__proto__ === Error.prototype", "=true"},
        {"[RangeError.prototype.name, RangeError.prototype.message === '', "
         "RangeError.prototype.toString()]",
         "=RangeError,true,RangeError"},
        {"Error.prototype.isPrototypeOf(new EvalError('x'))", "=true"},
        {"TypeError('x').__proto__ === TypeError.prototype", "=true"},
        // The prototype is shared by reference: a change to it shows on errors already made.
        {"var e = TypeError('x'); TypeError.prototype.toString = function () { return 'new' };"
         " e.toString()",
         "=new"},
        {"var e = TypeError('x'); Error.prototype.extra = 7; e.extra", "=7"},
        // Replacing "prototype" does not move the errors the constructor makes.
        {"var old = TypeError.prototype; TypeError.prototype = {};"
         " var e = TypeError('x'); [e.__proto__ === old, e instanceof TypeError]",
         "=true,false"},
    });
}

TEST(ErrorCtorTest, Cause) {
    runTable({
        {"var e = RangeError('r', {cause: undefined}); [e.hasOwnProperty('cause'), e.cause]",
         "=true,"},
        {"var c = {}; var e = Error('r', {cause: c}); e.cause === c", "=true"},
        {"var e = RangeError('r', {__proto__: {cause: 1}}); [e.hasOwnProperty('cause'), e.cause]",
         "=false,"},
        {"Error('r', 'cause').hasOwnProperty('cause')", "=false"},
        {"Error('r', ['cause']).hasOwnProperty('cause')", "=false"},
        {"Error('r', {}).hasOwnProperty('cause')", "=false"},
    });
}

TEST(ErrorCtorTest, ThrownAndCaught) {
    runTable({
        {"try { throw new RangeError('r') } catch (e) { [e instanceof RangeError, e.message] }",
         "=true,r"},
        {"throw new TypeError('bad input')", "!js: uncaught [object Object]"},
    });
    // The stack line adds to the message: at the string limit that is the limit fault.
    EXPECT_EQ(run(longest('x') + "Error(s).message.length"),
              "!js: script exceeded max string length");
}

TEST(GlobalFnsTest, EncodeURI) {
    runTable({
        {"encodeURIComponent('a b&c/d')", "=a%20b%26c%2Fd"},
        {"encodeURI('a b&c/d')", "=a%20b&c/d"},
        {"encodeURIComponent('\u00e9')", "=%C3%A9"},
        {"encodeURI('\u00e9')", "=%C3%A9"},
        {"encodeURIComponent()", "=undefined"},
        {"encodeURI()", "=undefined"},
        {"encodeURIComponent(12.5)", "=12.5"},
        {"encodeURIComponent(\"AZaz09-_.!~*'()\")", "=AZaz09-_.!~*'()"},
        {"encodeURIComponent(';/?:@&=+$,#')", "=%3B%2F%3F%3A%40%26%3D%2B%24%2C%23"},
        {"encodeURI(\";/?:@&=+$,#AZaz09-_.!~*'()\")", "=;/?:@&=+$,#AZaz09-_.!~*'()"},
        {"encodeURI('%[]\\\\^`{|}<>\"\\n\\x7f')", "=%25%5B%5D%5C%5E%60%7B%7C%7D%3C%3E%22%0A%7F"},
        {"encodeURIComponent('\\0')", "=%00"},
        {"encodeURIComponent('\U0001F600')", "=%F0%9F%98%80"},
    });
}

TEST(GlobalFnsTest, DecodeURI) {
    runTable({
        {"decodeURIComponent('a+b%20c')", "=a+b c"},
        {"decodeURIComponent('%2f%2F%23%c3%A9')", "=//#\u00e9"},
        {"decodeURI('%2F')", "=/"},
        {"decodeURI('%23%3b%41')", "=#;A"},
        {"decodeURI('a+b')", "=a+b"},
        {"decodeURIComponent()", "=undefined"},
        {"decodeURI()", "=undefined"},
        {"decodeURIComponent('')", "="},
        // The decoded bytes are not checked as UTF-8.
        {"decodeURIComponent('%ff').length", "=1"},
        {"decodeURIComponent('%00').length", "=1"},
        {"var s = 'a b/\u00e9?#+%'; decodeURIComponent(encodeURIComponent(s)) === s", "=true"},
        {"var s = 'a b/\u00e9?#+%'; decodeURI(encodeURI(s)) === s", "=true"},
        // A malformed escape gives back the whole input, escapes before it undecoded.
        {"decodeURI('%')", "=%"},
        {"decodeURI('a%2Fb%G1')", "=a%2Fb%G1"},
        {"decodeURI('abc%4')", "=abc%4"},
        {"decodeURI(5)", "=5"},
    });
}

TEST(GlobalFnsTest, DecodeURIComponentMalformed) {
    // The thrown object is the plain {name, message} without prototype link or stack.
    for (const char* input : {"%", "%G1", "abc%4", "%%41", "%4G", "ok%"}) {
        const std::string src = std::string("try { decodeURIComponent('") + input +
                                "'); 'no throw' } catch (e) { [e.name, e.message, e.stack, "
                                "e instanceof URIError, JSON.stringify(e)] }";
        EXPECT_EQ(run(src),
                  "=URIError,URI malformed,,false,{\"message\":\"URI malformed\",\"name\":"
                  "\"URIError\"}")
            << input;
    }
    EXPECT_EQ(run("decodeURIComponent('%')"), "!js: uncaught [object Object]");
}

TEST(GlobalFnsTest, Base64) {
    runTable({
        {"btoa('abc')", "=YWJj"},
        {"btoa()", "=dW5kZWZpbmVk"},
        {"btoa('a')", "=YQ=="},
        {"btoa('ab')", "=YWI="},
        {"btoa('')", "="},
        {"btoa('\u00e9')", "=w6k="},
        {"btoa(12)", "=MTI="},
        {"atob('YWJj')", "=abc"},
        {"atob(' YQ== ')", "=a"},
        {"atob('\\t\\nYWI=\\r\\n')", "=ab"},
        {"atob('YW\\nJj')", "=abc"},
        {"atob('YW\\r\\nJj')", "=abc"},
        {"atob('w6k=')", "=\u00e9"},
        {"atob('')", "="},
        // Faults give the empty string.
        {"atob('YQ')", "="},
        {"atob('YQ=')", "="},
        {"atob('YW Jj')", "="},
        {"atob('YQ==YQ==')", "="},
        {"atob('Y!Jj')", "="},
        {"atob('YWJj=')", "="},
        {"atob('Y===')", "="},
        {"atob('YW-_')", "="},
        {"atob()", "="},
        // Any bytes round-trip.
        {"var s = '\\0\\x01\u00ff\u20ac\U0001F600 +/='; atob(btoa(s)) === s", "=true"},
        {"atob('/w==').length", "=1"},
    });
}

TEST(GlobalFnsTest, GlobalThisIsUndefined) {
    runTable({
        {"typeof globalThis", "=undefined"},
        {"globalThis === undefined", "=true"},
        {"[typeof encodeURI, typeof structuredClone, typeof atob]", "=function,function,function"},
    });
}

TEST(GlobalFnsTest, ResultsPastTheStringLimit) {
    // Escaping and base64 grow a text: past the limit they stop with the limit fault.
    for (const char* call : {"encodeURIComponent(s)", "encodeURI(s)", "btoa(s)"}) {
        EXPECT_EQ(run(longest(' ') + call + ".length"), "!js: script exceeded max string length")
            << call;
    }
    // Kept bytes and decoding do not grow it.
    EXPECT_EQ(run(longest('x') + "[encodeURIComponent(s).length, encodeURI(s).length,"
                                 " decodeURI(s).length, decodeURIComponent(s).length]"),
              "=8388608,8388608,8388608,8388608");
}

TEST(StructuredCloneTest, CopiesEachKind) {
    runTable({
        {"[structuredClone(5), structuredClone('s'), structuredClone(true), structuredClone()]",
         "=5,s,true,"},
        // New records holding equal data: changing the copy leaves the source alone.
        {R"(var o = {d: new Date(2024, 0, 15), m: new Map([['k', {x: 1}]]), a: [1, [2]]};
            var c = structuredClone(o);
            var same = [c.d.getTime() === o.d.getTime(), c.m.get('k').x, c.a[1][0], c.m.size];
            c.d.setFullYear(2000); c.m.get('k').x = 2; c.m.set('n', 1); c.a[1][0] = 9;
            [same, o.d.getFullYear(), o.m.get('k').x, o.m.size, o.a[1][0], c.d.getFullYear(),
             c.a === o.a, c.m.get('k') === o.m.get('k')])",
         "=true,1,2,1,2024,1,1,2,2000,false,false"},
        {R"(var s = new Set([1, 'a', {k: 2}]); var c = structuredClone(s);
            var members = c.values(); members[2].k = 5; c.add(3);
            [c.size, members[0], members[1], s.values()[2].k, s.size])",
         "=4,1,a,2,3"},
        {"var c = structuredClone(new Map([[{k: 1}, 'v']])); c.keys()[0].k + c.values()[0]", "=1v"},
        // The order of keys is the order of ownKeys.
        {"JSON.stringify(structuredClone({b: 1, 10: 2, a: 3, 2: 4}))",
         "={\"2\":4,\"10\":2,\"a\":3,\"b\":1}"},
        {"isNaN(structuredClone(new Date('nonsense')).getTime())", "=true"},
        // The prototype link is dropped; functions are shared.
        {R"(var p = {greet: 1}; var f = function () { return 7 };
            var o = {__proto__: p, own: 2, f: f}; var c = structuredClone(o);
            [c.greet, c.own, p.isPrototypeOf(c), c.f === f, c.f()])",
         "=,2,false,true,7"},
        // A getter is not called; the copy holds the same accessor.
        {R"(var calls = 0; var o = {get x() { calls++; return 1 }};
            var c = structuredClone(o); [calls, c.x, calls])",
         "=0,1,1"},
        // A Map's extra properties are not copied.
        {"var m = new Map(); m.extra = 1; [structuredClone(m).extra, m.extra]", "=,1"},
        // A RegExp is shared: matching through the source moves the copy's lastIndex.
        {"var r = /a/g; var c = structuredClone({r: r}).r; r.exec('aa'); c.lastIndex", "=1"},
    });
}

TEST(StructuredCloneTest, SharedPartsAndCycles) {
    runTable({
        {"var s = {n: 1}; var c = structuredClone({a: s, b: [s]}); "
         "[c.a === c.b[0], c.a === s, c.a.n]",
         "=true,false,1"},
        {"var o = {name: 'o'}; o.self = o; var c = structuredClone(o); "
         "[c.self === c, c === o, c.self.self.name]",
         "=true,false,o"},
        {"var a = [1]; a[1] = a; var c = structuredClone(a); [c[1] === c, c[1] === a]",
         "=true,false"},
        // A Map holding itself: the copy holds the copy.
        {"var m = new Map(); m.set('me', m); var c = structuredClone(m); c.set('x', 1); "
         "[c.get('me').size, c.get('me').get('me').size, m.size]",
         "=2,2,1"},
        {"var s = new Set(); var o = {s: s}; s.add(o); var c = structuredClone(o); "
         "c.s.values()[0] === c",
         "=true"},
        // A Date reached twice is copied once.
        {"var d = new Date(0); var c = structuredClone({a: d, b: d}); c.a.setFullYear(2000); "
         "[c.b.getFullYear(), d.getFullYear() < 2000]",
         "=2000,true"},
        // Many references to one value through several members would copy it 2^65 times if
        // each were followed on its own; each is copied once.
        {R"(var o = {}; o.a = o; o.b = o; o.c = [o, o, {d: o}];
            var c = structuredClone(o);
            [c.a === c, c.b === c, c.c[1] === c, c.c[2].d === c])",
         "=true,true,true,true"},
        {R"(var n = {}; for (var i = 0; i < 200; i++) n = {l: n, r: n};
            var c = structuredClone(n); c.l === c.r)",
         "=true"},
    });
}

TEST(StructuredCloneTest, DepthLimit) {
    runTable({
        // Nested 64 levels below the cloned value the leaf is kept; at 65 it is undefined.
        {"var v = 'leaf'; for (var i = 0; i < 64; i++) v = [v]; var c = structuredClone(v);"
         " for (var i = 0; i < 64; i++) c = c[0]; c",
         "=leaf"},
        {"var v = 'leaf'; for (var i = 0; i < 65; i++) v = [v]; var c = structuredClone(v);"
         " for (var i = 0; i < 64; i++) c = c[0]; [c.length, typeof c[0]]",
         "=1,undefined"},
        {"var v = {k: 1}; for (var i = 0; i < 65; i++) v = {v: v}; var c = structuredClone(v);"
         " for (var i = 0; i < 64; i++) c = c.v; [c.hasOwnProperty('v'), typeof c.v]",
         "=true,undefined"},
        // A value reached at a shallow and at a too deep place: the shallow copy is kept and
        // the deep reference ends in undefined.
        {R"(var s = {n: 1}; var deep = s; for (var i = 0; i < 70; i++) deep = [deep];
            var c = structuredClone({s: s, deep: deep});
            for (var i = 0; i < 64; i++) c.deep = c.deep[0];
            [c.s.n, typeof c.deep[0]])",
         "=1,undefined"},
        // A cycle keeps its shape however deep it is walked.
        {"var o = {}; o.o = o; var c = structuredClone(o); "
         "for (var i = 0; i < 1000; i++) c = c.o; c === c.o",
         "=true"},
    });
}

TEST(StructuredCloneTest, VeryDeepValueIsCutOffNotFollowed) {
    // 100,000 levels: the copy stops at the depth limit without going down the rest.
    VM vm;
    Value v = vm.Eval(R"(
        var v = []; for (var i = 0; i < 100000; i++) v = [v];
        var c = structuredClone(v);
        var n = 0; for (var x = c; x !== undefined; x = x[0]) n++;
        n)");
    ASSERT_FALSE(vm.Err().has_value()) << vm.Err()->Message();
    EXPECT_EQ(toStr(v), "65");
}

}  // namespace
}  // namespace zelko::js
