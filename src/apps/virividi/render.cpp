// Drawing: the sky on the canvas, the cells, particles, bullets and player on the scene
// surface, the sky light and the player's lamp multiplied over it, then the status band.

#include <algorithm>
#include <string>
#include <vector>

#include "apps/virividi/internal/craft.h"
#include "base/fmt.h"
#include "graphics/draw/text.h"

namespace zelko::virividi::internal {

namespace {

constexpr draw::Color rgb(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return {r, g, b, a};
}

constexpr draw::Color kSkyTop = rgb(74, 142, 216), kSkyBottom = rgb(136, 187, 238);
constexpr draw::Color kAmbient = rgb(30, 30, 50);
constexpr draw::Color kGrassTop = rgb(118, 208, 85);
constexpr draw::Color kLamp = rgb(255, 240, 180);
constexpr int kLampRadius = 110;

// One screen column strip that sky light reaches: pixels x0 to x1, rows 0 to end − 1.
struct colSpan {
    int x0 = 0, x1 = 0, end = 0;
};

}  // namespace

void craftApp::render(wm::Canvas& c) {
    const int w = c.W, h = c.H;
    // A canvas no taller than the band gives 0 here, so the sky loop below runs no rows and never
    // divides by zero.
    const int sh = std::max(0, h - kBandH);
    // The three surfaces are kept between frames and rebuilt only when the canvas size changes.
    if (scene.W != w || scene.H != sh) {
        scene = draw::NewSurface(w, sh);
        lights = draw::NewLightMap(w, sh, kAmbient);
        band = draw::NewSurface(w, kBandH);
    }

    for (int j = 0; j < sh; j++) {
        const double t = static_cast<double>(j) / sh;
        c.FillRect(0, j, w, 1, draw::ToFB(draw::LerpColor(kSkyTop, kSkyBottom, t)));
    }
    // The sky went straight onto the canvas, so the light pass, which touches only the scene,
    // leaves it undimmed.
    scene.Fill(draw::Color{});

    const draw::TileRange vis = cam.VisibleTileRange(kWorldW, kWorldH);
    for (int x = vis.X0; x <= vis.X1; x++) {
        for (int y = vis.Y0; y <= vis.Y1; y++) {
            const uint8_t k = at(x, y);
            if (k == Air) continue;
            const draw::Point p = cam.TileScreenPos(x, y);
            if (p.X + kTile < 0 || p.X >= w || p.Y + kTile < 0 || p.Y >= sh) continue;
            const blockColors col = colorsOf(k);
            scene.FillRect(p.X, p.Y, kTile, kTile, col.fill);
            scene.FillRect(p.X + kTile - 2, p.Y, 2, kTile, col.shade);
            scene.FillRect(p.X, p.Y + kTile - 2, kTile, 2, col.shade);
            // Drawn after the shade so the green strip also covers the block's top right corner.
            if (k == Grass) scene.FillRect(p.X, p.Y, kTile, 2, kGrassTop);
        }
    }

    dust->Draw(scene);

    for (const craftBullet& b : bullets) {
        const draw::Point p = cam.WorldToScreen(b.x, b.y);
        scene.FillRect(p.X - 2, p.Y - 1, 5, 3, rgb(255, 230, 138));
        scene.FillRect(p.X - 1, p.Y, 3, 1, rgb(255, 255, 255));
    }

    const draw::Point me = cam.WorldToScreen(px, py);
    // Truncation gives 9 by 22 pixels. The thirds use integer division: head and body take 7 rows
    // each, and the legs start at row 14 and take the remaining 8.
    const int pw = static_cast<int>(kPlayerW * kTile), ph = static_cast<int>(kPlayerH * kTile);
    scene.FillRect(me.X, me.Y, pw, ph / 3, rgb(245, 201, 148));
    scene.FillRect(me.X, me.Y + ph / 3, pw, ph / 3, rgb(58, 122, 216));
    scene.FillRect(me.X, me.Y + 2 * ph / 3, pw, ph - 2 * ph / 3, rgb(42, 64, 128));
    scene.FillRect(me.X + 1, me.Y + 2, 2, 2, rgb(32, 32, 96));
    scene.FillRect(me.X + pw - 3, me.Y + 2, 2, 2, rgb(32, 32, 96));

    // The light pass: each visible column is lit from the top of the scene down to its
    // first block; under the ground only the player's lamp shines.
    std::array<colSpan, kWorldW> spans;
    int n = 0;
    bool allOpen = true;
    for (int x = vis.X0; x <= vis.X1; x++) {
        const int sx = cam.TileScreenPos(x, 0).X;
        const int x0 = std::max(sx, 0), x1 = std::min(sx + kTile, w);
        if (x1 <= x0) continue;
        int top = -1;
        // The scan starts at row 0, not at the top of the view, because a block above the screen
        // still shuts out the sky.
        for (int y = 0; y < kWorldH; y++) {
            if (at(x, y) != Air) {
                top = y;
                break;
            }
        }
        // Adding kTile lights the first block itself: with its top edge at pixel 200, rows 0 to
        // 211 are lit. A block far enough above the view makes this zero or negative, and the
        // column gets no sky light.
        const int end = top < 0 ? sh : std::min(sh, cam.TileScreenPos(x, top).Y + kTile);
        spans[static_cast<size_t>(n++)] = colSpan{x0, x1, end};
        if (end != sh) allOpen = false;
    }
    // When each strip reaches the bottom of the scene the pass is skipped, lamp included, and the
    // painted colours stay as they are.
    if (!allOpen) {
        // The map outlives the frame, so the previous frame's light has to go before new light is
        // added.
        lights.Reset();
        for (int i = 0; i < n; i++) {
            const colSpan& s = spans[static_cast<size_t>(i)];
            for (int y = 0; y < s.end; y++) lights.AddLightRow(y, s.x0, s.x1);
        }
        lights.AddLight(me.X + pw / 2, me.Y + ph / 2, kLampRadius, kLamp);
        lights.Apply(scene);
    }

    scene.Blit(c, 0, 0);
    drawHUD(c, w, h);
}

void craftApp::drawHUD(wm::Canvas& c, int w, int h) {
    // Repeats the size check so that the band fits even when this is called without render.
    if (band.W != w || band.H != kBandH) band = draw::NewSurface(w, kBandH);
    band.GradientLinear(0, 0, w, kBandH, rgb(32, 32, 44), rgb(20, 20, 28));
    band.FillRect(0, 0, w, 1, rgb(64, 64, 80));

    for (int i = 0; i < kSlots; i++) {
        // 164 is five 28-pixel slots with four 6-pixel gaps, so it must change along with kSlots.
        // At width 820 the slots start at 328 and end at 492.
        const int x = (w - 164) / 2 + 34 * i;
        const bool chosen = i == sel;
        band.DropShadow(x, 4, 28, 28, 6, 0, 2, 3, rgb(0, 0, 0, 160));
        band.RoundedRect(x, 4, 28, 28, 6, chosen ? rgb(72, 96, 144) : rgb(40, 40, 56));
        band.RoundedRect(x + 3, 7, 22, 22, 4, colorsOf(inv[static_cast<size_t>(i)]).fill);
        if (chosen) band.RingAA(x + 14, 18, 16, 2, rgb(159, 208, 255));
    }

    band.RoundedRect(8, 10, 80, 8, 4, rgb(64, 16, 16));
    // Health scales to an 80-pixel bar, rounded down: 7 of 20 gives 28.
    const int bar = hpMax > 0 ? hp * 80 / hpMax : 0;
    if (bar > 0) band.RoundedRect(8, 10, bar, 8, 4, rgb(224, 48, 48));

    const std::string text = base::Sprintf("x:%d y:%d  dust:%d", static_cast<int64_t>(px),
                                           static_cast<int64_t>(py), dust->Active());
    // Right-aligned by counting 8 pixels a character plus an 8-pixel margin: 17 characters on a
    // width of 820 start at 676.
    draw::DrawText(band, w - 8 * static_cast<int>(text.size()) - 8, 12, text, rgb(128, 144, 160),
                   1);
    band.Blit(c, 0, h - kBandH);
}

}  // namespace zelko::virividi::internal
