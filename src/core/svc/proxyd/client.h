#pragma once

// The typed client of "proxyd": add, remove and list forwarding rules. Each call fails with the
// service's refusal word for word, and also when the request never got an answer.

#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/svc/proto.h"
#include "core/svc/proxyd/ops.h"
#include "net/proxy/proxy.h"

namespace zelko::svc {

class ProxyCall {
  public:
    // `caller` must outlive the client.
    explicit ProxyCall(Caller& caller) : caller_(caller) {}

    // Starts forwarding `listen` to `backend`; an empty proto is the forwarder's "tcp".
    base::Result<void> Add(std::string_view id, std::string_view listen, std::string_view backend,
                           std::string_view proto);
    base::Result<void> Remove(std::string_view id);
    // Every rule with its counters, in no fixed order. A result that does not decode gives the
    // rules that did (possibly none) and no error.
    base::Result<std::vector<proxy::RuleStats>> List();

  private:
    // The reply of `request`, or the transport's error when no reply came.
    base::Result<Msg> exchange(Msg request);

    Caller& caller_;
};

}  // namespace zelko::svc
