#pragma once

// The service "traced": a switchable buffer of trace events with a size limit, a count of
// dropped events and the time tracing last started, and the text table of a dump.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "core/svc/proto.h"

namespace zelko::svc {

// One recorded event; times in nanoseconds.
struct TraceEvent {
    int64_t Timestamp = 0;
    int64_t Duration = 0;
    std::string Category;
    std::string Name;
    uint64_t PID = 0;
    std::string Args;

    bool operator==(const TraceEvent&) const = default;
};
ZELKO_JSON_FIELDS(TraceEvent, (Timestamp, "ts"), (Duration, "dur"), (Category, "cat"),
                  (Name, "name"), (PID, "pid"), (Args, "args", OmitEmpty))

// The reply of the statistics operation.
struct TraceStats {
    bool Enabled = false;
    int64_t Events = 0;
    int64_t MaxSize = 0;
    uint64_t Dropped = 0;
    int64_t DurationMs = 0;
};
ZELKO_JSON_FIELDS(TraceStats, (Enabled, "enabled"), (Events, "events"), (MaxSize, "max_size"),
                  (Dropped, "dropped"), (DurationMs, "duration_ms"))

class Tracer final : public Service {
  public:
    // The operations of tracer_ops.h: start, stop, dump, clear, statistics.
    Msg Handle(Msg request) override;
    std::string Name() const override { return "traced"; }

  private:
    friend std::unique_ptr<Service> NewTracer();
    explicit Tracer(int64_t maxSize) : maxSize_(maxSize) {}

    Msg startTracing();
    Msg stopTracing();
    Msg dump() const;
    Msg clear();
    Msg stats() const;

    mutable base::SharedMutex mu_;
    std::vector<TraceEvent> events_ GUARDED_BY(mu_);
    bool enabled_ GUARDED_BY(mu_) = false;
    const int64_t maxSize_;
    uint64_t dropped_ GUARDED_BY(mu_) = 0;
    // Monotonic, so a clock step cannot make the traced duration negative.
    base::MonoTime start_ GUARDED_BY(mu_){};
};

// A disabled, empty tracer whose buffer limit comes from ZELKO_TRACE_MAX_EVENTS (1000 to
// 5000000; anything else gives 100000).
std::unique_ptr<Service> NewTracer();

// The events as a text table, or "No trace events recorded\n" for none.
std::string FormatTrace(const std::vector<TraceEvent>& events);

}  // namespace zelko::svc
