#include "web/js/vm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "web/js/convert.h"

namespace zelko::js {
namespace {

// Collects console output.
class bufWriter : public base::Writer {
  public:
    base::Result<void> Write(std::string_view b) override {
        text.append(b);
        return {};
    }
    std::string text;
};

// Runs `src` on a new VM: the console output, then "=" and toStr of the result, or "!" and
// the error text.
std::string run(std::string_view src) {
    VM vm;
    bufWriter out;
    vm.Out = &out;
    Value v = vm.Eval(src);
    if (vm.Err().has_value()) return out.text + "!" + vm.Err()->Message();
    return out.text + "=" + toStr(v);
}

struct evalCase {
    const char* src;
    const char* want;
};

void runTable(const std::vector<evalCase>& cases) {
    for (const evalCase& c : cases) EXPECT_EQ(run(c.src), c.want) << c.src;
}

TEST(VMTest, Scripts) {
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
         "=350,-0.5,NaN,-Infinity"},
        {"[isNaN(), isNaN('x'), isNaN('1')]", "=true,true,false"},
    });
}

TEST(VMTest, Statements) {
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
        VM vm;
        const auto start = std::chrono::steady_clock::now();
        vm.Eval(c.src);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(vm.Err().has_value()) << c.src;
        EXPECT_EQ(vm.Err()->Message(), c.err) << c.src;
        EXPECT_LT(took, std::chrono::seconds(60)) << c.src;
        // The VM stays usable, with its depth given back.
        EXPECT_EQ(toStr(vm.Eval("1 + 1")), "2");
        EXPECT_FALSE(vm.Err().has_value());
        EXPECT_EQ(vm.depth(), 0);
    }
}

TEST(VMTest, LimitsInForce) {
    VM vm;
    vm.Eval("var n = 0; while (true) n++");
    EXPECT_EQ(vm.Err()->Message(), "js: script exceeded step budget");
    // The default budget stops the loop after about a million evaluations.
    EXPECT_GT(toNum(vm.Eval("n")), 50000);
    EXPECT_LT(toNum(vm.Eval("n")), 1000000);

    // The 20,001st nested call fails with the default depth, the 11th with a depth of 10.
    vm.Eval("var d = 0; function f() { d++; f() } f()");
    EXPECT_EQ(vm.Err()->Message(), "js: script exceeded call depth");
    EXPECT_EQ(toStr(vm.Eval("d")), "20000");
    vm.MaxDepth = 10;
    vm.Eval("d = 0; f()");
    EXPECT_EQ(toStr(vm.Eval("d")), "10");

    // new counts before its arguments run.
    vm.Eval("d = 0; function g() { d++; return new g(g()) } g()");
    EXPECT_EQ(vm.Err()->Message(), "js: script exceeded call depth");

    // 8 MiB in all is allowed; one byte more is not.
    vm.Eval("var s = 'x'; for (var i = 0; i < 23; i++) s += s; s.length");
    EXPECT_FALSE(vm.Err().has_value());
    EXPECT_EQ(toStr(vm.Eval("s.length")), "8388608");
    vm.Eval("s + 'y'");
    EXPECT_EQ(vm.Err()->Message(), "js: script exceeded max string length");
}

}  // namespace
}  // namespace zelko::js
