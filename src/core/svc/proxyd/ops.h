#pragma once

// The operation numbers of "proxyd", the port-forwarding service; the service and its clients
// name them here. The numbers count within this service (containerd uses the same ones). Add
// and Remove answer kNotRootOrOwner to a caller that may not change the machine.

#include <array>
#include <cstdint>

namespace zelko::svc::ops::proxyd {

inline constexpr uint32_t kAdd = 910;     // a rule object: start forwarding
inline constexpr uint32_t kRemove = 911;  // a rule id: stop forwarding
inline constexpr uint32_t kList = 912;    // every rule with its counters

// The operations that change nothing, which a read-only grant lets through.
inline constexpr std::array<uint32_t, 1> kReads = {kList};

// The operations that change the forwarding rules: the router lets a child service call them
// only when it is granted them.
inline constexpr std::array<uint32_t, 2> kMutating = {kAdd, kRemove};

}  // namespace zelko::svc::ops::proxyd
