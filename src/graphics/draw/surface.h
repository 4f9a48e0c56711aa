#pragma once

// The software 2-D engine's unit of off-screen drawing: a block of straight-alpha RGBA
// pixels that the desktop and the applications draw into and then copy onto a Target (the
// screen FB or a window canvas). One blending rule, SetBlend, is the only alpha blend of the
// package. Nothing here is locked: a Surface belongs to one task at a time.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "graphics/framebuffer/framebuffer.h"
#include "graphics/image/image.h"

namespace zelko::draw {

using framebuffer::Target;

struct Transform;

// Four straight-alpha channels; the zero value is transparent black.
struct Color {
    uint8_t R = 0, G = 0, B = 0, A = 0;
    bool operator==(const Color&) const = default;
};

// The opaque framebuffer colour 0xFF000000 | R<<16 | G<<8 | B (the alpha is dropped).
constexpr framebuffer::Color ToFB(Color c) {
    return framebuffer::RGB(c.R, c.G, c.B);
}

// A vertex of a polygon.
struct Point {
    int X = 0, Y = 0;
    bool operator==(const Point&) const = default;
};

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
    // SetBlend of c's colour with c.A as alpha on every pixel of the rectangle.
    void FillRectBlend(int x, int y, int w, int h, Color c);
    // SetBlend of every source pixel, with its own alpha, at (x + j, y + i).
    void BlitSurface(const Surface& src, int x, int y);
    // Each destination R, G, B becomes destination · source / 255; alphas are untouched.
    void BlitMul(const Surface& src, int x, int y);
    // Every pixel of alpha above 0 onto the target, opaque.
    void Blit(Target& t, int x, int y) const;
    // The picture's bytes (premultiplied as the picture holds them) copied unblended.
    void DrawRGBA(const image::RGBA& img, int x, int y);

    // Hard-edged shapes, written as they are (shapes.cpp).
    void Circle(int cx, int cy, int r, Color c);
    void FilledCircle(int cx, int cy, int r, Color c);
    void Triangle(int x0, int y0, int x1, int y1, int x2, int y2, Color c);
    // Even-odd scan-line fill; fewer than three points draw nothing.
    void Polygon(std::span<const Point> pts, Color c);
    // A radius above half a side draws the plain rectangle; the corners stay inside it.
    void RoundedRect(int x, int y, int w, int h, int r, Color c);
    void RoundedRectBlend(int x, int y, int w, int h, int r, Color c);
    // Anti-aliased shapes, blended with c.A scaled by the coverage.
    void LineAA(double x0, double y0, double x1, double y1, Color c);
    void FilledCircleAA(double cx, double cy, double r, Color c);
    // Radii from r − thickness to r, soft on both sides.
    void RingAA(double cx, double cy, double r, double thickness, Color c);
    // One LerpColor a row from top to bottom, written as it is.
    void GradientLinear(int x, int y, int w, int h, Color top, Color bottom);
    // A disc coloured by the distance from its centre, blended; r < 1 draws nothing.
    void GradientRadial(int cx, int cy, int r, Color inner, Color outer);
    // A separable box filter of radius r over all four channels; r < 1 does nothing.
    void BoxBlur(int r);
    // The blurred rounded rectangle (x, y, w, h) moved by (dx, dy), blended.
    void DropShadow(int x, int y, int w, int h, int cr, int dx, int dy, int blur, Color c);

    // The source mapped through m, nearest-neighbour, blended; a singular m draws nothing
    // (transform.cpp).
    void DrawTransformed(const Surface& src, const Transform& m);

    std::vector<Color>& Pix() { return pix_; }
    const std::vector<Color>& Pix() const { return pix_; }
    // The W pixels of row y, which must lie in 0..H − 1.
    Color* Row(int y) { return pix_.data() + static_cast<size_t>(y) * static_cast<size_t>(W); }
    const Color* Row(int y) const {
        return pix_.data() + static_cast<size_t>(y) * static_cast<size_t>(W);
    }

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
