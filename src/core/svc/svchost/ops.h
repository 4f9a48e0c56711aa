#pragma once

// The operation numbers of "svchost", PID 1's service host; the service and its clients name them
// here. 904 to 907 answer kNotRootOrOwner to a caller that may not change the machine, except
// 904 for a line of a desktop shell session: there the session's token is the credential.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace zelko::svc::ops::svchost {

inline constexpr uint32_t kList = 900;      // the registered services
inline constexpr uint32_t kStopping = 901;  // marks the system as shutting down
inline constexpr uint32_t kKlog = 902;      // the kernel log
inline constexpr uint32_t kSnapshot = 903;  // the kernel's objects
inline constexpr uint32_t kShell = 904;     // runs one shell line
inline constexpr uint32_t kReboot = 905;
inline constexpr uint32_t kHalt = 906;
inline constexpr uint32_t kProvision = 907;   // creates the owner account
inline constexpr uint32_t kDeskLogin = 908;   // opens a desktop shell session
inline constexpr uint32_t kDeskLogout = 909;  // ends one
// Whether the login of a desktop shell session may change the machine (root or its owner)
inline constexpr uint32_t kDeskRights = 910;

// What 904 answers for a desktop session token that names no live session.
inline constexpr std::string_view kNotLoggedIn = "not logged in on the desktop";

}  // namespace zelko::svc::ops::svchost

namespace zelko::svc {

// The argument of Provision, keys in the order clients send them.
struct ownerArg {
    std::string Pass;
    std::string User;
};
ZELKO_JSON_FIELDS(ownerArg, (Pass, "pass"), (User, "user"))

// The argument of DeskLogin: the account that logged in on the screen.
struct deskLoginArg {
    std::string User;
    std::string Pass;
};
ZELKO_JSON_FIELDS(deskLoginArg, (User, "user"), (Pass, "pass"))

// The argument of a line for a desktop shell session: its token and the line.
struct deskShellArg {
    std::string Session;
    std::string Line;
};
ZELKO_JSON_FIELDS(deskShellArg, (Session, "session"), (Line, "line"))

}  // namespace zelko::svc
