#pragma once

// The operation numbers of "proxyd", the port-forwarding service; the service and its clients
// name them here. The numbers count within this service (containerd uses the same ones).

#include <cstdint>

namespace zelko::svc::ops::proxyd {

inline constexpr uint32_t kAdd = 910;     // a rule object: start forwarding
inline constexpr uint32_t kRemove = 911;  // a rule id: stop forwarding
inline constexpr uint32_t kList = 912;    // every rule with its counters

}  // namespace zelko::svc::ops::proxyd
