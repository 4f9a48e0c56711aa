/*
 * Exercises notification cards on a test WM with a hand-driven clock: posting, the limit of four,
 * geometry, sliding, expiry, body wrapping, presses and painted pixels. Tests post through the
 * Notify calls without holding the lock, move the clock, then take wm->mu to read state or to call
 * the layout, press, prune and draw functions. Expected positions belong to a 1024 by 768 screen,
 * and a card's x is its rest position only after the 220 ms slide.
 */
#include "desktop/wm/notify.h"

#include <gtest/gtest.h>

#include "desktop/wm/telemetry_testing.h"
#include "desktop/wm/wm.h"
#include "graphics/draw/text.h"

namespace zelko::wm {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::TestClock;

draw::Font* titleFont() {
    return draw::DefaultFont(13);
}
draw::Font* bodyFont() {
    return draw::DefaultFont(12);
}

class Notifications : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, which matters because the bodies
    // dereference both fonts for their heights.
    void SetUp() override {
        ASSERT_NE(titleFont(), nullptr);
        ASSERT_NE(bodyFont(), nullptr);
    }
    // The cards carry raw pointers to notifications, not copies, and the lock is released on
    // return. Read `n` before anything changes the list.
    std::vector<notifCard> layout() {
        base::MutexLock lock(wm->mu);
        return wm->notifLayout();
    }
    // Copies the titles under the lock, in list order, which is oldest first; the layout runs the
    // other way.
    std::vector<std::string> titles() {
        base::MutexLock lock(wm->mu);
        std::vector<std::string> out;
        for (const notification& n : wm->notifs) out.push_back(n.title);
        return out;
    }

    // Declared before wm because newTestWM takes it: members are built in this order and destroyed
    // in reverse, so the clock outlives the WM's use of it.
    TestClock clock;
    std::shared_ptr<WM> wm = testing::newTestWM(clock);
};

TEST_F(Notifications, TheFifthDropsTheOldestAndTheNewestIsOnTop) {
    wm->clearDirty();
    wm->NotifyApp(1, "  one \n", "\tfirst body ", "");
    EXPECT_EQ(wm->peekDirty(), kDirtyNotify);
    {
        base::MutexLock lock(wm->mu);
        ASSERT_EQ(wm->notifs.size(), 1u);
        const notification& n = wm->notifs[0];
        EXPECT_EQ(n.title, "one");
        EXPECT_EQ(n.body, "first body");
        EXPECT_EQ(n.level, 1);
        EXPECT_EQ(n.stamp, "15:04");
        EXPECT_EQ(n.born, clock.mono());
    }
    // The step gives each card its own birth time. With "one" already posted, "five" is the fifth
    // card and pushes it out.
    for (const char* t : {"two", "three", "four", "five"}) {
        clock.advance(1ms);
        wm->Notify(t, "body");
    }
    EXPECT_EQ(titles(), (std::vector<std::string>{"two", "three", "four", "five"}));

    clock.advance(300ms);  // every card at rest
    const std::vector<notifCard> cards = layout();
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[0].n->title, "five");
    EXPECT_EQ(cards[0].y, 202);
    for (size_t i = 0; i < cards.size(); i++) {
        // At rest a card spans 678 to 1008, which leaves 16 pixels free at the right edge.
        EXPECT_EQ(cards[i].x, 1024 - 346);
        EXPECT_EQ(cards[i].w, 330);
        if (i > 0) {
            // Cards stack downward with a gap of 10, each placed by the height of the one above
            // it, since heights depend on the text.
            EXPECT_EQ(cards[i].y, cards[i - 1].y + cards[i - 1].h + 10);
        }
    }
    EXPECT_EQ(cards[3].n->title, "two");
}

TEST_F(Notifications, CardHeight) {
    const int title = titleFont()->height(), body = bodyFont()->height();
    wm->Notify("Empty", "");
    wm->NotifyUser("Reminder", "tea", "Reminder");
    const std::vector<notifCard> cards = layout();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].body, (std::vector<std::string>{"tea"}));
    // Both cards hold one body line, so the application's name accounts for the difference: one
    // more line of the body font plus 4 pixels, 30 against 26.
    EXPECT_EQ(cards[0].h, body + 3 + title + body + 30);  // names an application
    // An empty body still counts as one line, so a card is never lower than this.
    EXPECT_EQ(cards[1].body, (std::vector<std::string>{""}));
    EXPECT_EQ(cards[1].h, body + 3 + title + 26);
}

