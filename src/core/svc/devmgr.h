#pragma once

// The service "devmgr": the device manager (stand-in until it is built).

#include <memory>

#include "core/svc/proto.h"

namespace zelko::svc {

std::unique_ptr<Service> NewDevMgr();

}  // namespace zelko::svc
