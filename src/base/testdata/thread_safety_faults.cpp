// Lock faults that clang's -Wthread-safety must reject, each marked with the diagnostic it
// draws; the clang build compiles this file with -verify, so a fault that goes unreported (or
// a report on sound code) fails the build.

#include <chrono>

#include "base/thread_annotations.h"

namespace zelko::base {

struct account {
    Mutex mu;
    CondVar changed;
    int balance GUARDED_BY(mu) = 0;

    void addLocked(int n) REQUIRES(mu) { balance += n; }

    void sound() {
        MutexLock lock(mu);
        addLocked(1);
        while (balance < 0) changed.Wait(mu);
        lock.Unlock();
        lock.Lock();
        balance = 2;
    }

    void unguardedWrite() {
        // expected-warning@+1 {{writing variable 'balance' requires holding mutex 'mu'}}
        balance = 1;
    }
    int unguardedRead() {
        // expected-warning@+1 {{reading variable 'balance' requires holding mutex 'mu'}}
        return balance;
    }
    void lockedHelperWithoutTheLock() {
        // expected-warning@+1 {{calling function 'addLocked' requires holding mutex 'mu'}}
        addLocked(1);
    }
    void writeAfterUnlock() {
        MutexLock lock(mu);
        lock.Unlock();
        // expected-warning@+1 {{writing variable 'balance' requires holding mutex 'mu'}}
        balance = 3;
    }
    void waitWithoutTheLock() {
        // expected-warning@+1 {{calling function 'Wait' requires holding mutex 'mu'}}
        changed.Wait(mu);
    }
    void timedWaitWithoutTheLock() {
        // expected-warning@+1 {{calling function 'WaitUntil}}
        changed.WaitUntil(mu, std::chrono::steady_clock::now());
    }
};

struct table {
    SharedMutex mu;
    int rows GUARDED_BY(mu) = 0;

    int read() {
        ReaderLock lock(mu);
        return rows;
    }
    void writeUnderReaderLock() {
        ReaderLock lock(mu);
        // expected-warning@+1 {{writing variable 'rows' requires holding mutex 'mu'}}
        rows = 1;
    }
    void write() {
        WriterLock lock(mu);
        rows = 2;
    }
};

}  // namespace zelko::base
