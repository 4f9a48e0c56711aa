// Shapes, anti-aliasing, gradients and blur on a Surface. Hard-edged shapes write their
// colour as it is; anti-aliased, radial and blended ones go through the one blend rule.
// Every loop is cut to the surface first; a pixel outside it is never visited where that
// changes nothing, and visited without being written where the arithmetic of the pixels
// after it depends on it (the line's running intercept).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "graphics/draw/internal/pixel.h"
#include "graphics/draw/surface.h"

namespace zelko::draw {

using internal::ClipRect;
using internal::TruncInt;

namespace {

constexpr double kMaxLeadIn = 1 << 24;

using FillFn = void (Surface::*)(int x, int y, int w, int h, Color c);

// The pixels xa..xb (inclusive) of row y, written as they are.
void span(Surface& s, int64_t y, int64_t xa, int64_t xb, Color c) {
    if (y < 0 || y >= s.H) {
        return;
    }
    xa = std::max<int64_t>(xa, 0);
    xb = std::min<int64_t>(xb, int64_t{s.W} - 1);
    if (xa > xb) {
        return;
    }
    std::fill(s.Row(static_cast<int>(y)) + xa, s.Row(static_cast<int>(y)) + xb + 1, c);
}

// The rounded rectangle both fills share. A radius that does not fit twice into each side
// draws the plain rectangle. The corner runs start one column outside the bands they meet,
// so with the blending fill no pixel is blended twice.
void roundedRect(Surface& s, int x, int y, int w, int h, int r, Color c, FillFn fill) {
    if (r <= 0 || int64_t{w} < 2 * int64_t{r} || int64_t{h} < 2 * int64_t{r}) {
        (s.*fill)(x, y, w, h, c);
        return;
    }
    (s.*fill)(x + r, y, w - 2 * r, h, c);
    (s.*fill)(x, y + r, r, h - 2 * r, c);
    (s.*fill)(x + w - r, y + r, r, h - 2 * r, c);
    const int64_t r2 = int64_t{r} * r;
    for (int i = 0; i < r; ++i) {
        const int64_t e = r - i - 1;
        const int m = static_cast<int>(std::sqrt(static_cast<double>(r2 - e * e)));
        // m pixels of the corner's row beside the band, so that a corner never reaches past
        // the rectangle's sides.
        (s.*fill)(x + r - m, y + i, m, 1, c);
        (s.*fill)(x + w - r, y + i, m, 1, c);
        (s.*fill)(x + r - m, y + h - i - 1, m, 1, c);
        (s.*fill)(x + w - r, y + h - i - 1, m, 1, c);
    }
}

// x / n for the box filter's sums: a multiply and a shift where that is exact (every sum is
// at most 255·n, and 255·n² < 2^40 keeps the reciprocal's error below 1/n), a division
// otherwise.
class divider {
  public:
    explicit divider(uint64_t n)
        : n_(n), m_((uint64_t{1} << 40) / n + 1), exact_(n < 65536 && 255 * n * n < kOne) {}
    uint8_t operator()(uint64_t x) const {
        return static_cast<uint8_t>(exact_ ? (x * m_) >> 40 : x / n_);
    }

