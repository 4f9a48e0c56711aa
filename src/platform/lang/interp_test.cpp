/*
 * Runs Tarvesh scripts and a few hand-built trees through the interpreter and pins down the
 * results, messages and error codes they give. Tables pair a source text with its expected
 * outcome, written as a type name and text form or as "error: " and the message, and go through
 * RunTable. Other tests keep one Script over several runs, because they check what carries over
 * from run to run: globals, functions, limits, output and tracked containers. These reach the
 * interpreter itself through In() to set limits, install built-ins, read the thrown value or force
 * a collection.
 */
#include "platform/lang/interp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/sync.h"
#include "base/testing.h"
#include "platform/lang/interp_testing.h"

namespace zelko::lang {
namespace {

using testing::Script;

using testing::Case;
using testing::RunTable;

// An undefined name reads as nil, so the cases that end in a bare name show whether it outlived
// its scope. let makes no second variable when the name already exists: after let g = 1, the let g
// = 2 in the inner block changes the same g. The two loop forms differ: a counting loop assigns to
// an existing i and leaves 3 in it, while for x in binds an x of its own and leaves the outer 9
// alone.
TEST(Interpreter, RunAndScopes) {
    // Division by zero gives nil even for floats, so infinity is reached here by overflow, as in
    // 2.0 ** 1024. A function without a return gives its last statement's value, missing arguments
    // are nil and extra ones are dropped. An array that holds itself prints as [...] at the inner
    // place, which keeps the text form finite.
    const Case cases[] = {
        {"", "nil nil"},
        {"say(1); return 5; say(3)", "int 5"},
        {"return", "nil nil"},
        {"break", "error: break"},
        {"continue", "error: continue"},
        {"throw 'boom'", "error: throw: boom"},
        {"throw [1, {a: nil}]", "error: throw: [1, {a: nil}]"},
        {"nothing", "nil nil"},
        {"g = 1; { g = 2 }; g", "int 2"},
        {"{ h = 1 }; h", "nil nil"},
        {"let g = 1; { let g = 2 }; g", "int 2"},
        {"if true { k = 1 }; k", "nil nil"},
        {"for i = 0; i < 3; i += 1 { }; i", "nil nil"},
        {"i = 7; for i = 0; i < 3; i += 1 { }; i", "int 3"},
        {"x = 9; for x in [1, 2] { }; x", "int 9"},
        {"fn f() { return y }; fn g() { y = 1; return f() }; g()", "nil nil"},
        {"g = 1; fn f() { g = 2 }; f(); g", "int 2"},
        {"fn f(a, b) { return [a, b] }; f(1)", "array [1, nil]"},
        {"fn f(a) { return a }; f(1, 2, 3)", "int 1"},
        {"fn f() { 4 }; f()", "int 4"},
        {"fn f() { }; f()", "nil nil"},
        {"fn outer() { v = 1; fn inner() { return v }; return inner() }; outer()", "nil nil"},
        {"print = 3; print", "int 3"},
        {"f = fn(x) { return x * 2 }; f(4)", "int 8"},
        {"fn f() { }; f", "function <fn f>"},
        {"fn(x) { }", "function <fn >"},
        {"import os", "nil nil"},
        // text forms
        {"1.0", "float 1"},
        {"0.1 + 0.2", "float 0.30000000000000004"},
        {"1e6", "float 1e+06"},
        {"100000.0", "float 100000"},
        {"-0.0", "float -0"},
        {"1.0 / 0.0", "nil nil"},
        {"2.0 ** 1024", "float +Inf"},
        {"-(2.0 ** 1024)", "float -Inf"},
        {"[1, [2, 3], 'x']", "array [1, [2, 3], x]"},
        {"a = [1]; a.push(a); a", "array [1, [...]]"},
    };
    RunTable(cases);
}

TEST(Interpreter, ControlFlowErrorsAreToldApartByKind) {
    // The kind is checked apart from the text because a script chooses what it throws: throw
    // 'break' has to match ErrThrow, although its message contains the word break.
    struct KindCase {
        const char* src;
        const base::Error* kind;
        const char* text;
    };
    const KindCase cases[] = {
        {"break", &ErrBreak(), "break"},
        {"fn f() { continue }; f()", &ErrContinue(), "continue"},
        {"throw 'break'", &ErrThrow(), "throw: break"},
    };
    for (const auto& c : cases) {
        Script s;
        auto r = s.Run(c.src);
        // ASSERT leaves the test at once, so error() is not asked of a result that holds a value.
        ASSERT_FALSE(r.ok()) << c.src;
        EXPECT_TRUE(r.error().Is(*c.kind)) << c.src;
        EXPECT_EQ(r.error().Message(), c.text);
    }
    Script s;
    ASSERT_FALSE(s.Run("throw {n: 5}").ok());
    // Thrown() keeps the value itself, not its text: the map arrives with its int still an int
    // under "n".
    EXPECT_EQ(s.In().Thrown()->Type, TypeMap);
    EXPECT_EQ(s.In().Thrown()->Map.at("n")->Int, 5);
}

TEST(Interpreter, StateSurvivesFailuresAndRuns) {
    Script s;
    // The throw ends the run between the two assignments, so a stays 1. The call twice(a + 20)
    // below depends on that: twice(21) is 42, where a = 2 would give 44.
    EXPECT_EQ(s.Eval("a = 1; say('one'); throw 'x'; a = 2"), "error: throw: x");
    EXPECT_EQ(s.Eval("a"), "int 1");
    EXPECT_EQ(s.Eval("fn twice(n) { return n * 2 }"), "function <fn twice>");
    EXPECT_EQ(s.Eval("twice(a + 20)"), "int 42");
    // Text written before the throw is kept, and it reaches both the interpreter's own record and
    // the script's standard output.
    EXPECT_EQ(s.In().GetOutput(), "one\n");
    EXPECT_EQ(s.Stdout(), "one\n");
}

// Int arithmetic truncates toward zero and wraps at 64 bits: the largest int times 2 is 2^64 - 2,
// which reads as -2, and the smallest int divided by -1 stays itself. The compound row goes 10, 7,
// 14, 3, 1. A divisor that counts as zero, such as 'a' or [1], gives nil like 0 does. % works on
// integer parts, so 7.9 % 2 is 7 % 2. Left shifts by a negative count or by 64 give 0, while a
// right shift by 100 leaves only the sign: -1 or 0.
TEST(Evaluator, Operators) {
    // A string repeats only when it stands on the left of an int; 3 * 'ab' and 'ab' * 2.0 are
    // numeric and count the string as 0. The same count explains '1' < 5 being true and '9' > 1
    // being false. Arrays are unequal under == even to themselves. and and or give one of their
    // operands, not a bool, and since calling the undefined nope() is an error, the rows with it
    // show that the right side was never run. NaN, made from infinity minus infinity, is truthy.
    const Case cases[] = {
        {"x += 1; x", "int 1"},
        {"s += 'a'; s", "string nila"},
        {"x = 10; x -= 3; x *= 2; x /= 4; x %= 2; x", "int 1"},
        {"7 / 2", "int 3"},
        {"7.0 / 2", "float 3.5"},
        {"1 / 0", "nil nil"},
        {"1 / 0.0", "nil nil"},
        {"1 / 'a'", "nil nil"},
        {"1 / [1]", "nil nil"},
        {"-7 / 2", "int -3"},
        {"(-9223372036854775807 - 1) / -1", "int -9223372036854775808"},
        {"7 % 0", "nil nil"},
        {"7 % -1", "int 0"},
        {"-7 % 3", "int -1"},
        {"7.9 % 2", "int 1"},
        {"2 ** 3", "float 8"},
        {"1 << 64", "int 0"},
        {"1 << -1", "int 0"},
        {"1 << 63", "int -9223372036854775808"},
        {"-8 >> 100", "int -1"},
        {"8 >> 100", "int 0"},
        {"-8 >> 1", "int -4"},
        {"6 & 3", "int 2"},
        {"6 | 3", "int 7"},
        {"6 ^ 3", "int 5"},
        {"~0", "int -1"},
        {"9223372036854775807 + 1", "int -9223372036854775808"},
        {"9223372036854775807 * 2", "int -2"},
        {"true + true", "int 2"},
        {"nil + 1", "int 1"},
        {"1 + 0.5", "float 1.5"},
        {"-true", "int -1"},
        {"-'a'", "int 0"},
        {"'ab' * 3", "string ababab"},
        {"'ab' * 0", "string "},
        {"'ab' * -2", "string "},
        {"3 * 'ab'", "int 0"},
        {"'ab' * 2.0", "float 0"},
        {"'n=' + 5", "string n=5"},
        {"nil + 'a'", "string nila"},
        {"[1, 2] + [3]", "array [1, 2, 3]"},
        {"a = [1]; b = a + []; b.push(2); a", "array [1]"},
        {"[1] + 1", "int 1"},
        {"'x' + [1, 2]", "string x[1, 2]"},
        {"1 == 1.0", "bool true"},
        {"[1] == [1]", "bool false"},
        {"a = [1]; a == a", "bool false"},
        {"a = [1]; a != a", "bool true"},
        {"nil == nil", "bool true"},
        {"0 == false", "bool false"},
        {"nil == false", "bool false"},
        {"'1' == 1", "bool false"},
        {"0.0 / 1 == -0.0", "bool true"},
        {"'1' < 5", "bool true"},
        {"'9' > 1", "bool false"},
        {"'ab' < 'abc'", "bool true"},
        {"2 <= 2.0", "bool true"},
        {"3 >= 4", "bool false"},
        {"0 or 'x'", "string x"},
        {"5 and nil", "nil nil"},
        {"nil || 0", "int 0"},
        {"1 && 2", "int 2"},
        {"false and nope()", "bool false"},
        {"true or nope()", "bool true"},
        {"not []", "bool true"},
        {"!{a: 1}", "bool false"},
        {"not 0.0", "bool true"},
        {"not (2.0 ** 1024 - 2.0 ** 1024)", "bool false"},
        {"not -0.0", "bool true"},
        {"not ''", "bool true"},
        {"not {}", "bool true"},
    };
    RunTable(cases);
}

// Indexing a string goes by byte: 'é' starts with byte C3, and index 0 gives that byte as the
// character U+00C3, encoded C3 83. Iterating goes by character, so 'héllo' takes 5 turns over 6
// bytes. Loops walk what was there at the start: pushing to an array adds no turns, and deleting
// map keys removes none. Map keys come in sorted order. Writing past the end of an array changes
// nothing.
TEST(Evaluator, IndexingLoopsCallsAndErrors) {
    // A loop's value is that of its last finished turn: with the break at i == 3, the turns gave
    // 10 and 20, so the result is 20, while a turn ended by continue gives nil. A break in a
    // function passes through the call and ends the caller's loop. catch takes thrown values only;
    // a run-time failure such as calling 5 goes past it, and so does a return. The digit in "no
    // method 'foo' on 0" is the type's number, here nil, and 1 is int.
    const Case cases[] = {
        {"'abc'[-1]", "string c"},
        {"'abc'[3]", "nil nil"},
        {"'abc'[1.9]", "string b"},
        {"'é'[0]", "string \xC3\x83"},
        {"a = [1, 2, 3]; a[-1]", "int 3"},
        {"a = [1, 2, 3]; a[3]", "nil nil"},
        {"a = [1, 2]; a[-1] = 9", "int 9"},
        {"a = [1, 2]; a[-1] = 9; a[2] = 9; a", "array [1, 2]"},
        {"a = [1, 2]; a[1] = 9; a", "array [1, 9]"},
        {"m = {}; m[1] = 'x'; m['1']", "string x"},
        {"m = {}; m.x", "nil nil"},
        {"m = {x: 2}; m.x", "int 2"},
        {"s = 'str'; s.len", "nil nil"},
        {"5[0]", "nil nil"},
        {"n = 5; n[0] = 1", "int 1"},
        {"a = 'v'; m = {a: 1}; m.keys()", "array [a]"},
        {"m = {1: 'x', 1: 'y'}; m['1']", "string y"},
        {"m = {2.5: 1, true: 2}; m.keys()", "array [2.5, true]"},
        {"i = 0; while i < 5 { i += 1 }", "int 5"},
        {"i = 0; while i < 5 { i += 1; if i == 3 { break }; i * 10 }", "int 20"},
        {"i = 0; while i < 5 { i += 1; continue }", "nil nil"},
        {"n = 0; for i = 0; i < 10; i += 1 { if i % 2 { continue }; n += i }; n", "int 20"},
        {"n = 0; for c in 'héllo' { n += 1 }; n", "int 5"},
        {"a = [1, 2]; n = 0; for x in a { a.push(x); n += 1 }; [n, a.len()]", "array [2, 4]"},
        {"m = {a: 1, b: 2, c: 3}; n = 0; for k in m { m.delete('b'); m.delete('c'); n += 1 }; n",
         "int 3"},
        {"m = {b: 1, a: 2}; r = ''; for k in m { r = r + k }; r", "string ab"},
        {"fn f() { break }; i = 0; while true { i += 1; f() }; i", "int 1"},
        {"fn f() { break }; f()", "error: break"},
        {"try { 5() } catch e { 'caught' }", "error: '5' is not callable"},
        {"try { throw 5 } catch e { e }", "int 5"},
        {"try { throw 5 } catch { err }", "int 5"},
        {"e = 1; try { throw 2 } catch e { }; e", "int 1"},
        {"try { t = 1; throw 2 } catch e { t }", "nil nil"},
        {"fn f() { try { return 1 } catch e { return 2 } }; f()", "int 1"},
        {"try { try { throw 1 } catch e { throw e + 1 } } catch e { e }", "int 2"},
        {"u.foo()", "error: no method 'foo' on 0"},
        {"x = 5; x.foo()", "error: no method 'foo' on 1"},
        {"for x in u { }", "error: cannot iterate over nil"},
        {"for x in 5 { }", "error: cannot iterate over 5"},
        {"nope()", "error: 'nil' is not callable"},
        {"[1, 2]()", "error: '[1, 2]' is not callable"},
        {"say(nope(), say('never'))", "error: 'nil' is not callable"},
    };
    RunTable(cases);
}

// Names are resolved when a program is loaded, but which scope holds one is still decided as
// the program runs: a scope's names start undefined each time it starts and go when it
// ends, a function sees its own scopes and the globals only, and a global defined later,
// by a later statement or a later run, is the one a function finds.
TEST(Interpreter, NamesResolveAsTheScopesRun) {
    // In fn f(a, a) the second parameter wins even when it was not passed, so f(1) gives nil and
    // not 1. In the row with let x = x * 10, x goes from 1 to 2 to 20 and the return outside the
    // block sees 20, because let reuses the parameter.
    const Case cases[] = {
        // a global defined after the function that reads it, or not at all
        {"fn f() { return x }; x = 5; f()", "int 5"},
        {"fn f() { return [x1, x2] }; x1 = 1; fn g() { x2 = 2; return f() }; [g(), x2]",
         "array [[1, nil], nil]"},
        // an assignment makes a local unless a global of that name exists by then
        {"fn f() { y = 1; return y }; f(); a = y; y = 3; f(); [a, y]", "array [nil, 1]"},
        {"a = 1; fn f() { a += 1; b += 1; return b }; [f(), a, b]", "array [1, 2, nil]"},
        // a block's names end with it, also when a sibling block reuses their room
        {"fn f() { if true { z = 1 }; return z }; f()", "nil nil"},
        {"z = 0; fn f() { if true { z = 1 }; return z }; [f(), z]", "array [1, 1]"},
        {"fn f() { r = []; { a = 1; r.push(a) }; { r.push(a); b = 2 }; return [r, b] }; f()",
         "array [[1, nil], nil]"},
        {"fn f() { x = 1; { x = 2; { y = x } }; return [x, y] }; f()", "array [2, nil]"},
        // every loop turn starts with none of its body's names
        {"fn f() { r = []; for i = 0; i < 3; i += 1 { r.push(t); t = i }; return r }; f()",
         "array [nil, nil, nil]"},
        {"fn f() { m = 1; while m < 100 { m = m * 3; k = m }; return [m, k] }; f()",
         "array [243, nil]"},
        {"fn f() { i = 7; for i = 0; i < 3; i += 1 { }; return i }; f()", "int 3"},
        {"fn f() { for i = 0; i < 3; i += 1 { }; return i }; f()", "nil nil"},
        {"x = 0; fn f() { for x in [1, 2] { y = x }; return [x, y] }; f()", "array [0, nil]"},
        {"fn f() { r = 0; for c in 'ab' { r += 1; try { throw c } catch err { l = err } }; "
         "return [r, l, err] }; f()",
         "array [2, nil, nil]"},
        // parameters shadow globals; the last of a repeated name wins
        {"n = 5; fn f(n) { n = n + 1; return n }; [f(1), n]", "array [2, 5]"},
        {"fn f(a, a) { return a }; [f(1, 2), f(1)]", "array [2, nil]"},
        {"fn f(x) { { x = x + 1; let x = x * 10 }; return x }; f(1)", "int 20"},
        // no closures: a function made inside another sees globals only, after the frame
        // that made it has ended too
        {"fn mk() { v = 7; return fn() { return v } }; g = mk(); a = g(); v = 1; [a, g()]",
         "array [nil, 1]"},
        {"fn f(n) { for i in [1] { n = n + i; fn inner() { return n } }; return [n, inner] }; "
         "f(1)",
         "array [2, nil]"},
        {"{ fn h() { return 2 } }; h", "nil nil"},
        {"fn f() { g = fn h(y) { return y + 1 }; return [g(1), h] }; [f(), h]",
         "array [[2, <fn h>], nil]"},
        // each call has a frame of its own, which the calls it makes leave alone
        {"fn f(n) { x = n; if n > 0 { f(n - 1) }; return x }; f(3)", "int 3"},
        {"fn f(n) { if n > 0 { t = n; f(n - 1); return t }; return 0 }; f(3)", "int 3"},
        {"fn f(n) { if n == 0 { return [] }; r = f(n - 1); r.push(n); return r }; f(4)",
         "array [1, 2, 3, 4]"},
        {"fn f(a) { return a.map(fn(x) { return x * k }) }; k = 2; f([1, 2])", "array [2, 4]"},
        // the callee is the value the name held before the arguments ran
        {"fn f(x) { return x }; fn setf() { f = 9; return 1 }; [f(setf()), f]", "array [1, 9]"},
        {"fn g() { g = 1; return 2 }; [g(), g]", "array [2, 1]"},
        {"fn a() { return 1 }; fn b() { return a() }; fn a() { return 2 }; b()", "int 2"},
        // the top level's blocks keep their names to themselves as well
        {"if true { q = 1; if true { q = q + 1 }; w = q }; [q, w]", "array [nil, nil]"},
        {"for i = 0; i < 2; i += 1 { c = i }; [c, i]", "array [nil, nil]"},
        {"try { throw 1 } catch e { u = e }; [u, e]", "array [nil, nil]"},
    };
    // The rows need a start without globals from other rows: y = 3 in one of them would turn the
    // nil expected for y in the later for x in [1, 2] row into 2.
    RunTable(cases);

    // A later run sees what an earlier one defined, and its functions see later globals.
    Script s;
    // twice does not exist yet and reads as nil, so show takes the first return and gives a
    // one-element array; the call twice(2) is not reached until a later run defines it.
    EXPECT_EQ(s.Eval("fn show() { if twice == nil { return [later] }; return [later, twice(2)] }"),
              "function <fn show>");
    EXPECT_EQ(s.Eval("show()"), "array [nil]");
    EXPECT_EQ(s.Eval("later = 'set'; fn twice(n) { return n * 2 }; show()"), "array [set, 4]");
    // show is not defined again, so the change from 4 to 6 proves that it looks twice up at each
    // call instead of keeping the function it found before.
    EXPECT_EQ(s.Eval("fn twice(n) { return n * 3 }; show()"), "array [set, 6]");
}

// Trees no parser makes: a kind outside the known set and an operator no rule knows.
TEST(Evaluator, ForeignTrees) {
    auto in = NewInterpreter();
    std::vector<Node> prog(1);
    // The cast makes a kind that has no enumerator, and the message gives its number back.
    prog[0].Kind = static_cast<NodeKind>(99);
    auto r = in->Run(prog);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "unknown node kind: 99");

