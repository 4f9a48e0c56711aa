#pragma once

// Concurrency building blocks: a bounded channel with close and timed receive, a cancel
// token, named background tasks that are always joined, and tickers.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/thread_annotations.h"

namespace zelko::base {

enum class RecvStatus { Value, Timeout, Closed };

template <typename T>
struct Received {
    RecvStatus status;
    std::optional<T> value;  // set when status is Value
    bool ok() const { return status == RecvStatus::Value; }
};

// A bounded FIFO queue shared by threads. Close wakes every waiter; what was sent before the
// close can still be received.
template <typename T>
class Chan {
  public:
    // A capacity of 0 is taken as 1.
    explicit Chan(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
    Chan(const Chan&) = delete;
    Chan& operator=(const Chan&) = delete;

    // Blocks while the channel is full; fails with Closed ("chan: send on closed channel")
    // once it is closed, and the value is dropped.
    Result<void> Send(T v) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        while (!closed_ && items_.size() >= capacity_) notFull_.Wait(mu_);
        if (closed_) return closedError();
        items_.push_back(std::move(v));
        notEmpty_.NotifyOne();
        return {};
    }

    // Sends without blocking; false (and the value dropped) when full or closed.
    bool TrySend(T v) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        if (closed_ || items_.size() >= capacity_) return false;
        items_.push_back(std::move(v));
        notEmpty_.NotifyOne();
        return true;
    }

    // Blocks until a value arrives; nullopt once the channel is closed and drained.
    std::optional<T> Recv() EXCLUDES(mu_) {
        MutexLock lock(mu_);
        while (!closed_ && items_.empty()) notEmpty_.Wait(mu_);
        return takeLocked();
    }

    // As Recv, giving up after `timeout` (a zero or negative timeout only looks).
    Received<T> RecvFor(Duration timeout) EXCLUDES(mu_) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        MutexLock lock(mu_);
        while (!closed_ && items_.empty()) {
            if (!notEmpty_.WaitUntil(mu_, deadline)) break;
        }
        if (!closed_ && items_.empty()) return Received<T>{RecvStatus::Timeout, std::nullopt};
        std::optional<T> v = takeLocked();
        if (!v) return Received<T>{RecvStatus::Closed, std::nullopt};
        return Received<T>{RecvStatus::Value, std::move(v)};
    }

    void Close() EXCLUDES(mu_) {
        MutexLock lock(mu_);
        closed_ = true;
        notFull_.NotifyAll();
        notEmpty_.NotifyAll();
    }

    bool IsClosed() const EXCLUDES(mu_) {
        MutexLock lock(mu_);
        return closed_;
    }
    size_t Size() const EXCLUDES(mu_) {
        MutexLock lock(mu_);
        return items_.size();
    }
    size_t Capacity() const { return capacity_; }

  private:
    static Error closedError() {
        return Error::New("chan: send on closed channel", ErrorCode::Closed);
    }
    std::optional<T> takeLocked() REQUIRES(mu_) {
        if (items_.empty()) return std::nullopt;
        std::optional<T> v(std::move(items_.front()));
        items_.pop_front();
        notFull_.NotifyOne();
        return v;
    }

    const size_t capacity_;
    mutable Mutex mu_;
    CondVar notFull_;
    CondVar notEmpty_;
    std::deque<T> items_ GUARDED_BY(mu_);
    bool closed_ GUARDED_BY(mu_) = false;
};

// A one-way cancel signal: waiters wake at once, callbacks run once.
class CancelToken {
  public:
    using CallbackId = uint64_t;

    CancelToken() = default;
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    // Idempotent. Runs the registered callbacks on the calling thread, outside the lock.
    void Cancel() EXCLUDES(mu_);
    bool IsCanceled() const { return canceled_.load(std::memory_order_acquire); }
    // Waits up to `d`; true as soon as the token is canceled, false when the time ran out.
    bool WaitFor(Duration d) const EXCLUDES(mu_);
    // Blocks until the token is canceled.
    void Wait() const EXCLUDES(mu_);
    // Runs `fn` when the token is canceled, at once when it already is (then the id is 0).
    CallbackId OnCancel(std::function<void()> fn) EXCLUDES(mu_);
    // Forgets a callback; when Cancel is running it on another thread, waits until it is done.
    void RemoveCallback(CallbackId id) EXCLUDES(mu_);

  private:
    mutable Mutex mu_;
    mutable CondVar cv_;
    std::atomic<bool> canceled_{false};
    std::map<CallbackId, std::function<void()>> callbacks_ GUARDED_BY(mu_);
    CallbackId next_ GUARDED_BY(mu_) = 1;
    bool running_ GUARDED_BY(mu_) = false;
    std::thread::id runner_ GUARDED_BY(mu_);
};

inline constexpr size_t kDefaultTaskStack = size_t{8} << 20;

// A named background thread with a stop request and its own stack size. Its owner always
// joins it: the destructor requests a stop and waits for the body to return. Nothing is
// detached.
class Task {
  public:
    using Body = std::function<void(CancelToken&)>;

    // An empty task (no thread).
    Task();
    // Starts `body` on a thread named `name` (cut to 15 bytes) with a stack of `stackSize`
    // bytes; fails when the thread cannot be created. An exception escaping the body is
    // reported on standard error and ends the task only.
    static Result<Task> Start(std::string name, Body body, size_t stackSize = kDefaultTaskStack);

    Task(Task&&) noexcept;
    // Stops and joins the task held before.
    Task& operator=(Task&&) noexcept;
    ~Task();

    // Cancels the body's token.
    void RequestStop();
    // Waits for the body to return; idempotent. From the task's own thread it returns at once.
    void Join();
    // RequestStop, then Join.
    void Stop();
    // True once the body has returned.
    bool Done() const;
    bool Running() const { return state_ != nullptr; }
    const std::string& Name() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// Hands stopping tasks to the process's reaper, which joins each once its body has returned,
// off the caller's thread: for owners that must not wait while a body finishes a call with a
// time limit of its own (a fetch). The tasks are asked to stop first. Tasks that are not
// running are dropped at once.
void Retire(std::vector<Task> tasks);
void Retire(Task task);
// How many retired tasks have not been joined yet (tests).
size_t RetiredPending();

// Runs a function every period on a task of its own, first one period after Start; a tick
// that overruns the period drops the ticks it missed.
class Ticker {
  public:
    Ticker() = default;
    // Fails with InvalidArgument ("ticker: non-positive period") for a zero or negative
    // period, and as Task::Start does.
    static Result<Ticker> Start(std::string name, Duration period, std::function<void()> fn);

    // Stops the task and joins it; no tick runs after Stop returns. Idempotent.
    void Stop() { task_.Stop(); }
    bool Running() const { return task_.Running() && !task_.Done(); }

  private:
    Task task_;
};

}  // namespace zelko::base
