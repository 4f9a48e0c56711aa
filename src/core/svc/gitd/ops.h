#pragma once

// The operation numbers of "gitd", the repository server, and the record its replies carry;
// the service and its clients name them here.

#include <array>
#include <cstdint>
#include <string>

#include "base/json.h"

namespace zelko::svc::ops::gitd {

inline constexpr uint32_t kStatus = 980;  // the server's state
inline constexpr uint32_t kStart = 981;   // starts the repository server
inline constexpr uint32_t kStop = 982;    // closes the listener

// The operations that change nothing, which a read-only grant lets through.
inline constexpr std::array<uint32_t, 1> kReads = {kStatus};

}  // namespace zelko::svc::ops::gitd

namespace zelko::svc {

// The result of every operation.
struct GitdStatus {
    bool Running = false;
    int64_t Port = 0;
    std::string RepoDir;
    std::string Branch;
    int64_t Commits = 0;
    int64_t Sessions = 0;
    bool operator==(const GitdStatus&) const = default;
};
ZELKO_JSON_FIELDS(GitdStatus, (Running, "running"), (Port, "port"), (RepoDir, "repo_dir"),
                  (Branch, "branch"), (Commits, "commits"), (Sessions, "sessions"))

}  // namespace zelko::svc
