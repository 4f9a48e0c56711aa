#include "apps/games/fractal.h"

#include <cstdint>
#include <vector>

namespace zelko::games::fractal {

namespace {

// Whether c lies in the main cardioid or the period-2 bulb, where the orbit of 0 is drawn to an
// attracting fixed point or 2-cycle and never escapes.
bool inCardioidOrBulb(double re, double im) {
    const double y2 = im * im;
    const double dx = re - 0.25;
    const double q = dx * dx + y2;
    if (q * (q + dx) <= 0.25 * y2) return true;
    const double bx = re + 1;
    return bx * bx + y2 <= 0.0625;
}

// Colour tables above this many entries are not made: the colour is computed per pixel.
constexpr int kMaxTable = 1 << 16;

}  // namespace

// Counts the iterations of z = z² + c before |z|² passes 4. Two short cuts give the count
// the plain loop would, sooner: points of the cardioid and the bulb are known not to escape,
// and an orbit that comes back to a value it held before is periodic (the iteration is
// deterministic), so it cannot escape either. Either way the answer is MaxIter.
int View::escape(double re, double im) const {
    if (MaxIter <= 0) return 0;
    if (inCardioidOrBulb(re, im)) return MaxIter;
    double zr = 0, zi = 0;
    double seenR = 0, seenI = 0;  // the orbit's value at the last power of two
    int n = 0;
    int64_t period = 1;  // 64 bits: with MaxIter near the int limit it doubles past it
    while (n < MaxIter) {
        if (zr * zr + zi * zi > 4) break;
        const double nr = zr * zr - zi * zi + re;
        zi = 2 * zr * zi + im;
        zr = nr;
        n++;
        if (zr == seenR && zi == seenI) return MaxIter;
        if (n == period) {
            seenR = zr;
            seenI = zi;
            period *= 2;
        }
    }
    return n;
}

std::array<uint8_t, 4> palette(int n, int max) {
    if (n >= max) return {0, 0, 0, 255};
    const double t = static_cast<double>(n) / max, u = 1 - t;
    return {static_cast<uint8_t>(9 * u * t * t * t * 255),
            static_cast<uint8_t>(15 * u * u * t * t * 255),
            static_cast<uint8_t>(8.5 * u * u * u * t * 255), 255};
}

image::RGBA View::Render(int w, int h) const {
    if (w < 1 || h < 1) return image::RGBA::New(0, 0);
    image::RGBA img = image::RGBA::New(w, h);
    // Every count from 0 to MaxIter gets its colour once, not once a pixel.
    std::vector<std::array<uint8_t, 4>> colours;
    if (MaxIter >= 0 && MaxIter <= kMaxTable) {
        colours.resize(static_cast<size_t>(MaxIter) + 1);
        for (int n = 0; n <= MaxIter; n++) colours[static_cast<size_t>(n)] = palette(n, MaxIter);
    }
    const double aspect = static_cast<double>(h) / w;
    for (int y = 0; y < h; y++) {
        const double im = CenterIm + (2.0 * y / h - 1) * Scale * aspect;
        uint8_t* p = img.At(0, y);
        for (int x = 0; x < w; x++, p += 4) {
            const double re = CenterRe + (2.0 * x / w - 1) * Scale;
            const int n = escape(re, im);
            const auto c = colours.empty() ? palette(n, MaxIter) : colours[static_cast<size_t>(n)];
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = c[3];
        }
    }
    return img;
}

void View::ZoomAt(int x, int y, int w, int h) {
    if (w > 0 && h > 0) {
        CenterRe += (2.0 * x / w - 1) * Scale;
        CenterIm += (2.0 * y / h - 1) * Scale * (static_cast<double>(h) / w);
    }
    Scale /= 2;
}

}  // namespace zelko::games::fractal
