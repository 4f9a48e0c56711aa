#include "desktop/desktopgui/hooks.h"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "base/sync.h"
#include "base/thread_annotations.h"

namespace zelko::desktopgui {

namespace {

struct hookState {
    base::Mutex mu;
    ShellExecFn shell GUARDED_BY(mu);
    std::function<void(std::vector<audio::Note>)> fxSink GUARDED_BY(mu);
};

hookState& hooks() {
    static hookState* h = new hookState;  // never destroyed: hooks are read until exit
    return *h;
}

}  // namespace

namespace internal {

std::unique_ptr<fxPlayer> fxPlayer::Start(PlayFn play) {
    std::unique_ptr<fxPlayer> p(new fxPlayer(std::move(play)));
    fxPlayer* self = p.get();
    auto task = base::Task::Start("desktop-fx", [self](base::CancelToken&) { self->run(); });
    if (!task.ok()) return nullptr;
    p->task_ = std::move(task).release_value();
    return p;
}

bool fxPlayer::Play(std::vector<audio::Note> notes) {
    bool idle = false;
    if (!playing_.compare_exchange_strong(idle, true)) return false;
    if (!queue_.TrySend(std::move(notes))) {
        playing_.store(false);
        return false;
    }
    return true;
}

fxPlayer::~fxPlayer() {
    // The task waits on the queue alone: closing it ends the task after the effect at hand.
    queue_.Close();
    task_.Join();
}

void fxPlayer::run() {
    while (std::optional<std::vector<audio::Note>> notes = queue_.Recv()) {
        play_(*notes);
        playing_.store(false);
    }
}

}  // namespace internal

namespace {

// The process's player, on the speaker opened at the first effect; null when it does not
// open. It lasts until the process exits, which stops and joins its task.
internal::fxPlayer* processPlayer() {
    static const std::unique_ptr<internal::fxPlayer> p =
        []() -> std::unique_ptr<internal::fxPlayer> {
        auto speaker = audio::Open();
        if (!speaker.ok()) return nullptr;
        std::shared_ptr<audio::Speaker> sp = std::move(speaker).release_value();
        return internal::fxPlayer::Start(
            [sp](const std::vector<audio::Note>& notes) { sp->play(notes, nullptr); });
    }();
    return p.get();
}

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
    if (internal::fxPlayer* p = processPlayer()) p->Play(std::move(notes));
}

namespace internal {

void setFXSink(std::function<void(std::vector<audio::Note>)> sink) {
    hookState& h = hooks();
    base::MutexLock lock(h.mu);
    h.fxSink = std::move(sink);
}

}  // namespace internal

}  // namespace zelko::desktopgui
