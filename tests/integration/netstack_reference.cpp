// Prints the netstack service's interface, route and socket lists, one JSON text a line, for
// netstack_reference.py to check against ip and ss in a network namespace of its own.

#include <iostream>

#include "core/svc/netstack/netstack.h"
#include "core/svc/netstack/ops.h"

int main() {
    using namespace zelko::svc;
    // No user-space stack and no pings here: only the host's own tables.
    NetStack ns({}, {}, NetTools{});
    for (uint32_t op :
         {ops::netstack::kInterfaces, ops::netstack::kRoutes, ops::netstack::kConnections}) {
        Msg request;
        request.Ordinal = op;
        const Msg reply = ns.Handle(request);
        if (!reply.Err.empty()) {
            std::cerr << "netstack_reference: " << reply.Err << "\n";
            return 1;
        }
        std::cout << reply.Data.str() << "\n";
    }
    return 0;
}
