#pragma once

// The typed client of "initd": the units, one unit's record, and starting, stopping,
// enabling and disabling a unit. Each a Result whose error text is the unit manager's refusal
// word for word (a result that does not decode: code Malformed).

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/svc/initd/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class InitDClient {
  public:
    // `caller` must outlive the client.
    explicit InitDClient(Caller& caller) : caller_(caller) {}

    // Every unit, by name.
    base::Result<std::vector<svcInfo>> List();
    base::Result<ManagedService> Status(std::string_view unit);
    // Each gives the manager's line, such as "Started cups".
    base::Result<std::string> Start(std::string_view unit);
    base::Result<std::string> Stop(std::string_view unit);
    base::Result<std::string> Enable(std::string_view unit);
    base::Result<std::string> Disable(std::string_view unit);

  private:
    Caller& caller_;
};

}  // namespace zelko::svc
