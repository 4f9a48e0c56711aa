/*
 * Checks the shell's geometry, its handling of taps and events, and its pixels without a
 * framebuffer or an event queue: events go straight into handleEvent, and screens are rendered
 * onto plain surfaces. Shell holds the state and pointer that the events are folded into, so a
 * test can tap and then draw the state that came out. Pixels are mostly compared exactly, with the
 * colours the drawing uses or with the same text drawn alone on a second surface. A fixed time and
 * missing device paths keep the clock and battery the same on each run; the battery test lays out
 * its own directory.
 */
#include <linux/input-event-codes.h>

#include <stdlib.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/time.h"
#include "graphics/draw/draw_testing.h"
#include "platform/localtime/localtime.h"
#include "platform/mobile/internal/shell.h"

namespace zelko::mobile::internal {
namespace {

using ::testing::ElementsAre;

// Literal positions in the tests follow from this size: a grid column is (480 - 40) / 4 = 110 wide
// and a dock slot (480 - 36) / 4 = 111.
constexpr int kW = 480, kH = 800;

// The colour SetBlend leaves when c is blended over an opaque d.
draw::Color over(draw::Color c, draw::Color d) {
    // The division truncates, and exact comparisons need the same rounding as the drawing: 200 at
    // alpha 100 over 10 is 21550 / 255, which gives 84, not 85.
    auto ch = [&](uint8_t s, uint8_t b) {
        return static_cast<uint8_t>((s * c.A + b * (255 - c.A)) / 255);
    };
    return {ch(c.R, d.R), ch(c.G, d.G), ch(c.B, d.B), 255};
}

// The centre of application i's drawn tile on a W × H screen.
std::pair<int, int> tileCentre(int i, int W = kW, int H = kH) {
    // The drawn square starts at (tx + 20, ro + 150) and is 58 wide, so its centre is 29 further
    // on each axis. A tile that does not fit fails the test but does not stop it here.
    tileCell c;
    EXPECT_TRUE(tileRect(i, W, H, &c));
    return {c.tx + 49, c.ro + 179};
}

int indexOf(std::string_view id) {
    for (size_t i = 0; i < apps().size(); ++i) {
        if (apps()[i].ID == id) return static_cast<int>(i);
    }
    return -1;
}

// A shell state driven through handleEvent with an absolute pointer whose range matches the
// screen, so that an axis value is the pixel.
struct Shell {
    explicit Shell(int w = kW, int h = kH) : W(w), H(h) {}

    // With the maximum at W - 1, scaleAbs multiplies and divides by the same number and the value
    // comes through unchanged. On a screen one pixel wide the maximum is 0 and the fallback range
    // applies, but the result is still 0.
    handled send(input::Event e) { return handleEvent(st, e, x, y, {W - 1, H - 1}, W, H); }
    // A press and release at (px, py); gives the release's answer.
    handled tap(int px, int py) {
        // The motion has to come before the press, because handleEvent takes the tap's position
        // from the pointer at the moment of pressing.
        send({input::kEvAbs, ABS_X, px});
        send({input::kEvAbs, ABS_Y, py});
        send({input::kEvKey, BTN_TOUCH, 1});
        return send({input::kEvKey, BTN_TOUCH, 0});
    }
    void tapApp(std::string_view id) {
        const auto [cx, cy] = tileCentre(indexOf(id), W, H);
        tap(cx, cy);
    }

