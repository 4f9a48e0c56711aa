#pragma once

// The process manager's state, its tasks and the pure pieces its tests drive: the change
// signature, the memory sizes, the paint list of a frame and the rights check of kill and
// stop.
//
// Lock order: only procMgrApp::mu_, never held across a service call, a kill or a read of
// the process table.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/sysmon/internal/palette.h"
#include "base/duration.h"
#include "base/thread_annotations.h"
#include "core/svc/component_mgr/ops.h"
#include "core/svc/compositor/ops.h"
#include "core/svc/proto.h"
#include "desktop/ui/login_prompt.h"
#include "desktop/wm/paint_list.h"
#include "hid/input/input.h"

namespace zelko::wm {
class Canvas;
struct Window;
}  // namespace zelko::wm

namespace zelko::sysmon::internal {

// The process manager's palette, under its short name.
inline constexpr const ProcPalette& kPM = kProcPalette;

// One drawing step of a frame: a filled rectangle, or 8×8 bitmap text at a scale. A frame is
// computed as a list of these and then painted, so that what a window shows can be checked
// without reading pixels.
using paintOp = wm::PaintOp;
inline paintOp fillOp(int x, int y, int w, int h, uint32_t color) {
    return wm::RectOp(x, y, w, h, color);
}
inline paintOp textOp(int x, int y, std::string text, uint32_t color, int scale = 1) {
    return wm::TextOp(x, y, std::move(text), color, scale);
}
inline void paint(wm::Canvas& c, const std::vector<paintOp>& ops) {
    wm::Paint(c, ops);
}

// What the process manager reads and changes, each replaceable for tests.
struct procMgrDeps {
    // The isolated application processes, by instance name.
    std::function<std::vector<svc::AppProcess>()> processes;
    // Kills an instance's process; whether one existed and was killed.
    std::function<bool(std::string_view instance)> kill;
    // The desktop's service caller; null when none is wired.
    std::function<std::shared_ptr<svc::Caller>()> caller;
    // Whether the person at the screen may change the machine (root or its owner); a service
    // call, asked on the action task.
    std::function<bool()> mayChange;
    // Whether someone is logged in on the screen: with nobody, a kill or a stop asks for a
    // login in the window first. Not set: nobody is asked.
    std::function<bool()> loggedIn;
    // Logs someone in on the screen; asked on the action task.
    std::function<base::Result<void>(std::string_view user, std::string_view password)> logIn;
    // The monotonic clock that dates first sightings of processes.
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    base::Duration tick = std::chrono::seconds(1);
    // How long the constructor waits for the first read before it shows the window anyway.
    base::Duration firstWait = std::chrono::milliseconds(300);
};
// The desktop's own: appiso's table and kill, deskenv's caller, its rights check and the
// screen's login.
procMgrDeps desktopDeps();

// "%dK" below 1024 KiB, else "%.1fM".
std::string pmKB(int64_t kib);
// The change signature of what the window shows.
std::string signature(const std::vector<svc::AppProcess>& apps,
                      const std::vector<svc::Component>& comps, const std::string& msg);
// How long the isolation layer needs between two samples of a process before its processor
// share and frame rate are measured; until then it reports zeros.
inline constexpr base::Duration kRateSpan = std::chrono::milliseconds(250);

// One app process row: its figures where they were measured, "—" where they were not (a
// process that is not alive has no resident memory or rates; a new one has no rates yet).
std::string appRow(const svc::AppProcess& p, bool ratesMeasured);

// The first n bytes of s at most, cut back to a whole character.
std::string cutBytes(std::string_view s, size_t n);

// What one row of the joined list names, copied when a kill is asked for so that the kill
// acts on the row the person saw even when the lists move before it runs.
struct pmTarget {
    bool isApp = false;
    svc::AppProcess app;
    svc::Component comp;
};

// What the action task is handed: a kill or a stop, after a login when one was typed.
struct pmAction {
    pmTarget target;
    std::optional<ui::LoginPrompt::Login> login;
};

class procMgrApp {
  public:
    explicit procMgrApp(procMgrDeps deps) : deps_(std::move(deps)) {}

