#pragma once

// The typed client of "netstack": the interface, route and socket listings, a name look-up,
// a ping report and a new host name, each a Result whose error text is the service's (or the
// service host's) refusal word for word.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/svc/netstack/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class NetStackClient {
  public:
    // `caller` must outlive the client.
    explicit NetStackClient(Caller& caller) : caller_(caller) {}

    // Each listing decodes what it can: a reply that does not decode gives the rows that did.
    base::Result<std::vector<NetIface>> Interfaces();
    base::Result<std::vector<NetRoute>> Routes();
    base::Result<std::vector<NetConn>> Connections();
    base::Result<NetLookup> Resolve(std::string_view host);
    base::Result<std::string> Ping(std::string_view target);
    base::Result<NetHostName> SetHostName(std::string_view name);

  private:
    template <typename T>
    base::Result<T> lenient(Msg request);

    Caller& caller_;
};

}  // namespace zelko::svc
