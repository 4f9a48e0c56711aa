#include "web/raster/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace zelko::raster {
namespace {

bool sizeAllowed(int64_t w, int64_t h) {
    return w >= 1 && h >= 1 && w <= image::kMaxSide && h <= image::kMaxSide &&
           w * h <= image::kMaxPixels;
}

// The picture's size is bounded, so its pixels may be addressed with ints.
void fillRow(image::RGBA& img, int64_t y, int64_t x0, int64_t x1, Color c) {
    // Source-over with a uniform premultiplied colour, in 16-bit channels.
    constexpr uint32_t m = 0xffff;
    const uint32_t a = (m - uint32_t{c.A} * 0x101) * 0x101;
    const uint32_t src[4] = {uint32_t{c.R} * 0x101, uint32_t{c.G} * 0x101, uint32_t{c.B} * 0x101,
                             uint32_t{c.A} * 0x101};
    uint8_t* p = img.At(static_cast<int>(x0), static_cast<int>(y));
    for (int64_t x = x0; x < x1; ++x, p += 4) {
        for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>((p[k] * a / m + src[k]) >> 8);
    }
}

}  // namespace

Color FromCSS(css::Color c) {
    const uint32_t a = uint32_t{c.A} * 0x101;
    auto mul = [a](uint8_t v) {
        return static_cast<uint8_t>((uint32_t{v} * 0x101 * a / 0xffff) >> 8);
    };
    return Color{mul(c.R), mul(c.G), mul(c.B), c.A};
}

void FillRect(image::RGBA& img, int64_t x, int64_t y, int64_t w, int64_t h, Color c) {
    if (w <= 0 || h <= 0) return;
    // w and h are positive, so the far corner can only overflow upwards: saturate it.
    int64_t xe = 0, ye = 0;
    if (__builtin_add_overflow(x, w, &xe)) xe = INT64_MAX;
    if (__builtin_add_overflow(y, h, &ye)) ye = INT64_MAX;
    const int64_t x0 = std::max<int64_t>(x, img.bounds.x0);
    const int64_t y0 = std::max<int64_t>(y, img.bounds.y0);
    const int64_t x1 = std::min<int64_t>(xe, img.bounds.x1);
    const int64_t y1 = std::min<int64_t>(ye, img.bounds.y1);
    if (x0 >= x1 || y0 >= y1) return;
    for (int64_t row = y0; row < y1; ++row) fillRow(img, row, x0, x1, c);
}

void StrokeRect(image::RGBA& img, int64_t x, int64_t y, int64_t w, int64_t h, Color c) {
    if (w <= 0 || h <= 0) return;
    // The far row and column; past the int64 range they lie outside every picture.
    int64_t xl = 0, yl = 0;
    if (__builtin_add_overflow(x, w - 1, &xl)) xl = INT64_MAX;
    if (__builtin_add_overflow(y, h - 1, &yl)) yl = INT64_MAX;
    FillRect(img, x, y, w, 1, c);
    FillRect(img, x, yl, w, 1, c);
    FillRect(img, x, y, 1, h, c);
    FillRect(img, xl, y, 1, h, c);
}

void SetPixel(image::RGBA& img, int64_t x, int64_t y, Color c) {
    if (x < img.bounds.x0 || x >= img.bounds.x1 || y < img.bounds.y0 || y >= img.bounds.y1) return;
    uint8_t* p = img.At(static_cast<int>(x), static_cast<int>(y));
    p[0] = c.R;
    p[1] = c.G;
    p[2] = c.B;
    p[3] = c.A;
}

void DrawLine(image::RGBA& img, int x0, int y0, int x1, int y1, Color c) {
    // Bresenham's walk (error = dx + dy, x stepping when 2 × error ≥ dy, y when 2 × error ≤
    // dx) steps the major axis every iteration; after k major steps the minor axis has
    // stepped floor((2·minor·k + major) / (2·major)) times. That closed form lets the walk
    // start and stop where the major coordinate lies inside the picture, with the same pixels.
    const int64_t dx = std::llabs(int64_t{x1} - x0);
    const int64_t dy = std::llabs(int64_t{y1} - y0);
    const int64_t sx = x0 < x1 ? 1 : -1;
    const int64_t sy = y0 < y1 ? 1 : -1;
    if (dx == 0 && dy == 0) {
        SetPixel(img, x0, y0, c);
        return;
    }
    const bool xMajor = dx >= dy;
    const int64_t major = xMajor ? dx : dy;
    const int64_t minor = xMajor ? dy : dx;
    const int64_t m0 = xMajor ? x0 : y0;
    const int64_t ms = xMajor ? sx : sy;
    const int64_t lo = xMajor ? img.bounds.x0 : img.bounds.y0;
    const int64_t hi = xMajor ? img.bounds.x1 : img.bounds.y1;
    // Steps k in [0, major] with m0 + k·ms in [lo, hi).
    int64_t kLo = 0, kHi = major;
    if (ms > 0) {
        kLo = std::max(kLo, lo - m0);
        kHi = std::min(kHi, hi - 1 - m0);
    } else {
        kLo = std::max(kLo, m0 - (hi - 1));
        kHi = std::min(kHi, m0 - lo);
    }
    for (int64_t k = kLo; k <= kHi; ++k) {
        const __int128 num = static_cast<__int128>(2 * minor) * k + major;
        const int64_t j = static_cast<int64_t>(num / (2 * major));
        const int64_t mj = m0 + k * ms;
        const int64_t nj = (xMajor ? y0 : x0) + j * (xMajor ? sy : sx);
        if (xMajor) {
            SetPixel(img, mj, nj, c);
        } else {
            SetPixel(img, nj, mj, c);
        }
    }
}

