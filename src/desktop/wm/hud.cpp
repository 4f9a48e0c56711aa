// The system HUD in the top right corner: clock, date, CPU row, frame rate and uptime, every
// line right-aligned 28 px from the right edge and blitted from a small surface of its own.

#include <algorithm>

#include "base/fmt.h"
#include "base/time.h"
#include "desktop/wm/internal/home_draw.h"
#include "desktop/wm/wm.h"
#include "graphics/draw/text.h"

namespace zelko::wm {

namespace {

using internal::opaque;

constexpr int kRightMargin = 28;
constexpr int kTrackW = 80, kTrackH = 5, kTrackR = 2;
constexpr draw::Color kDim = opaque(0x5d6b80);

}  // namespace

std::string WM::hudDateText(base::Time t) {
    return base::Format(t, t.ShownZone(), "Mon Jan 2");
}

// Each y below the clock is summed from the measured heights of the lines above plus fixed gaps,
// so a change of font size moves everything under it. If one of the four fonts is missing, nothing
// is painted at all.
void WM::drawSysHUD() {
    draw::Font* big = draw::DefaultFont(52);
    draw::Font* date = draw::DefaultFont(15);
    draw::Font* small = draw::DefaultFont(12);
    draw::Font* tiny = draw::DefaultFont(11);
    if (big == nullptr || date == nullptr || small == nullptr || tiny == nullptr) return;
    const int right = fb->W() - kRightMargin;
    auto line = [&](int y, const std::string& text, draw::Color c, draw::Font* f) {
        internal::blitText(*fb, right - draw::Measure(f, text), y, text, c, f);
    };

    const int bigH = draw::Height(big), dateH = draw::Height(date), smallH = draw::Height(small);
    line(32, clockText(), opaque(0xf0f4f9), big);
    line(bigH + 34, hudDateText(wallNow()), opaque(0x8a909c), date);

    // cpu [track] NN%
    const sysSample sys = sysFigures();
    const int cpu = sys.cpu;
    const std::string pct = base::Sprintf("%d%%", cpu);
    const int labelW = draw::Measure(small, "cpu"), pctW = draw::Measure(small, pct);
    const int rowH = std::max(smallH, kTrackH);
    // 94 is the 80 px track with 7 px on either side, between the label and the percentage.
    draw::Surface row(labelW + 94 + pctW + 2, rowH + 2);
    draw::DrawTTF(row, 0, 0, "cpu", kDim, small);
    const int trackY = smallH < kTrackH ? 0 : (smallH - kTrackH) / 2;
    row.RoundedRect(labelW + 7, trackY, kTrackW, kTrackH, kTrackR, opaque(0x1c2430));
    // 37% fills 37 · 80 / 100 = 29 px; 1% rounds down to 0 and is then raised to 2, so a small
    // load still shows.
    int fill = std::clamp(cpu * kTrackW / 100, 0, kTrackW);
    if (cpu > 0) fill = std::max(fill, 2);
    if (fill > 0) row.RoundedRect(labelW + 7, trackY, fill, kTrackH, kTrackR, opaque(0x4f9dff));
    draw::DrawTTF(row, labelW + 94, 0, pct, opaque(0x7d8aa0), small);
    // 122 is that 94 plus the 28 px margin: the percentage ends where the other lines do, and the
    // number has to change together with kRightMargin.
    row.Blit(*fb, fb->W() - (labelW + pctW) - 122, bigH + dateH + 44);

    double fps = 0;
    {
        // Held just for the copy, not while the line is formatted and blitted.
        base::MutexLock lock(debug.mu);
        fps = debug.fps;
    }
    line(bigH + dateH + rowH + 49, base::Sprintf("fps %.0f", fps), kDim, small);

    // Last in the stack, so leaving it out moves no other line.
    if (!sys.uptime.empty()) {
        line(bigH + dateH + rowH + smallH + 54, "uptime " + sys.uptime, opaque(0x3b485c), tiny);
    }
    notePainted(sysHUDRect());
}

}  // namespace zelko::wm
