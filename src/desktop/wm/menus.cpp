// Context menus: the desktop menu, the wallpaper menu, the system menu and the network menu.
// A menu is an ordinary window titled "Menu"; everything here runs with the WM lock held.

#include <algorithm>
#include <memory>
#include <string_view>

#include "desktop/wm/sysinfo.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {

namespace {

constexpr int kMenuRowH = 18;
constexpr int kMenuPad = 4;  // above the first row and below the last
constexpr int kMenuMinW = 140;
constexpr Color kMenuInk = 0xffd0d8e0, kMenuInkDim = 0xff606870;
constexpr Color kMenuBand = 0xff2a4a6a, kMenuInkLit = 0xffffffff;

// Ten box-drawing characters.
constexpr std::string_view kSeparatorLabel =
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500";

ContextMenuItem separator() {
    return ContextMenuItem{std::string(kSeparatorLabel), true, nullptr};
}

struct wallThemeRow {
    int theme;
    std::string_view label;
};
constexpr wallThemeRow kWallThemes[] = {
    {0, "Đại dương (gốc)"}, {1, "Rừng già"}, {2, "Bầu trời"}, {3, "Ngọc bích"}, {4, "Hoàng hôn"},
};

}  // namespace

void WM::openContextMenu(int x, int y) {
    spawnContextMenu(x, y, desktopMenuItems(x, y));
}

void WM::spawnContextMenu(int x, int y, std::vector<ContextMenuItem> items) {
    if (items.empty()) {
        return;
    }
    const int n = static_cast<int>(items.size());
    int w = kMenuMinW;
    for (const auto& it : items) {
        w = std::max(w, 8 * static_cast<int>(it.Label.size()) + 20);
    }
    const int h = kMenuRowH * n + kTitleH + 2 * kMenuPad;
    const int left = x + w > fb->W() ? fb->W() - w : x;
    const int dockTop = dockTopY();
    const int top = std::max(0, y + h > dockTop ? dockTop - h : y);

    auto win = std::make_shared<Window>();
    win->Title = "Menu";
    win->X = left;
    win->Y = top;
    win->W = w;
    win->H = h;

    // The window lives inside this WM, so its callbacks hold the WM by raw pointer; they
    // run with its lock held. The window is held weakly: it must not own itself.
    const auto rows = std::make_shared<const std::vector<ContextMenuItem>>(std::move(items));
    WM* const wm = this;
    win->Draw = [wm, rows, top](Canvas& c) REQUIRES(wm->mu) {
        // Measured from the top the menu opened at, also after it has been dragged.
        const int py = wm->cy - top - kTitleH;
        for (int i = 0; i < static_cast<int>(rows->size()); i++) {
            const ContextMenuItem& row = (*rows)[static_cast<size_t>(i)];
            const int y0 = kMenuPad + kMenuRowH * i;
            c.Text(10, y0 + 5, row.Label, row.Disabled ? kMenuInkDim : kMenuInk, 1);
            if (py >= y0 && py < y0 + kMenuRowH) {
                c.FillRect(0, y0, c.W, kMenuRowH, kMenuBand);
                c.Text(10, y0 + 5, row.Label, kMenuInkLit, 1);
            }
        }
    };
    win->OnClick = [wm, rows, self = std::weak_ptr<Window>(win)](int, int y) REQUIRES(wm->mu) {
        const int i = (y - kMenuPad) / kMenuRowH;  // truncated: the pad above counts as row 0
        if (i < 0 || i >= static_cast<int>(rows->size()) ||
            (*rows)[static_cast<size_t>(i)].Disabled) {
            return;
        }
        // Closing drops the stack's reference to this window, whose callback this is: keep
        // the window and the row alive until the action has run.
        const std::shared_ptr<Window> me = self.lock();
        const std::function<void()> action = (*rows)[static_cast<size_t>(i)].Action;
        const auto at = std::find(wm->wins.begin(), wm->wins.end(), me);
        if (me != nullptr && at != wm->wins.end()) {
            wm->closeAt(static_cast<int>(at - wm->wins.begin()));
        }
        if (action) {
            action();
        }
    };
    addLocked(std::move(win));
}

std::vector<ContextMenuItem> WM::desktopMenuItems(int x, int y) {
    std::vector<ContextMenuItem> items;
    for (const App& app : apps) {
        items.push_back({"Open " + app.Name, false, [this, app]() REQUIRES(mu) { openApp(app); }});
    }
    if (!apps.empty()) {
        items.push_back(separator());
    }
    items.push_back({"Change Background", false, [this, x, y]() REQUIRES(mu) {
                         spawnContextMenu(x, y, backgroundMenuItems());
                     }});
    if (!wins.empty()) {
        items.push_back({"Close All Windows", false, [this]() REQUIRES(mu) { closeAllWindows(); }});
    }
    appendShutdownRows(items);
    return items;
}

std::vector<ContextMenuItem> WM::backgroundMenuItems() {
    std::vector<ContextMenuItem> items;
    for (const wallThemeRow& row : kWallThemes) {
        const int theme = row.theme;
        items.push_back({std::string(theme == wallTheme ? "✓ " : "   ") + std::string(row.label),
                         false, [this, theme]() REQUIRES(mu) {
                             if (theme != wallTheme) {
                                 wallTheme = theme;
                                 markDirty(kDirtyWall);
                             }
                         }});
    }
    return items;
}

std::vector<ContextMenuItem> WM::kivMenuItems() {
    std::vector<ContextMenuItem> items;
    items.push_back({"About Zelko", false, [this]() REQUIRES(mu) { LaunchUnderLock("About"); }});
    items.push_back({"Preferences", false, [this]() REQUIRES(mu) { LaunchUnderLock("Settings"); }});
    if (!wins.empty()) {
        items.push_back(separator());
        items.push_back({"Show Desktop", false, [this]() REQUIRES(mu) { showDesktop(); }});
    }
    appendShutdownRows(items);
    return items;
}

std::vector<ContextMenuItem> WM::networkMenuItems() {
    const auto orDash = [](std::string s) { return s.empty() ? std::string("—") : s; };
    return {
        {std::string("Network — ") + (sysOnline() ? "online" : "offline"), true, nullptr},
        {"IP   " + orDash(sysIP()), true, nullptr},
        {"DNS  " + orDash(sysDNS()), true, nullptr},
    };
}

void WM::appendShutdownRows(std::vector<ContextMenuItem>& items) {
    if (!logoutFn && !quitFn && !shutdownFn) return;
    items.push_back(separator());
    if (logoutFn) items.push_back({"Log Out", false, logoutFn});
    if (quitFn) items.push_back({"Quit Desktop", false, quitFn});
    if (shutdownFn) items.push_back({"Shutdown", false, shutdownFn});
}

void WM::forEachStackedTopFirst(void (WM::*op)(int)) {
    // Each window goes the way a single close or minimise takes it, so its renderer stops
    // and, for a close, its OnClose runs. A callback may add windows (a question about
    // unsaved work) or take others away: only the windows stacked now are visited, each at
    // the index it has when its turn comes.
    const std::vector<WinPtr> stacked(wins.rbegin(), wins.rend());
    for (const WinPtr& w : stacked) {
        const auto at = std::find(wins.begin(), wins.end(), w);
        if (at != wins.end()) {
            (this->*op)(static_cast<int>(at - wins.begin()));
        }
    }
}

void WM::closeAllWindows() {
    forEachStackedTopFirst(&WM::closeAt);
}

void WM::showDesktop() {
    forEachStackedTopFirst(&WM::minimizeAt);
}

}  // namespace zelko::wm
