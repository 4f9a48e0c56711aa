#pragma once

// The flow command's sources and sinks: the "timer" source, and the "stdout", "count" and
// "morv" sinks, with the object store the "morv" sink puts records into.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "apps/kivflow/flow.h"
#include "base/error.h"
#include "base/io.h"

namespace zelko::commands::apps {

// Where the "morv" sink stores each record: an object `key` in `bucket`.
class ObjectStore {
  public:
    virtual ~ObjectStore() = default;
    // The status the store answered (201 when stored); an error when it could not be asked.
    virtual base::Result<int> Put(std::string_view bucket, std::string_view key,
                                  std::string_view body) = 0;
};

// The local object store's HTTP API at `baseURL`: PUT "/o/<bucket>/<key>", 10 seconds for
// the whole exchange.
std::unique_ptr<ObjectStore> NewHTTPObjectStore(std::string baseURL = "http://127.0.0.1:9000");

// The sources of a run: "timer:<duration>[:count]".
kivflow::Sources FlowSources();

// The sinks of a run: "stdout" (each record's line after two blanks on `out`; `written` is
// called after each, on the run's calling task), "count" and "morv:<bucket>" into `store`.
// The references are borrowed for the run.
kivflow::Sinks FlowSinks(base::Writer& out, const std::function<void()>& written,
                         ObjectStore& store);

}  // namespace zelko::commands::apps
