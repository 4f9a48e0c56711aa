// Every lock kind the check refuses outside base, and names that only look alike.
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <shared_mutex>

#include "base/thread_annotations.h"

std::mutex plain;                            // refused
std::recursive_mutex reentrant;              // refused
std::timed_mutex timed;                      // refused
std::recursive_timed_mutex reentrantTimed;   // refused
std::shared_mutex readers;                   // refused
std::shared_timed_mutex readersTimed;        // refused
std::condition_variable wake;                // refused
std::condition_variable_any wakeAny;         // refused
pthread_mutex_t posix = PTHREAD_MUTEX_INITIALIZER;  // refused
pthread_rwlock_t posixReaders;               // refused
pthread_spinlock_t spin;                     // refused
pthread_cond_t posixWake;                    // refused

zelko::base::Mutex mu;
int count GUARDED_BY(mu) = 0;
std::once_flag once;
int std_mutex_count = 0;
pthread_attr_t attr;

void take() {
    std::lock_guard<std::mutex> a(plain);    // refused
    std::unique_lock<std::mutex> b(plain);   // refused
    std::scoped_lock c(plain);               // refused
    std::shared_lock d(readers);             // refused
    pthread_mutex_lock(&posix);              // refused
    zelko::base::MutexLock e(mu);
    std::call_once(once, [] {});
    pthread_attr_init(&attr);
}