    int W, H;
    // Members are initialised in the order they are declared, so W and H have to stay above these
    // two.
    int x = W / 2, y = H / 2;
    State st;
};

// The time is built in the local zone so that the clock reads 09:05 on any machine. With both
// paths missing, the status bar shows "AC" and the device card shows "AC power" and "n/a".
Env quietEnv() {
    Env env;
    env.Now = [] { return base::Date(2026, 3, 2, 9, 5, 0, 0, localtime::Location()); };
    env.PowerSupply = "/nonexistent-mobile-power";
    env.StorageRoot = "/nonexistent-mobile-root";
    return env;
}

draw::Surface drawn(const State& st, int W = kW, int H = kH) {
    draw::Surface s(W, H);
    render(s, st, W, H, quietEnv());
    return s;
}

// Whether some pixel of the box has exactly colour c.
bool anyOf(const draw::Surface& s, int x0, int y0, int x1, int y1, draw::Color c) {
    // The box is half-open, x1 and y1 being excluded, here and in the helpers below.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (s.At(x, y) == c) return true;
    return false;
}

bool allOf(const draw::Surface& s, int x0, int y0, int x1, int y1, draw::Color c) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (!(s.At(x, y) == c)) return false;
    return true;
}

// The brightest pixel of the box: the fullest ink of text drawn there.
draw::Color strongest(const draw::Surface& s, int x0, int y0, int x1, int y1) {
    // Brightness is the plain sum of the channels, so this finds ink only where the text is
    // lighter than what lies under it.
    draw::Color best = s.At(x0, y0);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const draw::Color c = s.At(x, y);
            if (c.R + c.G + c.B > best.R + best.G + best.B) best = c;
        }
    }
    return best;
}

// Whether text of the box is inked in accent a: its fullest pixel is bright, and its channels
// rank as a's do (the four accents rank theirs four different ways).
bool inkedIn(const draw::Surface& s, int x0, int y0, int x1, int y1, draw::Color a) {
    // Smoothed glyph edges mix ink with the background, and small text may have no pixel of the
    // pure accent, so the order of the channels is compared instead of their values. (200, 150,
    // 50) ranks as true, true, true and (50, 200, 150) as false, true, false. The sum above 250
    // turns down a box without text: the glow's 13 + 30 + 58 is only 101.
    const draw::Color c = strongest(s, x0, y0, x1, y1);
    auto rank = [](draw::Color k) { return std::array<bool, 3>{k.R > k.G, k.G > k.B, k.R > k.B}; };
    return c.R + c.G + c.B > 250 && rank(c) == rank(a);
}

// Whether the screen shows `text` with its top-left at (x, y), drawn in colour c and the
// px font over the plain colour `under`: every pixel of the text's box (within the screen, and
// its first `rows` rows where something else is drawn below) matches the same text drawn
// alone.
bool shows(const draw::Surface& s, int x, int y, std::string_view text, draw::Color c, double px,
           draw::Color under, int rows = 1 << 20) {
    draw::Font* f = draw::DefaultFont(px);
    // The 2 spare pixels each way are compared too, so anything drawn close to the right or bottom
    // of the text makes the match fail.
    draw::Surface want(draw::Measure(f, text) + 2, draw::Height(f) + 2);
    want.Fill(under);
    draw::DrawTTF(want, 0, 0, text, c, f);
    // Only the right and bottom edges of the screen are clipped here; x and y must not be
    // negative. The default for `rows` is simply larger than any text's height.
    for (int j = 0; j < want.H && j < rows && y + j < s.H; ++j) {
        for (int i = 0; i < want.W && x + i < s.W; ++i) {
            if (!(s.At(x + i, y + j) == want.At(i, j))) return false;
        }
    }
    return true;
}

int widthOf(std::string_view text, double px) {
    return draw::Measure(draw::DefaultFont(px), text);
}

TEST(Grid, PortraitGeometry) {
    // Columns step by 110 from 46, which is the 26 that centres a 58-pixel square in its column
    // plus the 20 added when drawing. Ten applications fill two rows of four and leave two in the
    // third.
    std::vector<int> xs, ros;
    for (int i = 0; i < static_cast<int>(apps().size()); ++i) {
        tileCell c;
        ASSERT_TRUE(tileRect(i, kW, kH, &c)) << i;
        if (i < 4) xs.push_back(c.tx + 20);
        ros.push_back(c.ro);
    }
    EXPECT_THAT(xs, ElementsAre(46, 156, 266, 376));
    EXPECT_THAT(ros, ElementsAre(0, 0, 0, 0, 102, 102, 102, 102, 204, 204));
    EXPECT_EQ(dockSlotWidth(kW), 111);
}