  private:
    static constexpr uint64_t kOne = uint64_t{1} << 40;
    uint64_t n_, m_;
    bool exact_;
};

int clampIndex(int64_t i, int n) {
    return static_cast<int>(std::clamp<int64_t>(i, 0, n - 1));
}

// One pass of the box filter over `lanes` runs of n pixels side by side, from `in` to
// `out`: pixel k of run j is at k·step + j. The sums start over positions −r..r with the
// edge pixels repeated, then slide by one pixel. A row is one run; the columns go all at
// once, so that every step reads and writes whole rows.
void boxPass(const Color* in, Color* out, int n, size_t step, int lanes, int r, const divider& div,
             std::vector<uint64_t>& sums) {
    sums.assign(4 * static_cast<size_t>(lanes), 0);
    auto add = [&](int64_t k, uint64_t weight) {
        const Color* p = in + static_cast<size_t>(k) * step;
        for (int j = 0; j < lanes; ++j) {
            uint64_t* sj = &sums[4 * static_cast<size_t>(j)];
            sj[0] += p[j].R * weight;
            sj[1] += p[j].G * weight;
            sj[2] += p[j].B * weight;
            sj[3] += p[j].A * weight;
        }
    };
    // Positions −r..−1 repeat the first pixel, positions n..r the last one.
    add(0, static_cast<uint64_t>(r));
    const int inside = static_cast<int>(std::min<int64_t>(r, n - 1));
    for (int k = 0; k <= inside; ++k) {
        add(k, 1);
    }
    if (int64_t{r} > n - 1) {
        add(n - 1, static_cast<uint64_t>(int64_t{r} - (n - 1)));
    }
    for (int k = 0; k < n; ++k) {
        Color* o = out + static_cast<size_t>(k) * step;
        const Color* enter = in + static_cast<size_t>(clampIndex(int64_t{k} + r + 1, n)) * step;
        const Color* leave = in + static_cast<size_t>(clampIndex(int64_t{k} - r, n)) * step;
        for (int j = 0; j < lanes; ++j) {
            uint64_t* sj = &sums[4 * static_cast<size_t>(j)];
            o[j] = Color{div(sj[0]), div(sj[1]), div(sj[2]), div(sj[3])};
            sj[0] = sj[0] + enter[j].R - leave[j].R;
            sj[1] = sj[1] + enter[j].G - leave[j].G;
            sj[2] = sj[2] + enter[j].B - leave[j].B;
            sj[3] = sj[3] + enter[j].A - leave[j].A;
        }
    }
}

}  // namespace

void Surface::Circle(int cx, int cy, int r, Color c) {
    int64_t x = 0, y = r, d = 3 - 2 * int64_t{r};
    while (x <= y) {
        for (const auto& [px, py] : {std::pair{x, y}, std::pair{y, x}}) {
            span(*this, cy + py, cx + px, cx + px, c);
            span(*this, cy + py, cx - px, cx - px, c);
            span(*this, cy - py, cx + px, cx + px, c);
            span(*this, cy - py, cx - px, cx - px, c);
        }
        if (d < 0) {
            d += 4 * x + 6;
        } else {
            d += 4 * (x - y) + 10;
            --y;
        }
        ++x;
    }
}

void Surface::FilledCircle(int cx, int cy, int r, Color c) {
    const int64_t r2 = int64_t{r} * r;
    const int64_t dy0 = std::max<int64_t>(-r, -int64_t{cy});
    const int64_t dy1 = std::min<int64_t>(r, int64_t{H} - 1 - cy);
    for (int64_t dy = dy0; dy <= dy1; ++dy) {
        const auto half = static_cast<int64_t>(std::sqrt(static_cast<double>(r2 - dy * dy)));
        span(*this, cy + dy, cx - half, cx + half, c);
    }
}

void Surface::Triangle(int x0, int y0, int x1, int y1, int x2, int y2, Color c) {
    std::pair<int, int> v[3] = {{x0, y0}, {x1, y1}, {x2, y2}};
    auto order = [&v](int i, int j) {
        if (v[i].second > v[j].second) {
            std::swap(v[i], v[j]);
        }
    };
    order(0, 1);
    order(1, 2);
    order(0, 1);
    const auto [xa, ya] = v[0];
    const auto [xb, yb] = v[1];
    const auto [xc, yc] = v[2];
    if (ya == yc) {
        return;
    }
    auto diff = [](int64_t a, int64_t b) { return static_cast<double>(a - b); };
    const int o = TruncInt(diff(xc, xa) * (diff(yb, ya) / diff(yc, ya)));
    const int64_t xs = int64_t{xa} + o;
    const int top = std::max(0, ya), bottom = std::min(H - 1, yc);
    if (ya != yb) {
        for (int y = top; y <= std::min(yb, bottom); ++y) {
            const double t = diff(y, ya) / diff(yb, ya);
            const int64_t e1 = TruncInt(o * t + xa), e2 = TruncInt(diff(xb, xa) * t + xa);
            span(*this, y, std::min(e1, e2), std::max(e1, e2), c);
        }
    }
    if (yb != yc) {
        for (int y = std::max(yb, top); y <= bottom; ++y) {
            const double t = diff(y, yb) / diff(yc, yb);
            const int64_t e1 = TruncInt(double(xs) + diff(xc, xs) * t);
            const int64_t e2 = TruncInt(diff(xc, xb) * t + xb);
            span(*this, y, std::min(e1, e2), std::max(e1, e2), c);
        }
    }
}

void Surface::Polygon(std::span<const Point> pts, Color c) {
    const size_t n = pts.size();
    if (n < 3) {
        return;
    }
    int lo = pts[0].Y, hi = pts[0].Y;
    for (const Point& p : pts) {
        lo = std::min(lo, p.Y);
        hi = std::max(hi, p.Y);
    }
    lo = std::max(lo, 0);
    hi = std::min(hi, H - 1);
    std::vector<int64_t> xs;
    xs.reserve(n);
    for (int y = lo; y <= hi; ++y) {
        xs.clear();
        for (size_t k = 0; k < n; ++k) {
            const int64_t x1 = pts[k].X, y1 = pts[k].Y;
            const int64_t x2 = pts[(k + 1) % n].X, y2 = pts[(k + 1) % n].Y;
            if (std::min(y1, y2) <= y && y < std::max(y1, y2)) {
                xs.push_back(x1 + (x2 - x1) * (y - y1) / (y2 - y1));
            }
        }
        // Crossings pair up in edge order, not sorted: an odd last one is dropped.
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            span(*this, y, std::min(xs[k], xs[k + 1]), std::max(xs[k], xs[k + 1]), c);
        }
    }
}

