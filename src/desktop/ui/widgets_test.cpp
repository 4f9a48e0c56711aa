/*
 * Checks labels, buttons, columns, rows and mounted windows pixel by pixel and click by click.
 * Drawing goes into an offscreen framebuffer, where the pixels of one colour are compared with the
 * ink expected for text at a known place. Containers also get Probe children, which record the box
 * they were given, their draws and their clicks. The mount tests drive a widget through a window's
 * Draw and OnClick.
 */
#include <gtest/gtest.h>

#include "desktop/ui/ui.h"
#include "desktop/ui/ui_testing.h"

namespace zelko::ui {
namespace {

using namespace testing;  // the toolkit's test helpers

// Text starts at the box's corner plus half the spare room: 10 + (100 − 32) / 2 = 44 and 20 + (40
// − 16) / 2 = 32. Without centring x is the box's left edge, but y is still centred. The height
// counts as one line, so the two-line text starts at (16 − 8) / 2 = 4.
TEST(Label, PlacesItsText) {
    const struct {
        const char* name;
        std::string text;
        int scale;
        bool center;
        int x, y, w, h;
        int textX, textY;
    } cases[] = {
        {"centred", "Hi", 2, true, 10, 20, 100, 40, 44, 32},  // 32 wide, 16 high
        {"left", "Hi", 1, false, 10, 20, 100, 40, 10, 36},
        {"scale below 1 counts as 1", "Hi", 0, true, 0, 0, 40, 8, 12, 0},
        {"wider than its box starts left of it", "ABCDEFGHIJ", 1, true, 50, 0, 40, 8, 30, 0},
        {"widest line centres", "A\nBCD", 1, true, 0, 0, 64, 16, 20, 4},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Screen s;
        auto l = NewLabel(k.text, k.scale);
        l->Center = k.center;
        l->SetRect(k.x, k.y, k.w, k.h);
        l->Draw(s.canvas);
        EXPECT_EQ(PixelsOf(*s.fb, TextColor),
                  InkOf(*s.fb, {Placed{k.textX, k.textY, k.text, std::max(k.scale, 1)}}));
        // A label lets a click inside its box pass, so a container goes on to the next child.
        EXPECT_FALSE(l->Click(k.x + 1, k.y + 1));
    }
}

TEST(Label, DrawsInItsColour) {
    Screen s;
    auto l = NewLabel("x", 1);
    l->Color = AddColor;
    l->SetRect(0, 0, 8, 8);
    l->Draw(s.canvas);
    EXPECT_TRUE(PixelsOf(*s.fb, TextColor).empty());
    EXPECT_EQ(PixelsOf(*s.fb, AddColor), InkOf(*s.fb, {Placed{0, 0, "x"}}));
}

TEST(Button, FillsItsBoxAndCentresItsLabel) {
    Screen s;
    auto b = NewButton("OK", nullptr);
    b->SetRect(20, 10, 60, 30);
    b->Draw(s.canvas);
    // "OK" at scale 2 is 32 × 16: at 20 + 14, 10 + 7.
    const auto ink = InkOf(*s.fb, {Placed{34, 17, "OK", 2}});
    EXPECT_EQ(PixelsOf(*s.fb, ButtonFgColor), ink);
    // Each of the 1800 pixels is either label ink or background.
    EXPECT_EQ(PixelsOf(*s.fb, ButtonBgColor).size(), size_t{60 * 30} - ink.size());
    EXPECT_EQ(PixelAt(*s.fb, 20, 10), ButtonBgColor);
    // The box is half-open: 20 + 60 = 80 is the first column outside it and 10 + 30 = 40 the first
    // row, and both stay 0.
    EXPECT_EQ(PixelAt(*s.fb, 79, 39), ButtonBgColor);
    EXPECT_EQ(PixelAt(*s.fb, 80, 39), 0u);
    EXPECT_EQ(PixelAt(*s.fb, 79, 40), 0u);
}

TEST(Button, ConsumesClicksInsideItsBox) {
    int pressed = 0;
    auto b = NewButton("OK", [&] { pressed++; });
    b->SetRect(20, 10, 60, 30);
    const struct {
        int x, y;
        bool inside;
    } cases[] = {
        {20, 10, true},  {79, 39, true},  {80, 20, false},
        {50, 40, false}, {19, 20, false}, {50, 9, false},
    };
    for (const auto& k : cases) {
        const int before = pressed;
        EXPECT_EQ(b->Click(k.x, k.y), k.inside) << k.x << "," << k.y;
        EXPECT_EQ(pressed - before, k.inside ? 1 : 0) << k.x << "," << k.y;
    }

    // Without a callback a click inside is still consumed.
    auto quiet = NewButton("OK", nullptr);
    quiet->SetRect(0, 0, 10, 10);
    EXPECT_TRUE(quiet->Click(5, 5));
}

TEST(Button, CallbackMayReplaceItself) {
    auto b = NewButton("OK", nullptr);
    int calls = 0;
    // The assignment replaces the closure that is still running, so Click must not rely on the
    // member staying the same during the call. The first click adds 1, the second 10.
    b->OnClick = [&] {
        calls++;
        b->OnClick = [&] { calls += 10; };
    };
    b->SetRect(0, 0, 10, 10);
    EXPECT_TRUE(b->Click(1, 1));
    EXPECT_TRUE(b->Click(1, 1));
    EXPECT_EQ(calls, 11);
}

TEST(Column, StacksChildrenInsideItsPadding) {
    auto col = NewColumn();
    auto& a = col->Add(std::make_unique<Probe>(), 30);
    auto& b = col->Add(std::make_unique<Probe>(), 20);
    auto& c = col->Add(std::make_unique<Probe>(), 5);
    col->SetRect(100, 50, 200, 300);
    Screen s;
    col->Draw(s.canvas);
    // The defaults are Pad 12 and Gap 10: x = 100 + 12, width = 200 − 24 = 176, and the next
    // child's y = 62 + 30 + 10 = 102.
    EXPECT_EQ((std::vector{a.x, a.y, a.w, a.h}), (std::vector{112, 62, 176, 30}));
    EXPECT_EQ((std::vector{b.x, b.y, b.w, b.h}), (std::vector{112, 102, 176, 20}));
    EXPECT_EQ((std::vector{c.x, c.y, c.w, c.h}), (std::vector{112, 132, 176, 5}));
    EXPECT_EQ(a.draws + b.draws + c.draws, 3);

    // Pad and Gap are read at every layout, and Click lays out too.
    col->Pad = 0;
    col->Gap = 1;
    col->SetRect(0, 0, 50, 100);
    EXPECT_FALSE(col->Click(1, 1));
    EXPECT_EQ((std::vector{b.x, b.y, b.w, b.h}), (std::vector{0, 31, 50, 20}));
}

TEST(Column, ClickStopsAtTheFirstChildThatConsumesIt) {
    auto col = NewColumn();
    auto& a = col->Add(std::make_unique<Probe>(false), 10);
    auto& b = col->Add(std::make_unique<Probe>(true), 10);
    auto& c = col->Add(std::make_unique<Probe>(true), 10);
    col->SetRect(0, 0, 100, 100);
    // (7, 8) lies in the padding, outside every child, yet a and b both receive it: the column
    // leaves the hit test to its children and passes the coordinates on unchanged.
    EXPECT_TRUE(col->Click(7, 8));
    EXPECT_EQ(a.clicks, (std::vector<testing::Point>{{7, 8}}));
    EXPECT_EQ(b.clicks, (std::vector<testing::Point>{{7, 8}}));
    EXPECT_TRUE(c.clicks.empty());

    auto none = NewColumn();
    none->Add(std::make_unique<Probe>(false), 10);
    EXPECT_FALSE(none->Click(1, 1));
    EXPECT_FALSE(NewColumn()->Click(1, 1));
}

// A child's width is (w − gap × (n − 1)) / n, rounded down: (100 − 16) / 3 = 28, so children start
// 28 + 8 = 36 apart. They take the row's own y and height, without padding.
TEST(Row, SharesTheWidthEqually) {
    const struct {
        int n, x, w, gap;
        std::vector<int> xs;
        int cw;
    } cases[] = {
        {3, 0, 100, 8, {0, 36, 72}, 28}, {3, 10, 100, 8, {10, 46, 82}, 28},
        {2, 0, 101, 8, {0, 54}, 46},  // the odd pixel is left over
        {1, 5, 50, 8, {5}, 50},          {4, 0, 40, 0, {0, 10, 20, 30}, 10},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.n);
        auto row = NewRow();
        row->Gap = k.gap;
        std::vector<Probe*> kids;
        for (int i = 0; i < k.n; i++) {
            kids.push_back(&row->Add(std::make_unique<Probe>()));
        }
        row->SetRect(k.x, 7, k.w, 30);
        Screen s;
        row->Draw(s.canvas);
        for (int i = 0; i < k.n; i++) {
            const Probe& p = *kids[static_cast<size_t>(i)];
            EXPECT_EQ((std::vector{p.x, p.y, p.w, p.h}),
                      (std::vector{k.xs[static_cast<size_t>(i)], 7, k.cw, 30}))
                << "child " << i;
        }
    }
}

TEST(Row, RoutesClicksAndIsEmptyWithoutChildren) {
    auto row = NewRow();
    EXPECT_FALSE(row->Click(1, 1));
    Screen s;
    row->SetRect(0, 0, 100, 20);
    row->Draw(s.canvas);
    // All pixels are still 0: the equal split has to cope with a child count of zero and paint
    // nothing.
    EXPECT_TRUE(PixelsOf(*s.fb, 0).size() == size_t{320 * 200});

    // Real buttons side by side: the click lands on the one under it.
    int left = 0, right = 0;
    row->Add(NewButton("L", [&] { left++; }));
    row->Add(NewButton("R", [&] { right++; }));
    // The buttons were added after SetRect and never drawn, so Click has to lay them out itself.
    EXPECT_TRUE(row->Click(60, 5));
    EXPECT_FALSE(row->Click(48, 5));  // in the gap
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 1);
}

