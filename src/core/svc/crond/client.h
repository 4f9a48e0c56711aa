#pragma once

// The typed client of "crond": list, add and remove jobs of the cron table, each a Result
// whose error text is the service's (or the service host's) refusal word for word.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/svc/crond/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class CronClient {
  public:
    // `caller` must outlive the client.
    explicit CronClient(Caller& caller) : caller_(caller) {}

    // Every job, in the order they were added.
    base::Result<std::vector<CronJob>> List();
    // The job as the table took it; an empty user is "root" for a caller that may change the
    // machine and the caller's own account for any other.
    base::Result<CronJob> Add(std::string_view user, std::string_view schedule,
                              std::string_view command);
    // The service's word on the removal: "job 3 removed".
    base::Result<std::string> Remove(int64_t id);

  private:
    Caller& caller_;
};

}  // namespace zelko::svc
