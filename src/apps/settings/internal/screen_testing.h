#pragma once

// Tests only: an offscreen canvas for a window's content and the question whether a text
// stands somewhere in a colour.

#include <cstdint>
#include <memory>
#include <string_view>

#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::settings::testing {

class Screen {
  public:
    Screen(int w, int h) : fb_(framebuffer::FB::NewOffscreen(w, h)), w_(w), h_(h) {}
    wm::Canvas canvas() { return wm::Canvas(fb_.get(), 0, 0, w_, h_); }
    framebuffer::Color At(int x, int y) const {
        const uint8_t* p = fb_->BufBytes().data() + static_cast<size_t>(y) * fb_->Stride() +
                           static_cast<size_t>(x) * 4;
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
    // Whether every pixel the 8×8 text would ink at (x, y) has colour c (and there is one).
    bool Shows(int x, int y, std::string_view text, framebuffer::Color c, int scale = 1) const {
        auto ink = framebuffer::FB::NewOffscreen(w_, h_);
        ink->Clear(0);
        wm::Canvas(ink.get(), 0, 0, w_, h_).Text(x, y, text, 0xffffffff, scale);
        int inked = 0;
        for (int py = 0; py < h_; ++py) {
            for (int px = 0; px < w_; ++px) {
                const uint8_t* p = ink->BufBytes().data() +
                                   static_cast<size_t>(py) * ink->Stride() +
                                   static_cast<size_t>(px) * 4;
                if (p[0] == 0) continue;
                ++inked;
                if (At(px, py) != c) return false;
            }
        }
        return inked > 0;
    }

  private:
    std::unique_ptr<framebuffer::FB> fb_;
    int w_, h_;
};

}  // namespace zelko::settings::testing