    // The node may be overwritten between runs because these programs define no functions; a
    // function would need its nodes kept.
    prog[0] = Node{};
    prog[0].Kind = NodeBinary;
    prog[0].Op = "<>";
    prog[0].Left = std::make_unique<Node>();
    // The child keeps its default kind and just carries a value, which is enough for an operand.
    prog[0].Left->Value = IntVal(1);
    prog[0].Right = std::make_unique<Node>();
    prog[0].Right->Value = IntVal(2);
    r = in->Run(prog);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "unknown operator: <>");

    // An unknown unary operator gives nil, where the unknown binary one above stops the run. The
    // children set for the binary case stay in place.
    prog[0].Kind = NodeUnary;
    prog[0].Op = "?";
    ASSERT_OK_AND_ASSIGN(auto v, in->Run(prog));
    EXPECT_EQ(v->Type, TypeNil);
}

// Each program recurses without end, but holds different work open per level: a bare return, a
// pending addition, nested blocks around an array literal, and a callback entered through map. The
// stack used per script call therefore differs, and a limit on call count alone would not suit
// them all.
TEST(Limits, DeepRecursionIsAnErrorThatFitsASmallStack) {
    const char* progs[] = {
        "fn f(n) { return f(n + 1) }; f(0)",
        "fn f(n) { return 1 + f(n + 1) }; f(0)",
        "fn f(n) { if true { { return [f(n + 1)] } } }; f(0)",
        "fn f(a) { return a.map(fn(x) { return f([x]) }) }; f([1])",
    };
    for (const char* src : progs) {
        // Declared outside the block so that it outlives the task, which writes it by reference.
        std::string got;
        {
            // The task gets a stack of 1 MiB. With kStackReserve at 256 KiB, evaluation has at
            // most about 768 KiB before it must stop, so the free stack is what matters here and
            // not just kMaxEvalDepth.
            ASSERT_OK_AND_ASSIGN(auto task, base::Task::Start(
                                                "deep-eval",
                                                [&](base::CancelToken&) {
                                                    Script s;
                                                    got = s.Eval(src);
                                                },
                                                size_t{1} << 20));
            // Joining first makes the task's write to got visible and finished before it is
            // compared.
            task.Join();
        }
        EXPECT_EQ(got, "error: evaluation nested too deeply") << src;
    }
    // On an ordinary stack a script recurses a thousand deep.
    Script s;
    // The sum is 1000 * 1001 / 2 = 500500, with a thousand additions pending at the deepest point.
    EXPECT_EQ(s.Eval("fn sum(n) { if n == 0 { return 0 }; return n + sum(n - 1) }; sum(1000)"),
              "int 500500");
    EXPECT_EQ(s.Eval("fn f(n) { return f(n + 1) }; f(0)"), "error: evaluation nested too deeply");
}

