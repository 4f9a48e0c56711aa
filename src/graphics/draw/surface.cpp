#include "graphics/draw/surface.h"

#include <algorithm>

namespace zelko::draw {

Surface::Surface(int w, int h)
    : W(std::max(w, 0)),
      H(std::max(h, 0)),
      pix_(static_cast<size_t>(std::max(w, 0)) * static_cast<size_t>(std::max(h, 0))) {}

void Surface::Set(int x, int y, Color c) {
    if (x < 0 || y < 0 || x >= W || y >= H) {
        return;
    }
    pix_[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)] = c;
}

Color Surface::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= W || y >= H) {
        return {};
    }
    return pix_[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)];
}

void Surface::Fill(Color c) {
    std::fill(pix_.begin(), pix_.end(), c);
}

void Surface::SetBlend(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (x < 0 || y < 0 || x >= W || y >= H || a == 0) {
        return;
    }
    Color& d = pix_[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)];
    if (a == 255) {
        d = Color{r, g, b, 255};
        return;
    }
    const unsigned ia = 255u - a;
    d.R = static_cast<uint8_t>((unsigned{r} * a + unsigned{d.R} * ia) / 255u);
    d.G = static_cast<uint8_t>((unsigned{g} * a + unsigned{d.G} * ia) / 255u);
    d.B = static_cast<uint8_t>((unsigned{b} * a + unsigned{d.B} * ia) / 255u);
    d.A = 255;
}

}  // namespace zelko::draw
