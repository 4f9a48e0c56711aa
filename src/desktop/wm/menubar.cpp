// The menu bar: the brand mark and name, the focused window's title, and the status cluster
// (CPU meter, battery, network indicator, lock label) read from the sampler.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/fmt.h"
#include "desktop/wm/internal/home_draw.h"
#include "desktop/wm/wm.h"
#include "graphics/draw/text.h"

namespace zelko::wm {

namespace {

using internal::opaque;

constexpr int kBarH = 24;
constexpr int kBrandX = 14, kBrandW = 20;
constexpr int kSystemMenuW = 80;    // a press left of this opens the system menu
constexpr int kNetworkMenuW = 150;  // the network menu keeps this much room on the right
constexpr int kMeterW = 20, kMeterH = 6, kMeterY = 9;

constexpr draw::Color kBarBg = opaque(0x0d1724);
constexpr draw::Color kBarLine = opaque(0x1e2e42);
constexpr draw::Color kAccent = opaque(0x4f9dff);
constexpr draw::Color kStatusText = opaque(0xa0b8d0);
constexpr draw::Color kWarnText = opaque(0xc07070);
constexpr draw::Color kCharging = opaque(0x4ac05a);

// A 20 × 6 meter track with its left `pct` per cent filled (at least 1 px when above 0).
void drawMeter(draw::Surface& s, int x, int pct, draw::Color fill) {
    s.FillRect(x, kMeterY, kMeterW, kMeterH, kBarLine);
    int w = std::clamp(pct * kMeterW / 100, 0, kMeterW);
    if (pct > 0) w = std::max(w, 1);
    s.FillRect(x, kMeterY, w, kMeterH, fill);
}

}  // namespace

int WM::drawBrandMark(draw::Surface& s, int x) {
    constexpr int kSegments = 22;
    const struct {
        double base;
        draw::Color c;
    } waves[] = {{0.42 * kBarH, opaque(0x5aa6ff)}, {0.62 * kBarH, opaque(0x3368b0)}};
    auto at = [x](double base, int j) {
        return std::pair{x + static_cast<double>(kBrandW) * j / kSegments,
                         base - 2.64 * std::sin(2 * std::numbers::pi * j / kSegments)};
    };
    for (const auto& w : waves) {
        for (int j = 0; j < kSegments; ++j) {
            const auto [x0, y0] = at(w.base, j);
            const auto [x1, y1] = at(w.base, j + 1);
            // Twice, 1.2 px apart: a stroke thicker than one anti-aliased line.
            s.LineAA(x0, y0 - 0.6, x1, y1 - 0.6, w.c);
            s.LineAA(x0, y0 + 0.6, x1, y1 + 0.6, w.c);
        }
    }
    return kBrandW;
}

void WM::drawMenuBar() {
    const int width = fb->W();
    draw::Surface bar(width, kBarH);
    bar.Fill(kBarBg);
    bar.FillRect(0, kBarH - 1, width, 1, kBarLine);
    draw::Font* f = draw::DefaultFont(13);
    if (f == nullptr) {
        // No indicator is drawn, so there is none to press.
        menuOnlineX0 = menuOnlineX1 = 0;
        bar.Blit(*fb, 0, 0);
        notePainted(menuBarRect());
        return;
    }
    const int ty = (kBarH - draw::Height(f)) / 2;

    const int nameX = kBrandX + drawBrandMark(bar, kBrandX) + 7;
    draw::DrawTTF(bar, nameX, ty, "Zel", opaque(0xe6edf5), f);
    draw::DrawTTF(bar, nameX + draw::Measure(f, "Zel"), ty, "ko", kAccent, f);

    // Over the brand, under the cluster: a long title is never cut.
    if (const Window* w = focused()) {
        draw::DrawTTF(bar, (width - draw::Measure(f, w->Title)) / 2, ty, w->Title, opaque(0xd0d8e8),
                      f);
    }

    const sysSample s = sysFigures();
    const std::string cpuText = base::Sprintf("%d%%", s.cpu);
    const bool battery = s.battery >= 0;
    const std::string batText =
        battery ? (s.charging ? "+" : "") + base::Sprintf("%d%%", s.battery) : std::string();
    const std::string netText = s.online ? "online" : "offline";
    const int cpuW = draw::Measure(f, cpuText), netW = draw::Measure(f, netText);
    const int batW = draw::Measure(f, batText);
    const int cluster = cpuW + netW + draw::Measure(f, "lock") + (battery ? batW + 94 : 58);
    const int x0 = width - cluster;

    drawMeter(bar, x0 - 14, s.cpu, kAccent);
    draw::DrawTTF(bar, x0 + 10, ty, cpuText, kStatusText, f);
    int x = x0 + cpuW;

    if (!battery) {
        x += 22;
    } else {
        const draw::Color c = s.charging ? kCharging : s.battery > 20 ? kStatusText : kWarnText;
        drawMeter(bar, x + 22, s.battery, c);
        draw::DrawTTF(bar, x + 46, ty, batText, c, f);
        x += batW + 58;
    }

    bar.FilledCircleAA(x + 3, 12, 3, s.online ? kCharging : opaque(0x884444));
    draw::DrawTTF(bar, x + 10, ty, netText, s.online ? kStatusText : kWarnText, f);
    menuOnlineX0 = x;
    menuOnlineX1 = x + netW + 10;

    // A label only: the lock is not a button.
    draw::DrawTTF(bar, x + netW + 22, ty, "lock", opaque(0x607890), f);
    bar.Blit(*fb, 0, 0);
    notePainted(menuBarRect());
}

int WM::networkMenuX() const {
    return menuOnlineX0 + kNetworkMenuW > fb->W() ? fb->W() - kNetworkMenuW : menuOnlineX0;
}

bool WM::menuBarPress(int x, int y) {
    if (y >= kBarH) return false;
    if (x < kSystemMenuW) {
        spawnContextMenu(4, kBarH, kivMenuItems());
        return true;
    }
    if (menuOnlineX0 < menuOnlineX1 && x >= menuOnlineX0 && x < menuOnlineX1) {
        spawnContextMenu(networkMenuX(), kBarH, networkMenuItems());
        return true;
    }
    return false;
}

}  // namespace zelko::wm
