#pragma once

// The operation numbers of "traced", the tracer; the service and its clients name them here.

#include <cstdint>

namespace zelko::svc::ops::tracer {

inline constexpr uint32_t kStart = 940;
inline constexpr uint32_t kStop = 941;
inline constexpr uint32_t kDump = 942;
inline constexpr uint32_t kClear = 943;
inline constexpr uint32_t kStats = 944;

}  // namespace zelko::svc::ops::tracer
