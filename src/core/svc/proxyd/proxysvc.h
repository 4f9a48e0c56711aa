#pragma once

// The service "proxyd": the TCP port forwarder behind three operations (add a rule, remove a
// rule, list the rules with their counters). Rules live in the service's forwarder only.

#include <memory>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "core/svc/proto.h"
#include "net/proxy/proxy.h"

namespace zelko::svc {

// A forwarded connection over which nothing moved for this long is closed, so that idle
// clients cannot hold sockets open without end.
inline constexpr base::Duration kProxyIdleLimit = std::chrono::minutes(10);

class ProxySvc final : public Service {
  public:
    // A service over a forwarder with no rules whose idle connections close after `idleLimit`.
    explicit ProxySvc(base::Duration idleLimit = kProxyIdleLimit) : p_(idleLimit) {}

    std::string Name() const override { return "proxyd"; }
    // The operations of proxyd_ops.h.
    Msg Handle(Msg request) override;

  private:
    proxy::Proxy p_;
};

// "proxyd" as start-up and the child factory build it.
std::unique_ptr<Service> NewProxySvc();

}  // namespace zelko::svc