void Surface::RoundedRect(int x, int y, int w, int h, int r, Color c) {
    roundedRect(*this, x, y, w, h, r, c, &Surface::FillRect);
}

void Surface::RoundedRectBlend(int x, int y, int w, int h, int r, Color c) {
    roundedRect(*this, x, y, w, h, r, c, &Surface::FillRectBlend);
}

void Surface::LineAA(double x0, double y0, double x1, double y1, Color c) {
    const bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
    if (steep) {
        std::swap(x0, y0);
        std::swap(x1, y1);
    }
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const double gradient = x1 == x0 ? 1.0 : (y1 - y0) / (x1 - x0);
    auto frac = [](double v) { return v - std::floor(v); };
    // Along the major axis (x here) pixels lie in 0..major − 1, across it in 0..minor − 1.
    const int major = steep ? H : W, minor = steep ? W : H;
    auto plot = [&](double x, double y, double v) {
        if (!(x >= 0 && x < major && y >= 0 && y < minor)) {
            return;
        }
        const uint8_t a = internal::TruncByte(std::clamp(v, 0.0, 1.0) * c.A);
        const int px = static_cast<int>(x), py = static_cast<int>(y);
        if (steep) {
            internal::Blend(Row(px)[py], c.R, c.G, c.B, a);
        } else {
            internal::Blend(Row(py)[px], c.R, c.G, c.B, a);
        }
    };

    double xend = std::round(x0);
    double yend = y0 + gradient * (xend - x0);
    double xgap = 1 - frac(x0 + 0.5);
    plot(xend, std::floor(yend), (1 - frac(yend)) * xgap);
    plot(xend, std::floor(yend) + 1, frac(yend) * xgap);
    const double xpxl1 = xend;
    double intery = yend + gradient;

    xend = std::round(x1);
    yend = y1 + gradient * (xend - x1);
    xgap = frac(x1 + 0.5);
    plot(xend, std::floor(yend), (1 - frac(yend)) * xgap);
    plot(xend, std::floor(yend) + 1, frac(yend) * xgap);
    const double xpxl2 = xend;

    // Columns before the surface are still stepped through one by one: the intercept is a
    // running sum, and the pixels after them depend on its exact rounding. Past the
    // surface nothing more can be plotted. A lead-in longer than any screen (only absurd
    // coordinates make one) is stepped over in one addition, so that the loop stays bounded.
    double first = xpxl1 + 1;
    const double last = std::min(xpxl2 - 1, double(major) - 1);
    if (!(first <= last) || last < 0) {
        return;
    }
    if (first < -kMaxLeadIn) {
        intery += gradient * -first;
        first = 0;
    }
    for (auto x = static_cast<int64_t>(first); x <= static_cast<int64_t>(last); ++x) {
        if (x >= 0) {
            plot(double(x), std::floor(intery), 1 - frac(intery));
            plot(double(x), std::floor(intery) + 1, frac(intery));
        }
        intery += gradient;
    }
}

