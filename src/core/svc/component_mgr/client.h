#pragma once

// The typed client of "component_mgr": the component table's listing, manifests and states,
// each a Result whose error text is the service's (or the service host's) refusal word for
// word.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/svc/component_mgr/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class ComponentClient {
  public:
    // `caller` must outlive the client.
    explicit ComponentClient(Caller& caller) : caller_(caller) {}

    // Every component, by realm, then by name.
    base::Result<std::vector<Component>> List();
    base::Result<Component> Info(std::string_view name);
    // Start and Stop change the table's state only and give the service's word on it:
    // "component gitd started".
    base::Result<std::string> Start(std::string_view name);
    base::Result<std::string> Stop(std::string_view name);
    // Declares `c`, or updates the known component of its name.
    base::Result<std::string> Resolve(const Component& c);
    // Records that the component named in `c` runs, with c's realm ("core" when empty), process
    // id and object id.
    base::Result<std::string> Runtime(const Component& c);

  private:
    Caller& caller_;
};

}  // namespace zelko::svc
