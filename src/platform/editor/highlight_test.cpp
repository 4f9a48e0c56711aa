#include "platform/editor/highlight.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/editor/highlight_testing.h"

namespace zelko::editor {
namespace {

using editor::testing::StripColour;

struct Case {
    const char* line;
    const char* want;
};

TEST(HighlightTarvesh, ColoursEachClass) {
    const Case cases[] = {
        {"let x = 10 # note", "\x1b[94mlet\x1b[0m x = \x1b[92m10\x1b[0m \x1b[90m# note\x1b[0m"},
        {"s = \"a\\\"b\" + 1", "s = \x1b[93m\"a\\\"b\"\x1b[0m + \x1b[92m1\x1b[0m"},
        {"x = 'open", "x = \x1b[93m'open\x1b[0m"},
        {"a / b // c", "a / b \x1b[90m// c\x1b[0m"},
        {"throw import catch", "throw import \x1b[94mcatch\x1b[0m"},
        {"1.5 3_000 1.2.3 1e5",
         "\x1b[92m1.5\x1b[0m \x1b[92m3_000\x1b[0m \x1b[92m1.2.3\x1b[0m \x1b[92m1\x1b[0me5"},
        {"x1 = \"#not\"", "x1 = \x1b[93m\"#not\"\x1b[0m"},
        {"fn été() { return nil }",
         "\x1b[94mfn\x1b[0m été() { \x1b[94mreturn\x1b[0m \x1b[94mnil\x1b[0m }"},
        {"If Else", "If Else"},
        {"\"ends in backslash\\", "\x1b[93m\"ends in backslash\\\x1b[0m"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(highlightLine(c.line), c.want) << c.line;
}

TEST(HighlightGo, ColoursTokensAndKeepsBlanks) {
    const Case cases[] = {
        {"x := 1 // one", "x := \x1b[92m1\x1b[0m \x1b[90m// one\x1b[0m"},
        {"   ", "   "},
        {"\t", "\t"},
        {"func f() string { return \"s\" + `r` }",
         "\x1b[94mfunc\x1b[0m f() string { \x1b[94mreturn\x1b[0m \x1b[93m\"s\"\x1b[0m + "
         "\x1b[93m`r`\x1b[0m }"},
        {"c := 'x' /* c */ + 0x1p-2i",
         "c := \x1b[93m'x'\x1b[0m \x1b[90m/* c */\x1b[0m + "
         "\x1b[92m0x1p-2i\x1b[0m"},
        {"var ok = true && nil == nil", "\x1b[94mvar\x1b[0m ok = true && nil == nil"},
        {"s := \"open", "s := \x1b[93m\"open\x1b[0m"},
    };
    for (const auto& c : cases) EXPECT_EQ(HighlightGoLine(c.line), c.want) << c.line;
}

TEST(HighlightGo, TokenBoundaries) {
    struct TokCase {
        const char* line;
        std::vector<GoToken> want;
    };
    using enum TokenClass;
    const TokCase cases[] = {
        {"a&^=b", {{0, 1, Plain}, {1, 4, Plain}, {4, 5, Plain}}},
        {"x<<=1...", {{0, 1, Plain}, {1, 4, Plain}, {4, 6, Number}, {6, 7, Plain}, {7, 8, Plain}}},
        {".5e+3i", {{0, 6, Number}}},
        {"0b1_0.x", {{0, 6, Number}, {6, 7, Plain}}},
        {"a...b", {{0, 1, Plain}, {1, 4, Plain}, {4, 5, Plain}}},
        {"ch <- v", {{0, 2, Plain}, {3, 5, Plain}, {6, 7, Plain}}},
        {"@é\x80", {{0, 1, Plain}, {1, 3, Plain}, {3, 4, Plain}}},
        {"\xEF\xBB\xBFpackage", {{3, 10, Keyword}}},
    };
    for (const auto& c : cases) EXPECT_EQ(GoLineTokens(c.line), c.want) << c.line;
}

TEST(Highlight, PicksByLanguageAndStripsBackToTheLine) {
    EXPECT_EQ(Highlight("# x", "go"), "# x");
    EXPECT_EQ(Highlight("# x", "tarvesh"), "\x1b[90m# x\x1b[0m");
    EXPECT_EQ(Highlight("# x", "Go"), "\x1b[90m# x\x1b[0m");
    for (const char* line : {"let s = \"a // b\" # c", "for i in 0..10 { print(i) }",
                             "import \"fmt\" // x", "x := `raw` + 'q' /* open", "日本語 = 3"}) {
        EXPECT_EQ(StripColour(highlightLine(line)), line);
        EXPECT_EQ(StripColour(HighlightGoLine(line)), line);
    }
}

}  // namespace
}  // namespace zelko::editor
