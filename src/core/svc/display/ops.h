#pragma once

// The operation numbers of "display", the display server; the service and its clients name them
// here.

#include <cstdint>

namespace zelko::svc::ops::display {

inline constexpr uint32_t kListWindows = 400;
inline constexpr uint32_t kOpenWindow = 401;
inline constexpr uint32_t kCloseWindow = 402;
inline constexpr uint32_t kFocusWindow = 403;
inline constexpr uint32_t kResizeWindow = 404;
inline constexpr uint32_t kListDesktops = 405;
inline constexpr uint32_t kAddDesktop = 406;
inline constexpr uint32_t kSwitchDesktop = 407;
inline constexpr uint32_t kScreen = 408;
inline constexpr uint32_t kCopy = 409;
inline constexpr uint32_t kPaste = 410;
inline constexpr uint32_t kWhiteThenBlank = 411;

}  // namespace zelko::svc::ops::display
