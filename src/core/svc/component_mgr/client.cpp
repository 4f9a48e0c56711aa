/*
 * Turns each method into one request to the same service and lets callFor decode the reply into
 * the type the method returns. The client holds only a borrowed caller, so calls do not depend on
 * each other here; any lasting effect is in the service's table.
 */
#include "core/svc/component_mgr/client.h"

namespace zelko::svc {

namespace {
constexpr std::string_view kService = "component_mgr";
}

base::Result<std::vector<Component>> ComponentClient::List() {
    return callFor<std::vector<Component>>(caller_, kService, request(ops::componentmgr::kList));
}

base::Result<Component> ComponentClient::Info(std::string_view name) {
    return callFor<Component>(caller_, kService,
                              request(ops::componentmgr::kInfo, std::string(name)));
}

base::Result<std::string> ComponentClient::Start(std::string_view name) {
    return callFor<std::string>(caller_, kService,
                                request(ops::componentmgr::kStart, std::string(name)));
}

base::Result<std::string> ComponentClient::Stop(std::string_view name) {
    return callFor<std::string>(caller_, kService,
                                request(ops::componentmgr::kStop, std::string(name)));
}

// The state in `c` counts only when its name is new to the service.
base::Result<std::string> ComponentClient::Resolve(const Component& c) {
    return callFor<std::string>(caller_, kService, request(ops::componentmgr::kResolve, c));
}

base::Result<std::string> ComponentClient::Runtime(const Component& c) {
    return callFor<std::string>(caller_, kService, request(ops::componentmgr::kRuntime, c));
}

}  // namespace zelko::svc
