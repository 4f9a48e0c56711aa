/*
 * Drives the interpreter through its public entry points: short scripts go in through Eval or
 * guard, and the value, error or settings left behind are checked. Plain language behaviour is
 * tested in tables for runTable, where a row pairs a script with its outcome: text after = is the
 * completion value, text after ! the error message, and text before = what the console printed.
 * Tests of limits, allowances, interruption and names shared between scripts hold a VM of their
 * own, because they depend on state that outlasts a run. Their order of calls matters: settings
 * change between runs, and reading a global back through Eval is itself a run that replaces Err.
 */
#include "web/js/vm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "web/js/convert.h"
#include "web/js/js_testing.h"

namespace zelko::js {
namespace {

using testing::evalCase;
using testing::run;
using testing::runTable;

TEST(VMTest, Scripts) {
    // A return outside any function ends the script with its value, so the 7 is not reached. The
    // number parsers take the longest valid prefix: -12 + 255 + 16 makes 259, with the radix of
    // '0x10' taken from its prefix, and '3.5e2x' gives 350. A radix of 1 gives NaN.
    runTable({
        {"", "=undefined"},
        {"1 + 2", "=3"},
        {"return 5; 7", "=5"},
        {"console.log('a', 1, true); console.warn()", "a 1 true\n\n=undefined"},
        {"throw 'boom'", "!js: uncaught boom"},
        {"throw {name: 'E', message: 'm'}", "!js: uncaught [object Object]"},
        {"parseInt('  -12px') + parseInt('ff', 16) + parseInt('0x10')", "=259"},
        {"[parseInt(), parseInt('z'), parseInt('11', 2), parseInt('11', 1)]", "=NaN,NaN,3,11"},
        {"[parseFloat('3.5e2x'), parseFloat('-.5'), parseFloat('x'), parseFloat('-Infinity')]",
         "=350,-0.5,NaN,NaN"},
        {"[isNaN(), isNaN('x'), isNaN('1')]", "=true,true,false"},
    });
}

// Several rows pin rules that differ from ECMAScript, so a change towards the standard shows up
// here. A var or a function declared in a block is not visible after it, for-in visits {b: 1, a:
// 2} as a then b, and reading a member of null gives undefined without throwing, so that catch
// block does not run.
TEST(VMTest, Statements) {
    // The closure rows tell two loops apart. A counting for loop has one binding even with let, so
    // both functions see the final 3 and the sum is 6; for-of binds anew for each pass, giving
    // 012. A return in finally replaces both an earlier return and a throw in flight.
    runTable({
        {"var r = f(); function f() { return 1 } r", "=1"},
        {"var r = typeof h; { h(); function h() {} } [r, typeof h]", "=undefined,undefined"},
        {"{ var x = 1 } typeof x", "=undefined"},
        {"var r = 0; for (var i = 0; i < 5; i++) { if (i == 3) break; r += i } r", "=3"},
        {"var fs = []; for (let i = 0; i < 3; i++) fs[i] = () => i; fs[0]() + fs[1]()", "=6"},
        {"var fs = []; for (const i of [0, 1, 2]) fs[i] = () => i; '' + fs[0]() + fs[1]() + "
         "fs[2]()",
         "=012"},
        {"function t() { try { return 1 } finally { return 2 } } t()", "=2"},
        {"function t() { try { throw 1 } finally { return 2 } } t()", "=2"},
        {"var log = ''; try { try { throw 'a' } catch (e) { log += e; throw 'b' } finally { log += "
         "'f' } }"
         " catch (e2) { log += e2 } log",
         "=afb"},
        {"var s = ''; switch (1) { case 1: s += 'a'; case 2: s += 'b'; break; default: s += 'd' } "
         "s",
         "=ab"},
        {"var s = ''; switch (9) { case 1: s += 'a'; default: s += 'd'; case 2: s += 'b' } s",
         "=db"},
        {"var s = ''; outer: for (var i = 0; i < 3; i++) { for (var j = 0; j < 3; j++) {"
         " if (j == 1) continue outer; s += i + '' + j } } s",
         "=001020"},
        {"var s = 'a'; blk: { s += 'b'; break blk; s += 'c' } s", "=ab"},
        {"var n = 0; do { n++ } while (n < 3); n", "=3"},
        {"var n = 0; do { n++ } while (false); n", "=1"},
        {"var k = ''; for (var p in {b: 1, a: 2}) k += p; k", "=ab"},
        {"function f() { return this } f()", "=undefined"},
        {"var o = {m: function () { return (() => this)() }}; o.m() === o", "=true"},
        {"function f(a) { return arguments.length + ':' + arguments[2] } f(1, 2, 3)", "=3:3"},
        {"function f(a, b = a + 1, ...r) { return [a, b, r.length] } f(1) + ';' + f(1, 5, 6, 7)",
         "=1,2,0;1,5,2"},
        {"var f = function fact(n) { return n < 2 ? 1 : n * fact(n - 1) }; f(5)", "=120"},
        {"try { throw 3 } catch (e) { e * 2 }", "=6"},
        {"try { null.x.y } catch (e) { 'no' }", "=undefined"},
        {"var s = 0; while (true) { s++; if (s > 4) break } s", "=5"},
        {"if (0) 1; else 2", "=2"},
    });
}

TEST(VMTest, LimitErrors) {
    struct limitCase {
        const char* src;
        const char* err;
    };
    // The getter row recurses without script calls that the depth counts, so it is the check of
    // the remaining native stack that has to stop it, with the same error. The rows with try show
    // that neither catch nor finally turns a limit error into a normal end. The string rows reach
    // the length limit through +=, + and a template, which must all enforce it.
    const limitCase cases[] = {
        {"while (true) {}", "js: script exceeded step budget"},
        {"var ran = 0; try { for (;;) {} } catch (e) { ran = 1 } finally { ran = 2 }",
         "js: script exceeded step budget"},
        {"function f() { return f() } f()", "js: script exceeded call depth"},
        {"var o = {get x() { return this.x }}; o.x", "js: script exceeded call depth"},
        {"var s = 'x'; while (true) s += s", "js: script exceeded max string length"},
        {"var s = 'x'; for (;;) s = s + s", "js: script exceeded max string length"},
        {"var s = 'x'; try { for (;;) s = `${s}${s}` } catch (e) {}",
         "js: script exceeded max string length"},
    };
    for (const limitCase& c : cases) {
        // A fresh VM per case keeps globals and a recorded error from one case out of the next.
        VM vm;
        const auto start = std::chrono::steady_clock::now();
        vm.Eval(c.src);
        const auto took = std::chrono::steady_clock::now() - start;
        // ASSERT rather than EXPECT, because the next line dereferences the optional.
        ASSERT_TRUE(vm.Err().has_value()) << c.src;
        EXPECT_EQ(vm.Err()->Message(), c.err) << c.src;
        // A generous bound: it catches a limit that takes effect far too late, not a small
        // slowdown.
        EXPECT_LT(took, std::chrono::seconds(60)) << c.src;
        // The VM stays usable, with its depth given back.
        EXPECT_EQ(toStr(vm.Eval("1 + 1")), "2");
        // The successful run above must also have replaced the error of the failed one.
        EXPECT_FALSE(vm.Err().has_value());
        // The limit error unwinds through up to 20000 nested calls, and each must give its level
        // back; one missed decrement would lower the limit for later runs.
        EXPECT_EQ(vm.depth(), 0);
    }
}

TEST(VMTest, LimitsInForce) {
    VM vm;
    vm.Eval("var n = 0; while (true) n++");
    EXPECT_EQ(vm.Err()->Message(), "js: script exceeded step budget");
    // The default budget stops the loop after about a million evaluations.
    EXPECT_GT(toNum(vm.Eval("n")), 50000);
    // One pass evaluates several nodes (the condition, the increment), so the count of passes must
    // stay well under the million steps.
    EXPECT_LT(toNum(vm.Eval("n")), 1000000);

    // The 20,001st nested call fails with the default depth, the 11th with a depth of 10.
    vm.Eval("var d = 0; function f() { d++; f() } f()");
    // The function increments d before it calls itself, so d counts the calls that were really
    // entered; the call that is refused adds nothing.
    EXPECT_EQ(vm.Err()->Message(), "js: script exceeded call depth");
    EXPECT_EQ(toStr(vm.Eval("d")), "20000");
    // The limit is read at the start of each Eval, so the new value governs the next run and the
    // ones after it.
    vm.MaxDepth = 10;
    vm.Eval("d = 0; f()");
    EXPECT_EQ(toStr(vm.Eval("d")), "10");

    // new counts before its arguments run.
    vm.Eval("d = 0; function g() { d++; return new g(g()) } g()");
    EXPECT_EQ(vm.Err()->Message(), "js: script exceeded call depth");

    // 8 MiB in all is allowed; one byte more is not.
    vm.Eval("var s = 'x'; for (var i = 0; i < 23; i++) s += s; s.length");
    // Starting from one byte, 23 doublings give 2^23 = 8388608, exactly the limit, so the limit
    // itself must still be accepted.
    EXPECT_FALSE(vm.Err().has_value());
    EXPECT_EQ(toStr(vm.Eval("s.length")), "8388608");
    vm.Eval("s + 'y'");
    EXPECT_EQ(vm.Err()->Message(), "js: script exceeded max string length");
}

// An allowance bounds the steps of several runs together: each run gets what is left of
// it when that is less than its budget; once it is spent every run, guarded callbacks
// included, stops at its first step. Without one each run has its whole budget again.
TEST(VMTest, StepAllowanceBoundsRunsTogether) {
    VM vm;
    vm.Budget = 1000;
    // Runs before the allowance is set, so its steps are not taken off the 2500.
    vm.Eval("var n = 0; function f() { n++; for (;;) {} }");
    vm.SetStepAllowance(2500);
    // The five runs may take about 1000, 1000, 500, 0 and 0 steps. Only the first three get as far
    // as n++, which the count read back below relies on.
    for (int i = 0; i < 5; ++i) {
        vm.Eval("n++; for (;;) {}");
        ASSERT_TRUE(vm.Err().has_value());
        EXPECT_EQ(vm.Err()->Message(), "js: script exceeded step budget") << i;
    }
    // Exactly zero, not a negative number: step() counts the step that crosses the ceiling before
    // it raises the error, so a run can count one step more than it was allowed.
    EXPECT_EQ(vm.StepAllowance(), std::optional<int64_t>(0));
    // Read straight from the scope rather than through Eval, which could not run with the
    // allowance spent.
    const Value f = vm.global().get("f").first;
    vm.guard([&] { vm.callValue(f, {}); });
    EXPECT_EQ(vm.Err()->Message(), "js: script exceeded step budget");

    vm.SetStepAllowance(std::nullopt);
    // Two whole runs, a part of a third; the rest and the callback never began.
    EXPECT_EQ(toStr(vm.Eval("n")), "3");
    // With the bound gone the callback has its own 1000 steps: it raises n from 3 to 4 and then
    // loops until the budget stops it.
    vm.guard([&] { vm.callValue(f, {}); });
    // The hundred passes need a budget of their own, so this fails if the steps the callback used
    // up were still counted.
    EXPECT_EQ(toStr(vm.Eval("var m = 0; while (m < 100) m++; n + ':' + m")), "4:100");
}

// Interrupted is asked at the start of a run and then every kInterruptPollSteps steps; its
// true ends the run with an error that no try statement catches, and the VM runs on.
TEST(VMTest, InterruptedStopsTheRun) {
    VM vm;
    // Far more steps than the test needs, so that the poll and not the budget ends the run.
    vm.Budget = 100000000;
    int polls = 0;
    // Polls one to three let the run go on and the fourth stops it. With the first at the start,
    // the fourth comes after about 3 * 65536 = 196608 steps.
    vm.Interrupted = [&polls] { return ++polls > 3; };
    // If catch or finally ran, n would end as -1 or -2; the range checked further down rules out
    // both.
    vm.Eval("var n = 0; try { for (;;) n++ } catch (e) { n = -1 } finally { n = -2 }");
    ASSERT_TRUE(vm.Err().has_value());
    // Compares identity, which is how a host tells an interruption from the other errors without
    // relying on the text.
    EXPECT_TRUE(vm.Err()->Is(ErrInterrupted()));
    EXPECT_EQ(vm.Err()->Message(), "js: script interrupted");
    EXPECT_EQ(polls, 4);
    vm.Eval("n = 0");  // stopped again at once, before the assignment
    EXPECT_TRUE(vm.Err()->Is(ErrInterrupted()));
    // The counter is past its threshold, so the run that reads n would be stopped too if the
    // callback stayed in place.
    vm.Interrupted = nullptr;
    const double ran = toNum(vm.Eval("n"));
    // Three polls' worth of steps, a few steps to a pass.
    EXPECT_GT(ran, 10000);
    EXPECT_LT(ran, 3 * kInterruptPollSteps);

    // A guarded callback polls too.
    polls = 0;
    // The Eval that defines spin uses the first poll and may finish; the guarded call's poll at
    // its start is the second and ends it. A threshold of 0 would stop the definition itself.
    vm.Interrupted = [&polls] { return ++polls > 1; };
    vm.Eval("function spin() { for (;;) {} }");
    const Value spin = vm.global().get("spin").first;
    vm.guard([&] { vm.callValue(spin, {}); });
    EXPECT_TRUE(vm.Err()->Is(ErrInterrupted()));
}

TEST(VMTest, Expressions) {
    // Order and count of evaluation are pinned here. In a[i++] = i the right side is read first,
    // so a[0] is 0. A compound assignment evaluates its target twice, once to read and once to
    // write, so n is 2. Strings are indexed by byte: the first byte of é, 0xC3, comes back as the
    // character U+00C3. On an empty array, index 4194304 is kept and 4194305 is dropped.
    runTable({
        {"['1' + 2, 1 + 2, [1] + 1, true + 1, null + 1, undefined + 'x']",
         "=12,3,1,2,1,undefinedx"},
        {"[7 % -2, -7 % 2, 5 / 0, 2 ** -1, 1 ** NaN, 5 % Infinity]", "=1,-1,Infinity,0.5,1,5"},
        {"['10' < '9', '10' < 9, NaN <= NaN]", "=true,false,false"},
        {"[~5, -1 >>> 0, 1 << 32, 1 << 31, -16 >> 2, 5 & 3, 5 | 2, 5 ^ 1]",
         "=-6,4294967295,1,-2147483648,-4,1,7,4"},
        {"var c = 0; function f() { c++ } [null ?? 5, 0 ?? 5, 0 || 5, '' && f(), c]", "=5,0,5,,0"},
        {"[typeof nope, typeof null, typeof [], typeof function () {}, typeof 'a', typeof 1]",
         "=undefined,undefined,object,function,string,number"},
        {"var o = {a: 1, b: 2}; var r = delete o.a; [r, 'a' in o, 'b' in o]", "=true,false,true"},
        {"var a = [1, 2]; delete a[0]; [a.length, a[0], a[1]]", "=2,,2"},
        {"var v = 1; [delete v, v]", "=true,1"},
        {"[0 in [7], '0' in [7], 'length' in [7], 'toString' in {}, 'p' in {__proto__: {p: 1}}]",
         "=true,true,false,true,true"},
        {"['abc'[1], 'abc'[5], 'abc'[1.5], '\xc3\xa9'[0] === '\xc3\x83', 'abc'.length]",
         "=b,,b,true,3"},
        {"var a = [0, 0]; a[4] = 1; [a.length, a[2], a[3], a[4]]", "=5,,,1"},
        {"var a = [1]; a[-1] = 2; a[1.5] = 3; a", "=1,3"},
        {"var a = []; a[4194304] = 1; var b = []; b[4194305] = 1; [a.length, b.length]",
         "=4194305,0"},
        {"function f() { x = 1 } f(); x", "=1"},
        {"var a = []; var i = 0; a[i++] = i; a[0]", "=0"},
        {"var n = 0; var o = {x: 1}; function g() { n++; return o } g().x += 1; [n, o.x]", "=2,2"},
        {"var n = 0; var a = [5]; function k() { n++; return 0 } a[k()] += 1; [n, a[0]]", "=2,6"},
        {"var o = {get a() { return 1 }, set a(v) { this.b = v }}; o.a = 5; [o.a, o.b]", "=1,5"},
        {"var o = {get a() { return 1 }, a: 2}; o.a", "=2"},
        {"var k = ''; var o = {...{a: 1}, ...[5]}; for (var p in o) k += p; k", "=0a"},
        {"var x = 1; var c = 0; x ?\?= (c = 3); var y; y ?\?= 4; [x, y, c]", "=1,4,0"},
        {"var x = 0; x ||= 2; var z = 1; z &&= 3; [x, z]", "=2,3"},
        {"var i = 5; [i++, i, ++i, i--, --i]", "=5,6,7,7,5"},
        {"var s = 'a'; s += 1; s += [2]; s", "=a12"},
        {"`a${1 + 1}b${'c'}`", "=a2bc"},
        {"var a = [1, ...[2, 3], , 4]; [a.length, a[3]]", "=5,"},
        {"var o = {['k' + 1]: 2}; o.k1", "=2"},
        {"var a; a?.b.c", "=undefined"},
        {"var a; a?.[f()]", "=undefined"},
        {"1 ? 'y' : 'n'", "=y"},
    });
}

TEST(VMTest, Calls) {
    // Calling something that is not callable gives undefined, but its arguments are still
    // evaluated, so n becomes 1; an optional call that ends early skips them and n stays 0. A
    // tagged template evaluates its substitutions before its tag, hence st, passes no receiver,
    // and leaves empty pieces out of the strings list. A constructor's returned array replaces the
    // new object, while a returned 5 is ignored.
    runTable({
        {"undefined()", "=undefined"},
        {"var n = 0; ({}).frob(n++); n", "=1"},
        {"var n = 0; var o; [o?.m(n++), n]", "=,0"},
        {"var n = 0; var f; [f?.(n++), n]", "=,0"},
        {"var o; o.m?.()", "=undefined"},
        {"function f() { return this } var o = {f: f}; [o.f() === o, f() === undefined]",
         "=true,true"},
        {"var o = {f: function () { return this }}; o['f']() === o", "=true"},
        {"function t(s, a, b) { return s.length + ':' + s[0] + s[1] + ':' + s.raw[1] + a + b }"
         " t`a${1}b${2}`",
         "=2:ab:b12"},
        {"function t(s, a) { return s.length + ':' + a } t`${7}`", "=0:7"},
        {"var o = {t: function () { return this }}; o.t`x` === undefined", "=true"},
        {"var log = ''; function tag() { return log } function mk() { log += 't'; return tag } "
         "mk()`${log += 's'}`",
         "=st"},
        {"function P(x) { this.x = x } var p = new P(3); [p.x, p.__proto__ === P.prototype]",
         "=3,true"},
        {"function F() { return 5 } typeof new F()", "=object"},
        {"function F() { return [1, 2] } new F().length", "=2"},
        {"var o = new 5; typeof o", "=object"},
    });
}

// What a call binds and what a block or loop pass keeps to itself, where binding takes
// shortcuts: parameters bound without lookups, blocks that declare nothing run without a
// scope of their own, names looked up by the parser's one record of each, the first few
// bindings held in the scope itself, `this` bound only by a call whose body can read it.
TEST(VMTest, Bindings) {
    // The functions with six parameters or locals go beyond the first few bindings, so they also
    // exercise whatever holds the rest: 1 to 6 add up to 21. A parameter hides the function's own
    // name, and that name hides the arguments object. Blocks without declarations must still write
    // to the outer binding, as n = 5 does, and an assignment to an undeclared name inside a block
    // in a function reaches the global scope.
    runTable({
        {"var o = {v: 1, f: function () { var g = () => this.v; return g() }}; o.f()", "=1"},
        {"var o = {v: 2, f: function () { return (() => () => this.v)()() }}; o.f()", "=2"},
        {"var o = {f: function () { return typeof this }}; o.f()", "=object"},
        {"function outer() { return function () { return this } } var o = {m: outer()}; "
         "o.m() === o",
         "=true"},
        {"function f(a, b, c, d, e, g) { return a + b + c + d + e + g + typeof f } "
         "f(1, 2, 3, 4, 5, 6)",
         "=21function"},
        {"function f(a) { var b = 2, c = 3, d = 4, e = 5, g = 6, h = 7; h += a; "
         "return [a, b, c, d, e, g, h].join('') } f(1)",
         "=1234568"},
        {"function f(a, a) { return a } f(1, 2)", "=2"},
        {"function f(f) { return f } f(5)", "=5"},
        {"function f() { return typeof f } f()", "=function"},
        {"function f(a, b) { return typeof b } f(1)", "=undefined"},
        {"function f(a) { return a } f(1, 2, 3)", "=1"},
        {"function arguments() { return typeof arguments } arguments()", "=function"},
        {"function f(x) { return arguments.length + x } f(1, 2)", "=3"},
        {"var g = function h(n) { return n ? h(n - 1) + 1 : 0 }; [g(3), typeof h]", "=3,undefined"},
        {"function f() { { var x = 1 } return typeof x } f()", "=undefined"},
        {"function f() { { class K {} } return typeof K } f()", "=undefined"},
        {"function f() { if (true) { let q = 1 } return typeof q } f()", "=undefined"},
        {"for (var k = 0; k < 2; k++) { if (k) var z = k } typeof z", "=undefined"},
        {"var n = 0; while (n < 3) { x1: var y = n++ } [n, typeof y]", "=3,undefined"},
        {"var n = 0; { n = 5 } n", "=5"},
        {"var fs = []; for (var i = 0; i < 3; i++) { fs.push(function () { return i }) } "
         "fs[0]() + fs[2]()",
         "=6"},
        {"var fs = []; for (var i = 0; i < 3; i++) { let j = i; fs.push(() => j) } "
         "'' + fs[0]() + fs[1]() + fs[2]()",
         "=012"},
        {"function f() { { w = 4 } return w } [f(), w]", "=4,4"},
    });
}

// A name bound by one script and read by the next: the two scripts' names are different
// strings of the same text.
TEST(VMTest, NamesAcrossScripts) {
    VM vm;
    // Both names stay bound in the global scope after this run, and the function needs its
    // script's syntax tree for as long as it can be called.
    vm.Eval("function twice(n) { return n * 2 } var base = 3;");
    ASSERT_FALSE(vm.Err().has_value());
    // A function of the second script calls one of the first: 4 * 2 + 3 = 11.
    Value v = vm.Eval("function add(k) { return twice(k) + base } add(4)");
    ASSERT_FALSE(vm.Err().has_value()) << vm.Err()->Message();
    EXPECT_EQ(toStr(v), "11");
    // The assignment must reach the binding the first script made, and twice must still run under
    // another name: 1 * 2 + 10 = 12.
    v = vm.Eval("var f = twice; base = 10; f(1) + base");
    EXPECT_EQ(toStr(v), "12");
}

TEST(VMTest, Members) {
    // An inherited setter runs with the child as its receiver, so got lands on c and not on p. A
    // negative or NaN length is ignored and the array keeps its 3 elements. The key '+2' counts as
    // index 2, whereas a named property on an array is dropped. An object that is its own
    // prototype must not make the lookup of a missing name run forever. A built-in method read
    // from an object stays tied to it, so h.call({}, 'k') still asks o.
    runTable({
        {"var o = {}; [o.toString(), o.valueOf() === o]", "=[object Object],true"},
        {"function F() {} var o = new F();"
         " [({}).hasOwnProperty('__proto__'), o.hasOwnProperty('__proto__'),"
         " o.propertyIsEnumerable('__proto__')]",
         "=false,true,false"},
        {"var p = {get v() { return this.n }, set w(x) { this.got = x }}; var c = {__proto__: p, "
         "n: 4};"
         " c.w = 9; [c.v, c.got, p.got]",
         "=4,9,"},
        {"var p = {a: 1}; var c = {__proto__: p}; c.a = 2; [c.a, p.a]", "=2,1"},
        {"var o = {set s(v) {}}; function f() {} f.q = 1; [o.s, f.q]", "=,1"},
        {"function f() {} [f.length, f.toString(), f.name]", "=0,function f() { [native code] },f"},
        {"function f(a, b) { return [this.t, a, b] } var g = f.bind({t: 'r'}, 1); [g.name, g(2)]",
         "=bound f,r,1,2"},
        {"function f() { return arguments.length } [f.apply(null), f.apply(null, 'ab')]", "=0,2"},
        {"function f(a) { return this.v + a } f.call({v: 1}, 2)", "=3"},
        {"function f() {} [f.prototype === f.prototype, f.prototype.constructor === f]",
         "=true,true"},
        {"var a = [1]; a.length = 3; var b = a.length; a.length = -1; a.length = NaN;"
         " [b, a.length, a[1]]",
         "=3,3,"},
        {"var a = [1, 2]; a.length = 0; a.length", "=0"},
        {"var a = []; a[5] = 1; a.foo = 2; a['+2'] = 7; [a.length, a.foo, a[2]]", "=6,,7"},
        {"var o = {}; o.__proto__ = o; o.x = 1; [o.x, o.toString(), o.missing]",
         "=1,[object Object],"},
        {"var o = {}; var h = o.hasOwnProperty; o.k = 1; h.call({}, 'k')", "=true"},
        {"[true.toString(), false.valueOf()]", "=true,false"},
    });
}

}  // namespace
}  // namespace zelko::js
