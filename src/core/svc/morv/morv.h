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
#include "base/http.h"
#include "base/error.h"
#include "base/json.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "core/svc/proto.h"
#include "storage/objstore/store.h"

namespace zelko::svc {

// One object of a listing or of the status.
struct MorvObject {
    std::string Bucket;
    std::string Key;
    int64_t Size = 0;
    std::string Modified;  // RFC 3339 to the second, local zone
};
ZELKO_JSON_FIELDS(MorvObject, (Bucket, "bucket"), (Key, "key"), (Size, "size"),
                  (Modified, "modified"))

// The reply of operations 970 to 972.
struct MorvStatus {
    bool Running = false;
    int64_t Port = 0;
    int64_t Objects = 0;
    int64_t Bytes = 0;
    int64_t Puts = 0;
    int64_t Gets = 0;
    int64_t Expired = 0;
    std::string Replica;
    int64_t Pushed = 0;
    int64_t RepFail = 0;
    std::map<std::string, std::string> TTLs;
    std::vector<MorvObject> Recent;
};
ZELKO_JSON_FIELDS(MorvStatus, (Running, "running"), (Port, "port"), (Objects, "objects"),
                  (Bytes, "bytes"), (Puts, "puts"), (Gets, "gets"), (Expired, "expired"),
                  (Replica, "replica", OmitEmpty), (Pushed, "pushed"), (RepFail, "rep_failed"),
                  (TTLs, "ttls", OmitEmpty), (Recent, "recent", EmptyAsNull))

// Settings of the service. From the environment: ZELKO_MORV_TOKEN (the credential that
// writes, deletes and "/replica" need, shared by a store and its replicas; without it the
// API is read-only) and ZELKO_MORV_MAX_OBJECT (the largest object in bytes).
struct MorvOptions {
    std::string listen = ":9000";
    std::string token;
    int64_t maxObjectBytes = int64_t{1} << 30;
    base::Duration sweepEvery = std::chrono::hours(1);
    base::Duration peerTimeout = std::chrono::minutes(5);

    static MorvOptions FromEnv();
};

// The header a request carries its credential in, as "Bearer <token>".
inline constexpr std::string_view kMorvAuthHeader = "Authorization";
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

// The typed client of the operations.
class MorvClient {
  public:
    explicit MorvClient(Caller& caller) : caller_(caller) {}
    base::Result<MorvStatus> Status();
    base::Result<MorvStatus> Start();
    base::Result<MorvStatus> Stop();
    base::Result<objstore::ScrubReport> Scrub();
    // Every bucket as of `unixSeconds`.
    base::Result<std::vector<MorvObject>> AsOf(int64_t unixSeconds);

  private:
    Caller& caller_;
};

// Stores one object through the HTTP API of the store at `baseURL` ("http://127.0.0.1:9000"
// for this machine's), with the credential of ZELKO_MORV_TOKEN. Fails with the status and
// the store's text when the store refuses it.
base::Result<void> PutObject(std::string_view baseURL, std::string_view bucket,
                             std::string_view key, std::string_view data);
// The same PUT through `client`, with the credential of ZELKO_MORV_TOKEN when one is set; the
// store's answer whatever its status.
base::Result<base::http::Response> SendObject(const base::http::Client& client,
                                              std::string_view baseURL, std::string_view bucket,
                                              std::string_view key, std::string_view data);

namespace internal {
bool ValidMorvName(std::string_view bucket);
bool ValidMorvKey(std::string_view key);
base::Result<std::optional<base::Time>> ParseAsOf(std::string_view value);
}  // namespace internal

}  // namespace zelko::svc
