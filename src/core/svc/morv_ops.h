#pragma once

// The operation numbers of "morv", the object store; the service and its clients name them
// here.

#include <cstdint>

namespace zelko::svc::ops::morv {

inline constexpr uint32_t kStart = 971;  // starts the HTTP server

}  // namespace zelko::svc::ops::morv
