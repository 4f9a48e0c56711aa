/*
 * Runs the channel, cancel token, lock, task and ticker code on real threads and checks what
 * crosses between them. Results that a thread writes to plain variables are read after that thread
 * is joined, so the join supplies the ordering. Timeouts that must expire last milliseconds, while
 * waits that must be cut short get limits of seconds, so a slow machine does not fail them and a
 * lost wakeup still shows.
 */
#include "base/sync.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "base/testing.h"
#include "base/time.h"

namespace zelko::base {
namespace {

using namespace std::chrono_literals;
using testing::HasError;
using testing::HasErrorText;
using testing::IsOk;

TEST(Chan, BoundedAndOrdered) {
    Chan<int> ch(2);
    EXPECT_TRUE(ch.TrySend(1));
    EXPECT_TRUE(ch.TrySend(2));
    EXPECT_FALSE(ch.TrySend(3));  // full
    EXPECT_EQ(ch.Size(), 2u);

    // A blocked Send goes through once a value is taken.
    std::atomic<bool> sent{false};
    std::thread producer([&] {
        ASSERT_THAT(ch.Send(3), IsOk());
        sent = true;
    });
    // Takes 1 and frees the slot the producer needs. The result is the same if the producer has
    // not reached Send yet, because 1 and 2 are queued already.
    EXPECT_EQ(ch.RecvFor(50ms).status, RecvStatus::Value);  // 1; meanwhile producer waits
    producer.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(ch.Recv(), 2);
    EXPECT_EQ(ch.Recv(), 3);
    EXPECT_EQ(ch.RecvFor(0ms).status, RecvStatus::Timeout);

    // Capacity 0 becomes 1, so Send can return with no receiver waiting; otherwise this single
    // thread would block for good. The unique_ptr shows that values are moved through, not copied.
    Chan<std::unique_ptr<int>> moveOnly(0);
    EXPECT_EQ(moveOnly.Capacity(), 1u);
    ASSERT_THAT(moveOnly.Send(std::make_unique<int>(7)), IsOk());
    EXPECT_EQ(**moveOnly.Recv(), 7);
}

TEST(Chan, RecvForTimesOutThenSeesValueAndClose) {
    Chan<int> ch(1);
    MonoTime start = MonoNow();
    Received<int> r = ch.RecvFor(30ms);
    EXPECT_EQ(r.status, RecvStatus::Timeout);
    EXPECT_GE(MonoNow() - start, 30ms);

    std::thread later([&] {
        std::this_thread::sleep_for(10ms);
        ASSERT_THAT(ch.Send(5), IsOk());
        // Closing right behind the send checks the order of results: the receiver must get 5 first
        // and see Closed on the next call.
        ch.Close();
    });
    r = ch.RecvFor(10s);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r.value, 5);
    r = ch.RecvFor(10s);
    EXPECT_EQ(r.status, RecvStatus::Closed);
    later.join();
    EXPECT_EQ(ch.Recv(), std::nullopt);
    EXPECT_THAT(ch.Send(1), HasErrorText("chan: send on closed channel"));
    EXPECT_THAT(ch.Send(1), HasError(ErrorCode::Closed));
    EXPECT_FALSE(ch.TrySend(1));
}

TEST(Chan, CloseWakesEveryWaiter) {
    Chan<int> full(1);
    // Fills the only slot, so that the Send calls below have to wait.
    ASSERT_TRUE(full.TrySend(0));
    Chan<int> empty(1);
    std::vector<std::thread> waiters;
    std::atomic<int> woke{0};
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            EXPECT_THAT(full.Send(1), HasError(ErrorCode::Closed));
            ++woke;
        });
        waiters.emplace_back([&] {
            EXPECT_EQ(empty.Recv(), std::nullopt);
            ++woke;
        });
    }
    // Gives the waiters time to block. One that comes late finds the channel closed and gets the
    // same result, so the outcome does not hang on this sleep.
    std::this_thread::sleep_for(20ms);
    full.Close();
    empty.Close();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woke, 6);
    // What was sent before the close is still delivered.
    EXPECT_EQ(full.Recv(), 0);
    EXPECT_EQ(full.Recv(), std::nullopt);
}

