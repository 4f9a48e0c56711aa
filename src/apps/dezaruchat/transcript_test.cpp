/*
 * Checks the text layout with tables of inputs and exact results. Whole rows and whole blocks are
 * compared, so a wrong role or flag fails a case just as wrong text does. The loops use EXPECT,
 * which lets the remaining cases run after a failure, and each failure prints the case's name or
 * input.
 */
#include "apps/dezaruchat/transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelko::dezaruchat {
namespace {

using Rows = std::vector<std::string>;

TEST(Wrap, BreaksAtTheLastBlankWithinTheWidth) {
    struct Case {
        const char* text;
        int width;
        Rows rows;
    };
    // In "one two three" at 8 the character at index 8 is a "t", so the search steps back to the
    // blank at 7 and the first row is "one two". The accented words are 5 characters but 6 bytes
    // long, so counting bytes would break them. Width 0 is taken as 1 and gives one character a
    // row.
    const Case cases[] = {
        {"hello world", 5, {"hello", "world"}},
        {"abcdefgh", 3, {"abc", "def", "gh"}},
        {"abcde", 5, {"abcde"}},
        {"", 5, {""}},
        {"a\n\nb", 5, {"a", "", "b"}},
        // Blanks around a break are dropped from both rows.
        {"ab   cd", 3, {"ab", "cd"}},
        {"one two three", 8, {"one two", "three"}},
        // The blank just beyond the width is a break point too.
        {"abc def", 3, {"abc", "def"}},
        // Only the blank breaks; a tab is a character like any other.
        {"ab\tcd", 3, {"ab\t", "cd"}},
        // Characters, not bytes.
        {"h\xC3\xA9llo w\xC3\xB6rld", 5, {"h\xC3\xA9llo", "w\xC3\xB6rld"}},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         5,
         {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}},
        {"ab", 0, {"a", "b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Wrap(c.text, c.width), c.rows) << c.text << " at " << c.width;
    }
}

// Only a count of 1 takes the singular; 0 takes the plural. Without a tag the text starts directly
// with "code".
TEST(CodeMarker, TagAndUnit) {
    EXPECT_EQ(CodeMarker("go", 3), "[go code, 3 lines]");
    EXPECT_EQ(CodeMarker("py", 1), "[py code, 1 line]");
    EXPECT_EQ(CodeMarker("", 1), "[code, 1 line]");
    EXPECT_EQ(CodeMarker("", 0), "[code, 0 lines]");
}

// Mirrors the rule under test: every role except "assistant" is labelled "you", while the row
// keeps the turn's real role.
Line label(const char* role) {
    return Line{std::string(role) == "assistant" ? "brol" : "you", role, true, false};
}
// Also builds the empty row that closes each turn, which carries that turn's role and neither
// flag.
Line row(const char* text, const char* role) {
    return Line{text, role, false, false};
}
// The role is fixed because only the assistant's fences become markers.
Line marker(const char* text) {
    return Line{text, "assistant", false, true};
}

TEST(Transcript, Rows) {
    struct Case {
        const char* name;
        std::vector<dezaru::Turn> turns;
        std::string pending;
        int width;
        std::vector<Line> rows;
    };
    // The marker "[go code, 2 lines]" is 18 characters long and is expected whole at width 5,
    // which shows that markers bypass Wrap. In the case with two blocks the second fence closes
    // the first block, so the third one opens a new block. A last case passes width 0, where the
    // one-character text "x" still fits its row.
    const Case cases[] = {
        {"nothing at all", {}, "", 40, {}},
        {"a question and its answer, wrapped",
         {{"user", "hi"}, {"assistant", "hello world"}},
         "",
         5,
         {label("user"), row("hi", "user"), row("", "user"), label("assistant"),
          row("hello", "assistant"), row("world", "assistant"), row("", "assistant")}},
        {"a code block is one marker row, not wrapped",
         {{"assistant", "Here:\n```go\nfmt.Println(1)\nx := 2\n```\nDone."}},
         "",
         5,
         {label("assistant"), row("Here:", "assistant"), marker("[go code, 2 lines]"),
          row("Done.", "assistant"), row("", "assistant")}},
        {"a block without its closing fence runs to the end",
         {{"assistant", "```\na\nb"}},
         "",
         40,
         {label("assistant"), marker("[code, 2 lines]"), row("", "assistant")}},
        {"an empty block and a one-line block",
         {{"assistant", "```\n```\n```sh\nls\n```"}},
         "",
         40,
         {label("assistant"), marker("[code, 0 lines]"), marker("[sh code, 1 line]"),
          row("", "assistant")}},
        {"the user's fences are plain text",
         {{"user", "```go\nx\n```"}},
         "",
         40,
         {label("user"), row("```go", "user"), row("x", "user"), row("```", "user"),
          row("", "user")}},
        {"backquotes inside lines are plain text",
         {{"assistant", "use ``` here\nand ```there"}},
         "",
         40,
         {label("assistant"), row("use ``` here", "assistant"), row("and ```there", "assistant"),
          row("", "assistant")}},
        {"the pending answer follows the turns",
         {{"user", "q"}},
         "par",
         40,
         {label("user"), row("q", "user"), row("", "user"), label("assistant"),
          row("par", "assistant"), row("", "assistant")}},
        {"a role other than the assistant's is labelled you",
         {{"system", "x"}},
         "",
         0,
         {Line{"you", "system", true, false}, row("x", "system"), row("", "system")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Transcript(c.turns, c.pending, c.width), c.rows) << c.name;
    }
}

TEST(LastCode, TheLastBlockOfTheLastTextThatHasOne) {
    struct Case {
        const char* name;
        std::vector<dezaru::Turn> turns;
        std::string pending;
        CodeBlock want;
    };
    // The expected values are tag, code and Found. An empty block differs from no block only
    // through its tag and Found, so both need checking. The tag "JSON" loses its blanks but keeps
    // its letter case. The pending text in one case has no closing fence, as happens while an
    // answer is still arriving, and its block still wins over the finished one.
    const Case cases[] = {
        {"none", {{"assistant", "no code here"}}, "", {"", "", false}},
        {"the later block wins",
         {{"assistant", "```go\nold\n```"},
          {"user", "again"},
          {"assistant", "```py\na\nb\n```\nx"}},
         "",
         {"py", "a\nb", true}},
        {"a later answer without a block keeps the earlier one",
         {{"assistant", "```c\nint x;\n```"}, {"user", "thanks"}, {"assistant", "welcome"}},
         "",
         {"c", "int x;", true}},
        {"the pending answer's block wins",
         {{"assistant", "```go\nold\n```"}},
         "so far:\n```sh\necho hi",
         {"sh", "echo hi", true}},
        {"the user's blocks do not count",
         {{"assistant", "```go\nmine\n```"}, {"user", "```py\nyours\n```"}},
         "",
         {"go", "mine", true}},
        {"no closing fence: every line after the opening one",
         {{"assistant", "```\na\n\nb"}},
         "",
         {"", "a\n\nb", true}},
        {"the tag is trimmed", {{"assistant", "```  JSON \n{}\n```"}}, "", {"JSON", "{}", true}},
        {"an empty block is found", {{"assistant", "```md\n```"}}, "", {"md", "", true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LastCode(c.turns, c.pending), c.want) << c.name;
    }
}

}  // namespace
}  // namespace zelko::dezaruchat
