/*
 * Shrinks an image to fit a box, keeping its proportions, by copying the nearest source pixel
 * without blending; an image that already fits is returned at its own size.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "apps/media/internal/viewer.h"
#include "apps/media/media.h"

namespace zelko::mediaapps {

namespace internal {

fitted fitSize(int w, int h, int maxW, int maxH) {
    maxW = std::max(maxW, 1);
    maxH = std::max(maxH, 1);
    if (w <= maxW && h <= maxH) return {w, h};
    // The tighter side decides: 200x100 into 50x50 gives min(0.25, 0.5), so 50x25. A very flat
    // image could round down to 0, hence the minimum of 1 below.
    const double s = std::min(static_cast<double>(maxW) / w, static_cast<double>(maxH) / h);
    return {std::max(1, static_cast<int>(w * s)), std::max(1, static_cast<int>(h * s))};
}

}  // namespace internal

image::RGBA FitImage(const image::RGBA& img, int maxW, int maxH) {
    const int w = img.W(), h = img.H();
    if (w <= 0 || h <= 0) return img;
    const internal::fitted f = internal::fitSize(w, h, maxW, maxH);
    if (f.w == w && f.h == h) return img;
    image::RGBA out = image::RGBA::New(f.w, f.h);
    for (int y = 0; y < f.h; y++) {
        // Multiplied in 64 bits to avoid overflow. As y stays below f.h, the result stays below h.
        const int sy = img.bounds.y0 + static_cast<int>(int64_t{y} * h / f.h);
        uint8_t* row = out.At(0, y);
        for (int x = 0; x < f.w; x++) {
            const int sx = img.bounds.x0 + static_cast<int>(int64_t{x} * w / f.w);
            std::memcpy(row + static_cast<size_t>(x) * 4, img.At(sx, sy), 4);
        }
    }
    return out;
}

}  // namespace zelko::mediaapps
