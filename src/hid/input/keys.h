#pragma once

// The evdev key codes the applications act on, by name.

#include <cstdint>

namespace zelko::input {

inline constexpr uint16_t kKeyEsc = 1, kKeyBackspace = 14, kKeyTab = 15, kKeyEnter = 28;
inline constexpr uint16_t kKeyLeftShift = 42, kKeyRightShift = 54, kKeyCapsLock = 58;
inline constexpr uint16_t kKeyKPEnter = 96, kKeyUp = 103, kKeyLeft = 105, kKeyRight = 106;
inline constexpr uint16_t kKeyDown = 108, kKeyDelete = 111;

}  // namespace zelko::input
