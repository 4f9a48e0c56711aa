#pragma once

// Tests only: an offscreen canvas and reads of its pixels.

#include <cstdint>
#include <memory>

#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"
#include "graphics/image/image.h"

namespace zelko::wm::testing {

// An offscreen FB cleared to 0 and a canvas over all of it.
struct Screen {
    Screen(int w, int h) : fb(framebuffer::FB::NewOffscreen(w, h)), canvas(fb.get(), 0, 0, w, h) {
        fb->Clear(0);
    }
    // The pixel as 0xAARRGGBB (the buffer holds blue, green, red, alpha).
    framebuffer::Color At(int x, int y) const {
        const uint8_t* p = fb->BufBytes().data() + static_cast<size_t>(y) * fb->Stride() +
                           static_cast<size_t>(x) * 4;
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
    // Whether any pixel of the rectangle has colour c.
    bool Any(int x, int y, int w, int h, framebuffer::Color c) const {
        for (int py = y; py < y + h; py++)
            for (int px = x; px < x + w; px++)
                if (At(px, py) == c) return true;
        return false;
    }
    std::unique_ptr<framebuffer::FB> fb;
    wm::Canvas canvas;
};

// A canvas of w × h over an FB of its own. shot() takes the picture it shows; at and count
// read that picture as opaque 0xffRRGGBB colours.
class ShotScreen {
  public:
    ShotScreen(int w, int h) : w_(w), h_(h), fb_(framebuffer::FB::NewOffscreen(w, h)) {}
    wm::Canvas canvas() { return wm::Canvas(fb_.get(), 0, 0, w_, h_); }
    void shot() { img_ = fb_->ToRGBA(); }
    uint32_t at(int x, int y) const {
        const uint8_t* p = img_.At(x, y);
        return 0xff000000u | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[2]};
    }
    int count(int x, int y, int w, int h, uint32_t c) const {
        int n = 0;
        for (int yy = y; yy < y + h; yy++) {
            for (int xx = x; xx < x + w; xx++) n += at(xx, yy) == c;
        }
        return n;
    }
    // The last shot.
    const image::RGBA& picture() const { return img_; }

  private:
    int w_, h_;
    std::unique_ptr<framebuffer::FB> fb_;
    image::RGBA img_;
};

}  // namespace zelko::wm::testing
