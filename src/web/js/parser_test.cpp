/*
 * Checks the script parser by comparing the printed form of its trees with expected text, and by
 * feeding it generated sources that press on its depth limits and running time. The table tests go
 * through expectTrees, which parses a source, needs success and dumps the root. The depth tests
 * build their sources with repeat and run through onStack, so the test itself fixes the stack
 * size. The linear-time tests count nodes as well as seconds or in their place, since nodes of
 * discarded attempts stay in the count.
 */
#include "web/js/parser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/strconv.h"
#include "base/sync.h"
#include "base/testing.h"

namespace zelko::js {
namespace {

using base::testing::HasErrorText;

// A row for expectTrees. `tree` is compared whole, so spacing counts. In it `_` stands for an
// absent part, as in (return _), and square brackets hold lists such as bodies, parameters and
// array elements.
struct treeCase {
    std::string src;
    std::string tree;  // Dump of the whole program
};

// A source that fails to parse ends the table, since ASSERT_TRUE returns from this helper, though
// not from the test that called it. A tree that differs is only reported, and the next row runs.
void expectTrees(const std::vector<treeCase>& cases) {
    for (const treeCase& c : cases) {
        auto prog = Parse(c.src);
        ASSERT_TRUE(prog.ok()) << c.src << ": " << prog.error().Message();
        EXPECT_EQ(Dump((*prog)->root), c.tree) << base::strconv::Quote(c.src);
    }
}

// Pins how lenient the statement parser is as well as what it builds. Tokens that cannot start a
// statement are dropped, so `) ] else case } x` leaves x alone. A line break does not end a
// statement that can still go on: `return` with x on the next line returns x.
TEST(Parse, Statements) {
    // var, let and const print alike. Several declarators form an inner prog, so `var a = 1, b`
    // gives (prog (var a 1) (var b _)) inside the root, while a single one stands by itself. Loop
    // bodies become lists, with or without braces.
    expectTrees({
        {"", "(prog)"},
        {" ;; /* c */ ; // d", "(prog)"},
        {"a = 1 b = 2", "(prog (= a 1) (= b 2))"},
        {"a = b\n(c)", "(prog (= a (call b c)))"},
        {"return\nx", "(prog (return x))"},
        {"return; x", "(prog (return _) x)"},
        {"{ return }", "(prog (block (return _)))"},
        {"break\nfoo()", "(prog (break foo))"},
        {"continue; break", "(prog (continue) (break))"},
        {"if x y; else z", "(prog (if x y z))"},
        {"if (a) b", "(prog (if a b _))"},
        {"var a = 1, b", "(prog (prog (var a 1) (var b _)))"},
        {"var a = 1", "(prog (var a 1))"},
        {"let a; const b = 2", "(prog (var a _) (var b 2))"},
        {"var 5", "(prog (var _ _) 5)"},
        {"var [a, b] = c", "(prog (var (arrpat a b) c))"},
        {"for (;;) {}", "(prog (for _ _ _ []))"},
        {"for (x of list) f(x)", "(prog (forof x list [(call f x)]))"},
        {"for (const [k, v] of m) {}", "(prog (forof (arrpat k v) m []))"},
        {"for (a in b) {}", "(prog (forin a b []))"},
        {"for (var x in o) {}", "(prog (forin x o []))"},
        {"for (let {a} = o; a; ) {}", "(prog (for (var (objpat a) o) a _ []))"},
        {"for (var of of xs) ;", "(prog (forof of xs []))"},
        {"lbl: for (var i = 0, j; i < 3; i++) continue lbl",
         "(prog (label lbl (for (prog (var i 0) (var j _)) (< i 3) (x++ i) [(continue lbl)])))"},
        {"for (var i = 0, , k;;) {}", "(prog (for (prog (var i 0) (var _ _)) _ _ []) k (block))"},
        {"for (i = 0; i < n; i++) s += i",
         "(prog (for (= i 0) (< i n) (x++ i) [(compound + s i)]))"},
        {"for (x in) ;", "(prog (forin x _ []))"},
        {"while (a) b", "(prog (while a [b]))"},
        {"while (a) { b; c }", "(prog (while a [b c]))"},
        {"do x++; while (x < 3)", "(prog (dowhile (< x 3) [(x++ x)]))"},
        {"switch (x) { junk case 1: a; b; default: c }",
         "(prog (switch x (case 1 [a b]) (default [c])))"},
        {"switch (x) { default: default: case 2: }",
         "(prog (switch x (default []) (default []) (case 2 [])))"},
        {"try {} catch {}", "(prog (try [] (catch _ [])))"},
        {"try {} finally {}", "(prog (try []))"},
        {"try { a } catch (e) { b } finally { c }", "(prog (try [a] (catch e [b]) (finally [c])))"},
        {"try {} catch ([e]) {}", "(prog (try [] (catch _ [[e] (block)])))"},
        {"throw new Error('x')", "(prog (throw (new Error \"x\")))"},
        {") ] else case } x", "(prog x)"},
        {"{ a } } b", "(prog (block a) b)"},
        {"{a: 1}", "(prog (block (label a 1)))"},
        {"a: b: ;", "(prog (label a (label b _)))"},
        {"async function f() {}", "(prog (function f [] [] async))"},
        {"function f(a, b = 1, ...c) { return a }",
         "(prog (function f [a b=1 ...c] [(return a)]))"},
        {"function ({a}, [b], 5, = 3) {}", "(prog (function _ [(objpat a) (arrpat b)] []))"},
        {"function f() return 1 }", "(prog (function f [] [(return 1)]))"},
        {"const x = 1", "(prog (var x 1))"},
        {"class A {}", "(prog (class A _))"},
    });
}

// Nesting in the expected text shows how operators group: the tighter one sits deeper. The two
// long rows run from the loosest operator to the tightest and back, so a wrong precedence changes
// a tree. `2 ** 3 ** 2` groups from the right as (** 2 (** 3 2)), `a - b - c` from the left.
TEST(Parse, Expressions) {
    // Plain assignment to something that is no target, such as `f() = 1`, leaves no node, but the
    // compound `f() += 1` is kept. null vanishes as a statement and holds its place as `_` in
    // arrays and arguments. A seg prints its text after escapes and then as written. In `?\?=` the
    // backslash keeps the C++ compiler from reading a trigraph where those are enabled.
    expectTrees({
        {"a ?? b || c", "(prog (?? a (|| b c)))"},
        {"a || b ?? c", "(prog (?? (|| a b) c))"},
        {"a || b && c | d ^ e & f == g < h << i + j * k",
         "(prog (|| a (&& b (| c (^ d (& e (== f (< g (<< h (+ i (* j k)))))))))))"},
        {"a * b + c << d < e == f & g ^ h | i && j || k",
         "(prog (|| (&& (| (^ (& (== (< (<< (+ (* a b) c) d) e) f) g) h) i) j) k))"},
        {"a - b - c", "(prog (- (- a b) c))"},
        {"a in b instanceof c", "(prog (instanceof (in a b) c))"},
        {"a != b !== c === d", "(prog (=== (!== (!= a b) c) d))"},
        {"a >>> b >> c", "(prog (>> (>>> a b) c))"},
        {"-2 ** 2", "(prog (** (- 2) 2))"},
        {"2 ** 3 ** 2", "(prog (** 2 (** 3 2)))"},
        {"!a + ~b - typeof c", "(prog (- (+ (! a) (~ b)) (typeof c)))"},
        {"void 0, delete a.b", "(prog (void 0) (delete (. a b)))"},
        {"await f()", "(prog (await (call f)))"},
        {"a ? b : c ? d : e", "(prog (? a b (? c d e)))"},
        {"a ? b = 1 : c = 2", "(prog (? a (= b 1) (= c 2)))"},
        {"a = b = c", "(prog (= a (= b c)))"},
        {"f() = 1", "(prog)"},
        {"(a ? b : c) = 1", "(prog)"},
        {"a.b = 1; a[0] = 2", "(prog (.= a b 1) ([]= a 0 2))"},
        {"a.b += 1", "(prog (compound + (. a b) 1))"},
        {"x ?\?= y; x &&= y; x ||= y",
         "(prog (compound ?\?= x y) (compound &&= x y) (compound ||= x y))"},
        {"x **= 2; x >>>= 1; x %= 3",
         "(prog (compound ** x 2) (compound >>> x 1) (compound % x 3))"},
        {"f() += 1", "(prog (compound + (call f) 1))"},
        {"(a, b) => a + b", "(prog (arrow _ [a b] [(return (+ a b))]))"},
        {"(a, b)", "(prog a b)"},
        {"() => {}", "(prog (arrow _ [] []))"},
        {"(a = 1, ...r) => r", "(prog (arrow _ [a=1 ...r] [(return r)]))"},
        {"({a}, [b]) => a", "(prog (arrow _ [(objpat a) (arrpat b)] [(return a)]))"},
        {"(a + b) => c", "(prog (+ a b) c)"},
        {"x => ({a: 1})", "(prog (arrow _ [x] [(return (object a:1))]))"},
        {"x => {a: 1}", "(prog (arrow _ [x] [(label a 1)]))"},
        {"x => y => x", "(prog (arrow _ [x] [(return (arrow _ [y] [(return x)]))]))"},
        {"async x => x", "(prog (arrow _ [x] [(return x)] async))"},
        {"async (x) => x", "(prog (arrow _ [x] [(return x)] async))"},
        {"async(1)", "(prog (call async 1))"},
        {"async y", "(prog y)"},
        {"async function () {}", "(prog (function _ [] [] async))"},
        {"x = async function () {}", "(prog (= x (fn _ [] [] async)))"},
        {"f(function g(a) { return a })", "(prog (call f (fn g [a] [(return a)])))"},
        {"new Foo", "(prog (new Foo))"},
        {"new Foo.Bar(1)", "(prog (new (. Foo Bar) 1))"},
        {"new a[0].b(1)(2)", "(prog (call (new (. ([] a 0) b) 1) 2))"},
        {"new new A()()", "(prog (new (new A)))"},
        {"new.target", "(prog)"},
        {"a?.b.c", "(prog (. (?. a b) c))"},
        {"a?.[0]", "(prog (?.[] a 0))"},
        {"a?.(1)", "(prog (?.() a 1))"},
        {"a.b(c)[d]", "(prog ([] (call (. a b) c) d))"},
        {"a.", "(prog (. a _))"},
        {"a.if; a.class; a.#p", "(prog (. a if) (. a class) (. a #p))"},
        {"tag`x${y}z`", "(prog (tagged tag (seg \"x\" \"x\") y (seg \"z\" \"z\")))"},
        {"`${a}${b}`", "(prog (tmpl a b))"},
        {"`${}${null}x`", "(prog (tmpl (seg \"x\" \"x\")))"},
        {"`a\\n${b + 1} ${c} d`",
         "(prog (tmpl (seg \"a\\n\" \"a\\\\n\") (+ b 1) (seg \" \" \" \") c (seg \" d\" \" d\")))"},
        {"`${a b}`", "(prog (tmpl a))"},
        {"`${ {x: 1} }`", "(prog (tmpl (object x:1)))"},
        {"`${`in${n}`}`", "(prog (tmpl (tmpl (seg \"in\" \"in\") n)))"},
        {"`\\${a}`", "(prog (tmpl (seg \"${a}\" \"\\\\${a}\")))"},
        {"`a${b`", "(prog (tmpl (seg \"a\" \"a\") (tagged b)))"},
        {"[1, , 3]", "(prog [1 _ 3])"},
        {"[1,,,3,]", "(prog [1 _ _ 3])"},
        {"[,]", "(prog [_])"},
        {"[null]", "(prog [_])"},
        {"[...a, b]", "(prog [(... a) b])"},
        {"f(null, 1)", "(prog (call f _ 1))"},
        {"f(...a, b,)", "(prog (call f (... a) b))"},
        {"++a.b", "(prog (++x (. a b)))"},
        {"a\n++b", "(prog (x++ a) b)"},
        {"--a; a--", "(prog (--x a) (x-- a))"},
        {"0x10; .5; 5.; 1e999; 0xFFFFFFFFFFFFFFFFF; 010; 1e-400",
         "(prog 16 0.5 5 +Inf 1.8446744073709552e+19 10 0)"},
        {"0x; 0xffffffffffffffff", "(prog 0 1.8446744073709552e+19)"},
        {"'s'; true; false; null; undefined; this", "(prog \"s\" true false this)"},
        {"this.x = 1", "(prog (.= this x 1))"},
        {"x = /re/g", "(prog (= x /re/g))"},
        {"super(x); super.m()", "(prog (call super x) (call (. super m)))"},
        {"(function () {})()", "(prog (call (fn _ [] [])))"},
    });
}

// get, set, async and static act as modifiers only when a member name follows. `{get: 1}` has a
// property named get, `{get() {}}` a method of that name and `{get g() {}}` a getter g; `static
// static() {}` is a static method named static.
TEST(Parse, ObjectsClassesPatterns) {
    expectTrees({
        {"({a, b: 2, [k]: 3, ...o, m() {}, get g() {}, set s(v) {}, async f() {}})",
         "(prog (object a:a b:2 [k]:3 ...o m:(fn m [] []) get g:(fn g [] []) "
         "set s:(fn s [v] []) f:(fn f [] [] async)))"},
        {"({get: 1}); ({async: true}); ({get() {}}); ({async() {}}); ({get x})",
         "(prog (object get:1) (object async:true) (object get:(fn get [] [])) "
         "(object async:(fn async [] [])) (object x:x))"},
        {"({1: a, 0x10: b, 'c d': e}); ({if: 1, class: 2})",
         "(prog (object 1:a 0x10:b c d:e) (object if:1 class:2))"},
        {"({a = 1})", "(prog (object a:(?? a 1)))"},
        {"({[k]})", "(prog (object))"},
        {"({[k]() {}, get [g]() {}})", "(prog (object [k]:(fn _ [] []) get [g]:(fn _ [] [])))"},
        {"({a: 1,, b})", "(prog (object a:1 b:b))"},
        {"({#p: 1})", "(prog (object #p:1))"},
        {"class A { constructor(x) {} static s = 1; #p = 2; get g() {} ; static async m() {} }",
         "(prog (class A _ (method constructor [x] []) (static field s 1) (field #p 2) "
         "(get method g [] []) (static async method m [] [])))"},
        {"class B { static = 1; async() {} get; static static() {} }",
         "(prog (class B _ (field static 1) (method async [] []) (field get _) "
         "(static method static [] [])))"},
        {"class C { [k] = 1; [m]() {} }", "(prog (class C _ (field [k] 1) (method [m] [] [])))"},
        {"class D { x y = 2 }", "(prog (class D _ (field x _) (field y 2)))"},
        {"class A extends B.C {}", "(prog (class A (. B C)))"},
        {"class A extends f() {}", "(prog (class A f))"},
        {"x = class extends A[0] { m() { super.m() } }",
         "(prog (= x (class _ ([] A 0) (method m [] [(call (. super m))]))))"},
        {"let {a, b: [c, d] = [], ...rest} = obj",
         "(prog (var (objpat a b:(arrpat c d)=[] ...rest) obj))"},
        {"let {a: x = 1, [k]: y, 'q': {z}} = o",
         "(prog (var (objpat a:x=1 [k]:y q:(objpat z)) o))"},
        {"let [a, , b = 2, [c], ...d] = arr", "(prog (var (arrpat a _ b=2 (arrpat c) ...d) arr))"},
        {"let {a: 5} = o", "(prog (var (objpat a:_ 5) o))"},
        {"[a, , b] = arr", "(prog (destructure (arrpat a _ b) arr))"},
        {"[a = 1, [b], {c}, ...d] = arr",
         "(prog (destructure (arrpat a=1 (arrpat b) (objpat c) ...d) arr))"},
        {"[a.b] = arr", "(prog)"},
        {"[...a.b] = arr", "(prog)"},
        {"({x: o.y} = obj)", "(prog)"},
        {"({get g() {}} = obj)", "(prog)"},
        {"({...f()} = obj)", "(prog)"},
        {"({a = 5} = o)", "(prog (destructure (objpat a=5) o))"},
        {"({a: b ?? 1, ...r, [k]: v} = o)", "(prog (destructure (objpat a:b=1 ...r [k]:v) o))"},
        {"({a: [b, c]} = o)", "(prog (destructure (objpat a:(arrpat b c)) o))"},
    });
}

TEST(Parse, LinesOfNodes) {
    ASSERT_OK_AND_ASSIGN(auto prog, Parse("a;\n\nb = `x\n${\nc}`"));
    ASSERT_EQ(prog->root->stmts.size(), 2u);
    EXPECT_EQ(prog->Line(prog->root->stmts[0]->pos), 1);
    const auto* assign = As<assignNode>(prog->root->stmts[1]);
    ASSERT_NE(assign, nullptr);
    EXPECT_EQ(prog->Line(assign->pos), 3);
    const auto* tmpl = As<tmplNode>(assign->expr);
    ASSERT_NE(tmpl, nullptr);
    // Part 0 is the text x with its line break, part 1 the expression c.
    ASSERT_EQ(tmpl->parts.size(), 2u);
    EXPECT_EQ(prog->Line(tmpl->parts[1]->pos), 5);
}

// Joins `n` copies of `s`, giving an empty string when either is empty or zero. The full size is
// reserved first, so the long texts are built without regrowing.
std::string repeat(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Runs `f` on a task with a stack of `stack` bytes and waits for it.
void onStack(size_t stack, std::function<void()> f) {
    // `f` is captured by reference, which holds because Join returns before the parameter goes
    // away. If the task cannot start, the assertion returns from here and f does not run.
    ASSERT_OK_AND_ASSIGN(base::Task t, base::Task::Start(
                                           "js-parse", [&](base::CancelToken&) { f(); }, stack));
    t.Join();
}

// Nesting is counted, not left to the native stack: a 100,000-deep text of every nesting form
// is refused quickly, with a frame budget far inside what a page script's thread has.
TEST(Parse, DeepNestingIsRefused) {
    const size_t n = 100000;
    struct tc {
        const char* name;
        std::string src;
    };
    // Many texts never close what they open, so the refusal has to come on the way down. Sums and
    // member chains nest nothing in the source, yet `a+a+a` builds (+ (+ a a) a) and gains a level
    // with each operator, so the height of the tree has to be limited as well.
    const std::vector<tc> cases = {
        {"parentheses", repeat("(", n) + "x"},
        {"arrays", repeat("[", n)},
        {"blocks", repeat("{", n)},
        {"objects", "x = " + repeat("{a:", n)},
        {"conditionals", repeat("a?b:", n) + "c"},
        {"prefix minus", repeat("-", n) + "x"},
        {"decrements", repeat("--", n) + "x"},
        {"functions", repeat("function(){", n)},
        {"templates", repeat("`${", n)},
        {"templates in parentheses", repeat("`${(a=", n)},
        {"arrows", repeat("x=>", n) + "x"},
        {"arrow defaults", repeat("(a=", n)},
        {"async calls", repeat("async(a=", n)},
        {"new", repeat("new ", n) + "x"},
        {"powers", repeat("2**", n) + "2"},
        {"assignments", repeat("a=", n) + "1"},
        {"calls", repeat("f(", n)},
        {"array patterns", "var " + repeat("[", n)},
        {"object patterns", "var " + repeat("{a:", n)},
        {"ifs", repeat("if(a)", n)},
        {"labels", repeat("a:", n)},
        {"methods", repeat("({m(){return ", n)},
        {"classes", repeat("class{m(){", n)},
        {"for-of", repeat("for(x of ", n)},
        {"sums", "x = " + repeat("a+", n) + "a"},
        {"members", "x = a" + repeat(".b", n)},
    };
    // 4 << 20 is 4,194,304 bytes. The rows share this one task, and a row that overran its stack
    // would end the process instead of failing an expectation.
    onStack(4 << 20, [&] {
        for (const tc& c : cases) {
            const auto start = std::chrono::steady_clock::now();
            auto prog = Parse(c.src);
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_THAT(prog, HasErrorText("js: syntax error: nesting too deep at line 1"))
                << c.name;
            // The expectation above does not stop the loop, so the error is read only when there
            // is one. Its identity is pinned apart from its wording.
            if (!prog.ok()) {
                EXPECT_TRUE(prog.error().Is(ErrNestingTooDeep())) << c.name;
            }
            EXPECT_LT(took, std::chrono::seconds(1)) << c.name;
        }
    });
}

// Nesting just inside the limits parses; the same text one level deeper does not.
TEST(Parse, NestingLimits) {
    onStack(4 << 20, [] {
        // Brackets are tried at kMaxNesting - 2 and at kMaxNesting + 1. The counts between are not
        // pinned, so the exact edge may shift there without failing the test.
        const size_t levels = kMaxNesting - 2;
        auto ok = Parse(repeat("[", levels) + repeat("]", levels));
        EXPECT_TRUE(ok.ok());
        EXPECT_FALSE(Parse(repeat("[", kMaxNesting + 1)).ok());

        std::string deepTemplate = "x";
        // Wraps from the inside out, one template per round, so the text ends with exactly
        // kMaxTemplateNesting levels. That must parse, and one more wrap must not.
        for (int i = 0; i < kMaxTemplateNesting; ++i) deepTemplate = "`${" + deepTemplate + "}`";
        EXPECT_TRUE(Parse(deepTemplate).ok());
        EXPECT_FALSE(Parse("`${" + deepTemplate + "}`").ok());

        // Repeating `a+` k times gives k sums nested to the left. Staying ten short of the limit
        // leaves room for the nodes above them, such as the assignment.
        const std::string sum = "x = " + repeat("a+", kMaxTreeHeight - 10) + "a";
        auto tall = Parse(sum);
        ASSERT_TRUE(tall.ok());
        // The text form of the tallest tree stops descending instead of using up the stack.
        EXPECT_NE(Dump((*tall)->root).find("(+ (+ ..."), std::string::npos);
        EXPECT_FALSE(Parse("x = " + repeat("a+", kMaxTreeHeight + 1) + "a").ok());
    });
}

// Arrow detection reads a parameter list and goes back when it is none. Those attempts are
// remembered, so texts that make attempts inside attempts still parse in linear time.
TEST(Parse, ArrowAttemptsStayLinear) {
    const size_t size = 200000;
    struct tc {
        const char* name;
        std::string unit;
        std::string tail;
        std::string closer;  // closes one unit
    };
    // Each row reaches nested attempts by another route. `tail` is the innermost operand where the
    // unit needs one, and `closer` is empty where a unit leaves nothing open.
    const std::vector<tc> cases = {
        {"sequences", "(a,", "", ")"},
        {"parenthesised arrows", "((a))=>", "a", ""},
        {"defaults", "(a=(b)=>", "", ")"},
        {"methods in parentheses", "({m(){return ", "", "}})"},
        {"async calls", "async(a,", "", ")"},
        {"patterns", "({a:[b,", "", "]})"},
        {"templates", "(a=`${b}`,", "", ")"},
        {"arrows", "(a)=>(b)=>", "c", ""},
    };
    // Length grows by whole groups while depth stays that of one group. For sequences a group is
    // 50 * 3 + 50 + 1 = 201 bytes; 995 groups make 199,995 bytes, still under 200,000, so a 996th
    // brings the text to 200,196 and the node bound to 100,098.
    for (const tc& c : cases) {
        // Shallow enough to parse: 50 units nested, closed, and again.
        std::string src;
        while (src.size() < size) src += repeat(c.unit, 50) + c.tail + repeat(c.closer, 50) + ";";
        const auto start = std::chrono::steady_clock::now();
        auto prog = Parse(src);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(prog.ok()) << c.name << ": " << prog.error().Message();
        // Nodes made by attempts that were thrown away count too: text read again and again
        // shows here, whatever the machine's speed. The time is that of the sanitizer build
        // on a busy machine; an optimised build takes a twentieth of it.
        EXPECT_LT((*prog)->NodeCount(), src.size() / 2) << c.name;
        EXPECT_LT(took, std::chrono::seconds(2)) << c.name << " " << src.size() << " bytes";
    }
}

// An attempt inside a failed attempt is not tried again when the outer text is read as an
// expression: nested defaults that no arrow follows take linear time, not 2^depth.
TEST(Parse, FailedAttemptsAreRemembered) {
    // Each level looks like a parameter with a default until no `=>` follows its closing
    // parenthesis, so the attempts fail late. Reading the inside twice at every level would read
    // the innermost text 2^20 = 1,048,576 times.
    const std::string src = repeat("(a = ", 20) + "1" + repeat(")", 20);
    ASSERT_OK_AND_ASSIGN(auto prog, Parse(src));
    // The final tree needs about twenty assignments and a number; 200 leaves room for discarded
    // nodes but not for doubling per level.
    EXPECT_LT(prog->NodeCount(), 200u);
    // Parentheses leave no node of their own, so the first statement is the outermost assignment.
    const auto* outer = As<assignNode>(prog->root->stmts.at(0));
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->name, "a");
}

// The arrow attempt gives up at the first token a pattern parameter cannot hold; the text is
// then read as a parenthesised expression.
TEST(Parse, ArrowAttemptEndsAtStrayPatternToken) {
    // In the first row the attempt stops at `;`. The braces are then read as an object that skips
    // it, `=>` is dropped and 1 becomes a statement of its own. In the second the `(` after a
    // makes a call. The last row has no stray token and does become an arrow function.
    expectTrees({
        {"({a; b}) => 1", "(prog (object a:a b:b) 1)"},
        {"([a (]) => 1", "(prog [(call a _)] 1)"},
        {"({a, b}) => 1", "(prog (arrow _ [(objpat a b)] [(return 1)]))"},
    });
}

}  // namespace
}  // namespace zelko::js