namespace {

// Blends c into every pixel of the box one pixel beyond the circle (cx, cy, r) with the
// alpha trunc(A · coverage(d)), d the distance from the pixel's centre to (cx, cy).
template <typename CoverageFn>
void discBlend(Surface& s, double cx, double cy, double r, Color c, CoverageFn coverage) {
    const int y0 = std::max(internal::FloorInt(cy - r - 1), 0);
    const int y1 = std::min(internal::CeilInt(cy + r + 1), s.H - 1);
    const int x0 = std::max(internal::FloorInt(cx - r - 1), 0);
    const int x1 = std::min(internal::CeilInt(cx + r + 1), s.W - 1);
    for (int py = y0; py <= y1; ++py) {
        Color* p = s.Row(py);
        for (int px = x0; px <= x1; ++px) {
            const double cov = coverage(std::hypot(px + 0.5 - cx, py + 0.5 - cy));
            if (cov > 0) {
                internal::Blend(p[px], c.R, c.G, c.B, static_cast<uint8_t>(cov * c.A));
            }
        }
    }
}

}  // namespace

void Surface::FilledCircleAA(double cx, double cy, double r, Color c) {
    discBlend(*this, cx, cy, r, c, [r](double d) { return std::clamp(r - d + 0.5, 0.0, 1.0); });
}

void Surface::RingAA(double cx, double cy, double r, double thickness, Color c) {
    discBlend(*this, cx, cy, r, c, [r, thickness](double d) {
        const double outer = std::clamp(r - d + 0.5, 0.0, 1.0);
        const double inner = std::clamp(d - (r - thickness) + 0.5, 0.0, 1.0);
        return outer * inner;
    });
}

void Surface::GradientLinear(int x, int y, int w, int h, Color top, Color bottom) {
    const internal::Clip vis = ClipRect(x, y, w, h, W, H);
    if (vis.Empty()) {
        return;
    }
    for (int yy = vis.y0; yy < vis.y1; ++yy) {
        const int i = yy - y;
        const double t = h > 1 ? double(i) / double(h - 1) : 0.0;
        std::fill(Row(yy) + vis.x0, Row(yy) + vis.x1, LerpColor(top, bottom, t));
    }
}

void Surface::GradientRadial(int cx, int cy, int r, Color inner, Color outer) {
    if (r < 1) {
        return;
    }
    auto visible = [](int64_t v, int n) { return v >= 0 && v < n; };
    const int64_t r2 = int64_t{r} * r;
    for (int64_t dy = 0; dy <= r; ++dy) {
        const bool below = visible(cy + dy, H), above = dy != 0 && visible(cy - dy, H);
        if (!below && !above) {
            continue;
        }
        for (int64_t dx = 0; dx <= r && dx * dx + dy * dy <= r2; ++dx) {
            const bool right = visible(cx + dx, W), left = dx != 0 && visible(cx - dx, W);
            if (!right && !left) {
                continue;
            }
            const Color k =
                LerpColor(inner, outer, std::sqrt(static_cast<double>(dx * dx + dy * dy)) / r);
            auto put = [&](int64_t px, int64_t py) {
                internal::Blend(Row(static_cast<int>(py))[px], k.R, k.G, k.B, k.A);
            };
            if (below && right) {
                put(cx + dx, cy + dy);
            }
            if (below && left) {
                put(cx - dx, cy + dy);
            }
            if (above && right) {
                put(cx + dx, cy - dy);
            }
            if (above && left) {
                put(cx - dx, cy - dy);
            }
        }
    }
}

void Surface::BoxBlur(int r) {
    if (r < 1 || W == 0 || H == 0) {
        return;
    }
    const divider div(2 * uint64_t(r) + 1);
    std::vector<Color> tmp(pix_.size());
    std::vector<uint64_t> sums;
    for (int y = 0; y < H; ++y) {
        boxPass(Row(y), tmp.data() + static_cast<size_t>(y) * W, W, 1, 1, r, div, sums);
    }
    boxPass(tmp.data(), pix_.data(), H, static_cast<size_t>(W), W, r, div, sums);
}

void Surface::DropShadow(int x, int y, int w, int h, int cr, int dx, int dy, int blur, Color c) {
    const int64_t p = 2 * int64_t{blur} + 4;
    if (w + p <= 0 || h + p <= 0) {
        return;
    }
    Surface scratch(static_cast<int>(w + p), static_cast<int>(h + p));
    roundedRect(scratch, blur + 2, blur + 2, w, h, cr, c, &Surface::FillRect);
    scratch.BoxBlur(blur);
    BlitSurface(scratch, x + dx - blur - 2, y + dy - blur - 2);
}

}  // namespace zelko::draw
