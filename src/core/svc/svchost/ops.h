#pragma once

// The operation numbers of "svchost", PID 1's service host; the service and its clients name them
// here. 904 to 907 answer kNotRootOrOwner to a caller that may not change the machine.

#include <cstdint>
#include <string>

#include "base/json.h"

namespace zelko::svc::ops::svchost {

inline constexpr uint32_t kList = 900;      // the registered services
inline constexpr uint32_t kStopping = 901;  // marks the system as shutting down
inline constexpr uint32_t kKlog = 902;      // the kernel log
inline constexpr uint32_t kSnapshot = 903;  // the kernel's objects
inline constexpr uint32_t kShell = 904;     // runs one shell line
inline constexpr uint32_t kReboot = 905;
inline constexpr uint32_t kHalt = 906;
inline constexpr uint32_t kProvision = 907;  // creates the owner account

}  // namespace zelko::svc::ops::svchost

namespace zelko::svc {

// The argument of Provision, keys in the order clients send them.
struct ownerArg {
    std::string Pass;
    std::string User;
};
ZELKO_JSON_FIELDS(ownerArg, (Pass, "pass"), (User, "user"))

}  // namespace zelko::svc
