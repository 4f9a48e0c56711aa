// One frame of the desktop, drawn from scratch: wallpaper, icons, the window, the taskbar,
// the start menu and the pointer, each over the one before. A font that cannot be made
// leaves its text out.

#include <string>
#include <string_view>

#include "base/fmt.h"
#include "base/utf8.h"
#include "desktop/wmnew/internal/desktop.h"
#include "graphics/draw/text.h"
#include "platform/localtime/localtime.h"

namespace zelko::wmnew::internal {

namespace {

using draw::Color;
using draw::Font;
using draw::Surface;

constexpr Color kWallTop{22, 28, 44, 255};
constexpr Color kWallBottom{10, 13, 22, 255};
constexpr Color kAccent{79, 157, 255, 255};
constexpr Color kText{240, 244, 249, 255};
constexpr Color kSecondary{184, 196, 214, 255};
constexpr Color kDim{109, 122, 144, 255};
constexpr Color kLetter{6, 16, 28, 255};
constexpr Color kWhite{255, 255, 255, 255};
constexpr Color kHalo{79, 157, 255, 60};
constexpr Color kClear{0, 0, 0, 0};
constexpr Color kBarLine{42, 56, 76, 255};    // the taskbar's top and the title bar's foot
constexpr Color kRaised{34, 46, 64, 255};     // behind the open start button and app
constexpr Color kPowerDisc{38, 50, 70, 255};  // also the menu's divider
constexpr Color kPowerInk{208, 112, 112, 255};

// Text with its line's top-left corner at (x, y).
void textAt(Surface& s, Font* f, int x, int y, std::string_view t, Color c) {
    if (f != nullptr) {
        draw::DrawTTF(s, x, y, t, c, f);
    }
}

// Text centred on x, its line's top at y.
void textCentredX(Surface& s, Font* f, int cx, int y, std::string_view t, Color c) {
    if (f != nullptr) {
        draw::DrawTTF(s, cx - draw::Measure(f, t) / 2, y, t, c, f);
    }
}

// Text centred on (cx, cy), the line's height included.
void textCentred(Surface& s, Font* f, int cx, int cy, std::string_view t, Color c) {
    if (f != nullptr) {
        // The check is needed here as well as in textCentredX, because the font's height is read
        // before that call.
        textCentredX(s, f, cx, cy - draw::Height(f) / 2, t, c);
    }
}

// An 18 × 2 bar along the screen's bottom under something 36 wide at x.
void underBar(Surface& s, int x, int h, Color c) {
    // (36 − 18) / 2 = 9 centres the bar. It fills rows h − 3 and h − 2, so the screen's last row
    // keeps what lies under it.
    s.FillRect(x + 9, h - 3, 18, 2, c);
}

// The live window's content, rendered anew into a framebuffer of the content's size.
void drawRealContent(Surface& s, wm::Window& win, const Rect& area) {
    // A low screen leaves no content area: windowRect gives h − 112 at most, and the title bar
    // with its line takes 35, so at a height of 147 nothing is left to make a framebuffer for.
    if (area.W < 1 || area.H < 1) {
        return;
    }
    // A new framebuffer each time, so that parts the application does not draw show no remains of
    // an earlier frame.
    std::unique_ptr<framebuffer::FB> fb = framebuffer::FB::NewOffscreen(area.W, area.H);
    wm::RenderContent(*fb, &win);
    s.DrawRGBA(fb->ToRGBA(), area.X, area.Y);
}

// What an application without a window of its own shows: its tile, large, and a caption.
void drawPlaceholder(Surface& s, const App& a, const Rect& win) {
    // The middle of the window less the title bar's 34 rows. For a window at (192, 150) of 640 ×
    // 420 that is (512, 343). The tile reaches from cy − 38 to cy + 46, which puts its own middle,
    // and so the letter, at cy + 4. The caption starts 16 below the tile.
    const int cx = win.X + win.W / 2, cy = win.Y + (win.H - 34) / 2;
    s.RoundedRect(cx - 42, cy - 38, 84, 84, 18, a.Color);
    textCentred(s, draw::DefaultFont(30), cx, cy + 4, a.Letter, kLetter);
    textCentredX(s, draw::DefaultFont(13), cx, cy + 62, a.Name + " — preview window", kDim);
}

// The start glyph: four rounded squares of side q with gap g in a size × size box.
void drawWinGlyph(Surface& s, int x, int y, int size) {
    // For size 36 the gap is 4 and a square 16, and 16 + 4 + 16 fills the box exactly. Other sizes
    // may fall a pixel short through truncation.
    const int g = size / 9, q = (size - size / 9) / 2;
    s.RoundedRect(x, y, q, q, 3, {79, 157, 255, 255});
    s.RoundedRect(x + q + g, y, q, q, 3, {84, 208, 126, 255});
    s.RoundedRect(x, y + q + g, q, q, 3, {224, 154, 62, 255});
    s.RoundedRect(x + q + g, y + q + g, q, q, 3, {176, 109, 216, 255});
}

void drawClock(Surface& s, const state& st, int w, int h) {
    Font* f = draw::DefaultFont(12);
    if (f == nullptr) {
        return;
    }
    // Calling an empty std::function would throw, so an unset clock is replaced by the local time
    // here.
    const auto [time, date] = clockLines(st.now ? st.now() : localtime::Now());
    const int lh = draw::Height(f);
    // The two lines stand 4 apart, so together they take 2 · lh + 4 of the taskbar's 48 rows, and
    // pad is half of the rest. With lh = 14, pad is 8: the time starts at h − 40, the date at h −
    // 22, and 8 rows remain below.
    const int pad = (44 - 2 * lh) / 2;
    draw::DrawTTF(s, w - draw::Measure(f, time) - 16, h - 48 + pad, time, kText, f);
    draw::DrawTTF(s, w - draw::Measure(f, date) - 16, h - 44 + lh + pad, date, kDim, f);
}

}  // namespace

std::pair<std::string, std::string> clockLines(base::Time t) {
    const base::CivilTime c = base::Civil(t);
    // The time is padded to two digits and the date is not: 9:05 on 7 March 2026 gives "09:05" and
    // "7/3/2026".
    return {base::Sprintf("%02d:%02d", c.hour, c.minute),
            base::Sprintf("%d/%d/%d", c.day, c.month, c.year)};
}

void drawWallpaper(Surface& s, int w, int h) {
    // Both end colours are opaque and the gradient covers the screen, so a frame needs no clearing
    // first, even when the surface still holds the last one. The two glows then fade out to kClear
    // over it.
    s.GradientLinear(0, 0, w, h, kWallTop, kWallBottom);
    s.GradientRadial(3 * w / 5, h / 6, 3 * w / 5, {42, 74, 122, 90}, kClear);
    s.GradientRadial(w / 6, 4 * h / 5, 2 * w / 5, {58, 42, 90, 60}, kClear);
}

void drawDesktopIcons(Surface& s, const state& st, int h) {
    Font* letter = draw::DefaultFont(20);
    Font* name = draw::DefaultFont(11);
    const std::vector<App>& table = appTable();
    for (size_t i = 0; i < table.size(); ++i) {
        const int n = static_cast<int>(i);
        // Whole columns always fit above the taskbar, and where perColumn was raised to 1 every
        // icon has Y = 0. In effect either all icons pass this test or the first one ends the
        // loop.
        if (!desktopIconShown(n, h)) {
            break;
        }
        const App& a = table[i];
        const auto [cx, cy] = desktopIconRect(n, h);
        const Color glow = a.ID == st.openID ? Color{79, 157, 255, 45} : Color{255, 255, 255, 14};
        // The glow goes down before the tile, which covers its middle and leaves a rim and the
        // ground behind the name.
        s.RoundedRectBlend(cx + 18, cy + 18, 68, 86, 10, glow);
        s.RoundedRect(cx + 24, cy + 24, 56, 56, 12, a.Color);
        textCentred(s, letter, cx + 52, cy + 52, a.Letter, kLetter);
        if (name != nullptr) {
            draw::DrawTTFShadow(s, cx + 52 - draw::Measure(name, a.Name) / 2, cy + 86, a.Name,
                                kText, {0, 0, 0, 255}, name);
        }
    }
}

void drawWindow(Surface& s, state& st, int w, int h) {
    const App* a = appByID(st.openID);
    if (a == nullptr) {
        return;
    }
    const Rect r = windowRect(w, h);
    // The shadow must come before the body, which covers all of it but a rim: 3 wide at the left,
    // right and top, and 7 below.
    s.RoundedRectBlend(r.X - 3, r.Y - 3, r.W + 6, r.H + 10, 14, {0, 0, 0, 100});
    s.RoundedRect(r.X, r.Y, r.W, r.H, 12, {17, 22, 34, 255});
    // With 46 rows and a radius of 12 the lower corners start to round at row 34. The line is
    // drawn there, and a live window's content paints over the rows from 35 on.
    s.RoundedRect(r.X, r.Y, r.W, 46, 12, {24, 31, 46, 255});
    s.FillRect(r.X, r.Y + 34, r.W, 1, kBarLine);

    Font* title = draw::DefaultFont(13);
    textAt(s, title, r.X + 14, r.Y + (34 - draw::Height(title)) / 2, a->Name, kText);

    const Rect b = closeButtonRect(r);
    s.RoundedRect(b.X, b.Y, b.W, b.H, 6, {192, 68, 68, 255});
    constexpr double d = 6.16;
    constexpr Color kCross{245, 232, 232, 255};
    // Each diagonal is drawn twice, 0.4 to either side, which thickens the stroke. It runs from
    // 6.16 to 15.84 within the button's 22, so both cross at its middle.
    for (const double o : {-0.4, 0.4}) {
        s.LineAA(b.X + d + o, b.Y + d, b.X + 22 - d + o, b.Y + 22 - d, kCross);
        s.LineAA(b.X + 22 - d + o, b.Y + d, b.X + d + o, b.Y + 22 - d, kCross);
    }

    // An application that made no window of its own still gets the frame above, with the
    // placeholder in it.
    if (st.live) {
        drawRealContent(s, *st.live, windowContentRect(r));
    } else {
        drawPlaceholder(s, *a, r);
    }
}

void drawTaskbar(Surface& s, const state& st, int w, int h) {
    s.FillRectBlend(0, h - kTaskbarH, w, kTaskbarH, {12, 16, 26, 235});
    s.FillRect(0, h - kTaskbarH, w, 1, kBarLine);

    const std::vector<App> pinned = pinnedApps();
    const TaskbarLayout t = taskbarIconLayout(w, h, static_cast<int>(pinned.size()));
    // The raised plate goes under the glyph and the bar over both, hence the two tests of menuOpen
    // around drawWinGlyph. The plate is 48 wide and the button 36, so it starts 6 to the left.
    if (st.menuOpen) {
        s.RoundedRect(t.X0 - 6, h - kTaskbarH, 48, 48, 8, kRaised);
    }
    drawWinGlyph(s, t.X0, t.Y, 36);
    if (st.menuOpen) {
        underBar(s, t.X0, h, kAccent);
    }

    Font* letter = draw::DefaultFont(15);
    for (size_t k = 0; k < pinned.size(); ++k) {
        const App& a = pinned[k];
        const int ix = t.IconX(static_cast<int>(k));
        const bool open = a.ID == st.openID;
        if (open) {
            // A plate is as wide as the icon step, 44, and starts 4 left of its icon, so it ends
            // exactly where the next icon's plate would begin.
            s.RoundedRect(ix - 4, h - 46, 44, 44, 8, kRaised);
        }
        s.RoundedRect(ix, t.Y, 36, 36, 8, a.Color);
        textCentred(s, letter, ix + 18, h - 24, a.Letter, kLetter);
        if (open) {
            underBar(s, ix, h, kText);
        }
    }
    drawClock(s, st, w, h);
}

void drawStartMenu(Surface& s, const state& st, int w, int h) {
    if (!st.menuOpen) {
        return;
    }
    const std::vector<App>& table = appTable();
    const Rect m = startMenuRect(w, h, static_cast<int>(table.size()));
    // The divider, the user row and the power button are placed from the foot, so they stay in the
    // panel when a low screen cuts its height.
    const int bottom = m.Y + m.H;
    s.RoundedRectBlend(m.X - 4, m.Y - 4, m.W + 8, m.H + 12, 18, {0, 0, 0, 90});
    s.RoundedRect(m.X, m.Y, m.W, m.H, 16, {24, 31, 46, 255});
    s.FillRect(m.X, m.Y, m.W, 1, {44, 58, 80, 255});

    // The search box is a picture only: typing never reaches it.
    s.RoundedRect(m.X + 24, m.Y + 20, m.W - 48, 42, 10, {13, 19, 31, 255});
    Font* search = draw::DefaultFont(14);
    textAt(s, search, m.X + 38, m.Y + 20 + (42 - draw::Height(search)) / 2, "Type to search", kDim);
    textAt(s, draw::DefaultFont(12), m.X + 24, m.Y + 71, "Pinned", kDim);

    Font* letter = draw::DefaultFont(18);
    Font* name = draw::DefaultFont(11);
    for (size_t i = 0; i < table.size(); ++i) {
        const int n = static_cast<int>(i);
        // Rows only go down as the index grows, so once one tile does not fit, no later one does.
        if (!startTileShown(m, n)) {
            break;
        }
        const App& a = table[i];
        const Rect tile = startTileRect(m, n);
        s.RoundedRect(tile.X, tile.Y, tile.W, tile.H, 14, a.Color);
        textCentred(s, letter, tile.X + 32, tile.Y + 32, a.Letter, kLetter);
        textCentredX(s, name, tile.X + 32, tile.Y + 72, a.Name, kSecondary);
    }

    s.FillRect(m.X + 24, bottom - 60, m.W - 48, 1, kPowerDisc);

    // A named copy, because the view of the initial passed to textCentred below points into it.
    const std::string user = st.shownUser();
    // The initial is the first whole UTF-8 character and not the first byte: for a name starting
    // with "é" first.size is 2, and a cut after one byte would leave a broken sequence.
    const base::utf8::Decoded first = base::utf8::DecodeRune(user);
    // A square of 34 with radius 17 is a disc, centred on (m.X + 41, bottom − 30), where the
    // initial goes.
    s.RoundedRect(m.X + 24, bottom - 47, 34, 34, 17, kAccent);
    textCentred(s, draw::DefaultFont(15), m.X + 41, bottom - 30,
                std::string_view(user).substr(0, static_cast<size_t>(first.size)), kLetter);
    Font* userFont = draw::DefaultFont(14);
    textAt(s, userFont, m.X + 70, bottom - 60 + (60 - draw::Height(userFont)) / 2, user, kText);

    const auto [px, py] = powerButtonCentre(m);
    s.FilledCircleAA(px, py, 17, kPowerDisc);
    s.RingAA(px, py, 11, 2, kPowerInk);
    // The power sign's stroke: rows bottom − 44 to bottom − 38, which cross the top of the ring
    // around (px, bottom − 30).
    s.FillRect(px - 1, bottom - 44, 2, 7, kPowerInk);
}

void drawCursor(Surface& s, const state& st) {
    s.FilledCircleAA(st.x, st.y, 10, kHalo);
    s.RingAA(st.x, st.y, 7, 2, kAccent);
    s.FilledCircleAA(st.x, st.y, 3, kWhite);
}

void render(Surface& s, state& st, int w, int h) {
    drawWallpaper(s, w, h);
    drawDesktopIcons(s, st, h);
    drawWindow(s, st, w, h);
    drawTaskbar(s, st, w, h);
    drawStartMenu(s, st, w, h);
    drawCursor(s, st);
}

}  // namespace zelko::wmnew::internal
