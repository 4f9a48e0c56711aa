// Window frames: the soft shadow, the frame, the title bar with its three buttons and the
// title, and the content, drawn into the back buffer under the window manager's lock.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "desktop/wm/buffered.h"
#include "desktop/wm/colors.h"
#include "desktop/wm/wm.h"
#include "graphics/draw/text.h"

namespace zelko::wm {

namespace {

constexpr int kCornerRadius = 7;
constexpr double kButtonRadius = 5.5;
constexpr int kButtonCY = 13;
constexpr int kButtonCX[] = {15, 33, 51};
// A title never starts left of this: the three buttons end before it.
constexpr int kTitleMinX = 69;
constexpr double kTitlePx = 14;

struct titleColors {
    draw::Color top, bottom, button, text;
};

constexpr titleColors kFocused{
    {51, 70, 96, 255}, {40, 56, 80, 255}, {95, 184, 122, 255}, {230, 237, 245, 255}};
constexpr titleColors kUnfocused{
    {42, 54, 72, 255}, {32, 43, 60, 255}, {74, 83, 96, 255}, {154, 166, 182, 255}};

// The shadow's alpha at distance d from a box for radius r and strength s: ⌊s·t²⌋ with
// t = (r − d) / r, exact in integers.
int shadowAlpha(int d, int r, int s) {
    if (d >= r) return 0;
    const int64_t k = r - d;
    return static_cast<int>(std::min<int64_t>(255, int64_t{s} * k * k / (int64_t{r} * r)));
}

// Black blended at alpha a over one pixel of the back buffer, as FB::BlendPixel blends it:
// each channel c becomes c·(255 − a) / 255, and the pixel opaque.
inline void darken(uint8_t* p, unsigned a) {
    const unsigned keep = 255u - a;
    for (int i = 0; i < 3; ++i) {
        p[i] = static_cast<uint8_t>(p[i] * keep / 255u);
    }
    p[3] = 255;
}

// darken of n pixels by one alpha, a pixel a 32-bit word so that the compiler makes it
// vector code: the bands above and below a window have one alpha a row. x / 255 for
// x ≤ 255·255 is (x + 1 + (x >> 8)) >> 8, exactly.
void darkenRun(uint8_t* p, size_t n, unsigned a) {
    const uint32_t keep = 255u - a;
    auto div255 = [](uint32_t x) { return (x + 1 + (x >> 8)) >> 8; };
    for (size_t i = 0; i < n; ++i) {
        uint32_t px;
        std::memcpy(&px, p + i * 4, 4);
        const uint32_t c0 = div255((px & 0xFF) * keep);
        const uint32_t c1 = div255((px >> 8 & 0xFF) * keep);
        const uint32_t c2 = div255((px >> 16 & 0xFF) * keep);
        px = 0xFF000000u | c2 << 16 | c1 << 8 | c0;
        std::memcpy(p + i * 4, &px, 4);
    }
}

}  // namespace

int WM::isqrtWM(int n) {
    if (n <= 0) return 0;
    // Newton's method from (n + 1) / 2 falls monotonically onto ⌊√n⌋.
    int64_t x = (int64_t{n} + 1) / 2;
    for (int64_t y = (x + n / x) / 2; y < x; y = (x + n / x) / 2) {
        x = y;
    }
    return static_cast<int>(x);
}

void WM::drawWindow(int i, Window& w) {
    const Rect outer = windowOuter(w, fb->W(), fb->H());
    notePainted(outer);
    if (w.Animated) w.shownInPart = valid(partialShow) && !rectHolds(partialShow, outer);
    drawSoftShadow(w.X, w.Y, w.X + w.W, w.Y + w.H, kShadowMargin, kShadowStrength);
    // The top rows are left to the title bar, whose rounded corners show what lies beneath.
    // Below its corners the bar is opaque and the content area is filled next, so only the
    // frame's sides and bottom row show of the frame colour: a window big enough to have a
    // content area gets just those.
    const Rect c = w.content();
    if (c.x1 > c.x0 && c.y1 > c.y0) {
        fb->FillRect(w.X, w.Y + kTitleH, 1, w.H - kTitleH, kColFrame);
        fb->FillRect(w.X + w.W - 1, w.Y + kTitleH, 1, w.H - kTitleH, kColFrame);
        fb->FillRect(w.X, w.Y + w.H - 1, w.W, 1, kColFrame);
    } else {
        fb->FillRect(w.X, w.Y + kCornerRadius, w.W, w.H - kCornerRadius, kColFrame);
    }
    const bool focusedBar = i == focus;
    Window::titleBarCache& cache = w.titleBar;
    if (!cache.bar || cache.w != w.W || cache.focused != focusedBar || cache.title != w.Title) {
        cache.bar = std::make_shared<const draw::Surface>(titleBarSurface(w, focusedBar));
        cache.w = w.W;
        cache.focused = focusedBar;
        cache.title = w.Title;
    }
    blendSurface(*cache.bar, w.X, w.Y);
    fb->FillRect(c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0, kColContentBg);

    if (w.Buffered && w.stopRender) {
        if (w.surf) w.surf->present(*fb, c.x0, c.y0);
        return;
    }
    if (w.Draw) {
        Canvas canvas(fb.get(), c.x0, c.y0, std::max(0, c.x1 - c.x0), std::max(0, c.y1 - c.y0));
        w.Draw(canvas);
    }
}

draw::Surface WM::titleBarSurface(const Window& w, bool focused) {
    const titleColors& col = focused ? kFocused : kUnfocused;
    draw::Surface s(w.W, kTitleH);
    s.GradientLinear(0, 0, s.W, s.H, col.top, col.bottom);
    roundTopCorners(s, kCornerRadius);
    for (int cx : kButtonCX) {
        s.FilledCircleAA(cx, kButtonCY, kButtonRadius, col.button);
    }
    if (draw::Font* f = draw::DefaultFont(kTitlePx)) {
        const int x = std::max(kTitleMinX, (s.W - draw::Measure(f, w.Title)) / 2);
        draw::DrawTTF(s, x, (kTitleH - f->height()) / 2, w.Title, col.text, f);
    }
    return s;
}

void WM::roundTopCorners(draw::Surface& s, int r) {
    // (r − j − ½)² + (r − i − ½)² > r², doubled to stay in integers.
    const int64_t r2 = 4 * int64_t{r} * r;
    for (int i = 0; i < r; ++i) {
        const int64_t di = 2 * int64_t{r} - 2 * i - 1;
        for (int j = 0; j < r; ++j) {
            const int64_t dj = 2 * int64_t{r} - 2 * j - 1;
            if (dj * dj + di * di > r2) {
                s.Set(j, i, {});
                s.Set(s.W - 1 - j, i, {});
            }
        }
    }
}

void WM::drawSoftShadow(int x0, int y0, int x1, int y1, int r, int s) {
    if (r <= 0 || s <= 0) return;
    Rect area = clampRect(Rect{x0 - r, y0 - r, x1 + r, y1 + r}, fb->W(), fb->H());
    if (valid(shadowClip)) {
        area = Rect{std::max(area.x0, shadowClip.x0), std::max(area.y0, shadowClip.y0),
                    std::min(area.x1, shadowClip.x1), std::min(area.y1, shadowClip.y1)};
    }
    // The alpha by squared distance, for the usual radii: a step's shadow then costs a look-up
    // a pixel instead of a root.
    constexpr int kTableR = 16;
    uint8_t byDist2[kTableR * kTableR];
    const bool table = r <= kTableR;
    if (table) {
        for (int n = 0; n < r * r; ++n) {
            byDist2[n] = static_cast<uint8_t>(shadowAlpha(isqrtWM(n), r, s));
        }
    }
    if (!valid(area)) return;
    const int64_t r2 = int64_t{r} * r;
    uint8_t* buf = fb->BufBytes().data();
    const size_t stride = static_cast<size_t>(fb->Stride());
    for (int y = area.y0; y < area.y1; ++y) {
        uint8_t* row = buf + static_cast<size_t>(y) * stride;
        const int dy = y < y0 ? y0 - y : y >= y1 ? y - (y1 - 1) : 0;
        for (int x = area.x0; x < area.x1; ++x) {
            if (x >= x0 && x < x1) {
                const int end = std::min(x1, area.x1);
                // Beside the box's columns the distance is dy alone; the box casts no shadow
                // on itself.
                if (dy != 0 && int64_t{dy} * dy < r2) {
                    const int a = table ? byDist2[dy * dy] : shadowAlpha(dy, r, s);
                    if (a > 0) {
                        darkenRun(row + static_cast<size_t>(x) * 4, static_cast<size_t>(end - x),
                                  static_cast<unsigned>(a));
                    }
                }
                x = end - 1;
                continue;
            }
            const int dx = x < x0 ? x0 - x : x >= x1 ? x - (x1 - 1) : 0;
            const int n = dx * dx + dy * dy;
            if (n >= r2) continue;  // d ≥ r
            const int a = table ? byDist2[n] : shadowAlpha(isqrtWM(n), r, s);
            if (a > 0) darken(row + static_cast<size_t>(x) * 4, static_cast<unsigned>(a));
        }
    }
    fb->MarkDirtyRect(area.x0, area.y0, area.x1, area.y1);
}

void WM::blendSurface(const draw::Surface& s, int x, int y) {
    // Surface::Blit draws every visible pixel opaque; the title bar's corners need the
    // pixels' own alpha over what lies beneath. Opaque pixels, nearly all of a title bar, are
    // written straight into the back buffer.
    const Rect vis = clampRect(Rect{x, y, x + s.W, y + s.H}, fb->W(), fb->H());
    if (!valid(vis)) return;
    uint8_t* buf = fb->BufBytes().data();
    const size_t stride = static_cast<size_t>(fb->Stride());
    for (int py = vis.y0; py < vis.y1; ++py) {
        const draw::Color* src = s.Row(py - y);
        uint8_t* dst = buf + static_cast<size_t>(py) * stride;
        for (int px = vis.x0; px < vis.x1; ++px) {
            const draw::Color c = src[px - x];
            if (c.A == 255) {
                uint8_t* p = dst + static_cast<size_t>(px) * 4;
                p[0] = c.B;
                p[1] = c.G;
                p[2] = c.R;
                p[3] = 255;
            } else if (c.A != 0) {
                fb->BlendPixel(px, py, c.R, c.G, c.B, c.A);
            }
        }
    }
    fb->MarkDirtyRect(vis.x0, vis.y0, vis.x1, vis.y1);
}

void WM::clampWindowPos(Window& w) {
    // The title bar stays above the dock, and at least 48 pixels of the window on screen.
    constexpr int kKeepVisible = 48;
    w.Y = std::max(w.Y, 0);
    w.Y = std::min(w.Y, dockTopY() - kTitleH);
    w.X = std::max(w.X, kKeepVisible - w.W);
    w.X = std::min(w.X, fb->W() - kKeepVisible);
}

void WM::notePainted(Rect r) {
    const Rect c = clampRect(r, fb->W(), fb->H());
    if (valid(c)) dragTouched = unionDmg(dragTouched, c);
}

}  // namespace zelko::wm
