// The web-server panel: the status and access log of "httpd", start, stop and refresh.

#include <algorithm>
#include <optional>
#include <utility>

#include "apps/services/internal/httpd_panel.h"
#include "apps/services/services.h"
#include "base/fmt.h"
#include "core/svc/httpd/client.h"
#include "desktop/deskenv/deskenv.h"
#include "hid/input/keys.h"

namespace zelko::services {

namespace internal {

namespace {

constexpr int kPathWidth = 22;

// The message a failed call leaves: the service's refusal word for word, a reply that does
// not decode as the decoder says, and anything else as an undelivered call.
std::string failureText(const base::Error& err) {
    if (err.Is(svc::Refused()) || err.Code() == base::ErrorCode::Malformed) return err.Message();
    return "call failed: " + err.Message();
}

// The caller for one action, noting whether there is one; "no service host wired" when not.
std::shared_ptr<svc::Caller> callerFor(const httpdConfig& config, httpdState& s) {
    std::shared_ptr<svc::Caller> caller = config.svc ? config.svc() : nullptr;
    base::MutexLock lock(s.mu);
    s.hasSvc = caller != nullptr;
    if (caller == nullptr) s.msg = "no service host wired";
    return caller;
}

void noteFailure(httpdState& s, const base::Error& err) {
    base::MutexLock lock(s.mu);
    s.msg = failureText(err);
}

// Re-reads the status, then the log; a failed read keeps what was shown before.
void refreshNow(const httpdConfig& config, httpdState& s) {
    const std::shared_ptr<svc::Caller> caller = callerFor(config, s);
    if (caller == nullptr) return;
    svc::HTTPDClient client(*caller);
    if (auto st = client.Status(); st.ok()) {
        base::MutexLock lock(s.mu);
        s.st = std::move(st).release_value();
    } else {
        noteFailure(s, st.error());
    }
    if (auto log = client.Log(); log.ok()) {
        base::MutexLock lock(s.mu);
        s.log = std::move(log).release_value();
        // The log may have been cut or emptied: the first shown entry stays within it.
        s.top = std::clamp(s.top, 0, std::max(0, static_cast<int>(s.log.size()) - 1));
    } else {
        noteFailure(s, log.error());
    }
}

// Whether the person at the desktop may change the machine; the refusal shown otherwise.
bool permitted(const httpdConfig& config, httpdState& s) {
    if (config.mayChange && config.mayChange()) return true;
    base::MutexLock lock(s.mu);
    s.msg = deskenv::NotRootOrOwner("httpd");
    return false;
}

void startNow(const httpdConfig& config, httpdState& s) {
    if (permitted(config, s)) {
        if (const std::shared_ptr<svc::Caller> caller = callerFor(config, s)) {
            svc::HTTPDStartArg arg;
            arg.Port = config.port;
            arg.Root = config.root;
            if (auto st = svc::HTTPDClient(*caller).Start(arg); st.ok()) {
                base::MutexLock lock(s.mu);
                s.msg = base::Sprintf("started on :%d", config.port);
            } else {
                noteFailure(s, st.error());
            }
        }
    }
    refreshNow(config, s);
}

void stopNow(const httpdConfig& config, httpdState& s) {
    if (permitted(config, s)) {
        if (const std::shared_ptr<svc::Caller> caller = callerFor(config, s)) {
            if (auto done = svc::HTTPDClient(*caller).Stop(); done.ok()) {
                base::MutexLock lock(s.mu);
                s.msg = "stopped";
            } else {
                noteFailure(s, done.error());
            }
        }
    }
    refreshNow(config, s);
}

}  // namespace

httpdConfig defaultHTTPDConfig() {
    httpdConfig c;
    c.svc = [] { return deskenv::Svc(); };
    // Asked on the panel's task, before a start or a stop is sent.
    c.mayChange = deskenv::MayChangeMachine;
    c.loggedIn = deskenv::ScreenLoggedIn;
    c.logIn = deskenv::LogInScreen;
    return c;
}

httpdApp::httpdApp(httpdConfig config)
    : config_(std::make_shared<const httpdConfig>(std::move(config))),
      state_(std::make_shared<httpdState>()),
      worker_("httpd-panel") {
    {
        base::MutexLock lock(state_->mu);
        state_->hasSvc = config_->svc && config_->svc() != nullptr;
    }
    Refresh();
}

bool httpdApp::post(std::function<void(const httpdConfig&, httpdState&)> job) {
    {
        base::MutexLock lock(state_->mu);
        state_->pending++;
        state_->dirty = true;
    }
    const bool queued = worker_.Post([config = config_, state = state_, job = std::move(job)] {
        job(*config, *state);
        base::MutexLock lock(state->mu);
        state->pending--;
        state->dirty = true;
    });
    if (!queued) {
        // The service has not answered the actions before this one: it is dropped.
        base::MutexLock lock(state_->mu);
        state_->pending--;
    }
    return queued;
}

void httpdApp::Refresh() {
    post(refreshNow);
}

void httpdApp::Start() {
    startOrStop(true);
}

void httpdApp::Stop() {
    startOrStop(false);
}

void httpdApp::startOrStop(bool start) {
    if (askLogin(config_->loggedIn, *state_, start, start ? "start httpd" : "stop httpd")) return;
    post(start ? startNow : stopNow);
}

void httpdApp::Scroll(int delta) {
    base::MutexLock lock(state_->mu);
    const int last = std::max(0, static_cast<int>(state_->log.size()) - 1);
    state_->top = std::clamp(state_->top + delta, 0, last);
    state_->dirty = true;
}

void httpdApp::Key(const input::Event& ev) {
    std::optional<ui::LoginPrompt::Login> login;
    bool start = false;
    if (loginKey(*state_, ev, login, start)) {
        // The login is a service call: it runs on the panel's task, and the action after it
        // only when it succeeded, for whoever it logged in.
        if (login && !post([login = *login, start](const httpdConfig& config, httpdState& s) {
                if (logInNow(config.logIn, s, login)) (start ? startNow : stopNow)(config, s);
            }))
            loginDropped(*state_, "httpd: the panel is busy: try again");
        return;
    }
    if (ev.Value == 0) return;
    if (ev.Code == input::kKeyUp) return Scroll(-2);
    if (ev.Code == input::kKeyDown) return Scroll(2);
    switch (input::Rune(ev.Code, false).first) {
        case 's':
        case 'S':
            return Start();
        case 'x':
        case 'X':
            return Stop();
        case 'r':
        case 'R':
            return Refresh();
        default:
            return;
    }
}

bool httpdApp::TakeDirty() {
    base::MutexLock lock(state_->mu);
    return std::exchange(state_->dirty, false);
}

Scene httpdApp::Layout(int w, int h) {
    httpdState& s = *state_;
    base::MutexLock lock(s.mu);
    Scene out;
    out.push_back(Rect(0, 0, w, h, kHTTPDBackground));
    out.push_back(Rect(12, 12, 10, 10, s.st.Running ? kHTTPDRunning : kHTTPDStopped));
    out.push_back(Text(30, 11,
                       std::string("Zelko httpd — ") + (s.st.Running ? "running" : "stopped"),
                       kHTTPDBright));
    // The answer to an action is still on its way: what is shown is the last one.
    if (s.pending > 0) out.push_back(Text(w - 20, 11, "…", kHTTPDPlain));

    int d = 46;
    if (s.hasSvc) {
        out.push_back(Text(12, 34, base::Sprintf("port      %d", s.st.Port), kHTTPDPlain));
        out.push_back(Text(12, 46, "root      " + s.st.Root, kHTTPDPlain));
        int next = 58;
        if (s.st.Running) {
            out.push_back(Text(12, 58, "uptime    " + s.st.Uptime, kHTTPDPlain));
            next = 70;
        }
        out.push_back(Text(12, next, base::Sprintf("requests  %d", s.st.Requests), kHTTPDPlain));
        d = next + 12;
    } else {
        out.push_back(
            Text(12, 34, "(no service host wired — open from the full desktop)", kHTTPDPlain));
    }
    if (!s.msg.empty()) out.push_back(Text(12, d, "» " + s.msg, kHTTPDRunning));

    out.push_back(Rect(0, d + 16, w, 1, kHTTPDPlain));
    out.push_back(Text(12, d + 22, base::Sprintf("access log (%d)", s.log.size()), kHTTPDBright));
    if (s.log.empty()) out.push_back(Text(12, d + 34, "(no requests yet)", kHTTPDPlain));
    const int rows = (h - d - 50) / 11;
    for (int i = 0; i < rows; i++) {
        const size_t at = static_cast<size_t>(s.top) + static_cast<size_t>(i);
        if (at >= s.log.size()) break;
        const svc::HTTPDLogEntry& e = s.log[at];
        Color c = kHTTPDBright;
        if (e.Status >= 400) {
            c = kHTTPDStopped;
        } else if (e.Status >= 200 && e.Status <= 299) {
            c = kHTTPDRunning;
        }
        out.push_back(Text(12, d + 34 + 11 * i,
                           base::Sprintf("%s  %-4s %-22s %d  %dB", e.Time, e.Method,
                                         deskenv::Trunc(e.Path, kPathWidth), e.Status, e.Size),
                           c));
    }

    out.push_back(Rect(0, h - 14, w, 14, kHTTPDFooter));
    out.push_back(Text(6, h - 11, "S start · X stop · R refresh · ↑↓ scroll log", kHTTPDPlain));
    for (Op& op : s.login.Layout(w, h)) out.push_back(std::move(op));
    return out;
}

std::unique_ptr<wm::Window> newHTTPDWindow(std::shared_ptr<httpdApp> app) {
    auto win = std::make_unique<wm::Window>();
    win->X = 70;
    win->Y = 50;
    win->W = 560;
    win->H = 430;
    win->Title = "httpd";
    // Animated only so that the compositor asks whether an answer arrived: it repaints when
    // the worker changed something, and never calls the service from here.
    win->Animated = true;
    win->NeedsRedraw = [app] { return app->TakeDirty(); };
    win->Draw = [app](wm::Canvas& c) { wm::Paint(c, app->Layout(c.W, c.H)); };
    win->OnKey = [app](const input::Event& ev) { app->Key(ev); };
    return win;
}

}  // namespace internal

std::unique_ptr<wm::Window> NewHTTPD() {
    return internal::newHTTPDWindow(
        std::make_shared<internal::httpdApp>(internal::defaultHTTPDConfig()));
}

}  // namespace zelko::services
