#include "graphics/draw/surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/draw/internal/pixel.h"

namespace zelko::draw {

using internal::ClipRect;
using internal::Mix;

namespace {

// The blend of one colour into a run of n pixels (0 < a < 255): the source products are
// taken once for the run.
void blendRun(Color* d, int n, Color c) {
    const uint32_t sr = uint32_t{c.R} * c.A, sg = uint32_t{c.G} * c.A, sb = uint32_t{c.B} * c.A;
    const uint32_t ia = 255u - c.A;
    for (int i = 0; i < n; ++i) {
        d[i].R = static_cast<uint8_t>(internal::Div255(sr + d[i].R * ia));
        d[i].G = static_cast<uint8_t>(internal::Div255(sg + d[i].G * ia));
        d[i].B = static_cast<uint8_t>(internal::Div255(sb + d[i].B * ia));
        d[i].A = 255;
    }
}

// SetBlend of each source pixel with its own alpha. Alpha 255 gives s·255/255 = s and alpha
// 0 gives d·255/255 = d, so the one formula covers both without a branch; only the
// destination's alpha needs the test.
void blendPixels(Color* __restrict d, const Color* __restrict s, int n) {
    for (int i = 0; i < n; ++i) {
        const uint8_t a = s[i].A;
        d[i].R = Mix(s[i].R, d[i].R, a);
        d[i].G = Mix(s[i].G, d[i].G, a);
        d[i].B = Mix(s[i].B, d[i].B, a);
        d[i].A = a == 0 ? d[i].A : 255;
    }
}

void mulPixels(Color* __restrict d, const Color* __restrict s, int n) {
    for (int i = 0; i < n; ++i) {
        d[i].R = static_cast<uint8_t>(internal::Div255(uint32_t{d[i].R} * s[i].R));
        d[i].G = static_cast<uint8_t>(internal::Div255(uint32_t{d[i].G} * s[i].G));
        d[i].B = static_cast<uint8_t>(internal::Div255(uint32_t{d[i].B} * s[i].B));
    }
}

// The framebuffer word of a pixel held as the bytes R, G, B, A: 0xFF, R, G, B.
inline uint32_t fbWord(const Color& p) {
    return 0xFF000000u | uint32_t{p.R} << 16 | uint32_t{p.G} << 8 | uint32_t{p.B};
}

// The source rectangle of a copy of a w × h picture to (x, y) that lands inside a W × H
// destination, in source coordinates.
internal::Clip sourceClip(int w, int h, int x, int y, int W, int H) {
    internal::Clip c = ClipRect(x, y, w, h, W, H);
    if (c.Empty()) {
        return {};
    }
    return {c.x0 - x, c.y0 - y, c.x1 - x, c.y1 - y};
}

}  // namespace

Surface::Surface(int w, int h)
    : W(std::max(w, 0)),
      H(std::max(h, 0)),
      pix_(static_cast<size_t>(std::max(w, 0)) * static_cast<size_t>(std::max(h, 0))) {}

void Surface::Set(int x, int y, Color c) {
    if (x < 0 || y < 0 || x >= W || y >= H) {
        return;
    }
    Row(y)[x] = c;
}

Color Surface::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= W || y >= H) {
        return {};
    }
    return Row(y)[x];
}

void Surface::Fill(Color c) {
    std::fill(pix_.begin(), pix_.end(), c);
}

void Surface::FillRect(int x, int y, int w, int h, Color c) {
    const internal::Clip r = ClipRect(x, y, w, h, W, H);
    if (r.Empty()) {
        return;
    }
    for (int yy = r.y0; yy < r.y1; ++yy) {
        std::fill_n(Row(yy) + r.x0, r.x1 - r.x0, c);
    }
}

void Surface::SetBlend(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (x < 0 || y < 0 || x >= W || y >= H) {
        return;
    }
    internal::Blend(Row(y)[x], r, g, b, a);
}

void Surface::FillRectBlend(int x, int y, int w, int h, Color c) {
    if (c.A == 0) {
        return;
    }
    if (c.A == 255) {
        FillRect(x, y, w, h, c);
        return;
    }
    const internal::Clip r = ClipRect(x, y, w, h, W, H);
    if (r.Empty()) {
        return;
    }
    for (int yy = r.y0; yy < r.y1; ++yy) {
        blendRun(Row(yy) + r.x0, r.x1 - r.x0, c);
    }
}

void Surface::BlitSurface(const Surface& src, int x, int y) {
    const internal::Clip s = sourceClip(src.W, src.H, x, y, W, H);
    for (int i = s.y0; i < s.y1; ++i) {
        blendPixels(Row(y + i) + (x + s.x0), src.Row(i) + s.x0, s.x1 - s.x0);
    }
}

void Surface::BlitMul(const Surface& src, int x, int y) {
    const internal::Clip s = sourceClip(src.W, src.H, x, y, W, H);
    for (int i = s.y0; i < s.y1; ++i) {
        mulPixels(Row(y + i) + (x + s.x0), src.Row(i) + s.x0, s.x1 - s.x0);
    }
}

