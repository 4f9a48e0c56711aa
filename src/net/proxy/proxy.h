#pragma once

// The TCP port forwarder: each rule listens on an address and joins every connection it
// accepts to a new connection to its backend, copying bytes both ways (each direction ending
// on its own, so a client that half-closes still receives the whole reply) and counting what
// it forwarded. Rules live in memory only; a new Proxy starts with none.
//
// One event loop per Proxy carries every rule's listener and connections, so an idle
// connection costs two sockets and no thread. Lock order: mu_ is never held while waiting for
// the loop.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/json.h"
#include "base/sync.h"
#include "base/thread_annotations.h"

namespace zelko::proxy {

// A forwarding rule as callers see it.
struct Rule {
    std::string ID;       // unique within one Proxy
    std::string Listen;   // the address to listen on, such as ":8080"
    std::string Backend;  // host and port to connect to
    std::string Proto;    // the network of both sides: "tcp" (when empty), "tcp4" or "tcp6"
    bool operator==(const Rule&) const = default;
};
ZELKO_JSON_FIELDS(Rule, (ID, "id"), (Listen, "listen"), (Backend, "backend"), (Proto, "proto"))

// One listed rule with its counters. The byte counters grow when a direction of a forwarded
// connection ends, by everything it carried.
struct RuleStats {
    proxy::Rule Rule;
    int64_t RxBytes = 0;      // from the backend to clients
    int64_t TxBytes = 0;      // from clients to the backend
    int64_t TotalConns = 0;   // accepted since the rule was added
    int32_t ActiveConns = 0;  // accepted and not yet ended
};
ZELKO_JSON_FIELDS(RuleStats, (Rule, "rule"), (RxBytes, "rx_bytes"), (TxBytes, "tx_bytes"),
                  (TotalConns, "total_conns"), (ActiveConns, "active_conns"))

// How long a backend may take to accept a forwarded connection.
inline constexpr base::Duration kBackendConnectTimeout = std::chrono::seconds(10);

namespace internal {
struct Listener;
class Loop;
}  // namespace internal

class Proxy {
  public:
    // An empty forwarder; its event loop starts with the first rule. Forwarded connections
    // have no time limit but the backend's connect limit: an idle one stays open.
    Proxy();
    // As Proxy(), but a forwarded connection over which no byte has moved either way for
    // `idleLimit` is closed on both sides.
    explicit Proxy(base::Duration idleLimit);
    // Closes every listener and forwarded connection and stops the loop.
    ~Proxy();
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    // Adds a rule and starts listening; when it returns without error the listener accepts.
    // An empty proto is "tcp". Errors: InvalidArgument "id, listen, and backend are required";
    // AlreadyExists "rule %q already exists"; the listener's own error when the address
    // cannot be listened on or the network is not a stream network.
    base::Result<void> Add(std::string_view id, std::string_view listen, std::string_view backend,
                           std::string_view proto);
    // Deletes the rule and closes its listener; connections being forwarded go on to their
    // end. Errors: NotFound "rule %q not found", or the listener's close error (the rule is
    // gone then too).
    base::Result<void> Remove(std::string_view id);
    // Every rule with its counters, in no defined order. Each counter is read by itself.
    std::vector<RuleStats> List() const;

  private:
    base::Result<internal::Loop*> ensureLoopLocked() REQUIRES(mu_);

    const base::Duration idleLimit_;  // zero: none
    mutable base::SharedMutex mu_;
    std::map<std::string, std::shared_ptr<internal::Listener>, std::less<>> listeners_
        GUARDED_BY(mu_);
    std::unique_ptr<internal::Loop> loop_ GUARDED_BY(mu_);
};

}  // namespace zelko::proxy
