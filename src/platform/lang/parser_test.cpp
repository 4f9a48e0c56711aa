#include <gtest/gtest.h>

#include <limits>

#include "base/sync.h"
#include "base/testing.h"
#include "platform/lang/parser.h"

namespace zelko::lang {
namespace {

using base::testing::HasErrorText;

base::Result<std::vector<Node>> parseSource(const std::string& src) {
    auto toks = TRY(Tokenize(src));
    return Parse(std::move(toks));
}

std::string treeText(const std::vector<Node>& stmts) {
    std::string out;
    for (const Node& n : stmts) {
        if (!out.empty()) out += '\n';
        out += n.String();
    }
    return out;
}

TEST(Parser, Trees) {
    struct Case {
        const char* src;
        const char* want;
    };
    const Case cases[] = {
        {"", ""},
        {"x = 1 print(x)", "(assign x (lit 1))\n(call (ident print) (args (ident x)))"},
        {"f\n(1)", "(call (ident f) (args (lit 1)))"},
        {"{ ;; a; ; b; }", "(block (body (ident a) (ident b)))"},
        {"let s = 'q' + \"r\"", "(assign s (binary + (lit \"q\") (lit \"r\")))"},
        {"x += 2", "(compound x += (lit 2))"},
        {"a[i] = v", "(indexassign (ident a) (args (ident i)) (ident v))"},
        {"if a { x } elif b { y } elif c { z } else { w }",
         "(if (ident a) (body (ident x)) (else (if (ident b) (body (ident y)) (else (if (ident c) "
         "(body (ident z)) (else (ident w)))))))"},
        {"x & 1 == 0", "(binary & (ident x) (binary == (lit 1) (lit 0)))"},
        {"a < b < c", "(binary < (binary < (ident a) (ident b)) (ident c))"},
        {"a or b and c || d && e",
         "(binary || (binary or (ident a) (binary and (ident b) (ident c))) (binary && (ident d) "
         "(ident e)))"},
        {"a | b ^ c & d << 1 + 2 * 3 % 4",
         "(binary | (ident a) (binary ^ (ident b) (binary & (ident c) (binary << (ident d) (binary "
         "+ (lit 1) "
         "(binary % (binary * (lit 2) (lit 3)) (lit 4)))))))"},
        {"-2 ** 2", "(binary ** (unary - (lit 2)) (lit 2))"},
        {"2 ** -1", "(binary ** (lit 2) (unary - (lit 1)))"},
        {"not a and !b or ~c",
         "(binary or (binary and (unary not (ident a)) (unary not (ident b))) (unary ~ (ident "
         "c)))"},
        {"a.b.c(1,)[0]", "(index (call c (member b (ident a)) (args (lit 1))) (lit 0))"},
        {"y = fn(x) { return x }(3)",
         "(assign y (call (fn (params x) (body (return (ident x)))) (args (lit 3))))"},
        {"fn(x) { }(3)", "(fn (params x))\n(lit 3)"},
        {"fn (a, b,) { }", "(fn (params a b))"},
        {"fn add(a, b) { return\n a + b }",
         "(fn add (params a b) (body (return (binary + (ident a) (ident b)))))"},
        {"fn f() { return }", "(fn f (body (return)))"},
        {"while i < 3 { i += 1; break; continue }",
         "(while (binary < (ident i) (lit 3)) (body (compound i += (lit 1)) (break) (continue)))"},
        {"for i = 0; i < n; i += 1 { }",
         "(for (assign i (lit 0)) (binary < (ident i) (ident n)) (compound i += (lit 1)))"},
        {"for k in m { print(k) }",
         "(forin k (ident m) (body (call (ident print) (args (ident k)))))"},
        {"try { throw 5 } catch e { }", "(try e (body (throw (lit 5))))"},
        {"try { } catch { err }", "(try err (else (ident err)))"},
        {"import \"math\"; import os", "(import math)\n(import os)"},
        {"[1, 2,]", "(array (args (lit 1) (lit 2)))"},
        {"m = {a: 1, \"b\": [],}", "(assign m (map (args (ident a) (lit 1) (lit \"b\") (array))))"},
        {"x = nil; y = true; z = false",
         "(assign x (lit nil))\n(assign y (lit true))\n(assign z (lit false))"},
        {"f()", "(call (ident f))"},
    };
    for (const Case& c : cases) {
        ASSERT_OK_AND_ASSIGN(auto stmts, parseSource(c.src));
        EXPECT_EQ(treeText(stmts), c.want) << "source: " << c.src;
    }
}

TEST(Parser, LiteralValues) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* src;
        ValueType type;
        int64_t i;
        double f;
    };
    const Case cases[] = {
        {"010", TypeInt, 8, 0},
        {"08", TypeInt, 0, 0},
        {"0x1F", TypeInt, 31, 0},
        {"0x", TypeInt, 0, 0},
        {"0", TypeInt, 0, 0},
        {"99999999999999999999", TypeInt, kMax, 0},
        {"0xFFFFFFFFFFFFFFFFFF", TypeInt, kMax, 0},
        {"\u0663", TypeInt, 0, 0},
        {"010.5", TypeFloat, 0, 10.5},
        {"1.5e3", TypeFloat, 0, 1500.0},
        {"1e", TypeFloat, 0, 0.0},
        {"2.", TypeFloat, 0, 2.0},
        {"1e999", TypeFloat, 0, std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        ASSERT_OK_AND_ASSIGN(auto stmts, parseSource(c.src));
        ASSERT_EQ(stmts.size(), 1u) << c.src;
        const Node& lit = stmts[0];
        ASSERT_EQ(lit.Kind, NodeLiteral) << c.src;
        EXPECT_EQ(lit.Value->Type, c.type) << c.src;
        EXPECT_EQ(lit.Value->Int, c.i) << c.src;
        EXPECT_EQ(lit.Value->Float, c.f) << c.src;
    }
}

TEST(Parser, NilLiteralIsTheSharedNilAndOtherLiteralsAreFresh) {
    ASSERT_OK_AND_ASSIGN(auto stmts, parseSource("nil nil 1 1"));
    EXPECT_EQ(stmts[0].Value, Nil());
    EXPECT_EQ(stmts[1].Value, Nil());
    EXPECT_NE(stmts[2].Value, stmts[3].Value);
}

TEST(Parser, Errors) {
    struct Case {
        const char* src;
        const char* want;
    };
    const Case cases[] = {
        {";", "line 1:1: unexpected token ';'"},
        {"if a { } else if b { }", "line 1: expected token 38, got if"},
        {"x = 2 ** 3 ** 4", "line 1:12: unexpected token '**'"},
        {"x = (2 ** 3 ** 4)", "line 1: expected token 35, got **"},
        {"a.b = 1", "line 1:5: unexpected token '='"},
        {"a[0] += 1", "line 1:6: unexpected token '+='"},
        {"x = 1 = 2", "line 1:7: unexpected token '='"},
        {"let x\ny", "line 2: expected token 28, got y"},
        {"import 5", "line 1: import: expected module name"},
        {"\nimport", "line 2: import: expected module name"},
        {"for (i = 0; i < 3; i += 1) { }", "line 1: expected token 35, got ="},
        {"for i = 0, i < 3; i += 1 { }", "line 1: expected token 43, got ,"},
        {"for let i = 0; i < 3; i += 1 { }", "line 1:5: unexpected token 'let'"},
        {"{a: 1}", "line 1:3: unexpected token ':'"},
        {"fn f() {\n  x = 1\n", "line 3: expected token 39, got "},
        {"x = ", "line 1:5: unexpected token ''"},
        {"a -> b", "line 1:3: unexpected token '->'"},
        {"else { }", "line 1:1: unexpected token 'else'"},
        {"fn f(1) { }", "line 1: expected token 4, got 1"},
        {"x = [1, 2", "line 1: expected token 37, got "},
    };
    for (const Case& c : cases)
        EXPECT_THAT(parseSource(c.src), HasErrorText(c.want)) << "source: " << c.src;
}

TEST(Parser, AZeroTokenListEndsAtTheFirstMissingToken) {
    // Tokens without TokEOF at their end read as TokEOF at line 0 past the end.
    EXPECT_THAT(Parse({Token{TokIdent, "f", 1, 1}, Token{TokLParen, "(", 1, 2}}),
                HasErrorText("line 0: expected token 35, got "));
    ASSERT_OK_AND_ASSIGN(auto none, Parse({}));
    EXPECT_TRUE(none.empty());
}

// Nesting of every kind that recurses or builds a deep tree is refused at the same bound
// with a "line " error, far below what would exhaust the parsing thread's stack, while
// nesting within the bound parses.
TEST(Parser, NestingIsBounded) {
    auto repeat = [](std::string_view s, int n) {
        std::string out;
        for (int i = 0; i < n; i++) out += s;
        return out;
    };
    struct Case {
        const char* name;
        std::string deep;
        std::string fine;
    };
    const Case cases[] = {
        {"parentheses", "x = " + repeat("(", 100000) + "1" + repeat(")", 100000),
         "x = " + repeat("(", 50) + "1" + repeat(")", 50)},
        {"arrays", "x = " + repeat("[", 100000), "x = " + repeat("[", 50) + repeat("]", 50)},
        {"maps", "x = " + repeat("{a: ", 100000),
         "x = " + repeat("{a: ", 50) + "1" + repeat("}", 50)},
        {"blocks", repeat("{", 100000), repeat("{", 50) + repeat("}", 50)},
        {"prefix operators", "x = " + repeat("-", 100000) + "1", "x = " + repeat("- ", 50) + "1"},
        {"operator chains", "x = 1" + repeat(" + 1", 100000), "x = 1" + repeat(" + 1", 50)},
        {"call chains", "f" + repeat("()", 100000), "f" + repeat("()", 50)},
        {"member chains", "a" + repeat(".b", 100000), "a" + repeat(".b", 50)},
        {"elif chains", "if a { }" + repeat(" elif a { }", 100000),
         "if a { }" + repeat(" elif a { }", 50)},
        {"functions", repeat("fn() {", 100000), repeat("fn() {", 40) + repeat("}", 40)},
    };
    for (const Case& c : cases) {
        auto deep = parseSource(c.deep);
        ASSERT_FALSE(deep.ok()) << c.name;
        EXPECT_EQ(deep.error().Message().rfind("line 1:", 0), 0u)
            << c.name << ": " << deep.error().Message();
        EXPECT_NE(deep.error().Message().find("nesting deeper than 200 levels"), std::string::npos)
            << c.name << ": " << deep.error().Message();
        EXPECT_TRUE(parseSource(c.fine).ok()) << c.name;
    }
}

// The deepest program the bound lets through parses on half the default task stack, even
// in a sanitized debug build, so the bound, not the stack, is what stops a deep program.
TEST(Parser, TheDeepestAcceptedProgramFitsASmallStack) {
    std::string src =
        "x = " + std::string(kMaxNesting - 1, '(') + "1" + std::string(kMaxNesting - 1, ')');
    bool parsed = false;
    {
        ASSERT_OK_AND_ASSIGN(
            auto task,
            base::Task::Start(
                "deep-parse", [&](base::CancelToken&) { parsed = parseSource(src).ok(); },
                size_t{4} << 20));
        task.Join();
    }
    EXPECT_TRUE(parsed);
}

}  // namespace
}  // namespace zelko::lang
