/*
 * Implements the basic widgets and the window that hosts them. On each paint the window gives its
 * root widget the whole canvas; columns and rows place their children from their own rectangle and
 * pass the draw on. Clicks go down the same tree until a widget returns true. Containers redo
 * their layout before both drawing and clicking, so child rectangles are derived state and setting
 * one by hand doesn't last.
 */
#include <algorithm>
#include <cstdint>
#include <utility>

#include "desktop/ui/ui.h"
#include "graphics/font/font.h"

namespace zelko::ui {

void box::SetRect(int x_, int y_, int w_, int h_) {
    x = x_;
    y = y_;
    w = w_;
    h = h_;
}

// The right and bottom edges are outside: x 10 with w 5 covers 10 to 14. The sums are done in 64
// bits because x + w could overflow an int. A width or height of zero or less contains no point.
bool box::hit(int px, int py) const {
    return px >= x && py >= y && int64_t{px} < int64_t{x} + w && int64_t{py} < int64_t{y} + h;
}

bool Label::Click(int, int) {
    return false;
}

void Label::Draw(wm::Canvas& c) {
    const int scale = std::max(Scale, 1);
    int tx = x;
    if (Center) {
        // A text wider than the box starts left of it.
        tx = x + (w - font::TextWidth(Text, scale)) / 2;
    }
    // Centres one row of 8 * scale pixels: with h 30 and scale 1 the text starts 11 pixels below
    // y.
    c.Text(tx, y + (h - 8 * scale) / 2, Text, Color, scale);
}

// A click inside is consumed even without a callback, so it doesn't reach widgets asked later.
bool Button::Click(int px, int py) {
    if (!hit(px, py)) {
        return false;
    }
    if (OnClick) {
        // A copy: the callback may replace OnClick while it runs.
        const auto onClick = OnClick;
        onClick();
    }
    return true;
}

void Button::Draw(wm::Canvas& c) {
    const int scale = std::max(Scale, 1);
    c.FillRect(x, y, w, h, Bg);
    c.Text(x + (w - font::TextWidth(Text, scale)) / 2, y + (h - 8 * scale) / 2, Text, Fg, scale);
}

// With y 0, Pad 12, Gap 10 and heights 20 and 30, the children start at 12 and 42. The column's
// own height isn't consulted, so children can extend below it.
void Column::layout() {
    int top = y + Pad;
    for (sized& k : kids) {
        k.widget->SetRect(x + Pad, top, w - 2 * Pad, k.h);
        top += k.h + Gap;
    }
}

bool Column::Click(int px, int py) {
    // Children added or a rectangle changed since the last draw are taken into account before the
    // hit tests.
    layout();
    for (sized& k : kids) {
        if (k.widget->Click(px, py)) {
            return true;
        }
    }
    return false;
}

void Column::Draw(wm::Canvas& c) {
    layout();
    for (sized& k : kids) {
        k.widget->Draw(c);
    }
}

void Row::layout() {
    const int n = static_cast<int>(kids.size());
    // Without children the division below would be by zero.
    if (n == 0) {
        return;
    }
    // Rounds down, so a few pixels may stay free on the right: w 200 with three children and Gap 8
    // gives 184 / 3 = 61 each, leaving 1.
    const int cw = (w - Gap * (n - 1)) / n;
    for (int i = 0; i < n; i++) {
        kids[static_cast<size_t>(i)]->SetRect(x + i * (cw + Gap), y, cw, h);
    }
}

bool Row::Click(int px, int py) {
    layout();
    // Children are asked in the order they were added, and the first to consume the click ends the
    // search.
    for (auto& k : kids) {
        if (k->Click(px, py)) {
            return true;
        }
    }
    return false;
}

void Row::Draw(wm::Canvas& c) {
    layout();
    for (auto& k : kids) {
        k->Draw(c);
    }
}

std::unique_ptr<Label> NewLabel(std::string text, int scale) {
    auto l = std::make_unique<Label>();
    l->Text = std::move(text);
    l->Scale = scale;
    l->Center = true;
    return l;
}

std::unique_ptr<Button> NewButton(std::string text, std::function<void()> onClick) {
    auto b = std::make_unique<Button>();
    b->Text = std::move(text);
    b->OnClick = std::move(onClick);
    return b;
}

std::unique_ptr<Column> NewColumn() {
    return std::make_unique<Column>();
}

std::unique_ptr<Row> NewRow() {
    return std::make_unique<Row>();
}

std::unique_ptr<wm::Window> Mount(std::string title, int x, int y, int w, int h,
                                  std::unique_ptr<Widget> top) {
    auto win = std::make_unique<wm::Window>();
    win->Title = std::move(title);
    win->X = x;
    win->Y = y;
    win->W = w;
    win->H = h;
    // The window's callbacks are copyable functions, so they share the widget between them.
    std::shared_ptr<Widget> root = std::move(top);
    win->Draw = [root](wm::Canvas& c) {
        c.Fill(BgColor);
        if (root != nullptr) {
            // The root's rectangle is set here and not on a click, so clicks are tested against
            // the size of the last paint.
            root->SetRect(0, 0, c.W, c.H);
            root->Draw(c);
        }
    };
    win->OnClick = [root](int cx, int cy) {
        if (root != nullptr) {
            root->Click(cx, cy);
        }
    };
    return win;
}

}  // namespace zelko::ui
