#pragma once

// The service "socketd": a simulated table of listening sockets and connections with their
// descriptor numbers, addresses, states and byte counters. It does no network I/O at all.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "base/time.h"
#include "core/svc/proto.h"
#include "core/svc/socketd/ops.h"

namespace zelko::svc {

// Where a connection's creation time and local port come from.
struct SocketClock {
    std::function<base::Time()> now;
    // A number from 0 to 29999, added to 30000 for the local port.
    std::function<int64_t()> drawPort;
};

class SocketMgr final : public Service {
  public:
    // The operations of ops.h: listen, connect, send, receive, close, list.
    Msg Handle(Msg request) override;
    std::string Name() const override { return "socketd"; }

  private:
    friend std::unique_ptr<SocketMgr> NewSocketMgr(SocketClock clock);
    explicit SocketMgr(SocketClock clock) : clock_(std::move(clock)) {}

    Msg listen(const Msg& request);
    Msg connect(const Msg& request);
    Msg send(const Msg& request);
    Msg receive(const Msg& request) const;
    Msg close(const Msg& request);
    Msg list() const;

    const SocketClock clock_;
    mutable base::SharedMutex mu_;
    std::map<int64_t, Listener> listeners_ GUARDED_BY(mu_);
    std::map<int64_t, Conn> conns_ GUARDED_BY(mu_);
    // The last descriptor handed out; listeners and connections share the numbers.
    int64_t nextFD_ GUARDED_BY(mu_) = 10;
};

// Empty tables; the first descriptor is 11. Local ports are drawn at random, creation times
// from the wall clock.
std::unique_ptr<Service> NewSocketMgr();
std::unique_ptr<SocketMgr> NewSocketMgr(SocketClock clock);

}  // namespace zelko::svc
