#pragma once

// The operation numbers of "component_mgr", the component manager; the service and its clients name
// them here.

#include <cstdint>

namespace zelko::svc::ops::componentmgr {

inline constexpr uint32_t kList = 950;
inline constexpr uint32_t kResolve = 951;
inline constexpr uint32_t kStart = 952;
inline constexpr uint32_t kStop = 953;
inline constexpr uint32_t kInfo = 954;
inline constexpr uint32_t kRuntime = 955;

}  // namespace zelko::svc::ops::componentmgr
