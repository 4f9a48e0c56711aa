#pragma once

// The Caller of a child process: it sends routed envelopes to the socket named in its
// environment (PID 1's router, or an application's broker) over a small pool of
// connections, so calls from many tasks of one child run in parallel.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/thread_annotations.h"
#include "core/svc/conn_server.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class routerClient final : public Caller {
  public:
    // At most this many connections wait idle for reuse.
    static constexpr size_t kMaxIdle = 8;
    // An idle connection older than this is not reused.
    static constexpr std::chrono::seconds kIdleLimit{60};

    explicit routerClient(std::string sock) : sock_(std::move(sock)) {}

    // Send, with a failure in the reply: Err "router " + service + ": " + the error text and
    // Code -15, the same reply a router-only service host gives.
    CallResult Call(std::string_view service, Msg request) override;
    // One routed request and its reply. The request is sent again, on another connection,
    // only when sending it failed; a reply lost after it was sent is the error. Tries as many
    // connections as are idle, and two new ones; a connect error is returned at once.
    base::Result<Msg> Send(std::string_view service, const Msg& request);
    // How many connections wait idle now.
    size_t idleCount() const;

    struct pooledConn {
        base::Fd c;
        std::unique_ptr<internal::BufferedFdReader> r;
        std::chrono::steady_clock::time_point born;
    };

  private:
    base::Result<pooledConn> get();
    void put(pooledConn conn);

    const std::string sock_;
    mutable base::Mutex mu_;
    std::vector<pooledConn> idle_ GUARDED_BY(mu_);  // the most recently returned last
};

namespace internal {
// The failure reply of a call that did not reach `via` ("router", "remote") for `service`.
Msg transportFailure(std::string_view via, std::string_view service, const base::Error& err);
}  // namespace internal

}  // namespace zelko::svc