TEST(Mount, FillsTheCanvasAndGivesTheWidgetAllOfIt) {
    auto top = std::make_unique<Probe>(true);
    // Moving the unique_ptr leaves the widget at its address, so this reference stays good while
    // the window keeps the widget.
    Probe& probe = *top;
    auto win = Mount("Demo", 40, 30, 202, 127, std::move(top));
    EXPECT_EQ(win->Title, "Demo");
    EXPECT_EQ((std::vector{win->X, win->Y, win->W, win->H}), (std::vector{40, 30, 202, 127}));
    ASSERT_TRUE(win->Draw);
    ASSERT_TRUE(win->OnClick);

    // The frame takes 2 from the width and 27 from the height, so a 202 × 127 window has 200 × 100
    // of content.
    auto fb = framebuffer::FB::NewOffscreen(200, 100);
    fb->Clear(0);
    wm::RenderContent(*fb, win.get());
    EXPECT_EQ(PixelsOf(*fb, BgColor).size(), size_t{200 * 100});
    EXPECT_EQ((std::vector{probe.x, probe.y, probe.w, probe.h}), (std::vector{0, 0, 200, 100}));
    EXPECT_EQ(probe.draws, 1);

    win->OnClick(12, 34);
    EXPECT_EQ(probe.clicks, (std::vector<testing::Point>{{12, 34}}));
}

