#pragma once

// The virtual interrupt: a latch that one holder triggers and another consumes, with a
// signal word whose bit 0x01 follows the latch and whose every bit the signal call may also
// set or clear.

#include <cstdint>
#include <string>

#include "base/thread_annotations.h"
#include "core/kernel/object.h"
#include "core/kernel/types.h"

namespace zelko::kernel {

enum interruptState : int32_t {
    InterruptIdle = 0,
    InterruptPending = 1,  // triggered and not yet consumed
};

class interrupt final : public kernelObject, public signalable {
  public:
    static constexpr ObjectType kType = ObjectType::Interrupt;
    static constexpr uint32_t kSignalPending = 0x01;

    explicit interrupt(std::string name) : kernelObject(kType, std::move(name)) {}

    // Latches a trigger, sets 0x01 and fires it: -7 when one is pending already.
    Status trigger() EXCLUDES(smu_);
    // Takes the pending trigger and clears 0x01: -13 when none is pending.
    Status consume() EXCLUDES(smu_);
    interruptState state() const EXCLUDES(smu_);

    signalable* asSignalable() override { return this; }
    // Changes the word only; the latch stays as it is.
    void assertSignals(uint32_t set, uint32_t clear) override EXCLUDES(smu_);
    uint32_t signalState() const override EXCLUDES(smu_);

  private:
    // Its own lock rather than the header's, so that const readers can take it; never held
    // while signals are fired.
    mutable base::Mutex smu_;
    interruptState state_ GUARDED_BY(smu_) = InterruptIdle;
    uint32_t sig_ GUARDED_BY(smu_) = 0;
};

}  // namespace zelko::kernel
