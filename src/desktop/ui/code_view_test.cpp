#include "desktop/ui/code_view.h"

#include <gtest/gtest.h>

#include "desktop/ui/internal/lines.h"
#include "desktop/ui/ui_testing.h"

namespace zelko::ui {
namespace {

using namespace testing;  // the toolkit's test helpers

constexpr framebuffer::Color kComment = 0xFF5D7388, kNumber = 0xFF54D07E, kString = 0xFFE3B341,
                             kKeyword = 0xFF4F9DFF;

// The colours inked in the 8-pixel cell of each character from x, on the row at y: one colour
// a cell (0 for a blank one).
std::vector<framebuffer::Color> cellColours(const framebuffer::FB& fb, int x, int y, int n) {
    std::vector<framebuffer::Color> out;
    for (int i = 0; i < n; i++) {
        framebuffer::Color seen = 0;
        for (int py = y; py < y + 8; py++) {
            for (int px = x + 8 * i; px < x + 8 * i + 8; px++) {
                const framebuffer::Color c = PixelAt(fb, px, py);
                if (c != 0 && seen != 0 && c != seen) {
                    ADD_FAILURE() << "two colours in cell " << i;
                }
                seen = c != 0 ? c : seen;
            }
        }
        out.push_back(seen);
    }
    return out;
}

TEST(CodeView, SetTextSplitsLinesAndExpandsTabs) {
    CodeView v;
    v.top = 3;
    v.SetText("a\tb\n\nc\n");
    EXPECT_EQ(v.Lines, (std::vector<std::string>{"a    b", "", "c", ""}));
    EXPECT_EQ(v.top, 0);
    v.SetText("");
    EXPECT_EQ(v.Lines, (std::vector<std::string>{""}));
}

TEST(CodeView, ScrollStaysOnTheText) {
    CodeView v;
    v.SetText("1\n2\n3\n4\n5");
    const struct { int n, top; } steps[] = {{2, 2}, {10, 4}, {-1, 3}, {-10, 0}, {4, 4}};
    for (const auto& k : steps) {
        v.Scroll(k.n);
        EXPECT_EQ(v.top, k.top) << "Scroll(" << k.n << ")";
    }
    v.Lines.clear();
    v.top = 2;
    v.Scroll(1);
    EXPECT_EQ(v.top, 0);
}

TEST(CodeView, DiffColoursByTheFirstCharacters) {
    CodeView v;
    v.Diff = true;
    v.Lang = "go";  // no syntax colours in diff mode
    v.SetText("+++ b/f.go\n-func old\n  context\n x\nplain\n+added");
    v.SetRect(10, 5, 200, 50);  // five rows
    Screen s;
    v.Draw(s.canvas);
    EXPECT_EQ(PixelsOf(*s.fb, AddColor), InkOf(*s.fb, {Placed{14, 5, "+++ b/f.go"}}));
    EXPECT_EQ(PixelsOf(*s.fb, DelColor), InkOf(*s.fb, {Placed{14, 15, "-func old"}}));
    EXPECT_EQ(PixelsOf(*s.fb, DimColor), InkOf(*s.fb, {Placed{14, 25, "  context"}}));
    EXPECT_EQ(PixelsOf(*s.fb, TextColor),
              InkOf(*s.fb, {Placed{14, 35, " x"}, Placed{14, 45, "plain"}}));
}

TEST(CodeView, NumbersLinesAndColoursGo) {
    CodeView v;
    v.Lang = "go";
    v.SetText("package main\n\nfunc f() int { return 42 } // x\ns := \"hi\"");
    v.SetRect(0, 0, 320, 25);  // rows at 0, 10 and 20: the fourth line is not drawn
    Screen s;
    v.Draw(s.canvas);
    EXPECT_EQ(PixelsOf(*s.fb, DimColor),
              InkOf(*s.fb, {Placed{4, 0, "   1"}, Placed{4, 10, "   2"}, Placed{4, 20, "   3"}}));
    const framebuffer::Color K = kKeyword, T = TextColor, N = kNumber, C = kComment, S = kString,
                             _ = 0;
    EXPECT_EQ(cellColours(*s.fb, 40, 0, 12), (std::vector{K, K, K, K, K, K, K, _, T, T, T, T}));
    EXPECT_EQ(cellColours(*s.fb, 40, 20, 31),
              (std::vector{K, K, K, K, _, T, T, T, _, T, T, T, _, T, _, K,
                           K, K, K, K, K, _, N, N, _, T, _, C, C, _, C}));
    EXPECT_TRUE(PixelsOf(*s.fb, kString).empty());

    // Scrolled by one, the numbers follow the lines.
    v.Scroll(1);
    Screen t;
    v.Draw(t.canvas);
    EXPECT_EQ(PixelsOf(*t.fb, DimColor),
              InkOf(*t.fb, {Placed{4, 0, "   2"}, Placed{4, 10, "   3"}, Placed{4, 20, "   4"}}));
    EXPECT_EQ(cellColours(*t.fb, 40, 20, 9), (std::vector{T, _, T, T, _, S, S, S, S}));
}

TEST(CodeView, OtherLanguagesTakeTheScriptingColours) {
    CodeView v;
    v.Lang = "tarvesh";
    v.SetText("let x = 10 # note\nfunc");
    v.SetRect(0, 0, 320, 20);
    Screen s;
    v.Draw(s.canvas);
    const framebuffer::Color K = kKeyword, T = TextColor, N = kNumber, C = kComment, _ = 0;
    EXPECT_EQ(cellColours(*s.fb, 40, 0, 17),
              (std::vector{K, K, K, _, T, _, T, _, N, N, _, C, _, C, C, C, C}));
    // "func" is a keyword of Go only.
    EXPECT_EQ(cellColours(*s.fb, 40, 10, 4), (std::vector{T, T, T, T}));
}

TEST(DrawColoured, WalksTheColourSequences) {
    const framebuffer::Color K = kKeyword, T = TextColor, N = kNumber, S = kString, _ = 0;
    const struct {
        const char* name;
        std::string text;
        std::vector<framebuffer::Color> cells;
    } cases[] = {
        {"reset after a token", "\x1b[94mif\x1b[0m x", {K, K, _, T}},
        {"a code of more than two characters", "\x1b[1;94mif\x1b[0m", {T, T, _}},
        {"colour to colour", "\x1b[92m12\x1b[93m'a'", {N, N, S, S, S}},
        {"an unknown code", "\x1b[31mab", {T, T}},
        {"an ESC without an m is a character",
         "a\x1b"
         "b",
         {T, _, T}},
        {"an m right after the ESC does not count", "x\x1bmab", {T, _, T, T, T}},
        {"a sequence at the end draws nothing", "ab\x1b[93m", {T, T, _}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Screen s;
        internal::drawColoured(s.canvas, 16, 30, k.text);
        EXPECT_EQ(cellColours(*s.fb, 16, 30, static_cast<int>(k.cells.size())), k.cells);
        EXPECT_EQ(PixelsOf(*s.fb, 0).size() + PixelsOf(*s.fb, K).size() +
                      PixelsOf(*s.fb, T).size() + PixelsOf(*s.fb, N).size() +
                      PixelsOf(*s.fb, S).size(),
                  size_t{320 * 200});
    }
}

}  // namespace
}  // namespace zelko::ui
