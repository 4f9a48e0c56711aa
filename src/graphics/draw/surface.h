#pragma once

// The software 2-D engine's unit of off-screen drawing: a block of straight-alpha RGBA
// pixels that the desktop and the applications draw into and then copy onto a Target (the
// screen FB or a window canvas). One blending rule, SetBlend, is the only alpha blend of the
// package. Nothing here is locked: a Surface belongs to one task at a time.

#include <cstdint>
#include <string_view>
#include <vector>

#include "graphics/framebuffer/framebuffer.h"
#include "graphics/image/image.h"

namespace zelko::draw {

using framebuffer::Target;

// Four straight-alpha channels; the zero value is transparent black.
struct Color {
    uint8_t R = 0, G = 0, B = 0, A = 0;
    bool operator==(const Color&) const = default;
};

// The opaque framebuffer colour 0xFF000000 | R<<16 | G<<8 | B (the alpha is dropped).
constexpr framebuffer::Color ToFB(Color c) {
    return framebuffer::RGB(c.R, c.G, c.B);
}

class Surface {
  public:
    Surface() = default;
    // w × h transparent black pixels (a negative side counts as 0).
    Surface(int w, int h);

    int W = 0, H = 0;

    // Pixels outside 0 ≤ x < W, 0 ≤ y < H are ignored by every operation.
    void Set(int x, int y, Color c);
    Color At(int x, int y) const;
    void Fill(Color c);
    void FillRect(int x, int y, int w, int h, Color c);
    // a = 255 replaces, a = 0 leaves the pixel alone, else each channel becomes
    // (s·a + d·(255 − a)) / 255 and the alpha 255.
    void SetBlend(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    void FillRectBlend(int x, int y, int w, int h, Color c);
    void BlitSurface(const Surface& src, int x, int y);
    void BlitMul(const Surface& src, int x, int y);
    // Every pixel of alpha above 0 onto the target, opaque.
    void Blit(Target& t, int x, int y) const;
    void DrawRGBA(const image::RGBA& img, int x, int y);

    std::vector<Color>& Pix() { return pix_; }
    const std::vector<Color>& Pix() const { return pix_; }

  private:
    std::vector<Color> pix_;
};

inline Surface NewSurface(int w, int h) {
    return Surface(w, h);
}

// Per channel, alpha included: a + (b − a)·t truncated toward zero.
Color LerpColor(Color a, Color b, double t);
// Framebuffer colours: t clamped to 0..1, channels rounded, alpha 0xFF.
framebuffer::Color Lerp(framebuffer::Color a, framebuffer::Color b, double t);
// One FillRect of the FB per row, top to bottom.
void GradientV(framebuffer::FB& fb, int x, int y, int w, int h, framebuffer::Color top,
               framebuffer::Color bottom);
// A filled rounded rectangle, one FillRect a row.
void RoundedRect(framebuffer::FB& fb, int x, int y, int w, int h, int r, framebuffer::Color c);

}  // namespace zelko::draw
