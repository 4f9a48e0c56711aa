#include <linux/input-event-codes.h>

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "base/fmt.h"
#include "base/time.h"
#include "desktop/wm/colors.h"
#include "desktop/wm/wm.h"
#include "graphics/draw/text.h"

namespace zelko::wm {
namespace {

// What an offscreen FB holds before anything is drawn.
constexpr Color kBlank = 0;

// A WM on an offscreen FB with a wall clock the test sets and sampler figures it feeds.
class Home {
  public:
    Home(int w, int h, int apps = 0)
        : fb(std::shared_ptr<framebuffer::FB>(framebuffer::FB::NewOffscreen(w, h))),
          wall(std::make_shared<base::Time>(at(10, 0))),
          fig(std::make_shared<sysSample>()) {
        wm = WM::New(fb, Clock{[] { return base::MonoTime{}; }, [w = wall] { return *w; }});
        base::MutexLock lock(wm->mu);
        wm->sysSource = [f = fig] { return *f; };
        for (int i = 0; i < apps; ++i) wm->apps.push_back(App{"App" + std::to_string(i), "", {}});
    }

    static base::Time at(int hour, int minute) {
        return base::Date(2026, 9, 21, hour, minute, 0, 0, base::Zone::UTC());
    }

    Color px(int x, int y) const {
        Color c = 0;
        std::memcpy(&c, fb->BufBytes().data() + static_cast<size_t>(y) * fb->Stride() + 4 * x, 4);
        return c;
    }
    // Whether any pixel of the box differs from `c`.
    bool anyBut(Rect r, Color c) const {
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x)
                if (px(x, y) != c) return true;
        return false;
    }

