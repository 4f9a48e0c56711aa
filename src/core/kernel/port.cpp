#include "core/kernel/port.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <new>
#include <vector>

namespace zelko::kernel {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit integer");

// Sleeps while `word` still holds `seen`, until woken or the deadline passes; returns early
// on a signal or a spurious wake-up, so callers look again. std::chrono::steady_clock is
// CLOCK_MONOTONIC, the clock of an absolute FUTEX_WAIT_BITSET.
void futexWait(std::atomic<uint32_t>& word, uint32_t seen,
               std::optional<port::clock::time_point> deadline) noexcept {
    timespec at{};
    const timespec* until = nullptr;
    if (deadline) {
        int64_t ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch())
                .count();
        if (ns < 0) ns = 0;
        at.tv_sec = static_cast<time_t>(ns / 1000000000);
        at.tv_nsec = static_cast<long>(ns % 1000000000);
        until = &at;
    }
    ::syscall(SYS_futex, &word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen, until, nullptr,
              FUTEX_BITSET_MATCH_ANY);
}

void futexWake(std::atomic<uint32_t>& word, int n) noexcept {
    ::syscall(SYS_futex, &word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, n, nullptr, nullptr, 0);
}

// The calling thread's wakeHold scopes and the wake-ups they hold, one entry per packet.
struct heldWakes {
    int depth = 0;
    std::vector<std::shared_ptr<port>> ports;
};
thread_local heldWakes held;

std::atomic<int64_t> spinMicros{port::kSpin.count()};

}  // namespace

Status port::queue(const portPacket& packet) {
    {
        base::MutexLock lock(qmu_);
        if (closed_) return Status::BadState;
        if (ring_.room() == 0) return Status::NoMemory;
        ring_.reserve(1);
        ring_.push(packet);
        ready_.fetch_add(1, std::memory_order_release);
        wakeWord_.fetch_add(1, std::memory_order_relaxed);
    }
    wakeOne();
    return Status::OK;
}

void port::queueNoFail(const portPacket& packet) noexcept {
    {
        base::MutexLock lock(qmu_);
        if (ring_.room() > 0) {
            try {
                ring_.reserve(1);
                ring_.push(packet);
                ready_.fetch_add(1, std::memory_order_release);
                wakeWord_.fetch_add(1, std::memory_order_relaxed);
            } catch (const std::bad_alloc&) {
                // Dropped, as on a full port.
            }
        }
    }
    wakeOne();
}

void port::wakeOne() noexcept {
    // NOTE: a sleeper counts itself under qmu_ before it sleeps, and the queuer took qmu_
    // after it, so a sleeper that could miss this packet is seen here.
    if (sleepers_.load(std::memory_order_relaxed) == 0) return;
    if (held.depth > 0) {
        try {
            if (std::shared_ptr<port> self = weak_from_this().lock()) {
                held.ports.push_back(std::move(self));
                return;
            }
        } catch (const std::bad_alloc&) {
            // Woken at once below.
        }
    }
    wakeNow(1);
}

void port::wakeNow(int n) noexcept {
    futexWake(wakeWord_, n);
}

Status port::takeLocked(portPacket& out) {
    if (ring_.empty()) return Status::ShouldWait;
    out = ring_.pop();
    ready_.fetch_sub(1, std::memory_order_relaxed);
    return Status::OK;
}

Status port::wait(portPacket& out) {
    base::MutexLock lock(qmu_);
    return takeLocked(out);
}

void port::SetSpin(std::chrono::microseconds d) {
    spinMicros.store(d.count(), std::memory_order_relaxed);
}

void port::spin(std::optional<clock::time_point> deadline) const {
    const std::chrono::microseconds budget(spinMicros.load(std::memory_order_relaxed));
    if (budget.count() <= 0) return;
    clock::time_point until = clock::now() + budget;
    if (deadline && *deadline < until) until = *deadline;
    for (unsigned i = 1; ready_.load(std::memory_order_acquire) == 0; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (i % 64 == 0 && clock::now() >= until) return;
    }
}

Status port::waitBlocking(std::optional<clock::time_point> deadline, portPacket& out) {
    spin(deadline);
    for (;;) {
        uint32_t seen = 0;
        {
            base::MutexLock lock(qmu_);
            if (!ring_.empty()) return takeLocked(out);
            if (closed_) return Status::BadState;
            if (deadline && clock::now() >= *deadline) return Status::TimedOut;
            seen = wakeWord_.load(std::memory_order_relaxed);
            sleepers_.fetch_add(1, std::memory_order_relaxed);
        }
        futexWait(wakeWord_, seen, deadline);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }
}

void port::close() {
    {
        base::MutexLock lock(qmu_);
        if (!closed_) ready_.fetch_add(1, std::memory_order_release);
        closed_ = true;
        wakeWord_.fetch_add(1, std::memory_order_relaxed);
    }
    if (sleepers_.load(std::memory_order_relaxed) > 0) wakeNow(INT_MAX);
}

uint32_t port::objectSignals() const {
    base::MutexLock lock(qmu_);
    return ring_.empty() ? 0 : 0x01;
}

wakeHold::wakeHold() noexcept {
    ++held.depth;
}

wakeHold::~wakeHold() {
    if (--held.depth == 0) Flush();
}

void wakeHold::Flush() noexcept {
    // A sleeper that left its sleep meanwhile looks at the ring again, and one that came
    // after the packet finds it there: neither needs this wake-up.
    for (const std::shared_ptr<port>& p : held.ports)
        if (p->sleepers_.load(std::memory_order_relaxed) > 0) p->wakeNow(1);
    held.ports.clear();
}

}  // namespace zelko::kernel
