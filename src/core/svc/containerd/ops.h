#pragma once

// The operation numbers of "containerd", the container manager; the service and its clients
// name them here.

#include <cstdint>

namespace zelko::svc::ops::containerd {

inline constexpr uint32_t kList = 910;     // every container record
inline constexpr uint32_t kCreate = 911;   // a new container from an image of the table
inline constexpr uint32_t kStart = 912;    // starts a container by reference
inline constexpr uint32_t kStop = 913;     // stops it (the real runtime only sends the kill)
inline constexpr uint32_t kRemove = 914;   // deletes a container that is not running
inline constexpr uint32_t kInspect = 915;  // one container record
inline constexpr uint32_t kExec = 916;     // runs a command in a running container
inline constexpr uint32_t kLogs = 917;     // what the container has written
inline constexpr uint32_t kImages = 920;   // every image row
inline constexpr uint32_t kPull = 921;     // fetches an image into the table

}  // namespace zelko::svc::ops::containerd