TEST(Grid, RowsThatDoNotFitAreNeitherDrawnNorTapped) {
    // H − 130 = 270: the second row (ro 102, bottom 310) is past it.
    constexpr int kShortH = 400;
    tileCell c;
    EXPECT_TRUE(tileRect(3, kW, kShortH, &c));
    EXPECT_FALSE(tileRect(4, kW, kShortH, &c));

    State st;
    st.screen = Screen::Home;
    const draw::Surface s = drawn(st, kW, kShortH);
    // Four pixels in from the square's left edge at half its height: clear of the rounded corners
    // and of the letter.
    EXPECT_EQ(s.At(46 + 4, 179), apps()[0].Tile);
    EXPECT_NE(s.At(46 + 4, 102 + 179), apps()[4].Tile);
    // This is the missing tile's centre, (75, 281). The dock's band starts at 400 - 92 = 308, so
    // the null answer cannot come from the dock.
    EXPECT_EQ(appAt(49 + 26, 102 + 179, kW, kShortH), nullptr);
}

TEST(Taps, HomeTilesAndDock) {
    // Inside the dock's tap band, which runs from kH - 92 up to but not including kH - 18. The
    // band reaches below the drawn bar, whose bottom is kH - 32.
    const int dockY = kH - 60;
    const struct {
        const char* name;
        int x, y;
        Screen want;
    } cases[] = {
        {"vorun tile", tileCentre(indexOf("vorun")).first, tileCentre(indexOf("vorun")).second,
         Screen::News},
        {"settings tile", tileCentre(indexOf("settings")).first,
         tileCentre(indexOf("settings")).second, Screen::Settings},
        // The hit area is the tile widened by 14 and 10.
        {"vorun tile's widened left edge", 266 - 14, 150 - 10, Screen::News},
        {"just left of it", 266 - 15, 179, Screen::Home},
        {"vorun dock slot", 18 + 111 + 55, dockY, Screen::News},
        {"settings dock slot", 18 + 3 * 111 + 55, dockY, Screen::Settings},
        {"dock's last pixel row", 18 + 3 * 111 + 55, kH - 19, Screen::Settings},
        {"below the dock band", 18 + 3 * 111 + 55, kH - 18, Screen::Home},
        {"right of the last slot", 18 + 4 * 111, dockY, Screen::Home},
        {"empty space", kW / 2, 520, Screen::Home},
    };
    for (const auto& c : cases) {
        Shell sh;
        sh.st.screen = Screen::Home;
        // A completed tap asks for a frame even when it hits nothing, because the readout changes
        // with each tap.
        EXPECT_TRUE(sh.tap(c.x, c.y).redraw) << c.name;
        EXPECT_EQ(sh.st.screen, c.want) << c.name;
    }
}

TEST(Taps, OtherTilesLeadNowhere) {
    for (std::string_view id :
         {"editor", "terminal", "veskar", "kivcraft", "caro", "monitor", "kivbox", "source"}) {
        Shell sh;
        sh.st.screen = Screen::Home;
        sh.tapApp(id);
        EXPECT_EQ(sh.st.screen, Screen::Home) << id;
        // The tap is counted before it is dispatched, so one that leads nowhere still counts.
        EXPECT_EQ(sh.st.taps, 1) << id;
    }
    // Only the tap readout changes on screen.
    Shell sh;
    sh.st.screen = Screen::Home;
    // Drawn with no taps counted, so this picture has no readout and the later one does.
    const draw::Surface before = drawn(sh.st);
    sh.tapApp("editor");
    const draw::Surface after = drawn(sh.st);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // The readout starts at (6, kH - 6), so just its top six rows are on the screen; this
            // box is the one place allowed to differ.
            if (y >= kH - 6 && x >= 6 && x < 120) continue;
            ASSERT_EQ(before.At(x, y), after.At(x, y)) << x << "," << y;
        }
    }
    // Without this the loop above would also pass if the readout were not drawn at all.
    EXPECT_FALSE(allOf(after, 6, kH - 6, 120, kH, before.At(6, kH - 6)));
}

