// The home screen: the greeting, the grid of application tiles with the keyboard selection,
// and the presses and keys that reach the empty desktop.

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>

#include "base/time.h"
#include "base/utf8.h"
#include "desktop/wm/colors.h"
#include "desktop/wm/internal/home_draw.h"
#include "desktop/wm/wm.h"
#include "graphics/draw/text.h"
#include "graphics/font/font.h"

namespace zelko::wm {

namespace internal {

void blitText(framebuffer::FB& fb, int x, int y, std::string_view text, draw::Color c,
              draw::Font* f) {
    draw::Surface s(draw::Measure(f, text) + 2, draw::Height(f) + 2);
    draw::DrawTTF(s, 0, 0, text, c, f);
    s.Blit(fb, x, y);
}

}  // namespace internal

namespace {

using internal::opaque;

// The grid: columns 98 px apart from x = 30, rows 104 px apart from y = 96; as many rows as
// fit in the height left after 186 px for the greeting above and the dock below.
constexpr int kTileSize = 68, kTileRadius = 16;
constexpr int kColStep = 98, kRowStep = 104;
constexpr int kGridX = 30, kGridY = 96;
constexpr int kRing = 3, kRingRadius = 18;  // the selection ring around a tile
constexpr int kLabelGap = 6;                // from the square's bottom to the name's top
constexpr int kOuterRight = 74;             // the repaint box's right edge from the square's left
constexpr int kOuterBelow = 104;            // its bottom edge from the square's top
constexpr int kGridReserve = 186;           // the greeting above, the dock below
constexpr draw::Color kHeartBg = opaque(0x0d1f38), kHeartStem = opaque(0xcf8874);

constexpr draw::Color kGreetColor = opaque(0xe8eef6);
constexpr draw::Color kHintColor = opaque(0x5a687a);
constexpr int kGreetX = 30, kGreetY = 34;

struct heartPart {
    std::array<draw::Point, 4> pts;
    int n;
    uint32_t rgb;
};

// The heart in a 100 × 100 design square, filled in this order.
constexpr heartPart kHeart[] = {
    {{{{50, 34}, {40, 22}, {26, 18}, {14, 30}}}, 4, 0x7cc0ff},
    {{{{50, 34}, {14, 30}, {12, 44}}}, 3, 0x4f9dff},
    {{{{50, 34}, {12, 44}, {50, 88}}}, 3, 0x2f6fb0},
    {{{{50, 34}, {60, 22}, {74, 18}, {86, 30}}}, 4, 0x4f9dff},
    {{{{50, 34}, {86, 30}, {88, 44}}}, 3, 0x3a7fc8},
    {{{{50, 34}, {88, 44}, {50, 88}}}, 3, 0x1e4f88},
};

// The greeting's face: VT323 36, else the sans-serif 27; null with neither.
draw::Font* greetFont() {
    if (draw::Font* f = draw::VT323Font(36)) return f;
    return draw::DefaultFont(27);
}

draw::Font* hintFont() {
    return draw::DefaultFont(12);
}

}  // namespace

int WM::tileRows() const {
    return std::max(1, (fb->H() - kGridReserve) / kRowStep);
}

Rect WM::tileRect(int i) const {
    const int rows = tileRows();
    const int x = kGridX + kColStep * (i / rows), y = kGridY + kRowStep * (i % rows);
    return Rect{x, y, x + kTileSize, y + kTileSize};
}

Rect WM::tileOuterRect(int i) const {
    // The ring, the square and the name under it.
    const Rect t = tileRect(i);
    return Rect{std::max(0, t.x0 - kRing), std::max(0, t.y0 - kRing),
                std::min(fb->W(), t.x0 + kOuterRight), std::min(fb->H(), t.y0 + kOuterBelow)};
}

void WM::drawHome() {
    drawGreeting();
    for (int i = 0; i < static_cast<int>(apps.size()); ++i) drawHomeTile(i);
}

void WM::drawHomeIn(Rect r) {
    for (int i = 0; i < static_cast<int>(apps.size()); ++i) {
        const Rect outer = tileOuterRect(i);
        if (!rectsOverlap(outer, r)) continue;
        drawHomeTile(i);
        notePainted(outer);
    }
}

void WM::drawHomeTile(int i) {
    if (i < 0 || i >= static_cast<int>(apps.size())) return;
    const std::string& name = apps[static_cast<size_t>(i)].Name;
    const Rect t = tileRect(i);
    if (tileChosen(i)) {
        draw::RoundedRect(*fb, t.x0 - kRing, t.y0 - kRing, kTileSize + 2 * kRing,
                          kTileSize + 2 * kRing, kRingRadius, kColChosen);
    } else if (focus < 0 && i == sel) {
        draw::RoundedRect(*fb, t.x0 - kRing, t.y0 - kRing, kTileSize + 2 * kRing,
                          kTileSize + 2 * kRing, kRingRadius, accentColor());
    }
    if (isVCSApp(name)) {
        drawVCSHeart(t.x0, t.y0, kTileSize, kTileRadius);
    } else {
        const tileIcon icon = iconFor(name, i);
        draw::Tile(*fb, t.x0, t.y0, kTileSize, kTileRadius, icon.color, kColGlyphBg, icon.glyph);
    }
    const int width = 8 * static_cast<int>(name.size());
    font::DrawText(*fb, t.x0 + (kTileSize - width) / 2, t.y1 + kLabelGap, name, kColTileLabel, 1);
}

void WM::drawVCSHeart(int x, int y, int size, int radius) {
    draw::Surface s(size, size);
    s.RoundedRect(0, 0, size, size, radius, kHeartBg);
    for (const heartPart& part : kHeart) {
        std::array<draw::Point, 4> pts{};
        for (int k = 0; k < part.n; ++k) {
            const draw::Point p = part.pts[static_cast<size_t>(k)];
            pts[static_cast<size_t>(k)] = draw::Point{size * p.X / 100, size * p.Y / 100};
        }
        s.Polygon(std::span<const draw::Point>(pts.data(), static_cast<size_t>(part.n)),
                  opaque(part.rgb));
    }
    // The stem, set over whatever the polygons left.
    const int n = std::max(2, size / 30);
    const int x0 = size * 50 / 100 - n / 2;
    for (int yy = size * 38 / 100; yy < size * 84 / 100; ++yy) {
        for (int xx = x0; xx < x0 + n; ++xx) s.Set(xx, yy, kHeartStem);
    }
    s.Blit(*fb, x, y);
}

std::string WM::greetName() const {
    return username.empty() ? "quendal" : username;
}

std::string WM::greetText() const {
    const int hour = base::Civil(wallNow()).hour;
    const char* salutation = hour < 12    ? "Good morning, "
                             : hour >= 18 ? "Good evening, "
                                          : "Good afternoon, ";
    return salutation + greetName();
}

Rect WM::greetRect() const {
    draw::Font* f = greetFont();
    if (f == nullptr) return {};
    draw::Font* hint = hintFont();
    const int below = hint != nullptr ? draw::Height(hint) + 10 : 2;
    return Rect{kGreetX, kGreetY, std::min(fb->W(), draw::Measure(f, greetText()) + 32),
                std::min(fb->H(), kGreetY + draw::Height(f) + below)};
}

void WM::drawGreeting() {
    draw::Font* f = greetFont();
    if (f == nullptr) return;
    internal::blitText(*fb, kGreetX, kGreetY, greetText(), kGreetColor, f);
    draw::Font* hint = hintFont();
    if (focus < 0 && hint != nullptr) {
        internal::blitText(*fb, kGreetX, draw::Height(f) + 40, "type to search", kHintColor, hint);
    }
    notePainted(greetRect());
}

bool WM::homeTilePress(int x, int y) {
    for (int i = 0; i < static_cast<int>(apps.size()); ++i) {
        if (!tileRect(i).Contains(x, y)) continue;
        // A copy: opening may run application code that changes the catalogue.
        const App app = apps[static_cast<size_t>(i)];
        openApp(app);
        return true;
    }
    return false;
}

void WM::deskKey(uint16_t code) {
    const int n = static_cast<int>(apps.size());
    if (n == 0) return;
    const int rows = tileRows();
    int to = sel;
    switch (code) {
        case KEY_ENTER:
            if (!marquee.chosen.empty()) {
                openChosen();
            } else if (sel >= 0 && sel < n) {
                // sel is not clamped when the catalogue shrinks.
                const App app = apps[static_cast<size_t>(sel)];
                openApp(app);
            }
            return;
        case KEY_UP:
            if (sel % rows > 0) to = sel - 1;
            break;
        case KEY_DOWN:
            if (sel % rows < rows - 1 && sel + 1 < n) to = sel + 1;
            break;
        case KEY_LEFT:
            if (sel - rows >= 0) to = sel - rows;
            break;
        case KEY_RIGHT:
            if (sel + rows < n) to = sel + rows;
            break;
        default: {
            const auto [ch, ok] = input::Rune(code, false);
            if (!ok) return;
            searchOpen = true;
            searchQuery.clear();
            base::utf8::AppendRune(searchQuery, ch);
            searchSel = 0;
            markDirty(kDirtyWin);
            return;
        }
    }
    if (to == sel) return;
    sel = to;
    markDirty(kDirtyIcons);
}

sysSample WM::sysFigures() {
    if (sysSource) return sysSource();
    return sysSnapshot();
}

}  // namespace zelko::wm
