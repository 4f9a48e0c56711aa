// The scene painter and the panels' worker task.

#include "apps/services/internal/panel.h"

#include <utility>

namespace zelko::services {

namespace internal {

Op Rect(int x, int y, int w, int h, Color c) {
    Op op;
    op.kind = Op::Kind::Rect;
    op.x = x;
    op.y = y;
    op.w = w;
    op.h = h;
    op.color = c;
    return op;
}

Op Text(int x, int y, std::string text, Color c, int scale) {
    Op op;
    op.kind = Op::Kind::Text;
    op.x = x;
    op.y = y;
    op.color = c;
    op.text = std::move(text);
    op.scale = scale;
    return op;
}

void Paint(const Scene& scene, wm::Canvas& canvas) {
    for (const Op& op : scene) {
        if (op.kind == Op::Kind::Rect) {
            canvas.FillRect(op.x, op.y, op.w, op.h, op.color);
        } else {
            canvas.Text(op.x, op.y, op.text, op.color, op.scale);
        }
    }
}

Worker::Worker(std::string name)
    : queue_(std::make_shared<base::Chan<std::function<void()>>>(kQueue)) {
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

bool Worker::Post(std::function<void()> job) {
    if (!task_.Running()) {
        job();
        return true;
    }
    return queue_->TrySend(std::move(job));
}

}  // namespace internal

}  // namespace zelko::services
