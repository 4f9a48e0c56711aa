#pragma once

// What the two panels share: the scene a panel's layout produces (painted on a canvas, or
// compared whole by the tests), the task that runs a panel's service calls in order, and the
// login asked for in the window before a server is started or stopped.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/sync.h"
#include "desktop/ui/login_prompt.h"
#include "desktop/wm/paint_list.h"
#include "desktop/wm/window.h"
#include "hid/input/input.h"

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

// Logs someone in on the screen (deskenv::LogInScreen on the desktop).
using LogInFn = std::function<base::Result<void>(std::string_view user, std::string_view password)>;

// The login a panel asks for while nobody is logged in on the screen, over its state: a State
// has `mu` and, under it, `login` (the prompt), `startAfterLogin` (what waits: a start, else a
// stop) and `dirty`.

// With nobody logged in by `loggedIn` (not set: someone is), opens the prompt for a start or
// a stop, `what` naming it, and gives true.
template <typename State>
bool askLogin(const std::function<bool()>& loggedIn, State& s, bool start, std::string what) {
    if (!loggedIn || loggedIn()) return false;
    base::MutexLock lock(s.mu);
    s.login.Open(std::move(what));
    s.startAfterLogin = start;
    s.dirty = true;
    return true;
}

// Hands a key to the prompt: false when it is closed. When the key ended a login, `login` is
// set to it and `start` to what waits for it.
template <typename State>
bool loginKey(State& s, const input::Event& ev, std::optional<ui::LoginPrompt::Login>& login,
              bool& start) {
    base::MutexLock lock(s.mu);
    if (!s.login.IsOpen()) return false;
    login = s.login.Key(ev);
    start = s.startAfterLogin;
    s.dirty = true;
    return true;
}

// On the panel's task: logs in with `login` (a service call, made without the lock) and
// closes the prompt, or has it ask again with the refusal. Whether someone is logged in now.
template <typename State>
bool logInNow(const LogInFn& logIn, State& s, const ui::LoginPrompt::Login& login) {
    base::Result<void> made =
        logIn ? logIn(login.user, login.password) : base::Error::New("desktop: no login wired");
    base::MutexLock lock(s.mu);
    if (!made.ok()) {
        s.login.Refused(made.error().Message());
        return false;
    }
    s.login.Close();
    return true;
}

// A login that could not be queued on the panel's task: asked for again, saying `why`.
template <typename State>
void loginDropped(State& s, std::string why) {
    base::MutexLock lock(s.mu);
    s.login.Refused(std::move(why));
}

}  // namespace zelko::services::internal
