#pragma once

// The operation numbers of "devmgr", the device manager; the service and its clients name them
// here.

#include <cstdint>

namespace zelko::svc::ops::devmgr {

inline constexpr uint32_t kDevices = 200;
inline constexpr uint32_t kDevice = 201;
inline constexpr uint32_t kSensors = 203;
inline constexpr uint32_t kPortRead = 204;
inline constexpr uint32_t kPortWrite = 205;
inline constexpr uint32_t kIRQs = 206;
inline constexpr uint32_t kPCI = 207;

}  // namespace zelko::svc::ops::devmgr
