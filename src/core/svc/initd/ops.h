#pragma once

// The operation numbers of "initd", the unit manager; the service and its clients name them here.

#include <cstdint>
#include <string>

#include "base/json.h"

namespace zelko::svc::ops::initd {

inline constexpr uint32_t kList = 850;
inline constexpr uint32_t kStart = 851;
inline constexpr uint32_t kStop = 852;
inline constexpr uint32_t kStatus = 853;
inline constexpr uint32_t kEnable = 854;
inline constexpr uint32_t kDisable = 855;  // answered as Enable

}  // namespace zelko::svc::ops::initd

namespace zelko::svc {

// One row of the List reply.
struct svcInfo {
    std::string Name;
    std::string State;
    bool Enabled = false;
    std::string Desc;
};
ZELKO_JSON_FIELDS(svcInfo, (Name, "name"), (State, "state"), (Enabled, "enabled"), (Desc, "desc"))

}  // namespace zelko::svc
