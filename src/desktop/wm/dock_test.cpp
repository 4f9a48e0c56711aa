/*
 * Checks the dock against fixed numbers: its layout, how a press is resolved, how applications are
 * launched and which pixels are painted. A test builds a desk, adds catalogue rows with AddApp,
 * then takes the window manager's mutex and calls its methods and reads its lists directly. Once
 * the mutex is held, rows and minimised windows are pushed straight onto the lists instead. The
 * size and gap from dockIconGap feed dockGeom, which presses, painting and hints all build on, so
 * a change to the icon size, gap or padding moves expected numbers throughout these tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/wm/chrome_testing.h"
#include "desktop/wm/wm.h"
#include "graphics/draw/text.h"

namespace zelko::wm {
namespace {

using namespace chrome_testing;

// Names the rows App0, App1 and so on, so that tests can tie a window to a row by name. It is
// called before the test takes the mutex.
void addApps(WM& wm, int n) {
    for (int i = 0; i < n; i++) {
        wm.AddApp(TestApp("App" + std::to_string(i)));
    }
}

// A row of n icons is 56n − 10 pixels wide and must fit in the screen less 40. For 33 rows on 1280
// the factor is 1240/1838, about 0.675, so 46 becomes 31 and 10 becomes 6, both truncated. On a
// 20-pixel screen the factor is negative, and the floors of 24 and 3 still give a usable size.
TEST(Dock, IconSizeAndGap) {
    const struct {
        int w, n, icon, gap;
    } cases[] = {
        {1280, 1, 46, 10},  {100, 1, 46, 10},  // one row never shrinks
        {1280, 20, 46, 10},                    // 1110 px fit in 1240
        {1280, 23, 44, 9},                     // 1278 px do not: ×1240/1278
        {1280, 33, 31, 6},  {300, 33, 24, 3},  // the floors
        {20, 5, 24, 3},                        // no room at all
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WM::dockIconGap(c.w, c.n), (std::pair{c.icon, c.gap})) << c.w << " " << c.n;
    }
}

// Three icons make a row of 3 × 46 + 2 × 10 = 158, with padding 182, so x is (1280 − 182) / 2 =
// 549 and y is 800 − 46 − 24 − 10 = 720. On the 200 × 50 screen the panel spans −30 to 40:
// dockGeom reports it uncut, while dockTopY and dockStripH go by the visible strip, 0 to 40.
TEST(Dock, Geometry) {
    const struct {
        int w, h, n;
        int x, y, pw, ph;  // the panel
        int top, strip;    // dockTopY, dockStripH
    } cases[] = {
        {1280, 800, 0, 0, 0, 0, 0, 800, 0},  // no catalogue: no dock
        {1280, 800, 1, 605, 720, 70, 70, 720, 70},
        {1280, 800, 3, 549, 720, 182, 70, 720, 70},
        {1280, 800, 33, 20, 735, 1239, 55, 735, 55},
        {300, 300, 33, 8, 242, 912, 48, 242, 48},  // wider than the screen: x stays at 8
        {200, 50, 1, 65, -30, 70, 70, 0, 40},      // the strip is cut to the screen
    };
    for (const auto& c : cases) {
        Desk d = NewDesk(c.w, c.h);
        addApps(*d.wm, c.n);
        base::MutexLock lock(d.wm->mu);
        const dockGeometry g = d.wm->dockGeom();
        EXPECT_EQ((std::vector{g.x, g.y, g.w, g.h}), (std::vector{c.x, c.y, c.pw, c.ph}))
            << c.w << "×" << c.h << " " << c.n;
        EXPECT_EQ(d.wm->dockTopY(), c.top) << c.w << "×" << c.h << " " << c.n;
        EXPECT_EQ(d.wm->dockStripH(), c.strip) << c.w << "×" << c.h << " " << c.n;
    }
}

TEST(Dock, OpenAppCascadesAndTellsTheHook) {
    Desk d = NewDesk();
    std::vector<std::string> told;
    // The hook runs inside openApp, on the same thread and with the mutex held, so it may record
    // the name but must not call anything that takes the mutex, such as Launch.
    d.wm->SetLaunchHook([&](const std::string& name) { told.push_back(name); });
    const App app = TestApp("Editor", "", 50, 60);
    base::MutexLock lock(d.wm->mu);
    // The step is spawned % 6 × 28, added to the position the constructor gave: the sixth window
    // is offset by 140 and the seventh by 0 again.
    const int offsets[] = {0, 28, 56, 84, 112, 140, 0, 28};  // the seventh starts over
    for (int i = 0; i < 8; i++) {
        d.wm->openApp(app);
        ASSERT_EQ(d.wm->wins.size(), static_cast<size_t>(i + 1));
        const Window& w = *d.wm->wins.back();
        EXPECT_EQ(w.X, 50 + offsets[i]) << i;
        EXPECT_EQ(w.Y, 60 + offsets[i]) << i;
        EXPECT_EQ(w.appName, "Editor");
        EXPECT_EQ(d.wm->focus, i);
    }
    EXPECT_EQ(d.wm->spawned, 8);
    EXPECT_EQ(told, std::vector<std::string>(8, "Editor"));

    // A row without a constructor, or one that makes nothing, opens nothing and counts
    // nothing.
    d.wm->openApp(App{"Empty", "", nullptr});
    // The two rows leave openApp at different checks, one before the constructor is called and one
    // after, but both before spawned and the hook. A failed launch therefore leaves no hole in the
    // cascade.
    d.wm->openApp(App{"Null", "", [] { return std::unique_ptr<Window>(); }});
    EXPECT_EQ(d.wm->wins.size(), 8u);
    EXPECT_EQ(d.wm->spawned, 8);
    EXPECT_EQ(told.size(), 8u);
}

TEST(Dock, LaunchMatchesTheNameExactly) {
    Desk d = NewDesk();
    int terminals = 0, seconds = 0;
    d.wm->AddApp(TestApp("Terminal", "", 100, 80, &terminals));
    d.wm->AddApp(TestApp("Terminal", "", 100, 80, &seconds));  // only the first row opens
    // Differences in case, a prefix, a trailing space and the empty name must all miss, because
    // the lookup is plain string equality.
    for (const char* name : {"terminal", "TERMINAL", "Term", "Terminal ", ""}) {
        d.wm->Launch(name);
    }
    EXPECT_EQ(terminals, 0);
    d.wm->Launch("Terminal");
    EXPECT_EQ(terminals, 1);
    EXPECT_EQ(seconds, 0);
    // Launch takes the mutex itself, so its calls come before this line; LaunchUnderLock is for
    // callers that already hold it.
    base::MutexLock lock(d.wm->mu);
    d.wm->LaunchUnderLock("Terminal");
    EXPECT_EQ(terminals, 2);
    EXPECT_EQ(d.wm->wins.size(), 2u);
}

TEST(Dock, WindowsAreFoundByTheApplicationThatOpenedThem) {
    Desk d = NewDesk();
    base::MutexLock lock(d.wm->mu);
    // A title that contains an application's name does not make the window that
    // application's.
    d.wm->addLocked(PlainWindow("Terminal help", ""));
    d.wm->addLocked(PlainWindow("notes.txt", "Editor"));
    d.wm->addLocked(PlainWindow("Editor", "Terminal"));
    d.wm->addLocked(PlainWindow("other.txt", "Editor"));
    d.wm->minimized.push_back(PlainWindow("old", "Files"));
    d.wm->minimized.push_back(PlainWindow("Monitor", ""));

    // Indices follow the order of adding. Editor opened windows 1 and 3, and the lowest is
    // returned. The empty name needs its own early return: without it, the comparison would match
    // window 0, whose appName is empty too.
    const struct {
        const char* name;
        int window, minimized;
    } cases[] = {
        {"Editor", 1, -1},  {"Terminal", 2, -1}, {"Files", -1, 0}, {"Monitor", -1, -1},
        {"editor", -1, -1}, {"Edit", -1, -1},    {"", -1, -1},  // windows no catalogue row opened
                                                                // are nobody's
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d.wm->appWindowIndex(c.name), c.window) << c.name;
        EXPECT_EQ(d.wm->appMinimizedIndex(c.name), c.minimized) << c.name;
        EXPECT_EQ(d.wm->appHasWindow(c.name), c.window >= 0 || c.minimized >= 0) << c.name;
    }
}

TEST(Dock, RestoreMinimized) {
    Desk d = NewDesk();
    base::MutexLock lock(d.wm->mu);
    d.wm->addLocked(PlainWindow("top"));
    for (const char* t : {"m0", "m1", "m2"}) {
        d.wm->minimized.push_back(PlainWindow(t));
    }
    // Adding a window may leave dirty bits behind; they are cleared so that the later checks see
    // just what restoreMinimized raises.
    d.wm->clearDirty();
    // One index below the range and one just past its end: both must return before touching the
    // lists or the dirty bits.
    for (int bad : {-1, 3}) {
        d.wm->restoreMinimized(bad);
    }
    EXPECT_EQ(d.wm->minimized.size(), 3u);
    EXPECT_EQ(d.wm->peekDirty(), 0u);

    // Taking the middle entry shows that the others keep their order and that the restored window
    // goes to the top of wins with the focus.
    d.wm->restoreMinimized(1);
    ASSERT_EQ(d.wm->wins.size(), 2u);
    EXPECT_EQ(d.wm->wins.back()->Title, "m1");
    EXPECT_EQ(d.wm->focus, 1);
    ASSERT_EQ(d.wm->minimized.size(), 2u);
    EXPECT_EQ(d.wm->minimized[0]->Title, "m0");
    EXPECT_EQ(d.wm->minimized[1]->Title, "m2");
    EXPECT_EQ(d.wm->peekDirty(), kDirtyIcons | kDirtyWin | kDirtyBar | kDirtyCur);
}

// Three rows on 1280 × 800: panel (549, 720) 182 × 70, icons at x 561, 617, 673.
TEST(Dock, PressOpensRestoresOrSwallows) {
    // A press resolves by r = x − 561 and a step of 56. At 607, r is 46, the first gap column. At
    // 560, r is −1 and must be caught before the division, which truncates towards zero and would
    // pick icon 0. At 730, r is 169: the remainder 1 looks like an icon, and only the index 3
    // being past the last row rejects it.
    const struct {
        const char* what;
        int x, y;
        bool consumed;
        int opened;  // the catalogue row opened, −1 for none
    } cases[] = {
        {"left of the panel", 548, 750, false, -1},
        {"above the panel", 600, 719, false, -1},
        {"the panel's right end is outside", 731, 750, false, -1},
        {"the panel's bottom end is outside", 600, 790, false, -1},
        {"the left margin", 560, 750, true, -1},
        {"first icon", 561, 750, true, 0},
        {"first icon's last column", 606, 750, true, 0},
        {"the gap", 607, 750, true, -1},
        {"the gap's last column", 616, 750, true, -1},
        {"second icon, in the margin above it", 617, 720, true, 1},
        {"third icon, in the margin below it", 700, 789, true, 2},
        {"the right margin", 719, 750, true, -1},
        {"the right margin past every icon", 730, 750, true, -1},
    };
    // Each case gets its own desk, since a window opened by one press would turn the next press on
    // that icon into a raise.
    for (const auto& c : cases) {
        Desk d = NewDesk();
        int made[3] = {0, 0, 0};
        for (int i = 0; i < 3; i++) {
            d.wm->AddApp(TestApp("App" + std::to_string(i), "", 100, 80, &made[i]));
        }
        base::MutexLock lock(d.wm->mu);
        EXPECT_EQ(d.wm->taskbarPress(c.x, c.y), c.consumed) << c.what;
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(made[i], i == c.opened ? 1 : 0) << c.what << " row " << i;
        }
    }
}

TEST(Dock, PressWithoutADockIsNotConsumed) {
    Desk d = NewDesk();
    base::MutexLock lock(d.wm->mu);
    // The point would lie inside a one-icon panel (605 to 674, 720 to 789), so it is the empty
    // catalogue that refuses the press, leaving it to whatever lies below.
    EXPECT_FALSE(d.wm->taskbarPress(640, 760));
}

TEST(Dock, PressRaisesTheApplicationsOwnWindow) {
    Desk d = NewDesk();
    int editors = 0, terminals = 0;
    d.wm->AddApp(TestApp("Editor", "", 100, 80, &editors));
    d.wm->AddApp(TestApp("Terminal", "", 100, 80, &terminals));
    base::MutexLock lock(d.wm->mu);
    d.wm->addLocked(PlainWindow("mine", "Editor"));
    d.wm->addLocked(PlainWindow("Terminal — Editor"));  // titled after both, opened by neither
    // 12 is the panel's padding and 56 one icon plus its gap, so these are the first columns of
    // the two icons.
    const int editorX = d.wm->dockGeom().x + 12, terminalX = editorX + 56;

    EXPECT_TRUE(d.wm->taskbarPress(terminalX, 750));
    EXPECT_EQ(terminals, 1);  // the titled window is not the terminal's: a new one opens
    EXPECT_EQ(d.wm->wins.back()->appName, "Terminal");

    // The terminal window opened above now lies on top, so finding "mine" last proves that the
    // press moved it.
    EXPECT_TRUE(d.wm->taskbarPress(editorX, 750));
    EXPECT_EQ(editors, 0);  // the editor's window is raised, not another opened
    EXPECT_EQ(d.wm->wins.back()->Title, "mine");
    EXPECT_EQ(d.wm->focus, static_cast<int>(d.wm->wins.size()) - 1);
}

TEST(Dock, PressRestoresAMinimisedWindow) {
    Desk d = NewDesk();
    int editors = 0;
    d.wm->AddApp(TestApp("Editor", "", 100, 80, &editors));
    base::MutexLock lock(d.wm->mu);
    d.wm->minimized.push_back(PlainWindow("mine", "Editor"));
    // No open window matches, so the press falls through to the minimised list and never reaches
    // the constructor.
    EXPECT_TRUE(d.wm->taskbarPress(d.wm->dockGeom().x + 12, 750));
    EXPECT_EQ(editors, 0);
    EXPECT_TRUE(d.wm->minimized.empty());
    ASSERT_EQ(d.wm->wins.size(), 1u);
    EXPECT_EQ(d.wm->wins.back()->Title, "mine");
}

TEST(Dock, PanelAndRunningIndicators) {
    constexpr Color kPanel = 0xff1a2230, kHighlight = 0xff3a485e, kMarker = 0xffffffff;
    Desk d = NewDesk();
    addApps(*d.wm, 3);
    base::MutexLock lock(d.wm->mu);
    d.wm->addLocked(PlainWindow("w", "App0"));
    d.wm->minimized.push_back(PlainWindow("m", "App2"));  // a minimised window counts
    d.wm->drawTaskbar();

    const dockGeometry g = d.wm->dockGeom();               // (549, 720) 182 × 70
    EXPECT_EQ(PixelAt(*d.fb, g.x + 5, g.y + 35), kPanel);  // the left margin
    EXPECT_EQ(PixelAt(*d.fb, g.x + 20, g.y), kHighlight);  // the highlight line's ends
    EXPECT_EQ(PixelAt(*d.fb, g.x + g.w - 21, g.y), kHighlight);
    EXPECT_EQ(PixelAt(*d.fb, g.x + 19, g.y), kPanel);  // the corners' runs beside the line
    EXPECT_EQ(PixelAt(*d.fb, g.x + g.w - 20, g.y), kPanel);
    EXPECT_EQ(PixelAt(*d.fb, g.x + 13, g.y), 0u);  // cut off by the rounded corner
    EXPECT_EQ(PixelAt(*d.fb, g.x, g.y), 0u);
    EXPECT_EQ(PixelAt(*d.fb, g.x + 20, g.y + 1), kPanel);
    EXPECT_EQ(PixelAt(*d.fb, g.x + 5, g.y - 1), 0u);  // nothing above the panel

    // The icon starts 12 pixels into the panel and is 46 wide, so its centre is at 35 and the
    // marker covers columns 33 to 36.
    for (int i = 0; i < 3; i++) {
        // 4 × 2 under the icon's centre, 5 px above the panel's bottom.
        const Rect m{g.x + i * 56 + 33, g.y + g.h - 5, g.x + i * 56 + 37, g.y + g.h - 3};
        const bool running = i != 1;
        EXPECT_EQ(CountColor(*d.fb, m, kMarker), running ? 8 : 0) << i;
        // Counting again in a rectangle one pixel larger on every side catches a marker that is
        // too big, which the exact rectangle alone would miss.
        EXPECT_EQ(CountColor(*d.fb, Rect{m.x0 - 1, m.y0 - 1, m.x1 + 1, m.y1 + 1}, kMarker),
                  running ? 8 : 0)
            << i;
    }
}

TEST(Dock, IconsFollowTheTileTable) {
    constexpr Color kGlyph = 0xff0a1320, kHeartBg = 0xff0d1f38, kHeartTop = 0xff7cc0ff;
    Desk d = NewDesk();
    // "Editor" has its table colour; "Git" the heart; "Zeta" the palette's entry 2 mod 6.
    for (const char* name : {"Editor", "Git", "Zeta"}) {
        d.wm->AddApp(TestApp(name));
    }
    base::MutexLock lock(d.wm->mu);
    d.wm->drawTaskbar();
    const dockGeometry g = d.wm->dockGeom();
    const auto icon = [&](int i) {
        const int x = g.x + 12 + i * 56, y = g.y + 12;
        return Rect{x, y, x + 46, y + 46};
    };
    // The middle entry is never read: the heart in slot 1 is checked separately below.
    const Color colours[] = {0xff4f9dff, 0, 0xffb06dd8};
    for (int i : {0, 2}) {
        const Rect r = icon(i);
        // Three pixels in at mid-height is clear of the rounded corners and left of the glyph, so
        // the sample is the tile's plain background.
        EXPECT_EQ(PixelAt(*d.fb, r.x0 + 3, r.y0 + 23), colours[i]) << i;
        EXPECT_GT(CountColor(*d.fb, r, kGlyph), 0) << i;  // "E" and "Z" at scale 2
        EXPECT_EQ(CountColor(*d.fb, r, kHeartBg), 0) << i;
    }
    const Rect heart = icon(1);
    EXPECT_EQ(PixelAt(*d.fb, heart.x0 + 3, heart.y0 + 23), kHeartBg);
    EXPECT_GT(CountColor(*d.fb, heart, kHeartTop), 0);
    EXPECT_EQ(CountColor(*d.fb, heart, kGlyph), 0);
}

TEST(Dock, HintsBesideTheDock) {
    draw::Font* f = draw::DefaultFont(11);
    ASSERT_NE(f, nullptr);
    // The inked extent of the hint band left or right of the panel. The text is #546378 at
    // its coverage: no channel of any pixel above it, and the most covered ones close to it.
    const auto extent = [](const Desk& d, const dockGeometry& g, bool left) {
        const int x0 = left ? 0 : g.x + g.w, x1 = left ? g.x : d.fb->W();
        // These start crossed over, so a band without ink returns hi = −1 and skips the brightness
        // check.
        int lo = d.fb->W(), hi = -1;
        Color brightest = 0;
        for (int y = g.y; y < g.y + g.h; y++) {
            for (int x = x0; x < x1; x++) {
                const Color c = PixelAt(*d.fb, x, y);
                // Zero means unpainted. This holds because the test draws the hints alone, never
                // the dock, on a cleared buffer.
                if (c == 0) {
                    continue;
                }
                lo = std::min(lo, x);
                hi = std::max(hi, x);
                EXPECT_LE(c >> 16 & 0xff, 0x54u);
                EXPECT_LE(c >> 8 & 0xff, 0x63u);
                EXPECT_LE(c & 0xff, 0x78u);
                brightest = std::max(brightest, c);
            }
        }
        if (hi >= 0) {
            EXPECT_GE(brightest & 0xff, 0x74u);
        }
        return std::pair{lo, hi};
    };

    // On the empty desktop, with three rows, both texts fit.
    Desk d = NewDesk();
    addApps(*d.wm, 3);
    base::MutexLock lock(d.wm->mu);
    const dockGeometry g = d.wm->dockGeom();
    d.wm->drawHints();
    const auto [l0, l1] = extent(d, g, true);
    const auto [r0, r1] = extent(d, g, false);
    const int lw = draw::Measure(f, "Arrows  move     Enter  open");
    const int rw = draw::Measure(f, "/  search      1-7  quick open");
    // The left text starts at 22 and the right one ends 22 short of the screen's edge. The few
    // pixels of slack are there because a glyph's ink need not fill its measured width.
    EXPECT_GE(l0, 22);
    EXPECT_LE(l0, 26);
    EXPECT_GT(l1, 22 + lw - 6);
    EXPECT_LE(l1, 22 + lw + 1);
    EXPECT_GE(r0, 1280 - rw - 22);
    EXPECT_LE(r1, 1280 - 22 + 1);
    EXPECT_GT(r1, 1280 - 22 - 6);

    // A focused window changes the texts: the left one is shorter.
    d.fb->Clear(0);
    // The added window takes the focus, which is what switches drawHints to its other pair of
    // texts.
    d.wm->addLocked(PlainWindow("w"));
    d.wm->drawHints();
    const auto [fl0, fl1] = extent(d, g, true);
    EXPECT_GE(fl0, 22);
    EXPECT_LE(fl1, 22 + draw::Measure(f, "Esc  close window") + 1);
    EXPECT_LT(fl1, l1);

    // Thirty-three rows leave no room on either side.
    Desk full = NewDesk();
    base::MutexLock lockFull(full.wm->mu);
    for (int i = 0; i < 33; i++) {
        // The mutex is already held here, so the rows go straight into apps.
        full.wm->apps.push_back(TestApp("App" + std::to_string(i)));
    }
    full.wm->drawHints();
    // The panel spans 20 to 1259, so neither text has the room drawHints demands, and every pixel
    // must still be zero.
    EXPECT_EQ(CountColor(*full.fb, Rect{0, 0, 1280, 800}, 0), 1280 * 800);
}

}  // namespace
}  // namespace zelko::wm
