#include "core/svc/proxyd/proxysvc.h"

#include "core/svc/proxyd/ops.h"
#include "core/svc/rights.h"

namespace zelko::svc {

Msg ProxySvc::Handle(Msg request) {
    switch (request.Ordinal) {
        case ops::proxyd::kAdd: {
            // A rule opens a port on the machine.
            if (auto refused = RefuseUnlessRootOrOwner()) return *refused;
            proxy::Rule rule;
            if (auto bad = unmarshalArg(request.Data, rule)) return *bad;
            if (auto added = p_.Add(rule.ID, rule.Listen, rule.Backend, rule.Proto); !added.ok())
                return errorReply(added.error().Message());
            return reply(ops::proxyd::kAdd, rule);
        }
        case ops::proxyd::kRemove: {
            if (auto refused = RefuseUnlessRootOrOwner()) return *refused;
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
