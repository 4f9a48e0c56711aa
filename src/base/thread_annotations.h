#pragma once

// Clang thread-safety annotations (no-ops under other compilers) and annotated locks, so
// that clang's -Wthread-safety can check what each lock guards. Every mutex of the system is
// a Mutex or a SharedMutex, taken through MutexLock, WriterLock or ReaderLock, and waited on
// through a CondVar.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define ZELKO_TSA(x) __attribute__((x))
#else
#define ZELKO_TSA(x)
#endif

#define CAPABILITY(x) ZELKO_TSA(capability(x))
#define SCOPED_CAPABILITY ZELKO_TSA(scoped_lockable)
#define GUARDED_BY(x) ZELKO_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) ZELKO_TSA(pt_guarded_by(x))
#define ACQUIRED_AFTER(...) ZELKO_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ZELKO_TSA(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZELKO_TSA(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) ZELKO_TSA(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZELKO_TSA(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ZELKO_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZELKO_TSA(try_acquire_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZELKO_TSA(release_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) ZELKO_TSA(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS ZELKO_TSA(no_thread_safety_analysis)

namespace zelko::base {

class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { mu_.lock(); }
    void unlock() RELEASE() { mu_.unlock(); }
    // Takes the mutex only when it is free now; true when taken.
    bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

  private:
    friend class CondVar;
    std::mutex mu_;
};

class CAPABILITY("mutex") SharedMutex {
  public:
    void lock() ACQUIRE() { mu_.lock(); }
    void unlock() RELEASE() { mu_.unlock(); }
    void lock_shared() ACQUIRE_SHARED() { mu_.lock_shared(); }
    void unlock_shared() RELEASE_SHARED() { mu_.unlock_shared(); }

  private:
    std::shared_mutex mu_;
};

// Holds a Mutex for its scope. Unlock and Lock open a stretch that runs without it; the
// destructor releases only what is still held.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
    ~MutexLock() RELEASE() {
        if (held_) mu_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() RELEASE() {
        mu_.unlock();
        held_ = false;
    }
    void Lock() ACQUIRE() {
        mu_.lock();
        held_ = true;
    }

  private:
    Mutex& mu_;
    bool held_ = true;
};

// A condition variable bound to Mutex: each wait needs the mutex held, releases it while
// asleep and holds it again on return. Wakeups may be spurious, so callers wait in a loop on
// their condition (a predicate lambda would be checked without the lock).
class CondVar {
  public:
    void Wait(Mutex& mu) REQUIRES(mu) {
        std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
        cv_.wait(lock);
        lock.release();
    }
    // False once `deadline` has passed.
    template <typename Clock, typename Dur>
    bool WaitUntil(Mutex& mu, std::chrono::time_point<Clock, Dur> deadline) REQUIRES(mu) {
        std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
        bool woke = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
        lock.release();
        return woke;
    }
    void NotifyOne() { cv_.notify_one(); }
    void NotifyAll() { cv_.notify_all(); }

  private:
    std::condition_variable cv_;
};

class SCOPED_CAPABILITY WriterLock {
  public:
    explicit WriterLock(SharedMutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
    ~WriterLock() RELEASE() { mu_.unlock(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

  private:
    SharedMutex& mu_;
};

class SCOPED_CAPABILITY ReaderLock {
  public:
    explicit ReaderLock(SharedMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
    ~ReaderLock() RELEASE() { mu_.unlock_shared(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

  private:
    SharedMutex& mu_;
};

}  // namespace zelko::base
