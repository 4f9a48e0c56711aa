#include "desktop/desktopgui/hooks.h"

#include <chrono>
#include <memory>
#include <utility>

#include "base/sync.h"
#include "base/thread_annotations.h"

namespace zelko::desktopgui {

namespace {

constexpr size_t kFXQueue = 8;
constexpr auto kFXPoll = std::chrono::milliseconds(200);

struct hookState {
    base::Mutex mu;
    ShellExecFn shell GUARDED_BY(mu);
    std::function<void(std::vector<audio::Note>)> fxSink GUARDED_BY(mu);
};

hookState& hooks() {
    static hookState* h = new hookState;  // never destroyed: hooks are read until exit
    return *h;
}

// The speaker and the task that plays the queued effects on it, one per process.
class fxPlayer {
  public:
    // Null when the speaker does not open. The player lasts until the process exits, which
    // stops and joins its task.
    static fxPlayer* Get() {
        static const std::unique_ptr<fxPlayer> p = open();
        return p.get();
    }

    void Queue(std::vector<audio::Note> notes) { (void)queue_.TrySend(std::move(notes)); }

  private:
    explicit fxPlayer(std::unique_ptr<audio::Speaker> speaker)
        : speaker_(std::move(speaker)), queue_(kFXQueue) {}

    static std::unique_ptr<fxPlayer> open() {
        auto speaker = audio::Open();
        if (!speaker.ok()) return nullptr;
        std::unique_ptr<fxPlayer> p(new fxPlayer(std::move(speaker).release_value()));
        fxPlayer* self = p.get();
        auto task =
            base::Task::Start("desktop-fx", [self](base::CancelToken& stop) { self->run(stop); });
        if (!task.ok()) return nullptr;
        p->task_ = std::move(task).release_value();
        return p;
    }

    void run(base::CancelToken& stop) {
        while (!stop.IsCanceled()) {
            auto r = queue_.RecvFor(kFXPoll);
            if (r.status == base::RecvStatus::Closed) return;
            if (r.ok()) speaker_->play(*r.value, nullptr);
        }
    }

    std::unique_ptr<audio::Speaker> speaker_;
    base::Chan<std::vector<audio::Note>> queue_;
    base::Task task_;  // last: joined before the speaker and the queue go
};

}  // namespace

void SetShellExec(ShellExecFn fn) {
    hookState& h = hooks();
    base::MutexLock lock(h.mu);
    h.shell = std::move(fn);
}

ShellExecFn ShellExec() {
    hookState& h = hooks();
    base::MutexLock lock(h.mu);
    return h.shell;
}

void playFX(std::vector<audio::Note> notes) {
    hookState& h = hooks();
    std::function<void(std::vector<audio::Note>)> sink;
    {
        base::MutexLock lock(h.mu);
        sink = h.fxSink;
    }
    if (sink) {
        sink(std::move(notes));
        return;
    }
    if (fxPlayer* p = fxPlayer::Get()) p->Queue(std::move(notes));
}

namespace internal {

void setFXSink(std::function<void(std::vector<audio::Note>)> sink) {
    hookState& h = hooks();
    base::MutexLock lock(h.mu);
    h.fxSink = std::move(sink);
}

}  // namespace internal

}  // namespace zelko::desktopgui
