// The scene painter and the panels' worker task.

#include "apps/services/internal/panel.h"

#include <utility>

namespace zelko::services::internal {

Worker::Worker(std::string name)
    : queue_(std::make_shared<base::Chan<std::function<void()>>>(kQueue)) {
    // The task shares ownership of the queue and does not touch the Worker, so its loop does not
    // depend on the Worker's lifetime.
    auto started = base::Task::Start(std::move(name), [queue = queue_](base::CancelToken& stop) {
        while (auto job = queue->Recv()) {
            if (stop.IsCanceled()) return;
            (*job)();
        }
    });
    if (started.ok()) task_ = std::move(started).release_value();
}

Worker::~Worker() {
    queue_->Close();
    base::Retire(std::move(task_));
}

// Without a running task the job runs on the caller's thread; otherwise a full queue returns false
// at once instead of blocking.
bool Worker::Post(std::function<void()> job) {
    if (!task_.Running()) {
        job();
        return true;
    }
    return queue_->TrySend(std::move(job));
}

}  // namespace zelko::services::internal
