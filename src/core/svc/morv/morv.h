#pragma once

// The service "morv": the object store. It keeps objects in a disk store with version
// history, serves them over an HTTP API (port 9000, after its start operation), shows a
// summary and an admin page, replicates writes to one peer store and sweeps expired objects
// and versions every hour.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/json.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "core/svc/morv/ops.h"
#include "core/svc/proto.h"
#include "storage/objstore/store.h"

namespace zelko::svc {

// Settings of the service. From the environment: ZELKO_MORV_TOKEN (the credential that
// writes, deletes and "/replica" need, shared by a store and its replicas; without it the
// API is read-only) and ZELKO_MORV_MAX_OBJECT (the largest object in bytes).
struct MorvOptions {
    std::string listen = ":9000";
    std::string token;
    int64_t maxObjectBytes = int64_t{1} << 30;
    base::Duration sweepEvery = std::chrono::hours(1);
    base::Duration peerTimeout = std::chrono::minutes(5);
    // Connections served at once, in all and from one address; one more is closed unread.
    size_t maxConnections = 256;
    size_t maxPerSource = 64;

    static MorvOptions FromEnv();
};

// Marks a write that a peer store sends on; such a write is not replicated again.
inline constexpr std::string_view kMorvReplicaHeader = "X-Morv-Replica";

// The object store service. Lock order: the service's lock, then the store's key locks.
class Morv final : public Service {
  public:
    Morv(std::unique_ptr<objstore::Store> store, MorvOptions options);
    ~Morv() override;
    Msg Handle(Msg request) override;
    std::string Name() const override { return "morv"; }
    // The port the API listens on while running, else 0.
    uint16_t ListeningPort() const;
    // One sweep pass: expiry, then reconcile with the peer.
    void SweepNow();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// A stopped service over `store` (port 9000, settings from the environment).
std::unique_ptr<Service> NewMorv(std::unique_ptr<objstore::Store> store);
std::unique_ptr<Morv> NewMorv(std::unique_ptr<objstore::Store> store, MorvOptions options);
// A stopped service over a disk store rooted at `root`.
std::unique_ptr<Service> NewMorv(std::string_view root);

namespace internal {
bool ValidMorvName(std::string_view bucket);
bool ValidMorvKey(std::string_view key);
base::Result<std::optional<base::Time>> ParseAsOf(std::string_view value);
}  // namespace internal

}  // namespace zelko::svc
