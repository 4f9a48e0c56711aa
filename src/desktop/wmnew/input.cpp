// The desktop's input: the pointer, Esc, taps (taken where the button went down) and the
// keys the open window gets, and opening and closing the one application.

#include <algorithm>
#include <cstdint>

#include "desktop/wmnew/internal/desktop.h"

namespace zelko::wmnew::internal {

namespace {

// Events enter through handleEvent, which moves the pointer or turns a press and its release into
// one tap. A tap is offered to the start menu, the open window, the taskbar and the desktop icons,
// in that order, until one takes it. These codes are compared with an event's Code.
constexpr uint16_t kKeyEsc = 1;
constexpr uint16_t kBtnLeft = 272, kBtnTouch = 330;
constexpr uint16_t kAxisX = 0, kAxisY = 1;
constexpr int kDefaultAbsMax = 32767;

// An absolute axis value on a screen side of n pixels: value · (n − 1) / range, truncated.
int64_t absToScreen(int32_t value, int range, int n) {
    // Without a usable range the default applies: 16384 on 768 pixels gives 16384 · 767 / 32767 =
    // 383.
    const int64_t r = range > 0 ? range : kDefaultAbsMax;
    return int64_t{value} * (n - 1) / r;
}

// A position on a screen side of n pixels. Wide, because a device's relative step added to
// the pointer can pass the range of int.
int clampTo(int64_t v, int n) {
    // The inner max keeps the upper bound at 0 or more when n is 0, as std::clamp needs bounds in
    // order.
    return static_cast<int>(std::clamp<int64_t>(v, 0, std::max(0, n - 1)));
}

// The first shown desktop icon whose cell holds (x, y) opens.
void desktopTap(state& st, int x, int y, int h) {
    const std::vector<App>& table = appTable();
    for (size_t i = 0; i < table.size(); ++i) {
        const int n = static_cast<int>(i);
        if (!desktopIconShown(n, h)) {
            return;
        }
        const auto [cx, cy] = desktopIconRect(n, h);
        // The hit box is smaller than the cell: for a cell at (0, 92) it covers x 16 to 87 and y
        // 108 to 181.
        if (x >= cx + 16 && x < cx + 88 && y >= cy + 16 && y < cy + 90) {
            st.openApp(table[i].ID);
            return;
        }
    }
}

}  // namespace

void state::openApp(std::string_view id) {
    // Set before any lookup, so openID stays set even when no live window can be made.
    openID = std::string(id);
    // The old window is destroyed before the new one is constructed.
    live.reset();
    const App* row = appByID(openID);
    if (wm == nullptr || row == nullptr) {
        return;
    }
    for (const wm::App& app : wm->Apps()) {
        // The first registered application with the row's Name wins; the ID is not compared.
        if (app.Name == row->Name) {
            // An isolated application's constructor starts its process.
            if (app.New) {
                live = app.New();
            }
            return;
        }
    }
}

void state::closeApp() {
    openID.clear();
    live.reset();
}

std::string state::shownUser() const {
    return user.empty() ? "quendal" : user;
}

bool handleEvent(state& st, const input::Event& e, int& x, int& y, std::pair<int, int> absMax,
                 int w, int h) {
    switch (e.Type) {
        case input::kEvKey:
            // Each press undoes one layer: menu, then application, then desktop. Releases and
            // repeats of Esc fall through to the window's OnKey.
            if (e.Code == kKeyEsc && e.Value == 1) {
                if (st.menuOpen) {
                    st.menuOpen = false;
                } else if (!st.openID.empty()) {
                    st.closeApp();
                } else {
                    st.quit = true;
                }
                return true;
            }
            if (e.Code == kBtnLeft || e.Code == kBtnTouch) {
                if (e.Value == 1) {
                    st.pressed = true;
                    st.pressX = x;
                    st.pressY = y;
                    return false;
                }
                // A release counts only after a press, and both buttons share the one flag.
                if (e.Value == 0 && st.pressed) {
                    st.pressed = false;
                    dispatchTap(st, st.pressX, st.pressY, w, h);
                    return true;
                }
                return false;
            }
            if (st.live && st.live->OnKey) {
                st.live->OnKey(e);
                return true;
            }
            return false;
        case input::kEvRel:
            if (e.Code == kAxisX) {
                x = clampTo(int64_t{x} + e.Value, w);
            } else if (e.Code == kAxisY) {
                y = clampTo(int64_t{y} + e.Value, h);
            }
            // Other axes return true as well, though the pointer stays put.
            return true;
        case input::kEvAbs:
            if (e.Code == kAxisX) {
                x = clampTo(absToScreen(e.Value, absMax.first, w), w);
            } else if (e.Code == kAxisY) {
                y = clampTo(absToScreen(e.Value, absMax.second, h), h);
            }
            return true;
        default:
            return false;
    }
}

void dispatchTap(state& st, int x, int y, int w, int h) {
    if (st.menuOpen) {
        startMenuTap(st, x, y, w, h);
        return;
    }
    // Tests openID rather than live, so a window without a live application still takes its taps.
    if (!st.openID.empty() && windowTap(st, x, y, w, h)) {
        return;
    }
    if (taskbarTap(st, x, y, w, h)) {
        return;
    }
    desktopTap(st, x, y, h);
}

bool startMenuTap(state& st, int x, int y, int w, int h) {
    const std::vector<App>& table = appTable();
    const Rect m = startMenuRect(w, h, static_cast<int>(table.size()));
    if (m.Contains(x, y)) {
        bool onTile = false;
        for (size_t i = 0; i < table.size() && !onTile; ++i) {
            const int n = static_cast<int>(i);
            if (!startTileShown(m, n)) {
                break;
            }
            if (startTileRect(m, n).Contains(x, y)) {
                onTile = true;
                st.openApp(table[i].ID);
            }
        }
        const auto [px, py] = powerButtonCentre(m);
        const int dx = x - px, dy = y - py;
        // The button is a disc of radius 17, edge included: an offset of (17, 0) gives 289 and
        // hits, (17, 1) gives 290 and misses.
        if (!onTile && dx * dx + dy * dy <= 17 * 17) {
            st.quit = true;
        }
    }
    // Reached for taps outside the menu too, which close it and go no further.
    st.menuOpen = false;
    return true;
}

bool windowTap(state& st, int x, int y, int w, int h) {
    const Rect r = windowRect(w, h);
    if (!r.Contains(x, y)) {
        return false;
    }
    if (closeButtonRect(r).Contains(x, y)) {
        st.closeApp();
    } else if (st.live && st.live->OnClick && y >= r.Y + 35) {
        // Content starts 35 pixels below the window's top, and OnClick gets coordinates relative
        // to it: with the window at (192, 150), a tap at (202, 205) arrives as (10, 20).
        st.live->OnClick(x - r.X, y - r.Y - 35);
    }
    return true;
}

bool taskbarTap(state& st, int x, int y, int w, int h) {
    if (y < h - kTaskbarH) {
        return false;
    }
    const std::vector<App> pinned = pinnedApps();
    const TaskbarLayout t = taskbarIconLayout(w, h, static_cast<int>(pinned.size()));
    if (x >= t.X0 - 6 && x < t.X0 + 42) {
        st.menuOpen = !st.menuOpen;
        return true;
    }
    // Icons repeat every 44 pixels and are 36 wide: rel 35 hits the first, 36 to 43 is a gap, 44
    // starts the second. The rel >= 0 test is needed because -2 % 44 is -2 and -2 / 44 is 0, which
    // would pass as the first icon.
    const int rel = x - t.IconX(0);
    if (rel >= 0 && y >= h - 46 && y < h - 2 && rel % 44 < 36 &&
        rel / 44 < static_cast<int>(pinned.size())) {
        st.openApp(pinned[static_cast<size_t>(rel / 44)].ID);
    }
    // Gaps and empty stretches of the bar still take the tap, so it never reaches the desktop
    // icons.
    return true;
}

}  // namespace zelko::wmnew::internal
