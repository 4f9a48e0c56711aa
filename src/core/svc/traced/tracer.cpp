/*
 * Answers the trace operations on one buffer of events and its switch. Handle picks the method by
 * ordinal; start, stop and clear take the lock as writers, dump and stats as readers, so each
 * reply shows one consistent state.
 */
#include "core/svc/traced/tracer.h"

#include <chrono>
#include <cstdlib>
#include <new>

#include "base/strconv.h"
#include "core/svc/traced/ops.h"

namespace zelko::svc {

namespace {

constexpr int64_t kDefaultMaxEvents = 100000;
constexpr int64_t kMinMaxEvents = 1000;
constexpr int64_t kMaxMaxEvents = 5000000;

// Both bounds are allowed. A value outside them is not clamped but replaced by the default: 999
// gives 100000, not 1000.
int64_t maxEventsFromEnv() {
    const char* v = std::getenv("ZELKO_TRACE_MAX_EVENTS");
    if (v == nullptr) return kDefaultMaxEvents;
    auto n = base::strconv::ParseInt(v, 10, 64);
    if (!n.ok() || *n < kMinMaxEvents || *n > kMaxMaxEvents) return kDefaultMaxEvents;
    return *n;
}

}  // namespace

std::unique_ptr<Service> NewTracer() {
    return std::unique_ptr<Service>(new Tracer(maxEventsFromEnv()));
}

Msg Tracer::Handle(Msg request) {
    try {
        switch (request.Ordinal) {
            case ops::tracer::kStart:
                return startTracing();
            case ops::tracer::kStop:
                return stopTracing();
            case ops::tracer::kDump:
                return dump();
            case ops::tracer::kClear:
                return clear();
            case ops::tracer::kStats:
                return stats();
            default:
                return errorReply("unknown trace operation");
        }
    } catch (const std::bad_alloc&) {
        return errorReply("traced: out of memory");
    }
}

// Starting again while enabled also empties the buffer and restarts the duration.
Msg Tracer::startTracing() {
    base::WriterLock lock(mu_);
    enabled_ = true;
    start_ = base::MonoNow();
    events_.clear();
    dropped_ = 0;
    return reply(ops::tracer::kStart, std::string("tracing started"));
}

Msg Tracer::stopTracing() {
    base::WriterLock lock(mu_);
    enabled_ = false;
    return reply(ops::tracer::kStop, std::string("tracing stopped"));
}

// The copy keeps the lock short: the reply is built from it after the lock is released.
Msg Tracer::dump() const {
    std::vector<TraceEvent> copy;
    {
        base::ReaderLock lock(mu_);
        copy = events_;
    }
    return reply(ops::tracer::kDump, copy);
}

// The switch, start time and dropped count stay as they are, so a running trace goes on.
Msg Tracer::clear() {
    base::WriterLock lock(mu_);
    events_.clear();
    return reply(ops::tracer::kClear, std::string("trace cleared"));
}

Msg Tracer::stats() const {
    base::ReaderLock lock(mu_);
    TraceStats s;
    s.Enabled = enabled_;
    s.Events = static_cast<int64_t>(events_.size());
    s.MaxSize = maxSize_;
    s.Dropped = dropped_;
    // start_ means something only while enabled; otherwise the duration stays 0.
    if (enabled_) {
        s.DurationMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(base::MonoNow() - start_).count();
    }
    return reply(ops::tracer::kStats, s);
}

}  // namespace zelko::svc
