#pragma once

// The typed client of "traced": start, stop, clear, dump and statistics of the trace buffer,
// each a Result whose error text is the service's (or the service host's) refusal word for
// word; and the text table of a dump.

#include <string>
#include <vector>

#include "base/error.h"
#include "core/svc/proto.h"
#include "core/svc/traced/ops.h"

namespace zelko::svc {

class TraceClient {
  public:
    // `caller` must outlive the client.
    explicit TraceClient(Caller& caller) : caller_(caller) {}

    // Start, Stop and Clear give the service's word on it: "tracing started".
    base::Result<std::string> Start();
    base::Result<std::string> Stop();
    base::Result<std::string> Clear();
    // The recorded events, oldest first.
    base::Result<std::vector<TraceEvent>> Dump();
    base::Result<TraceStats> Stats();

  private:
    Caller& caller_;
};

// The events as a text table, or "No trace events recorded\n" for none.
std::string FormatTrace(const std::vector<TraceEvent>& events);

}  // namespace zelko::svc
