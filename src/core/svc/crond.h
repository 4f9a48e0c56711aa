#pragma once

// The service "crond": the cron table (stand-in until it is built).

#include <memory>

#include "core/svc/proto.h"

namespace zelko::svc {

std::unique_ptr<Service> NewCronD();

}  // namespace zelko::svc
