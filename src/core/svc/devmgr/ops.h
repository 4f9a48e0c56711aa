#pragma once

// The operation numbers of "devmgr", the device manager, and the records its operations carry;
// the service and its clients name them here.

#include <cstdint>
#include <string>

#include "base/json.h"

namespace zelko::svc::ops::devmgr {

inline constexpr uint32_t kDevices = 200;
inline constexpr uint32_t kDevice = 201;
inline constexpr uint32_t kSensors = 203;
inline constexpr uint32_t kPortRead = 204;
inline constexpr uint32_t kPortWrite = 205;
inline constexpr uint32_t kIRQs = 206;
inline constexpr uint32_t kPCI = 207;

}  // namespace zelko::svc::ops::devmgr

namespace zelko::svc {

struct DevInfo {
    std::string Name;
    std::string Type;
    std::string Driver;
    std::string State;
    int64_t Major = 0;
    int64_t Minor = 0;
    int64_t IRQ = 0;

    bool operator==(const DevInfo&) const = default;
};
ZELKO_JSON_FIELDS(DevInfo, (Name, "name"), (Type, "type"), (Driver, "driver"), (State, "state"),
                  (Major, "major"), (Minor, "minor"), (IRQ, "irq"))

struct SensorInfo {
    std::string Name;
    std::string Type;
    double Value = 0;
    std::string Unit;
    bool Alarm = false;

    bool operator==(const SensorInfo&) const = default;
};
ZELKO_JSON_FIELDS(SensorInfo, (Name, "name"), (Type, "type"), (Value, "value"), (Unit, "unit"),
                  (Alarm, "alarm"))

struct IRQInfo {
    int64_t Num = 0;
    std::string Name;
    int64_t Count = 0;
    bool Enabled = false;

    bool operator==(const IRQInfo&) const = default;
};
ZELKO_JSON_FIELDS(IRQInfo, (Num, "num"), (Name, "name"), (Count, "count"), (Enabled, "enabled"))

// Vendor, device and class are texts of hexadecimal digits.
struct PCIDev {
    int64_t Bus = 0;
    int64_t Dev = 0;
    int64_t Func = 0;
    std::string Vendor;
    std::string Device;
    std::string Class;

    bool operator==(const PCIDev&) const = default;
};
ZELKO_JSON_FIELDS(PCIDev, (Bus, "bus"), (Dev, "dev"), (Func, "func"), (Vendor, "vendor"),
                  (Device, "device"), (Class, "class"))

// The argument of PortWrite and the result of PortRead.
struct portValue {
    uint16_t Port = 0;
    uint8_t Value = 0;
};
ZELKO_JSON_FIELDS(portValue, (Port, "port"), (Value, "value"))

}  // namespace zelko::svc