void Surface::Blit(Target& t, int x, int y) const {
    // NOTE: onto the FB the rows go straight into its back buffer; the pixels written and
    // the dirty box are those of one Pixel call per pixel.
    if (auto* fb = dynamic_cast<framebuffer::FB*>(&t)) {
        const internal::Clip s = sourceClip(W, H, x, y, fb->W(), fb->H());
        uint8_t* buf = fb->BufBytes().data();
        const size_t stride = static_cast<size_t>(fb->Stride());
        int dx0 = s.x1, dx1 = s.x0, dy0 = s.y1, dy1 = s.y0;  // the box written, in source
        for (int i = s.y0; i < s.y1; ++i) {
            const Color* p = Row(i);
            int j0 = s.x0, j1 = s.x1;
            while (j0 < j1 && p[j0].A == 0) {
                ++j0;
            }
            while (j1 > j0 && p[j1 - 1].A == 0) {
                --j1;
            }
            if (j0 == j1) {
                continue;
            }
            auto* out = reinterpret_cast<uint32_t*>(buf + static_cast<size_t>(y + i) * stride);
            for (int j = j0; j < j1; ++j) {
                out[x + j] = p[j].A == 0 ? out[x + j] : fbWord(p[j]);
            }
            dx0 = std::min(dx0, j0);
            dx1 = std::max(dx1, j1);
            dy0 = std::min(dy0, i);
            dy1 = i + 1;
        }
        if (dx0 < dx1) {
            fb->MarkDirtyRect(x + dx0, y + dy0, x + dx1, y + dy1);
        }
        return;
    }
    const auto [tw, th] = t.Size();
    const internal::Clip s = sourceClip(W, H, x, y, tw, th);
    for (int i = s.y0; i < s.y1; ++i) {
        const Color* p = Row(i);
        for (int j = s.x0; j < s.x1; ++j) {
            if (p[j].A != 0) {
                t.Pixel(x + j, y + i, ToFB(p[j]));
            }
        }
    }
}

void Surface::DrawRGBA(const image::RGBA& img, int x, int y) {
    const internal::Clip s = sourceClip(img.W(), img.H(), x, y, W, H);
    for (int i = s.y0; i < s.y1; ++i) {
        std::memcpy(Row(y + i) + (x + s.x0), img.At(img.bounds.x0 + s.x0, img.bounds.y0 + i),
                    static_cast<size_t>(s.x1 - s.x0) * sizeof(Color));
    }
}

Color LerpColor(Color a, Color b, double t) {
    auto ch = [t](uint8_t from, uint8_t to) {
        return internal::TruncByte(from + (static_cast<double>(to) - from) * t);
    };
    return {ch(a.R, b.R), ch(a.G, b.G), ch(a.B, b.B), ch(a.A, b.A)};
}

framebuffer::Color Lerp(framebuffer::Color a, framebuffer::Color b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    auto ch = [t, a, b](int shift) {
        const double from = (a >> shift) & 0xFF, to = (b >> shift) & 0xFF;
        return static_cast<uint32_t>(from + (to - from) * t + 0.5) << shift;
    };
    return 0xFF000000u | ch(16) | ch(8) | ch(0);
}

void GradientV(framebuffer::FB& fb, int x, int y, int w, int h, framebuffer::Color top,
               framebuffer::Color bottom) {
    // Rows off the FB would fill nothing: only the visible ones are visited.
    const internal::Clip vis = ClipRect(x, y, w, h, fb.W(), fb.H());
    if (vis.Empty()) {
        return;
    }
    for (int yy = vis.y0; yy < vis.y1; ++yy) {
        const int i = yy - y;
        const double t = h < 2 ? 0.0 : double(i) / double(h - 1);
        fb.FillRect(x, yy, w, 1, Lerp(top, bottom, t));
    }
}

void RoundedRect(framebuffer::FB& fb, int x, int y, int w, int h, int r, framebuffer::Color c) {
    r = std::min({std::max(r, 0), w / 2, h / 2});
    const internal::Clip vis = ClipRect(x, y, w, h, fb.W(), fb.H());
    if (vis.Empty()) {
        return;
    }
    auto isqrt = [](int64_t n) { return n > 0 ? static_cast<int64_t>(std::sqrt(double(n))) : 0; };
    const int64_t r2 = int64_t{r} * r;
    for (int yy = vis.y0; yy < vis.y1; ++yy) {
        const int i = yy - y;
        int64_t k = 0;
        if (i < r) {
            k = r - isqrt(r2 - int64_t{r - i} * (r - i));
        } else if (i >= h - r) {
            const int64_t e = i - (h - r) + 1;
            k = r - isqrt(r2 - e * e);
        }
        fb.FillRect(static_cast<int>(x + k), yy, static_cast<int>(w - 2 * k), 1, c);
    }
}

}  // namespace zelko::draw