    std::shared_ptr<framebuffer::FB> fb;
    std::shared_ptr<base::Time> wall;
    std::shared_ptr<sysSample> fig;
    std::shared_ptr<WM> wm;
};

sysSample figures(int cpu, bool online, int battery = -1, bool charging = false,
                  std::string uptime = {}) {
    sysSample s;
    s.cpu = cpu;
    s.online = online;
    s.battery = battery;
    s.charging = charging;
    s.uptime = std::move(uptime);
    return s;
}

draw::Font* barFont() {
    return draw::DefaultFont(13);
}

TEST(HomeIcons, TableFallbackAndHeart) {
    const struct {
        const char* name;
        int index;
        tileIcon want;
    } cases[] = {
        {"Editor", 3, {0xff4f9dff, "E"}},   {"Terminal", 0, {0xff54d07e, ">"}},
        {"Source", 0, {0xffb06dd8, "G"}},   {"Packages", 0, {0xffe09a3e, "P"}},
        {"Vorun", 5, {0xff4ab0c0, "V"}},    {"Monitor", 0, {0xff4ab0c0, "M"}},
        {"Settings", 0, {0xff6a7888, "o"}}, {"httpd", 0, {0xff3eb08a, "h"}},
        {"Notes", 0, {0xff4f9dff, "N"}},    {"Notes", 7, {0xff54d07e, "N"}},
        {"Notes", 11, {0xffe06d6d, "N"}},   {"Ánh sáng", 2, {0xffb06dd8, "Á"}},
        {"editor", 0, {0xff4f9dff, "e"}},   {"", 4, {0xff4ab0c0, ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(iconFor(c.name, c.index), c.want) << c.name;
    EXPECT_EQ(tileColor("Git", 0), 0xffe06d6du);
    EXPECT_TRUE(isVCSApp("Git"));
    EXPECT_FALSE(isVCSApp("git"));
    EXPECT_FALSE(isVCSApp("Source"));
}

TEST(HomeGrid, RowsAndTilePlaces) {
    const struct {
        int h, rows;
    } rows[] = {{100, 1}, {290, 1}, {393, 1}, {394, 2}, {497, 2}, {498, 3}, {768, 5}};
    for (const auto& c : rows) EXPECT_EQ(Home(800, c.h).wm->tileRows(), c.rows) << c.h;

    Home home(400, 394, 5);
    base::MutexLock lock(home.wm->mu);
    // Columns fill top to bottom.
    EXPECT_EQ(home.wm->tileRect(0), (Rect{30, 96, 98, 164}));
    EXPECT_EQ(home.wm->tileRect(1), (Rect{30, 200, 98, 268}));
    EXPECT_EQ(home.wm->tileRect(2), (Rect{128, 96, 196, 164}));
    // Ring, square and name; cut to the screen.
    EXPECT_EQ(home.wm->tileOuterRect(0), (Rect{27, 93, 104, 200}));
    EXPECT_EQ(home.wm->tileOuterRect(3), (Rect{125, 197, 202, 304}));
    EXPECT_EQ(home.wm->tileOuterRect(7), (Rect{321, 197, 398, 304}));
    Home tiny(60, 150, 1);
    base::MutexLock tinyLock(tiny.wm->mu);
    EXPECT_EQ(tiny.wm->tileOuterRect(0), (Rect{27, 93, 60, 150}));
}

TEST(HomeGrid, TilePressHitsOnlyTheSquare) {
    Home home(800, 394, 3);  // two rows: tiles 0, 1 in column 0, tile 2 in column 1
    base::MutexLock lock(home.wm->mu);
    const struct {
        int x, y;
        bool want;
    } cases[] = {
        {30, 96, true},   {97, 163, true},  {98, 96, false},
        {29, 100, false}, {60, 164, false}, {60, 172, false},   // the name below
        {60, 230, true},  {150, 120, true}, {150, 230, false},  // no fourth tile
        {400, 20, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(home.wm->homeTilePress(c.x, c.y), c.want) << c.x << "," << c.y;
    }
}

TEST(HomeKeys, MovesAsTheGridAllows) {
    const struct {
        const char* name;
        int h, n, sel;
        uint16_t key;
        int want;
    } cases[] = {
        // One row below 394 px: Up and Down never move.
        {"one row: down", 393, 4, 0, KEY_DOWN, 0},
        {"one row: up", 393, 4, 2, KEY_UP, 2},
        {"one row: right", 393, 4, 0, KEY_RIGHT, 1},
        {"one row: right at the end", 393, 4, 3, KEY_RIGHT, 3},
        {"one row: left", 393, 4, 3, KEY_LEFT, 2},
        {"one row: left at the start", 393, 4, 0, KEY_LEFT, 0},
        // Two rows from 394 px.
        {"two rows: down", 394, 5, 0, KEY_DOWN, 1},
        {"two rows: down at the bottom", 394, 5, 1, KEY_DOWN, 1},
        {"two rows: down past the last", 394, 5, 4, KEY_DOWN, 4},
        {"two rows: up at the top", 394, 5, 2, KEY_UP, 2},
        {"two rows: up", 394, 5, 3, KEY_UP, 2},
        {"two rows: right", 394, 5, 1, KEY_RIGHT, 3},
        {"two rows: right past the last", 394, 5, 3, KEY_RIGHT, 3},
        {"two rows: left", 394, 5, 3, KEY_LEFT, 1},
        {"two rows: left at column 0", 394, 5, 1, KEY_LEFT, 1},
        {"unknown key", 394, 5, 1, KEY_F1, 1},
    };
    for (const auto& c : cases) {
        Home home(800, c.h, c.n);
        base::MutexLock lock(home.wm->mu);
        home.wm->sel = c.sel;
        home.wm->clearDirty();
        home.wm->deskKey(c.key);
        EXPECT_EQ(home.wm->sel, c.want) << c.name;
        EXPECT_EQ(home.wm->peekDirty(), c.want != c.sel ? kDirtyIcons : 0u) << c.name;
        EXPECT_FALSE(home.wm->searchOpen) << c.name;
    }
}

TEST(HomeKeys, TypingOpensTheSearch) {
    const struct {
        uint16_t key;
        const char* query;
    } cases[] = {
        {KEY_SLASH, "/"}, {KEY_1, "1"},     {KEY_A, "a"},
        {KEY_KP7, "7"},   {KEY_SPACE, " "}, {KEY_APOSTROPHE, "'"},
    };
    for (const auto& c : cases) {
        Home home(800, 600, 3);
        base::MutexLock lock(home.wm->mu);
        home.wm->searchQuery = "stale";
        home.wm->searchSel = 2;
        home.wm->clearDirty();
        home.wm->deskKey(c.key);
        EXPECT_TRUE(home.wm->searchOpen) << c.query;
        EXPECT_EQ(home.wm->searchQuery, c.query);
        EXPECT_EQ(home.wm->searchSel, 0) << c.query;
        EXPECT_EQ(home.wm->peekDirty(), kDirtyWin) << c.query;
    }

    // An empty catalogue: no key does anything.
    Home empty(800, 600, 0);
    base::MutexLock lock(empty.wm->mu);
    empty.wm->clearDirty();
    for (uint16_t key : {KEY_A, KEY_ENTER, KEY_RIGHT}) empty.wm->deskKey(key);
    EXPECT_FALSE(empty.wm->searchOpen);
    EXPECT_EQ(empty.wm->peekDirty(), 0u);
}

TEST(HomeKeys, EnterWithTheSelectionPastTheCatalogue) {
    // The selection is not clamped when the catalogue shrinks: Enter must not open a row
    // that is not there.
    Home home(800, 600, 2);
    base::MutexLock lock(home.wm->mu);
    for (int sel : {2, 9, -1}) {
        home.wm->sel = sel;
        home.wm->deskKey(KEY_ENTER);
        EXPECT_EQ(home.wm->sel, sel);
        EXPECT_FALSE(home.wm->searchOpen);
    }
}

TEST(HomeTiles, RingIconHeartAndName) {
    Home home(400, 394, 3);
    base::MutexLock lock(home.wm->mu);
    home.wm->apps[1].Name = "Git";
    home.wm->apps[2].Name = "Ab";
    home.wm->drawHome();
    // The selected tile's ring (left edge, middle) in the accent colour; the others have none.
    EXPECT_EQ(home.px(27, 130), accentColor());
    EXPECT_EQ(home.px(27, 234), kBlank);
    // Tile 0 ("App0", fallback 0) and the heart's background and stem.
    EXPECT_EQ(home.px(35, 130), 0xff4f9dffu);
    EXPECT_EQ(home.px(30 + 34, 200 + 64), 0xff0d1f38u);
    EXPECT_EQ(home.px(30 + 33, 200 + 40), 0xffcf8874u);
    EXPECT_EQ(home.px(30 + 34, 200 + 56), 0xffcf8874u);
    EXPECT_NE(home.px(30 + 34, 200 + 57), 0xffcf8874u);
    EXPECT_EQ(home.px(35, 234), 0xff0d1f38u);  // no tile colour for "Git"
    // "Ab": a name of two characters centred under the square, rows 170..177 of its row.
    bool inside = false, outside = false;
    for (int y = 160; y < 190; ++y) {
        for (int x = 128; x < 196; ++x) {
            if (home.px(x, y) != kColTileLabel) continue;
            (x >= 154 && x < 170 && y >= 170 && y < 178 ? inside : outside) = true;
        }
    }
    EXPECT_TRUE(inside);
    EXPECT_FALSE(outside);

    // A focused window hides the selection ring.
    Home focused(400, 394, 1);
    base::MutexLock flock(focused.wm->mu);
    focused.wm->wins.push_back(std::make_shared<Window>());
    focused.wm->focus = 0;
    focused.wm->drawHomeTile(0);
    EXPECT_EQ(focused.px(27, 130), kBlank);
    EXPECT_EQ(focused.px(35, 130), 0xff4f9dffu);
}

TEST(HomeTiles, DrawHomeInRedrawsOnlyOverlappingTiles) {
    Home home(400, 394, 4);
    base::MutexLock lock(home.wm->mu);
    // Rows' repaint boxes overlap (107 px boxes, 104 px apart): the square alone touches one.
    home.wm->drawHomeIn(home.wm->tileRect(3));
    EXPECT_EQ(home.px(128 + 5, 200 + 34), tileColor("App3", 3));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(home.anyBut(home.wm->tileOuterRect(i), kBlank)) << i;
    }
    home.wm->drawHomeIn(Rect{300, 0, 400, 90});  // overlaps nothing
    home.wm->drawHomeIn(Rect{30, 96, 30, 164});  // empty
    EXPECT_FALSE(home.anyBut(home.wm->tileOuterRect(0), kBlank));
}

TEST(HomeGreeting, TextByHourAndName) {
    const struct {
        const char* user;
        int hour, minute;
        const char* want;
    } cases[] = {
        {"", 11, 59, "Good morning, quendal"},  {"Lan", 0, 0, "Good morning, Lan"},
        {"", 12, 0, "Good afternoon, quendal"}, {"Lan", 17, 59, "Good afternoon, Lan"},
        {"", 18, 0, "Good evening, quendal"},   {"Lan", 23, 59, "Good evening, Lan"},
    };
    for (const auto& c : cases) {
        Home home(640, 480);
        *home.wall = Home::at(c.hour, c.minute);
        base::MutexLock lock(home.wm->mu);
        home.wm->username = c.user;
        EXPECT_EQ(home.wm->greetText(), c.want);
    }
}

TEST(HomeGreeting, HintOnlyWithoutFocusAndTheRepaintBox) {
    draw::Font* f = draw::VT323Font(36);
    draw::Font* hint = draw::DefaultFont(12);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(hint, nullptr);
    const int hintY = draw::Height(f) + 40;
    const Rect hintBox{30, hintY, 30 + draw::Measure(hint, "type to search") + 2,
                       hintY + draw::Height(hint) + 2};

    Home home(640, 480);
    base::MutexLock lock(home.wm->mu);
    const int textW = draw::Measure(f, home.wm->greetText());
    EXPECT_EQ(home.wm->greetRect(),
              (Rect{30, 34, textW + 32, 34 + draw::Height(f) + draw::Height(hint) + 10}));
    home.wm->drawGreeting();
    EXPECT_TRUE(home.anyBut(Rect{30, 34, 30 + textW, 34 + draw::Height(f)}, kBlank));
    EXPECT_TRUE(home.anyBut(hintBox, kBlank));
    // Nothing outside the repaint box.
    const Rect box = home.wm->greetRect();
    EXPECT_FALSE(home.anyBut(Rect{0, 0, 640, 34}, kBlank));
    EXPECT_FALSE(home.anyBut(Rect{box.x1, 0, 640, 480}, kBlank));
    EXPECT_FALSE(home.anyBut(Rect{0, box.y1, 640, 480}, kBlank));

    Home focused(640, 480);
    base::MutexLock flock(focused.wm->mu);
    focused.wm->wins.push_back(std::make_shared<Window>());
    focused.wm->focus = 0;
    focused.wm->drawGreeting();
    EXPECT_FALSE(focused.anyBut(hintBox, kBlank));

    // A narrow screen cuts the box.
    Home narrow(100, 60);
    base::MutexLock nlock(narrow.wm->mu);
    EXPECT_EQ(narrow.wm->greetRect().x1, 100);
    EXPECT_EQ(narrow.wm->greetRect().y1, 60);
}

// Where the menu bar's status cluster starts for the figures `s`.
int clusterX(int w, const sysSample& s) {
    draw::Font* f = barFont();
    const int cpuW = draw::Measure(f, base::Sprintf("%d%%", s.cpu));
    const int netW = draw::Measure(f, s.online ? "online" : "offline");
    const int lockW = draw::Measure(f, "lock");
    if (s.battery < 0) return w - (cpuW + netW + lockW + 58);
    const std::string bat = (s.charging ? "+" : "") + base::Sprintf("%d%%", s.battery);
    return w - (cpuW + netW + lockW + draw::Measure(f, bat) + 94);
}

TEST(HomeMenuBar, CPUMeterAndNetworkWithoutBattery) {
    ASSERT_NE(barFont(), nullptr);
    const struct {
        int cpu;
        int fill;
    } cases[] = {{0, 0}, {1, 1}, {4, 1}, {5, 1}, {50, 10}, {99, 19}, {100, 20}};
    for (const auto& c : cases) {
        Home home(640, 480);
        *home.fig = figures(c.cpu, true);
        base::MutexLock lock(home.wm->mu);
        home.wm->drawMenuBar();
        const int x0 = clusterX(640, *home.fig);
        for (int x = 0; x < 20; ++x) {
            EXPECT_EQ(home.px(x0 - 14 + x, 11), x < c.fill ? 0xff4f9dffu : 0xff1e2e42u)
                << c.cpu << "% at " << x;
        }
        // The network indicator 22 px after the cpu text; the bar's bottom row.
        const int cpuW = draw::Measure(barFont(), base::Sprintf("%d%%", c.cpu));
        EXPECT_EQ(home.wm->menuOnlineX0, x0 + cpuW + 22) << c.cpu;
        EXPECT_EQ(home.wm->menuOnlineX1,
                  home.wm->menuOnlineX0 + draw::Measure(barFont(), "online") + 10);
        EXPECT_EQ(home.px(home.wm->menuOnlineX0 + 3, 12), 0xff4ac05au);
        // No battery meter between the cpu meter and the indicator.
        for (int x = x0 + 6; x < home.wm->menuOnlineX0; ++x) {
            for (int y = 9; y < 15; ++y) ASSERT_NE(home.px(x, y), 0xff1e2e42u) << x << "," << y;
        }
        EXPECT_EQ(home.px(300, 23), 0xff1e2e42u);
        EXPECT_EQ(home.px(300, 5), 0xff0d1724u);
        EXPECT_FALSE(home.anyBut(Rect{0, 24, 640, 480}, kBlank));
    }

    Home offline(640, 480);
    base::MutexLock lock(offline.wm->mu);
    offline.wm->drawMenuBar();
    EXPECT_EQ(offline.px(offline.wm->menuOnlineX0 + 3, 12), 0xff884444u);
}

TEST(HomeMenuBar, BatteryMeterColours) {
    const struct {
        int battery;
        bool charging;
        int fill;
        Color c;
    } cases[] = {
        {58, false, 11, 0xffa0b8d0}, {21, false, 4, 0xffa0b8d0}, {20, false, 4, 0xffc07070},
        {1, false, 1, 0xffc07070},   {0, false, 0, 0xffc07070},  {58, true, 11, 0xff4ac05a},
        {100, true, 20, 0xff4ac05a},
    };
    for (const auto& c : cases) {
        Home home(640, 480);
        *home.fig = figures(3, true, c.battery, c.charging);
        base::MutexLock lock(home.wm->mu);
        home.wm->drawMenuBar();
        const int x = clusterX(640, *home.fig) + draw::Measure(barFont(), "3%");
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(home.px(x + 22 + i, 11), i < c.fill ? c.c : 0xff1e2e42u)
                << c.battery << "% at " << i;
        }
        const std::string text = (c.charging ? "+" : "") + base::Sprintf("%d%%", c.battery);
        EXPECT_EQ(home.wm->menuOnlineX0, x + draw::Measure(barFont(), text) + 58) << c.battery;
    }
}

TEST(HomeMenuBar, LongTitleOverTheBrandUnderTheCluster) {
    ASSERT_NE(barFont(), nullptr);
    Home plain(640, 480);
    Home titled(640, 480);
    std::string title(200, 'W');
    ASSERT_GT(draw::Measure(barFont(), title), 640);
    {
        base::MutexLock lock(plain.wm->mu);
        plain.wm->drawMenuBar();
    }
    base::MutexLock lock(titled.wm->mu);
    auto w = std::make_shared<Window>();
    w->Title = title;
    titled.wm->wins.push_back(w);
    titled.wm->focus = 0;
    titled.wm->drawMenuBar();
    // The title covers the brand mark and the name...
    bool differs = false;
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 70; ++x) differs |= plain.px(x, y) != titled.px(x, y);
    EXPECT_TRUE(differs);
    // ...and the cluster covers the title: the meter track is intact.
    const int x0 = clusterX(640, sysSample{});
    for (int x = x0 - 14; x < x0 + 6; ++x) EXPECT_EQ(titled.px(x, 11), 0xff1e2e42u) << x;
}

TEST(HomeMenuBar, BrandMarkStaysInItsBox) {
    draw::Surface s(60, 24);
    EXPECT_EQ(WM::drawBrandMark(s, 14), 20);
    int x0 = 60, x1 = 0, y0 = 24, y1 = 0;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 60; ++x) {
            if (s.At(x, y).A == 0) continue;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    }
    // Two waves 2.64 px high at 10.08 and 14.88, 20 px wide from x = 14, 1.2 px thick.
    EXPECT_GE(x0, 13);
    EXPECT_LE(x1, 35);
    EXPECT_GE(y0, 6);
    EXPECT_LE(y1, 19);
    EXPECT_LE(x0, 14);
    EXPECT_GE(x1, 33);
}

TEST(HomeMenuBar, Presses) {
    Home home(640, 480);
    base::MutexLock lock(home.wm->mu);
    home.wm->drawMenuBar();
    const int x0 = home.wm->menuOnlineX0, x1 = home.wm->menuOnlineX1;
    ASSERT_LT(x0, x1);
    // The indicator lies within 150 px of the right edge: its menu opens at W − 150.
    EXPECT_EQ(home.wm->networkMenuX(), 640 - 150);
    const struct {
        int x, y;
        bool want;
    } cases[] = {
        {0, 0, true},       {79, 23, true},  {79, 24, false},    {80, 5, false},
        {300, 5, false},    {x0, 5, true},   {x1 - 1, 23, true}, {x1, 5, false},
        {x0 - 1, 5, false}, {x0, 24, false}, {639, 5, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(home.wm->menuBarPress(c.x, c.y), c.want) << c.x << "," << c.y;
    }
    // Before the first paint the span is empty: only the system menu answers.
    Home fresh(640, 480);
    base::MutexLock flock(fresh.wm->mu);
    EXPECT_FALSE(fresh.wm->menuBarPress(0 + 100, 5));
    EXPECT_TRUE(fresh.wm->menuBarPress(10, 5));
}

TEST(HomeMenuBar, NetworkMenuKeepsClearOfTheRightEdge) {
    const struct { int x0, want; } cases[] = {{100, 100}, {490, 490}, {491, 490}, {600, 490}};
    for (const auto& c : cases) {
        Home home(640, 480);
        base::MutexLock lock(home.wm->mu);
        home.wm->menuOnlineX0 = c.x0;
        EXPECT_EQ(home.wm->networkMenuX(), c.want) << c.x0;
    }
}

TEST(HomeHUD, CPUFillAndUptimeLine) {
    draw::Font* big = draw::DefaultFont(52);
    draw::Font* date = draw::DefaultFont(15);
    draw::Font* small = draw::DefaultFont(12);
    draw::Font* tiny = draw::DefaultFont(11);
    ASSERT_TRUE(big && date && small && tiny);
    const int rowY = draw::Height(big) + draw::Height(date) + 44;
    const int trackY = rowY + (draw::Height(small) - 5) / 2 + 2;  // the track's middle row
    const int rowH = std::max(draw::Height(small), 5);
    const int upY = draw::Height(big) + draw::Height(date) + rowH + draw::Height(small) + 54;
    const struct {
        int cpu, fill;
        const char* uptime;
    } cases[] = {{0, 0, ""}, {1, 2, "100:00:00"}, {3, 2, ""}, {50, 40, "00:00:01"}, {100, 80, ""}};
    for (const auto& c : cases) {
        Home home(800, 600);
        *home.fig = figures(c.cpu, false, -1, false, c.uptime);
        base::MutexLock lock(home.wm->mu);
        home.wm->drawSysHUD();
        const std::string pct = base::Sprintf("%d%%", c.cpu);
        const int left = 800 - (draw::Measure(small, "cpu") + draw::Measure(small, pct)) - 122;
        const int tx = left + draw::Measure(small, "cpu") + 7;
        for (int x = 0; x < 80; ++x) {
            EXPECT_EQ(home.px(tx + x, trackY), x < c.fill ? 0xff4f9dffu : 0xff1c2430u)
                << c.cpu << "% at " << x;
        }
        EXPECT_EQ(home.anyBut(Rect{400, upY, 800, upY + draw::Height(tiny)}, kBlank),
                  *c.uptime != 0)
            << c.uptime;
        // Every line ends 28 px from the right edge.
        EXPECT_FALSE(home.anyBut(Rect{800 - 27, 0, 800, 600}, kBlank));
        EXPECT_TRUE(home.anyBut(Rect{800 - 40, 32, 800 - 27, 32 + draw::Height(big)}, kBlank));
    }
}

// The repaint rectangles the compositor restores hold everything these draw: otherwise a
// partial repaint leaves stale pixels beside fresh ones.
TEST(HomeRepaint, HUDAndSelectedTileStayInsideTheirRectangles) {
    Home home(800, 600, 3);
    *home.fig = figures(42, true, -1, false, "12:34:56");
    base::MutexLock lock(home.wm->mu);
    home.wm->drawSysHUD();
    const Rect hud = home.wm->sysHUDRect();
    EXPECT_FALSE(home.anyBut(Rect{0, hud.y1, 800, 600}, kBlank)) << "below the HUD box";
    EXPECT_FALSE(home.anyBut(Rect{0, 0, hud.x0, 600}, kBlank)) << "left of the HUD box";

    Home tiles(800, 600, 3);
    base::MutexLock tilesLock(tiles.wm->mu);
    tiles.wm->focus = -1;
    tiles.wm->sel = 0;
    tiles.wm->drawHomeTile(0);
    const Rect r = tiles.wm->homeRect();
    EXPECT_FALSE(tiles.anyBut(Rect{0, 0, 800, r.y0}, kBlank)) << "above the home rectangle";
}

TEST(HomeHUD, ClockAndDateTexts) {
    const struct {
        base::Time t;
        const char* time;
        const char* date;
    } cases[] = {
        {base::Date(2022, 9, 21, 23, 59, 59, 0, base::Zone::UTC()), "23:59:59", "Wed Sep 21"},
        {base::Date(2026, 9, 1, 9, 5, 7, 0, base::Zone::UTC()), "09:05:07", "Tue Sep 1"},
        {base::Date(2027, 1, 3, 0, 0, 0, 0, base::Zone::UTC()), "00:00:00", "Sun Jan 3"},
        {base::Date(2026, 12, 31, 23, 0, 0, 0, base::Zone::UTC()).AtOffset(3600), "00:00:00",
         "Fri Jan 1"},
    };
    for (const auto& c : cases) {
        Home home(800, 600);
        *home.wall = c.t;
        EXPECT_EQ(home.wm->clockText(), c.time);
        EXPECT_EQ(WM::hudDateText(c.t), c.date);
    }
}

TEST(HomeWallpaper, SamplePixelsOfEachTheme) {
    // 70 × 52: rays at 10, 20, 30, 50, 60 (ocean) and 8, 26, 43, 61 (forest); the horizon of
    // jade at 26, of dusk at 34; dusk's stars in the top 17 rows.
    const struct {
        int theme;
        int x, y;
        Color want;
        const char* what;
    } cases[] = {
        {0, 0, 0, kColOceanTop, "ocean top"},       {0, 0, 51, kColOceanBottom, "ocean bottom"},
        {0, 10, 0, 0xff042f51, "ocean ray"},        {0, 12, 0, 0xff042f51, "ocean ray's edge"},
        {0, 13, 0, kColOceanTop, "beside the ray"}, {0, 40, 0, kColOceanTop, "no ray at 4W/7"},
        {1, 0, 0, kColForestTop, "forest top"},     {1, 1, 51, kColForestBottom, "forest bottom"},
        {1, 8, 0, 0xff1f2f13, "forest ray"},        {2, 0, 0, kColSkyTop, "sky top"},
        {2, 0, 51, kColSkyBottom, "sky bottom"},    {2, 0, 6, 0xff89a3c7, "sky's first line"},
        {3, 0, 0, kColJadeTop, "jade top"},         {3, 0, 13, 0xff0d4438, "jade glow, halfway up"},
        {3, 0, 26, kColJadeMid, "jade horizon"},    {3, 0, 30, 0xff7af0d4, "jade line"},
        {3, 0, 51, kColJadeBottom, "jade bottom"},  {4, 0, 0, kColDuskTop, "dusk top"},
        {4, 0, 34, kColDuskMid, "dusk horizon"},    {4, 0, 51, kColDuskBottom, "dusk bottom"},
        {4, 13, 7, 0xffe8d8f0, "dusk star 0"},      {4, 40, 9, 0xffe8d8f0, "dusk star 1"},
    };
    for (const auto& c : cases) {
        Home home(70, 52);
        base::MutexLock lock(home.wm->mu);
        home.wm->wallTheme = c.theme;
        home.wm->drawWallpaper();
        EXPECT_EQ(home.px(c.x, c.y), c.want) << c.what;
    }

    // Themes outside 1..4 paint ocean.
    auto paint = [](int theme) {
        Home home(70, 52);
        base::MutexLock lock(home.wm->mu);
        home.wm->wallTheme = theme;
        home.wm->drawWallpaper();
        return home.fb->ToRGBA().pix;
    };
    EXPECT_EQ(paint(7), paint(0));
    EXPECT_EQ(paint(-1), paint(0));
    EXPECT_NE(paint(1), paint(0));
}

TEST(HomeWallpaper, TinyScreensDrawWithinBounds) {
    for (auto [w, h] : {std::pair{1, 1}, {1, 2}, {2, 3}, {7, 1}, {3, 5}}) {
        for (int theme = 0; theme < 5; ++theme) {
            Home home(w, h);
            base::MutexLock lock(home.wm->mu);
            home.wm->wallTheme = theme;
            home.wm->drawWallpaper();
            EXPECT_NE(home.px(0, 0), 0u) << w << "x" << h << " theme " << theme;
        }
    }
}

}  // namespace
}  // namespace zelko::wm
