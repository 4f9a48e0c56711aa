/*
 * Runs timers as a small state machine per timer plus one thread that serves a heap of expiries.
 * Arming sets the timer's state and pushes a heap entry under the queue's lock; the thread pops
 * the entry once due, lets the timer expire without that lock, and pushes another entry if a
 * repeat is wanted. Canceling changes only the timer: its entry stays in the heap until due and
 * then finds nothing to do.
 */
#include "core/kernel/timer.h"

#include <algorithm>
#include <new>
#include <utility>

namespace zelko::kernel {

namespace {

constexpr uint32_t kSignalExpired = 0x08;

}  // namespace

timer::clock::time_point deadlineAfter(timer::clock::time_point now, std::chrono::nanoseconds d) {
    if (d <= std::chrono::nanoseconds::zero()) return now;
    // Compares d with the room that is left, because now + d could itself overflow. If the clock
    // ended at 100, now = 90 and d = 20 would give 100.
    if (d > timer::clock::time_point::max() - now) return timer::clock::time_point::max();
    return now + d;
}

Status timer::arm(clock::time_point deadline, std::chrono::nanoseconds interval) {
    base::MutexLock lock(mu_);
    if (state_ == TimerCanceled) return Status::BadState;
    deadline_ = deadline;
    interval_ = interval;
    state_ = TimerArmed;
    return Status::OK;
}

Status timer::cancel(std::chrono::nanoseconds& left) {
    base::MutexLock lock(mu_);
    // Set before the state check, so the caller gets a defined value on failure and for idle or
    // fired timers too.
    left = std::chrono::nanoseconds::zero();
    if (state_ == TimerCanceled) return Status::BadState;
    // The deadline may have passed without the expiry having run yet; max turns that negative
    // difference into 0.
    if (state_ == TimerArmed) left = std::max(deadline_ - clock::now(), left);
    state_ = TimerCanceled;
    return Status::OK;
}

std::optional<std::chrono::nanoseconds> timer::expire() {
    bool periodic = false;
    {
        base::MutexLock lock(mu_);
        if (state_ != TimerArmed) return std::nullopt;
        // Leaving the armed state before the lock is dropped lets the second check below notice an
        // arm or cancel made while the signal goes out.
        state_ = TimerFired;
        periodic = interval_ != std::chrono::nanoseconds::zero();
    }
    fireSignals(kSignalExpired);
    if (!periodic) return std::nullopt;
    base::MutexLock lock(mu_);
    // Canceled or re-armed while the signal went out: this chain of expiries ends.
    if (state_ != TimerFired) return std::nullopt;
    state_ = TimerArmed;
    // An interval of 0.2 ms, or a negative one, repeats after 1 ms.
    return std::max(interval_, kMinPeriod);
}

timerState timer::state() {
    base::MutexLock lock(mu_);
    return state_;
}

timerQueue::~timerQueue() {
    base::Task thread;
    {
        base::MutexLock lock(mu_);
        stopping_ = true;
        // The thread is moved out so that Stop runs without the lock: run() needs mu_ to see
        // stopping_, and joining it while holding mu_ would deadlock.
        thread = std::move(thread_);
    }
    wake_.NotifyAll();
    thread.Stop();
}

bool timerQueue::later(const entry& a, const entry& b) {
    // The standard heap keeps its greatest element in front, so the comparison is reversed: an
    // entry due at 5 ranks above one due at 9, and equal times go to the lower seq.
    return a.due != b.due ? a.due > b.due : a.seq > b.seq;
}

void timerQueue::pushLocked(entry e) {
    heap_.push_back(std::move(e));
    std::push_heap(heap_.begin(), heap_.end(), later);
}

Status timerQueue::arm(const std::shared_ptr<timer>& t, std::chrono::nanoseconds delay,
                       std::chrono::nanoseconds interval) {
    clock::time_point now = clock::now();
    clock::time_point due = deadlineAfter(now, delay);
    {
        base::MutexLock lock(mu_);
        // Checked under the lock, so two first armings at once cannot start two threads.
        if (!thread_.Running()) {
            auto started = base::Task::Start("ktimers", [this](base::CancelToken&) { run(); });
            if (!started.ok()) return Status::NoMemory;
            thread_ = std::move(started).value();
        }
        // Room first, so that a timer is never left armed without its expiry.
        heap_.reserve(heap_.size() + 1);
        if (Status s = t->arm(due, interval); !s.IsOK()) return s;
        pushLocked(entry{due, seq_++, t});
    }
    // The new entry may be due before the one the thread is sleeping for, so it must look at the
    // heap again.
    wake_.NotifyOne();
    return Status::OK;
}

size_t timerQueue::pending() const {
    base::MutexLock lock(mu_);
    return heap_.size();
}

bool timerQueue::nextDue(entry& out) {
    base::MutexLock lock(mu_);
    while (!stopping_) {
        if (heap_.empty()) {
            wake_.Wait(mu_);
        } else if (clock::time_point due = heap_.front().due; due > clock::now()) {
            // A copy: the heap may grow, and move its entries, while this sleeps.
            wake_.WaitUntil(mu_, due);
        } else {
            std::pop_heap(heap_.begin(), heap_.end(), later);
            out = std::move(heap_.back());
            heap_.pop_back();
            return true;
        }
    }
    return false;
}

void timerQueue::run() {
    entry e;
    while (nextDue(e)) {
        std::optional<std::chrono::nanoseconds> repeat = e.t->expire();
        if (!repeat.has_value()) continue;
        base::MutexLock lock(mu_);
        if (stopping_) return;
        try {
            // The delay counts from now, not from the previous due time: a 5 ms timer due at 10
            // but handled at 12 is next due at 17.
            pushLocked(entry{deadlineAfter(clock::now(), *repeat), seq_++, std::move(e.t)});
        } catch (const std::bad_alloc&) {
            // NOTE: without room the periodic chain ends here; the timer stays armed and
            // a later arming starts a new one.
        }
    }
}

}  // namespace zelko::kernel
