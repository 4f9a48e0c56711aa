#pragma once

// The keys the window games share: presses and repeats count, W A S D and the arrows steer.

#include <cstdint>
#include <optional>

#include "hid/input/input.h"

namespace zelko::games::internal {

inline constexpr uint16_t kKeyR = 19, kKeyU = 22;

enum class Arrow { Left, Right, Up, Down };

// A press or a repeat of a key (a release does nothing in the games).
inline bool isPress(const input::Event& e) {
    return e.Type == input::kEvKey && (e.Value == 1 || e.Value == 2);
}

// The way a W A S D or arrow key points; nothing for other keys.
inline std::optional<Arrow> arrowOf(const input::Event& e) {
    switch (e.Code) {
        case 17:   // W
        case 103:  // Up
            return Arrow::Up;
        case 30:   // A
        case 105:  // Left
            return Arrow::Left;
        case 31:   // S
        case 108:  // Down
            return Arrow::Down;
        case 32:   // D
        case 106:  // Right
            return Arrow::Right;
        default:
            return std::nullopt;
    }
}

}  // namespace zelko::games::internal
