#pragma once

// The operation numbers of "crond", the cron table; the service and its clients name them here.

#include <cstdint>
#include <string>

#include "base/json.h"

namespace zelko::svc::ops::crond {

inline constexpr uint32_t kList = 860;
inline constexpr uint32_t kAdd = 861;
inline constexpr uint32_t kRemove = 862;

}  // namespace zelko::svc::ops::crond

namespace zelko::svc {

// The argument of Add, keys in the order clients send them; an empty user is "root".
struct cronAddArg {
    std::string User;
    std::string Schedule;
    std::string Command;
};
ZELKO_JSON_FIELDS(cronAddArg, (User, "user"), (Schedule, "schedule"), (Command, "command"))

}  // namespace zelko::svc