TEST(Taps, StripLeftOfTheDockIsTheFirstSlot) {
    // (x − 18) / 111 truncates toward zero for x in [0, 18).
    for (int x : {0, 5, 17}) {
        const App* a = appAt(x, kH - 60, kW, kH);
        ASSERT_NE(a, nullptr) << x;
        EXPECT_EQ(a->ID, "terminal") << x;
    }
}

TEST(Taps, FirstTapOnTheLockScreenOnlyUnlocks) {
    Shell sh;
    EXPECT_EQ(sh.st.screen, Screen::Lock);
    // The point lies on the news tile of the home screen. dispatchTap looks at the screen once, so
    // the tap that unlocks is not passed on to the tile under it.
    sh.tapApp("vorun");
    EXPECT_EQ(sh.st.screen, Screen::Home);
    sh.tapApp("vorun");
    EXPECT_EQ(sh.st.screen, Screen::News);
}

TEST(Taps, BackAreaAndAccents) {
    // An accent of 0 in a row means it was left alone, as a new State starts there. Swatch i takes
    // x from 63i + 16 to 63i + 67: the first ends at 67 and the second starts at 79, so 63 + 15 =
    // 78 falls in the gap.
    const struct {
        const char* name;
        Screen from;
        int x, y;
        Screen want;
        int accent;
    } cases[] = {
        {"settings back", Screen::Settings, 30, 60, Screen::Home, 0},
        {"back's top row", Screen::Settings, 59, 41, Screen::Home, 0},
        {"above back", Screen::Settings, 30, 40, Screen::Settings, 0},
        {"right of back", Screen::Settings, 60, 60, Screen::Settings, 0},
        {"below back", Screen::Settings, 30, 80, Screen::Settings, 0},
        {"news back", Screen::News, 10, 79, Screen::Home, 0},
        {"news elsewhere", Screen::News, 240, 400, Screen::News, 0},
        {"amber swatch", Screen::Settings, 63 * 2 + 16, 316, Screen::Settings, 2},
        {"magenta swatch's last pixel", Screen::Settings, 63 * 3 + 67, 367, Screen::Settings, 3},
        {"green swatch", Screen::Settings, 63 + 40, 340, Screen::Settings, 1},
        {"between swatches", Screen::Settings, 63 + 15, 340, Screen::Settings, 0},
        {"below the swatches", Screen::Settings, 63 * 2 + 40, 368, Screen::Settings, 0},
        {"above the swatches", Screen::Settings, 63 * 2 + 40, 315, Screen::Settings, 0},
    };
    for (const auto& c : cases) {
        Shell sh;
        sh.st.screen = c.from;
        sh.tap(c.x, c.y);
        EXPECT_EQ(sh.st.screen, c.want) << c.name;
        EXPECT_EQ(sh.st.accent, c.accent) << c.name;
    }
}

TEST(Events, KeysPressesAndMotion) {
    Shell sh;
    // Esc only returns its answer and leaves the state as it was, so the same Shell can go on
    // being used. It quits on the press, not on the release.
    EXPECT_TRUE(sh.send({input::kEvKey, KEY_ESC, 1}).quit);
    EXPECT_FALSE(sh.send({input::kEvKey, KEY_ESC, 0}).quit);
    EXPECT_FALSE(sh.send({input::kEvKey, KEY_A, 1}).quit);

    // A release without a press is no tap; BTN_LEFT taps like BTN_TOUCH; a repeat is nothing.
    EXPECT_FALSE(sh.send({input::kEvKey, BTN_LEFT, 0}).redraw);
    EXPECT_EQ(sh.st.taps, 0);
    EXPECT_FALSE(sh.send({input::kEvKey, BTN_LEFT, 1}).redraw);
    // The value 2 is the kernel's autorepeat. It must neither restart the press nor end it.
    EXPECT_FALSE(sh.send({input::kEvKey, BTN_LEFT, 2}).redraw);
    // The tap lands where the press was, not where the pointer went since.
    sh.send({input::kEvRel, REL_X, 40});
    EXPECT_TRUE(sh.send({input::kEvKey, BTN_LEFT, 0}).redraw);
    EXPECT_EQ(sh.st.taps, 1);
    // By the release the pointer has moved on to 280, but the press was recorded at 240.
    EXPECT_EQ(sh.st.lastTapX, kW / 2);
    EXPECT_EQ(sh.st.lastTapY, kH / 2);
    EXPECT_EQ(sh.st.screen, Screen::Home);
    EXPECT_FALSE(sh.st.pressed);
}

