/*
 * Exercises timers and interrupts at two levels: directly on the objects, and through system calls
 * to a booted kernel. In the direct tests a recording sink is attached as a waiter, the queue's
 * thread delivers packets into it, and the test thread polls or reads copies under the sink's
 * mutex. The kernel tests see results only through statuses, returned values, the object's signal
 * word and the log. Lower time bounds are exact, because a timer must not fire early, while upper
 * bounds leave room for a slow machine. The concurrent tests balance successful triggers against
 * successful waits to show that none is lost or counted twice.
 */
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/fmt.h"
#include "base/thread_annotations.h"
#include "core/kernel/interrupt.h"
#include "core/kernel/kernel.h"
#include "core/kernel/kernel_testing.h"
#include "core/kernel/timer.h"

namespace zelko::kernel {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using clock_type = std::chrono::steady_clock;

// Builds the unsigned words that the calls take in U0 and U1. A negative duration wraps to a huge
// value, which matters when the result is used in a comparison.
constexpr uint64_t ns(std::chrono::nanoseconds d) {
    return static_cast<uint64_t>(d.count());
}

// Records every packet it is given, with the time it came.
class recordingSink final : public packetSink {
  public:
    // For timers this runs on the queue's thread, hence the mutex. Both vectors grow under one
    // lock, so packet i and time i belong together. Being noexcept, it ends the program if a
    // push_back cannot allocate.
    void queueNoFail(const portPacket& packet) noexcept override {
        base::MutexLock lock(mu_);
        packets_.push_back(packet);
        times_.push_back(clock_type::now());
    }
    size_t count() {
        base::MutexLock lock(mu_);
        return packets_.size();
    }
    // Returns a copy, so that a test can index it without the lock while more packets arrive.
    // Separate calls to packets() and times() may see different lengths.
    std::vector<portPacket> packets() {
        base::MutexLock lock(mu_);
        return packets_;
    }
    std::vector<clock_type::time_point> times() {
        base::MutexLock lock(mu_);
        return times_;
    }
    // Waits until `n` packets have come or `limit` has passed.
    bool waitFor(size_t n, std::chrono::milliseconds limit = 2s) {
        // The count is tested before the clock, so packets that are already there succeed whatever
        // the limit. The mutex is held only inside count(), which leaves the sink free to record
        // during the sleeps.
        auto until = clock_type::now() + limit;
        while (count() < n) {
            if (clock_type::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

  private:
    base::Mutex mu_;
    std::vector<portPacket> packets_ GUARDED_BY(mu_);
    std::vector<clock_type::time_point> times_ GUARDED_BY(mu_);
};

// A timer watched by a recording sink, on a queue of its own.
struct watchedTimer {
    std::shared_ptr<timer> t = std::make_shared<timer>("t");
    std::shared_ptr<recordingSink> sink = std::make_shared<recordingSink>();
    // Key 77 and signal bit 0x08 are what the packets must carry back as Key and Type. The member
    // initializers have run by now, so both pointers are set, and each watchedTimer in a vector
    // gets a timer and sink of its own.
    watchedTimer() { t->addWaiter(sink, 77, 0x08); }
};

// Linux lists one entry per thread of the process in this directory; names starting with a dot are
// "." and "..", not threads. The result is 0 if the directory cannot be opened.
int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

TEST(TimerQueue, OneShotFiresOnceAfterItsDelay) {
    timerQueue q;
    watchedTimer w;
    // Read before arming, so it is no later than the moment the delay counts from, and the 50 ms
    // lower bound below holds however slowly arm() runs.
    auto armed = clock_type::now();
    ASSERT_EQ(q.arm(w.t, 50ms, 0ns), Status::OK);
    EXPECT_EQ(w.t->state(), TimerArmed);
    ASSERT_TRUE(w.sink->waitFor(1));
    EXPECT_GE(w.sink->times()[0] - armed, 50ms);
    // Long enough for a wrongly repeated expiry, another 50 ms later, to show up in the count.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(w.sink->count(), 1u);
    EXPECT_EQ(w.t->state(), TimerFired);
    portPacket p = w.sink->packets()[0];
    EXPECT_EQ(p.Key, 77u);
    EXPECT_EQ(p.Type, 0x08u);
    EXPECT_EQ(p.Status, 0);
    EXPECT_EQ(q.pending(), 0u);
}

TEST(TimerQueue, ReArmingLeavesTheEarlierExpiryInCharge) {
    timerQueue q;
    watchedTimer w;
    auto armed = clock_type::now();
    ASSERT_EQ(q.arm(w.t, 100ms, 0ns), Status::OK);
    std::this_thread::sleep_for(10ms);
    // This expiry falls about 510 ms after `armed`, so the 450 ms upper bound tells it apart from
    // the first one at 100 ms. The later sleep of 550 ms, begun after 100 ms at the earliest, ends
    // past 650 ms, when the second expiry has come and gone.
    ASSERT_EQ(q.arm(w.t, 500ms, 0ns), Status::OK);
    ASSERT_TRUE(w.sink->waitFor(1));
    auto at = w.sink->times()[0] - armed;
    EXPECT_GE(at, 100ms);
    EXPECT_LT(at, 450ms);
    // The later expiry finds the timer fired and does nothing.
    std::this_thread::sleep_for(550ms);
    EXPECT_EQ(w.sink->count(), 1u);
}

TEST(TimerQueue, ImmediateDelaysAndPeriodicRepeats) {
    timerQueue q;
    watchedTimer zero, negative, periodic;
    ASSERT_EQ(q.arm(zero.t, 0ns, 0ns), Status::OK);
    // The most negative duration is the hardest case for the deadline arithmetic: added to the
    // current time or negated carelessly it could overflow. It must count as due at once.
    ASSERT_EQ(q.arm(negative.t, std::chrono::nanoseconds(std::numeric_limits<int64_t>::min()), 0ns),
              Status::OK);
    auto armed = clock_type::now();
    ASSERT_EQ(q.arm(periodic.t, 10ms, 5ms), Status::OK);
    EXPECT_TRUE(zero.sink->waitFor(1, 500ms));
    EXPECT_TRUE(negative.sink->waitFor(1, 500ms));
    // With a 10 ms delay and a 5 ms period, the fourth packet comes after 25 ms at the earliest.
    ASSERT_TRUE(periodic.sink->waitFor(4));
    std::vector<clock_type::time_point> at = periodic.sink->times();
    EXPECT_GE(at[0] - armed, 10ms);
    // This requires each repeat to be counted from no earlier than the previous delivery. On a
    // fixed grid, a packet that came 1 ms late could be followed by the next after only 4 ms, and
    // the check would fail.
    for (size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 5ms) << i;
    // The deadline is that of the arming, long past: nothing was left.
    std::chrono::nanoseconds left{1};
    // `left` starts at 1 ns, so reading 0 afterwards shows that cancel() wrote it.
    ASSERT_EQ(periodic.t->cancel(left), Status::OK);
    EXPECT_EQ(left, 0ns);
    size_t fired = periodic.sink->count();
    std::this_thread::sleep_for(30ms);
    EXPECT_LE(periodic.sink->count(), fired + 1);  // at most one already under way
    // The 30 ms sleep spans several periods, so the chain's last entry has come due, found the
    // timer canceled and not been queued again.
    EXPECT_EQ(q.pending(), 0u);
}

TEST(TimerQueue, TinyPeriodsDoNotSpin) {
    timerQueue q;
    watchedTimer tiny, negative;
    auto start = clock_type::now();
    // Taken literally, a 1 ns period would ask for a million expiries each millisecond and keep
    // the queue's thread busy without pause. The negative period next to it must be held back in
    // the same way.
    ASSERT_EQ(q.arm(tiny.t, 0ns, 1ns), Status::OK);
    ASSERT_EQ(q.arm(negative.t, 0ns, -5ms), Status::OK);
    std::this_thread::sleep_for(100ms);
    std::chrono::nanoseconds left{};
    EXPECT_EQ(tiny.t->cancel(left), Status::OK);
    EXPECT_EQ(negative.t->cancel(left), Status::OK);
    // Measured after both cancels and rounded down. If 100.9 ms pass, this gives 100, while
    // firings at 0, 1, ... 100 ms make 101 packets, so the allowance of 2 covers the first firing
    // and one more.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start);
    // Held to one repeat a millisecond at most: the first at once, then one per period.
    for (watchedTimer* w : {&tiny, &negative}) {
        // Far below the hundred or so expected, so a loaded machine passes, yet enough to prove
        // that the timers repeat.
        EXPECT_GE(w->sink->count(), 5u);
        EXPECT_LE(w->sink->count(), static_cast<size_t>(elapsed.count()) + 2);
    }
}

TEST(TimerQueue, ManyTimersShareOneThread) {
    timerQueue q;
    std::vector<watchedTimer> timers(300);
    ASSERT_EQ(q.arm(timers[0].t, 20ms, 10ms), Status::OK);
    int started = threadCount();  // with the queue's thread running
    // The loop arms timers[0] a second time, so 301 armings run for 300 timers, and the thread
    // count must not move.
    for (auto& w : timers) ASSERT_EQ(q.arm(w.t, 20ms, 10ms), Status::OK);
    EXPECT_EQ(threadCount(), started);
    for (auto& w : timers) EXPECT_TRUE(w.sink->waitFor(2));
    // One entry per repeating chain (two for the timer armed twice), less one that may be
    // running.
    EXPECT_GE(q.pending(), timers.size());
    EXPECT_LE(q.pending(), timers.size() + 1);
    // Destroying the queue stops its thread with every timer still armed.
}

TEST(TimerQueue, CanceledTimersStayCanceled) {
    timerQueue q;
    watchedTimer w;
    ASSERT_EQ(q.arm(w.t, 10s, 0ns), Status::OK);
    std::chrono::nanoseconds left{};
    ASSERT_EQ(w.t->cancel(left), Status::OK);
    EXPECT_GT(left, 9s);
    EXPECT_LE(left, 10s);
    EXPECT_EQ(w.t->cancel(left), Status::BadState);
    // `left` still held almost 10 s from the first cancel, so zero here shows that a refused
    // cancel resets it too.
    EXPECT_EQ(left, 0ns);
    // Cancellation is final: a canceled timer cannot be armed again, and the refused arming adds
    // no entry to the queue.
    EXPECT_EQ(q.arm(w.t, 0ns, 0ns), Status::BadState);
    EXPECT_EQ(q.pending(), 1u);               // only the first arming's expiry ...
    // Called directly because the queue would reach this expiry only after 10 s. The empty result
    // means that there is no repeat to queue.
    EXPECT_FALSE(w.t->expire().has_value());  // ... which will find it canceled
    EXPECT_EQ(w.sink->count(), 0u);
    EXPECT_EQ(w.t->state(), TimerCanceled);
}

TEST(TimerQueue, DeadlinesSaturate) {
    auto now = clock_type::now();
    // Plain addition would overflow the clock's signed count, so the deadline stops at the latest
    // time point.
    EXPECT_EQ(deadlineAfter(now, std::chrono::nanoseconds::max()), clock_type::time_point::max());
    // A negative delay is clamped to now instead of giving a deadline in the past.
    EXPECT_EQ(deadlineAfter(now, -1ns), now);
    EXPECT_EQ(deadlineAfter(now, 5ns), now + 5ns);
}

class TimerCallsTest : public BootedKernelTest {};

TEST_F(TimerCallsTest, WrongHandlesAndRights) {
    Handle t = call(kSysTimerCreate).H0;
    Handle irq = call(kSysInterruptCreate).H0;
    Handle ev = call(kSysEventCreate).H0;
    // These are second handles to the same objects, each short of one right: 0x1FE without 0x04 is
    // 0x1FA. The full handles keep working, so a refusal can come only from the handle's rights.
    Handle tNoWrite = KernelTestPeer::grant(*k, root, t, RightsAll & ~RightWrite);
    Handle irqNoSignal = KernelTestPeer::grant(*k, root, irq, RightsAll & ~RightSignal);
    Handle irqNoWait = KernelTestPeer::grant(*k, root, irq, RightsAll & ~RightWait);
    struct Case {
        int64_t number;
        Handle h0;
        int status;
    };
    // Status -1 is BadHandle, given both for an unknown number and for an object of the wrong
    // type; -6 is AccessDenied, given when the type fits but the right is missing.
    const Case cases[] = {
        {kSysTimerSet, 424242, -1},         {kSysTimerSet, irq, -1},
        {kSysTimerCancel, ev, -1},          {kSysInterruptTrigger, t, -1},
        {kSysInterruptWait, 424242, -1},    {kSysTimerSet, tNoWrite, -6},
        {kSysTimerCancel, tNoWrite, -6},    {kSysInterruptTrigger, irqNoSignal, -6},
        {kSysInterruptWait, irqNoWait, -6},
    };
    for (const Case& c : cases) {
        // The same arguments go to each call. The one-hour delay matters only to kSysTimerSet; the
        // other three calls read nothing but H0.
        SyscallResult r = call(c.number, SyscallArgs{.H0 = c.h0, .U0 = ns(1h)});
        EXPECT_EQ(r.Status.Code(), c.status) << "call " << c.number << " h0 " << c.h0;
        EXPECT_EQ(r.Value, 0u);
    }
    // Nothing was armed, canceled or triggered by the refused calls.
    EXPECT_EQ(call(kSysTimerCancel, SyscallArgs{.H0 = t}).Status, Status::OK);
    EXPECT_EQ(call(kSysInterruptWait, SyscallArgs{.H0 = irq}).Status, Status::ShouldWait);
}

TEST_F(TimerCallsTest, CreateNamesAndLog) {
    struct Case {
        int64_t number;
        std::string name;
        std::string want;
    };
    const Case cases[] = {{kSysTimerCreate, "", "timer"},
                          {kSysTimerCreate, "tick", "tick"},
                          {kSysInterruptCreate, "", "interrupt"},
                          {kSysInterruptCreate, "irq", "irq"}};
    for (const Case& c : cases) {
        SyscallResult r = call(c.number, SyscallArgs{.Str = c.name});
        ASSERT_EQ(r.Status, Status::OK);
        SyscallResult info = call(kSysObjectInfo, SyscallArgs{.H0 = r.H0});
        ASSERT_NE(info.Info, nullptr);
        EXPECT_EQ(info.Info->Name, c.want);
        EXPECT_EQ(info.Info->Koid, r.Value);
        EXPECT_EQ(info.Info->Rights, RightsAll);
        if (c.number == kSysInterruptCreate) {
            // Timer creation writes no log line, so only interrupts are checked. The newest line
            // must still be the creation message, so the object-info call in between must not log.
            // EndsWith leaves the front of the line open.
            EXPECT_THAT(
                k->kernelLog().format(1),
                EndsWith(base::Sprintf("DEBUG kernel       Interrupt created: %s (koid=%d)\n",
                                       c.want, r.Value)));
        }
    }
}

TEST_F(TimerCallsTest, CancelGivesWhatWasLeft) {
    Handle t = call(kSysTimerCreate).H0;
    ASSERT_EQ(call(kSysTimerSet, SyscallArgs{.H0 = t, .U0 = ns(500ms)}).Status, Status::OK);
    std::this_thread::sleep_for(20ms);
    SyscallResult r = call(kSysTimerCancel, SyscallArgs{.H0 = t});
    ASSERT_EQ(r.Status, Status::OK);
    EXPECT_GT(r.Value, 0u);
    // At least 20 of the 500 ms passed before the cancel, so at most 480 ms can remain.
    EXPECT_LE(r.Value, ns(480ms));
    EXPECT_EQ(call(kSysTimerCancel, SyscallArgs{.H0 = t}).Status, Status::BadState);
    EXPECT_EQ(call(kSysTimerSet, SyscallArgs{.H0 = t, .U0 = 1}).Status, Status::BadState);

    // After its expiry a one-shot timer has nothing left.
    Handle once = call(kSysTimerCreate).H0;
    ASSERT_EQ(call(kSysTimerSet, SyscallArgs{.H0 = once, .U0 = ns(5ms)}).Status, Status::OK);
    std::this_thread::sleep_for(60ms);
    r = call(kSysTimerCancel, SyscallArgs{.H0 = once});
    // A one-shot timer that has fired can still be canceled; BadState is for one already canceled.
    EXPECT_EQ(r.Status, Status::OK);
    EXPECT_EQ(r.Value, 0u);

    // A never-armed timer cancels with nothing left; a far deadline does not overflow.
    EXPECT_EQ(call(kSysTimerCancel, SyscallArgs{.H0 = call(kSysTimerCreate).H0}).Value, 0u);
    Handle far = call(kSysTimerCreate).H0;
    ASSERT_EQ(call(kSysTimerSet, SyscallArgs{.H0 = far, .U0 = ns(std::chrono::nanoseconds::max())})
                  .Status,
              Status::OK);
    // The longest signed nanosecond delay is about 292 years, so more than 100 years must remain.
    // Had the deadline wrapped into the past, the result would be 0.
    EXPECT_GT(call(kSysTimerCancel, SyscallArgs{.H0 = far}).Value, ns(24h * 365 * 100));
}

TEST_F(TimerCallsTest, KernelWithArmedTimersShutsDown) {
    for (int i = 0; i < 50; ++i) {
        Handle t = call(kSysTimerCreate).H0;
        // U0 = 0 fires at once and U1 = 1 asks for a 1 ns period, which the queue holds to about a
        // millisecond, so 50 timers keep its thread busy during the shutdown.
        ASSERT_EQ(call(kSysTimerSet, SyscallArgs{.H0 = t, .U0 = 0, .U1 = 1}).Status, Status::OK);
    }
    std::this_thread::sleep_for(20ms);
    k.reset();  // joins the timer thread while its timers keep repeating
}

TEST_F(TimerCallsTest, InterruptLatch) {
    Handle irq = call(kSysInterruptCreate).H0;
    auto trigger = [&] { return call(kSysInterruptTrigger, SyscallArgs{.H0 = irq}).Status; };
    auto wait = [&] { return call(kSysInterruptWait, SyscallArgs{.H0 = irq}); };
    // Reads the object's signal word, bit 0x01, which is kept apart from the latch that `wait`
    // consumes. The rest of the test shows where the two move together and where they do not.
    auto word = [&] { return call(kSysObjectWaitOne, SyscallArgs{.H0 = irq, .U0 = 0x01}); };

    EXPECT_EQ(wait().Status, Status::ShouldWait);
    EXPECT_EQ(trigger(), Status::OK);
    EXPECT_EQ(word().Status, Status::OK);
    EXPECT_EQ(trigger(), Status::AlreadyExists);
    SyscallResult w = wait();
    EXPECT_EQ(w.Status, Status::OK);
    EXPECT_EQ(w.Value, 1u);
    // Consuming the latch also clears bit 0x01 from the word.
    EXPECT_EQ(word().Status, Status::TimedOut);
    EXPECT_EQ(wait().Status, Status::ShouldWait);

    // The signal call moves the word only, never the latch.
    ASSERT_EQ(call(kSysObjectSignal, SyscallArgs{.H0 = irq, .U0 = 0x01}).Status, Status::OK);
    EXPECT_EQ(word().Status, Status::OK);
    EXPECT_EQ(wait().Status, Status::ShouldWait);
    ASSERT_EQ(call(kSysObjectSignal, SyscallArgs{.H0 = irq, .U1 = 0x01}).Status, Status::OK);
    ASSERT_EQ(trigger(), Status::OK);
    ASSERT_EQ(call(kSysObjectSignal, SyscallArgs{.H0 = irq, .U1 = 0x01}).Status, Status::OK);
    EXPECT_EQ(word().Status, Status::TimedOut);
    // The word was cleared by hand after the trigger, yet the latch still holds it, so the wait
    // succeeds.
    EXPECT_EQ(wait().Status, Status::OK);

    // The wait scan never sees an interrupt or a timer as ready.
    ASSERT_EQ(trigger(), Status::OK);
    Handle t = call(kSysTimerCreate).H0;
    ASSERT_EQ(call(kSysTimerSet, SyscallArgs{.H0 = t}).Status, Status::OK);
    std::this_thread::sleep_for(10ms);
    // At this point the interrupt is pending and the timer has fired, so both would count as ready
    // if the scan looked at their state.
    EXPECT_EQ(call(kSysWaitMany, SyscallArgs{.Hdls = {irq, t}}).Status, Status::ShouldWait);
}

TEST(Interrupt, TriggerFiresToWaiters) {
    auto irq = std::make_shared<interrupt>("irq");
    auto sink = std::make_shared<recordingSink>();
    auto other = std::make_shared<recordingSink>();
    irq->addWaiter(sink, 5, 0x01);
    irq->addWaiter(other, 6, 0x02);
    ASSERT_EQ(irq->trigger(), Status::OK);
    // No polling is needed: the packet is delivered before trigger() returns.
    ASSERT_EQ(sink->count(), 1u);
    EXPECT_EQ(sink->packets()[0].Key, 5u);
    EXPECT_EQ(sink->packets()[0].Type, 0x01u);
    // This sink watches bit 0x02, which a trigger does not raise.
    EXPECT_EQ(other->count(), 0u);
    EXPECT_EQ(irq->trigger(), Status::AlreadyExists);
    // The refused second trigger must not send another packet.
    EXPECT_EQ(sink->count(), 1u);
    EXPECT_EQ(irq->state(), InterruptPending);
}

TEST_F(TimerCallsTest, WallClock) {
    auto now = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    int64_t before = now();
    SyscallResult a = call(kSysClockUTC);
    ASSERT_EQ(a.Status, Status::OK);
    // The kernel's reading is bracketed by two readings of the same clock, so no tolerance is
    // needed unless the clock is set back in between.
    EXPECT_GE(static_cast<int64_t>(a.Value), before);
    EXPECT_LE(static_cast<int64_t>(a.Value), now());
    std::this_thread::sleep_for(100ms);
    int64_t apart = static_cast<int64_t>(call(kSysClockUTC).Value - a.Value);
    // ns() is unsigned, so a negative `apart` would compare as a huge number: it would pass this
    // check and fail the next.
    EXPECT_GE(apart, ns(100ms));
    EXPECT_LT(apart, ns(2s));
}

// Callers on several threads arm, cancel and trigger while the timer thread fires; run
// under ThreadSanitizer.
TEST_F(TimerCallsTest, ConcurrentCallersAndExpiries) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    Handle irq = call(kSysInterruptCreate).H0;
    Handle v = call(kSysVMOCreate, SyscallArgs{.U0 = 4096}).H0;
    std::atomic<int> triggered{0};
    std::atomic<int> consumed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < kRounds; ++n) {
                Handle t = call(kSysTimerCreate).H0;
                // The rounds mix delays of 0 to 6 microseconds, one-shot timers on even n and 1 ms
                // periods on odd n. Of the odd rounds, 33 are multiples of 3 and get canceled,
                // which leaves 67 repeating timers per thread, 268 in all.
                EXPECT_EQ(call(kSysTimerSet, SyscallArgs{.H0 = t,
                                                         .U0 = ns(std::chrono::microseconds(n % 7)),
                                                         .U1 = n % 2 == 0 ? 0 : ns(1ms)})
                              .Status,
                          Status::OK);
                if (n % 3 == 0) call(kSysTimerCancel, SyscallArgs{.H0 = t});
                // A trigger succeeds only on an empty latch and a wait only on a full one, so
                // successes alternate across all threads and the two totals never drift apart by
                // more than one.
                if (call(kSysInterruptTrigger, SyscallArgs{.H0 = irq}).Status == Status::OK)
                    ++triggered;
                if (call(kSysInterruptWait, SyscallArgs{.H0 = irq}).Status == Status::OK)
                    ++consumed;
                uint8_t b = static_cast<uint8_t>(i);
                // Threads write at offsets 0, 100, 200 and 300 of a 4096-byte object, so their
                // bytes do not overlap and each must survive.
                EXPECT_EQ(
                    call(kSysVMOWrite,
                         SyscallArgs{.H0 = v, .U0 = static_cast<uint64_t>(i) * 100, .Data = {b}})
                        .Status,
                    Status::OK);
            }
        });
    }
    for (auto& t : threads) t.join();
    // Takes a trigger that may be left over once all threads are done; without it the totals could
    // differ by one.
    if (call(kSysInterruptWait, SyscallArgs{.H0 = irq}).Status == Status::OK) ++consumed;
    EXPECT_EQ(triggered.load(), consumed.load());
    std::vector<uint8_t> data = call(kSysVMORead, SyscallArgs{.H0 = v}).Data;
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(data[static_cast<size_t>(i) * 100], i);
}

