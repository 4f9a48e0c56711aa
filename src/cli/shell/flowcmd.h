#pragma once

// The object store the flow command's "morv" sink puts records into: the local store's HTTP
// API.

#include <memory>
#include <string>

#include "apps/kivflow/builtins.h"

namespace zelko::shell {

// The local object store's HTTP API at `baseURL`: PUT "/o/<bucket>/<key>", 10 seconds for
// the whole exchange.
std::unique_ptr<kivflow::ObjectStore> NewHTTPObjectStore(
    std::string baseURL = "http://127.0.0.1:9000");

}  // namespace zelko::shell
