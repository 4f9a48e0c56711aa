#include "core/kernel/port.h"

#include <new>

namespace zelko::kernel {

Status port::queue(const portPacket& packet) {
    {
        base::MutexLock lock(qmu_);
        if (closed_) return Status::BadState;
        if (ring_.room() == 0) return Status::NoMemory;
        ring_.reserve(1);
        ring_.push(packet);
        ready_.fetch_add(1, std::memory_order_release);
    }
    cond_.NotifyOne();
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
            } catch (const std::bad_alloc&) {
                // Dropped, as on a full port.
            }
        }
    }
    cond_.NotifyOne();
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

namespace {
std::atomic<int64_t> spinMicros{port::kSpin.count()};
}  // namespace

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
    base::MutexLock lock(qmu_);
    while (ring_.empty() && !closed_) {
        if (!deadline) {
            cond_.Wait(qmu_);
        } else if (!cond_.WaitUntil(qmu_, *deadline)) {
            if (ring_.empty() && !closed_) return Status::TimedOut;
        }
    }
    if (ring_.empty()) return Status::BadState;
    return takeLocked(out);
}

void port::close() {
    {
        base::MutexLock lock(qmu_);
        if (!closed_) ready_.fetch_add(1, std::memory_order_release);
        closed_ = true;
    }
    cond_.NotifyAll();
}

uint32_t port::objectSignals() const {
    base::MutexLock lock(qmu_);
    return ring_.empty() ? 0 : 0x01;
}

}  // namespace zelko::kernel