TEST(Events, PointerAxes) {
    // A maximum of 0 stands for a device that gave no range, and 32767 is used instead: 799 *
    // 16383 / 32767 truncates to 399. A value past the range is scaled first and clamped after:
    // 101 of 100 gives 806, then 799.
    const struct {
        const char* name;
        std::pair<int, int> absMax;
        std::vector<input::Event> events;
        int x, y;
    } cases[] = {
        {"relative", {0, 0}, {{input::kEvRel, REL_X, -40}, {input::kEvRel, REL_Y, 25}}, 200, 425},
        {"relative clamped",
         {0, 0},
         {{input::kEvRel, REL_X, -900}, {input::kEvRel, REL_Y, 900}},
         0,
         kH - 1},
        {"absolute by range",
         {1000, 2000},
         {{input::kEvAbs, ABS_X, 500}, {input::kEvAbs, ABS_Y, 2000}},
         479 * 500 / 1000,
         kH - 1},
        {"absolute without range",
         {0, 0},
         {{input::kEvAbs, ABS_X, 32767}, {input::kEvAbs, ABS_Y, 16383}},
         kW - 1,
         799 * 16383 / 32767},
        {"absolute clamped",
         {100, 100},
         {{input::kEvAbs, ABS_X, -5}, {input::kEvAbs, ABS_Y, 101}},
         0,
         kH - 1},
        {"other axes",
         {0, 0},
         {{input::kEvRel, REL_WHEEL, 3}, {input::kEvAbs, ABS_PRESSURE, 9}},
         kW / 2,
         kH / 2},
    };
    for (const auto& c : cases) {
        State st;
        // Each case starts again from the centre, so the relative rows expect 240 - 40 = 200 and
        // 400 + 25 = 425.
        int x = kW / 2, y = kH / 2;
        for (const input::Event& e : c.events) {
            const handled h = handleEvent(st, e, x, y, c.absMax, kW, kH);
            // Motion alone never asks for a frame, since no pointer is drawn.
            EXPECT_FALSE(h.redraw || h.quit) << c.name;
        }
        EXPECT_EQ(x, c.x) << c.name;
        EXPECT_EQ(y, c.y) << c.name;
    }
}

TEST(Render, LockScreen) {
    State st;
    draw::Surface s = drawn(st);
    // The glow is centred at (96, 114) and spans 192, so this point at the right edge is far
    // outside it.
    EXPECT_EQ(s.At(kW - 1, kH / 2), kBackground);
    // The glow's centre is its inner colour.
    EXPECT_EQ(s.At(kW / 5, kH / 7), (draw::Color{13, 30, 58, 255}));
    // The avatar, left of its letter, in the accent.
    EXPECT_EQ(s.At(kW / 2 - 24, kH - 150), accents()[0].color);
    // The box stays within 2 pixels of the centre of a dot whose radius is 3, so the word beside
    // it, from x = 38, cannot satisfy the check.
    EXPECT_TRUE(anyOf(s, 28 - 2, 58 - 2, 28 + 3, 58 + 3, kOnline));
    // The big clock, centred, in the text colour.
    EXPECT_TRUE(anyOf(s, kW / 2 - 100, kH / 2 - 40, kW / 2 + 100, kH / 2 + 30, kText));
    // No tap yet: no readout.
    EXPECT_TRUE(allOf(s, 0, kH - 6, 120, kH, kBackground));

    st.accent = 3;
    s = drawn(st);
    EXPECT_EQ(s.At(kW / 2 - 24, kH - 150), accents()[3].color);
}

