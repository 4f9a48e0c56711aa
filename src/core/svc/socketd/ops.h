#pragma once

// The operation numbers of "socketd", the socket manager; the service and its clients name them
// here.

#include <cstdint>

namespace zelko::svc::ops::socketmgr {

inline constexpr uint32_t kListen = 930;
inline constexpr uint32_t kConnect = 931;
inline constexpr uint32_t kSend = 932;
inline constexpr uint32_t kReceive = 933;
inline constexpr uint32_t kClose = 934;
inline constexpr uint32_t kList = 935;

}  // namespace zelko::svc::ops::socketmgr
