#pragma once

// Tests only: a canvas over an FB in memory, with a margin around it in which a paint that
// leaks past the canvas shows, and readers of the colours it shows.

#include <cstdint>
#include <memory>

#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"
#include "graphics/image/image.h"

namespace zelko::nuvel::testing {

class Screen {
  public:
    static constexpr framebuffer::Color kUntouched = 0xff202020;

    // A canvas of w × h with `margin` pixels of FB on every side, all kUntouched.
    Screen(int w, int h, int margin = 0)
        : fb_(framebuffer::FB::NewOffscreen(w + 2 * margin, h + 2 * margin)),
          w_(w),
          h_(h),
          m_(margin) {
        fb_->Clear(kUntouched);
    }

    wm::Canvas canvas() { return wm::Canvas(fb_.get(), m_, m_, w_, h_); }
    // The colour at a canvas point, which may lie in the margin, as 0xffRRGGBB.
    framebuffer::Color at(int x, int y) const { return colourOf(fb_->ToRGBA(), x, y); }
    // How many pixels of the canvas rectangle show the colour.
    int count(int x, int y, int w, int h, framebuffer::Color c) const {
        const image::RGBA img = fb_->ToRGBA();
        int n = 0;
        for (int yy = y; yy < y + h; yy++) {
            for (int xx = x; xx < x + w; xx++) n += colourOf(img, xx, yy) == c;
        }
        return n;
    }

  private:
    framebuffer::Color colourOf(const image::RGBA& img, int x, int y) const {
        const uint8_t* p = img.At(x + m_, y + m_);
        return 0xff000000u | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[2]};
    }

    std::unique_ptr<framebuffer::FB> fb_;
    int w_, h_, m_;
};

}  // namespace zelko::nuvel::testing