TEST(Limits, StepsTimeAndInterrupts) {
    {
        Script s;
        // The limits stay set for the later runs in this block, while the step count starts again
        // with each.
        s.In().SetLimits({.maxSteps = 10000});
        // The loop body is empty, so the run can end only if the turns and the condition count as
        // steps themselves.
        auto r = s.Run("while true { }");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Message(), "step limit of 10000 exceeded");
        EXPECT_EQ(r.error().Code(), base::ErrorCode::OutOfRange);
        // Each run has the whole allowance again.
        EXPECT_EQ(s.Eval("for i = 0; i < 100; i += 1 { }; 1"), "int 1");
        // The counting form has to reach the limit too, and the failure has to leave no result
        // from the turns before it.
        EXPECT_EQ(s.Eval("for i = 0; true; i += 1 { }"), "error: step limit of 10000 exceeded");
    }
    {
        Script s;
        // The clock is looked at in checkLimits, which stepAllowed calls once steps_ reaches
        // nextCheck_, so a run may go somewhat past its 50 ms. The test checks the message and not
        // the elapsed time.
        s.In().SetLimits({.timeLimit = std::chrono::milliseconds(50)});
        auto r = s.Run("for x in [1] { while true { } }");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Message(), "time limit of 50ms exceeded");
    }
    {
        // The interpreter holds only a pointer to the flag, so the flag is declared before the
        // Script and outlives it.
        std::atomic<bool> stop{false};
        Script s;
        s.In().SetLimits({.interrupt = &stop});
        std::thread t([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            stop = true;
        });
        // The stop can arrive inside a function, a loop, a map callback or a try, and must pass
        // out through whichever is open as the same plain error.
        auto r =
            s.Run("fn spin() { while true { [1].map(fn(x) { try { } catch e { } }) } }; spin()");
        // Joined before the assertion: a failing ASSERT returns from the test, and destroying a
        // thread that is still joinable ends the process.
        t.join();
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().Is(ErrInterrupted()));
        EXPECT_EQ(r.error().Message(), "interrupted");
    }
    {
        // The shell's way: a question asked as often as the flag is read.
        int asked = 0;
        Script s;
        RunLimits limits;
        // Says yes on the third question. The count checked afterwards is exactly 3, so a yes is
        // acted on at once and the question is not put again during that run.
        limits.shouldStop = [&asked] { return ++asked == 3; };
        s.In().SetLimits(std::move(limits));
        EXPECT_EQ(s.Eval("while true { }"), "error: interrupted");
        EXPECT_EQ(asked, 3);
    }
}

