/*
 * Drives the reminder window through its event handlers and checks the outcome in three places:
 * the app's fields, the store's items and the pixels of a drawn frame. The fixture gives each test
 * a fresh store, app and window, and it holds the clock, so time moves on only when a test changes
 * now_. Drawing is more than output: the number of rows that fit and the first item shown are read
 * after a draw, so tests draw before they rely on either.
 */
#include "apps/reminder/internal/window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/reminder/internal/item_testing.h"
#include "apps/reminder/internal/screen_testing.h"
#include "desktop/deskenv/deskenv.h"

namespace zelko::reminder::internal {
namespace {

using testing::Screen;
using namespace std::chrono_literals;

// These match Linux's input event codes; the bare 30 used below is the A key.
constexpr uint16_t kEsc = 1, kBackspace = 14, kTab = 15, kEnter = 28, kShift = 42,
                   kKeypadEnter = 96, kUp = 103, kDown = 108, kDelete = 111;

// The window over a store of its own, on a clock the test sets: 2026-08-20 10:00 in
// Ho Chi Minh City.
class ReminderWindow : public ::testing::Test {
  protected:
    // The zone comes first because now_ is built from it. The clock's lambdas read now_ and zone_
    // at each call, so assigning now_ in a test moves the app's time without telling the window.
    ReminderWindow() {
        zone_ = base::LoadZone("Asia/Ho_Chi_Minh").value();
        now_ = base::Date(2026, 8, 20, 10, 0, 0, 0, zone_);
        app_ =
            std::make_shared<app>(store_, clock{[this] { return now_; }, [this] { return zone_; }});
        win_ = newWindow(app_);
        // Counts every change reported by the store, including those made by add(), so a test can
        // show that some input left the store alone.
        store_.SetOnChange([this](uint64_t, std::vector<Item>) { changes_++; });
    }

    // A value of 1 is a press, 0 a release and 2 an auto-repeat.
    void key(uint16_t code, int32_t value = 1) {
        win_->OnKey(input::Event{input::kEvKey, code, value});
    }
    // Types `s` on the US layout, with Shift for the characters that need it.
    void type(std::string_view s) {
        // Goes byte by byte, so only ASCII can be typed. ASSERT_NE leaves just this helper; the
        // calling test runs on.
        for (char ch : s) {
            const auto [code, shift] = keyFor(static_cast<char32_t>(ch));
            ASSERT_NE(code, 0) << "no key types " << ch;
            if (shift) key(kShift);
            key(code);
            if (shift) key(kShift, 0);
        }
    }
    // Inverts input::Rune by trying codes 1 to 89, first without Shift and then with it, so a
    // character that has a plain key gets that one. Code 0 means no key was found.
    static std::pair<uint16_t, bool> keyFor(char32_t ch) {
        for (bool shift : {false, true}) {
            for (uint16_t code = 1; code < 90; code++) {
                const auto [r, has] = input::Rune(code, shift);
                if (has && r == ch && (!shift || input::Rune(code, false).first != ch)) {
                    return {code, shift};
                }
            }
        }
        return {0, false};
    }
    // The window's content area: 468 × 353.
    Screen draw(int w = 468, int h = 353) {
        Screen s(w, h);
        wm::Canvas c = s.canvas();
        win_->Draw(c);
        return s;
    }
    // Bypasses the entry line. A negative offset makes an item that is already overdue.
    void add(std::string text, base::Duration fromNow) {
        store_.Add(std::move(text), now_.Add(fromNow));
    }
    // Top of a row on screen, not of an item in the list: row 2 covers y 68 to 85, whichever item
    // is scrolled there.
    int rowY(int row) const { return 32 + 18 * row; }

