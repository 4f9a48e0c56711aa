/*
 * Checks moving, drawing, clicking and activating on small lists built by listOf, each placed at
 * (10, 20) and 100 pixels wide, so expected coordinates are worked out from that corner. Scroll
 * and selection are compared as numbers, callbacks by the indices or calls they record, and
 * drawing by comparing the pixels of each colour with those computed for the expected rows.
 */
#include "desktop/ui/list.h"

#include <gtest/gtest.h>

#include "desktop/ui/ui_testing.h"

namespace zelko::ui {
namespace {

using namespace testing;  // the toolkit's test helpers

List listOf(int n, int h, int rowH = 0) {
    List l;
    for (int i = 0; i < n; i++) {
        l.Items.push_back("item " + std::to_string(i));
    }
    l.RowH = rowH;
    l.SetRect(10, 20, 100, h);
    return l;
}

TEST(List, MoveClampsAndKeepsTheSelectionVisible) {
    // Ten items, 48 pixels of 16-pixel rows (RowH 0): three visible.
    List l = listOf(10, 48);
    // The steps run in order on one list, each from the state the last one left. With three rows
    // visible, Move(4) from 3 gives Sel 7 and top 7 − 3 + 1 = 5; the final Move(-2) lands on the
    // top row, 7, so nothing scrolls.
    const struct {
        int n;
        int sel, top;
    } steps[] = {
        {-1, 0, 0},  // the first row stays
        {2, 2, 0},  {1, 3, 1},    {4, 7, 5}, {100, 9, 7},
        {-3, 6, 6}, {-100, 0, 0}, {9, 9, 7}, {-2, 7, 7},
    };
    for (const auto& k : steps) {
        l.Move(k.n);
        EXPECT_EQ(l.Sel, k.sel) << "Move(" << k.n << ")";
        EXPECT_EQ(l.top, k.top) << "Move(" << k.n << ")";
    }

    // With no room for a row the scroll stays where it is.
    List flat = listOf(10, 15);
    // 15 / 16 gives no whole row, so keepVisible returns before it touches top.
    flat.top = 4;
    flat.Move(1);
    EXPECT_EQ(flat.Sel, 1);
    EXPECT_EQ(flat.top, 4);
}

TEST(List, EmptyListSelectsNothingAndDrawsNothing) {
    List l = listOf(0, 48);
    int selected = 0;
    l.OnSelect = [&](int) { selected++; };
    l.Move(1);
    EXPECT_EQ(l.Sel, -1);
    EXPECT_EQ(l.top, 0);
    l.Activate();
    EXPECT_EQ(selected, 0);
    Screen s;
    l.Draw(s.canvas);
    EXPECT_EQ(PixelsOf(*s.fb, 0).size(), size_t{320 * 200});
    EXPECT_TRUE(l.Click(20, 25));  // consumed, nothing to select
    EXPECT_EQ(selected, 0);
}

TEST(List, DrawsVisibleRowsWithTheSelectionHighlighted) {
    // top is the scroll before Draw and wantTop the one after it, as Draw scrolls first. A height
    // of 59 holds 59 / 20 = 2 whole rows, while 200 holds ten and the six items end the loop.
    const struct {
        const char* name;
        int rowH, h, sel, top;
        int wantTop;
        std::vector<int> shown;  // indices from the top row down
    } cases[] = {
        {"RowH 0 means 16", 0, 48, 1, 0, 0, {0, 1, 2}},
        {"scrolls down to the selection", 20, 60, 5, 0, 3, {3, 4, 5}},
        {"scrolls up to the selection", 20, 60, 1, 4, 1, {1, 2, 3}},
        {"a row that does not fit is not drawn", 20, 59, 0, 0, 0, {0, 1}},
        {"stops at the last item", 20, 200, 4, 3, 3, {3, 4, 5}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        List l = listOf(6, k.h, k.rowH);
        l.Sel = k.sel;
        l.top = k.top;
        Screen s;
        l.Draw(s.canvas);
        EXPECT_EQ(l.top, k.wantTop);
        const int r = k.rowH > 0 ? k.rowH : 16;
        std::vector<Placed> plain, sel;
        std::vector<testing::Point> band;
        for (size_t i = 0; i < k.shown.size(); i++) {
            const int idx = k.shown[i];
            const int rowTop = 20 + static_cast<int>(i) * r;
            // Text starts 8 pixels inside the box and is centred for a height of 8: 4 pixels down
            // in a 16-pixel row, 6 in a 20-pixel one.
            Placed p{18, rowTop + (r - 8) / 2, "item " + std::to_string(idx)};
            if (idx == k.sel) {
                band = RectPixels(10, rowTop, 100, r);
                sel.push_back(p);
            } else {
                plain.push_back(p);
            }
        }
        const auto selInk = InkOf(*s.fb, sel);
        EXPECT_EQ(PixelsOf(*s.fb, TextColor), InkOf(*s.fb, plain));
        EXPECT_EQ(PixelsOf(*s.fb, SelTextColor), selInk);
        // The text is painted over the band, so its pixels no longer count as SelBgColor.
        EXPECT_EQ(PixelsOf(*s.fb, SelBgColor).size(), band.size() - selInk.size());
    }
}

TEST(List, ClickSelectsTheRowUnderIt) {
    List l = listOf(6, 60, 20);
    l.top = 2;
    std::vector<int> selected;
    l.OnSelect = [&](int i) { selected.push_back(i); };
    // The box covers x 10 to 109 and y 20 to 79. The item is top + (y − 20) / 20, so y 59 gives 2
    // + 1 = 3; a miss must leave Sel as it was.
    const struct {
        int x, y;
        bool consumed;
        int sel;
    } cases[] = {
        {10, 20, true, 2},                        // the first visible row is item 2
        {109, 59, true, 3},                       // 39 pixels down: the second row
        {50, 79, true, 4},   {50, 80, false, 4},  // below the box
        {110, 30, false, 4},                      // right of the box
        {9, 30, false, 4},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(l.Click(k.x, k.y), k.consumed) << k.x << "," << k.y;
        EXPECT_EQ(l.Sel, k.sel) << k.x << "," << k.y;
    }
    EXPECT_EQ(selected, (std::vector{2, 3, 4}));

    // Below the last item: consumed, nothing changes.
    List few = listOf(2, 100, 20);
    // Appends to the same vector as above, so a size still at 3 shows that this callback did not
    // run.
    few.OnSelect = [&](int i) { selected.push_back(i); };
    few.Sel = 1;
    EXPECT_TRUE(few.Click(20, 20 + 2 * 20));
    EXPECT_EQ(few.Sel, 1);
    EXPECT_EQ(selected.size(), size_t{3});
}

TEST(List, ActivateReportsTheSelection) {
    List l = listOf(3, 48);
    std::vector<int> selected;
    l.Activate();  // no callback: nothing happens
    l.OnSelect = [&](int i) { selected.push_back(i); };
    l.Move(2);
    l.Activate();
    l.Sel = 3;  // out of range
    l.Activate();
    l.Sel = -1;
    l.Activate();
    EXPECT_EQ(selected, (std::vector{2}));
}

}  // namespace
}  // namespace zelko::ui
