#pragma once

// The operation numbers of "sessionmgr", the session manager; the service and its clients name them
// here.

#include <cstdint>
#include <string>

#include "base/json.h"

namespace zelko::svc::ops::sessionmgr {

inline constexpr uint32_t kWhoAmI = 500;
inline constexpr uint32_t kListUsers = 501;
inline constexpr uint32_t kAddUser = 502;
inline constexpr uint32_t kChangePassword = 503;
inline constexpr uint32_t kLogIn = 504;
inline constexpr uint32_t kLock = 505;
// The password check of a remote login: argument as kLogIn's, the same waits after wrong
// passwords, but nobody is logged in here and the lock stays.
inline constexpr uint32_t kCheckPassword = 506;

}  // namespace zelko::svc::ops::sessionmgr

namespace zelko::svc {

// The arguments of AddUser, ChangePassword and LogIn (and CheckPassword), keys in the order clients send them.
struct addUserArg {
    std::string Name;
    std::string Pass;
};
ZELKO_JSON_FIELDS(addUserArg, (Name, "name"), (Pass, "pass"))

struct changePasswordArg {
    std::string New;
    std::string Old;
    std::string User;
};
ZELKO_JSON_FIELDS(changePasswordArg, (New, "new"), (Old, "old"), (User, "user"))

struct logInArg {
    std::string User;
    std::string Pass;
};
ZELKO_JSON_FIELDS(logInArg, (User, "user"), (Pass, "pass"))

}  // namespace zelko::svc
