#pragma once

// The timer object, which expires once or periodically and then fires signal 0x08, and the
// timer queue: one thread per kernel that sleeps until the earliest pending expiry, so that
// armed timers cost a heap entry each instead of a thread each.
//
// Lock order: the queue's lock, then a timer's header lock. Expiries fire signals with
// neither held, and never take the kernel lock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/kernel/object.h"
#include "core/kernel/types.h"

namespace zelko::kernel {

enum timerState : int32_t {
    TimerIdle = 0,  // new
    TimerArmed = 1,
    TimerFired = 2,
    TimerCanceled = 3,  // final
};

class timer final : public kernelObject {
  public:
    static constexpr ObjectType kType = ObjectType::Timer;
    using clock = std::chrono::steady_clock;
    // The shortest period between repeats: a zero, negative or tiny interval would make a
    // periodic timer spin.
    static constexpr std::chrono::nanoseconds kMinPeriod = std::chrono::milliseconds(1);

    explicit timer(std::string name) : kernelObject(kType, std::move(name)) {}

    // Arms the timer to expire at `deadline`, repeating every `interval` when it is not
    // zero: -2 for a canceled timer, which stays canceled.
    Status arm(clock::time_point deadline, std::chrono::nanoseconds interval) EXCLUDES(mu_);
    // Cancels for good, giving the time that was left before an armed timer's deadline (0
    // otherwise): -2 when already canceled.
    Status cancel(std::chrono::nanoseconds& left) EXCLUDES(mu_);
    // One expiry, run by the timer queue: when armed, marks it fired and fires 0x08; gives
    // the delay of the next repeat when a periodic timer is still due one.
    std::optional<std::chrono::nanoseconds> expire() EXCLUDES(mu_);

    timerState state() EXCLUDES(mu_);

  private:
    timerState state_ GUARDED_BY(mu_) = TimerIdle;
    clock::time_point deadline_ GUARDED_BY(mu_);
    std::chrono::nanoseconds interval_ GUARDED_BY(mu_){0};
};

// The expiries of one kernel's timers on one thread, started on the first arming and
// stopped and joined when the queue is destroyed.
class timerQueue {
  public:
    using clock = timer::clock;

    timerQueue() = default;
    ~timerQueue();
    timerQueue(const timerQueue&) = delete;
    timerQueue& operator=(const timerQueue&) = delete;

    // Arms `t` (timer::arm) with the delay `delay` (at once when not positive) and schedules
    // its expiry. Each arming schedules one more expiry: an earlier one still runs and finds
    // the timer in whatever state it is then. -2 for a canceled timer, -5 when the thread
    // cannot be started; nothing changes on failure. May throw std::bad_alloc, changing
    // nothing.
    Status arm(const std::shared_ptr<timer>& t, std::chrono::nanoseconds delay,
               std::chrono::nanoseconds interval) EXCLUDES(mu_);

    // Expiries waiting to run.
    size_t pending() const EXCLUDES(mu_);

  private:
    struct entry {
        clock::time_point due;
        uint64_t seq = 0;  // orders entries that fall due together by scheduling
        std::shared_ptr<timer> t;
    };
    static bool later(const entry& a, const entry& b);

    void pushLocked(entry e) REQUIRES(mu_);
    // Sleeps until the earliest entry falls due and takes it: false once stopping.
    bool nextDue(entry& out) EXCLUDES(mu_);
    // The thread's body: runs each expiry without the queue's lock, then schedules its repeat.
    void run() EXCLUDES(mu_);

    mutable base::Mutex mu_;
    base::CondVar wake_;
    std::vector<entry> heap_ GUARDED_BY(mu_);  // a min-heap on (due, seq)
    uint64_t seq_ GUARDED_BY(mu_) = 0;
    bool stopping_ GUARDED_BY(mu_) = false;
    base::Task thread_ GUARDED_BY(mu_);
};

// `now` + `d`, saturating at the clock's end; `now` itself for a negative `d`.
timer::clock::time_point deadlineAfter(timer::clock::time_point now, std::chrono::nanoseconds d);

}  // namespace zelko::kernel
