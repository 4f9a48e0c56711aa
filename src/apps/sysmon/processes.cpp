// The process manager: the isolated application processes of this compositor and the
// component manager's components in one list, with kill and stop. A poller task re-reads
// both every second and an action task runs kills and stops, so neither a slow component
// manager nor a slow kill ever holds up the window manager: the window draws what was last
// stored, and redraws only when the change signature moved. A kill or a stop is the
// shell's kind of change to the machine: it is made only for a person logged in on the
// desktop who is root or the machine's owner, never merely because this process is the
// system.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/sysmon/internal/processes.h"
#include "apps/sysmon/processes.h"
#include "base/fmt.h"
#include "base/sync.h"
#include "core/svc/component_mgr/client.h"
#include "desktop/appiso/app.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/wm/window.h"
#include "desktop/wm/wm.h"

namespace zelko::sysmon {

namespace internal {

namespace {

using namespace std::chrono_literals;

constexpr int kRowH = 14;
constexpr uint16_t kKeyUp = 103, kKeyDown = 108;

// Where the rows of a frame go: row j's top, the components' heading and the last y a row's
// bottom may reach.
struct rowPlan {
    std::vector<int> tops;  // one per row, app processes first
    int compHeadingY = 0;
    bool noApps = false;
    int bottom = 0;  // a row is drawn when top + kRowH ≤ bottom

