/*
 * Checks the lexer by running short scripts through it and comparing the results with expected
 * values. Most token cases go through a helper that turns a whole stream into one line of text, so
 * a table row is just a source and its rendering. That text does not show every kind or position,
 * so separate tests read tokens one at a time. The rest cover escape decoding, the compound
 * assignment mapping and very long stretches of skipped input.
 */
#include "web/js/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strconv.h"

namespace zelko::js {
namespace {

// Tokens as text, one word a token: names bare, keywords as kw:word, numbers as #text,
// strings quoted, templates in backticks, regular expressions as /pattern/flags (flags empty
// for an unterminated one), punctuators as spelled.
std::string tokens(std::string_view src) {
    // A fresh lexer for each source, so the first slash is judged with no token before it.
    lexer l = newLexer(src);
    std::string out;
    // The limit turns a stream that never ends into a failed comparison instead of a hang; sources
    // here must give fewer than 1000 tokens.
    for (int guard = 0; guard < 1000; ++guard) {
        const token t = l.lex();
        if (t.kind == tokEOF) return out;
        if (!out.empty()) out += ' ';
        switch (t.kind) {
            case tokIdent:
                out += t.val;
                break;
            case tokNum:
                out += "#" + std::string(t.val);
                break;
            case tokStr:
                // Quoting shows the decoded value, with line breaks and quotes escaped in the
                // output.
                out += base::strconv::Quote(t.val);
                break;
            case tokTemplate:
                out += "`" + std::string(t.val) + "`";
                break;
            case tokRegex: {
                const size_t nul = t.val.find('\0');
                // A missing separator returns at once with a marker that no expected text
                // contains, so the case fails visibly.
                if (nul == std::string_view::npos) return out + "(no nul)";
                out += "/" + std::string(t.val.substr(0, nul)) + "/" +
                       std::string(t.val.substr(nul + 1));
                break;
            }
            default:
                // The text comes from the source and not from the kind, so "let" prints as kw:let
                // although it shares its kind with "var".
                if (isKeyword(t.kind)) out += "kw:";
                out += t.val;
        }
    }
    return out + " (no end)";
}

TEST(Lexer, Tokens) {
    struct tc {
        std::string src;
        std::string want;
    };
    // Several rows fix where a token stops. In "x = /[/]\//g.y" the first inner slash is in a
    // class and the second is escaped, so the third closes the pattern and the dot ends the flags.
    // "a-----b" splits greedily into "--", "--" and "-". Rows holding a NUL pass an explicit
    // length, as the string would otherwise end at that byte.
    const std::vector<tc> cases = {
        {"", ""},
        {" \t\r\n\f\v\x01\x1f\x7f", ""},
        // Division or regular expression, by the token before.
        {"a/b/c", "a / b / c"},
        {"x = /a+b/gi", "x = /a+b/gi"},
        {"}/a/", "} /a/"},
        {"/a/ 1", "/a/ #1"},
        {"(/a/g", "( /a/g"},
        {"a++/2", "a ++ / #2"},
        {"1/2", "#1 / #2"},
        {"a /= 2", "a /= #2"},
        {")/x/", ") / x /"},
        {"]/x/", "] / x /"},
        {"x = /[/]\\//g.y", "x = /[/]\\//g . y"},
        {"x = /ab\ncd", "x = /ab/ cd"},
        {"x = /ab", "x = /ab/"},
        {"x = /a/Gi", "x = /a/ Gi"},
        {"x = /a\\", "x = /a\\/"},
        // Optional chaining against a conditional with a fraction.
        {"a?.5:1", "a ? #.5 : #1"},
        {"a?.b", "a ?. b"},
        {"a ?? b ?\?= c ?", "a ?? b ?\?= c ?"},
        // Numbers.
        {"1e5 1E+5 2.5e-3", "#1e5 #1E+5 #2.5e-3"},
        {"1e", "#1 e"},
        {"1e+", "#1 e +"},
        {"0b1 1_000 10n 010", "#0 b1 #1 _000 #10 n #010"},
        {"0x 0xFFz 0X1f", "#0x #0xFF z #0X1f"},
        {"5. .5 5..x", "#5. #.5 #5. . x"},
        // Words.
        {"let var const undefined of async static get set yield import",
         "kw:let kw:var kw:const kw:undefined of async static get set yield import"},
        {"if in do new try for void true this case else null throw while false super catch "
         "class await break switch typeof delete return default extends finally continue "
         "function instanceof",
         "kw:if kw:in kw:do kw:new kw:try kw:for kw:void kw:true kw:this kw:case kw:else kw:null "
         "kw:throw kw:while kw:false kw:super kw:catch kw:class kw:await kw:break kw:switch "
         "kw:typeof kw:delete kw:return kw:default kw:extends kw:finally kw:continue "
         "kw:function kw:instanceof"},
        {"If NULL lets $a _b a1", "If NULL lets $a _b a1"},
        {"#x # #1", "#x # #1"},
        {"caf\xC3\xA9", "caf\xC3"},
        {"a \xC2\xA0 b", "a \xC2 b"},
        {"\xEF\xBB\xBFx", "\xEF x"},
        {"\xAA\xB5\xBA\xBB", "\xAA\xB5\xBA"},
        {"@a \\ b", "a b"},
        // Strings.
        {"'a\\u0041' \"q\\q\" 'x\\uZZ'", "\"aA\" \"qq\" \"xuZZ\""},
        {"'a\\\nb'", "\"a\\nb\""},
        {"'it\\'s' \"say \\\"hi\\\"\"", "\"it's\" \"say \\\"hi\\\"\""},
        {"'line\nbreak'", "\"line\\nbreak\""},
        {"'abc", "\"abc\""},
        {"'abc\\", "\"abc\\\\\""},
        // Templates keep their raw text; braces in substitutions are counted.
        {"`a${ {b} }c`", "`a${ {b} }c`"},
        {"`x\\`y` z", "`x\\`y` z"},
        {"`a${`b`}c` d", "`a${`b`}c` d"},
        {"`a{b}` c", "`a{b}` c"},
        {"`abc", "`abc`"},
        // Comments.
        {"a // c\nb /* x */ c", "a b c"},
        {"a /* never closed", "a"},
        {"a //", "a"},
        {"a /**/ b", "a b"},
        // A NUL byte ends the stream, inside a token too.
        {std::string("a\0b", 3), "a"},
        {std::string("'a\0b' c", 7), "\"a\""},
        {std::string("`a\0b` c", 7), "`a`"},
        {std::string("/* \0 */ c", 9), ""},
        // Punctuators, longest first.
        {">>>= >>> >>= >> >= > <<= << <= <", ">>>= >>> >>= >> >= > <<= << <= <"},
        {"=== == => = !== != !", "=== == => = !== != !"},
        {"**= ** *= * &&= && &= & ||= || |= |", "**= ** *= * &&= && &= & ||= || |= |"},
        {"^= ^ %= % ++ += + -- -= - ~ ... . ( ) { } [ ] ; , :",
         "^= ^ %= % ++ += + -- -= - ~ ... . ( ) { } [ ] ; , :"},
        {"a-----b", "a -- -- - b"},
        {"a?.?b", "a ?. ? b"},
        {"a....b", "a ... . b"},
    };
    // The source is printed quoted on failure, since many rows differ only in control bytes or
    // escapes.
    for (const tc& c : cases) EXPECT_EQ(tokens(c.src), c.want) << base::strconv::Quote(c.src);
}

// Compares kinds directly, which the text rendering cannot do for "let" and "var".
TEST(Lexer, KindsOfWords) {
    lexer l = newLexer("/r/ let var of undefined #p 1 's' `t`");
    // "of" and "#p" are plain names here, while "undefined" has a kind of its own.
    const std::vector<tokenKind> want = {tokRegex, tokVar, tokVar, tokIdent,    tokUndefined,
                                         tokIdent, tokNum, tokStr, tokTemplate, tokEOF};
    for (tokenKind k : want) EXPECT_EQ(l.lex().kind, k);
    EXPECT_TRUE(isWordToken(token{.kind = tokClass, .val = "class", .pos = 0}));
    EXPECT_FALSE(isWordToken(token{.kind = tokIdent, .val = "x", .pos = 0}));
    // Non-empty text is not enough: the kind must be a keyword as well.
    EXPECT_FALSE(isWordToken(token{.kind = tokStrictEq, .val = "===", .pos = 0}));
}

TEST(Lexer, PositionsAndTheEnd) {
    // The length of 17 is given because the literal holds a NUL at index 15, and a view made from
    // the bare literal would stop there. The trailing "e" shows that nothing after the NUL is
    // read.
    lexer l = newLexer(std::string_view("ab  /* c */ 'd'\0e", 17));
    token t = l.lex();
    EXPECT_EQ(t.pos, 0u);
    t = l.lex();
    EXPECT_EQ(t.kind, tokStr);
    // The blanks and the comment fill indexes 2 to 11, so the opening quote is at 12.
    EXPECT_EQ(t.pos, 12u);
    // Asking again at the end must give the same empty token and leave the position on the NUL.
    for (int i = 0; i < 3; ++i) {
        t = l.lex();
        EXPECT_EQ(t.kind, tokEOF);
        EXPECT_EQ(t.val, "");
        EXPECT_EQ(l.pos, 15u);
    }
    // Positions add the base to the local index: "y" is at index 2 of this text, so it reports
    // 102.
    lexer sub = newLexerAt("x y", 100);
    EXPECT_EQ(sub.lex().pos, 100u);
    EXPECT_EQ(sub.lex().pos, 102u);
}

TEST(Lexer, DecodeEscapes) {
    struct tc {
        std::string in;
        std::string want;
    };
    const std::vector<tc> cases = {
        {"plain", "plain"},
        {"\\0", std::string(1, '\0')},
        {"\\b\\f\\n\\r\\t\\v", "\b\f\n\r\t\v"},
        {"\\u0041\\u00e9\\u20AC", "A\xC3\xA9\xE2\x82\xAC"},
        {"\\x41\\x80\\xff", "A\xC2\x80\xC3\xBF"},
        {"\\ud83d\\ude00", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\\u{41}", "u{41}"},
        {"\\u004", "u004"},
        {"\\x4", "x4"},
        {"\\xZZ", "xZZ"},
        {"\\q\\'\\\"\\\\\\`\\$", "q'\"\\`$"},
        {"a\\\nb", "a\nb"},
        {"end\\", "end\\"},
    };
    for (const tc& c : cases) {
        EXPECT_EQ(decodeEscapes(c.in), c.want) << base::strconv::Quote(c.in);
    }
}

TEST(Lexer, CompoundAssignmentTable) {
    // The last rows expect tokEOF: the logical assignments, plain "=" and an operator that assigns
    // nothing.
    const std::vector<std::pair<tokenKind, tokenKind>> table = {
        {tokPlusAssign, tokPlus},
        {tokMinusAssign, tokMinus},
        {tokStarAssign, tokStar},
        {tokSlashAssign, tokSlash},
        {tokPercentAssign, tokPercent},
        {tokStarStarAssign, tokStarStar},
        {tokAmpAssign, tokAmp},
        {tokPipeAssign, tokPipe},
        {tokCaretAssign, tokCaret},
        {tokShlAssign, tokShl},
        {tokShrAssign, tokShr},
        {tokUShrAssign, tokUShr},
        {tokNullishAssign, tokEOF},
        {tokAndAssign, tokEOF},
        {tokOrAssign, tokEOF},
        {tokAssign, tokEOF},
        {tokPlus, tokEOF},
    };
    for (const auto& [assign, op] : table) EXPECT_EQ(compoundOp(assign), op) << assign;
}

// Comments and bytes that start no token are skipped in a loop: a megabyte of them costs no
// stack.
TEST(Lexer, LongRunsOfSkippedText) {
    std::string src;
    // Each round adds a complete empty comment of 4 bytes, 1,000,000 bytes in all.
    for (int i = 0; i < 250000; ++i) src += "/**/";
    // "@" starts no token, so these 1,048,576 bytes are dropped one by one before the "x".
    src += std::string(1 << 20, '@') + "x";
    lexer l = newLexer(src);
    // This single call has to cross both runs, so a lexer that called itself for each skipped item
    // would nest over a million levels deep.
    const token t = l.lex();
    EXPECT_EQ(t.kind, tokIdent);
    EXPECT_EQ(t.val, "x");
    EXPECT_EQ(l.lex().kind, tokEOF);
}

}  // namespace
}  // namespace zelko::js
