/*
 * Draws whole frames into memory and compares single pixels with colours worked out by hand, so a
 * change of position, colour or drawing order shows up as a named pixel. The fixture holds the
 * fake applications, a desktop state with a fixed clock and a copy of the bare wallpaper; a test
 * changes the state, takes a frame and checks it. Where the desktop blends, the expected colour is
 * computed from the wallpaper copy. Text is tested by its extent, by comparing frames, or against
 * the same text drawn separately, since its pixels depend on the font.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/wmnew/internal/desktop.h"
#include "desktop/wmnew/wmnew_testing.h"
#include "graphics/draw/text.h"

namespace zelko::wmnew::internal {
namespace {

using draw::Color;
using draw::Surface;
using namespace wmnew::testing;

// The renderer's own constants sit in an unnamed namespace and cannot be reached from here, so a
// colour changed there has to be changed here too.
constexpr Color kTaskbarTint{12, 16, 26, 235};
constexpr Color kBarLine{42, 56, 76, 255};
constexpr Color kRaised{34, 46, 64, 255};
constexpr Color kAccent{79, 157, 255, 255};
constexpr Color kText{240, 244, 249, 255};
constexpr Color kPanel{24, 31, 46, 255};
constexpr Color kBody{17, 22, 34, 255};

// What SetBlend leaves of c over an opaque d.
Color Over(Color d, Color c) {
    // The operands are widened to int before multiplying, so nothing overflows, and the division
    // truncates. Black with alpha 90 over a channel of 30 gives 30 · 165 / 255 = 19.
    auto ch = [a = c.A](uint8_t s, uint8_t b) {
        return static_cast<uint8_t>((s * a + b * (255 - a)) / 255);
    };
    return {ch(c.R, d.R), ch(c.G, d.G), ch(c.B, d.B), 255};
}

// A pixel the frame must hold, by what it is.
struct Expect {
    const char* what;
    int x, y;
    Color c;
};

// Frames of a 1024 × 768 screen over the fake applications, with the bare wallpaper beside
// them for what blends over it.
class RenderTest : public ::testing::Test {
  protected:
    // The fixed clock makes two frames of the same state equal, which the comparisons between
    // frames rely on. The pointer starts at (512, 384), so pixels near there show it and not what
    // lies below.
    RenderTest() : wall_(kW, kH) {
        st_.wm = apps_.WM();
        st_.x = kW / 2;
        st_.y = kH / 2;
        st_.now = [] { return base::Time::Unix(0).UTC(); };
        drawWallpaper(wall_, kW, kH);
    }

    Surface Frame(int w = kW, int h = kH) {
        Surface s(w, h);
        render(s, st_, w, h);
        return s;
    }
    // Valid for frames of kW × kH only: the gradients scale with the screen, so a frame of another
    // size has other wallpaper colours at the same point.
    Color Wall(int x, int y) const { return wall_.At(x, y); }
    void Check(const Surface& s, const std::vector<Expect>& want) {
        for (const Expect& e : want) {
            EXPECT_EQ(s.At(e.x, e.y), e.c) << e.what << " at (" << e.x << ", " << e.y << ")";
        }
    }
    // The tile colour at the left of a tile's middle row, clear of its letter.
    static Expect TileAt(const App& a, int x, int y, int size) {
        // The result points into a.Name, so the App must live until Check has run. Rows of the
        // table do, and the pinned copies are kept in a local vector for it.
        return {a.Name.c_str(), x + 4, y + size / 2, a.Color};
    }

    // Declared before st_ and so destroyed after it, since st_.wm holds the pointer that apps_
    // handed out.
    FakeApps apps_;
    state st_;
    Surface wall_;
};

TEST_F(RenderTest, DesktopAndTaskbar) {
    const Surface s = Frame();
    std::vector<Expect> want = {
        {"bare desktop", 300, 300, Wall(300, 300)},
        {"taskbar top line", 0, 720, kBarLine},
        {"taskbar top line", 1023, 720, kBarLine},
        {"taskbar", 200, 740, Over(Wall(200, 740), kTaskbarTint)},
        {"taskbar bottom row", 300, 767, Over(Wall(300, 767), kTaskbarTint)},
        // The start glyph at x0 = 384: squares of 16 with a gap of 4.
        {"glyph top left", 392, 734, kAccent},
        {"glyph top right", 412, 734, {84, 208, 126, 255}},
        {"glyph bottom left", 392, 754, {224, 154, 62, 255}},
        {"glyph bottom right", 412, 754, {176, 109, 216, 255}},
        {"glyph gap", 402, 734, Over(Wall(402, 734), kTaskbarTint)},
        {"no menu bar", 394, 765, Over(Wall(394, 765), kTaskbarTint)},
        {"pointer", 512, 384, {255, 255, 255, 255}},
    };
    const std::vector<App>& table = appTable();
    for (size_t i = 0; i < table.size(); ++i) {
        const Cell c = desktopIconRect(static_cast<int>(i), kH);
        // The glow spans 18 to 86 across and 18 to 104 down in the cell. The point (30, 102) is in
        // its foot, below the tile's end at 80 and just past the rounded corner.
        want.push_back(TileAt(table[i], c.X + 24, c.Y + 24, 56));
        want.push_back({"icon glow", c.X + 30, c.Y + 102,
                        Over(Wall(c.X + 30, c.Y + 102), {255, 255, 255, 14})});
    }
    const std::vector<App> pinned = pinnedApps();
    for (size_t k = 0; k < pinned.size(); ++k) {
        // 428 is the start button's 384 plus one step of 44, and 726 is 768 − 42.
        want.push_back(TileAt(pinned[k], 428 + 44 * static_cast<int>(k), 726, 36));
    }
    Check(s, want);
}

TEST_F(RenderTest, SevenIconsInFourColumnsOnALowScreen) {
    const Surface s = Frame(1024, 300);
    const std::vector<App>& table = appTable();
    for (size_t i = 0; i < table.size(); ++i) {
        // The cells are written out and not taken from desktopIconRect, so an error there cannot
        // hide itself. At 300 high a column holds (300 − 88) / 92 = 2 icons, which puts the
        // seventh at (264, 0).
        const Cell c{static_cast<int>(i) / 2 * 88, static_cast<int>(i) % 2 * 92};
        const Expect e = TileAt(table[i], c.X + 24, c.Y + 24, 56);
        EXPECT_EQ(s.At(e.x, e.y), e.c) << e.what;
    }
}

TEST_F(RenderTest, StartMenu) {
    st_.menuOpen = true;
    const Surface s = Frame();
    // The bar starts at 384 + 9 = 393 and is 18 wide, so 410 is its last column and 411 shows the
    // raised plate again. The panel's foot is at 374 + 336 = 710: the divider lies at 650, the
    // power disc is centred on (751, 680), and the shadow shows in rows 710 to 717.
    std::vector<Expect> want = {
        // The start button is raised and underlined.
        {"raised start button", 380, 730, kRaised},
        {"start glyph", 392, 734, kAccent},
        {"menu bar", 393, 765, kAccent},
        {"menu bar", 410, 766, kAccent},
        {"menu bar ends", 411, 765, kRaised},
        {"below the menu bar", 393, 767, kRaised},
        // The panel (232, 374, 560, 336).
        {"top line", 232, 374, {44, 58, 80, 255}},
        {"top line", 791, 374, {44, 58, 80, 255}},
        {"panel", 240, 420, kPanel},
        {"search box", 600, 400, {13, 19, 31, 255}},
        {"divider", 256, 650, {38, 50, 70, 255}},
        {"divider", 767, 650, {38, 50, 70, 255}},
        {"divider ends", 255, 650, kPanel},
        {"user disc", 260, 680, kAccent},
        {"power disc", 765, 680, {38, 50, 70, 255}},
        {"power bar", 750, 666, {208, 112, 112, 255}},
        {"power bar", 751, 672, {208, 112, 112, 255}},
        {"shadow", 230, 500, Over(Wall(230, 500), {0, 0, 0, 90})},
        {"shadow below", 500, 715, Over(Wall(500, 715), {0, 0, 0, 90})},
    };
    const std::vector<App>& table = appTable();
    const Rect m = startMenuRect(kW, kH, static_cast<int>(table.size()));
    for (size_t i = 0; i < table.size(); ++i) {
        const Rect t = startTileRect(m, static_cast<int>(i));
        want.push_back(TileAt(table[i], t.X, t.Y, 64));
    }
    Check(s, want);
}

TEST_F(RenderTest, ShortStartMenuDrawsTheFirstRowOnly) {
    st_.menuOpen = true;
    const Surface s = Frame(1024, 360);
    const std::vector<App>& table = appTable();
    // The menu (232, 16, 560, 288): tiles from (256, 104); a second row would start at 194.
    for (size_t i = 0; i < 5; ++i) {
        // Tile row 0 starts at 16 + 88 = 104. The five tiles of this row are the ones that fit, as
        // the second row would need 242 of the 220 available.
        const Expect e = TileAt(table[i], 256 + 80 * static_cast<int>(i), 104, 64);
        EXPECT_EQ(s.At(e.x, e.y), e.c) << e.what;
    }
    // Where TileAt would look for tiles 5 and 6, 4 right of their left edges and 32 below 194.
    // Plain panel there proves that the loop stopped.
    EXPECT_EQ(s.At(260, 226), kPanel) << "RadEre's tile";
    EXPECT_EQ(s.At(340, 226), kPanel) << "Settings' tile";
}

// The bounding box of the pixels of [x0, x1) × [y0, y1) where `marked` holds.
struct Ink {
    // The start values lie outside any screen, so the first marked pixel replaces all four. The
    // upper bounds are exclusive: a single pixel at (5, 7) gives 5, 7, 6, 8 and a width of 1.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool any() const { return x1 >= 0; }
};
template <typename Marked>
Ink InkWhere(int x0, int y0, int x1, int y1, Marked marked) {
    Ink k;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (marked(x, y)) {
                k.x0 = std::min(k.x0, x);
                k.y0 = std::min(k.y0, y);
                k.x1 = std::max(k.x1, x + 1);
                k.y1 = std::max(k.y1, y + 1);
            }
        }
    }
    return k;
}

TEST_F(RenderTest, UserNameDefaultsToQuendal) {
    st_.menuOpen = true;
    // The user row: the disc with the initial and the name, bottom − 60 to the panel's foot.
    auto userRow = [&](const std::string& user) {
        st_.user = user;
        const Surface s = Frame();
        std::vector<Color> row;
        // The rows start just below the divider at 650, and the columns end before the power disc,
        // whose left edge is at 734. What differs between two results is therefore the initial or
        // the name.
        for (int y = 651; y < 705; ++y) {
            for (int x = 240; x < 700; ++x) {
                row.push_back(s.At(x, y));
            }
        }
        return row;
    };
    // The explicit name is the reference for the empty one. The two unequal names after it show
    // that the compared area really holds the text.
    const std::vector<Color> quendal = userRow("quendal");
    EXPECT_EQ(userRow(""), quendal);
    EXPECT_NE(userRow("ada"), quendal);
    EXPECT_NE(userRow("Quendal"), quendal);  // the initial is the name's first letter
}

TEST_F(RenderTest, OpenWindowShowsTheApplicationsContent) {
    st_.openApp("editor");
    // Without a live window the frame would hold the placeholder, and the content checks below
    // would fail for a less obvious reason.
    ASSERT_NE(st_.live, nullptr);
    const Surface s = Frame();
    const Color content = FromFB(ContentColor("Editor"));
    const Cell editor = desktopIconRect(0, kH), terminal = desktopIconRect(1, kH);
    // Most points sit right at an edge to catch a shift by one pixel: 831 is the content's last
    // column, 192 + 640 − 1, and 184 is the line's only row. The close button is read at 803, left
    // of its cross, which starts at about 806. The first pinned icon is at 428, so its plate fills
    // 424 to 467 and its bar 437 to 454.
    Check(s, {
                 // Window (192, 150, 640, 420), content (192, 185, 640, 385).
                 {"content top left", 192, 185, content},
                 {"content bottom right", 831, 569, content},
                 {"content", 300, 300, content},
                 {"title bar", 400, 160, kPanel},
                 {"title line", 192, 184, kBarLine},
                 {"title line", 831, 184, kBarLine},
                 {"close button", 803, 166, {192, 68, 68, 255}},
                 {"shadow left", 190, 300, Over(Wall(190, 300), {0, 0, 0, 100})},
                 {"shadow right", 833, 300, Over(Wall(833, 300), {0, 0, 0, 100})},
                 {"shadow below", 500, 573, Over(Wall(500, 573), {0, 0, 0, 100})},
                 // The open application's icon glows in the accent; the others do not.
                 {"open icon", editor.X + 30, editor.Y + 102,
                  Over(Wall(editor.X + 30, editor.Y + 102), {79, 157, 255, 45})},
                 {"other icon", terminal.X + 30, terminal.Y + 102,
                  Over(Wall(terminal.X + 30, terminal.Y + 102), {255, 255, 255, 14})},
                 // Editor is pinned first: raised and underlined on the taskbar.
                 {"raised pinned", 425, 740, kRaised},
                 {"pinned bar", 437, 765, kText},
                 {"pinned bar", 454, 766, kText},
                 {"pinned bar ends", 455, 765, kRaised},
                 {"next pinned", 469, 740, Over(Wall(469, 740), kTaskbarTint)},
             });
    // The close button's cross crosses at its middle.
    const Color cross = s.At(811, 167);
    // The strokes are smoothed, so the exact colour is not fixed. Green and blue tell the cross
    // from the button, which has 68 in both, while red is high in either.
    EXPECT_GT(cross.G, 200) << "cross";
    EXPECT_GT(cross.B, 200) << "cross";
}

TEST_F(RenderTest, ContentIsRenderedEveryFrame) {
    int draws = 0;
    st_.openApp("editor");
    ASSERT_NE(st_.live, nullptr);
    // Replacing the window's Draw lets the test count the calls and see the canvas it is given:
    // 640 wide and 420 − 35 = 385 high.
    st_.live->Draw = [&draws](wm::Canvas& c) {
        draws++;
        EXPECT_EQ(c.Size(), (std::pair<int, int>{640, 385}));
        c.FillRect(0, 0, 1, 1, 0xFF102030);
    };
    Surface s = Frame();
    // A second pass over the same surface and state. Nothing has changed between the two, so a
    // count of 2 shows that the content is not kept from one frame to the next.
    render(s, st_, kW, kH);
    EXPECT_EQ(draws, 2);
    // What Draw left alone is the fresh framebuffer's black, opaque.
    EXPECT_EQ(s.At(192, 185), (Color{0x10, 0x20, 0x30, 255}));
    EXPECT_EQ(s.At(193, 185), (Color{0, 0, 0, 255}));
}

TEST_F(RenderTest, ApplicationWithoutWindowShowsThePlaceholder) {
    st_.openApp("kivbox");
    // The placeholder is drawn only when the application made no window, so this is the
    // precondition of all that follows.
    ASSERT_EQ(st_.live, nullptr);
    // Its usual place, (512, 384), lies on the placeholder tile, which spans 470 to 553 and 305 to
    // 388.
    st_.x = 5;  // the pointer out of the way
    st_.y = 5;
    const Surface s = Frame();
    // Centred on (512, 343): the tile (470, 305, 84, 84) and below it the caption.
    Check(s, {
                 {"placeholder tile", 474, 347, {224, 154, 62, 255}},
                 {"placeholder tile", 549, 347, {224, 154, 62, 255}},
                 {"body", 250, 500, kBody},
                 {"title bar", 400, 160, kPanel},
             });
    draw::Font* f = draw::DefaultFont(13);
    ASSERT_NE(f, nullptr);
    const std::string caption = "RadEre — preview window";
    const int width = draw::Measure(f, caption);
    // The searched area lies inside the window's body and starts below the tile's foot at 389, so
    // any other colour in it belongs to the caption.
    const Ink ink = InkWhere(200, 400, 824, 400 + 2 * draw::Height(f),
                             [&](int x, int y) { return s.At(x, y) != kBody; });
    ASSERT_TRUE(ink.any());
    // Measure gives the text's advance, while the ink of the first and last letters may start
    // later or end earlier. Hence 1 pixel of play outwards and up to 6 in the total width.
    EXPECT_GE(ink.x0, 512 - width / 2 - 1);
    EXPECT_LE(ink.x1, 512 - width / 2 + width + 1);
    EXPECT_GE(ink.x1 - ink.x0, width - 6);
    EXPECT_GE(ink.y0, 405);
}

TEST(ClockLines, TwentyFourHourTimeAndDateWithoutZeros) {
    struct Case {
        int64_t year;
        int month, day, hour, minute;
        const char* time;
        const char* date;
    };
    // Single digits show where zeros are padded and where not, midnight and 23:59 the ends of the
    // 24-hour form. The 59 seconds passed below must not round the minute up.
    const Case cases[] = {
        {2026, 3, 7, 9, 5, "09:05", "7/3/2026"},
        {1999, 12, 31, 23, 59, "23:59", "31/12/1999"},
        {2000, 1, 1, 0, 0, "00:00", "1/1/2000"},
        {2026, 10, 10, 12, 30, "12:30", "10/10/2026"},
    };
    for (const Case& c : cases) {
        const base::Time t =
            base::Date(c.year, c.month, c.day, c.hour, c.minute, 59, 0, base::Zone::UTC());
        EXPECT_EQ(clockLines(t), (std::pair<std::string, std::string>{c.time, c.date}));
    }
    // The time is read in the zone it is shown in.
    const base::Time late = base::Date(2026, 3, 7, 23, 30, 0, 0, base::Zone::UTC());
    // Seven hours after 23:30 is 06:30 on the next day, so the date has to follow the zone as well
    // as the time.
    EXPECT_EQ(clockLines(late.AtOffset(7 * 3600)),
              (std::pair<std::string, std::string>{"06:30", "8/3/2026"}));
}

TEST_F(RenderTest, ClockSitsAtTheTaskbarsRightEnd) {
    draw::Font* f = draw::DefaultFont(12);
    ASSERT_NE(f, nullptr);
    // The same arithmetic as in drawClock, so the two have to change together.
    const int lh = draw::Height(f), pad = (44 - 2 * lh) / 2;
    auto frameAt = [&](int hour, int minute) {
        // Hour and minute are captured by value because st_.now keeps the function after frameAt
        // has returned. UTC keeps the result independent of the machine's zone.
        st_.now = [=] { return base::Date(2026, 3, 7, hour, minute, 0, 0, base::Zone::UTC()); };
        return Frame();
    };
    const Surface a = frameAt(9, 5), b = frameAt(21, 47);
    // The taskbar's right end as the two lines alone draw it: the time over the date, each
    // right-aligned 16 from the edge.
    Surface want(kW, kH);
    // Built in the desktop's order, wallpaper, tint, then text, because the smoothed edges of the
    // letters mix with what is already there.
    want.BlitSurface(wall_, 0, 0);
    want.FillRectBlend(0, kH - 48, kW, 48, kTaskbarTint);
    draw::DrawTTF(want, kW - draw::Measure(f, "09:05") - 16, kH - 48 + pad, "09:05", kText, f);
    draw::DrawTTF(want, kW - draw::Measure(f, "7/3/2026") - 16, kH - 44 + lh + pad, "7/3/2026",
                  {109, 122, 144, 255}, f);
    // The comparison starts one row below the taskbar's top, as the line there is not drawn into
    // want. The columns from kW − 200 on are clear of the pinned icons, which end at 640.
    const Ink wrong = InkWhere(kW - 200, kH - 47, kW, kH,
                               [&](int x, int y) { return a.At(x, y) != want.At(x, y); });
    EXPECT_FALSE(wrong.any()) << "from (" << wrong.x0 << ", " << wrong.y0 << ") to (" << wrong.x1
                              << ", " << wrong.y1 << ")";
    // Another time changes the clock's pixels and nothing else.
    const Ink moved =
        InkWhere(0, 0, kW, kH, [&](int x, int y) { return a.At(x, y) != b.At(x, y); });
    // This has to come first: an empty Ink keeps its huge x0 and y0 and would pass both checks
    // below.
    ASSERT_TRUE(moved.any());
    EXPECT_GE(moved.x0, kW - 200);
    EXPECT_GE(moved.y0, kH - 48);
}

}  // namespace
}  // namespace zelko::wmnew::internal
