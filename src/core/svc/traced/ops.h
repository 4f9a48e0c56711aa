#pragma once

// The operation numbers of "traced", the tracer, and the records its replies carry; the service
// and its clients name them here.

#include <array>
#include <cstdint>
#include <string>

#include "base/json.h"

namespace zelko::svc::ops::tracer {

inline constexpr uint32_t kStart = 940;
inline constexpr uint32_t kStop = 941;
inline constexpr uint32_t kDump = 942;
inline constexpr uint32_t kClear = 943;
inline constexpr uint32_t kStats = 944;

// The operations that change nothing, which a read-only grant lets through.
inline constexpr std::array<uint32_t, 2> kReads = {kDump, kStats};

}  // namespace zelko::svc::ops::tracer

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

}  // namespace zelko::svc