TEST(Render, HomeTilesDockAndIndicator) {
    State st;
    st.screen = Screen::Home;
    const draw::Surface s = drawn(st);
    for (int i = 0; i < static_cast<int>(apps().size()); ++i) {
        tileCell c;
        ASSERT_TRUE(tileRect(i, kW, kH, &c));
        EXPECT_EQ(s.At(c.tx + 24, c.ro + 179), apps()[static_cast<size_t>(i)].Tile) << i;
        // Two rows below the square's top edge, on its middle column, and above the letter that
        // starts at ro + 171.
        EXPECT_EQ(s.At(c.tx + 20 + 29, c.ro + 152), apps()[static_cast<size_t>(i)].Tile) << i;
    }
    const auto dock = dockApps();
    for (int k = 0; k < static_cast<int>(dock.size()); ++k) {
        const int c = k * 111 + 55;
        // Three pixels inside the square's left edge at half its height, left of the letter.
        EXPECT_EQ(s.At(c - 8 + 3, kH - 81 + 26), dock[static_cast<size_t>(k)]->Tile) << k;
    }
    // Bare dock between two squares: the first ends at x = 98 and the second starts at 158. The
    // glow does not reach this far down, so the plain background is what lies under the blend.
    EXPECT_EQ(s.At(120, kH - 62), over(kDock, kBackground));
    EXPECT_EQ(s.At(kW / 2, kH - 12), over(kIndicator, kBackground));
    // The indicator's top row is kH - 14, so this is the row just above it, in the gap below the
    // dock.
    EXPECT_EQ(s.At(kW / 2, kH - 15), kBackground);
    // The header line in the accent.
    EXPECT_TRUE(inkedIn(s, 24, 60, 140, 76, accents()[0].color));
}

TEST(Render, AccentColoursHeaderBackArrowAndRing) {
    for (int accent = 0; accent < static_cast<int>(accents().size()); ++accent) {
        State st;
        st.accent = accent;
        st.screen = Screen::Home;
        const draw::Color want = accents()[static_cast<size_t>(accent)].color;
        const draw::Surface home = drawn(st);
        EXPECT_TRUE(inkedIn(home, 24, 60, 140, 76, want)) << accent;

        st.screen = Screen::Settings;
        const draw::Surface s = drawn(st);
        // The box ends at x = 44, where the title starts. A wider one would take in the title's
        // text colour and hide the arrow's.
        EXPECT_TRUE(inkedIn(s, 18, 58, 44, 82, want)) << accent;
        for (int i = 0; i < static_cast<int>(accents().size()); ++i) {
            // The swatch, then the ring's left column beside it.
            EXPECT_EQ(s.At(63 * i + 16 + 26, 316 + 26), accents()[static_cast<size_t>(i)].color);
            // The ring's square starts 2 pixels left of the swatch, and 314 + 28 is half its
            // height, where the rounded corners do not cut into the column.
            EXPECT_EQ(s.At(63 * i + 14, 314 + 28), i == accent ? kText : kBackground)
                << accent << " " << i;
        }
    }
}

TEST(Render, ChoosingAnAccentMovesTheRing) {
    Shell sh;
    sh.st.screen = Screen::Settings;
    EXPECT_EQ(drawn(sh.st).At(14, 342), kText);
    // x = 156 lies in the third swatch, which takes 142 to 193.
    sh.tap(63 * 2 + 30, 340);
    const draw::Surface s = drawn(sh.st);
    EXPECT_EQ(s.At(14, 342), kBackground);
    EXPECT_EQ(s.At(63 * 2 + 14, 342), kText);
    EXPECT_TRUE(inkedIn(s, 18, 58, 44, 82, accents()[2].color));
    // Shows that inkedIn tells these two accents apart, so the check above means something.
    EXPECT_FALSE(inkedIn(s, 18, 58, 44, 82, accents()[0].color));
}

