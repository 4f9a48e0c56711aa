/*
 * Holds the newest log entries in a vector that grows to its reserved capacity and then wraps, and
 * renders them as text on request. Writers lock exclusively and readers share the lock, so one
 * rendering sees one consistent ring. Offsets from boot are worked out while rendering, so
 * setBootTime also shifts the stamps of entries already stored.
 */
#include "core/kernel/klog.h"

#include <utility>

#include "base/fmt.h"
#include "base/strconv.h"
#include "core/kernel/i18n.h"

namespace zelko::kernel {

namespace {
constexpr int kMinEntries = 256;
constexpr int kMaxEntries = 200000;
// Render reserves this much per requested line before it starts.
constexpr size_t kLineReserve = 80;
}  // namespace

int klogCapacity(const char* setting) {
    if (setting == nullptr) return klog::kDefaultEntries;
    auto n = base::strconv::Atoi(setting);
    if (!n.ok() || *n < kMinEntries || *n > kMaxEntries) return klog::kDefaultEntries;
    return *n;
}

klog::klog(int maxEntries) : kernelObject(kType, "klog"), maxEntries_(maxEntries) {
    base::WriterLock lock(logMu_);
    bootTime_ = logTime::now();
    // With the room reserved here, push_back in logAt never reallocates while the lock is held.
    ring_.reserve(static_cast<size_t>(maxEntries_));
}

void klog::setBootTime(logTime t) {
    base::WriterLock lock(logMu_);
    bootTime_ = t;
}

logTime klog::bootTime() const {
    base::ReaderLock lock(logMu_);
    return bootTime_;
}

void klog::log(logLevel level, std::string_view subsys, std::string_view message) {
    logAt(logTime::now(), level, subsys, message);
}

void klog::logAt(logTime time, logLevel level, std::string_view subsys, std::string_view message) {
    // Build the entry before taking the lock; a failed allocation changes nothing.
    logEntry entry{time, level, std::string(subsys), std::string(message)};
    base::WriterLock lock(logMu_);
    if (ring_.size() < static_cast<size_t>(maxEntries_)) {
        ring_.push_back(std::move(entry));  // within the reserved room
        return;
    }
    // The ring is full, so head_ names the oldest entry. With 256 slots and 300 entries, the last
    // 44 writes fill slots 0 to 43 and head_ ends at 44.
    ring_[head_] = std::move(entry);
    head_ = (head_ + 1) % ring_.size();
    ++dropped_;
}

std::string klog::format(int64_t n) const {
    base::ReaderLock lock(logMu_);
    size_t count = ring_.size();
    size_t want = (n < 1 || static_cast<uint64_t>(n) > count) ? count : static_cast<size_t>(n);
    std::string out;
    out.reserve(want * kLineReserve + (dropped_ != 0 ? kLineReserve : 0));
    if (dropped_ != 0)
        out += base::Sprintf("[  NOTE  ] dropped=%d oldest entries (ring buffer)\n", dropped_);
    for (size_t i = count - want; i < count; ++i) {
        // Until the ring wraps head_ is 0, so one formula serves both states. With head_ 44, count
        // 256 and want 1, i is 255 and the slot is 299 % 256 = 43, the newest.
        const logEntry& e = ring_[(head_ + i) % count];
        double secs = std::chrono::duration<double>(e.time.mono - bootTime_.mono).count();
        out += base::Sprintf("[%8.3f] %-5s %-12s %s\n", secs, langLevel(e.level),
                             langSubsys(e.subsys), e.message);
    }
    return out;
}

size_t klog::size() const {
    base::ReaderLock lock(logMu_);
    return ring_.size();
}

uint64_t klog::dropped() const {
    base::ReaderLock lock(logMu_);
    return dropped_;
}

}  // namespace zelko::kernel
