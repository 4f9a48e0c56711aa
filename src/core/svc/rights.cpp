#include "core/svc/rights.h"

#include <map>
#include <set>

#include "core/svc/proxyd/ops.h"

namespace zelko::svc {

namespace {

// The operations a child service may call only when its name is granted them here.
struct guardedOps {
    std::set<uint32_t> ops;
    std::set<std::string_view> granted;  // service names
};

const std::map<std::string_view, guardedOps>& guarded() {
    static const std::map<std::string_view, guardedOps> table = {
        // No service of the system changes forwarding rules; the shell and the settings
        // application do, from the owner's sessions.
        {"proxyd", {{ops::proxyd::kMutating.begin(), ops::proxyd::kMutating.end()}, {}}},
    };
    return table;
}

}  // namespace

bool ServiceMayCall(std::string_view caller, std::string_view service, uint32_t op) {
    auto it = guarded().find(service);
    if (it == guarded().end() || it->second.ops.count(op) == 0) return true;
    return it->second.granted.count(caller) != 0;
}

}  // namespace zelko::svc
