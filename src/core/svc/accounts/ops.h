#pragma once

// The operation numbers of "sessionmgr", the session manager, and the records its operations
// carry; the service and its clients name them here. Adding an account answers kNotRootOrOwner
// to a caller that may not change the machine.

#include <cstdint>
#include <string>
#include <vector>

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

// One account. PassHash is never written to JSON and never leaves the manager in a reply.
struct UserInfo {
    std::string Name;
    int64_t UID = 0;
    int64_t GID = 0;
    std::string Home;
    std::string Shell;
    std::vector<std::string> Groups;
    std::string PassHash;

    bool operator==(const UserInfo&) const = default;
};
ZELKO_JSON_FIELDS(UserInfo, (Name, "name"), (UID, "uid"), (GID, "gid"), (Home, "home"),
                  (Shell, "shell"), (Groups, "groups"))

// The arguments of AddUser, ChangePassword and LogIn (and CheckPassword), keys in the order clients
// send them.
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
    std::string From;  // the address a remote login came from; empty for a local one
};
ZELKO_JSON_FIELDS(logInArg, (User, "user"), (Pass, "pass"), (From, "from", OmitEmpty))

}  // namespace zelko::svc