    // Re-reads both lists and stores them; the app processes are stored before the
    // component manager is asked, so a slow component manager leaves them current.
    void poll() EXCLUDES(mu_);
    // Kills or stops what `t` names, sets the message and re-reads.
    void kill(const pmTarget& t) EXCLUDES(mu_);
    // Runs `a` on the action task: its login first, when it has one, and the kill or stop
    // only when the login succeeded (a refused one asks again).
    void act(const pmAction& a) EXCLUDES(mu_);
    // The row under the selection, nothing when the selection names no row.
    std::optional<pmTarget> selected() const EXCLUDES(mu_);
    // With nobody logged in on the screen, opens the login prompt for `t` and says so; else
    // false.
    bool askLogin(const pmTarget& t) EXCLUDES(mu_);
    // A key for the login prompt: false when it is closed; the action to run when the key
    // ended a login.
    bool loginKey(const input::Event& ev, std::optional<pmAction>& out) EXCLUDES(mu_);
    // The login ended by a key could not be handed to the action task: asked for again.
    void loginDropped() EXCLUDES(mu_);
    bool loginOpen() const EXCLUDES(mu_);
    std::string loginMessage() const EXCLUDES(mu_);

    bool takeDirty() EXCLUDES(mu_);
    void move(int delta) EXCLUDES(mu_);
    void selectRow(int row) EXCLUDES(mu_);
    void setMsg(std::string text) EXCLUDES(mu_);
    // The row whose band holds content point y on a canvas of height h; none for headings,
    // gaps, the "none open" line, rows that are not drawn and the message bar.
    std::optional<int> rowAt(int y, int h) const EXCLUDES(mu_);

    // The frame for a canvas of w × h.
    std::vector<paintOp> frame(int w, int h) const EXCLUDES(mu_);

    bool loaded() const EXCLUDES(mu_);
    int sel() const EXCLUDES(mu_);
    std::string msg() const EXCLUDES(mu_);

    const procMgrDeps& deps() const { return deps_; }

    // The content height of the last frame drawn, for the click handler (the content height
    // of a new window until the first draw).
    std::atomic<int> drawnH{413};

  private:
    // Notes the new signature and clamps the selection.
    void storeLocked() REQUIRES(mu_);
    // Stores the app processes read at `now`.
    void storeAppsLocked(std::vector<svc::AppProcess> apps,
                         std::chrono::steady_clock::time_point now) REQUIRES(mu_);
    int rowsLocked() const REQUIRES(mu_);

    const procMgrDeps deps_;
    mutable base::Mutex mu_;
    std::vector<svc::AppProcess> apps_ GUARDED_BY(mu_);
    std::vector<svc::Component> comps_ GUARDED_BY(mu_);
    std::string msg_ GUARDED_BY(mu_);
    std::string sig_ GUARDED_BY(mu_);
    // When each listed instance was first seen with its pid, and whether its rates were
    // measured at the last store (one flag per row of apps_).
    struct sighting {
        int64_t pid = 0;
        std::chrono::steady_clock::time_point at;
    };
    std::map<std::string, sighting, std::less<>> seen_ GUARDED_BY(mu_);
    std::vector<bool> measured_ GUARDED_BY(mu_);
    bool dirty_ GUARDED_BY(mu_) = false;
    int sel_ GUARDED_BY(mu_) = 0;
    bool loaded_ GUARDED_BY(mu_) = false;  // a first read has been stored
    // The login asked for before the kill or stop of loginFor_.
    ui::LoginPrompt login_ GUARDED_BY(mu_);
    pmTarget loginFor_ GUARDED_BY(mu_);
};

// The window over a new procMgrApp with these deps, with its poller and action tasks; the
// state is also given to `state` when it is not null (tests).
std::unique_ptr<wm::Window> newProcMgr(procMgrDeps deps,
                                       std::shared_ptr<procMgrApp>* state = nullptr);

}  // namespace zelko::sysmon::internal
