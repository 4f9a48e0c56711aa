// Where every element of the desktop lies on a screen of w × h. Divisions truncate toward
// zero, as the drawing and the hit tests both expect.

#include <algorithm>

#include "desktop/wmnew/internal/desktop.h"

namespace zelko::wmnew::internal {

namespace {

constexpr int kCellW = 88, kCellH = 92;
constexpr int kTileStepX = 80, kTileStepY = 90;
constexpr int kIconStep = 44;

}  // namespace

Cell desktopIconRect(int i, int h) {
    // At least one per column, so that the divisions below never divide by zero: 768 high gives
    // 680 / 92 = 7, and 100 high gives 0, raised to 1.
    const int perColumn = std::max(1, (h - 88) / kCellH);
    return {i / perColumn * kCellW, i % perColumn * kCellH};
}

bool desktopIconShown(int i, int h) {
    // The tile ends 80 below its cell's top and must stay 16 clear of the taskbar, so row 0 needs
    // a height of 144.
    return !(h - 64 < desktopIconRect(i, h).Y + 80);
}

Rect startMenuRect(int w, int h, int n) {
    const int mw = std::min(w - 32, 560);
    // Adding 4 rounds up to whole rows: 7 applications take 11 / 5 = 2.
    const int rows = std::max(1, (n + 4) / kMenuColumns);
    const int mh = std::min(rows * kTileStepY + 156, h - 72);
    return {(w - mw) / 2, std::max(16, h - mh - 58), mw, mh};
}

Rect startTileRect(const Rect& menu, int i) {
    const int column = i % kMenuColumns, row = i / kMenuColumns;
    return {menu.X + column * kTileStepX + 24, menu.Y + row * kTileStepY + 88, 64, 64};
}

bool startTileShown(const Rect& menu, int i) {
    // 152 is the first row's tile foot, 88 + 64. A menu 288 high leaves 220, too little for the
    // second row's 242.
    return !(menu.H - 68 < i / kMenuColumns * kTileStepY + 152);
}

Cell powerButtonCentre(const Rect& menu) {
    return {menu.X + menu.W - 41, menu.Y + menu.H - 30};
}

TaskbarLayout taskbarIconLayout(int w, int h, int n) {
    const int total = n == 0 ? kIconStep : 36 + kIconStep * n;
    return {std::max(8, (w - total) / 2), h - 42, n};
}

Rect startButtonRect(const TaskbarLayout& t) {
    return {t.X0, t.Y, 36, 36};
}

Rect windowRect(int w, int h) {
    const int ww = std::min(w - 48, 640);
    const int wh = std::min(h - 112, 420);
    // Centred in the height left above the taskbar.
    return {(w - ww) / 2, (h - wh - kTaskbarH) / 2, ww, wh};
}

Rect windowContentRect(const Rect& win) {
    return {win.X, win.Y + 35, win.W, win.H - 35};
}

Rect closeButtonRect(const Rect& win) {
    return {win.X + win.W - 32, win.Y + 6, 22, 22};
}

}  // namespace zelko::wmnew::internal
