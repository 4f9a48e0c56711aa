#pragma once

// The sources and sinks every flow run can use: the "timer" source, and the "stdout", "count"
// and "morv" sinks, with the object store the "morv" sink puts records into.

#include <functional>
#include <string_view>

#include "apps/kivflow/flow.h"
#include "base/error.h"
#include "base/io.h"

namespace zelko::kivflow {

// Where the "morv" sink stores each record: an object `key` in `bucket`.
class ObjectStore {
  public:
    virtual ~ObjectStore() = default;
    // The status the store answered (201 when stored); an error when it could not be asked.
    virtual base::Result<int> Put(std::string_view bucket, std::string_view key,
                                  std::string_view body) = 0;
};

// The sources of a run: "timer:<duration>[:count]".
Sources BuiltinSources();

// The sinks of a run: "stdout" (each record's line after two blanks on `out`; `written` is
// called after each, on the run's calling task), "count" and "morv:<bucket>" into `store`.
// The references are borrowed for the run.
Sinks BuiltinSinks(base::Writer& out, const std::function<void()>& written, ObjectStore& store);

}  // namespace zelko::kivflow
