#include "core/svc/proxysvc.h"

#include <map>
#include <set>

#include "core/svc/proxyd_ops.h"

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
        {"proxyd", {{ops::proxyd::kAdd, ops::proxyd::kRemove}, {}}},
    };
    return table;
}

}  // namespace

bool ServiceMayCall(std::string_view caller, std::string_view service, uint32_t op) {
    auto it = guarded().find(service);
    if (it == guarded().end() || it->second.ops.count(op) == 0) return true;
    return it->second.granted.count(caller) != 0;
}

Msg ProxySvc::Handle(Msg request) {
    switch (request.Ordinal) {
        case ops::proxyd::kAdd: {
            proxy::Rule rule;
            if (auto bad = unmarshalArg(request.Data, rule)) return *bad;
            if (auto added = p_.Add(rule.ID, rule.Listen, rule.Backend, rule.Proto); !added.ok())
                return errorReply(added.error().Message());
            return reply(ops::proxyd::kAdd, rule);
        }
        case ops::proxyd::kRemove: {
            std::string id;
            if (auto bad = unmarshalArg(request.Data, id)) return *bad;
            if (auto removed = p_.Remove(id); !removed.ok())
                return errorReply(removed.error().Message());
            return okReply(ops::proxyd::kRemove);
        }
        case ops::proxyd::kList: {
            Msg m = reply(ops::proxyd::kList, p_.List());
            // An empty list is the empty array, not null.
            if (m.Data.str() == "null") m.Data = base::json::RawJSON(std::string("[]"));
            return m;
        }
        default:
            return errorReply("unknown proxy operation");
    }
}

std::unique_ptr<Service> NewProxySvc() {
    return std::make_unique<ProxySvc>();
}

}  // namespace zelko::svc
