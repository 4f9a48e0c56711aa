/*
 * Keeps the latch and bit 0x01 of the signal word in step under one lock: trigger sets both and
 * consume clears both, while assertSignals changes the word alone.
 */
#include "core/kernel/interrupt.h"

namespace zelko::kernel {

Status interrupt::trigger() {
    {
        base::MutexLock lock(smu_);
        if (state_ == InterruptPending) return Status::AlreadyExists;
        state_ = InterruptPending;
        sig_ |= kSignalPending;
    }
    // Reached only by the trigger that set the latch; a repeated one returned above.
    fireSignals(kSignalPending);
    return Status::OK;
}

Status interrupt::consume() {
    base::MutexLock lock(smu_);
    if (state_ != InterruptPending) return Status::ShouldWait;
    state_ = InterruptIdle;
    sig_ &= ~kSignalPending;
    return Status::OK;
}

interruptState interrupt::state() const {
    base::MutexLock lock(smu_);
    return state_;
}

void interrupt::assertSignals(uint32_t set, uint32_t clear) {
    base::MutexLock lock(smu_);
    sig_ = set | (sig_ & ~clear);
}

uint32_t interrupt::signalState() const {
    base::MutexLock lock(smu_);
    return sig_;
}

}  // namespace zelko::kernel
