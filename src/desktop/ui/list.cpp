/*
 * Keeps a selection and a scroll offset over a list of texts and turns clicks into selections.
 * Move and Draw both go through keepVisible, so a Sel set directly by the owner is scrolled into
 * view at the next Draw; Click itself does not scroll.
 */
#include "desktop/ui/list.h"

#include <algorithm>
#include <cstdint>

namespace zelko::ui {

int List::rowHeight() const {
    return RowH > 0 ? RowH : 16;
}

void List::keepVisible() {
    const int v = h / rowHeight();
    if (v <= 0) {
        return;
    }
    if (Sel < top) {
        top = Sel;
    } else if (Sel >= top + v) {
        top = Sel - v + 1;
    }
    // Sel is −1 after a move on an empty list, which would pull top down to −1.
    top = std::max(top, 0);
}

void List::Move(int n) {
    // The 64-bit sum keeps Sel + n from overflowing int. The upper bound is applied last, so an
    // empty list (last = −1) gives Sel −1.
    const int64_t last = static_cast<int64_t>(Items.size()) - 1;
    Sel = static_cast<int>(std::min(std::max<int64_t>(int64_t{Sel} + n, 0), last));
    keepVisible();
}

void List::Activate() {
    if (OnSelect && Sel >= 0 && Sel < static_cast<int>(Items.size())) {
        const auto onSelect = OnSelect;  // the callback may replace OnSelect
        onSelect(Sel);
    }
}

bool List::Click(int px, int py) {
    if (!hit(px, py)) {
        return false;
    }
    const int row = top + (py - y) / rowHeight();
    if (row < 0 || row >= static_cast<int>(Items.size())) {
        return true;
    }
    Sel = row;
    if (OnSelect) {
        const auto onSelect = OnSelect;
        onSelect(row);
    }
    return true;
}

void List::Draw(wm::Canvas& c) {
    keepVisible();
    const int r = rowHeight();
    const int v = h / r;
    const int n = static_cast<int>(Items.size());
    for (int i = 0; i < v && top + i < n; i++) {
        const int rowTop = y + i * r;
        const bool selected = top + i == Sel;
        if (selected) {
            c.FillRect(x, rowTop, w, r, SelBgColor);
        }
        c.Text(x + 8, rowTop + (r - 8) / 2, Items[static_cast<size_t>(top + i)],
               selected ? SelTextColor : TextColor, 1);
    }
}

}  // namespace zelko::ui
