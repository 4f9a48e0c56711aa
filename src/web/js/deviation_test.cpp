// Where this language differs on purpose from the standard one that pages are written in.
// Each row is a rule of ours that a reader who knows the other language would take for a
// bug; the rows are here so that nobody "fixes" one of them. A change to any row changes
// what existing page scripts see.

#include <gtest/gtest.h>

#include <chrono>

#include "web/js/js_testing.h"

namespace zelko::js {
namespace {

struct deviation {
    const char* why;
    const char* src;
    const char* want;     // ours
    const char* usually;  // what the standard language gives, for the reader
};

const deviation kDeviations[] = {
    // null and undefined are one value.
    {"null is undefined", "[null === undefined, typeof null, String(null)]",
     "=true,undefined,undefined", "false,object,null"},
    {"JSON writes the one value as null", "JSON.stringify([null, undefined])", "=[null,null]",
     "[null,null]"},
    // typeof.
    {"typeof of the library's kinds", "[typeof new Map(), typeof new Date(0), typeof /a/]",
     "=object,object,object", "object,object,object"},
    {"typeof of an undeclared name does not evaluate it", "typeof nothingHere", "=undefined",
     "undefined"},
    // instanceof: arrays and the library's kinds have no prototype chain.
    {"an array is not an instance of Array", "[[] instanceof Array, Array.isArray([])]",
     "=false,true", "true,true"},
    {"a Map is not an instance of Map", "new Map() instanceof Map", "=false", "true"},
    {"a class instance is one", "class A {}; class B extends A {}; new B() instanceof A", "=true",
     "true"},
    // Loose equality compares texts when one side is not primitive.
    {"array against a number compares texts", "[[1] == 1, [] == 0, [] == '']", "=true,false,true",
     "true,true,true"},
    {"undefined equals only itself", "[null == 0, undefined == false, null == undefined]",
     "=false,false,true", "false,false,true"},
    {"arrays convert to 0 as numbers", "[+[5], [1] * 2, [1] + 1]", "=0,0,1", "5,2,11"},
    // Strings are bytes.
    {"length counts bytes", "['\\u00e9'.length, '\\u20ac'.length]", "=2,3", "1,1"},
    {"an index reads a byte", "'\\u00e9'[0] === '\\u00c3'", "=true", "false"},
    {"for-of reads code points", "var n = 0; for (var c of '\\u00e9x') n++; n", "=2", "2"},
    {"number parsing takes separators and words",
     "[Number('1_000'), Number('inf'), Number('-Infinity'), Number('0x'), Number('1e999')]",
     "=1000,Infinity,-Infinity,NaN,NaN", "NaN,NaN,-Infinity,NaN,Infinity"},
    // Key order.
    {"integer keys first, then the rest by bytes", "Object.keys({b: 1, a: 2, 10: 3, 9: 4})",
     "=9,10,a,b", "9,10,b,a"},
    {"JSON writes keys in the same order", "JSON.stringify({b: 1, a: 2})", "={\"a\":2,\"b\":1}",
     "{\"b\":1,\"a\":2}"},
    {"for-in sorts by bytes alone",
     "var s = ''; for (var k in {b: 1, 10: 2, 9: 3}) s += k + ' '; s", "=10 9 b ", "9 10 b "},
    // let is var, scoped to its block; one binding per loop.
    {"closures of a let loop share one binding",
     "var fs = []; for (let i = 0; i < 3; i++) fs.push(function () { return i; });"
     " fs.map(function (f) { return f(); })",
     "=3,3,3", "0,1,2"},
    {"a var in a block ends with the block", "{ var inner = 1; } typeof inner", "=undefined",
     "number"},
    // await drives the event loop; async calls are settled when they return.
    {"await does not suspend",
     "var log = []; async function f() { log.push('in'); await null; log.push('after'); }"
     " f(); log.push('out'); log",
     "=in,after,out", "in,out,after"},
    {"time is virtual under await",
     "await new Promise(function (r) { setTimeout(function () { r(7); }, 5000); })", "=7",
     "7, after five seconds"},
    // === on the library's kinds is identity.
    {"a Map, Set, Date, RegExp and promise equal themselves",
     "var m = new Map(), s = new Set(), d = new Date(0), r = /a/, p = Promise.resolve(1);"
     " [m === m, s === s, d === d, r === r, p === p, new Map() === m]",
     "=true,true,true,true,true,false", "true,true,true,true,true,false"},
};

TEST(DeviationTest, Table) {
    for (const deviation& d : kDeviations) {
        VM vm;
        vm.EnableEventLoop();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(testing::runOn(vm, d.src), d.want)
            << d.why << "\n  " << d.src << "\n  (the standard language gives " << d.usually << ")";
        // Nothing here waits for a timer in real time.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << d.src;
    }
}

}  // namespace
}  // namespace zelko::js