TEST(Chan, ManyProducersAndConsumers) {
    constexpr int kProducers = 4, kConsumers = 3, kEach = 2000;
    Chan<int> ch(8);
    std::vector<std::thread> producers, consumers;
    // Each consumer writes only its own element, so no lock is needed; the totals are read after
    // the joins.
    std::vector<int64_t> sums(kConsumers, 0);
    std::vector<int> counts(kConsumers, 0);
    for (int c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&, c] {
            while (std::optional<int> v = ch.Recv()) {
                sums[c] += *v;
                ++counts[c];
            }
        });
    }
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            // Producer p sends p * 2000 + 1 to p * 2000 + 2000, so p = 1 covers 2001 to 4000 and
            // the four together send 1 to 8000 without repeats.
            for (int i = 1; i <= kEach; ++i) ASSERT_THAT(ch.Send(p * kEach + i), IsOk());
        });
    }
    for (auto& t : producers) t.join();
    // Must follow the producers' joins, or a Send could fail. The consumers still drain what is
    // queued, then get nullopt and leave their loops.
    ch.Close();
    for (auto& t : consumers) t.join();
    int64_t n = int64_t{kProducers} * kEach;
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0), n);
    // For n = 8000 the sum is 32004000. The count shows lost or doubled values, the sum also
    // altered ones.
    EXPECT_EQ(std::accumulate(sums.begin(), sums.end(), int64_t{0}), n * (n + 1) / 2);
}

TEST(CancelToken, WaitEndsEarlyOnCancel) {
    CancelToken token;
    EXPECT_FALSE(token.WaitFor(10ms));
    EXPECT_FALSE(token.IsCanceled());

    std::thread canceler([&] {
        std::this_thread::sleep_for(10ms);
        token.Cancel();
    });
    MonoTime start = MonoNow();
    EXPECT_TRUE(token.WaitFor(30s));
    EXPECT_LT(MonoNow() - start, 10s);
    canceler.join();
    EXPECT_TRUE(token.IsCanceled());
    // The token is checked before the deadline, so even a zero wait reports the cancel.
    EXPECT_TRUE(token.WaitFor(0ms));
    token.Wait();
    token.Cancel();  // again: nothing happens
}

