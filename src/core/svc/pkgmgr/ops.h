#pragma once

// The operation numbers of "pkgmgr", the package manager; the service and its clients name
// them here.

#include <cstdint>

namespace zelko::svc::ops::pkgmgr {

inline constexpr uint32_t kInstall = 700;  // {"name"}: the package and its dependencies
inline constexpr uint32_t kRemove = 701;   // {"name"}
inline constexpr uint32_t kList = 702;     // what is installed
inline constexpr uint32_t kSearch = 703;   // the query as a JSON string
inline constexpr uint32_t kInfo = 704;     // the name as a JSON string

}  // namespace zelko::svc::ops::pkgmgr
