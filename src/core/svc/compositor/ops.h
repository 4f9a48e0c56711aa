#pragma once

// The operation numbers of "compositor", the graphical desktop; the service and its clients
// name them here.

#include <cstdint>

namespace zelko::svc::ops::compositor {

inline constexpr uint32_t kLaunch = 968;
inline constexpr uint32_t kCatalogue = 969;
inline constexpr uint32_t kProcesses = 970;
inline constexpr uint32_t kKill = 971;

}  // namespace zelko::svc::ops::compositor
