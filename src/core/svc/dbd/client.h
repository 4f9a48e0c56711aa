#pragma once

// The typed client of "dbd": statements of one session.

#include <string>
#include <string_view>

#include "base/error.h"
#include "core/svc/dbd/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class DBClient {
  public:
    // `caller` must outlive the client.
    DBClient(Caller& caller, std::string session) : caller_(caller), session_(std::move(session)) {}
    // The statement's result. Fails with the call's own error when the service could not be
    // reached, with the reply's error text (its chain holding Refused()) when the service
    // refused, or with code Malformed for a reply that is not a DBResult.
    base::Result<DBResult> Exec(std::string_view sql);

  private:
    Caller& caller_;
    const std::string session_;
};

}  // namespace zelko::svc
