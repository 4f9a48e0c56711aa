#pragma once

// What the router lets a caller that is not PID 1 itself do: which processes may use it, and
// which operations a child service may call.

#include <cstdint>
#include <string_view>

namespace zelko::svc {

// What a session process is to this program (base::SpawnOptions::tag): such a process may
// use the router.
inline constexpr std::string_view kSSHSessionTag = "ssh-session";

// Whether the service `caller` (a child service process of that name) may call operation `op`
// of `service`. Rule changes of "proxyd" open listening ports on the machine, so only the
// owner's sessions and the services granted it make them; every other operation is open.
bool ServiceMayCall(std::string_view caller, std::string_view service, uint32_t op);

}  // namespace zelko::svc