TEST_F(Notifications, SlideAndExpiry) {
    wm->Notify("a", "b");
    // The offsets fit a cubic curve: at 110 of 220 ms, 346 × 0.5³ = 43.25 gives 43, and at 5999
    // ms, 346 × (219/220)³ = 341.3 gives 341. The slide out starts at 5780 ms. Animating goes by
    // age, not offset, so 219 ms counts although the card already shows at 0.
    const struct {
        std::chrono::nanoseconds age;
        int offset;
        bool animating;
    } cases[] = {
        {0ms, 346, true},    {110ms, 43, true},  {219ms, 0, true},  {220ms, 0, false},
        {3s, 0, false},      {5780ms, 0, false}, {5781ms, 0, true}, {5890ms, 43, true},
        {5999ms, 341, true}, {6s, 346, false},   {7s, 346, false},
    };
    for (const auto& c : cases) {
        // The card was posted before the clock moved, so the time set here is also its age.
        clock.set(c.age);
        base::MutexLock lock(wm->mu);
        EXPECT_EQ(notifySlideOffset(clock.mono(), wm->notifs[0]), c.offset) << c.age.count();
        EXPECT_EQ(wm->notifyAnimating(), c.animating) << c.age.count();
    }
    base::MutexLock lock(wm->mu);
    // kNotifLife is this very value and a card of exactly that age stays; one nanosecond more
    // removes it. The result tells whether anything was removed, hence false again on the empty
    // list.
    clock.set(5999999999ns);
    EXPECT_FALSE(wm->pruneNotifs());
    clock.set(6s);
    EXPECT_TRUE(wm->pruneNotifs());
    EXPECT_TRUE(wm->notifs.empty());
    EXPECT_FALSE(wm->pruneNotifs());
}

TEST_F(Notifications, PruneKeepsTheYoungerInOrder) {
    wm->Notify("old", "");
    clock.set(2s);
    wm->Notify("mid", "");
    wm->Notify("new", "");
    // "old" is now 6.5 s of age and past its life, the other two only 4.5 s.
    clock.set(6500ms);
    {
        base::MutexLock lock(wm->mu);
        EXPECT_TRUE(wm->pruneNotifs());
    }
    EXPECT_EQ(titles(), (std::vector<std::string>{"mid", "new"}));
}

TEST(WrapText, Lines) {
    draw::Font* f = draw::DefaultFont(12);
    ASSERT_NE(f, nullptr);
    // Words of 150 to 290 pixels: no two share a line.
    std::string word = "w";
    while (draw::Measure(f, word) < 150) word += "w";
    // The longest word used below must still fit a line, or the expected breaks would not hold for
    // this font.
    ASSERT_LE(draw::Measure(f, word + "é"), 290);
    std::string six;
    for (int i = 0; i < 6; i++) six += word + std::to_string(i) + " ";
    // Six words need six lines but four are allowed, so the fourth, ending in "3", gives up its
    // last character to the "…".
    const std::vector<std::string> lines = wrapText(f, six, 290);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], word + "0");
    EXPECT_EQ(lines[2], word + "2");
    EXPECT_EQ(lines[3], word + "…");

    // The cut never splits a character.
    const std::string fifth = word + "é";
    // "é" takes two bytes in UTF-8; dropping a single byte to make room would leave half a
    // character before the "…".
    EXPECT_EQ(wrapText(f, word + " " + word + " " + word + " " + fifth + " " + word, 290)[3],
              word + "…");

    std::string wide;
    while (draw::Measure(f, wide) <= 290) wide += "m";
    // Runs of blanks, tabs and newlines count as one separator, and text without words still gives
    // one empty line.
    const struct {
        std::string text;
        std::vector<std::string> want;
    } cases[] = {
        {"", {""}},
        {" \t\n ", {""}},
        {"a  b\tc\n", {"a b c"}},
        {wide + " x", {wide, "x"}},  // a word wider than the line stays whole
    };
    for (const auto& c : cases) EXPECT_EQ(wrapText(f, c.text, 290), c.want) << c.text;
    // A fourth line of one character is kept as it is.
    EXPECT_EQ(wrapText(f, wide + " " + wide + " " + wide + " é " + wide, 290)[3], "é");
}

TEST_F(Notifications, PressingACardRemovesItAndOpensItsApplication) {
    {
        base::MutexLock lock(wm->mu);
        wm->apps.push_back(App{"Debug", "kernel log", nullptr});
    }
    wm->NotifyApp(2, "Kernel error", "disk", "Debug");
    wm->NotifyApp(0, "Hello", "world", "Nowhere");
    clock.advance(300ms);
    const std::vector<notifCard> cards = layout();
    ASSERT_EQ(cards.size(), 2u);
    // Newest first, so the card posted first is at index 1.
    const notifCard& older = cards[1];
    EXPECT_EQ(older.n->app, "Debug");

    base::MutexLock lock(wm->mu);
    wm->clearDirty();
    // Beside the cards, above them, and in the gap between them: the press goes on.
    EXPECT_FALSE(wm->notifyPress(older.x - 1, older.y + 5));
    // The top card begins at 202, so this is the row just above it.
    EXPECT_FALSE(wm->notifyPress(older.x + 5, 201));
    EXPECT_FALSE(wm->notifyPress(older.x + 5, older.y - 1));
    EXPECT_EQ(wm->notifs.size(), 2u);
    EXPECT_EQ(wm->peekDirty(), 0u);

    // The first column and the last row still belong to the card. From here only `older`'s
    // coordinates are used, as its notification leaves the list.
    EXPECT_TRUE(wm->notifyPress(older.x, older.y + older.h - 1));
    ASSERT_EQ(wm->notifs.size(), 1u);
    EXPECT_EQ(wm->notifs[0].title, "Hello");
    EXPECT_EQ(wm->peekDirty(), 90u);
    // An application outside the catalogue: the card only goes.
    EXPECT_TRUE(wm->notifyPress(older.x + 10, 210));
    EXPECT_TRUE(wm->notifs.empty());
    // The newer card began at 202 and was hit at 210 just above; with it gone the same point falls
    // through.
    EXPECT_FALSE(wm->notifyPress(older.x + 10, 210));
}

