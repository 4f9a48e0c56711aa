/*
 * Checks the context menus: where a menu opens, which rows each list holds, what a press runs and
 * what is painted. The tests start from fresh desks and hold the window manager's lock while they
 * build rows, spawn a menu or read the stack. Rows are run in two ways: by calling an Action
 * directly, with no menu to close, or through the spawned window's OnClick, which takes y in
 * content coordinates and closes the menu before the action runs. Applications, windows and
 * handlers must be in place before a list is built, because its rows are chosen at that moment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "desktop/wm/chrome_testing.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {
namespace {

using namespace chrome_testing;

// Ten characters of three UTF-8 bytes each. The tests tell a separator by this label alone, so it
// must stay byte for byte what separator() gives.
const std::string kSep = "──────────";

// The menu window spawned last: the top of the stack.
WinPtr topMenu(WM& wm) REQUIRES(wm.mu) {
    // EXPECT does not stop the test, so the guard below has to return before back() is called on
    // an empty vector.
    EXPECT_FALSE(wm.wins.empty());
    if (wm.wins.empty()) {
        return nullptr;
    }
    EXPECT_EQ(wm.wins.back()->Title, "Menu");
    return wm.wins.back();
}

// Enabled rows without actions. Placement depends on two things: the number of rows, at 18 pixels
// each, and the label's length in bytes, at 8 pixels each.
std::vector<ContextMenuItem> rows(int n, const std::string& label = "Row") {
    return std::vector<ContextMenuItem>(static_cast<size_t>(n), ContextMenuItem{label, false, {}});
}

// Width is the larger of 140 and 8 × label bytes + 20; height is 18 × rows + 34, made of the
// 26-pixel title bar and 4 pixels of padding at both ends. Twenty letters give 180, so a menu at x
// 100 ends at 280. Forty rows give 754, and 720 − 754 is negative, so the top becomes 0 and the
// menu runs past the dock's top.
TEST(ContextMenu, Placement) {
    // On 1280 × 800; three catalogue rows put the dock's top at 800 − 80 = 720.
    const struct {
        const char* what;
        int apps;
        int x, y;
        std::vector<ContextMenuItem> items;
        // The left edge can be negative, since only the top is clamped to 0: 200 letters make the
        // menu 1620 wide.
        Rect want;  // X, Y, X + W, Y + H
    } cases[] = {
        {"at the pointer", 3, 100, 100, rows(3), {100, 100, 240, 188}},
        {"a long label widens it",
         3,
         100,
         100,
         rows(1, std::string(20, 'x')),
         {100, 100, 280, 152}},
        {"a separator is 30 bytes",
         3,
         100,
         100,
         {ContextMenuItem{kSep, true, {}}},
         {100, 100, 360, 152}},
        {"near the right edge", 3, 1200, 100, rows(2), {1140, 100, 1280, 170}},
        {"the right edge itself stays", 3, 1140, 100, rows(2), {1140, 100, 1280, 170}},
        {"near the bottom: on the dock's top", 3, 100, 700, rows(2), {100, 650, 240, 720}},
        {"no dock: on the screen's bottom", 0, 100, 790, rows(2), {100, 730, 240, 800}},
        {"taller than the space: at the top", 3, 100, 600, rows(40), {100, 0, 240, 754}},
        {"wider than the screen: not clamped",
         0,
         10,
         10,
         rows(1, std::string(200, 'x')),
         {1280 - 1620, 10, 1280, 62}},
    };
    for (const auto& c : cases) {
        Desk d = NewDesk();
        for (int i = 0; i < c.apps; i++) {
            d.wm->AddApp(TestApp("App" + std::to_string(i)));
        }
        base::MutexLock lock(d.wm->mu);
        d.wm->spawnContextMenu(c.x, c.y, c.items);
        const WinPtr m = topMenu(*d.wm);
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_EQ(m->whole(), c.want) << c.what;
        EXPECT_EQ(d.wm->focus, static_cast<int>(d.wm->wins.size()) - 1) << c.what;
        // A menu sets Draw and OnClick and nothing else, so closing it has no hook to run.
        EXPECT_TRUE(m->Draw && m->OnClick && !m->OnKey && !m->OnClose) << c.what;
    }
}

// The empty list returns before a window is made; otherwise a menu of bare padding would land on
// the stack.
TEST(ContextMenu, EmptyListOpensNothing) {
    Desk d = NewDesk();
    base::MutexLock lock(d.wm->mu);
    d.wm->spawnContextMenu(10, 10, {});
    EXPECT_TRUE(d.wm->wins.empty());
}

// One state of the desk and the labels that both menus must show in it, in order.
struct menuCase {
    const char* what;
    bool apps, windows, shutdown;
    std::vector<std::string> desktop, system;
};

// Optional blocks bring their own separator: after the applications, before Show Desktop and
// before the shutdown rows. A block that is left out takes its separator along, so no menu begins
// or ends with a line.
TEST(ContextMenu, RowsDependOnCatalogueWindowsAndShutdown) {
    const std::vector<std::string> open = {"Open Editor", "Open Terminal", kSep};
    const menuCase cases[] = {
        {"bare", false, false, false, {"Change Background"}, {"About Zelko", "Preferences"}},
        {"catalogue",
         true,
         false,
         false,
         {"Open Editor", "Open Terminal", kSep, "Change Background"},
         {"About Zelko", "Preferences"}},
        {"windows",
         false,
         true,
         false,
         {"Change Background", "Close All Windows"},
         {"About Zelko", "Preferences", kSep, "Show Desktop"}},
        {"everything",
         true,
         true,
         true,
         {"Open Editor", "Open Terminal", kSep, "Change Background", "Close All Windows", kSep,
          "Shutdown"},
         {"About Zelko", "Preferences", kSep, "Show Desktop", kSep, "Shutdown"}},
        {"shutdown only",
         false,
         false,
         true,
         {"Change Background", kSep, "Shutdown"},
         {"About Zelko", "Preferences", kSep, "Shutdown"}},
    };
    for (const auto& c : cases) {
        Desk d = NewDesk();
        if (c.apps) {
            d.wm->AddApp(TestApp("Editor"));
            d.wm->AddApp(TestApp("Terminal"));
        }
        if (c.shutdown) {
            d.wm->SetShutdownHandler([] {});
        }
        base::MutexLock lock(d.wm->mu);
        if (c.windows) {
            d.wm->addLocked(PlainWindow("Notes"));
        }
        // Building rows opens no window, so both lists see the same state.
        const auto desk = d.wm->desktopMenuItems(5, 5);
        const auto sys = d.wm->kivMenuItems();
        EXPECT_EQ(Labels(desk), c.desktop) << c.what;
        EXPECT_EQ(Labels(sys), c.system) << c.what;
        for (const auto* list : {&desk, &sys}) {
            for (const auto& it : *list) {
                // Separators are disabled and do nothing; every other row acts.
                EXPECT_EQ(it.Disabled, it.Label == kSep) << c.what << ": " << it.Label;
                EXPECT_EQ(static_cast<bool>(it.Action), it.Label != kSep)
                    << c.what << ": " << it.Label;
            }
        }
    }
}

TEST(ContextMenu, RowsRunTheirActions) {
    Desk d = NewDesk();
    int editors = 0, abouts = 0, shutdowns = 0;
    d.wm->AddApp(TestApp("Editor", "", 100, 80, &editors));
    d.wm->AddApp(TestApp("about", "", 100, 80));  // not "About": names match exactly
    d.wm->AddApp(TestApp("About", "", 100, 80, &abouts));
    d.wm->SetShutdownHandler([&] { shutdowns++; });
    base::MutexLock lock(d.wm->mu);

    auto desk = d.wm->desktopMenuItems(300, 200);
    desk[0].Action();  // "Open Editor"
    EXPECT_EQ(editors, 1);
    ASSERT_EQ(d.wm->wins.size(), 1u);
    EXPECT_EQ(d.wm->wins.back()->appName, "Editor");
    desk.back().Action();  // "Shutdown"
    EXPECT_EQ(shutdowns, 1);

    auto sys = d.wm->kivMenuItems();
    sys[0].Action();  // "About Zelko": the first row named "About" exactly
    // "about" stands before "About" in the catalogue, so a match that ignored case would open the
    // wrong one and leave this count at 0.
    EXPECT_EQ(abouts, 1);
    ASSERT_EQ(d.wm->wins.size(), 2u);
    EXPECT_EQ(d.wm->wins.back()->appName, "About");
    const size_t before = d.wm->wins.size();
    sys[1].Action();  // "Preferences" without a "Settings" row opens nothing
    EXPECT_EQ(d.wm->wins.size(), before);

    // "Change Background" opens the wallpaper menu at the same point.
    const auto change = std::find_if(desk.begin(), desk.end(), [](const ContextMenuItem& it) {
        return it.Label == "Change Background";
    });
    ASSERT_NE(change, desk.end());
    change->Action();
    const WinPtr m = topMenu(*d.wm);
    ASSERT_NE(m, nullptr);
    // The row keeps the point given to desktopMenuItems. The wallpaper menu is 124 high and ends
    // at 324, well above the dock, so nothing moves it off that point.
    EXPECT_EQ(m->X, 300);
    EXPECT_EQ(m->Y, 200);
    EXPECT_EQ(m->H, 5 * 18 + 34);
}

// The check mark with its space takes 4 bytes, the blank prefix 3. The ocean label adds 22, which
// gives 8 × 26 + 20 = 228 when it is checked and 8 × 25 + 20 = 220 otherwise.
TEST(ContextMenu, WallpaperMenu) {
    const struct {
        int theme;
        int width;  // the ocean row is the widest: 26 bytes checked, 25 otherwise
    } cases[] = {{0, 228}, {1, 220}, {4, 220}};
    for (const auto& c : cases) {
        Desk d = NewDesk();
        base::MutexLock lock(d.wm->mu);
        d.wm->wallTheme = c.theme;
        const auto items = d.wm->backgroundMenuItems();
        std::vector<std::string> want = {"   Đại dương (gốc)", "   Rừng già", "   Bầu trời",
                                         "   Ngọc bích", "   Hoàng hôn"};
        want[static_cast<size_t>(c.theme)].replace(0, 3, "✓ ");
        EXPECT_EQ(Labels(items), want) << c.theme;
        d.wm->spawnContextMenu(0, 0, items);
        EXPECT_EQ(topMenu(*d.wm)->W, c.width) << c.theme;

        // Another theme is taken and repaints the wallpaper; the current one changes nothing.
        for (int pick : {c.theme, (c.theme + 2) % 5}) {
            // Cleared before each pick, so the check below sees just what this action marked. For
            // theme 4 the second pick is (4 + 2) % 5 = 1.
            d.wm->clearDirty();
            items[static_cast<size_t>(pick)].Action();
            EXPECT_EQ(d.wm->wallTheme, pick);
            EXPECT_EQ(d.wm->peekDirty() & kDirtyWall, pick == c.theme ? 0u : kDirtyWall) << pick;
        }
        EXPECT_EQ(d.wm->wallThemeDrew, -1);  // nothing stored or drawn by the menu itself
    }
}

// The values depend on the machine, so the test looks at the fixed prefix and at whether something
// follows it. An empty value is shown as a dash, which keeps the label longer than its prefix.
TEST(ContextMenu, NetworkRowsAreDisabled) {
    Desk d = NewDesk();
    base::MutexLock lock(d.wm->mu);
    const auto items = d.wm->networkMenuItems();
    ASSERT_EQ(items.size(), 3u);
    const std::string prefixes[] = {"Network — ", "IP   ", "DNS  "};
    for (size_t i = 0; i < 3; i++) {
        // With position 0, rfind can match at the start alone, so this is a starts-with test.
        EXPECT_EQ(items[i].Label.rfind(prefixes[i], 0), 0u) << items[i].Label;
        EXPECT_GT(items[i].Label.size(), prefixes[i].size()) << items[i].Label;
        EXPECT_TRUE(items[i].Disabled);
        EXPECT_FALSE(items[i].Action);
    }
    EXPECT_TRUE(items[0].Label == "Network — online" || items[0].Label == "Network — offline");
}

// The row is (y − 4) / 18 in integer division: 21 gives 17 / 18 = 0, 22 gives 1, 57 gives 53 / 18
// = 2, and 58 gives 3, one past the last row.
TEST(ContextMenu, PressPicksTheRowUnderIt) {
    // Rows: "a", separator, "c"; content y → the row that runs (−1: none, the menu stays).
    const struct {
        int y, ran;
    } cases[] = {
        {0, 0},    {3, 0},              // the pad above the first row counts as the first row
        {-13, 0},                       // (−13 − 4) / 18 truncates to 0
        {-14, -1},                      // (−14 − 4) / 18 is −1
        {21, 0},   {22, -1},            // the separator
        {40, 2},   {57, 2},  {58, -1},  // past the end
    };
    for (const auto& c : cases) {
        Desk d = NewDesk();
        int ran = -1;
        base::MutexLock lock(d.wm->mu);
        // Unlike the separators in the built lists, this one has an action, so the press at 22
        // shows that Disabled alone stops a row.
        d.wm->spawnContextMenu(100, 100,
                               {{"a", false, [&] { ran = 0; }},
                                {kSep, true, [&] { ran = 1; }},
                                {"c", false, [&] { ran = 2; }}});
        const WinPtr m = topMenu(*d.wm);
        m->OnClick(10, c.y);
        EXPECT_EQ(ran, c.ran) << c.y;
        if (c.ran < 0) {
            EXPECT_EQ(d.wm->wins.back(), m) << c.y;
        }
    }
}

TEST(ContextMenu, PressOnNetworkRowLeavesTheMenuOpen) {
    Desk d = NewDesk();
    base::MutexLock lock(d.wm->mu);
    d.wm->spawnContextMenu(100, 100, d.wm->networkMenuItems());
    const WinPtr m = topMenu(*d.wm);
    // The first pixel line of each of the three rows. All are disabled, so OnClick returns before
    // it closes anything.
    for (int y : {4, 22, 40}) {
        m->OnClick(10, y);
        ASSERT_EQ(d.wm->wins.size(), 1u);
        EXPECT_EQ(d.wm->wins.back(), m);
    }
}

// A row such as Close All Windows works on the stack as it finds it, so the menu must be gone by
// then. The action records what it sees, which should be "Notes" alone.
TEST(ContextMenu, ActionRunsAfterTheMenuIsClosed) {
    Desk d = NewDesk();
    base::MutexLock lock(d.wm->mu);
    d.wm->addLocked(PlainWindow("Notes"));
    size_t stackedDuringAction = 0;
    bool menuGone = false;
    d.wm->spawnContextMenu(100, 100, {{"x", false, [&]() REQUIRES(d.wm->mu) {
                                           stackedDuringAction = d.wm->wins.size();
                                           menuGone = d.wm->wins.back()->Title != "Menu";
                                       }}});
    // Weak, so that the test does not keep the window alive; the pointer from topMenu ends with
    // this statement. During the press, the reference that OnClick takes to its own window holds
    // the callback.
    std::weak_ptr<Window> menu = topMenu(*d.wm);
    // As the window manager calls it: through the stack, which closing takes the window from.
    d.wm->wins.back()->OnClick(10, 10);
    EXPECT_EQ(stackedDuringAction, 1u);
    EXPECT_TRUE(menuGone);
    EXPECT_TRUE(menu.expired());  // nothing keeps the closed menu alive
}

TEST(ContextMenu, ChangeBackgroundReplacesTheMenu) {
    Desk d = NewDesk();
    base::MutexLock lock(d.wm->mu);
    // The rows are chosen before the menu itself is stacked, so an empty desk gets no Close All
    // Windows row.
    d.wm->openContextMenu(200, 150);
    // Holding the closed menu also keeps its address from being reused, so the comparison below
    // tells two windows apart.
    const WinPtr desk = topMenu(*d.wm);
    desk->OnClick(10, 4);  // the only row: "Change Background"
    ASSERT_EQ(d.wm->wins.size(), 1u);
    EXPECT_NE(d.wm->wins.back(), desk);
    EXPECT_EQ(d.wm->wins.back()->H, 5 * 18 + 34);
}

TEST(ContextMenu, CloseAllWindowsClosesEachThroughItsOnClose) {
    Desk d = NewDesk();
    std::vector<std::string> closed;
    base::MutexLock lock(d.wm->mu);
    for (const char* t : {"a", "b", "c"}) {
        WinPtr w = PlainWindow(t);
        w->OnClose = [&closed, t] { closed.push_back(t); };
        d.wm->addLocked(w);
    }
    // A window whose close asks a question: the question it opens stays.
    WM* const owner = d.wm.get();
    // Index 1 is "b", since windows stack in the order they are added. The question appears after
    // the list of windows to visit has been copied, so the same run does not close it.
    d.wm->wins[1]->OnClose = [&closed, owner]() REQUIRES(owner->mu) {
        closed.push_back("b");
        owner->AddUnderLock(PlainWindow("Save changes?"));
    };
    d.wm->addLocked(PlainWindow("hidden"));
    // "hidden" is on top at index 3. Minimising takes it out of wins, and Close All Windows visits
    // only what is there.
    d.wm->minimizeAt(3);
    ASSERT_EQ(d.wm->minimized.size(), 1u);

    const auto items = d.wm->desktopMenuItems(0, 0);
    const auto closeAll = std::find_if(items.begin(), items.end(), [](const ContextMenuItem& it) {
        return it.Label == "Close All Windows";
    });
    ASSERT_NE(closeAll, items.end());
    closeAll->Action();
    EXPECT_EQ(closed, (std::vector<std::string>{"c", "b", "a"}));  // top first
    ASSERT_EQ(d.wm->wins.size(), 1u);
    EXPECT_EQ(d.wm->wins[0]->Title, "Save changes?");
    EXPECT_EQ(d.wm->minimized.size(), 1u);  // minimised windows stay minimised
}

TEST(ContextMenu, ShowDesktopMinimisesEveryWindow) {
    Desk d = NewDesk();
    base::MutexLock lock(d.wm->mu);
    for (const char* t : {"a", "b", "c"}) {
        d.wm->addLocked(PlainWindow(t));
    }
    const auto items = d.wm->kivMenuItems();
    // Two fixed rows and a separator come first; index 3 exists because windows are open.
    ASSERT_EQ(items[3].Label, "Show Desktop");
    items[3].Action();
    EXPECT_TRUE(d.wm->wins.empty());
    EXPECT_EQ(d.wm->focus, -1);
    ASSERT_EQ(d.wm->minimized.size(), 3u);
    EXPECT_EQ(d.wm->minimized[0]->Title, "c");  // the top window went first
}

// Draws the menu's content as the frame would: a canvas over its content area.
void drawMenu(WM& wm, Window& m) REQUIRES(wm.mu) {
    // Rect holds corners while Canvas takes a width and a height. The content starts below the
    // title bar, so row 0 begins 4 lines under the canvas's top.
    const Rect c = m.content();
    Canvas canvas(wm.fb.get(), c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0);
    m.Draw(canvas);
}

// The lit row follows from cy − opening top − 26. With the top at 100, cy 130 gives 4, the first
// line of row 0; 183 gives 57, the last line of row 2; 184 is past the rows.
TEST(ContextMenu, HighlightFollowsThePointerFromTheOpeningTop) {
    // The menu's own colours are private to menus.cpp, so these copies have to change together
    // with them.
    constexpr Color kBand = 0xff2a4a6a, kInk = 0xffd0d8e0, kDim = 0xff606870, kLit = 0xffffffff;
    Desk d = NewDesk();
    base::MutexLock lock(d.wm->mu);
    d.wm->spawnContextMenu(100, 100,
                           {{"AAAA", false, {}}, {"BBBB", true, {}}, {"CCCC", false, {}}});
    const WinPtr m = topMenu(*d.wm);
    // A row's band: content rows 4 + 18i .. 21 + 18i, left of the label; its label's cells.
    const auto band = [&](int i) {
        // Eight columns by 18 lines, 144 pixels where no glyph is drawn, so a lit band must fill
        // them all.
        return Rect{m->X + 1, m->Y + 26 + 4 + 18 * i, m->X + 9, m->Y + 26 + 22 + 18 * i};
    };
    const auto label = [&](int i) {
        // Text starts 10 pixels into the content, which begins at X + 1; four characters of 8
        // pixels reach X + 43.
        return Rect{m->X + 11, m->Y + 26 + 9 + 18 * i, m->X + 43, m->Y + 26 + 17 + 18 * i};
    };
    const int openTop = m->Y;

    const struct {
        const char* what;
        int moveY;  // the menu dragged down by this much before drawing
        int cx, cy;
        int lit;  // the highlighted row, −1 for none
    } cases[] = {
        {"first row", 0, 150, 100 + 26 + 4, 0},
        {"disabled rows light up too", 0, 150, 100 + 26 + 22, 1},
        {"the pointer's x is not tested", 0, 5, 100 + 26 + 57, 2},
        {"the pad above the rows", 0, 150, 100 + 26 + 3, -1},
        {"below the rows", 0, 150, 100 + 26 + 58, -1},
        {"after a drag, from the top it opened at", 50, 150, 100 + 26 + 4, 0},
    };
    for (const auto& c : cases) {
        d.fb->Clear(0);
        // Draw captured the top at opening and does not see this move. With the menu 50 lower, cy
        // 130 still selects row 0, which is painted, and looked for by band(), at the new place.
        m->Y = openTop + c.moveY;
        d.wm->cx = c.cx;
        d.wm->cy = c.cy;
        drawMenu(*d.wm, *m);
        for (int i = 0; i < 3; i++) {
            const Rect b = band(i);
            const int area = (b.x1 - b.x0) * (b.y1 - b.y0);
            EXPECT_EQ(CountColor(*d.fb, b, kBand), i == c.lit ? area : 0) << c.what << " row " << i;
            const Color ink = i == c.lit ? kLit : i == 1 ? kDim : kInk;
            EXPECT_GT(CountColor(*d.fb, label(i), ink), 0) << c.what << " row " << i;
            // Draw paints the label in its plain ink, covers it with the band and writes it again
            // in the bright ink, so no plain pixel may remain.
            if (i == c.lit) {
                EXPECT_EQ(CountColor(*d.fb, label(i), i == 1 ? kDim : kInk), 0) << c.what;
            }
        }
    }
}

// The session's ways out: "Log Out" and "Quit Desktop" come before "Shutdown", each only
// when the session gave it, and choosing one ends the input loop after the event at hand.
TEST(ContextMenu, SessionEndRows) {
    struct Case {
        bool logout, quit, shutdown;
        std::vector<std::string> tail;
    } cases[] = {
        {true, true, true, {kSep, "Log Out", "Quit Desktop", "Shutdown"}},
        {false, true, false, {kSep, "Quit Desktop"}},
        {true, false, false, {kSep, "Log Out"}},
        {false, false, false, {"Preferences"}},
    };
    for (const Case& c : cases) {
        Desk d = NewDesk();
        d.wm->SetSessionEnd(c.logout ? std::function<void()>([] {}) : nullptr,
                            c.quit ? std::function<void()>([] {}) : nullptr);
        if (c.shutdown) d.wm->SetShutdownHandler([] {});
        base::MutexLock lock(d.wm->mu);
        const std::vector<std::string> sys = Labels(d.wm->kivMenuItems());
        ASSERT_GE(sys.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(sys.end() - c.tail.size(), sys.end()), c.tail);
        const std::vector<std::string> desk = Labels(d.wm->desktopMenuItems(5, 5));
        // The desktop menu ends in the same shutdown rows when a handler is set. With none it ends
        // in Change Background, not Preferences, so the comparison must come out false.
        EXPECT_EQ(std::vector<std::string>(desk.end() - c.tail.size(), desk.end()) == c.tail,
                  c.logout || c.quit || c.shutdown);
    }

    Desk d = NewDesk();
    int quits = 0;
    d.wm->SetSessionEnd(nullptr, [&] {
        quits++;
        d.wm->RequestEnd();
    });
    WinPtr w = PlainWindow("Notes");
    std::function<void()> quit;
    {
        base::MutexLock lock(d.wm->mu);
        // The copied action outlives the list, so it can be called later from the key handler,
        // after this lock has been released.
        quit = d.wm->kivMenuItems().back().Action;
    }
    w->OnKey = [&](const input::Event& e) {
        // Both queued keys carry value 1, so reading the second one would raise quits to 2.
        if (e.Value == 1) quit();
    };
    d.wm->Add(w);
    base::Chan<input::Event> events(4);
    ASSERT_TRUE(events.TrySend(input::Event{input::kEvKey, 30, 1}));
    ASSERT_TRUE(events.TrySend(input::Event{input::kEvKey, 31, 1}));
    // The queue stays open: only the request ends the loop.
    auto ran = std::async(std::launch::async, [&] { d.wm->Run(events, {0, 0}); });
    // Ready means that Run has returned, and it orders the loop thread's write to quits before the
    // read below.
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(events.RecvFor(std::chrono::seconds(0)).ok());  // the second key was never read
}

}  // namespace
}  // namespace zelko::wm
