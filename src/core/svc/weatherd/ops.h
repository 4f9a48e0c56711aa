#pragma once

// The operation numbers of "weatherd", the weather service; the service and its clients name them
// here.

#include <cstdint>

namespace zelko::svc::ops::weatherd {

inline constexpr uint32_t kWeather = 875;

}  // namespace zelko::svc::ops::weatherd
