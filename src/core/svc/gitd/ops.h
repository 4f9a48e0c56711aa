#pragma once

// The operation numbers of "gitd", the repository server; the service and its clients name
// them here.

#include <cstdint>

namespace zelko::svc::ops::gitd {

inline constexpr uint32_t kStatus = 980;  // the server's state
inline constexpr uint32_t kStart = 981;   // starts the repository server
inline constexpr uint32_t kStop = 982;    // closes the listener

}  // namespace zelko::svc::ops::gitd
