#pragma once

// What the window games' tests share: an offscreen canvas, pixel reads and key events.

#include <cstdint>
#include <memory>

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

}  // namespace zelko::games::testing
