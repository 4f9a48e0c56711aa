#pragma once

// What the two panels share: the scene a panel's layout produces (painted on a canvas, or
// compared whole by the tests), the task that runs a panel's service calls in order, and the
// rights check before a server is started or stopped.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/sync.h"
#include "desktop/wm/paint_list.h"
#include "desktop/wm/window.h"

namespace zelko::services::internal {

using framebuffer::Color;

// What a panel paints, worked out before it is painted.
using Op = wm::PaintOp;
using Scene = wm::PaintList;
inline Op Rect(int x, int y, int w, int h, Color c) {
    return wm::RectOp(x, y, w, h, c);
}
inline Op Text(int x, int y, std::string text, Color c, int scale = 1) {
    return wm::TextOp(x, y, std::move(text), c, scale);
}

// Runs jobs one after another on a task of its own. The task may outlive its owner: jobs
// hold what they need (shared state), and the owner hands the task to the process's reaper
// instead of waiting while a job is inside a slow service call.
class Worker {
  public:
    // How many jobs may wait; one more is dropped.
    static constexpr size_t kQueue = 16;

    explicit Worker(std::string name);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Queues `job`; false when the queue is full. Without a task (it could not be started)
    // the job runs at once on the calling thread.
    bool Post(std::function<void()> job);

  private:
    std::shared_ptr<base::Chan<std::function<void()>>> queue_;
    base::Task task_;
};

}  // namespace zelko::services::internal
