// The procedural wallpapers: five themes painted over the whole framebuffer. The compositor
// keeps the result and repaints it only when the theme or the screen size changes.

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>

#include "desktop/wm/colors.h"
#include "desktop/wm/wm.h"
#include "graphics/draw/surface.h"

namespace zelko::wm {

namespace {

// Colours are 0xAARRGGBB, all of them opaque.
constexpr Color kOceanRay = 0xff086aa0;
constexpr Color kForestRay = 0xffc8b040;
constexpr Color kJadeLine = 0xff7af0d4;
constexpr Color kDuskStar = 0xffe8d8f0;

// Light rays falling from the top edge, widening with depth and fading out at 3/5 of the
// screen: a one-row run a row, 2c + 5 px wide around each x, c = y / widen.
void paintRays(framebuffer::FB& fb, std::initializer_list<int> xs, int widen, Color base, Color ray,
               double strength) {
    // Below two rows of height the depth is 0 and the loop never runs, so the division by depth is
    // never by zero.
    const int depth = 3 * fb.H() / 5;
    for (int x : xs) {
        for (int y = 0; y < depth; ++y) {
            const int c = y / widen;
            const double fade = 1.0 - static_cast<double>(y) / depth;
            // The blend starts from base, not from the pixel underneath, so callers pass the top
            // colour of the gradient they have just painted. At y = 280 with widen 28, c is 10 and
            // the run covers x - 12 to x + 12.
            fb.FillRect(x - c - 2, y, 2 * c + 5, 1, draw::Lerp(base, ray, fade * strength));
        }
    }
}

}  // namespace

// Theme 0 and any unknown number fall through to the ocean, so a stale setting still paints a full
// screen.
void WM::drawWallpaper() {
    switch (wallTheme) {
        case 1:
            drawWallpaperForest();
            break;
        case 2:
            drawWallpaperSky();
            break;
        case 3:
            drawWallpaperJade();
            break;
        case 4:
            drawWallpaperDusk();
            break;
        default:
            drawWallpaperOcean();
            break;
    }
}

// Order matters: the gradient covers every pixel, so the rays and then the waves must come after
// it.
void WM::drawWallpaperOcean() {
    const int w = fb->W(), h = fb->H();
    draw::GradientV(*fb, 0, 0, w, h, kColOceanTop, kColOceanBottom);
    paintRays(*fb, {w / 7, 2 * w / 7, 3 * w / 7, 5 * w / 7, 6 * w / 7}, 28, kColOceanTop, kOceanRay,
              0.1);
    const int swing = h / 40;  // the waves' swing in whole pixels
    for (int k = 1; k <= 9; ++k) {
        // b runs from 5 to 45, so each channel stays positive and the casts cannot wrap: the waves
        // darken from (27, 55, 81) to (7, 15, 41).
        const int b = 50 * k / 10;
        const Color c =
            framebuffer::RGB(static_cast<uint8_t>((60 - b) / 2), static_cast<uint8_t>(60 - b),
                             static_cast<uint8_t>(86 - b));
        const double amp = (1 - 0.06 * k) * swing;
        for (int x = 0; x < w; ++x) {
            // The 1.1 * k phase keeps neighbouring waves out of step, and lower waves are shorter
            // and flatter. At h = 768 the first swings up to 17 px around row 76.
            const int y =
                h * k / 10 + static_cast<int>(amp * std::sin(1.1 * k + x * (0.002 * k + 0.012)));
            if (y >= 0 && y < h) fb->FillRect(x, y, 1, 2, c);
        }
    }
}

void WM::drawWallpaperForest() {
    const int w = fb->W(), h = fb->H();
    draw::GradientV(*fb, 0, 0, w, h, kColForestTop, kColForestBottom);
    paintRays(*fb, {w / 8, 3 * w / 8, 5 * w / 8, 7 * w / 8}, 30, kColForestTop, kForestRay, 0.09);
    const int swing = h / 50;
    for (int k = 1; k <= 9; ++k) {
        const int b = 40 * k / 10;
        const Color c =
            framebuffer::RGB(static_cast<uint8_t>((50 - b) / 2), static_cast<uint8_t>(66 - b),
                             static_cast<uint8_t>((50 - b) / 3));
        const double amp = (1 - 0.06 * k) * swing;
        // Steps of 6 with runs 3 wide give a dashed line, each dash level at the height of its
        // left end.
        for (int x = 0; x < w; x += 6) {
            const int y =
                h * k / 10 + static_cast<int>(amp * std::sin(1.7 * k + x * (0.003 * k + 0.02)));
            if (y >= 0 && y < h) fb->FillRect(x, y, 3, 2, c);
        }
    }
}

void WM::drawWallpaperSky() {
    const int w = fb->W(), h = fb->H();
    draw::GradientV(*fb, 0, 0, w, h, kColSkyTop, kColSkyBottom);
    const int swing = h / 60;
    for (int k = 1; k <= 7; ++k) {
        // Grey falls from 189 at k = 1 to 122 at k = 7, while the thickness grows from 3 to 5
        // rows.
        const auto g = static_cast<uint8_t>(200 - 90 * k / 8);
        const Color c = draw::Lerp(kColSkyTop, framebuffer::RGB(g, g, g), 0.6);
        const double amp = (1 - k / 16.0) * swing;
        const int thick = k / 3 + 3;
        for (int x = 0; x < w; ++x) {
            const int y =
                h * k / 8 + static_cast<int>(amp * std::sin((0.006 + 0.0015 * k) * x + 2.3 * k));
            if (y >= 0 && y < h) fb->FillRect(x, y, 1, thick, c);
        }
    }
}

// Rows above n go from top towards mid, the rest from mid to bottom; squaring t makes each change
// start slowly.
void WM::paintHorizonGlow(int n, Color top, Color mid, Color bottom) {
    const int w = fb->W(), h = fb->H();
    // Keeping two rows below n leaves the divisor h - n - 1 at 1 or more.
    n = std::min(std::max(n, 1), h - 2);
    for (int y = 0; y < n; ++y) {
        const double t = static_cast<double>(y) / n;
        fb->FillRect(0, y, w, 1, draw::Lerp(top, mid, t * t));
    }
    for (int y = n; y < h; ++y) {
        // Row n is exactly mid and the last row exactly bottom.
        const double t = h - n < 2 ? 1.0 : static_cast<double>(y - n) / (h - n - 1);
        fb->FillRect(0, y, w, 1, draw::Lerp(mid, bottom, t * t));
    }
}

void WM::drawWallpaperJade() {
    const int w = fb->W(), h = fb->H();
    paintHorizonGlow(h / 2, kColJadeTop, kColJadeMid, kColJadeBottom);
    for (int x = 0; x < w; ++x) {
        // One full period across the width, so the line meets both edges at about the same height.
        // At h = 768 it starts at row 445 and rises to 361 mid-screen.
        const double a = 2 * std::numbers::pi * x / w;
        const int y = h / 2 + static_cast<int>(h / 18.0 * std::cos(a) + h / 40.0 * std::cos(2 * a));
        // The limit is h - 1 because the stroke is two rows high.
        if (y >= 0 && y < h - 1) fb->FillRect(x, y, 1, 2, kJadeLine);
    }
}

void WM::drawWallpaperDusk() {
    const int w = fb->W(), h = fb->H();
    paintHorizonGlow(2 * h / 3, kColDuskTop, kColDuskMid, kColDuskBottom);
    // Guards the two remainders below against a zero divisor, which h < 3 would give.
    if (w <= 0 || h / 3 <= 0) return;
    for (int i = 0; i < 36; ++i) {
        // Fixed multipliers scatter the stars over the top third identically on every repaint; at
        // 1024×768, i = 11 lands on (56, 78).
        fb->PutPixel((97 * i + 13) % w, (53 * i + 7) % (h / 3), kDuskStar);
    }
}

}  // namespace zelko::wm
