#pragma once

// The typed client of "gitd": the repository server's state, its start and its stop, each a
// Result whose error text is the service's (or the service host's) refusal word for word.

#include "base/error.h"
#include "core/svc/gitd/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class GitdClient {
  public:
    // `caller` must outlive the client.
    explicit GitdClient(Caller& caller) : caller_(caller) {}

    // Each gives the server's state after the operation.
    base::Result<GitdStatus> Status();
    base::Result<GitdStatus> Start();
    base::Result<GitdStatus> Stop();

  private:
    Caller& caller_;
};

}  // namespace zelko::svc