TEST(Mount, WithoutAWidgetShowsTheBackground) {
    auto win = Mount("Empty", 0, 0, 52, 47, nullptr);
    Screen s(50, 20);
    win->Draw(s.canvas);
    EXPECT_EQ(PixelsOf(*s.fb, BgColor).size(), size_t{50 * 20});
    // The click only has to return, with no widget to receive it.
    win->OnClick(1, 1);
}

TEST(Mount, DrawsAColumnOfWidgets) {
    auto col = NewColumn();
    col->Add(NewLabel("Hello", 1), 20);
    int pressed = 0;
    col->Add(NewButton("Go", [&] { pressed++; }), 30);
    // The content is 120 × 80, so the column's children are 120 − 24 = 96 wide. The label's 40
    // pixels start at 12 + 28 = 40, and the button's top is 12 + 20 + 10 = 42.
    auto win = Mount("Demo", 0, 0, 122, 107, std::move(col));
    Screen s(120, 80);
    win->Draw(s.canvas);
    // The label centred in (12, 12, 96, 20); the button over (12, 42, 96, 30).
    EXPECT_EQ(PixelsOf(*s.fb, TextColor), InkOf(*s.fb, {Placed{40, 18, "Hello"}}));
    EXPECT_EQ(PixelAt(*s.fb, 12, 42), ButtonBgColor);
    EXPECT_EQ(PixelAt(*s.fb, 11, 42), BgColor);
    win->OnClick(12, 41);
    EXPECT_EQ(pressed, 0);
    win->OnClick(12, 42);
    EXPECT_EQ(pressed, 1);
}

}  // namespace
}  // namespace zelko::ui