TEST(Render, SettingsCardAndDividers) {
    State st;
    st.screen = Screen::Settings;
    const draw::Surface s = drawn(st);
    // Dividers are blended onto the card, not onto the page, so their expected colour is built in
    // the same order: the card over the background, then the divider over that.
    const draw::Color card = over(kCard, kBackground);
    EXPECT_EQ(s.At(20, 100 + 16 + 20), card);
    // Dividers under rows 0, 1 and 2, none under the last.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s.At(kW / 2, 100 + 40 * i + 56), over(kDivider, card)) << i;
    // A divider under the fourth row would be at 276. The card covers 116 to 275, so this is also
    // the first row below it.
    EXPECT_EQ(s.At(kW / 2, 100 + 40 * 3 + 56), kBackground);
    // The row straight under the last divider is card again: a divider is one pixel high.
    EXPECT_EQ(s.At(kW / 2, 100 + 40 * 2 + 57), card);
}

// The pill colours met going down the column x = 22 of the news page, each once.
std::vector<draw::Color> pillsDown(const draw::Surface& s) {
    // Column 22 is inside a pill, which starts at x = 20, and left of the tag's text at 27. A
    // pill's many rows fold into one entry by comparing with the last colour seen, so two
    // neighbouring items with the same pill colour would count as one.
    std::vector<draw::Color> seen;
    for (int y = 0; y < s.H; ++y) {
        const draw::Color c = s.At(22, y);
        for (const NewsItem& item : news()) {
            if (c == item.pill && (seen.empty() || !(seen.back() == c))) seen.push_back(c);
        }
    }
    return seen;
}

TEST(Render, NewsItemsStopAtTheLowerMargin) {
    State st;
    st.screen = Screen::News;
    const auto all = news();
    EXPECT_THAT(pillsDown(drawn(st)),
                ElementsAre(all[0].pill, all[1].pill, all[2].pill, all[3].pill));

    // Where the third item would start.
    int y = 156;
    // Adds up what drawVorun moves down for each item: 26 for the pill, 20 for each wrapped line
    // and 30 around the divider. The font size and width given to wrap have to match the
    // drawing's, or the line counts differ.
    for (int i = 0; i < 2; ++i) {
        y +=
            26 +
            20 *
                static_cast<int>(
                    wrap(all[static_cast<size_t>(i)].text, draw::DefaultFont(14), kW - 40).size()) +
            30;
    }
    // An item is left out when H - 40 is less than its start. At a height of y + 40 the two are
    // equal and the third item is drawn; one pixel less and it is not.
    EXPECT_THAT(pillsDown(drawn(st, kW, y + 40)),
                ElementsAre(all[0].pill, all[1].pill, all[2].pill));
    EXPECT_THAT(pillsDown(drawn(st, kW, y + 39)), ElementsAre(all[0].pill, all[1].pill));
}

TEST(Render, TapReadoutAfterTheFirstTap) {
    Shell sh;
    sh.tap(100, 200);
    EXPECT_EQ(sh.st.screen, Screen::Home);
    EXPECT_EQ(sh.st.taps, 1);
    const draw::Surface s = drawn(sh.st);
    // The dock ends above this box, so anything here other than the background comes from the
    // readout.
    EXPECT_FALSE(allOf(s, 6, kH - 6, 120, kH, kBackground));
}

