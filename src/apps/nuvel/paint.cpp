// Painting a page from its layout's box tree. Page coordinates are 64-bit; every rectangle is
// cut to the canvas in 64 bits before it reaches the canvas's int coordinates.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "apps/nuvel/internal/browser.h"
#include "desktop/deskenv/deskenv.h"
#include "graphics/font/face.h"

namespace zelko::nuvel::internal {

namespace {

// A rectangle inside a canvas, in its int coordinates.
struct cut {
    int x = 0, y = 0, w = 0, h = 0;
};

// The part of (x, y, w, h) inside a canvas of w × h; none when nothing is.
std::optional<cut> cutTo(const wm::Canvas& c, int64_t x, int64_t y, int64_t w, int64_t h) {
    if (w <= 0 || h <= 0) return std::nullopt;
    // Sides of page boxes are far below 2⁶² and so are their sums.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(x + w, c.W), y1 = std::min<int64_t>(y + h, c.H);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return cut{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
               static_cast<int>(y1 - y0)};
}

void fill(wm::Canvas& c, int64_t x, int64_t y, int64_t w, int64_t h, Color col) {
    if (auto r = cutTo(c, x, y, w, h)) c.FillRect(r->x, r->y, r->w, r->h, col);
}

// Whether a point can be passed to the canvas's drawing calls: anything drawn from further
// away lies wholly outside any canvas.
constexpr int64_t kFar = int64_t{1} << 30;
bool near(int64_t x, int64_t y) {
    return x > -kFar && x < kFar && y > -kFar && y < kFar;
}

void drawPicture(wm::Canvas& c, int64_t x, int64_t y, const layout::Picture& img) {
    if (img && near(x, y)) c.DrawImage(static_cast<int>(x), static_cast<int>(y), img.get());
}

// The largest bitmap scale and face size painted; layout gives far smaller ones.
constexpr int64_t kMaxScale = 64, kMaxFontPx = font::kMaxFacePx;

void paintSpan(wm::Canvas& c, const layout::Span& s, int64_t x, int64_t y) {
    if (!near(x, y)) return;
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    if (s.Img) {
        c.DrawImage(ix, iy, s.Img.get());
        return;
    }
    const Color col = toFbColor(s.Color);
    if (s.FontPx < 1) {
        const int scale = static_cast<int>(std::clamp<int64_t>(s.Scale, 1, kMaxScale));
        c.Text(ix, iy, s.Text, col, scale);
        if (s.Bold) c.Text(ix + scale, iy, s.Text, col, scale);
        return;
    }
    font::Face* face = font::Scalable(static_cast<int>(std::min(s.FontPx, kMaxFontPx)));
    c.TextProp(ix, iy, s.Text, col, face);
    if (s.Bold) c.TextProp(ix + 1, iy, s.Text, col, face);
}

void paintBoxIn(wm::Canvas& c, const layout::Box& box, int64_t ox, int64_t oy, int64_t scrollTop,
                int64_t viewportH, bool clipTaken);

// A clipping box paints into the sub-canvas of its own rectangle. The sub-canvas may be cut at
// the canvas's edges, so the origin and scroll top inside it are taken from where it really
// starts: the box's page pixels land where they would without the clip.
void paintClipped(wm::Canvas& c, const layout::Box& box, int64_t ox, int64_t sy, int64_t scrollTop,
                  int64_t oy) {
    const int64_t w = box.ClipX ? box.W : c.W, h = box.ClipY ? box.H : c.H;
    const auto r = cutTo(c, ox + box.X, sy, w, h);
    if (!r) return;
    wm::Canvas view = c.View(r->x, r->y, r->w, r->h);
    paintBoxIn(view, box, ox - r->x, 0, scrollTop + r->y - oy, view.H, true);
}

void paintBoxIn(wm::Canvas& c, const layout::Box& box, int64_t ox, int64_t oy, int64_t scrollTop,
                int64_t viewportH, bool clipTaken) {
    // 1. Boxes wholly outside the viewport go with their children.
    if (box.Y + box.H - scrollTop < 0 || box.Y - scrollTop > viewportH) return;
    const int64_t sy = box.Y + oy - scrollTop;
    // 2. Clipping.
    if (!clipTaken && (box.ClipX || box.ClipY) && box.W > 0 && box.H >= 0) {
        paintClipped(c, box, ox, sy, scrollTop, oy);
        return;
    }
    if (!box.Hidden) {
        // 3. to 6. Background, borders and picture.
        if (box.Background.A != 0) fill(c, ox + box.X, sy, box.W, box.H, toFbColor(box.Background));
        paintBorders(c, box, ox + box.X, sy);
        if (box.Kind == layout::BoxKind::Image) drawPicture(c, ox + box.X, sy, box.Img);
        // 7. Lines; spans are not culled one by one.
        for (const layout::Line& line : box.Lines) {
            for (const layout::Span& s : line.Spans)
                paintSpan(c, s, ox + s.X, oy + s.Y - scrollTop);
        }
    }
    // 8. Children, in paint order.
    for (const auto& child : box.Children) {
        if (child) paintBoxIn(c, *child, ox, oy, scrollTop, viewportH, false);
    }
}

}  // namespace

