/*
 * Drives the text editor with synthetic key events and compares its public state (lines, byte
 * offset, line index, dirty flag) or the pixels it draws with expected values. The helpers build
 * on one another: type looks a character up in a keymap, then goes through press or pressWith,
 * which call Key. Tests with many cases run a table, with a fresh editor for each row, so no state
 * leaks between rows. Event order matters throughout, since Shift, Ctrl, the input mode and the
 * word being composed live in the editor from one event to the next.
 */
#include "desktop/ui/text_edit.h"

#include <gtest/gtest.h>

#include <map>

#include "desktop/ui/ui_testing.h"

namespace zelko::ui {
namespace {

using namespace testing;  // the toolkit's test helpers
namespace key = testing;

using Lines = std::vector<std::string>;

// A press and its release.
void press(TextEdit& te, uint16_t code) {
    // Value 1 is what makes the editor act. The 0 that follows matters for modifiers, which the
    // editor tracks until their release.
    te.Key(KeyEvent(code, 1));
    te.Key(KeyEvent(code, 0));
}

// The modifier goes down first and comes up last, so the editor sees it held during the whole
// inner press. The release also leaves no Shift or Ctrl stuck for the next key.
void pressWith(TextEdit& te, uint16_t modifier, uint16_t code) {
    te.Key(KeyEvent(modifier, 1));
    press(te, code);
    te.Key(KeyEvent(modifier, 0));
}

// Types ASCII text key by key on the US layout, with Shift where the character needs it.
void type(TextEdit& te, std::string_view text) {
    // Built on first use and kept for the whole process; the map is deliberately reached through a
    // pointer, so no destructor runs at exit.
    static const auto* keys = [] {
        auto* m = new std::map<char32_t, std::pair<uint16_t, bool>>;
        // Later entries overwrite earlier ones, so the order sets the preference: unshifted is
        // walked last and codes run downwards, which leaves the lowest unshifted code for a
        // character that several keys give. A space, typed with or without Shift, therefore ends
        // up without it.
        for (const bool shift : {true, false}) {
            for (uint16_t code = 98; code > 0; code--) {
                const auto [ch, ok] = input::Rune(code, shift);
                if (ok) {
                    (*m)[ch] = {code, shift};
                }
            }
        }
        return m;
    }();
    for (const char ch : text) {
        const auto it = keys->find(static_cast<char32_t>(ch));
        // A failed ASSERT returns from this helper, not from the test that called it; the caller
        // goes on with the text typed so far.
        ASSERT_NE(it, keys->end()) << "no key types " << ch;
        if (it->second.second) {
            pressWith(te, key::kLeftShift, it->second.first);
        } else {
            press(te, it->second.first);
        }
    }
}

// Either part may be empty, so a row can mix typing and key presses in whatever order it needs by
// using several steps.
struct Step {
    std::string text;            // typed first
    std::vector<uint16_t> keys;  // then pressed
};

// Each row starts from SetText, which puts the cursor at (0, 0); rows that edit further in must
// first move there with Right or Down.
TEST(TextEdit, EditsLinesAtTheCursor) {
    const struct {
        const char* name;
        std::string start;  // SetText
        std::vector<Step> steps;
        Lines lines;
        // The offset counts bytes, not characters: one Right over ê in "êa" gives 2. Moving Down
        // from offset 3 of "abc" to "êê" also gives 2, because byte 3 would be inside the second
        // ê.
        int cx, cy;
        // False for rows that just move the cursor, and for Backspace at the very start, which has
        // nothing to delete.
        bool dirty;
    } cases[] = {
        {"typing", "", {{"ab", {}}}, {"ab"}, 2, 0, true},
        {"shifted characters", "", {{"Hi! (x)", {}}}, {"Hi! (x)"}, 7, 0, true},
        {"insert after Left", "", {{"ab", {key::kLeft}}, {"X", {}}}, {"aXb"}, 2, 0, true},
        {"Tab in the middle of a word",
         "abcd",
         {{"", {key::kRight, key::kRight, key::kTab}}},
         {"ab    cd"},
         6,
         0,
         true},
        {"Enter at the end adds an empty line",
         "ab",
         {{"", {key::kRight, key::kRight, key::kEnter}}},
         {"ab", ""},
         0,
         1,
         true},
        {"Enter splits the line",
         "abcd",
         {{"", {key::kRight, key::kRight, key::kEnter}}},
         {"ab", "cd"},
         0,
         1,
         true},
        {"Backspace joins with the line above",
         "ab\ncd",
         {{"", {key::kDown, key::kBackspace}}},
         {"abcd"},
         2,
         0,
         true},
        {"Backspace at the start of the text",
         "ab",
         {{"", {key::kBackspace}}},
         {"ab"},
         0,
         0,
         false},
        {"Backspace removes both bytes of ê",
         "xêy",
         {{"", {key::kRight, key::kRight, key::kBackspace}}},
         {"xy"},
         1,
         0,
         true},
        {"Backspace after a three-byte character",
         "中a",
         {{"", {key::kRight, key::kBackspace}}},
         {"a"},
         0,
         0,
         true},
        {"Backspace after a four-byte character",
         "a😀",
         {{"", {key::kRight, key::kRight, key::kBackspace}}},
         {"a"},
         1,
         0,
         true},
        {"a stray byte is a character of its own",
         "a\x80\x80"
         "b",
         {{"", {key::kRight, key::kRight, key::kBackspace}}},
         {"a\x80"
          "b"},
         1,
         0,
         true},
        {"Right steps over a whole character", "êa", {{"", {key::kRight}}}, {"êa"}, 2, 0, false},
        {"Left steps back over a whole character",
         "aê",
         {{"", {key::kDown, key::kRight, key::kRight, key::kLeft}}},
         {"aê"},
         1,
         0,
         false},
        {"Left at a line's start goes to the end above",
         "abc\nd",
         {{"", {key::kDown, key::kLeft}}},
         {"abc", "d"},
         3,
         0,
         false},
        {"Right at a line's end goes to the next line",
         "a\nb",
         {{"", {key::kRight, key::kRight}}},
         {"a", "b"},
         0,
         1,
         false},
        {"Right at the very end stays",
         "a",
         {{"", {key::kRight, key::kRight}}},
         {"a"},
         1,
         0,
         false},
        {"Down limits the offset to the shorter line",
         "abcdef\nab",
         {{"", {key::kRight, key::kRight, key::kRight, key::kRight, key::kDown}}},
         {"abcdef", "ab"},
         2,
         1,
         false},
        {"Down never lands inside a character",
         "abc\nêê",
         {{"", {key::kRight, key::kRight, key::kRight, key::kDown}}},
         {"abc", "êê"},
         2,
         1,
         false},
        {"Up on the first line stays", "ab", {{"", {key::kRight, key::kUp}}}, {"ab"}, 1, 0, false},
        {"Down on the last line stays", "ab", {{"", {key::kDown}}}, {"ab"}, 0, 0, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto te = NewTextEdit();
        // Also clears the dirty flag, so a true value at the end comes from the steps and not from
        // the starting text.
        te->SetText(k.start);
        for (const Step& s : k.steps) {
            type(*te, s.text);
            for (const uint16_t code : s.keys) {
                press(*te, code);
            }
        }
        EXPECT_EQ(te->Lines, k.lines);
        EXPECT_EQ(te->cx, k.cx);
        EXPECT_EQ(te->cy, k.cy);
        EXPECT_EQ(te->Dirty, k.dirty);
    }
}

// Covers which event values count: a character is inserted on value 1, not on repeat (2) or
// release (0), while a modifier stays held through repeats until its 0 arrives.
TEST(TextEdit, OnlyPressesActAndModifiersAreTracked) {
    auto te = NewTextEdit();
    te->Key(KeyEvent(key::kA, 2));  // auto-repeat
    te->Key(KeyEvent(key::kA, 0));  // release
    EXPECT_EQ(te->Lines, Lines{""});
    EXPECT_FALSE(te->Dirty);

    const uint16_t ctrls[] = {key::kLeftCtrl, key::kRightCtrl};
    for (const uint16_t ctrl : ctrls) {
        te->Key(KeyEvent(ctrl, 1));
        EXPECT_TRUE(te->ctrl);
        press(*te, key::kA);         // ignored with Ctrl held
        // The hook is empty here, and calling an empty std::function throws, so the editor has to
        // check it first.
        press(*te, key::kS);         // Ctrl + S without a save hook
        te->Key(KeyEvent(ctrl, 2));  // a held modifier repeats: still held
        EXPECT_TRUE(te->ctrl);
        te->Key(KeyEvent(ctrl, 0));
        EXPECT_FALSE(te->ctrl);
    }
    // Neither the A nor the S pressed under Ctrl may have left a character behind, for the left or
    // the right key.
    EXPECT_EQ(te->Lines, Lines{""});

    // Editing keys work with Ctrl held.
    te->SetText("ab");
    te->Key(KeyEvent(key::kLeftCtrl, 1));
    press(*te, key::kRight);
    press(*te, key::kEnter);
    te->Key(KeyEvent(key::kLeftCtrl, 0));
    EXPECT_EQ(te->Lines, (Lines{"a", "b"}));

    te->SetText("");
    te->Key(KeyEvent(54, 1));  // Right Shift
    press(*te, key::kA);
    // After this release the same key must give a small letter again, hence "Aa".
    te->Key(KeyEvent(54, 0));
    press(*te, key::kA);
    EXPECT_EQ(te->Text(), "Aa");
}

// Run comes before save on purpose: the check inside the save hook then also shows that running
// leaves the text dirty.
TEST(TextEdit, HooksGetTheLines) {
    auto te = NewTextEdit();
    te->SetText("x := 1\ny");
    std::vector<std::pair<std::string, Lines>> calls;
    te->OnSave = [&](const Lines& l) {
        calls.emplace_back("save", l);
        EXPECT_TRUE(te->Dirty);  // cleared after the hook
    };
    te->OnRun = [&](const Lines& l) { calls.emplace_back("run", l); };
    te->OnAssist = [&](const Lines& l) {
        // Recorded before SetText, so the list keeps the lines the hook was called with and not
        // the replacement.
        calls.emplace_back("assist", l);
        te->SetText("replaced");  // a hook may edit the editor
    };
    type(*te, "a");
    pressWith(*te, key::kLeftCtrl, key::kR);
    pressWith(*te, key::kLeftCtrl, key::kS);
    EXPECT_FALSE(te->Dirty);
    pressWith(*te, key::kLeftCtrl, key::kK);
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, Lines>>{
                         {"run", {"ax := 1", "y"}},
                         {"save", {"ax := 1", "y"}},
                         {"assist", {"ax := 1", "y"}},
                     }));
    EXPECT_EQ(te->Text(), "replaced");

