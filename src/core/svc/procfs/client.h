#pragma once

// The typed client of "procfs": the text of a synthetic file and the names in a synthetic
// directory, each a Result whose error text is the tree's refusal word for word.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/svc/procfs/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class ProcfsClient {
  public:
    // `caller` must outlive the client.
    explicit ProcfsClient(Caller& caller) : caller_(caller) {}

    base::Result<std::string> Read(std::string_view path);
    base::Result<std::vector<std::string>> List(std::string_view path);

  private:
    Caller& caller_;
};

}  // namespace zelko::svc
