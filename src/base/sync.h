#pragma once

// Concurrency building blocks: a bounded channel with close and timed receive, a cancel
// token, named background tasks that are always joined, and tickers.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/duration.h"
#include "base/error.h"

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
    Result<void> Send(T v) {
        std::unique_lock lock(mu_);
        notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_) return closedError();
        items_.push_back(std::move(v));
        notEmpty_.notify_one();
        return {};
    }

    // Sends without blocking; false (and the value dropped) when full or closed.
    bool TrySend(T v) {
        std::lock_guard lock(mu_);
        if (closed_ || items_.size() >= capacity_) return false;
        items_.push_back(std::move(v));
        notEmpty_.notify_one();
        return true;
    }

    // Blocks until a value arrives; nullopt once the channel is closed and drained.
    std::optional<T> Recv() {
        std::unique_lock lock(mu_);
        notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
        return takeLocked();
    }

    // As Recv, giving up after `timeout` (a zero or negative timeout only looks).
    Received<T> RecvFor(Duration timeout) {
        std::unique_lock lock(mu_);
        if (!notEmpty_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); }))
            return Received<T>{RecvStatus::Timeout, std::nullopt};
        std::optional<T> v = takeLocked();
        if (!v) return Received<T>{RecvStatus::Closed, std::nullopt};
        return Received<T>{RecvStatus::Value, std::move(v)};
    }

    void Close() {
        std::lock_guard lock(mu_);
        closed_ = true;
        notFull_.notify_all();
        notEmpty_.notify_all();
    }

    bool IsClosed() const {
        std::lock_guard lock(mu_);
        return closed_;
    }
    size_t Size() const {
        std::lock_guard lock(mu_);
        return items_.size();
    }
    size_t Capacity() const { return capacity_; }

  private:
    static Error closedError() {
        return Error::New("chan: send on closed channel", ErrorCode::Closed);
    }
    std::optional<T> takeLocked() {
        if (items_.empty()) return std::nullopt;
        std::optional<T> v(std::move(items_.front()));
        items_.pop_front();
        notFull_.notify_one();
        return v;
    }

    const size_t capacity_;
    mutable std::mutex mu_;
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
    std::deque<T> items_;
    bool closed_ = false;
};

// A one-way cancel signal: waiters wake at once, callbacks run once.
class CancelToken {
  public:
    using CallbackId = uint64_t;

    CancelToken() = default;
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    // Idempotent. Runs the registered callbacks on the calling thread, outside the lock.
    void Cancel();
    bool IsCanceled() const { return canceled_.load(std::memory_order_acquire); }
    // Waits up to `d`; true as soon as the token is canceled, false when the time ran out.
    bool WaitFor(Duration d) const;
    // Blocks until the token is canceled.
    void Wait() const;
    // Runs `fn` when the token is canceled, at once when it already is (then the id is 0).
    CallbackId OnCancel(std::function<void()> fn);
    // Forgets a callback; when Cancel is running it on another thread, waits until it is done.
    void RemoveCallback(CallbackId id);

  private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::atomic<bool> canceled_{false};
    std::map<CallbackId, std::function<void()>> callbacks_;
    CallbackId next_ = 1;
    bool running_ = false;
    std::thread::id runner_;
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
