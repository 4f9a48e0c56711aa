// The terminal spinner: a frame, a label and the seconds since it started, redrawn every
// 250 ms on a task of its own, and erased before Stop returns, so that no later text shares
// its line.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/fmt.h"
#include "cli/commands/brol/internal/session.h"

namespace zelko::commands::brol {

namespace {

constexpr std::string_view kFrames[] = {"|", "/", "-", "\\"};
constexpr auto kTick = std::chrono::milliseconds(250);

void draw(base::Writer& w, std::string_view text) {
    // A terminal that cannot be written has nothing to erase either.
    [[maybe_unused]] const bool written = w.Write(text).ok();
}

}  // namespace

spinner::~spinner() {
    base::MutexLock lock(mu_);
    stopLocked();
}

void spinner::bind(base::Writer* write) {
    base::MutexLock lock(mu_);
    stopLocked();
    write_ = write;
}

void spinner::Start(std::string_view label) {
    base::MutexLock lock(mu_);
    stopLocked();
    if (write_ == nullptr) return;
    base::Writer* w = write_;
    const auto start = std::chrono::steady_clock::now();
    auto body = [w, start, label = std::string(label)](base::CancelToken& stop) {
        size_t frame = 0;
        do {
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count();
            draw(*w, base::Sprintf("\r%s%s %s %ds%s\033[K", kDim,
                                   kFrames[frame % std::size(kFrames)], label, secs, kReset));
            ++frame;
        } while (!stop.WaitFor(kTick));
        draw(*w, "\r\033[K");
    };
    auto task = base::Task::Start("brol-spinner", std::move(body), size_t{256} << 10);
    // Without a task there is no animation; the request runs the same.
    if (task.ok()) anim_ = std::move(task).release_value();
}

void spinner::Stop() {
    base::MutexLock lock(mu_);
    stopLocked();
}

void spinner::stopLocked() {
    if (!anim_.Running()) return;
    anim_.Stop();
    anim_ = base::Task();
}

void spinStart(const std::shared_ptr<spinner>& s, std::string_view label) {
    if (s != nullptr) s->Start(label);
}

void spinStop(const std::shared_ptr<spinner>& s) {
    if (s != nullptr) s->Stop();
}

}  // namespace zelko::commands::brol