TEST(CancelToken, CallbacksRunOnce) {
    CancelToken token;
    std::atomic<int> a{0}, b{0}, removed{0};
    token.OnCancel([&] { ++a; });
    CancelToken::CallbackId id = token.OnCancel([&] { ++removed; });
    token.OnCancel([&] { ++b; });
    token.RemoveCallback(id);
    // Whichever thread locks first takes the callbacks out of the token; the other returns at
    // once, perhaps before they have run. Both joins are therefore needed before the counters are
    // read.
    std::thread t1([&] { token.Cancel(); });
    std::thread t2([&] { token.Cancel(); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(removed, 0);
    // Registered after the cancel: runs at once.
    int late = 0;
    // Stored callbacks get ids from 1 up, so 0 can only mean that the function has run already, on
    // this thread.
    EXPECT_EQ(token.OnCancel([&] { ++late; }), 0u);
    EXPECT_EQ(late, 1);
}

// Two threads take turns on one counter: each Wait must release the mutex (or the other side
// never gets in) and hold it again on return (or ThreadSanitizer sees the counter race).
struct turns {
    Mutex mu;
    CondVar cv;
    // Counts the turns taken; its parity names the side to go next, so side 0 starts.
    int turn GUARDED_BY(mu) = 0;
    bool ready GUARDED_BY(mu) = false;

    // Takes `rounds` turns, those where turn % 2 == `side`.
    void take(int side, int rounds) {
        // Held through the whole loop, so that the other side can get in only while this one is
        // inside Wait.
        MutexLock lock(mu);
        for (int i = 0; i < rounds; ++i) {
            while (turn % 2 != side) cv.Wait(mu);
            ++turn;
            cv.NotifyAll();
        }
    }
};

TEST(CondVar, WaitReleasesTheMutexAndTakesItBack) {
    turns t;
    constexpr int kRounds = 200;
    std::thread odd([&] { t.take(1, kRounds); });
    t.take(0, kRounds);
    odd.join();
    MutexLock lock(t.mu);
    EXPECT_EQ(t.turn, 2 * kRounds);
}

TEST(CondVar, WaitUntilTellsTimeoutFromWakeup) {
    turns t;
    MutexLock lock(t.mu);
    EXPECT_FALSE(t.cv.WaitUntil(t.mu, std::chrono::steady_clock::now() - 1s));
    MonoTime start = MonoNow();
    EXPECT_FALSE(t.cv.WaitUntil(t.mu, std::chrono::steady_clock::now() + 20ms));
    EXPECT_GE(MonoNow() - start, 20ms);

    // This thread holds the mutex, so waker cannot set ready before the wait below releases it.
    // The loop thus really waits at least once.
    std::thread waker([&] {
        MutexLock l(t.mu);
        t.ready = true;
        t.cv.NotifyOne();
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool woke = true;
    while (!t.ready && woke) woke = t.cv.WaitUntil(t.mu, deadline);
    EXPECT_TRUE(woke);
    EXPECT_TRUE(t.ready);
    // Had the wait timed out, waker might still need the mutex, and joining it with the lock held
    // would deadlock.
    lock.Unlock();
    waker.join();
}

TEST(MutexLock, UnlockLetsOthersInUntilLock) {
    turns t;
    {
        MutexLock lock(t.mu);
        std::thread other([&] {
            MutexLock l(t.mu);
            t.turn = 1;
        });
        lock.Unlock();
        other.join();  // it could only get in while the lock was given up
        lock.Lock();
        EXPECT_EQ(t.turn, 1);
    }
    {
        MutexLock lock(t.mu);
        lock.Unlock();
    }  // released once only: a second unlock here is what ThreadSanitizer reports
    // Would block here if either scope above had left the mutex locked.
    MutexLock again(t.mu);
    EXPECT_EQ(t.turn, 1);
}

TEST(Task, StopRequestAndJoinOnDestruction) {
    std::atomic<bool> started{false}, finished{false};
    {
        ASSERT_OK_AND_ASSIGN(Task task, Task::Start("worker", [&](CancelToken& stop) {
                                 started = true;
                                 // WaitFor returns false each second that passes without a cancel,
                                 // so only a stop request ends the loop.
                                 while (!stop.WaitFor(1s)) {
                                 }
                                 // Widens the gap between the stop request and the end of the
                                 // body: a destructor that did not join would leave finished false
                                 // at the check below.
                                 std::this_thread::sleep_for(5ms);
                                 finished = true;
                             }));
        EXPECT_TRUE(task.Running());
        EXPECT_EQ(task.Name(), "worker");
        while (!started) std::this_thread::sleep_for(1ms);
        EXPECT_FALSE(task.Done());
    }
    // The destructor asked the body to stop and waited for it.
    EXPECT_TRUE(finished);

    ASSERT_OK_AND_ASSIGN(Task quick, Task::Start("quick", [](CancelToken&) {}));
    quick.Join();
    EXPECT_TRUE(quick.Done());
    quick.Join();  // idempotent
    Task moved = std::move(quick);
    // The thread and its done flag live in the state that the move hands over, so the new owner
    // sees the old result.
    EXPECT_TRUE(moved.Done());
    EXPECT_FALSE(quick.Running());  // NOLINT(bugprone-use-after-move): moved-from is empty
    Task empty;
    empty.Stop();
}

TEST(Task, NameAndStackSize) {
    std::string name;
    size_t stack = 0;
    auto inspect = [&](CancelToken&) {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        }
    };
    {
        ASSERT_OK_AND_ASSIGN(Task t,
                             Task::Start("a-rather-long-task-name", inspect, size_t{64} << 20));
        t.Join();
    }
    // The first 15 bytes of the name given.
    EXPECT_EQ(name, "a-rather-long-t");
    EXPECT_GE(stack, size_t{64} << 20);
    {
        ASSERT_OK_AND_ASSIGN(Task t, Task::Start("default", inspect));
        t.Join();
    }
    EXPECT_EQ(name, "default");
    EXPECT_GE(stack, kDefaultTaskStack);

    // Deep recursion that a small stack could not take runs on a large one.
    std::function<int(int)> depth = [&](int n) {
        // Keeps at least 1 KiB in each frame, and volatile stops the array from being dropped.
        // 20001 frames need over 20 MB, more than the 8 MiB default but well within 64 MiB. Each
        // level adds 1 to the 0 at the bottom, which gives 20000.
        volatile char pad[1024];
        pad[0] = static_cast<char>(n);
        return n == 0 ? pad[0] : depth(n - 1) + 1;
    };
    int reached = 0;
    {
        ASSERT_OK_AND_ASSIGN(
            Task t, Task::Start(
                        "deep", [&](CancelToken&) { reached = depth(20000); }, size_t{64} << 20));
    }
    EXPECT_EQ(reached, 20000);
}

TEST(Task, ExceptionEndsOnlyTheTask) {
    ASSERT_OK_AND_ASSIGN(
        Task t, Task::Start("thrower", [](CancelToken&) { throw std::runtime_error("boom"); }));
    t.Join();
    // The exception is caught around the body, so the done flag is still set afterwards.
    EXPECT_TRUE(t.Done());
}

// A task retired while its body is still inside a bounded call is joined later, off the
// caller's thread; the caller does not wait for it.
TEST(Task, RetiredTasksAreJoinedOnceTheyReturn) {
    // Holds the body open: RecvFor does not watch the token, so the stop request alone cannot end
    // it before the value arrives or ten seconds pass.
    Chan<int> release(1);
    std::atomic<bool> asked{false};
    auto busy = Task::Start("busy", [&](CancelToken& stop) {
        (void)release.RecvFor(std::chrono::seconds(10));
        asked = stop.IsCanceled();
    });
    ASSERT_TRUE(busy.ok());
    const auto start = std::chrono::steady_clock::now();
    Retire(std::move(*busy));
    Retire(Task());  // not running: dropped
    // A Retire that joined would sit out the body's ten seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(RetiredPending(), 1U);
    ASSERT_TRUE(release.Send(1).ok());
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         RetiredPending() != 0 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(RetiredPending(), 0U);
    // A task leaves the pending count only once its body has returned, so asked is written by now.
    // Retire requested the stop before the value was sent, hence true.
    EXPECT_TRUE(asked);
}

// What a retired task's body held is destroyed on the reaper's worker and may retire tasks
// of its own (a page's image cache does) while another thread hands tasks over: nobody waits
// for anybody, and everything is joined.
TEST(Task, RetiringFromARetiredTasksLeftoversDoesNotDeadlock) {
    struct retiresWhenDropped {
        ~retiresWhenDropped() {
            auto inner = Task::Start("inner", [](CancelToken&) {});
            if (inner.ok()) Retire(std::move(*inner));
        }
    };
    for (int round = 0; round < 300; round++) {
        auto held = std::make_shared<retiresWhenDropped>();
        auto t = Task::Start("outer", [held](CancelToken&) {});
        // Leaves the body's copy as the last one, so the destructor runs where the task's state is
        // destroyed: on the reaper's worker, outside its lock.
        held.reset();
        ASSERT_TRUE(t.ok());
        Retire(std::move(*t));
        // Shifts the next hand-over against the worker: round 3 sleeps 600 microseconds, round 6
        // sleeps 1200 and round 7 not at all, so it may find the worker busy, waiting or finished.
        if (round % 3 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 7)));
        auto other = Task::Start("other", [](CancelToken&) {});
        ASSERT_TRUE(other.ok());
        Retire(std::move(*other));
    }
    // The limit turns a stuck worker into a failed check instead of an endless loop.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         RetiredPending() != 0 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(RetiredPending(), 0U);
}

TEST(Ticker, FiresUntilStopped) {
    EXPECT_THAT(Ticker::Start("t0", Duration::zero(), [] {}),
                HasErrorText("ticker: non-positive period"));
    EXPECT_THAT(Ticker::Start("t1", -5ms, [] {}), HasError(ErrorCode::InvalidArgument));

    Chan<int> ticks(100);
    std::atomic<int> n{0};
    // Declared after ticks and n, so the ticker is joined before they are destroyed, even if an
    // assertion leaves the test early. TrySend never blocks the tick, so Stop cannot hang on a
    // full channel.
    ASSERT_OK_AND_ASSIGN(Ticker ticker,
                         Ticker::Start("tick", 2ms, [&] { (void)ticks.TrySend(++n); }));
    for (int want = 1; want <= 3; ++want) {
        Received<int> r = ticks.RecvFor(10s);
        ASSERT_TRUE(r.ok());
        // Missed ticks never call the function, so the numbers have no gaps even when the thread
        // runs late.
        EXPECT_EQ(*r.value, want);
    }
    EXPECT_TRUE(ticker.Running());
    ticker.Stop();
    EXPECT_FALSE(ticker.Running());
    int after = n;
    // Five periods of 2 ms, enough for a ticker still alive to raise n.
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(n, after);
    ticker.Stop();
}

}  // namespace
}  // namespace zelko::base
