#pragma once

// What the two panels share: the scene a panel's layout produces (painted on a canvas, or
// compared whole by the tests), the task that runs a panel's service calls in order, and the
// rights check before a server is started or stopped.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/sync.h"
#include "desktop/wm/window.h"

namespace zelko::services::internal {

using framebuffer::Color;

// One thing a panel paints: a filled rectangle, or 8×8 bitmap text at a scale.
struct Op {
    enum class Kind { Rect, Text };
    Kind kind = Kind::Rect;
    int x = 0, y = 0, w = 0, h = 0;  // w and h for a rectangle
    Color color = 0;
    std::string text;
    int scale = 1;
    bool operator==(const Op&) const = default;
};
using Scene = std::vector<Op>;

Op Rect(int x, int y, int w, int h, Color c);
Op Text(int x, int y, std::string text, Color c, int scale = 1);
// Paints the scene in order.
void Paint(const Scene& scene, wm::Canvas& canvas);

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
