#pragma once

// The kernel log: a bounded ring of entries (time, level, subsystem, message) that drops its
// oldest entry when full, and renders its newest entries as text in the current locale.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_annotations.h"
#include "core/kernel/object.h"

namespace zelko::kernel {

// When an entry was made: the wall clock for the record, the monotonic clock for its offset
// from boot, so that setting the system clock does not move rendered stamps.
struct logTime {
    std::chrono::system_clock::time_point wall;
    std::chrono::steady_clock::time_point mono;

    static logTime now() {
        return {std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
    }
};

struct logEntry {
    logTime time;
    logLevel level = logLevel::Info;
    std::string subsys;
    std::string message;
};

// The capacity for a ZELKO_KLOG_MAX_ENTRIES value: a decimal integer from 256 to 200000,
// else (unset, empty, unparsable, out of range) 8192.
int klogCapacity(const char* setting);

class klog final : public kernelObject {
  public:
    static constexpr ObjectType kType = ObjectType::Log;
    static constexpr int kDefaultEntries = 8192;

    // Room for the whole capacity is reserved here; may throw std::bad_alloc.
    explicit klog(int maxEntries);

    void setBootTime(logTime t) EXCLUDES(logMu_);
    logTime bootTime() const EXCLUDES(logMu_);

    // Appends an entry stamped now, dropping the oldest when full.
    void log(logLevel level, std::string_view subsys, std::string_view message) EXCLUDES(logMu_);
    // The same with a given time.
    void logAt(logTime time, logLevel level, std::string_view subsys, std::string_view message)
        EXCLUDES(logMu_);

    // The newest n entries (all of them when n < 1 or n exceeds the count) as lines
    // "[%8.3f] %-5s %-12s %s\n", after a note line when entries were dropped.
    std::string format(int64_t n) const EXCLUDES(logMu_);

    int maxEntries() const { return maxEntries_; }
    size_t size() const EXCLUDES(logMu_);
    uint64_t dropped() const EXCLUDES(logMu_);

  private:
    const int maxEntries_;
    mutable base::SharedMutex logMu_;
    logTime bootTime_ GUARDED_BY(logMu_);
    std::vector<logEntry> ring_ GUARDED_BY(logMu_);  // grows to maxEntries_, then wraps
    size_t head_ GUARDED_BY(logMu_) = 0;             // oldest entry once the ring is full
    uint64_t dropped_ GUARDED_BY(logMu_) = 0;
};

}  // namespace zelko::kernel
