#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "desktop/wmnew/internal/desktop.h"
#include "desktop/wmnew/wmnew_testing.h"

namespace zelko::wmnew::internal {
namespace {

using namespace wmnew::testing;

// A state on a 1024 × 768 screen over the fake applications, pointer in the middle.
class InputTest : public ::testing::Test {
  protected:
    InputTest() {
        st_.wm = apps_.WM();
        st_.x = kW / 2;
        st_.y = kH / 2;
    }

    bool Feed(const input::Event& e, std::pair<int, int> absMax = {0, 0}) {
        return handleEvent(st_, e, st_.x, st_.y, absMax, kW, kH);
    }
    // A left press at (x, y) and its release there.
    void TapAt(int x, int y) {
        st_.x = x;
        st_.y = y;
        EXPECT_FALSE(Feed(Key(kBtnLeft, 1)));
        EXPECT_TRUE(Feed(Key(kBtnLeft, 0)));
    }

    FakeApps apps_;
    state st_;
};

TEST_F(InputTest, PointerMovesAndClamps) {
    struct Case {
        std::vector<input::Event> events;
        std::pair<int, int> absMax;
        int x, y;
    };
    const Case cases[] = {
        {{Rel(0, 10), Rel(1, -20)}, {0, 0}, 522, 364},
        {{Rel(0, -5000), Rel(1, 5000)}, {0, 0}, 0, 767},
        {{Rel(0, 5000), Rel(1, -5000)}, {0, 0}, 1023, 0},
        // The largest steps a device can report stop at the edges too.
        {{Rel(0, INT32_MAX), Rel(1, INT32_MIN)}, {0, 0}, 1023, 0},
        {{Abs(0, INT32_MAX), Abs(1, INT32_MIN)}, {1, 1}, 1023, 0},
        // Without a range the axis counts to 32767; truncated, never rounded.
        {{Abs(0, 32767), Abs(1, 16384)}, {0, 0}, 1023, 383},
        {{Abs(0, 100), Abs(1, 100)}, {200, 400}, 511, 191},
        {{Abs(0, 300), Abs(1, -5)}, {200, 400}, 1023, 0},
        // Other codes move nothing, and still ask for a frame.
        {{Rel(8, 3), Abs(47, 1)}, {0, 0}, 512, 384},
    };
    for (const Case& c : cases) {
        st_.x = kW / 2;
        st_.y = kH / 2;
        for (const input::Event& e : c.events) {
            EXPECT_TRUE(Feed(e, c.absMax));
        }
        EXPECT_EQ(st_.x, c.x);
        EXPECT_EQ(st_.y, c.y);
    }
    EXPECT_FALSE(Feed(Syn()));
    EXPECT_FALSE(Feed({4, 4, 1}));  // EV_MSC
}

TEST_F(InputTest, EscClosesTheMenuThenTheAppThenTheDesktop) {
    st_.openApp("editor");
    st_.menuOpen = true;
    EXPECT_TRUE(Feed(Key(kEsc, 1)));
    EXPECT_FALSE(st_.menuOpen);
    EXPECT_EQ(st_.openID, "editor");
    // Releases and repeats of Esc are keys like others: they go to the window.
    EXPECT_TRUE(Feed(Key(kEsc, 0)));
    EXPECT_TRUE(Feed(Key(kEsc, 2)));
    EXPECT_EQ(st_.openID, "editor");
    EXPECT_TRUE(Feed(Key(kEsc, 1)));
    EXPECT_EQ(st_.openID, "");
    EXPECT_EQ(st_.live, nullptr);
    EXPECT_FALSE(st_.quit);
    EXPECT_TRUE(Feed(Key(kEsc, 1)));
    EXPECT_TRUE(st_.quit);
    EXPECT_EQ(apps_.Rec().keys, (std::vector<std::string>{"Editor 1 0", "Editor 1 2"}));
    EXPECT_EQ(apps_.Rec().closeCallbacks, 0);
}

TEST_F(InputTest, KeysReachOnlyTheOpenWindow) {
    EXPECT_FALSE(Feed(Key(kA, 1)));  // no window: ignored
    st_.openApp("terminal");
    EXPECT_TRUE(Feed(Key(kA, 1)));
    EXPECT_TRUE(Feed(Key(kA, 0)));
    st_.openApp("kivbox");  // the placeholder has no keys
    EXPECT_FALSE(Feed(Key(kA, 1)));
    EXPECT_EQ(apps_.Rec().keys, (std::vector<std::string>{"Terminal 30 1", "Terminal 30 0"}));
}

TEST_F(InputTest, TapIsTakenWhereTheButtonWentDown) {
    // Down on the Terminal icon (0, 92), up far away on the bare desktop.
    st_.x = 52;
    st_.y = 92 + 52;
    EXPECT_FALSE(Feed(Key(kBtnTouch, 1)));
    EXPECT_TRUE(Feed(Abs(0, 30000)));
    EXPECT_TRUE(Feed(Abs(1, 100)));
    EXPECT_TRUE(Feed(Key(kBtnTouch, 0)));
    EXPECT_EQ(st_.openID, "terminal");
    EXPECT_FALSE(st_.pressed);
    // A release without a press, and a repeat, are nothing.
    st_.closeApp();
    st_.x = 52;
    st_.y = 52;
    EXPECT_FALSE(Feed(Key(kBtnLeft, 0)));
    EXPECT_FALSE(Feed(Key(kBtnLeft, 2)));
    EXPECT_EQ(st_.openID, "");
}

TEST_F(InputTest, DesktopIconHits) {
    struct Case {
        int x, y;
        std::string opened;
    };
    const Case cases[] = {
        {16, 16, "editor"},  // the hit box's top-left corner
        {87, 89, "editor"},  // and its last pixel
        {15, 50, ""},        // left of it
        {50, 90, ""},        // the gap to the next row
        {50, 92 + 16, "terminal"},
        {50, 6 * 92 + 60, "settings"},
        {88 + 50, 50, ""},  // the second column is empty on this screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.x << ", " << c.y << ")");
        st_.closeApp();
        TapAt(c.x, c.y);
        EXPECT_EQ(st_.openID, c.opened);
    }
}

TEST_F(InputTest, TaskbarTaps) {
    // Start button 384..419 (taken over 378..425), pinned icons at 428 + 44k, 36 wide.
    struct Case {
        int x, y;
        bool menuOpen;
        std::string opened;
    };
    const Case cases[] = {
        {378, 767, true, ""},           {425, 720, true, ""},
        {426, 740, false, ""},  // past the start button, before the first icon
        {428, 722, false, "editor"},    {463, 765, false, "editor"},
        {464, 740, false, ""},  // between Editor and Terminal
        {472, 740, false, "terminal"},  {428 + 4 * 44 + 35, 740, false, "settings"},
        {428 + 5 * 44, 740, false, ""},  // past the last pinned icon
        {440, 721, false, ""},           // above the icons' band, still the taskbar
        {440, 766, false, ""},           // below it
        {100, 740, false, ""},           // the empty taskbar
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.x << ", " << c.y << ")");
        st_.closeApp();
        st_.menuOpen = false;
        EXPECT_TRUE(taskbarTap(st_, c.x, c.y, kW, kH));
        EXPECT_EQ(st_.menuOpen, c.menuOpen);
        EXPECT_EQ(st_.openID, c.opened);
    }
    EXPECT_FALSE(taskbarTap(st_, 400, 719, kW, kH));
}

TEST_F(InputTest, TaskbarGapKeepsTheOpenAppAndTheDesktop) {
    st_.openApp("monitor");
    TapAt(464, 740);
    EXPECT_EQ(st_.openID, "monitor");
    EXPECT_FALSE(st_.menuOpen);
    EXPECT_EQ(apps_.Rec().made["Monitor"], 1);
}

TEST_F(InputTest, StartMenuTakesEveryTapAndCloses) {
    // Menu (232, 374, 560, 336); tiles 64 square from (256 + 80c, 462 + 90r); power (751, 680).
    struct Case {
        int x, y;
        std::string opened;
        bool quit;
    };
    const Case cases[] = {
        {256, 462, "editor", false},
        {256 + 80 * 4 + 63, 462 + 63, "vorun", false},
        {256 + 10, 552 + 10, "kivbox", false},
        {256 + 80 + 10, 552 + 10, "settings", false},  // second row, second column
        {256 + 64, 470, "", false},                    // between two tiles
        {256 + 80 * 2 + 10, 552 + 10, "", false},      // no eighth row
        {751, 680, "", true},
        {751 + 17, 680, "", true},  // 289 ≤ 289
        {751 - 12, 680 + 12, "", true},
        {751 + 17, 680 + 1, "", false},  // 290 > 289
        {300, 300, "", false},           // outside, on the bare desktop
        {50, 50, "", false},             // outside, on an icon: only closes the menu
        {400, 740, "", false},           // the start button: only closes the menu
        {440, 740, "", false},           // a pinned icon
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.x << ", " << c.y << ")");
        st_.closeApp();
        st_.quit = false;
        st_.menuOpen = true;
        TapAt(c.x, c.y);
        EXPECT_FALSE(st_.menuOpen);
        EXPECT_EQ(st_.openID, c.opened);
        EXPECT_EQ(st_.quit, c.quit);
    }
}

