#pragma once

// Test helpers of the widget toolkit: an offscreen canvas, pixel reads, the pixels a text
// would ink, scripted key presses, and a widget that records what its parent does to it.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/ui/ui.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"

namespace zelko::ui::testing {

using Color = framebuffer::Color;
using Point = std::pair<int, int>;

// An offscreen FB cleared to 0 and a canvas over all of it.
struct Screen {
    explicit Screen(int w = 320, int h = 200)
        : fb(framebuffer::FB::NewOffscreen(w, h)), canvas(fb.get(), 0, 0, w, h) {
        fb->Clear(0);
    }
    std::unique_ptr<framebuffer::FB> fb;
    wm::Canvas canvas;
};

// The pixel as 0xAARRGGBB; the back buffer holds blue, green, red, alpha.
inline Color PixelAt(const framebuffer::FB& fb, int x, int y) {
    const uint8_t* p = fb.BufBytes().data() +
                       static_cast<size_t>(y) * static_cast<size_t>(fb.Stride()) +
                       static_cast<size_t>(x) * 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Every pixel of colour c, row by row.
inline std::vector<Point> PixelsOf(const framebuffer::FB& fb, Color c) {
    std::vector<Point> out;
    for (int y = 0; y < fb.H(); y++) {
        for (int x = 0; x < fb.W(); x++) {
            if (PixelAt(fb, x, y) == c) {
                out.emplace_back(x, y);
            }
        }
    }
    return out;
}

// A text placed on the screen.
struct Placed {
    int x = 0, y = 0;
    std::string text;
    int scale = 1;
};

// The pixels that the texts ink on a screen of the fb's size, row by row.
inline std::vector<Point> InkOf(const framebuffer::FB& like, const std::vector<Placed>& texts) {
    Screen s(like.W(), like.H());
    for (const Placed& t : texts) {
        s.canvas.Text(t.x, t.y, t.text, 0xFFFFFFFF, t.scale);
    }
    return PixelsOf(*s.fb, 0xFFFFFFFF);
}

// The pixels of the rectangle, row by row.
inline std::vector<Point> RectPixels(int x, int y, int w, int h) {
    std::vector<Point> out;
    for (int py = y; py < y + h; py++) {
        for (int px = x; px < x + w; px++) {
            out.emplace_back(px, py);
        }
    }
    return out;
}

// The sorted union of pixel lists.
inline std::vector<Point> Union(std::vector<std::vector<Point>> parts) {
    std::vector<Point> out;
    for (auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    std::sort(out.begin(), out.end(), [](Point a, Point b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Evdev codes the tests press by name.
inline constexpr uint16_t kBackspace = 14, kTab = 15, kR = 19, kEnter = 28, kLeftCtrl = 29, kS = 31,
                          kK = 37, kLeftShift = 42, kSpace = 57, kRightCtrl = 97, kUp = 103,
                          kLeft = 105, kRight = 106, kDown = 108, kA = 30, kV = 47;

inline input::Event KeyEvent(uint16_t code, int32_t value) {
    return input::Event{input::kEvKey, code, value};
}

// The key events that type `text` on the US layout: for each character its key's press and
// release, with Shift held around those that need it, and Enter for "\n". A character no key types
// fails the test.
inline std::vector<input::Event> Typing(std::string_view text) {
    std::vector<input::Event> out;
    for (const char ch : text) {
        if (ch == '\n') {
            out.push_back(KeyEvent(kEnter, 1));
            out.push_back(KeyEvent(kEnter, 0));
            continue;
        }
        bool found = false;
        for (uint16_t code = 1; code < 128 && !found; code++) {
            for (const bool shift : {false, true}) {
                const auto [r, ok] = input::Rune(code, shift);
                if (!ok || r != static_cast<unsigned char>(ch)) continue;
                if (shift) out.push_back(KeyEvent(kLeftShift, 1));
                out.push_back(KeyEvent(code, 1));
                out.push_back(KeyEvent(code, 0));
                if (shift) out.push_back(KeyEvent(kLeftShift, 0));
                found = true;
                break;
            }
        }
        EXPECT_TRUE(found) << "no key types '" << ch << "'";
    }
    return out;
}

// A widget that records its rectangle and the clicks offered to it, and consumes them or not.
class Probe final : public box {
  public:
    explicit Probe(bool consumes = false) : consumes_(consumes) {}

    bool Click(int px, int py) override {
        clicks.emplace_back(px, py);
        return consumes_;
    }
    void Draw(wm::Canvas&) override { draws++; }

    std::vector<Point> clicks;
    int draws = 0;

  private:
    bool consumes_;
};

}  // namespace zelko::ui::testing
