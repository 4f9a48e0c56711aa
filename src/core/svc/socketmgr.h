#pragma once

// The service "socketd": the socket bookkeeping (stand-in until it is built).

#include <memory>

#include "core/svc/proto.h"

namespace zelko::svc {

std::unique_ptr<Service> NewSocketMgr();

}  // namespace zelko::svc
