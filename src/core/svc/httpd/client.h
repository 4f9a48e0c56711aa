#pragma once

// The typed client of "httpd": one method per operation; each error's text is the service's
// refusal word for word.

#include <vector>

#include "base/error.h"
#include "core/svc/httpd/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class HTTPDClient {
  public:
    // `caller` must outlive the client.
    explicit HTTPDClient(Caller& caller) : caller_(caller) {}

    base::Result<HTTPDStatus> Start(const HTTPDStartArg& arg);
    base::Result<void> Stop();
    base::Result<HTTPDStatus> Status();
    // The answer the server gives `req` without a connection (503 while stopped); the request
    // is logged like one that came over the network.
    base::Result<HTTPDResponse> Request(const HTTPDRequest& req);
    base::Result<std::vector<HTTPDLogEntry>> Log();

  private:
    Caller& caller_;
};

}  // namespace zelko::svc