// The bounds are inclusive: 67108864 bytes pass, and 22 doublings of a one-element array give
// exactly 4194304 elements, so it is the push that fails. Doubling 1048576 bytes reaches the
// string bound after six turns and fails on the seventh. The first row asks for nearly 2^64 bytes,
// so the size has to be refused before memory is requested. In the replace row, a million matches
// of 100 bytes each come to 100000000. A try does not catch these failures.
TEST(Limits, SizesAndAllocationFailures) {
    const Case cases[] = {
        {"'ab' * 9223372036854775807", "error: string exceeds the limit of 67108864 bytes"},
        {"'ab'.repeat(40000000)", "error: string exceeds the limit of 67108864 bytes"},
        {"s = 'x' * 1048576; while true { s = s + s }",
         "error: string exceeds the limit of 67108864 bytes"},
        {"s = 'x' * 1048576; while true { s = s + s.len() + s }",
         "error: string exceeds the limit of 67108864 bytes"},
        {"s = 'x' * 67108864; s.len()", "int 67108864"},
        {"s = 'x' * 1048576; while true { s += s }",
         "error: string exceeds the limit of 67108864 bytes"},
        {"s = 'x' * 1000000; s.replace('x', 'y' * 100)",
         "error: string exceeds the limit of 67108864 bytes"},
        {"a = [1]; for i = 0; i < 22; i += 1 { a = a + a }; a.push(1)",
         "error: array exceeds the limit of 4194304 elements"},
        {"try { 'a' * 100000000 } catch e { 'caught' }",
         "error: string exceeds the limit of 67108864 bytes"},
    };
    RunTable(cases);

    // A built-in whose allocation fails ends the run with an error; the interpreter goes on.
    Script s;
    // Throwing bad_alloc stands in for a failed allocation without using up memory. The return
    // type is spelled out because a body that only throws would be deduced as void, which is no
    // built-in's form.
    s.In().Global()->SetLocal("greedy", BuiltinVal([](const std::vector<ValueRef>&) -> ValueRef {
                                  throw std::bad_alloc();
                              }));
    // The exception starts inside an array literal inside a call, so the evaluator is left with
    // both half done.
    auto r = s.Run("fn f() { return [greedy()] }; x = 1; f()");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "out of memory");
    EXPECT_EQ(r.error().Code(), base::ErrorCode::NoMemory);
    // A hundred nested calls after the failure show that the frames and the call depth are usable
    // again, and x shows that the assignment before the failure was kept.
    EXPECT_EQ(s.Eval("fn g(n) { if n == 0 { return 0 }; return g(n - 1) }; g(100); x"), "int 1");
    s.In().Global()->SetLocal("faulty", BuiltinVal([](const std::vector<ValueRef>&) -> ValueRef {
                                  throw std::out_of_range("vector::at");
                              }));
    // Any other standard exception becomes "panic: " and its what() text, here after passing
    // through a script callback run by map.
    EXPECT_EQ(s.Eval("[1].map(fn(v) { return faulty() })"), "error: panic: vector::at");
    EXPECT_EQ(s.Eval("x + 1"), "int 2");
}

