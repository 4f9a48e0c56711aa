#include "apps/games/fractal.h"

namespace zelko::games::fractal {

int View::escape(double re, double im) const {
    double zr = 0, zi = 0;
    int n = 0;
    while (n < MaxIter) {
        if (zr * zr + zi * zi > 4) break;
        const double nr = zr * zr - zi * zi + re;
        zi = 2 * zr * zi + im;
        zr = nr;
        n++;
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
    const double aspect = static_cast<double>(h) / w;
    for (int y = 0; y < h; y++) {
        const double im = CenterIm + (2.0 * y / h - 1) * Scale * aspect;
        for (int x = 0; x < w; x++) {
            const double re = CenterRe + (2.0 * x / w - 1) * Scale;
            const auto c = palette(escape(re, im), MaxIter);
            uint8_t* p = img.pix.data() + img.Offset(x, y);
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
