// The dock, which is also the taskbar, and the two ways the desktop starts an application:
// Launch by name and openApp from a catalogue row, with the cascade of new windows.

#include <algorithm>

#include "desktop/wm/colors.h"
#include "desktop/wm/internal/home_draw.h"
#include "desktop/wm/wm.h"
#include "graphics/draw/surface.h"
#include "graphics/draw/text.h"

namespace zelko::wm {

namespace {

constexpr int kDockIcon = 46, kDockGap = 10;
constexpr int kDockMinIcon = 24, kDockMinGap = 3;
constexpr int kDockPad = 12;       // around the icon row
constexpr int kDockBottom = 10;    // the panel's bottom edge above the screen's
constexpr int kCascadeStep = 28;   // each new window steps down and right
constexpr int kCascadeLength = 6;  // and starts over after six
constexpr draw::Color kDockPanel = internal::opaque(0x1a2230);
constexpr draw::Color kDockHighlight = internal::opaque(0x3a485e);
constexpr draw::Color kHintInk = internal::opaque(0x546378);
constexpr int kIconRadius = 12;

// The first window, in order, that the named application opened; −1 for none.
int firstOpenedBy(const std::vector<WinPtr>& list, const std::string& name) {
    if (name.empty()) {
        return -1;  // windows no catalogue row opened carry no name
    }
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const WinPtr& w) { return w->appName == name; });
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

}  // namespace

std::pair<int, int> WM::dockIconGap(int screenW, int rows) {
    const int row = (kDockIcon + kDockGap) * rows - kDockGap;
    if (rows <= 1 || row <= screenW - 40) {
        return {kDockIcon, kDockGap};
    }
    const double k = static_cast<double>(screenW - 40) / static_cast<double>(row);
    return {std::max(kDockMinIcon, static_cast<int>(k * kDockIcon)),
            std::max(kDockMinGap, static_cast<int>(k * kDockGap))};
}

dockGeometry WM::dockGeom() const {
    const int n = static_cast<int>(apps.size());
    if (n == 0) {
        return {};
    }
    const auto [s, g] = dockIconGap(fb->W(), n);
    const int row = n * s + (n - 1) * g;
    dockGeometry d;
    d.x = std::max(8, (fb->W() - row - 2 * kDockPad) / 2);
    d.y = fb->H() - s - 2 * kDockPad - kDockBottom;
    d.w = row + 2 * kDockPad;
    d.h = s + 2 * kDockPad;
    d.icon = s;
    d.gap = g;
    return d;
}

int WM::dockTopY() const {
    const Rect strip = taskbarRect();
    return valid(strip) ? strip.y0 : fb->H();
}

int WM::dockStripH() const {
    const Rect strip = taskbarRect();
    return valid(strip) ? strip.y1 - strip.y0 : 0;
}

void WM::Launch(const std::string& name) {
    base::MutexLock lock(mu);
    LaunchUnderLock(name);
}

void WM::LaunchUnderLock(const std::string& name) {
    const auto it =
        std::find_if(apps.begin(), apps.end(), [&](const App& a) { return a.Name == name; });
    if (it != apps.end()) {
        // A copy: the constructor and the hook run with the lock held and may change apps.
        const App app = *it;
        openApp(app);
    }
}

void WM::openApp(const App& app) {
    if (!app.New) {
        return;
    }
    WinPtr w(app.New());
    if (w == nullptr) {
        return;
    }
    const int offset = (spawned % kCascadeLength) * kCascadeStep;
    w->X += offset;
    w->Y += offset;
    spawned++;
    w->appName = app.Name;
    addLocked(std::move(w));
    if (launchHook) {
        const auto hook = launchHook;
        hook(app.Name);
    }
}

int WM::appWindowIndex(const std::string& name) const {
    return firstOpenedBy(wins, name);
}

int WM::appMinimizedIndex(const std::string& name) const {
    return firstOpenedBy(minimized, name);
}

bool WM::appHasWindow(const std::string& name) const {
    return appWindowIndex(name) >= 0 || appMinimizedIndex(name) >= 0;
}

void WM::restoreMinimized(int i) {
    if (i < 0 || i >= static_cast<int>(minimized.size())) {
        return;
    }
    WinPtr w = minimized[static_cast<size_t>(i)];
    minimized.erase(minimized.begin() + i);
    wins.push_back(w);
    focus = static_cast<int>(wins.size()) - 1;
    startRendererLocked(w);
    markDirty(kDirtyIcons | kDirtyWin | kDirtyBar | kDirtyCur);
}

bool WM::taskbarPress(int x, int y) {
    const dockGeometry d = dockGeom();
    if (d.w == 0 || x < d.x || x >= d.x + d.w || y < d.y || y >= d.y + d.h) {
        return false;
    }
    // From here on the press is the dock's, whether it hits an icon or not. Its y is not
    // tested further: the panel's margin above and below an icon counts as the icon.
    const int r = x - (d.x + kDockPad);
    if (r < 0) {
        return true;
    }
    const int step = d.icon + d.gap;
    const int i = r / step;
    if (r % step >= d.icon || i >= static_cast<int>(apps.size())) {
        return true;
    }
    const App app = apps[static_cast<size_t>(i)];
    if (const int k = appWindowIndex(app.Name); k >= 0) {
        raise(k);
    } else if (const int m = appMinimizedIndex(app.Name); m >= 0) {
        restoreMinimized(m);
    } else {
        openApp(app);
    }
    return true;
}

void WM::drawTaskbar() {
    notePainted(taskbarRect());
    const dockGeometry d = dockGeom();
    if (d.w == 0) {
        return;
    }
    draw::Surface panel(d.w, d.h);
    panel.RoundedRect(0, 0, d.w, d.h, 20, kDockPanel);
    for (int x = 20; x <= d.w - 21; x++) {
        panel.Set(x, 0, kDockHighlight);
    }
    panel.Blit(*fb, d.x, d.y);

    const int step = d.icon + d.gap;
    for (int i = 0; i < static_cast<int>(apps.size()); i++) {
        const std::string& name = apps[static_cast<size_t>(i)].Name;
        const int ix = d.x + kDockPad + i * step, iy = d.y + kDockPad;
        if (isVCSApp(name)) {
            drawVCSHeart(ix, iy, d.icon, kIconRadius);
        } else {
            const tileIcon icon = iconFor(name, i);
            draw::Tile(*fb, ix, iy, d.icon, kIconRadius, icon.color, kColGlyphBg, icon.glyph);
        }
        if (appHasWindow(name)) {
            // Centred under the icon; a minimised window counts.
            fb->FillRect(d.x + i * step + d.icon / 2 + 10, d.y + d.h - 5, 4, 2, kColDockRunning);
        }
    }
}

void WM::drawHints() {
    const dockGeometry d = dockGeom();
    draw::Font* f = draw::DefaultFont(11);
    if (d.w == 0 || f == nullptr) {
        return;
    }
    const bool desktop = focused() == nullptr;
    const std::string_view left = desktop ? "Arrows  move     Enter  open" : "Esc  close window";
    const std::string_view right =
        desktop ? "/  search      1-7  quick open" : "drag the title bar to move";
    const int y = d.y + (d.h - draw::Height(f)) / 2;
    const int lw = draw::Measure(f, left), rw = draw::Measure(f, right);
    if (d.x >= lw + 38) {
        internal::blitText(*fb, 22, y, left, kHintInk, f);
    }
    if (fb->W() - 22 >= d.x + d.w + rw + 16) {
        internal::blitText(*fb, fb->W() - rw - 22, y, right, kHintInk, f);
    }
}

}  // namespace zelko::wm
