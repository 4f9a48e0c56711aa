#include <gtest/gtest.h>

#include "base/testing.h"
#include "platform/lang/token.h"

namespace zelko::lang {
namespace {

using base::testing::HasErrorText;

// "type:text@line:col" for each token, so a table row states the whole token list.
std::string describe(const std::vector<Token>& toks) {
    std::string out;
    for (const Token& t : toks) {
        if (!out.empty()) out += ' ';
        out += std::to_string(t.Type) + ":" + t.Str + "@" + std::to_string(t.Line) + ":" +
               std::to_string(t.Col);
    }
    return out;
}

TEST(Lexer, Tokens) {
    struct Case {
        const char* src;
        const char* want;
    };
    const Case cases[] = {
        {"", "0:@1:1"},
        {"  // only a comment\n# and another", "0:@2:14"},
        {"x\n", "4:x@1:1 0:@2:1"},
        {"a\n\tb", "4:a@1:1 4:b@2:2 0:@2:3"},
        {"1.2.3", "2:1.2@1:1 41:.@1:4 1:3@1:5 0:@1:6"},
        {"1.foo", "2:1.@1:1 4:foo@1:3 0:@1:6"},
        {"1e", "2:1e@1:1 0:@1:3"},
        {"1e+5 2E-3", "2:1e+5@1:1 2:2E-3@1:6 0:@1:10"},
        {"12ab", "1:12@1:1 4:ab@1:3 0:@1:5"},
        {"0x 0x1F 0X1", "1:0x@1:1 1:0x1F@1:4 1:0@1:9 4:X1@1:10 0:@1:12"},
        {"! not && and || or",
         "21:!@1:1 21:not@1:3 19:&&@1:7 19:and@1:10 20:||@1:14 20:or@1:17 0:@1:19"},
        {"**= <<= ->", "12:**@1:1 28:=@1:3 26:<<@1:5 28:=@1:7 44:->@1:9 0:@1:11"},
        {"+ += - -= * *= / /= % %= == != < <= > >= >> & | ^ ~",
         "7:+@1:1 29:+=@1:3 8:-@1:6 30:-=@1:8 9:*@1:11 31:*=@1:13 10:/@1:16 32:/=@1:18 11:%@1:21 "
         "33:%=@1:23 13:==@1:26 14:!=@1:29 15:<@1:32 16:<=@1:34 17:>@1:37 18:>=@1:39 27:>>@1:42 "
         "22:&@1:45 23:|@1:47 24:^@1:49 25:~@1:51 0:@1:52"},
        {"()[]{},.:;",
         "34:(@1:1 35:)@1:2 36:[@1:3 37:]@1:4 38:{@1:5 39:}@1:6 40:,@1:7 41:.@1:8 42::@1:9 "
         "43:;@1:10 0:@1:11"},
        {"if else elif while for in fn return break continue let try catch throw import",
         "45:if@1:1 46:else@1:4 47:elif@1:9 48:while@1:14 49:for@1:20 50:in@1:24 51:fn@1:27 "
         "52:return@1:30 53:break@1:37 54:continue@1:43 55:let@1:52 56:try@1:56 57:catch@1:60 "
         "58:throw@1:66 59:import@1:72 0:@1:78"},
        {"true false nil True If",
         "5:true@1:1 5:false@1:6 6:nil@1:12 4:True@1:16 4:If@1:21 0:@1:23"},
        {"x//c\ny", "4:x@1:1 4:y@2:1 0:@2:2"},
        {"x/ /c", "4:x@1:1 10:/@1:2 10:/@1:4 4:c@1:5 0:@1:6"},
        {"a /* b\nc */ d", "4:a@1:1 4:d@2:6 0:@2:7"},
        {"a /* never closed\n", "4:a@1:1 0:@2:1"},
        {"tiếng Ёж_1", "4:tiếng@1:1 4:Ёж_1@1:7 0:@1:11"},
        {"\u0663\u0664", "1:\u0663\u0664@1:1 0:@1:3"},
        {"\"a\\x41b\"", "3:aAb@1:1 0:@1:9"},
        {"\"\\q\\n\\t\\\\\\\"\\'\"", "3:\\q\n\t\\\"'@1:1 0:@1:15"},
        {"'say \"hi\"' \"it's\"", "3:say \"hi\"@1:1 3:it's@1:12 0:@1:18"},
        {"\"a\\\nb\" c", "3:a\\\nb@1:1 4:c@2:4 0:@2:5"},
        {"\"\\xZZ!\" \"\\x4\"x\"", "3:!@1:1 3:x@1:9 0:@1:16"},
        {"`raw \\n\nline`", "3:raw \\n\nline@1:1 0:@2:6"},
        {"\"a\xff\"", "3:a\xef\xbf\xbd@1:1 0:@1:5"},
    };
    for (const Case& c : cases) {
        ASSERT_OK_AND_ASSIGN(auto toks, Tokenize(c.src));
        EXPECT_EQ(describe(toks), c.want) << "source: " << c.src;
    }
}

TEST(Lexer, NulEscapeKeepsTheByte) {
    ASSERT_OK_AND_ASSIGN(auto toks, Tokenize("\"a\\0b\""));
    EXPECT_EQ(toks[0].Str, std::string("a\0b", 3));
}

TEST(Lexer, Errors) {
    struct Case {
        const char* src;
        const char* want;
    };
    const Case cases[] = {
        {"x = 1 ?", "line 1:7: unexpected character '?'"},
        {"\n  $", "line 2:3: unexpected character '$'"},
        {"a \\ b", "line 1:3: unexpected character '\\'"},
        {"\f", "line 1:1: unexpected character '\f'"},
        {"\v", "line 1:1: unexpected character '\v'"},
        {"a\u00a0b", "line 1:2: unexpected character '\u00a0'"},
        {"\xff", "line 1:1: unexpected character '\xef\xbf\xbd'"},
        {"x\n\"open\nstill open", "line 2: unterminated string"},
        {"'ends in a backslash\\", "line 1: unterminated string"},
        {"\n\n`raw", "line 3: unterminated raw string"},
    };
    for (const Case& c : cases)
        EXPECT_THAT(Tokenize(c.src), HasErrorText(c.want)) << "source: " << c.src;
}

}  // namespace
}  // namespace zelko::lang