    base::Zone zone_;
    base::Time now_;
    // Declared before app_ and win_ so that it outlives them: the app works on this very store,
    // not on a copy.
    Store store_;
    std::shared_ptr<app> app_;
    std::unique_ptr<wm::Window> win_;
    int changes_ = 0;
};

TEST_F(ReminderWindow, Frame) {
    EXPECT_EQ(win_->X, 90);
    EXPECT_EQ(win_->Y, 60);
    EXPECT_EQ(win_->W, 470);
    EXPECT_EQ(win_->H, 380);
    EXPECT_EQ(win_->Title, "Reminder");
    EXPECT_TRUE(win_->Animated);
    // Only checks that the handlers are set; later tests call them.
    EXPECT_TRUE(win_->OnClick && win_->OnScroll && win_->NeedsRedraw);
}

TEST_F(ReminderWindow, EmptyList) {
    Screen s = draw();
    const int h = s.H();
    EXPECT_EQ(s.at(0, 0), deskenv::ColPanel);
    EXPECT_EQ(s.count(0, 25, s.W(), 1, deskenv::ColLine), s.W());
    EXPECT_TRUE(s.shows(10, 9, "Reminder", deskenv::ColText));
    // Glyphs are 8 pixels wide, so the 9 characters take 72 and end 10 pixels short of the right
    // edge. Other right-aligned texts are placed the same way.
    EXPECT_TRUE(s.shows(468 - 72 - 10, 9, "0 pending", deskenv::ColMuted));
    EXPECT_TRUE(s.shows(12, 36, "Nothing to remember yet.", deskenv::ColMuted));
    EXPECT_TRUE(s.shows(12, 48, "Try: +15m pha trà", deskenv::ColAccent));
    EXPECT_EQ(s.at(5, 100), deskenv::ColBg);
    EXPECT_EQ(s.count(0, h - 42, s.W(), 1, deskenv::ColLine), s.W());
    EXPECT_TRUE(s.shows(10, h - 34, "Enter add - Tab done - Del remove - Up/Down select",
                        deskenv::ColMuted));
    EXPECT_TRUE(s.shows(10, h - 20, ">", deskenv::ColAccent));
    // The entry text begins at 26, two glyphs after the prompt at 10. With nothing typed the
    // cursor stands there, 7 × 8 = 56 pixels.
    EXPECT_EQ(s.count(26, h - 20, 7, 8, deskenv::ColAccent), 56) << "the cursor block";

    // With no item to act on, these keys must neither touch the store nor move the selection.
    key(kTab);
    key(kDelete);
    key(kDown);
    key(kDown);
    EXPECT_EQ(changes_, 0);
    draw();
    EXPECT_EQ(app_->sel, 0);
}

TEST_F(ReminderWindow, TypedEntryBecomesARowThatTurnsDue) {
    type("+15m pha tra");
    EXPECT_EQ(app_->entry, "+15m pha tra");
    key(kEnter);
    // Times are in seconds, so 15 minutes add 900.
    ASSERT_EQ(store_.Items(), (std::vector<Item>{{"pha tra", now_.Unix() + 900, false, false}}));
    EXPECT_EQ(app_->entry, "");
    EXPECT_EQ(app_->err, "");

    Screen s = draw();
    const int y = rowY(0) + 5;
    EXPECT_TRUE(s.shows(468 - 72 - 10, 9, "1 pending", deskenv::ColMuted));
    EXPECT_EQ(s.at(0, rowY(0)), deskenv::ColLine) << "the selected row's band";
    EXPECT_EQ(s.count(11, y + 1, 6, 6, deskenv::ColBg), 36) << "an open box";
    EXPECT_TRUE(s.shows(24, y, "10:15", deskenv::ColAccent));
    EXPECT_TRUE(s.shows(468 - 24 - 10, y, "15m", deskenv::ColAccent));
    // The text follows the time and one blank: 6 glyphs of 8 pixels make the 48.
    EXPECT_TRUE(s.shows(24 + 48, y, "pha tra", deskenv::ColText));

    // Lands exactly on the due second, which pins the edge: an item is due at its time, not a
    // second after.
    now_ = now_.Add(15min);
    s = draw();
    EXPECT_TRUE(s.shows(24, y, "10:15", deskenv::ColBad));
    EXPECT_TRUE(s.shows(468 - 24 - 10, y, "now", deskenv::ColBad));
    EXPECT_TRUE(s.shows(24 + 48, y, "pha tra", deskenv::ColText));
}

TEST_F(ReminderWindow, KeypadEnterAndKeysWithoutCharacters) {
    type("9h");
    // Shift is held by the test while type() sends a plain x, so the capital must come from the
    // window's own tracking of Shift.
    key(kShift);
    type("x");
    key(kShift, 0);
    // A repeat, a release and an event that is no key event: none may add an "a" to the entry.
    win_->OnKey(input::Event{input::kEvKey, 30, 2});
    win_->OnKey(input::Event{input::kEvKey, 30, 0});
    win_->OnKey(input::Event{input::kEvRel, 30, 1});
    key(kEsc);
    key(59);  // F1
    EXPECT_EQ(app_->entry, "9hX");
    key(kBackspace);
    type("30 ");
    key(kShift);
    type("tea");
    key(kShift, 0);
    key(kKeypadEnter);
    ASSERT_EQ(store_.Items().size(), 1u);
    EXPECT_EQ(store_.Items()[0].Text, "TEA");
    // 09:30 has already passed at 10:00, so the entry means the next day.
    EXPECT_EQ(store_.Items()[0].At, base::Date(2026, 8, 21, 9, 30, 0, 0, zone_).Unix());
}

TEST_F(ReminderWindow, EntryErrorsStayInTheFooter) {
    type("hello");
    key(kEnter);
    const std::string err =
        "start with a time: \"09:30\", \"9h30\", \"+15m\" or \"2026-08-20 09:30\"";
    EXPECT_EQ(app_->err, err);
    EXPECT_EQ(app_->entry, "hello");
    Screen s = draw();
    // The message has 64 characters, but only (468 − 20) / 8 = 56 fit.
    EXPECT_TRUE(s.shows(10, s.H() - 34, err.substr(0, (468 - 20) / 8), deskenv::ColBad));
    EXPECT_TRUE(s.shows(26, s.H() - 20, "hello", deskenv::ColText));

    key(kBackspace);
    EXPECT_EQ(app_->err, "");
    EXPECT_EQ(app_->entry, "hell");

    // Set directly to get a valid time with no text after it, the second kind of error.
    app_->entry = "+15m";
    key(kEnter);
    EXPECT_EQ(app_->err, "a reminder needs something to say");
    type(" ");
    EXPECT_EQ(app_->err, "") << "a typed character clears it";
    EXPECT_EQ(changes_, 0);
}

TEST_F(ReminderWindow, TabTicksOffAndReopens) {
    add("due", -1min);
    add("later", 1h);
    // "due" is the earlier item and so the selected one. Done items sort behind open ones, which
    // moves it from 0 to 1.
    key(kTab);
    EXPECT_EQ(app_->sel, 1) << "the selection follows the item";
    EXPECT_EQ(store_.Items()[1], (Item{"due", now_.Unix() - 60, true, true}));

    Screen s = draw();
    const int y = rowY(1) + 5;
    EXPECT_EQ(s.count(11, y + 1, 6, 6, deskenv::ColGood), 36) << "a filled box";
    EXPECT_EQ(s.at(0, rowY(1)), deskenv::ColLine);
    EXPECT_TRUE(s.shows(24, y, "09:59", deskenv::ColMuted));
    EXPECT_TRUE(s.shows(72, y, "due", deskenv::ColMuted));
    EXPECT_EQ(s.count(300, y, 168, 8, deskenv::ColMuted), 0) << "no time left for a done item";
    EXPECT_TRUE(s.shows(468 - 16 - 10, rowY(0) + 5, "1h", deskenv::ColAccent));
    EXPECT_TRUE(s.shows(468 - 72 - 10, 9, "1 pending", deskenv::ColMuted));

    key(kTab);
    EXPECT_EQ(app_->sel, 0);
    EXPECT_TRUE(store_.Ring(now_).empty()) << "a reopened item does not ring again";
}

TEST_F(ReminderWindow, Clicks) {
    add("one", 1h);
    add("two", 2h);
    add("three", 3h);
    win_->OnClick(100, rowY(1) + 3);  // before any draw no row fits
    EXPECT_EQ(app_->sel, 0);
    draw();
    // Rows lie between y 32 and the footer line at 353 − 42 = 311, and 279 / 18 leaves 15 whole
    // ones.
    ASSERT_EQ(app_->rows, 15);

    // The last pixel line of row 2. At x 100 a click only selects, so the count stays at the three
    // adds.
    win_->OnClick(100, rowY(2) + 17);
    EXPECT_EQ(app_->sel, 2);
    EXPECT_EQ(changes_, 3);
    // x 23 is the last column before the text. "three" was selected, but the list becomes two,
    // three, one, so the 2 expected below now stands for "one", the clicked item.
    win_->OnClick(23, rowY(0));
    EXPECT_EQ(app_->sel, 2) << "the box column toggles; the item moves last";
    EXPECT_TRUE(store_.Items()[2].Done);
    EXPECT_EQ(store_.Items()[2].Text, "one");

    const int before = changes_;
    win_->OnClick(5, 31);        // header
    win_->OnClick(5, rowY(3));   // no item there
    win_->OnClick(5, rowY(15));  // below the last row that fits
    win_->OnClick(5, rowY(15) + 40);
    EXPECT_EQ(changes_, before);
    EXPECT_EQ(app_->sel, 2);
}

TEST_F(ReminderWindow, SelectionStaysInView) {
    for (int i = 0; i < 20; i++) add("item " + std::to_string(i), std::chrono::minutes(10 + i));
    draw(468, 380);
    ASSERT_EQ(app_->rows, 17);
    // Rows 0 to 16 are in view, so the 17th Down selects the first item below them and the list
    // scrolls by one.
    for (int i = 0; i < 17; i++) key(kDown);
    Screen s = draw(468, 380);
    EXPECT_EQ(app_->sel, 17);
    EXPECT_EQ(app_->top, 1);
    EXPECT_EQ(s.at(0, rowY(16)), deskenv::ColLine) << "the selected row is the last shown";
    EXPECT_TRUE(s.shows(72, rowY(0) + 5, "item 1", deskenv::ColText));
    for (int i = 0; i < 5; i++) key(kDown);
    draw(468, 380);
    EXPECT_EQ(app_->sel, 19) << "Down stops at the last item";
    // 20 items less 17 rows leave 3 as the furthest scroll.
    EXPECT_EQ(app_->top, 3);
    for (int i = 0; i < 25; i++) key(kUp);
    draw(468, 380);
    EXPECT_EQ(app_->sel, 0);
    EXPECT_EQ(app_->top, 0);

    // Item 10 is in view both at top 0 and at top 3, so keeping the selection visible cannot
    // disturb the scroll under test.
    app_->sel = 10;
    win_->OnScroll(5);
    draw(468, 380);
    EXPECT_EQ(app_->top, 3) << "scrolled down as far as the list goes";
    key(kDelete);
    EXPECT_EQ(store_.Items().size(), 19u);
    EXPECT_EQ(store_.Items()[10].Text, "item 11");
}

TEST_F(ReminderWindow, LongEntryShowsItsEnd) {
    type("+5m ");
    for (int i = 0; i < 6; i++) type("abcdefghij");
    Screen s = draw();
    // The entry has 64 characters. Of the 468 pixels, 26 lie before the text and 18 after it,
    // where the cursor goes, so (468 − 44) / 8 = 53 fit.
    const std::string shown = app_->entry.substr(app_->entry.size() - 53);
    EXPECT_TRUE(s.shows(26, s.H() - 20, shown, deskenv::ColText));
    EXPECT_EQ(s.count(26 + 53 * 8, s.H() - 20, 7, 8, deskenv::ColAccent), 56);

    struct Case {
        std::string entry;
        int width;
        std::string shown;
    };
    // The same sum at the edges: 52 leaves room for one character, 51 for none, and widths under
    // 44 must give an empty string. "trà" shows that characters are counted, not bytes.
    const std::vector<Case> cases = {
        {"abc", 468, "abc"}, {"abc", 52, "c"}, {"abc", 51, ""},   {"abc", 44, ""},
        {"abc", 36, ""},     {"abc", 0, ""},   {"trà", 60, "rà"},
    };
    for (const Case& c : cases) EXPECT_EQ(tailFit(c.entry, c.width), c.shown) << c.width;
}

TEST_F(ReminderWindow, DueTimesOnOtherDaysShowTheDate) {
    // Less than 24 hours away but past midnight, so the calendar day decides whether the date is
    // shown.
    add("tomorrow", 23h + 30min);
    add("long text that is cut where the time left begins at the right side", 5h);
    store_.Add("last new year", base::Date(2025, 12, 31, 8, 5, 0, 0, zone_));
    Screen s = draw();
    // Store order: last new year, the long one, tomorrow.
    EXPECT_TRUE(s.shows(24, rowY(0) + 5, "31/12 08:05", deskenv::ColBad));
    // Date, time and one blank take 12 glyphs, 96 pixels.
    EXPECT_TRUE(s.shows(24 + 96, rowY(0) + 5, "last new year", deskenv::ColText));
    EXPECT_TRUE(s.shows(24, rowY(1) + 5, "15:00", deskenv::ColAccent));
    // (468 − 16 − 48 − 42) / 8 = 45 characters.
    EXPECT_TRUE(
        s.shows(72, rowY(1) + 5,
                std::string("long text that is cut where the time left begins at the right side")
                    .substr(0, 45),
                deskenv::ColText));
    EXPECT_TRUE(s.shows(468 - 16 - 10, rowY(1) + 5, "5h", deskenv::ColAccent));
    EXPECT_TRUE(s.shows(24, rowY(2) + 5, "21/08 09:30", deskenv::ColAccent));
    EXPECT_TRUE(s.shows(468 - 40 - 10, rowY(2) + 5, "23h30", deskenv::ColAccent));
}

TEST_F(ReminderWindow, RedrawsOncePerMinute) {
    // The first call reports a redraw and remembers the minute, so the next one does not. The
    // clock then goes to 10:00:59 and 10:01:00: what counts is a new clock minute, not 60 seconds
    // passed.
    now_ = now_.Add(10s);
    EXPECT_TRUE(win_->NeedsRedraw());
    EXPECT_FALSE(win_->NeedsRedraw());
    now_ = now_.Add(49s);
    EXPECT_FALSE(win_->NeedsRedraw());
    now_ = now_.Add(1s);
    EXPECT_TRUE(win_->NeedsRedraw());
    EXPECT_FALSE(win_->NeedsRedraw());
}

}  // namespace
}  // namespace zelko::reminder::internal