void StrokePolyline(image::RGBA& img, const std::vector<Point>& points, Closed closed, Color c) {
    if (points.size() > kMaxPoints) return;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        DrawLine(img, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, c);
    }
    if (closed == Closed::Yes && points.size() >= 2) {
        DrawLine(img, points.back().x, points.back().y, points.front().x, points.front().y, c);
    }
}

void FillPolygon(image::RGBA& img, const std::vector<Point>& points, Color c) {
    if (points.size() < 3 || points.size() > kMaxPoints) return;
    int64_t minY = points[0].y, maxY = points[0].y;
    for (const Point& p : points) {
        minY = std::min<int64_t>(minY, p.y);
        maxY = std::max<int64_t>(maxY, p.y);
    }
    // Rows outside the picture would only be clipped away.
    minY = std::max<int64_t>(minY, img.bounds.y0);
    maxY = std::min<int64_t>(maxY, int64_t{img.bounds.y1} - 1);
    std::vector<int64_t> xs;
    for (int64_t y = minY; y <= maxY; ++y) {
        xs.clear();
        for (size_t i = 0; i < points.size(); ++i) {
            const Point& a = points[i];
            const Point& b = points[(i + 1) % points.size()];
            if (a.y == b.y) continue;
            if (y < std::min(a.y, b.y) || y >= std::max(a.y, b.y)) continue;
            const double t = static_cast<double>(y - a.y) / (static_cast<double>(b.y) - a.y);
            const double x = a.x + t * (static_cast<double>(b.x) - a.x);
            // Between a.x and b.x, so inside the int range.
            xs.push_back(static_cast<int64_t>(std::trunc(x)));
        }
        std::sort(xs.begin(), xs.end());
        for (size_t i = 0; i + 1 < xs.size(); i += 2)
            FillRect(img, xs[i], y, xs[i + 1] - xs[i] + 1, 1, c);
    }
}

namespace {

// Calls row(y, halfWidth) for each row of the ellipse that lies inside the picture.
template <typename Row>
void ellipseRows(const image::RGBA& img, int cy, int rx, int ry, Row row) {
    if (rx < 1 || ry < 1) return;
    const int64_t lo = std::max<int64_t>(-int64_t{ry}, int64_t{img.bounds.y0} - cy);
    const int64_t hi = std::min<int64_t>(ry, int64_t{img.bounds.y1} - 1 - cy);
    const double ry2 = static_cast<double>(ry) * ry;
    for (int64_t dy = lo; dy <= hi; ++dy) {
        const double t = 1.0 - static_cast<double>(dy) * static_cast<double>(dy) / ry2;
        if (t < 0) continue;
        // At most rx, so inside the int range.
        const int64_t half = static_cast<int64_t>(std::trunc(rx * std::sqrt(t)));
        row(int64_t{cy} + dy, half);
    }
}

}  // namespace

void FillEllipse(image::RGBA& img, int cx, int cy, int rx, int ry, Color c) {
    ellipseRows(img, cy, rx, ry, [&](int64_t y, int64_t half) {
        FillRect(img, int64_t{cx} - half, y, 2 * half + 1, 1, c);
    });
}

void StrokeEllipse(image::RGBA& img, int cx, int cy, int rx, int ry, Color c) {
    ellipseRows(img, cy, rx, ry, [&](int64_t y, int64_t half) {
        SetPixel(img, int64_t{cx} - half, y, c);
        SetPixel(img, int64_t{cx} + half, y, c);
    });
}

namespace {

// Nearest-neighbour sampling of `src` into a new w by h picture at (0, 0).
image::RGBA sample(const image::RGBA& src, int64_t w, int64_t h) {
    image::RGBA out = image::RGBA::New(static_cast<int>(w), static_cast<int>(h));
    const int64_t sw = src.W(), sh = src.H();
    for (int64_t y = 0; y < h; ++y) {
        const int sy = static_cast<int>(src.bounds.y0 + y * sh / h);
        for (int64_t x = 0; x < w; ++x) {
            const int sx = static_cast<int>(src.bounds.x0 + x * sw / w);
            const uint8_t* s = src.At(sx, sy);
            std::copy(s, s + 4, out.At(static_cast<int>(x), static_cast<int>(y)));
        }
    }
    return out;
}

}  // namespace

image::RGBA scaleDown(const image::RGBA& img, int maxW) {
    const int64_t w = img.W(), h = img.H();
    if (maxW <= 0 || maxW >= w || h <= 0) return img;
    const int64_t nh = std::max<int64_t>(1, int64_t{maxW} * h / w);
    return sample(img, maxW, nh);
}

image::RGBA scaleExact(const image::RGBA& img, int w, int h) {
    const int64_t nw = std::max(w, 1), nh = std::max(h, 1);
    if (img.W() == nw && img.H() == nh) return img;
    if (!sizeAllowed(nw, nh)) return newPlaceholderImage(1, 1, Color{});
    if (img.W() <= 0 || img.H() <= 0) return newPlaceholderImage(nw, nh, Color{});
    return sample(img, nw, nh);
}

image::RGBA newPlaceholderImage(int64_t w, int64_t h, Color c) {
    w = std::max<int64_t>(w, 1);
    h = std::max<int64_t>(h, 1);
    if (!sizeAllowed(w, h)) w = h = 1;
    image::RGBA out = image::RGBA::New(static_cast<int>(w), static_cast<int>(h));
    for (size_t i = 0; i < out.pix.size(); i += 4) {
        out.pix[i] = c.R;
        out.pix[i + 1] = c.G;
        out.pix[i + 2] = c.B;
        out.pix[i + 3] = c.A;
    }
    return out;
}

}  // namespace zelko::raster
