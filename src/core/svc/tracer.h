#pragma once

// The service "traced": the trace buffer (stand-in until it is built).

#include <memory>

#include "core/svc/proto.h"

namespace zelko::svc {

std::unique_ptr<Service> NewTracer();

}  // namespace zelko::svc
