#pragma once

// The service "traced": a switchable buffer of trace events with a size limit, a count of
// dropped events and the time tracing last started.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "base/time.h"
#include "core/svc/proto.h"
#include "core/svc/traced/ops.h"

namespace zelko::svc {

class Tracer final : public Service {
  public:
    // The operations of ops.h: start, stop, dump, clear, statistics.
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

}  // namespace zelko::svc