TEST(StartMenuTap, ShortMenuHidesTheSecondRow) {
    // 1024 × 360: the menu (232, 16, 560, 288) has room for the first five tiles only.
    state st;
    st.menuOpen = true;
    EXPECT_TRUE(startMenuTap(st, 256 + 10, 16 + 88 + 10, 1024, 360));
    EXPECT_EQ(st.openID, "editor");
    for (const int column : {0, 1}) {
        st.closeApp();
        st.menuOpen = true;
        EXPECT_TRUE(startMenuTap(st, 256 + 80 * column + 10, 16 + 178 + 10, 1024, 360));
        EXPECT_EQ(st.openID, "");
        EXPECT_FALSE(st.menuOpen);
    }
}

TEST_F(InputTest, WindowTaps) {
    // Window (192, 150, 640, 420), content from y 185, close button (800, 156) 22 square.
    st_.openApp("source");
    TapAt(192 + 10, 185 + 20);
    TapAt(192 + 639, 150 + 419);
    TapAt(192 + 300, 150 + 34);  // the title bar: taken, nothing happens
    TapAt(821, 178);             // just below the close button
    EXPECT_EQ(apps_.Rec().clicks, (std::vector<std::string>{"Source 10 20", "Source 639 384"}));
    EXPECT_EQ(st_.openID, "source");
    // Outside the window a tap goes on to the taskbar.
    TapAt(400, 740);
    EXPECT_TRUE(st_.menuOpen);
    st_.menuOpen = false;
    TapAt(821, 156 + 21);
    EXPECT_EQ(st_.openID, "");
    EXPECT_EQ(st_.live, nullptr);
    EXPECT_EQ(apps_.Rec().alive, 0);
    EXPECT_EQ(apps_.Rec().closeCallbacks, 0);
    // Without an open window its place is desktop: a tap there opens nothing.
    TapAt(192 + 10, 185 + 20);
    EXPECT_EQ(st_.openID, "");
}

