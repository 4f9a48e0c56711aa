// The software cursor: the screen has no hardware pointer, so the pointer is drawn into the
// back buffer and the pixels under it are saved and put back around every move.

#include <algorithm>
#include <cstring>

#include "graphics/framebuffer/framebuffer.h"

namespace zelko::framebuffer {

namespace {

constexpr int kSaveSide = 14;   // the arrow's box from its tip
constexpr int kDirtyHalf = 16;  // marked around the tip on every change

}  // namespace

Box FB::CursorDirtyBox(int x, int y) const {
    Box b{x - kDirtyHalf, y - kDirtyHalf, x + kDirtyHalf, y + kDirtyHalf};
    b.x0 = std::max(b.x0, 0);
    b.y0 = std::max(b.y0, 0);
    b.x1 = std::min(b.x1, w_);
    b.y1 = std::min(b.y1, h_);
    return b;
}

void FB::saveCursorUnder(int x, int y) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + kSaveSide, w_), y1 = std::min(y + kSaveSide, h_);
    if (x0 >= x1 || y0 >= y1) {
        cur_.ux0 = cur_.uy0 = cur_.ux1 = cur_.uy1 = 0;
        cur_.under.clear();
        return;
    }
    const size_t rowBytes = static_cast<size_t>(x1 - x0) * 4;
    const size_t need = rowBytes * static_cast<size_t>(y1 - y0);
    if (cur_.under.size() < need) {
        cur_.under.resize(need);
    }
    for (int yy = y0; yy < y1; yy++) {
        std::memcpy(cur_.under.data() + static_cast<size_t>(yy - y0) * rowBytes,
                    buf_ + static_cast<size_t>(yy) * static_cast<size_t>(stride_) +
                        static_cast<size_t>(x0) * 4,
                    rowBytes);
    }
    cur_.ux0 = x0;
    cur_.uy0 = y0;
    cur_.ux1 = x1;
    cur_.uy1 = y1;
}

void FB::restoreCursorUnder() {
    if (cur_.ux0 >= cur_.ux1 || cur_.uy0 >= cur_.uy1 || cur_.under.empty()) {
        return;
    }
    const size_t rowBytes = static_cast<size_t>(cur_.ux1 - cur_.ux0) * 4;
    for (int yy = cur_.uy0; yy < cur_.uy1; yy++) {
        std::memcpy(buf_ + static_cast<size_t>(yy) * static_cast<size_t>(stride_) +
                        static_cast<size_t>(cur_.ux0) * 4,
                    cur_.under.data() + static_cast<size_t>(yy - cur_.uy0) * rowBytes, rowBytes);
    }
}

void FB::ShowCursor(int x, int y, const CursorDrawFn& draw) {
    HideCursor();
    saveCursorUnder(x, y);
    if (draw) {
        draw(*this, x, y);
    }
    const Box b = CursorDirtyBox(x, y);
    MarkDirtyRect(b.x0, b.y0, b.x1, b.y1);
    cur_.x = x;
    cur_.y = y;
    cur_.shown = true;
}

void FB::HideCursor() {
    if (!cur_.shown) {
        return;
    }
    restoreCursorUnder();
    const Box b = CursorDirtyBox(cur_.x, cur_.y);
    MarkDirtyRect(b.x0, b.y0, b.x1, b.y1);
    cur_.shown = false;
}

void FB::MoveCursor(int x, int y, const CursorDrawFn& draw) {
    if (cur_.shown && x == cur_.x && y == cur_.y) {
        return;
    }
    // Hiding at the old place and showing at the new is the whole move.
    ShowCursor(x, y, draw);
}

}  // namespace zelko::framebuffer