    bool drawn(size_t j) const { return tops[j] + kRowH <= bottom; }
};

rowPlan planRows(size_t apps, size_t comps, int h) {
    rowPlan p;
    p.noApps = apps == 0;
    p.bottom = h - 18;
    int y = p.noApps ? 72 : 58;
    for (size_t j = 0; j < apps; j++, y += kRowH) p.tops.push_back(y);
    p.compHeadingY = y + 9;
    y += 20;
    for (size_t j = 0; j < comps; j++, y += kRowH) p.tops.push_back(y);
    return p;
}

bool isAppInstance(const std::vector<svc::AppProcess>& apps, const std::string& name) {
    return std::any_of(apps.begin(), apps.end(),
                       [&](const svc::AppProcess& p) { return p.Instance == name; });
}

std::string compRow(const svc::Component& c) {
    const std::string pid = c.PID > 0 ? std::to_string(c.PID) : "—";
    return base::Sprintf("%-14s %-13s pid %-6s %-8s restarts %-2d %s", c.Name, c.Realm, pid,
                         c.State, c.Restarts, c.Manifest.Program.Runner);
}

uint32_t compColor(const std::string& state) {
    if (state == "started") return kPM.running;
    if (state == "stopped") return kPM.stopped;
    return kPM.dim;
}

}  // namespace

std::string pmKB(int64_t kib) {
    if (kib < 1024) return base::Sprintf("%dK", kib);
    return base::Sprintf("%.1fM", static_cast<double>(kib) / 1024);
}

std::string signature(const std::vector<svc::AppProcess>& apps,
                      const std::vector<svc::Component>& comps, const std::string& msg) {
    std::string sig = msg;
    for (const svc::AppProcess& p : apps) {
        sig += base::Sprintf("|%s:%d:%d:%v:%d:%d:%.0f:%.0f", p.Instance, p.PID, p.Restarts, p.Alive,
                             p.Frames, p.RSSKB, p.CPUPct, p.FPS);
    }
    for (const svc::Component& c : comps)
        sig += base::Sprintf("|%s:%s:%d:%d", c.Name, c.State, c.PID, c.Restarts);
    return sig;
}

std::string appRow(const svc::AppProcess& p, bool ratesMeasured) {
    const bool rates = p.Alive && ratesMeasured;
    const std::string rss = p.Alive ? pmKB(p.RSSKB) : "—";
    const std::string cpu = rates ? base::Sprintf("%5.1f%%", p.CPUPct) : base::Sprintf("%6s", "—");
    const std::string fps = rates ? base::Sprintf("%5.1ffps", p.FPS) : base::Sprintf("%8s", "—");
    return base::Sprintf("%-11s %-11s pid %-5d %-7s rst %-2d %7s %s %s", p.Instance, p.App, p.PID,
                         p.Alive ? "running" : "stopped", p.Restarts, rss, cpu, fps);
}

std::string cutBytes(std::string_view s, size_t n) {
    if (s.size() <= n) return std::string(s);
    // NOTE: a cut inside a character would leave a broken sequence on screen; back off to
    // the start of the character the cut falls in.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) n--;
    return std::string(s.substr(0, n));
}

procMgrDeps desktopDeps() {
    procMgrDeps d;
    d.processes = [] { return appiso::Processes(); };
    d.kill = [](std::string_view instance) { return appiso::Kill(instance); };
    d.caller = [] { return deskenv::Svc(); };
    d.mayChange = deskenv::MayChangeMachine;
    d.loggedIn = deskenv::ScreenLoggedIn;
    d.logIn = deskenv::LogInScreen;
    return d;
}

int procMgrApp::rowsLocked() const {
    return static_cast<int>(apps_.size() + comps_.size());
}

void procMgrApp::storeLocked() {
    std::string sig = signature(apps_, comps_, msg_);
    if (sig != sig_) {
        sig_ = std::move(sig);
        dirty_ = true;
    }
    const int rows = rowsLocked();
    if (sel_ >= rows) sel_ = rows - 1;
    if (sel_ < 0) sel_ = 0;
}

void procMgrApp::storeAppsLocked(std::vector<svc::AppProcess> apps,
                                 std::chrono::steady_clock::time_point now) {
    // NOTE: the isolation layer reports a process's rates as 0 until it has two samples far
    // enough apart; a process this window has not watched that long shows "—" instead.
    std::map<std::string, sighting, std::less<>> seen;
    std::vector<bool> measured;
    for (const svc::AppProcess& p : apps) {
        sighting s{p.PID, now};
        if (auto it = seen_.find(p.Instance); it != seen_.end() && it->second.pid == p.PID)
            s = it->second;
        measured.push_back(now - s.at >= kRateSpan);
        seen.emplace(p.Instance, s);
    }
    // A row whose figures became measured shows them even when their value did not move.
    if (measured != measured_) dirty_ = true;
    seen_ = std::move(seen);
    measured_ = std::move(measured);
    apps_ = std::move(apps);
    storeLocked();
}

void procMgrApp::poll() {
    // 1. The app processes, stored at once: they are this process's own.
    std::vector<svc::AppProcess> apps;
    if (deps_.processes) apps = deps_.processes();
    const auto now = deps_.now ? deps_.now() : std::chrono::steady_clock::now();
    {
        base::MutexLock lock(mu_);
        storeAppsLocked(apps, now);
    }
    // 2. The components, outside the lock.
    std::string m = "no service host wired — showing app processes only";
    std::vector<svc::Component> comps;
    if (const std::shared_ptr<svc::Caller> caller = deps_.caller ? deps_.caller() : nullptr) {
        auto listed = svc::ComponentClient(*caller).List();
        if (listed.ok()) {
            m.clear();
            for (svc::Component& c : listed.value()) {
                if (!isAppInstance(apps, c.Name)) comps.push_back(std::move(c));
            }
        } else if (listed.error().Is(svc::Refused())) {
            m = listed.error().Message();
        } else if (listed.error().Code() == base::ErrorCode::Malformed) {
            m.clear();  // a list that does not decode is no components, and no message
        } else {
            m = "component_mgr: " + listed.error().Message();
        }
    }
    // 3. Stored; an empty outcome never erases a message on show.
    base::MutexLock lock(mu_);
    comps_ = std::move(comps);
    if (!m.empty() || msg_.empty()) msg_ = std::move(m);
    loaded_ = true;
    storeLocked();
}

std::optional<pmTarget> procMgrApp::selected() const {
    base::MutexLock lock(mu_);
    if (sel_ < 0 || sel_ >= rowsLocked()) return std::nullopt;
    pmTarget t;
    const size_t j = static_cast<size_t>(sel_);
    t.isApp = j < apps_.size();
    if (t.isApp) {
        t.app = apps_[j];
    } else {
        t.comp = comps_[j - apps_.size()];
    }
    return t;
}

void procMgrApp::kill(const pmTarget& t) {
    std::string m;
    if (t.isApp) {
        const svc::AppProcess& p = t.app;
        if (!p.Alive) {
            m = p.Instance + " already stopped";
        } else if (!(deps_.mayChange && deps_.mayChange())) {
            m = deskenv::NotRootOrOwner("kill " + p.Instance);
        } else if (deps_.kill && deps_.kill(p.Instance)) {
            m = base::Sprintf("killed %s (pid %d) — its window survives", p.Instance, p.PID);
        } else {
            m = "could not kill " + p.Instance;
        }
    } else {
        const std::string& name = t.comp.Name;
        const std::shared_ptr<svc::Caller> caller = deps_.caller ? deps_.caller() : nullptr;
        if (caller == nullptr) {
            setMsg("no service host wired");
            return;
        }
        if (!(deps_.mayChange && deps_.mayChange())) {
            m = deskenv::NotRootOrOwner("stop " + name);
        } else if (auto said = svc::ComponentClient(*caller).Stop(name); said.ok()) {
            // The component manager only marks the component; no process is signalled.
            m = name + " marked stopped (init owns its supervisor)";
        } else {
            m = "stop " + name + ": " + said.error().Message();
        }
    }
    setMsg(std::move(m));
    poll();
}

bool procMgrApp::askLogin(const pmTarget& t) {
    if (!deps_.loggedIn || deps_.loggedIn()) return false;
    base::MutexLock lock(mu_);
    login_.Open(t.isApp ? "kill " + t.app.Instance : "stop " + t.comp.Name);
    loginFor_ = t;
    dirty_ = true;
    return true;
}

bool procMgrApp::loginKey(const input::Event& ev, std::optional<pmAction>& out) {
    base::MutexLock lock(mu_);
    if (!login_.IsOpen()) return false;
    if (std::optional<ui::LoginPrompt::Login> login = login_.Key(ev))
        out = pmAction{loginFor_, std::move(login)};
    dirty_ = true;
    return true;
}

void procMgrApp::loginDropped() {
    base::MutexLock lock(mu_);
    login_.Refused("the process manager is busy: try again");
    dirty_ = true;
}

bool procMgrApp::loginOpen() const {
    base::MutexLock lock(mu_);
    return login_.IsOpen();
}

std::string procMgrApp::loginMessage() const {
    base::MutexLock lock(mu_);
    return login_.message();
}

void procMgrApp::act(const pmAction& a) {
    if (a.login) {
        base::Result<void> in = deps_.logIn ? deps_.logIn(a.login->user, a.login->password)
                                            : base::Error::New("desktop: no login wired");
        base::MutexLock lock(mu_);
        dirty_ = true;
        if (!in.ok()) {
            login_.Refused(in.error().Message());
            return;
        }
        login_.Close();
    }
    kill(a.target);
}

bool procMgrApp::takeDirty() {
    base::MutexLock lock(mu_);
    return std::exchange(dirty_, false);
}

void procMgrApp::move(int delta) {
    base::MutexLock lock(mu_);
    const int rows = rowsLocked();
    sel_ = rows == 0 ? 0 : std::clamp(sel_ + delta, 0, rows - 1);
    dirty_ = true;
}

void procMgrApp::selectRow(int row) {
    base::MutexLock lock(mu_);
    if (row < 0 || row >= rowsLocked()) return;
    sel_ = row;
    dirty_ = true;
}

void procMgrApp::setMsg(std::string text) {
    base::MutexLock lock(mu_);
    msg_ = std::move(text);
    dirty_ = true;
}

std::optional<int> procMgrApp::rowAt(int y, int h) const {
    base::MutexLock lock(mu_);
    if (!msg_.empty() && y >= h - 16) return std::nullopt;
    const rowPlan plan = planRows(apps_.size(), comps_.size(), h);
    for (size_t j = 0; j < plan.tops.size(); j++) {
        if (plan.drawn(j) && y >= plan.tops[j] && y < plan.tops[j] + kRowH)
            return static_cast<int>(j);
    }
    return std::nullopt;
}

std::vector<paintOp> procMgrApp::frame(int w, int h) const {
    std::vector<svc::AppProcess> apps;
    std::vector<bool> measured;
    std::vector<svc::Component> comps;
    std::string msg;
    int sel = 0;
    bool loaded = false;
    std::vector<paintOp> prompt;
    {
        base::MutexLock lock(mu_);
        apps = apps_;
        measured = measured_;
        comps = comps_;
        msg = msg_;
        sel = sel_;
        loaded = loaded_;
        prompt = login_.Layout(w, h);
    }
    std::vector<paintOp> ops;
    ops.push_back(fillOp(0, 0, w, h, kPM.bg));
    ops.push_back(fillOp(0, 0, w, 44, kPM.band));
    ops.push_back(textOp(10, 6, "Process Manager", kPM.title, 2));
    if (loaded) {
        int64_t resident = 0;
        for (const svc::AppProcess& p : apps) resident += p.RSSKB;
        const int64_t surface = apps.empty() ? 0 : apps.back().SurfaceKB;
        ops.push_back(textOp(
            10, 28,
            base::Sprintf("%d app process(es) · %s resident · surface %s each · %d component(s)",
                          apps.size(), pmKB(resident), pmKB(surface), comps.size()) +
                "   ↑/↓ select · K kill · R refresh",
            kPM.dim));
    } else {
        ops.push_back(textOp(10, 28, "…", kPM.dim));  // the first read is still on its way
    }
    ops.push_back(textOp(6, 47, "APP PROCESSES (owned by this compositor)", kPM.heading));
    const rowPlan plan = planRows(apps.size(), comps.size(), h);
    if (plan.noApps)
        ops.push_back(textOp(14, 61, "none open — launch VirIvidi to start one", kPM.dim));
    auto row = [&](size_t j, std::string text, uint32_t color) {
        if (!plan.drawn(j)) return;
        const int y = plan.tops[j];
        if (static_cast<int>(j) == sel) ops.push_back(fillOp(0, y, w, kRowH, kPM.sel));
        ops.push_back(textOp(6, y + 3, std::move(text), color));
    };
    for (size_t j = 0; j < apps.size(); j++)
        row(j, appRow(apps[j], j < measured.size() && measured[j]),
            apps[j].Alive ? kPM.running : kPM.stopped);
    ops.push_back(textOp(6, plan.compHeadingY, "COMPONENTS (init)", kPM.heading));
    for (size_t k = 0; k < comps.size(); k++)
        row(apps.size() + k, compRow(comps[k]), compColor(comps[k].State));
    if (!msg.empty()) {
        ops.push_back(fillOp(0, h - 16, w, 16, kPM.band));
        const int n = (w - 12) / 6;
        const std::string shown = n > 0 && static_cast<size_t>(n) < msg.size()
                                      ? cutBytes(msg, static_cast<size_t>(n))
                                      : msg;
        ops.push_back(textOp(6, h - 13, shown, kPM.dim));
    }
    for (paintOp& op : prompt) ops.push_back(std::move(op));
    return ops;
}

bool procMgrApp::loaded() const {
    base::MutexLock lock(mu_);
    return loaded_;
}

int procMgrApp::sel() const {
    base::MutexLock lock(mu_);
    return sel_;
}

std::string procMgrApp::msg() const {
    base::MutexLock lock(mu_);
    return msg_;
}

namespace {

// The window's two tasks and their queues; the window's callbacks hold it, so it goes when
// the window does. Closing the queues ends both tasks; they are handed to the reaper, so a
// window that closes during a slow call does not wait for it.
struct pmTasks {
    std::shared_ptr<base::Chan<int>> wake = std::make_shared<base::Chan<int>>(1);
    std::shared_ptr<base::Chan<pmAction>> actions = std::make_shared<base::Chan<pmAction>>(8);
    base::Task poller, worker;

