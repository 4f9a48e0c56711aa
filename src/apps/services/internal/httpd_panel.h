#pragma once

// The web-server panel's record and steps, shared by the window and the tests.
//
// Threads: the window manager calls the draw, the redraw query and the key handler one at a
// time; the service calls run on the panel's worker task, one after another. Everything the
// two share lives in httpdState under its lock, which is never held across a service call.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/services/internal/panel.h"
#include "base/error.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/httpd/ops.h"
#include "core/svc/proto.h"
#include "hid/input/input.h"

namespace zelko::services::internal {

inline constexpr Color kHTTPDBackground = 0xFF121820;
inline constexpr Color kHTTPDBright = 0xFFE7EEF6;
inline constexpr Color kHTTPDPlain = 0xFF7A8A9A;
inline constexpr Color kHTTPDRunning = 0xFF3EB08A;  // running, 2xx rows and messages
inline constexpr Color kHTTPDStopped = 0xFFE06D6D;  // stopped and error rows
inline constexpr Color kHTTPDFooter = 0xFF0C1210;

// What the panel is made with; defaultHTTPDConfig gives the desktop's.
struct httpdConfig {
    int port = 8080;
    std::string root = "/var/www";
    // The service caller at the time of each call; null: none is wired.
    std::function<std::shared_ptr<svc::Caller>()> svc;
    // Whether the person at the desktop may start and stop the server.
    std::function<bool()> mayChange;
    // Whether someone is logged in on the screen: with nobody, a start or a stop asks for a
    // login in the window first. Not set: nobody is asked.
    std::function<bool()> loggedIn;
    // Logs someone in on the screen; asked on the panel's task.
    LogInFn logIn;
};

// The desktop's configuration: deskenv's caller, the process-wide rights check and the
// screen's login.
httpdConfig defaultHTTPDConfig();

struct httpdState {
    base::Mutex mu;
    svc::HTTPDStatus st GUARDED_BY(mu);
    std::vector<svc::HTTPDLogEntry> log GUARDED_BY(mu);
    int top GUARDED_BY(mu) = 0;
    std::string msg GUARDED_BY(mu);
    bool hasSvc GUARDED_BY(mu) = false;
    // Actions queued or running on the worker; the header shows "…" meanwhile.
    int pending GUARDED_BY(mu) = 0;
    // Something shown changed since the last redraw query.
    bool dirty GUARDED_BY(mu) = true;
    // The login asked for before a start (startAfterLogin) or a stop.
    ui::LoginPrompt login GUARDED_BY(mu);
    bool startAfterLogin GUARDED_BY(mu) = false;
};

class httpdApp {
  public:
    explicit httpdApp(httpdConfig config);

    // The actions; each queues its service calls on the worker and returns at once.
    void Refresh();
    void Start();
    void Stop();
    // Moves the first shown log entry, held within the log.
    void Scroll(int delta);
    // Up and Down scroll by two entries, S starts, X stops, R refreshes; any press or repeat.
    // While the login prompt is open every key goes to it.
    void Key(const input::Event& ev);

    // What the window shows on a canvas of w × h.
    Scene Layout(int w, int h);
    // Whether something shown changed since the last call.
    bool TakeDirty();

    const std::shared_ptr<httpdState>& state() const { return state_; }

  private:
    // A start or a stop: asks for a login first when nobody is logged in on the screen.
    void startOrStop(bool start);
    // Queues `job` as one pending action; it runs with the configuration and the state,
    // which it shares, since it may still run after the window is gone. False when it was
    // dropped.
    bool post(std::function<void(const httpdConfig&, httpdState&)> job);

    const std::shared_ptr<const httpdConfig> config_;
    const std::shared_ptr<httpdState> state_;
    // Declared last: handed to the reaper before the rest goes.
    Worker worker_;
};

// The window around `app`.
std::unique_ptr<wm::Window> newHTTPDWindow(std::shared_ptr<httpdApp> app);

}  // namespace zelko::services::internal
