#pragma once

// The operation numbers of "morv", the object store; the service and its clients name them
// here.

#include <cstdint>

namespace zelko::svc::ops::morv {

inline constexpr uint32_t kStatus = 970;  // the status, from the index as last built
inline constexpr uint32_t kStart = 971;   // starts the HTTP server and the background tasks
inline constexpr uint32_t kStop = 972;    // stops them
inline constexpr uint32_t kScrub = 973;   // checks every object against its digest
inline constexpr uint32_t kAsOf = 974;    // every bucket as of a time (Unix seconds)

}  // namespace zelko::svc::ops::morv