Color toFbColor(const css::Color& c) {
    return 0xFF000000u | uint32_t{c.R} << 16 | uint32_t{c.G} << 8 | uint32_t{c.B};
}

void paintBox(wm::Canvas& c, const layout::Box& box, int64_t ox, int64_t oy, int64_t scrollTop,
              int64_t viewportH) {
    paintBoxIn(c, box, ox, oy, scrollTop, viewportH, false);
}

void paintBorders(wm::Canvas& c, const layout::Box& box, int64_t x, int64_t y) {
    if (box.BorderColor.A == 0) return;
    const Color col = toFbColor(box.BorderColor);
    if (box.BorderT > 0) fill(c, x, y, box.W, box.BorderT, col);
    if (box.BorderB > 0) fill(c, x, y + box.H - box.BorderB, box.W, box.BorderB, col);
    if (box.BorderL > 0) fill(c, x, y, box.BorderL, box.H, col);
    if (box.BorderR > 0) fill(c, x + box.W - box.BorderR, y, box.BorderR, box.H, col);
}

void drawLockGlyph(wm::Canvas& c, int x, int y, Color col, bool secure) {
    c.FillRect(x, y + 4, 6, 5, col);
    c.FillRect(x + 1, y + 1, 4, 1, col);
    c.FillRect(x + 1, y + 1, 1, 3, col);
    if (secure) {
        c.FillRect(x + 4, y + 1, 1, 3, col);
    } else {
        c.FillRect(x + 4, y, 1, 2, col);
    }
}

void paintViewSource(const browserApp& b, wm::Canvas& c, int x, int y, int w, int h) {
    const int64_t first = std::max<int64_t>(b.top / 10, 0);
    std::string_view rest = b.lastBody;
    int64_t line = 0;
    int64_t k = 0;
    while (true) {
        const size_t nl = rest.find('\n');
        if (line >= first) {
            if (int64_t{y} + 10 * (k + 1) > int64_t{y} + h) break;
            c.Text(x, static_cast<int>(y + 10 * k), deskenv::TruncHard(rest.substr(0, nl), w / 8),
                   kSourceText, 1);
            k++;
        }
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
        line++;
    }
}

void paintFindHighlights(const browserApp& b, wm::Canvas& c, int64_t x, int64_t y) {
    for (size_t i = 0; i < b.findMatches.size(); i++) {
        const findMatch& m = b.findMatches[i];
        if (m.Y - b.top + m.H < 0 || m.Y - b.top > b.viewportH) continue;
        const int64_t mx = x + m.X, my = y + m.Y - b.top;
        fill(c, mx, my, m.W, m.H, static_cast<int64_t>(i) == b.findIdx ? kFindCurrent : kFindMatch);
        if (near(mx, my))
            c.Text(static_cast<int>(mx), static_cast<int>(my), m.Text, kOverHighlight,
                   static_cast<int>(std::clamp<int64_t>(m.Scale, 1, kMaxScale)));
    }
}

}  // namespace zelko::nuvel::internal
