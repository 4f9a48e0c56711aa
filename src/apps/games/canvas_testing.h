#pragma once

// What the window games' tests share: an offscreen canvas, pixel reads and key events.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/wm/canvas_testing.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"

namespace zelko::games::testing {

using wm::testing::Screen;

// Evdev key codes.
inline constexpr uint16_t kW = 17, kR = 19, kU = 22, kA = 30, kS = 31, kD = 32;
inline constexpr uint16_t kUp = 103, kLeft = 105, kRight = 106, kDown = 108;

inline input::Event Press(uint16_t code) {
    return {input::kEvKey, code, 1};
}
inline input::Event Repeat(uint16_t code) {
    return {input::kEvKey, code, 2};
}
inline input::Event Release(uint16_t code) {
    return {input::kEvKey, code, 0};
}

// Whether the pixels of colour c in the text band at row y (8 × scale rows, from x to the
// right edge) are exactly those that drawing `text` there gives: the screen shows that text
// and nothing else in that colour on those rows. An empty text means none of colour c there.
inline ::testing::AssertionResult ShowsText(const Screen& s, int x, int y, std::string_view text,
                                            framebuffer::Color c, int scale = 1) {
    Screen ref(s.canvas.W, s.canvas.H);
    ref.canvas.Text(x, y, text, c, scale);
    for (int py = y; py < y + 8 * scale && py < s.canvas.H; py++)
        for (int px = x; px < s.canvas.W; px++)
            if ((s.At(px, py) == c) != (ref.At(px, py) == c))
                return ::testing::AssertionFailure()
                       << "not \"" << std::string(text) << "\" at (" << x << ", " << y
                       << "): pixel (" << px << ", " << py << ") differs";
    return ::testing::AssertionSuccess();
}

}  // namespace zelko::games::testing
