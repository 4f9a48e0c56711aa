#include "base/sync.h"

#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <vector>

#include "base/io.h"
#include "base/time.h"

namespace zelko::base {

// ---- CancelToken ----

void CancelToken::Cancel() {
    std::map<CallbackId, std::function<void()>> run;
    {
        MutexLock lock(mu_);
        if (canceled_.load(std::memory_order_relaxed)) return;
        canceled_.store(true, std::memory_order_release);
        run.swap(callbacks_);
        running_ = !run.empty();
        runner_ = std::this_thread::get_id();
        cv_.NotifyAll();
    }
    for (auto& [id, fn] : run) fn();
    if (!run.empty()) {
        MutexLock lock(mu_);
        running_ = false;
        cv_.NotifyAll();
    }
}

bool CancelToken::WaitFor(Duration d) const {
    auto deadline = std::chrono::steady_clock::now() + d;
    MutexLock lock(mu_);
    while (!IsCanceled()) {
        if (!cv_.WaitUntil(mu_, deadline)) return IsCanceled();
    }
    return true;
}

void CancelToken::Wait() const {
    MutexLock lock(mu_);
    while (!IsCanceled()) cv_.Wait(mu_);
}

CancelToken::CallbackId CancelToken::OnCancel(std::function<void()> fn) {
    {
        MutexLock lock(mu_);
        if (!IsCanceled()) {
            CallbackId id = next_++;
            callbacks_.emplace(id, std::move(fn));
            return id;
        }
    }
    fn();
    return 0;
}

void CancelToken::RemoveCallback(CallbackId id) {
    MutexLock lock(mu_);
    if (callbacks_.erase(id) > 0) return;
    if (running_ && runner_ != std::this_thread::get_id()) {
        while (running_) cv_.Wait(mu_);
    }
}

// ---- Task ----

struct Task::State {
    std::string name;
    Body body;
    CancelToken token;
    pthread_t thread{};
    bool joined = false;
    std::atomic<bool> done{false};
};

namespace {

void* runTask(void* arg) {
    auto* s = static_cast<Task::State*>(arg);
    // The kernel keeps 15 bytes of a thread name.
    pthread_setname_np(pthread_self(), s->name.substr(0, 15).c_str());
    try {
        s->body(s->token);
    } catch (const std::exception& e) {
        (void)Stderr().Write("task " + s->name + ": uncaught exception: " + e.what() + "\n");
    } catch (...) {
        (void)Stderr().Write("task " + s->name + ": uncaught exception\n");
    }
    s->done.store(true, std::memory_order_release);
    return nullptr;
}

}  // namespace

Task::Task() = default;

Result<Task> Task::Start(std::string name, Body body, size_t stackSize) {
    auto state = std::make_unique<State>();
    state->name = std::move(name);
    state->body = std::move(body);
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr); err != 0)
        return Error::FromErrno("task: start " + state->name, err);
    stackSize = std::max(stackSize, static_cast<size_t>(PTHREAD_STACK_MIN));
    int err = pthread_attr_setstacksize(&attr, stackSize);
    if (err == 0) err = pthread_create(&state->thread, &attr, runTask, state.get());
    pthread_attr_destroy(&attr);
    if (err != 0) return Error::FromErrno("task: start " + state->name, err);
    Task t;
    t.state_ = std::move(state);
    return t;
}

Task::Task(Task&& other) noexcept : state_(std::move(other.state_)) {}

Task& Task::operator=(Task&& other) noexcept {
    if (this != &other) {
        Stop();
        state_ = std::move(other.state_);
    }
    return *this;
}

Task::~Task() {
    Stop();
}

void Task::RequestStop() {
    if (state_) state_->token.Cancel();
}

void Task::Join() {
    if (!state_ || state_->joined) return;
    // NOTE: a body that drops its own Task cannot join itself; its owner logic is wrong, but
    // PID 1 must not abort, so the thread is left to finish on its own.
    if (pthread_equal(state_->thread, pthread_self())) return;
    pthread_join(state_->thread, nullptr);
    state_->joined = true;
}

void Task::Stop() {
    RequestStop();
    Join();
}

bool Task::Done() const {
    return state_ && state_->done.load(std::memory_order_acquire);
}

const std::string& Task::Name() const {
    static const std::string kNone;
    return state_ ? state_->name : kNone;
}

// ---- Ticker ----

namespace {

// The retired tasks, and one worker that joins them as they return: it runs while there are
// tasks and is started again by the next one handed over.
class reaper {
  public:
    // Destroyed at exit: the worker is stopped first, then the tasks still held are joined.
    static reaper& instance() {
        static reaper r;
        return r;
    }

    void retire(std::vector<Task> tasks) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        for (Task& t : tasks) {
            if (!t.Running()) continue;
            t.RequestStop();
            tasks_.push_back(std::move(t));
        }
        if (tasks_.empty() || active_) return;
        // The worker before has left its loop; this joins it.
        worker_ = Task();
        auto task = Task::Start("reaper", [this](CancelToken& stop) { run(stop); });
        if (!task.ok()) return;  // joined when the next task is handed over
        worker_ = std::move(task).release_value();
        active_ = true;
    }

    size_t pending() const EXCLUDES(mu_) {
        MutexLock lock(mu_);
        return tasks_.size();
    }

  private:
    void run(CancelToken& stop) EXCLUDES(mu_) {
        for (;;) {
            std::vector<Task> done;
            bool drained = false;
            {
                MutexLock lock(mu_);
                auto split = std::stable_partition(tasks_.begin(), tasks_.end(),
                                                   [](const Task& t) { return !t.Done(); });
                std::move(split, tasks_.end(), std::back_inserter(done));
                tasks_.erase(split, tasks_.end());
                drained = tasks_.empty();
            }
            // They have returned: joined at once, outside the lock. What their bodies held is
            // destroyed here and may retire tasks of its own, which land in tasks_.
            done.clear();
            if (drained) {
                // The worker ends only once nothing is left, so that whoever starts the next
                // one never waits for this one to finish destroying a task.
                MutexLock lock(mu_);
                if (tasks_.empty()) {
                    active_ = false;
                    return;
                }
                continue;
            }
            if (stop.WaitFor(std::chrono::milliseconds(20))) return;
        }
    }

    mutable Mutex mu_;
    std::vector<Task> tasks_ GUARDED_BY(mu_);
    bool active_ GUARDED_BY(mu_) = false;
    // Declared last: stopped and joined before the tasks.
    Task worker_ GUARDED_BY(mu_);
};

}  // namespace

void Retire(std::vector<Task> tasks) {
    reaper::instance().retire(std::move(tasks));
}

void Retire(Task task) {
    std::vector<Task> one;
    one.push_back(std::move(task));
    Retire(std::move(one));
}

size_t RetiredPending() {
    return reaper::instance().pending();
}

Result<Ticker> Ticker::Start(std::string name, Duration period, std::function<void()> fn) {
    if (period <= Duration::zero())
        return Error::New("ticker: non-positive period", ErrorCode::InvalidArgument);
    Ticker t;
    t.task_ = TRY(Task::Start(std::move(name), [period, fn = std::move(fn)](CancelToken& stop) {
        MonoTime next = MonoNow() + period;
        for (;;) {
            MonoTime now = MonoNow();
            if (next > now && stop.WaitFor(next - now)) return;
            if (stop.IsCanceled()) return;
            fn();
            next += period;
            now = MonoNow();
            // Ticks missed while fn ran are dropped, not run in a burst.
            if (next <= now) next = now + period;
        }
    }));
    return t;
}

}  // namespace zelko::base
