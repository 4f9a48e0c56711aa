/*
 * Turns each tracer operation into one typed call to "traced" through the caller, and lays dumped
 * events out as a text table. The operations send no argument; callFor is told the type the reply
 * should have.
 */
#include "core/svc/traced/client.h"

#include "base/fmt.h"

namespace zelko::svc {

namespace {
constexpr std::string_view kService = "traced";
}

base::Result<std::string> TraceClient::Start() {
    return callFor<std::string>(caller_, kService, request(ops::tracer::kStart));
}

base::Result<std::string> TraceClient::Stop() {
    return callFor<std::string>(caller_, kService, request(ops::tracer::kStop));
}

base::Result<std::string> TraceClient::Clear() {
    return callFor<std::string>(caller_, kService, request(ops::tracer::kClear));
}

base::Result<std::vector<TraceEvent>> TraceClient::Dump() {
    return callFor<std::vector<TraceEvent>>(caller_, kService, request(ops::tracer::kDump));
}

base::Result<TraceStats> TraceClient::Stats() {
    return callFor<TraceStats>(caller_, kService, request(ops::tracer::kStats));
}

// Times go from nanoseconds to whole microseconds by integer division, which drops the fraction
// towards zero: 1999 becomes 1, 999 becomes 0 and -1999 becomes -1. Column widths are minimums, so
// long text is kept whole and shifts the rest of its row.
std::string FormatTrace(const std::vector<TraceEvent>& events) {
    if (events.empty()) return "No trace events recorded\n";
    std::string out = base::Sprintf("%-12s %-8s %-10s %-30s %s\n", "TIME(µs)", "DUR(µs)",
                                    "CATEGORY", "NAME", "ARGS");
    for (const TraceEvent& e : events) {
        out += base::Sprintf("%-12d %-8d %-10s %-30s %s\n", e.Timestamp / 1000, e.Duration / 1000,
                             e.Category, e.Name, e.Args);
    }
    return out;
}

}  // namespace zelko::svc
