#pragma once

// What the small applications' tests share: a window drawn on an offscreen canvas of its
// content size, and whether a text shows at a place in a colour.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/ui/ui_testing.h"
#include "desktop/wm/window.h"

namespace zelko::desktopgui::testing {

using ui::testing::PixelAt;

// The canvas a window's content gets: (W − 2) × (H − 27).
struct Content {
    explicit Content(const wm::Window& w) : screen(w.W - 2, w.H - 27) {}
    void Draw(wm::Window& w) { w.Draw(screen.canvas); }
    framebuffer::Color At(int x, int y) const { return PixelAt(*screen.fb, x, y); }
    int W() const { return screen.fb->W(); }
    int H() const { return screen.fb->H(); }
    ui::testing::Screen screen;
};

// Every pixel the bitmap text would ink at (x, y) has colour c.
inline ::testing::AssertionResult Shows(const Content& c, int x, int y, const std::string& text,
                                        framebuffer::Color col, int scale = 1) {
    const auto ink = ui::testing::InkOf(*c.screen.fb, {{x, y, text, scale}});
    if (ink.empty()) return ::testing::AssertionFailure() << "\"" << text << "\" inks nothing";
    for (auto [px, py] : ink) {
        if (c.At(px, py) != col) {
            return ::testing::AssertionFailure()
                   << "\"" << text << "\" at (" << x << ", " << y << "): pixel (" << px << ", "
                   << py << ") is " << std::hex << c.At(px, py) << ", not " << col;
        }
    }
    return ::testing::AssertionSuccess();
}

// The bitmap text at (x, y) in colour c and nothing else of that colour in its cells' band.
inline ::testing::AssertionResult ShowsExactly(const Content& c, int x, int y,
                                               const std::string& text, framebuffer::Color col,
                                               int scale = 1) {
    auto r = Shows(c, x, y, text, col, scale);
    if (!r) return r;
    const auto ink = ui::testing::InkOf(*c.screen.fb, {{x, y, text, scale}});
    size_t n = 0;
    for (int py = y; py < y + 8 * scale && py < c.H(); py++)
        for (int px = x; px < c.W(); px++) n += c.At(px, py) == col;
    if (n != ink.size()) {
        return ::testing::AssertionFailure()
               << "\"" << text << "\": " << n << " pixels of the colour in its band, text inks "
               << ink.size();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace zelko::desktopgui::testing
