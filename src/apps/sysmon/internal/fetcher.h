#pragma once

// A value fetched on a task of its own. A window's callbacks ask for a fresh value and read
// the last one that arrived, and never wait for a fetch: a slow kernel or service child slows
// only the panel that shows it, never the window manager.
//
// Lock order: Ask holds the state's lock while it queues the wake (the queue's own lock);
// the task never holds both.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/duration.h"
#include "base/sync.h"
#include "base/thread_annotations.h"

namespace zelko::sysmon::internal {

template <typename T>
class Fetcher {
  public:
    // The last value that arrived, numbered from 1 in the order the fetches finished; number
    // 0 and no value before the first.
    struct Answer {
        uint64_t seq = 0;
        std::optional<T> value;
    };

    // Starts the task named `name` that runs `fetch`. When the task cannot start, asks run
    // nothing and no value ever arrives.
    Fetcher(std::string name, std::function<T()> fetch)
        : shared_(std::make_shared<state>()), wake_(std::make_shared<base::Chan<int>>(1)) {
        auto task = base::Task::Start(
            std::move(name),
            [shared = shared_, wake = wake_, fetch = std::move(fetch)](base::CancelToken& tok) {
                while (!tok.IsCanceled()) {
                    if (!wake->Recv()) return;
                    T value = fetch();
                    base::MutexLock lock(shared->mu);
                    shared->value = std::move(value);
                    shared->seq++;
                    shared->idle.NotifyAll();
                }
            });
        if (task.ok()) task_ = std::move(task).release_value();
    }

    // A fetch still inside its call ends on the reaper's thread, not the caller's.
    ~Fetcher() {
        wake_->Close();
        base::Retire(std::move(task_));
    }

    Fetcher(const Fetcher&) = delete;
    Fetcher& operator=(const Fetcher&) = delete;

    // Asks for one more fetch; asks made while one is waiting to start count as one. Never
    // blocks.
    void Ask() {
        if (!task_.Running()) return;
        base::MutexLock lock(shared_->mu);
        if (wake_->TrySend(0)) shared_->asked++;
    }

    Answer Last() const {
        base::MutexLock lock(shared_->mu);
        return Answer{shared_->seq, shared_->value};
    }

    // Waits up to `d` until every fetch asked for so far has finished; false when the time
    // ran out first.
    bool WaitIdle(base::Duration d) const {
        const auto deadline = std::chrono::steady_clock::now() + d;
        base::MutexLock lock(shared_->mu);
        while (shared_->seq < shared_->asked) {
            if (!shared_->idle.WaitUntil(shared_->mu, deadline))
                return shared_->seq >= shared_->asked;
        }
        return true;
    }

  private:
    struct state {
        base::Mutex mu;
        base::CondVar idle;
        uint64_t asked GUARDED_BY(mu) = 0;
        uint64_t seq GUARDED_BY(mu) = 0;
        std::optional<T> value GUARDED_BY(mu);
    };

    std::shared_ptr<state> shared_;
    std::shared_ptr<base::Chan<int>> wake_;
    base::Task task_;  // last: stopped before the rest goes
};

}  // namespace zelko::sysmon::internal
