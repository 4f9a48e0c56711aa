#pragma once

// The service "weatherd": the weather service (stand-in until it is built).

#include <memory>

#include "core/svc/proto.h"

namespace zelko::svc {

std::unique_ptr<Service> NewWeatherD();

}  // namespace zelko::svc