// The objects themselves, without the kernel lock: arming, canceling and reading timers
// while the queue's thread fires them, and racing triggers against waits and signals.
TEST(TimerQueue, ConcurrentArmingAndLatching) {
    timerQueue q;
    std::vector<watchedTimer> timers(8);
    auto irq = std::make_shared<interrupt>("irq");
    std::atomic<int> triggered{0};
    std::atomic<int> consumed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 300; ++n) {
                // The index moves with both n and i, so all four threads work through the same
                // eight timers and arm them while others do the same.
                watchedTimer& w = timers[static_cast<size_t>(n + i) % timers.size()];
                Status s = q.arm(w.t, std::chrono::microseconds(n % 5), n % 2 == 0 ? 0ns : 1ms);
                EXPECT_TRUE(s == Status::OK || s == Status::BadState);
                (void)w.t->state();
                if (irq->trigger() == Status::OK) ++triggered;
                if (irq->consume() == Status::OK) ++consumed;
                irq->assertSignals(0x10, 0x10);
                (void)irq->signalState();
            }
        });
    }
    for (auto& t : threads) t.join();
    if (irq->consume() == Status::OK) ++consumed;
    EXPECT_EQ(triggered.load(), consumed.load());
    // Bit 0x01 must be gone with the last consume, and 0x10 must have survived every trigger and
    // consume that changed the same word.
    EXPECT_EQ(irq->signalState(), 0x10u);
    for (auto& w : timers) {
        std::chrono::nanoseconds left{};
        EXPECT_EQ(w.t->cancel(left), Status::OK);
        EXPECT_GT(w.sink->count(), 0u);
    }
}

}  // namespace
}  // namespace zelko::kernel
