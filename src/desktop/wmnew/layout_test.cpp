#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/wmnew/internal/desktop.h"

namespace zelko::wmnew::internal {
namespace {

TEST(AppTable, PinnedRowsFollowTheTaskbarOrder) {
    std::vector<std::string> ids;
    for (const App& a : pinnedApps()) {
        ids.push_back(a.ID);
    }
    EXPECT_EQ(ids,
              (std::vector<std::string>{"editor", "terminal", "source", "monitor", "settings"}));
    ASSERT_NE(appByID("kivbox"), nullptr);
    EXPECT_EQ(appByID("kivbox")->Name, "RadEre");
    EXPECT_EQ(appByID("RadEre"), nullptr);  // names are no identifiers
    EXPECT_EQ(appByID(""), nullptr);
}

TEST(Layout, DesktopIconsFillColumnsTopToBottom) {
    struct Case {
        int h, i;
        Cell cell;
        bool shown;
    };
    const Case cases[] = {
        // 768 high: seven to a column, all in the first.
        {768, 0, {0, 0}, true},
        {768, 6, {0, 552}, true},
        {768, 7, {88, 0}, true},
        // 300 high: two to a column, in four columns.
        {300, 1, {0, 92}, true},
        {300, 2, {88, 0}, true},
        {300, 6, {264, 0}, true},
        // Too low for one row: one to a column, none above the taskbar.
        {100, 0, {0, 0}, false},
        {143, 3, {264, 0}, false},
        {144, 3, {264, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "h=" << c.h << " i=" << c.i);
        EXPECT_EQ(desktopIconRect(c.i, c.h), c.cell);
        EXPECT_EQ(desktopIconShown(c.i, c.h), c.shown);
    }
}

TEST(Layout, StartMenu) {
    const int n = static_cast<int>(appTable().size());
    struct Case {
        int w, h;
        Rect menu;
        int tilesShown;
    };
    const Case cases[] = {
        {1024, 768, {232, 374, 560, 336}, 7},
        // Too low for both rows: the menu is cut to H − 72 and keeps its top at 16.
        {1024, 360, {232, 16, 560, 288}, 5},
        {400, 600, {16, 206, 368, 336}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        const Rect m = startMenuRect(c.w, c.h, n);
        EXPECT_EQ(m, c.menu);
        int shown = 0;
        while (shown < n && startTileShown(m, shown)) {
            shown++;
        }
        EXPECT_EQ(shown, c.tilesShown);
    }
    const Rect m = startMenuRect(1024, 768, n);
    EXPECT_EQ(startTileRect(m, 0), (Rect{256, 462, 64, 64}));
    EXPECT_EQ(startTileRect(m, 4), (Rect{576, 462, 64, 64}));
    EXPECT_EQ(startTileRect(m, 6), (Rect{336, 552, 64, 64}));
    EXPECT_EQ(powerButtonCentre(m), (Cell{751, 680}));
    // No rows still makes room for one.
    EXPECT_EQ(startMenuRect(1024, 768, 0), (Rect{232, 464, 560, 246}));
}

TEST(Layout, TaskbarAndWindow) {
    struct Case {
        int w, n, x0;
    };
    const Case cases[] = {
        {1024, 5, 384},  // 36 + 44·5 = 256 wide, centred
        {1024, 0, 490},  // the start button alone counts 44
        {200, 5, 8},     // too narrow to centre: 8 from the left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "w=" << c.w << " n=" << c.n);
        const TaskbarLayout t = taskbarIconLayout(c.w, 768, c.n);
        EXPECT_EQ(t.X0, c.x0);
        EXPECT_EQ(t.Y, 726);
        EXPECT_EQ(t.IconX(2), c.x0 + 132);
        EXPECT_EQ(startButtonRect(t), (Rect{c.x0, 726, 36, 36}));
    }

    const Rect win = windowRect(1024, 768);
    EXPECT_EQ(win, (Rect{192, 150, 640, 420}));
    EXPECT_EQ(windowContentRect(win), (Rect{192, 185, 640, 385}));
    EXPECT_EQ(closeButtonRect(win), (Rect{800, 156, 22, 22}));
    EXPECT_EQ(windowRect(400, 300), (Rect{24, 32, 352, 188}));
}

}  // namespace
}  // namespace zelko::wmnew::internal