    void close() {
        wake->Close();
        actions->Close();
    }
    ~pmTasks() {
        close();
        std::vector<base::Task> tasks;
        tasks.push_back(std::move(poller));
        tasks.push_back(std::move(worker));
        base::Retire(std::move(tasks));
    }
};

}  // namespace

std::unique_ptr<wm::Window> newProcMgr(procMgrDeps deps, std::shared_ptr<procMgrApp>* state) {
    const base::Duration tick = deps.tick, firstWait = deps.firstWait;
    auto app = std::make_shared<procMgrApp>(std::move(deps));
    if (state != nullptr) *state = app;
    auto tasks = std::make_shared<pmTasks>();

    // The poller: one read at once, then one a tick or on a wake, until the queue closes.
    auto poller =
        base::Task::Start("procmgr-poll", [app, wake = tasks->wake, tick](base::CancelToken& stop) {
            app->poll();
            for (;;) {
                const base::Received<int> got = wake->RecvFor(tick);
                if (got.status == base::RecvStatus::Closed || stop.IsCanceled()) return;
                app->poll();
            }
        });
    auto worker =
        base::Task::Start("procmgr-act", [app, actions = tasks->actions](base::CancelToken& stop) {
            while (std::optional<pmAction> a = actions->Recv()) {
                if (stop.IsCanceled()) return;
                app->act(*a);
            }
        });
    if (poller.ok()) {
        tasks->poller = std::move(poller).release_value();
    } else {
        app->setMsg("process manager: " + poller.error().Message());
    }
    if (worker.ok()) tasks->worker = std::move(worker).release_value();
    // The first read usually lands at once; a slow one leaves "…" until it does.
    const auto deadline = std::chrono::steady_clock::now() + firstWait;
    while (!app->loaded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);

    auto win = std::make_unique<wm::Window>();
    win->X = 70;
    win->Y = 46;
    win->W = 600;
    win->H = 440;
    win->Title = "Process Manager";
    win->Animated = true;
    win->Buffered = true;
    win->Draw = [app, tasks](wm::Canvas& c) {
        app->drawnH.store(c.H);
        paint(c, app->frame(c.W, c.H));
    };
    win->NeedsRedraw = [app] { return app->takeDirty(); };
    win->OnRefresh = [wake = tasks->wake] { (void)wake->TrySend(1); };
    win->OnClose = [tasks] { tasks->close(); };
    win->OnKey = [app, tasks](const input::Event& ev) {
        // While the login prompt is open every key is its own; the login it ends runs on the
        // action task, as the kill after it does.
        std::optional<pmAction> loggingIn;
        if (app->loginKey(ev, loggingIn)) {
            if (loggingIn && !tasks->actions->TrySend(std::move(*loggingIn))) app->loginDropped();
            return;
        }
        if (ev.Value == 0) return;
        if (ev.Code == kKeyUp) return app->move(-1);
        if (ev.Code == kKeyDown) return app->move(+1);
        const char32_t r = input::Rune(ev.Code, false).first;
        if (r == U'k' || r == U'K') {
            // The row is taken now, as it was when the key was pressed; the rights check and
            // the kill run on the action task.
            // Nobody logged in on the screen: the window asks for a login first.
            std::optional<pmTarget> t = app->selected();
            if (t && !app->askLogin(*t)) (void)tasks->actions->TrySend(pmAction{*t, std::nullopt});
        } else if (r == U'r' || r == U'R') {
            (void)tasks->wake->TrySend(1);
        }
    };
    win->OnClick = [app](int, int y) {
        if (std::optional<int> row = app->rowAt(y, app->drawnH.load())) app->selectRow(*row);
    };
    return win;
}

}  // namespace internal

std::unique_ptr<wm::Window> NewProcMgr() {
    return internal::newProcMgr(internal::desktopDeps());
}

}  // namespace zelko::sysmon