TEST_F(InputTest, OpenAppMakesTheRealWindowOrNone) {
    struct Case {
        std::string id;
        bool real;
    };
    const Case cases[] = {
        {"editor", true}, {"terminal", true}, {"source", true},   {"monitor", true},
        {"vorun", true},  {"kivbox", false},  {"settings", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        st_.openApp(c.id);
        EXPECT_EQ(st_.openID, c.id);
        ASSERT_EQ(st_.live != nullptr, c.real);
        if (c.real) {
            EXPECT_EQ(st_.live->Title, appByID(c.id)->Name);
        }
        // The window opened before is gone, without a callback.
        EXPECT_EQ(apps_.Rec().alive, c.real ? 1 : 0);
    }
    EXPECT_EQ(apps_.Rec().closeCallbacks, 0);

    // Opening the open application again makes a new window in place of the old.
    st_.openApp("editor");
    st_.openApp("editor");
    EXPECT_EQ(apps_.Rec().made["Editor"], 3);
    EXPECT_EQ(apps_.Rec().alive, 1);

    // An identifier outside the table is kept but opens nothing.
    st_.openApp("nosuch");
    EXPECT_EQ(st_.openID, "nosuch");
    EXPECT_EQ(st_.live, nullptr);

    // Without a WM there are only placeholders.
    state bare;
    bare.openApp("editor");
    EXPECT_EQ(bare.openID, "editor");
    EXPECT_EQ(bare.live, nullptr);
}

TEST(OpenApp, RegisteredApplicationsWithoutWindows) {
    auto registry = wm::WM::New(framebuffer::FB::NewOffscreen(kW, kH));
    registry->AddApp(wm::App{"Editor", "", [] { return std::unique_ptr<wm::Window>(); }});
    registry->AddApp(wm::App{"Terminal", "", nullptr});
    // The first registration of a name is the one opened.
    for (const char* title : {"first", "second"}) {
        registry->AddApp(wm::App{"Monitor", "", [title] {
                                     auto w = std::make_unique<wm::Window>();
                                     w->Title = title;
                                     return w;
                                 }});
    }
    state st;
    st.wm = registry.get();
    for (const char* id : {"editor", "terminal"}) {
        st.openApp(id);
        EXPECT_EQ(st.openID, id);
        EXPECT_EQ(st.live, nullptr);
    }
    st.openApp("monitor");
    ASSERT_NE(st.live, nullptr);
    EXPECT_EQ(st.live->Title, "first");
}

}  // namespace
}  // namespace zelko::wmnew::internal