    // Without a save hook Ctrl + S leaves the text dirty.
    te->OnSave = nullptr;
    // SetText in the assist hook left the editor not dirty, so this key is what sets the flag that
    // Ctrl + S must then leave alone.
    type(*te, "b");
    pressWith(*te, key::kLeftCtrl, key::kS);
    EXPECT_TRUE(te->Dirty);
}

TEST(TextEdit, TextCopyAndPaste) {
    auto te = NewTextEdit();
    te->SetText("abXY\nz");
    press(*te, key::kRight);
    press(*te, key::kRight);
    te->Paste("1\n2\t\n3");
    EXPECT_EQ(te->Lines, (Lines{"ab1", "2    ", "3XY", "z"}));
    EXPECT_EQ(te->cx, 1);
    EXPECT_EQ(te->cy, 2);
    EXPECT_TRUE(te->Dirty);
    EXPECT_EQ(te->CopyLine(), "3XY");
    EXPECT_EQ(te->Text(), "ab1\n2    \n3XY\nz");

    te->Paste("");
    EXPECT_EQ(te->Text(), "ab1\n2    \n3XY\nz");
    // A lone line break acts as Enter: "3XY" is split at offset 1 and the cursor goes to the start
    // of "XY".
    te->Paste("\n");
    EXPECT_EQ(te->Lines, (Lines{"ab1", "2    ", "3", "XY", "z"}));
    EXPECT_EQ(te->cy, 3);
    EXPECT_EQ(te->cx, 0);

    te->SetText("a\tb");
    EXPECT_EQ(te->Lines, Lines{"a    b"});
    EXPECT_FALSE(te->Dirty);
    // The cursor fields are public and can point past the text; CopyLine must then give an empty
    // string instead of reading outside Lines.
    te->cy = 5;
    EXPECT_EQ(te->CopyLine(), "");
}

// Checks the text after every key, since the whole word is converted again from its raw keys each
// time.
TEST(TextEdit, TelexComposesTheWordAsItIsTyped) {
    auto te = NewTextEdit();
    pressWith(*te, key::kLeftCtrl, key::kSpace);
    // Asserted, because the steps below make no sense in another mode.
    ASSERT_EQ(te->imeMode, 1);
    const struct {
        char ch;
        const char* shown;
    } steps[] = {
        {'v', "v"}, {'i', "vi"}, {'e', "vie"}, {'e', "viê"}, {'t', "viêt"}, {'j', "việt"},
    };
    for (const auto& k : steps) {
        type(*te, std::string(1, k.ch));
        EXPECT_EQ(te->Text(), k.shown);
        // The cursor sits behind the converted word, in bytes: "việt" is 1 + 1 + 3 + 1 = 6.
        EXPECT_EQ(te->cx, static_cast<int>(std::string_view(k.shown).size()));
    }
    // Takes away the last raw key, not the last letter shown: "vieetj" becomes "vieet", so the
    // tone goes and the t stays. The ê has two bytes, which puts the cursor at 5.
    press(*te, key::kBackspace);
    EXPECT_EQ(te->Text(), "viêt");
    EXPECT_EQ(te->cx, 5);

    // Backspace edits the raw keys down to nothing, then deletes in the line.
    te->SetText("x ");
    press(*te, key::kRight);
    press(*te, key::kRight);
    type(*te, "ee");
    EXPECT_EQ(te->Text(), "x ê");
    // The raw keys go from "ee" to "e", so ê turns back into e.
    press(*te, key::kBackspace);
    EXPECT_EQ(te->Text(), "x e");
    press(*te, key::kBackspace);
    EXPECT_EQ(te->Text(), "x ");
    // No raw keys are left, so this one deletes the space that was there before the word.
    press(*te, key::kBackspace);
    EXPECT_EQ(te->Text(), "x");
}

// Most rows type keys that would combine if the word were still open: in Telex "aa" gives â and
// "dd" gives đ, so seeing them apart proves that the key in between ended the word.
TEST(TextEdit, CompositionEndsAtOtherKeys) {
    const struct {
        const char* name;
        std::string start;  // SetText, the cursor at its end
        // Also the number of Ctrl + Space presses needed, as the modes follow one another from 0.
        int mode;
        std::vector<Step> steps;
        std::string text;
        // In bytes again: "á a" is 2 + 1 + 1 = 4, and the cursor after đ in "xđy" is at 1 + 2 = 3.
        int cx;
    } cases[] = {
        {"a space in VNI", "", 2, {{"a1 a", {}}}, "á a", 4},
        {"a cursor move, even one that does not move",
         "",
         1,
         {{"a", {key::kRight}}, {"a", {}}},
         "aa",
         2},
        {"Tab", "", 1, {{"a", {key::kTab}}, {"a", {}}}, "a    a", 6},
        {"punctuation", "", 1, {{"d-d", {}}}, "d-d", 3},
        {"inside a line", "xy", 1, {{"", {key::kLeft}}, {"dd", {}}}, "xđy", 3},
        {"a tone moves as the word grows", "", 2, {{"toa2n", {}}}, "toàn", 5},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto te = NewTextEdit();
        te->SetText(k.start);
        // One Right per byte reaches the end exactly because the starting texts are ASCII.
        for (size_t i = 0; i < k.start.size(); i++) {
            press(*te, key::kRight);
        }
        for (int i = 0; i < k.mode; i++) {
            pressWith(*te, key::kLeftCtrl, key::kSpace);
        }
        for (const Step& s : k.steps) {
            type(*te, s.text);
            for (const uint16_t code : s.keys) {
                press(*te, code);
            }
        }
        EXPECT_EQ(te->Text(), k.text);
        EXPECT_EQ(te->cx, k.cx);
    }
}

// Four presses are enough to see the cycle wrap from VNI to off and begin again at Telex.
TEST(TextEdit, CtrlSpaceCyclesTheInputMethods) {
    auto te = NewTextEdit();
    std::vector<int> modes;
    for (int i = 0; i < 4; i++) {
        pressWith(*te, key::kLeftCtrl, key::kSpace);
        modes.push_back(te->imeMode);
    }
    EXPECT_EQ(modes, (std::vector{1, 2, 0, 1}));

    // Switching ends the word: the next keys start a new one.
    type(*te, "a");
    // Had the word stayed open, its raw keys would now go on to "aa1"; the first a must stay as
    // plain text in front of the new word.
    pressWith(*te, key::kLeftCtrl, key::kSpace);  // VNI
    type(*te, "a1");
    EXPECT_EQ(te->Text(), "aá");
    EXPECT_TRUE(te->imeRaw == "a1");
    pressWith(*te, key::kLeftCtrl, key::kSpace);  // off
    // With the input method off a digit is an ordinary character and puts no tone on the á before
    // it.
    type(*te, "1");
    EXPECT_EQ(te->Text(), "aá1");
}

// Compares exact pixel sets by colour, so something drawn in the wrong place fails as surely as
// something not drawn.
TEST(TextEdit, DrawsNumbersTextCursorAndTag) {
    auto te = NewTextEdit();
    te->SetText("a\nb\nc\nd\nêx");
    for (int i = 0; i < 4; i++) {
        press(*te, key::kDown);
    }
    press(*te, key::kRight);       // after ê: one character, two bytes
    te->SetRect(10, 20, 200, 30);  // three rows: scrolled to show lines 3 to 5
    Screen s;
    te->Draw(s.canvas);
    // The cursor is on line index 4 and three rows fit, at 10 pixels each, so the first visible
    // index is 4 - 2 = 2.
    EXPECT_EQ(te->top, 2);
    EXPECT_EQ(
        PixelsOf(*s.fb, DimColor),
        InkOf(*s.fb, {Placed{14, 20, "   3"}, Placed{14, 30, "   4"}, Placed{14, 40, "   5"}}));
    // The cursor bar is drawn over the x after ê.
    const auto cursor = RectPixels(58, 40, 2, 8);
    // Equality with the bar alone also shows that no tag is drawn while the input method is off.
    EXPECT_EQ(PixelsOf(*s.fb, AccentColor), cursor);
    // The bar hides some of the x, so those pixels no longer have the text colour. Adding the bar
    // to both sides makes the comparison ignore them.
    EXPECT_EQ(Union({PixelsOf(*s.fb, TextColor), cursor}),
              Union({InkOf(*s.fb, {Placed{50, 20, "c"}, Placed{50, 30, "d"}, Placed{50, 40, "êx"}}),
                     cursor}));

    // Moving up past the top scrolls back; the tag shows the input method.
    for (int i = 0; i < 4; i++) {
        // Passing through the one-letter lines limits the offset to 1, so the cursor ends after
        // "a", at x 58 and y 20.
        press(*te, key::kUp);
    }
    // Tags end 4 pixels before the box's right edge at 210: seven characters take 56 pixels, so
    // "[telex]" starts at 206 - 56 = 150, and "[vni]" at 206 - 40 = 166.
    const struct {
        int mode;
        Placed tag;
    } tags[] = {{1, {150, 22, "[telex]"}}, {2, {166, 22, "[vni]"}}};
    for (const auto& k : tags) {
        // Ends because Ctrl + Space passes through every mode; a broken cycle would hang here.
        while (te->imeMode != k.mode) {
            pressWith(*te, key::kLeftCtrl, key::kSpace);
        }
        // A new screen per mode, so the previous tag's pixels can't be counted.
        Screen t;
        te->Draw(t.canvas);
        EXPECT_EQ(te->top, 0);
        EXPECT_EQ(PixelsOf(*t.fb, AccentColor),
                  Union({InkOf(*t.fb, {k.tag}), RectPixels(58, 20, 2, 8)}));
    }
}

// Callers can write the cursor and Lines directly, so keys and drawing must first bring them back
// into range.
TEST(TextEdit, SurvivesACursorSetOutsideTheText) {
    auto te = NewTextEdit();
    te->SetText("ab\nêc");
    te->cy = 7;
    te->cx = 99;
    type(*te, "z");
    EXPECT_EQ(te->Lines, (Lines{"ab", "êcz"}));
    te->cx = 1;  // inside ê
    // Offset 1 is moved back to the start of ê, at 0, where Backspace joins the line with "ab" and
    // doesn't cut the character in two.
    press(*te, key::kBackspace);
    EXPECT_EQ(te->Lines, (Lines{"abêcz"}));
    te->Lines.clear();
    te->cy = -3;
    Screen s;
    // Drawing has to cope with no lines at all and a negative cursor line. Enter then splits one
    // empty line into two.
    te->Draw(s.canvas);
    press(*te, key::kEnter);
    EXPECT_EQ(te->Lines, (Lines{"", ""}));
}

}  // namespace
}  // namespace zelko::ui