// Arrays and maps that hold each other are freed once nothing else reaches them: between
// runs, during a run that keeps making them, and when the interpreter goes. LeakSanitizer
// fails the test binary for any cycle left behind.
TEST(Cycles, UnreachableCyclesAreFreed) {
    // Held by pointer so that the interpreter can be destroyed in the middle of the test.
    auto owned = std::make_unique<Script>();
    Script& s = *owned;
    ASSERT_OK_AND_ASSIGN(auto v, s.Run("a = []; a.push(a); m = {}; m['self'] = m; m['a'] = a; a"));
    // A weak pointer watches the array without keeping it alive. The strong one has to go as well,
    // since Collect spares what a caller still holds.
    std::weak_ptr<Value> arr = v;
    v.reset();
    ASSERT_OK(s.Run("b = [[]]; b[0].push(b)"));
    s.In().Collect();
    EXPECT_FALSE(arr.expired()) << "a global still holds it";
    // Both names are cleared because the map also holds the array under 'a'; dropping a alone
    // would leave it reachable through m.
    ASSERT_OK(s.Run("a = nil; m = 0"));
    s.In().Collect();
    EXPECT_TRUE(arr.expired());
    // The cycle still reachable from a global is whole.
    EXPECT_EQ(s.Eval("b[0][0][0].len()"), "int 1");

    // A long run that makes a cycle per turn does not keep them all.
    EXPECT_EQ(s.Eval("c = nil; for i = 0; i < 30000; i += 1 { c = [i]; c.push({x: c}) }; c[0]"),
              "int 29999");
    // Each of the 30000 turns makes an array and a map, 60000 containers at least, so a count
    // below 20000 shows that collection took place while the run was going on.
    EXPECT_LT(s.In().Tracked(), size_t{20000});

    // A value the caller holds outlives the interpreter whole, cycle included.
    ASSERT_OK_AND_ASSIGN(auto kept, s.Run("k = [1]; k.push(k); k"));
    // From here on s refers to a destroyed object, and only kept may be used.
    owned.reset();
    ASSERT_EQ(kept->Array.size(), 2u);
    EXPECT_EQ(kept->Array[1], kept);
    // The array holds a reference to itself, so letting kept go would not free it. Clearing the
    // elements breaks the cycle by hand, now that no interpreter is left to do it.
    kept->Array.clear();
}

TEST(Cycles, ValuesFromBuiltinsAreTrackedToo) {
    Script s;
    // The inner array and map are made in C++ and not by a script expression, so the interpreter
    // learns of them only by walking the returned value.
    s.In().Global()->SetLocal("pair", BuiltinVal([](const std::vector<ValueRef>&) {
                                  return ArrayVal({ArrayVal({}), MapVal({})});
                              }));
    // Makes two cycles through those inner containers: the outer array by way of p[0], and the map
    // directly through itself.
    ASSERT_OK_AND_ASSIGN(auto v, s.Run("p = pair(); p[0].push(p); p[1]['p'] = p[1]; p"));
    std::weak_ptr<Value> w = v;
    v.reset();
    ASSERT_OK(s.Run("p = nil"));
    s.In().Collect();
    EXPECT_TRUE(w.expired());
}

}  // namespace
}  // namespace zelko::lang
