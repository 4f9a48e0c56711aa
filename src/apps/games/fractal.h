#pragma once

// The Mandelbrot set as an RGBA image of a view window on the complex plane, each pixel
// coloured by how many iterations its point took to escape.

#include <array>
#include <cstdint>

#include "graphics/image/image.h"

namespace zelko::games::fractal {

struct View {
    double CenterRe = 0, CenterIm = 0;  // the point at the image's centre
    double Scale = 0;                   // half the view's width on the real axis
    int MaxIter = 0;

    // A w × h image, every pixel opaque; nothing is computed when w or h is below 1. The
    // imaginary axis grows downwards with the real axis's scale per pixel.
    image::RGBA Render(int w, int h) const;
    // Re-centres on pixel (x, y) of a w × h render when both sides are above 0, then halves
    // Scale in every case.
    void ZoomAt(int x, int y, int w, int h);
    // The iterations of c = (re, im) before |z| passes 2, at most MaxIter.
    int escape(double re, double im) const;
};

// The colour of an iteration count n of at most max: black for n ≥ max.
std::array<uint8_t, 4> palette(int n, int max);

}  // namespace zelko::games::fractal
