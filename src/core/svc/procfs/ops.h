#pragma once

// The operation numbers of "procfs", the synthetic /proc and /sys tree; the service and its clients
// name them here.

#include <array>
#include <cstdint>

namespace zelko::svc::ops::procfs {

inline constexpr uint32_t kRead = 800;  // a file's text
inline constexpr uint32_t kList = 801;  // a directory's names

// The operations that change nothing, which a read-only grant lets through.
inline constexpr std::array<uint32_t, 2> kReads = {kRead, kList};

}  // namespace zelko::svc::ops::procfs
