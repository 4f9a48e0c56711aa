#pragma once

// The operation numbers of "morv", the object store, and the records they and its HTTP API
// carry; the service and its clients name them here.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace zelko::svc {

namespace ops::morv {

inline constexpr uint32_t kStatus = 970;  // the status, from the index as last built
inline constexpr uint32_t kStart = 971;   // starts the HTTP server and the background tasks
inline constexpr uint32_t kStop = 972;    // stops them
inline constexpr uint32_t kScrub = 973;   // checks every object against its digest
inline constexpr uint32_t kAsOf = 974;    // every bucket as of a time (Unix seconds)

}  // namespace ops::morv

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

// The header a request of the HTTP API carries its credential in, as "Bearer <token>".
inline constexpr std::string_view kMorvAuthHeader = "Authorization";

}  // namespace zelko::svc
