#pragma once

// The object-store panel's record and steps, shared by the window and the tests.
//
// Threads: the window manager calls the draw, the redraw query, the key handler and the
// refresh command one at a time; the service calls run on the panel's worker task, one after
// another, in the order they were asked for. Everything the two share lives in morvState
// under its lock, which is never held across a service call.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/services/internal/panel.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "core/svc/morv/ops.h"
#include "core/svc/proto.h"
#include "hid/input/input.h"

namespace zelko::services::internal {

inline constexpr Color kMorvBackground = 0xFF080D14;
inline constexpr Color kMorvPanel = 0xFF0F1622;
inline constexpr Color kMorvAccent = 0xFF4F9DFF;
inline constexpr Color kMorvRunning = 0xFF54D07E;  // running; a clean scrub
inline constexpr Color kMorvDim = 0xFF5D7388;
inline constexpr Color kMorvBright = 0xFFCDD9E8;
inline constexpr Color kMorvRule = 0xFF1E2D40;  // rules and the stopped mark
inline constexpr Color kMorvError = 0xFFFF6060;

// How long a status read stays current.
inline constexpr auto kMorvRefreshEvery = std::chrono::seconds(1);

// What the panel is made with; defaultMorvConfig gives the desktop's.
struct morvConfig {
    // The service caller at the time of each call; null: none is wired.
    std::function<std::shared_ptr<svc::Caller>()> svc;
    // Whether the person at the desktop may start and stop the store's server.
    std::function<bool()> mayChange;
    // Whether someone is logged in on the screen: with nobody, a start or a stop asks for a
    // login in the window first. Not set: nobody is asked.
    std::function<bool()> loggedIn;
    // Logs someone in on the screen; asked on the panel's task.
    LogInFn logIn;
    // The wall clock (time travel counts back from it) and the monotonic one (refresh pace).
    std::function<base::Time()> now;
    std::function<base::MonoTime()> mono;
    // This machine's address for the upload hint; empty when it has none.
    std::function<std::string()> address;
};

// The desktop's configuration: deskenv's caller, the process-wide rights check, the screen's
// login, the system clocks and the primary IPv4 address.
morvConfig defaultMorvConfig();

// A line that stays until Esc dismisses it or another replaces it: a scrub's outcome or a
// refused start or stop.
struct morvNote {
    std::string text;
    Color color = kMorvError;
};

struct morvState {
    base::Mutex mu;
    svc::MorvStatus st GUARDED_BY(mu);
    std::string err GUARDED_BY(mu);
    morvNote note GUARDED_BY(mu);
    base::MonoTime last GUARDED_BY(mu){};
    base::Time asof GUARDED_BY(mu);  // zero: live mode
    std::vector<svc::MorvObject> asofList GUARDED_BY(mu);
    std::string address GUARDED_BY(mu);
    // Actions queued or running on the worker; the header shows "…" meanwhile.
    int pending GUARDED_BY(mu) = 0;
    // A status read is queued and not yet done: the pace adds no second one.
    bool refreshQueued GUARDED_BY(mu) = false;
    // Something shown changed since the last redraw query.
    bool dirty GUARDED_BY(mu) = true;
    // The login asked for before a start (startAfterLogin) or a stop.
    ui::LoginPrompt login GUARDED_BY(mu);
    bool startAfterLogin GUARDED_BY(mu) = false;
};

class morvApp {
  public:
    explicit morvApp(morvConfig config);

    // The actions; each queues its service calls on the worker and returns at once.
    void Refresh();
    void Start();
    void Stop();
    void Scrub();
    // One hour before the moment shown, or before now in live mode.
    void TimeTravelBack();
    void Live();
    void Dismiss();
    // Presses only: T, S, X, C, N and Esc; while the login prompt is open every key goes to
    // it.
    void Key(const input::Event& ev);
    // Esc has a note to dismiss.
    bool WantsEscape();

    // Queues a status read when the last one is more than a second old and none is queued.
    void RefreshWhenDue();
    // The redraw query: true when something shown changed; in live mode it also keeps the
    // status read paced.
    bool NeedsRedraw();
    // What the window shows on a canvas of w × h.
    Scene Layout(int w, int h);

    const std::shared_ptr<morvState>& state() const { return state_; }

  private:
    // Whether a job shows as pending ("…") until it is done.
    enum class Shown { Pending, Quietly };
    // Queues `job`, which runs with the configuration and the state (shared, since it may
    // still run after the window is gone); false when it was dropped.
    bool post(std::function<void(const morvConfig&, morvState&)> job, Shown shown);
    void queueRefresh(Shown shown);
    // A start or a stop: asks for a login first when nobody is logged in on the screen.
    void startOrStop(bool start);

    const std::shared_ptr<const morvConfig> config_;
    const std::shared_ptr<morvState> state_;
    // Declared last: handed to the reaper before the rest goes.
    Worker worker_;
};

// The window around `app`.
std::unique_ptr<wm::Window> newMorvWindow(std::shared_ptr<morvApp> app);

}  // namespace zelko::services::internal
