#pragma once

// RGBA pictures: four bytes a pixel (red, green, blue, alpha, the colour channels
// premultiplied by alpha), rows `stride` bytes apart, addressed through their own rectangle;
// and their PNG form.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelko::image {

// A half-open rectangle [x0, x1) × [y0, y1).
struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    int Dx() const { return x1 - x0; }
    int Dy() const { return y1 - y0; }
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
    bool Contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    bool operator==(const Rect&) const = default;
};

struct RGBA {
    Rect bounds;
    int stride = 0;
    std::vector<uint8_t> pix;

    // A transparent picture over r (an empty one for an empty or inverted rectangle).
    static RGBA New(Rect r);
    static RGBA New(int w, int h) { return New(Rect{0, 0, w, h}); }

    int W() const { return bounds.Dx(); }
    int H() const { return bounds.Dy(); }
    // Byte offset of pixel (x, y), which must lie inside `bounds`.
    size_t Offset(int x, int y) const {
        return static_cast<size_t>(y - bounds.y0) * static_cast<size_t>(stride) +
               static_cast<size_t>(x - bounds.x0) * 4;
    }
    const uint8_t* At(int x, int y) const { return pix.data() + Offset(x, y); }
    uint8_t* At(int x, int y) { return pix.data() + Offset(x, y); }
};

// The largest picture a decoder accepts: 16384 pixels a side and 64 Mi pixels in all.
inline constexpr int64_t kMaxSide = 16384;
inline constexpr int64_t kMaxPixels = int64_t{64} << 20;

// Decodes a PNG of any colour type into an RGBA picture at (0, 0). Errors: "png: ..." for a
// damaged or truncated file, or one larger than the limits above.
[[nodiscard]] base::Result<RGBA> DecodePNG(std::string_view bytes);

// The PNG of a picture (8-bit RGBA, colour channels taken back out of premultiplication).
[[nodiscard]] base::Result<std::string> EncodePNG(const RGBA& img);

}  // namespace zelko::image