TEST(Render, Texts) {
    Shell sh;
    // The date starts 70 rows below the clock, at kH / 2 + 30 against kH / 2 - 40, so the
    // comparison stops there.
    EXPECT_TRUE(shows(drawn(sh.st), kW / 2 - widthOf("09:05", 64) / 2, kH / 2 - 40, "09:05", kText,
                      64, kBackground, /*rows=*/70));
    EXPECT_TRUE(shows(drawn(sh.st), kW / 2 - widthOf("Monday, Mar 2", 14) / 2, kH / 2 + 30,
                      "Monday, Mar 2", kSecondary, 14, kBackground));
    sh.st.user = "an";
    EXPECT_TRUE(
        shows(drawn(sh.st), kW / 2 - widthOf("an", 13) / 2, kH - 104, "an", kDim, 13, kBackground));
    // The letter sits on the avatar's square, so the colour under it is the accent, not the page's
    // background.
    EXPECT_TRUE(shows(drawn(sh.st), kW / 2 - widthOf("a", 22) / 2, kH - 154, "a", kTileLetter, 22,
                      accents()[0].color));

    // The readout after a tap, cut by the screen's bottom edge.
    sh.tap(100, 200);
    EXPECT_TRUE(shows(drawn(sh.st), 6, kH - 6, "tap #1: 100,200", kFaint, 10, kBackground));

    // Set directly instead of by tapping, so the state keeps its one tap while the page changes.
    sh.st.screen = Screen::Settings;
    const draw::Color card = over(kCard, kBackground);
    const draw::Surface s = drawn(sh.st);
    // Row i of the card has its text at 100 + 40i + 30, so the offsets 80 and 120 below are the
    // third and fourth rows.
    EXPECT_TRUE(shows(s, 30, 100 + 30, "Model", kSecondary, 13, card));
    EXPECT_TRUE(
        shows(s, kW - widthOf("Zelko Mobile", 13) - 30, 100 + 30, "Zelko Mobile", kText, 13, card));
    EXPECT_TRUE(
        shows(s, kW - widthOf("AC power", 13) - 30, 100 + 80 + 30, "AC power", kText, 13, card));
    EXPECT_TRUE(shows(s, kW - widthOf("n/a", 13) - 30, 100 + 120 + 30, "n/a", kText, 13, card));
    // The ring of the chosen first swatch starts at y = 314, right under this label at 300, so
    // only 14 rows are compared.
    EXPECT_TRUE(shows(s, 24, 300, "ACCENT", kDim, 10, kBackground, /*rows=*/14));
}

TEST(Render, StatusBarBattery) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/mobile-power-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    State st;
    // A page with a status bar and no glow: `shows` needs one plain colour under the text, and on
    // the home screen the glow reaches behind the clock.
    st.screen = Screen::News;
    Env env = quietEnv();
    env.PowerSupply = dir;

    // Renders with this test's own Env, because `drawn` uses a quietEnv of its own and would not
    // see the directory.
    const auto status = [&] {
        draw::Surface s(kW, kH);
        render(s, st, kW, kH, env);
        return s;
    };
    // The directory is still empty here, so there is no battery to read and the next check expects
    // "AC".
    EXPECT_TRUE(shows(status(), 22, 18, "09:05", kText, 13, kBackground));
    EXPECT_TRUE(
        shows(status(), kW - widthOf("AC", 11) - 22, 20, "AC", kSecondary, 11, kBackground));

    // The battery is read anew for every frame.
    std::filesystem::create_directories(dir + "/BAT0");
    ASSERT_TRUE(base::WriteFile(dir + "/BAT0/capacity", "87\n", 0644).ok());
    EXPECT_TRUE(
        shows(status(), kW - widthOf("87%", 11) - 22, 20, "87%", kSecondary, 11, kBackground));
    EXPECT_FALSE(
        shows(status(), kW - widthOf("AC", 11) - 22, 20, "AC", kSecondary, 11, kBackground));
    std::filesystem::remove_all(dir);
}

TEST(Render, OddScreensDrawEveryScreenAndTapSafely) {
    // Drawing clips silently; the dock of a screen narrower than its margins has no slots.
    const std::pair<int, int> sizes[] = {{1, 1}, {30, 30}, {35, 500}, {2000, 120}, {120, 2000}};
    for (const auto& [w, h] : sizes) {
        for (Screen screen : {Screen::Lock, Screen::Home, Screen::Settings, Screen::News}) {
            Shell sh(w, h);
            sh.st.screen = screen;
            // One counted tap makes the readout part of each drawing, even on a screen one pixel
            // high.
            sh.st.taps = 1;
            drawn(sh.st, w, h);
            for (int y : {0, h / 2, h - 1}) {
                // The nine taps share one Shell, so later ones land on whichever screen the
                // earlier ones led to.
                for (int x : {0, w / 2, w - 1}) sh.tap(x, y);
            }
        }
        // At width 120 a slot is 84 / 4 = 21 wide and x = 0 gives -18 / 21 = 0, the first slot. At
        // 35 the slot width is -1 / 4 = 0, which appAt answers with null before dividing.
        EXPECT_EQ(appAt(0, h - 60, w, h) == nullptr, w < 36 + 4) << w << "x" << h;
    }
}

}  // namespace
}  // namespace zelko::mobile::internal
