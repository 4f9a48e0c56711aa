/*
 * Draws on a W × H rectangle of a framebuffer in coordinates local to that rectangle. Methods test
 * against W and H first and add the origin (ox_, oy_) only when they hand the work to the
 * framebuffer or font code. Without a framebuffer nothing is painted. View narrows the rectangle
 * for nested drawing, and RenderContent starts a window's drawing on a whole framebuffer.
 */
#include <algorithm>

#include "base/utf8.h"
#include "desktop/wm/window.h"
#include "graphics/font/face.h"
#include "graphics/font/font.h"

namespace zelko::wm {

// Sums are 64-bit because x + w can exceed an int. At x = −5 and w = 20 the columns 0 to 14 are
// filled; a negative size leaves nothing.
void Canvas::FillRect(int x, int y, int w, int h, Color c) {
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{x} + w, W);
    const int64_t y1 = std::min<int64_t>(int64_t{y} + h, H);
    if (fb_ == nullptr || x1 <= x0 || y1 <= y0) {
        return;
    }
    fb_->FillRect(static_cast<int>(x0) + ox_, static_cast<int>(y0) + oy_, static_cast<int>(x1 - x0),
                  static_cast<int>(y1 - y0), c);
}

void Canvas::Pixel(int x, int y, Color c) {
    if (fb_ != nullptr && x >= 0 && y >= 0 && x < W && y < H) {
        fb_->PutPixel(x + ox_, y + oy_, c);
    }
}

void Canvas::DrawImage(int x, int y, const image::RGBA* img) {
    if (fb_ == nullptr || img == nullptr) {
        return;
    }
    fb_->DrawImageClipped(x + ox_, y + oy_, *img, framebuffer::Box{ox_, oy_, ox_ + W, oy_ + H});
}

void Canvas::BlitFB(const framebuffer::FB* src, int x, int y) {
    if (fb_ == nullptr || src == nullptr) {
        return;
    }
    // With W = 100, a source 20 wide at x = 90 keeps 10 columns; from x = 100 on none are left.
    const int vw = int64_t{x} + src->W() > W ? W - x : src->W();
    const int vh = int64_t{y} + src->H() > H ? H - y : src->H();
    if (vw < 1 || vh < 1) {
        return;
    }
    if (vw < src->W() || vh < src->H()) {
        // A view over the visible top-left part; the source's buffer outlives it.
        auto view = framebuffer::FB::NewSharedView(
            std::span<uint8_t>(const_cast<uint8_t*>(src->BufBytes().data()),
                               src->BufBytes().size()),
            vw, vh, src->Stride());
        if (view == nullptr) {
            return;
        }
        fb_->BlitFrom(view.get(), x + ox_, y + oy_);
        return;
    }
    fb_->BlitFrom(src, x + ox_, y + oy_);
}

void Canvas::Text(int x, int y, std::string_view s, Color c, int scale) {
    if (scale < 1) {
        scale = 1;
    }
    const int cell = 8 * scale;
    int px = x, py = y;
    while (!s.empty()) {
        const base::utf8::Decoded d = base::utf8::DecodeRune(s);
        // Dropping at least one byte guarantees that the loop ends.
        s.remove_prefix(static_cast<size_t>(std::max(d.size, 1)));
        if (d.rune == U'\n') {
            px = x;
            py += cell;
            continue;
        }
        // Only whole cells are drawn. A skipped one still advances px, so later characters keep
        // their places.
        if (fb_ != nullptr && px >= 0 && py >= 0 && int64_t{px} + cell <= W &&
            int64_t{py} + cell <= H) {
            font::DrawChar(*fb_, px + ox_, py + oy_, d.rune, c, scale);
        }
        px += cell;
    }
}

int Canvas::TextProp(int x, int y, std::string_view s, Color c, font::Face* face) {
    if (face == nullptr) {
        Text(x, y, s, c, 1);
        return x + 8 * static_cast<int>(base::utf8::RuneCount(s));
    }
    const int lh = font::Height(face);
    int end = x;
    int i = 0;
    while (true) {
        const size_t nl = s.find('\n');
        const std::string_view line = s.substr(0, nl);
        const int64_t top = int64_t{y} + int64_t{i} * lh;
        if (top >= 0 && top + lh <= H && fb_ != nullptr) {
            // The result is converted back to canvas coordinates. A line that does not fit the
            // height is skipped and leaves end as it was, so the caller gets the end of the last
            // line drawn, or x.
            end = font::DrawStringFace(fb_, x + ox_, static_cast<int>(top) + oy_, line, c, face) -
                  ox_;
        }
        if (nl == std::string_view::npos) {
            break;
        }
        s.remove_prefix(nl + 1);
        i++;
    }
    return end;
}

// The view is cut to this canvas and can be empty. A negative x moves the origin to 0: View(−5, 0,
// 20, 10) is at most 15 wide.
Canvas Canvas::View(int x, int y, int w, int h) const {
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{x} + w, W);
    const int64_t y1 = std::min<int64_t>(int64_t{y} + h, H);
    const int vw = static_cast<int>(std::max<int64_t>(x1 - x0, 0));
    const int vh = static_cast<int>(std::max<int64_t>(y1 - y0, 0));
    return Canvas(fb_, ox_ + static_cast<int>(x0), oy_ + static_cast<int>(y0), vw, vh);
}

void RenderContent(framebuffer::FB& fb, Window* win) {
    if (win == nullptr || !win->Draw) {
        return;
    }
    Canvas c(&fb, 0, 0, fb.W(), fb.H());
    win->Draw(c);
}

}  // namespace zelko::wm
