#pragma once

// The typed client of "devmgr": the machine's devices, sensors, interrupts and PCI functions,
// and single-byte port reads and writes. Each a Result whose error text is the device
// manager's refusal word for word.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/svc/devmgr/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class DevMgrClient {
  public:
    // `caller` must outlive the client.
    explicit DevMgrClient(Caller& caller) : caller_(caller) {}

    // The lists decode leniently: a result that is no list gives none, and a record that
    // decodes only in part keeps the fields that did.
    base::Result<std::vector<DevInfo>> Devices();
    base::Result<std::vector<SensorInfo>> Sensors();
    base::Result<std::vector<IRQInfo>> IRQs();
    base::Result<std::vector<PCIDev>> PCI();
    // The device named `name`; a result that does not decode: code Malformed.
    base::Result<DevInfo> Device(std::string_view name);
    // The byte at I/O port `port`, with the port it came from; a result that decodes only in
    // part keeps the fields that did.
    base::Result<portValue> PortRead(uint16_t port);
    base::Result<void> PortWrite(uint16_t port, uint8_t value);

  private:
    // The reply of a successful call.
    base::Result<Msg> exchange(Msg request);

    Caller& caller_;
};

}  // namespace zelko::svc