TEST_F(Notifications, ColumnRectangle) {
    {
        base::MutexLock lock(wm->mu);
        // Without cards the column is not a valid rectangle, so even the whole screen does not hit
        // it.
        EXPECT_FALSE(valid(wm->notifyRect()));
        EXPECT_FALSE(wm->regionHitsNotify(Rect{0, 0, 1024, 768}));
    }
    wm->Notify("a", "b");
    wm->Notify("c", "d");
    base::MutexLock lock(wm->mu);
    const std::vector<notifCard> cards = wm->notifLayout();
    ASSERT_EQ(cards.size(), 2u);
    const int bottom = cards[1].y + cards[1].h + 2;
    // The column reaches 2 pixels beyond the resting cards at the left, top and bottom. It is the
    // rest position even though these cards, just posted, are still off the screen.
    EXPECT_EQ(wm->notifyRect(), (Rect{1024 - 348, 200, 1024, bottom}));
    // Overlaps the column in the single pixel (676, 200). The next two rectangles only touch its
    // edges, which does not count because the right and bottom bounds are exclusive.
    EXPECT_TRUE(wm->regionHitsNotify(Rect{1024 - 349, 100, 1024 - 347, 201}));
    EXPECT_FALSE(wm->regionHitsNotify(Rect{0, 0, 1024 - 348, 768}));
    EXPECT_FALSE(wm->regionHitsNotify(Rect{1024 - 348, bottom, 1024, 768}));
}

TEST_F(Notifications, DrawsTheCards) {
    const Color kBack = 0xff102030;
    wm->fb->Clear(kBack);
    wm->NotifyApp(2, "Kernel error", "disk failure", "");
    // A level outside 0 to 2 gets the information dot. Posted last, this card is cards[0].
    wm->NotifyApp(7, "Odd level", "drawn as information", "");
    clock.advance(300ms);
    base::MutexLock lock(wm->mu);
    wm->drawNotifications();
    const std::vector<notifCard> cards = wm->notifLayout();
    ASSERT_EQ(cards.size(), 2u);
    const int dotY = titleFont()->height() / 2 + 11;
    const struct {
        const notifCard& c;
        Color dot;
    } want[] = {{cards[0], 0xff4f9dff}, {cards[1], 0xffd96a5e}};
    for (const auto& [c, dot] : want) {
        EXPECT_EQ(at(*wm->fb, c.x, c.y), kBack);  // outside the rounded corner
        // The middle of the top and bottom edges shows the border colour, while a point 8 pixels
        // inside the lower right corner shows the fill.
        EXPECT_EQ(at(*wm->fb, c.x + c.w / 2, c.y), 0xff2a3a52u);
        EXPECT_EQ(at(*wm->fb, c.x + c.w / 2, c.y + c.h - 1), 0xff2a3a52u);
        EXPECT_EQ(at(*wm->fb, c.x + c.w - 8, c.y + c.h - 8), 0xff0f1724u);
        EXPECT_EQ(at(*wm->fb, c.x + 16, c.y + dotY), dot);
        EXPECT_EQ(at(*wm->fb, c.x + c.w, c.y + 5), kBack);
    }
}

TEST_F(Notifications, SlidingCardsAreCutAtTheScreenEdge) {
    const Color kBack = 0xff102030;
    wm->fb->Clear(kBack);
    wm->Notify("a", "b");
    clock.advance(110ms);  // 43 pixels from rest: the card's last 27 columns are off screen
    base::MutexLock lock(wm->mu);
    wm->drawNotifications();
    const notifCard c = wm->notifLayout()[0];
    EXPECT_EQ(c.x, 1024 - 346 + 43);
    EXPECT_EQ(at(*wm->fb, c.x - 1, c.y + c.h - 5), kBack);
    // The last screen column shows fill, not border, because the card's right edge lies beyond it.
    EXPECT_EQ(at(*wm->fb, 1023, c.y + c.h - 5), 0xff0f1724u);
}

}  // namespace
}  // namespace zelko::wm
