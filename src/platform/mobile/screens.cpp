// The four screens and the pieces they share: each frame is the whole screen drawn anew.

#include <string>

#include "base/fmt.h"
#include "base/strconv.h"
#include "base/utf8.h"
#include "platform/mobile/internal/shell.h"

namespace zelko::mobile::internal {

namespace {

constexpr draw::Color kLockGlow{13, 30, 58, 255}, kHomeGlow{13, 30, 58, 140};
// tapSettings spells the swatch band out as 316 to 368, which is this 100 plus the 216 and the 52
// of drawSettings. A change here alone would draw the swatches away from where they take taps.
constexpr int kContentTop = 100;  // where a page below the back header starts

int text(draw::Surface& s, int x, int y, std::string_view t, draw::Color c, double px) {
    return draw::DrawTTF(s, x, y, t, c, draw::DefaultFont(px));
}

int width(std::string_view t, double px) {
    return draw::Measure(draw::DefaultFont(px), t);
}

void centred(draw::Surface& s, int cx, int y, std::string_view t, draw::Color c, double px) {
    text(s, cx - width(t, px) / 2, y, t, c, px);
}

// Right-aligned: the text ends `margin` pixels left of the W-wide screen's edge.
void right(draw::Surface& s, int W, int margin, int y, std::string_view t, draw::Color c,
           double px) {
    text(s, W - width(t, px) - margin, y, t, c, px);
}

void statusBar(draw::Surface& s, int W, base::Time t, const Env& env) {
    text(s, 22, 18, clockStr(t), kText, 13);
    // A negative percentage shows as "AC"; 0 counts as a reading and shows as "0%".
    const int pct = batteryPercent(env);
    right(s, W, 22, 20, pct >= 0 ? base::strconv::Itoa(pct) + "%" : "AC", kSecondary, 11);
}

// Gives the y where the page's content starts.
int backHeader(draw::Surface& s, std::string_view title, draw::Color accent) {
    text(s, 18, 58, "←", accent, 18);
    text(s, 44, 56, title, kText, 20);
    return kContentTop;
}

// Cuts by UTF-8 character rather than by byte, so a first letter of several bytes stays whole. The
// result points into `name`, which has to outlive it.
std::string_view firstChar(std::string_view name) {
    if (name.empty()) return name;
    const base::utf8::Decoded d = base::utf8::DecodeRune(name);
    return name.substr(0, static_cast<size_t>(d.size < 1 ? 1 : d.size));
}

void drawLock(draw::Surface& s, const State& st, int W, int H, base::Time t) {
    const int cx = W / 2;
    s.Fill(kBackground);
    s.GradientRadial(W / 5, H / 7, 2 * W / 5, kLockGlow, kBackground);
    text(s, 22, 42, weekdayShort(t), kDim, 12);
    s.FilledCircleAA(28, 58, 3, kOnline);
    text(s, 38, 53, "online", kOnline, 12);
    centred(s, cx, H / 2 - 40, clockStr(t), kText, 64);
    centred(s, cx, H / 2 + 30, dateLong(t), kSecondary, 14);
    const std::string name = displayName(st.user);
    s.RoundedRect(cx - 28, H - 170, 56, 56, 16, currentAccent(st));
    centred(s, cx, H - 154, firstChar(name), kTileLetter, 22);
    centred(s, cx, H - 104, name, kDim, 13);
    centred(s, cx, H - 56, "tap to unlock", kFaint, 11);
}

void drawHome(draw::Surface& s, const State& st, int W, int H, base::Time t, const Env& env) {
    s.Fill(kBackground);
    s.GradientRadial(W / 5, H / 9, 2 * W / 5, kHomeGlow, kBackground);
    statusBar(s, W, t, env);
    text(s, 24, 60, "ZELKO MOBILE", currentAccent(st), 11);
    text(s, 24, 84, greeting(st.user, t), kText, 22);

    const auto table = apps();
    for (size_t i = 0; i < table.size(); ++i) {
        tileCell c;
        // Rows only move down as i grows, so the first tile that does not fit ends the grid. appAt
        // stops at the same tile, which keeps undrawn tiles untappable.
        if (!tileRect(static_cast<int>(i), W, H, &c)) break;
        const App& a = table[i];
        s.RoundedRect(c.tx + 20, c.ro + 150, 58, 58, 16, a.Tile);
        text(s, c.tx + 49 - width(a.Letter, 14) / 2, c.ro + 171, a.Letter, kTileLetter, 14);
        int nx = c.tx + 49 - width(a.Name, 11) / 2;
        // A name too wide for the first column would begin off the screen, so it starts at the
        // tile's left edge instead.
        if (nx < 0) nx = c.tx + 20;
        text(s, nx, c.ro + 224, a.Name, kSecondary, 11);
    }

    s.RoundedRectBlend(18, H - 92, W - 36, 60, 24, kDock);
    const auto dock = dockApps();
    const int sw = dockSlotWidth(W);
    for (size_t k = 0; k < dock.size(); ++k) {
        // The slot's centre without the dock's 18-pixel margin, which the c + 18 below adds back.
        // On a 480-wide screen slot 1 has c = 111 + 55 = 166: its square covers 158 to 209, inside
        // the 129 to 239 that appAt gives that slot.
        const int c = static_cast<int>(k) * sw + sw / 2;
        s.RoundedRect(c - 8, H - 81, 52, 52, 14, dock[k]->Tile);
        text(s, c + 18 - width(dock[k]->Letter, 14) / 2, H - 63, dock[k]->Letter, kTileLetter, 14);
    }

    s.RoundedRectBlend(W / 2 - 60, H - 14, 120, 4, 2, kIndicator);
}

void drawSettings(draw::Surface& s, const State& st, int W, base::Time t, const Env& env) {
    s.Fill(kBackground);
    statusBar(s, W, t, env);
    const int y0 = backHeader(s, "Settings", currentAccent(st));

    text(s, 24, y0, "DEVICE", kDim, 10);
    const auto rows = deviceRows(env);
    const int n = static_cast<int>(rows.size());
    // Four rows end the card at y0 + 176. The label at y0 + 200 and the swatches do not move with
    // n, so a fifth row would run the card under them.
    s.RoundedRectBlend(16, y0 + 16, W - 32, 40 * n, 12, kCard);
    for (int i = 0; i < n; ++i) {
        const int y = y0 + 40 * i + 30;
        text(s, 30, y, rows[static_cast<size_t>(i)].k, kSecondary, 13);
        right(s, W, 30, y, rows[static_cast<size_t>(i)].v, kText, 13);
        if (i < n - 1) s.FillRectBlend(30, y0 + 40 * i + 56, W - 60, 1, kDivider);
    }

    text(s, 24, y0 + 200, "ACCENT", kDim, 10);
    const auto table = accents();
    for (int i = 0; i < static_cast<int>(table.size()); ++i) {
        // The ring is a larger square that the swatch then covers except for 2 pixels a side, so
        // it has to be drawn first.
        if (i == st.accent) s.RoundedRect(63 * i + 14, y0 + 214, 56, 56, 16, kText);
        s.RoundedRect(63 * i + 16, y0 + 216, 52, 52, 14, table[static_cast<size_t>(i)].color);
    }
}

void drawVorun(draw::Surface& s, const State& st, int W, int H, base::Time t, const Env& env) {
    s.Fill(kBackground);
    statusBar(s, W, t, env);
    int y = backHeader(s, "Vorun", currentAccent(st));
    text(s, 20, y, "Zelko News", kText, 19);
    text(s, 20, y + 30, "real project history, not a live feed", kDim, 11);
    y = 156;
    for (const NewsItem& item : news()) {
        s.RoundedRect(20, y, width(item.tag, 10) + 14, 18, 4, item.pill);
        text(s, 27, y + 4, item.tag, kTileLetter, 10);
        y += 26;
        for (const std::string& line : wrap(item.text, draw::DefaultFont(14), W - 40)) {
            text(s, 20, y, line, kSecondary, 14);
            y += 20;
        }
        s.FillRectBlend(20, y + 12, W - 40, 1, kDivider);
        y += 30;
        // Only an item's start is checked: one that begins at or above H - 40 is drawn in full and
        // may run off the bottom. The first item is drawn whatever the height.
        if (H - 40 < y) break;
    }
}

void drawTapDebug(draw::Surface& s, const State& st, int H) {
    if (st.taps == 0) return;
    text(s, 6, H - 6, base::Sprintf("tap #%d: %d,%d", st.taps, st.lastTapX, st.lastTapY), kFaint,
         10);
}

}  // namespace

// Gives the cell's origin; the visible square sits at (tx + 20, ro + 150). For i = 5 and W = 480 a
// column is 110 wide, so tx = 110 + 26 = 136 and ro = 102. The 208 is the square's bottom edge,
// 150 + 58. `out` is left untouched when the answer is false.
bool tileRect(int i, int W, int H, tileCell* out) {
    const int cw = (W - 40) / 4;
    const int col = i % 4, row = i / 4;
    const int ro = row * 102;
    if (H - 130 < ro + 208) return false;
    *out = {cw * col + (cw - 58) / 2, ro};
    return true;
}

// Can be zero or negative: with four dock entries a width of 35 gives -1 / 4 = 0 and a width of 1
// gives -35 / 4 = -8. Check it before dividing by it, as appAt does.
int dockSlotWidth(int W) {
    const int n = static_cast<int>(dockApps().size());
    return n == 0 ? 0 : (W - 36) / n;
}

void render(draw::Surface& s, const State& st, int W, int H, const Env& env) {
    // Read once a frame, so the clock, the date and the greeting cannot disagree when the minute
    // turns. The tests also count frames by this single read.
    const base::Time t = now(env);
    switch (st.screen) {
        case Screen::Lock:
            drawLock(s, st, W, H, t);
            break;
        case Screen::Home:
            drawHome(s, st, W, H, t, env);
            break;
        case Screen::Settings:
            drawSettings(s, st, W, t, env);
            break;
        case Screen::News:
            drawVorun(s, st, W, H, t, env);
            break;
    }
    drawTapDebug(s, st, H);
}

}  // namespace zelko::mobile::internal
