#pragma once

// The operation numbers of "procfs", the synthetic /proc and /sys tree; the service and its clients
// name them here.

#include <cstdint>

namespace zelko::svc::ops::procfs {

inline constexpr uint32_t kRead = 800;  // a file's text
inline constexpr uint32_t kList = 801;  // a directory's names

}  // namespace zelko::svc::ops::procfs
