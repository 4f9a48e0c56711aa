#pragma once

// Tests only: an offscreen canvas, its pixels, and whether a text stands at a place in a
// colour, compared glyph pixel for glyph pixel with the same text drawn on a blank canvas.

#include <cstdint>
#include <memory>
#include <string_view>

#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::reminder::testing {

class Screen {
  public:
    Screen(int w, int h) : fb_(framebuffer::FB::NewOffscreen(w, h)), w_(w), h_(h) { fb_->Clear(0); }

    wm::Canvas canvas() { return wm::Canvas(fb_.get(), 0, 0, w_, h_); }
    int W() const { return w_; }
    int H() const { return h_; }

    // The pixel as 0xAARRGGBB.
    framebuffer::Color at(int x, int y) const { return pixel(*fb_, x, y); }
    // How many pixels of the rectangle show `c`.
    int count(int x, int y, int w, int h, framebuffer::Color c) const {
        int n = 0;
        for (int py = y; py < y + h; py++) {
            for (int px = x; px < x + w; px++) n += at(px, py) == c;
        }
        return n;
    }
    // Whether `text` stands at (x, y) in `c`: within its cells, exactly the pixels its glyphs
    // set show `c`, and the cell after it shows none.
    bool shows(int x, int y, std::string_view text, framebuffer::Color c) const {
        std::unique_ptr<framebuffer::FB> ref = framebuffer::FB::NewOffscreen(w_, h_);
        ref->Clear(0);
        wm::Canvas rc(ref.get(), 0, 0, w_, h_);
        rc.Text(x, y, text, c, 1);
        const int width = 8 * static_cast<int>(cells(text));
        bool any = false;
        for (int py = y; py < y + 8 && py < h_; py++) {
            for (int px = x; px < x + width + 8 && px < w_; px++) {
                const bool want = px < x + width && pixel(*ref, px, py) == c;
                if ((at(px, py) == c) != want) return false;
                any = any || want;
            }
        }
        return any;
    }

  private:
    static size_t cells(std::string_view s) {
        size_t n = 0;
        for (unsigned char b : s) n += (b & 0xc0) != 0x80;
        return n;
    }
    static framebuffer::Color pixel(const framebuffer::FB& fb, int x, int y) {
        const uint8_t* p = fb.BufBytes().data() + static_cast<size_t>(y) * fb.Stride() +
                           static_cast<size_t>(x) * 4;
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }

    std::unique_ptr<framebuffer::FB> fb_;
    int w_, h_;
};

}  // namespace zelko::reminder::testing
