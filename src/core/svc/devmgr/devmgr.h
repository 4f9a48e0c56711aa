#pragma once

// The service "devmgr": the machine the program runs on, read afresh from the kernel's files
// at every request (sysfs class devices, hardware-monitor sensors, interrupt counters, PCI
// functions), and single-byte reads and writes of I/O ports through the port device.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/svc/devmgr/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

// Where the kernel's files are read from.
struct DevMgrPaths {
    std::string sys = "/sys";
    std::string proc = "/proc";
    std::string port = "/dev/port";
};

class DevMgr final : public Service {
  public:
    // The operations of ops.h. Unreadable sources give empty lists (JSON null); only the
    // port operations, an unknown device and an unknown operation fail.
    Msg Handle(Msg request) override;
    std::string Name() const override { return "devmgr"; }

  private:
    friend std::unique_ptr<DevMgr> NewDevMgr(DevMgrPaths paths);
    explicit DevMgr(DevMgrPaths paths) : paths_(std::move(paths)) {}

    std::vector<DevInfo> realDevices() const;
    std::vector<SensorInfo> realSensors() const;
    std::vector<IRQInfo> realIRQs() const;
    std::vector<PCIDev> realPCI() const;
    base::Result<uint8_t> portReadReal(uint16_t port) const;
    base::Result<void> portWriteReal(uint16_t port, uint8_t value) const;

    Msg device(const Msg& request) const;
    Msg portRead(const Msg& request) const;
    Msg portWrite(const Msg& request) const;

    // Fixed at construction; the handlers share nothing else, so no lock is taken.
    const DevMgrPaths paths_;
};

// Over the host's /sys, /proc and /dev/port.
std::unique_ptr<Service> NewDevMgr();
std::unique_ptr<DevMgr> NewDevMgr(DevMgrPaths paths);

}  // namespace zelko::svc
