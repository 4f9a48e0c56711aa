// The object-store panel: the status of "morv" with its counters and recent objects, start,
// stop, scrub and time travel.

#include <algorithm>
#include <optional>
#include <utility>

#include "apps/services/internal/morv_panel.h"
#include "apps/services/services.h"
#include "base/fmt.h"
#include "base/json.h"
#include "core/svc/morv/client.h"
#include "desktop/deskenv/deskenv.h"
#include "net/netsvc/netstart.h"

namespace zelko::services {

namespace internal {

namespace {

// Linux input event key codes, which Key compares with ev.Code: they name key positions, not typed
// characters.
constexpr uint16_t kKeyEsc = 1, kKeyT = 20, kKeyS = 31, kKeyX = 45, kKeyC = 46, kKeyN = 49;
constexpr int kHintPort = 9000;

// Gives null both when no caller function is configured and when the function has none at the
// moment, so each job has one case to test. It is asked again in every job, so a caller that
// appears later is picked up.
std::shared_ptr<svc::Caller> callerOf(const morvConfig& config) {
    return config.svc ? config.svc() : nullptr;
}

// The status as one comparable text.
std::string statusText(const svc::MorvStatus& st) {
    // A status that cannot be marshalled becomes the empty text, so two such statuses compare as
    // equal and cause no redraw.
    return base::json::Marshal(st).value_or("");
}

// Re-reads the status: a failure shows as the message line and keeps the status; a good
// read empties the line.
void refreshNow(const morvConfig& config, morvState& s) {
    const std::shared_ptr<svc::Caller> caller = callerOf(config);
    std::string address = config.address ? config.address() : "";
    // Stays empty when there is no caller, which keeps that case apart from a call that was made
    // and failed; the two get different messages below.
    std::optional<base::Result<svc::MorvStatus>> st;
    if (caller != nullptr) st = svc::MorvClient(*caller).Status();

    base::MutexLock lock(s.mu);
    // The pace counts from the end of the call, so a slow answer is followed by a full interval of
    // rest. Both fields are set on failure too: if refreshQueued stayed true, RefreshWhenDue would
    // never queue another read.
    s.last = config.mono();
    s.refreshQueued = false;
    const std::string oldErr = s.err;
    const std::string oldStatus = statusText(s.st);
    if (!st) {
        s.err = "no service host wired";
    } else if (!st->ok()) {
        s.err = st->error().Message();
    } else {
        s.err.clear();
        s.st = std::move(*st).release_value();
    }
    // For a quiet read this is the only place that marks the panel dirty, so a read that brings
    // nothing new costs no redraw. The address counts as well, since the upload hint shows it.
    if (s.err != oldErr || statusText(s.st) != oldStatus || s.address != address) s.dirty = true;
    s.address = std::move(address);
}

// Whether the person at the desktop may change the machine; the refusal stays shown
// otherwise.
bool permitted(const morvConfig& config, morvState& s) {
    // A configuration without the check refuses: permission has to be given explicitly.
    if (config.mayChange && config.mayChange()) return true;
    base::MutexLock lock(s.mu);
    s.note = morvNote{deskenv::NotRootOrOwner("morv"), kMorvError};
    return false;
}

enum class serverAction { start, stop };

// Runs on the worker, also right after logInNow in the same job, so the permission check sees the
// rights as they are after the login. It leaves dirty alone because post sets it when a pending
// job ends. A failure keeps the last known status and shows only the message.
void serverNow(const morvConfig& config, morvState& s, serverAction action) {
    if (!permitted(config, s)) return;
    const std::shared_ptr<svc::Caller> caller = callerOf(config);
    if (caller == nullptr) return;
    svc::MorvClient client(*caller);
    auto st = action == serverAction::start ? client.Start() : client.Stop();
    base::MutexLock lock(s.mu);
    if (st.ok()) {
        s.err.clear();
        s.st = std::move(st).release_value();
    } else {
        s.err = st.error().Message();
    }
}

// The outcome goes to the note rather than to err, because the next good status read empties err,
// within about a second in live mode, while a note stays until it is dismissed or replaced.
void scrubNow(const morvConfig& config, morvState& s) {
    const std::shared_ptr<svc::Caller> caller = callerOf(config);
    if (caller == nullptr) return;
    auto report = svc::MorvClient(*caller).Scrub();
    morvNote note;
    if (!report.ok()) {
        note = morvNote{report.error().Message(), kMorvError};
    } else if (!report->Corrupt.empty()) {
        // Only the first corrupt entry is named, to keep the note to one line; the count tells how
        // many there are.
        note = morvNote{base::Sprintf("SCRUB: %d CORRUPT (%s) - %d ok", report->Corrupt.size(),
                                      report->Corrupt.front(), report->Checked),
                        kMorvError};
    } else {
        // Nothing was found wrong: that reads as the good news it is.
        note = morvNote{
            base::Sprintf("scrub clean: %d verified, %d adopted", report->Checked, report->Adopted),
            kMorvRunning};
    }
    base::MutexLock lock(s.mu);
    s.note = std::move(note);
}

// The lock is taken twice, to read asof and to store the result, and is free during the service
// call. Nothing is lost in between, since asof is written only by jobs and the worker runs those
// one after another.
void timeTravelNow(const morvConfig& config, morvState& s) {
    const std::shared_ptr<svc::Caller> caller = callerOf(config);
    if (caller == nullptr) return;
    base::Time from;
    {
        base::MutexLock lock(s.mu);
        from = s.asof;
    }
    // Counted from the moment shown when the job runs, so presses queued behind a slow
    // answer each go one more hour back.
    if (from.IsZero()) from = config.now();
    // With live mode at 15:30, the first press asks for 14:30 and stores it in asof; a second
    // press starts from there and asks for 13:30.
    const base::Time moment = from.Add(-std::chrono::hours(1));
    auto list = svc::MorvClient(*caller).AsOf(moment.Unix());
    base::MutexLock lock(s.mu);
    // On failure asof and its list stay as they were, so the title and the rows below it keep
    // describing the same moment.
    if (!list.ok()) {
        s.err = list.error().Message();
        return;
    }
    s.err.clear();
    s.asof = moment;
    s.asofList = std::move(list).release_value();
}

std::string localMinute(base::Time t) {
    const base::CivilTime c = base::Civil(t);
    return base::Sprintf("%04d-%02d-%02d %02d:%02d", c.year, c.month, c.day, c.hour, c.minute);
}

}  // namespace

// Here every member is set. In other configurations now and mono must be set too, since they are
// called without a test; the remaining functions may be left empty.
morvConfig defaultMorvConfig() {
    morvConfig c;
    c.svc = [] { return deskenv::Svc(); };
    c.mayChange = deskenv::MayChangeMachine;
    c.loggedIn = deskenv::ScreenLoggedIn;
    c.logIn = deskenv::LogInScreen;
    c.now = [] { return base::Now(); };
    c.mono = [] { return base::MonoNow(); };
    c.address = [] { return netsvc::PrimaryIPv4(); };
    return c;
}

// The first status read is queued here, after all three members exist, so the panel opens with "…"
// until the answer arrives.
morvApp::morvApp(morvConfig config)
    : config_(std::make_shared<const morvConfig>(std::move(config))),
      state_(std::make_shared<morvState>()),
      worker_("morv-panel") {
    Refresh();
}

// The state lock must be free when Post is called: if the worker has no task, the job runs right
// here on the calling thread and takes the same lock itself.
bool morvApp::post(std::function<void(const morvConfig&, morvState&)> job, Shown shown) {
    const bool counted = shown == Shown::Pending;
    if (counted) {
        base::MutexLock lock(state_->mu);
        state_->pending++;
        state_->dirty = true;
    }
    // The closure holds its own references to the configuration and the state and never touches
    // the app, which may be gone by the time the job runs. Setting dirty after the job also makes
    // whatever a counted job changed visible.
    const bool queued =
        worker_.Post([config = config_, state = state_, job = std::move(job), counted] {
            job(*config, *state);
            if (!counted) return;
            base::MutexLock lock(state->mu);
            state->pending--;
            state->dirty = true;
        });
    if (!queued && counted) {
        // The service has not answered the actions before this one: it is dropped.
        base::MutexLock lock(state_->mu);
        // Takes back the count made above; otherwise the "…" would stay in the header for good.
        state_->pending--;
    }
    return queued;
}

void morvApp::Refresh() {
    queueRefresh(Shown::Pending);
}

void morvApp::queueRefresh(Shown shown) {
    {
        base::MutexLock lock(state_->mu);
        state_->refreshQueued = true;
        // Set before the job is queued, so that a read dropped by a full queue is tried again only
        // after the interval and not at every redraw query.
        state_->last = config_->mono();
    }
    if (post(refreshNow, shown)) return;
    base::MutexLock lock(state_->mu);
    state_->refreshQueued = false;
}

void morvApp::RefreshWhenDue() {
    {
        base::MutexLock lock(state_->mu);
        // Strictly more than one second must have passed: at exactly 1 s nothing is queued yet.
        // The lock is released before queueRefresh, which takes it again.
        if (state_->refreshQueued || config_->mono() - state_->last <= kMorvRefreshEvery) return;
    }
    // The pace's own reads show no "…": they would blink it every second.
    queueRefresh(Shown::Quietly);
}

bool morvApp::NeedsRedraw() {
    bool live = false;
    {
        base::MutexLock lock(state_->mu);
        // Reads and clears the flag in one step under the lock, so a change made by the worker
        // afterwards sets it again and is seen by the next query.
        if (std::exchange(state_->dirty, false)) return true;
        live = state_->asof.IsZero();
    }
    // A paced read does not make this call return true; if it brings a change, the job sets dirty
    // and a later query reports it.
    if (live) RefreshWhenDue();
    return false;
}

void morvApp::Start() {
    startOrStop(true);
}

void morvApp::Stop() {
    startOrStop(false);
}

void morvApp::startOrStop(bool start) {
    // When the prompt opens nothing is queued yet; the action continues from Key once a login has
    // been entered.
    if (askLogin(config_->loggedIn, *state_, start,
                 start ? "start the Morv server" : "stop the Morv server"))
        return;
    const serverAction action = start ? serverAction::start : serverAction::stop;
    post([action](const morvConfig& c, morvState& s) { serverNow(c, s, action); }, Shown::Pending);
}

void morvApp::Scrub() {
    post(scrubNow, Shown::Pending);
}

void morvApp::TimeTravelBack() {
    post(timeTravelNow, Shown::Pending);
}

void morvApp::Live() {
    // Leaving time travel is itself a job, so it takes effect after hour steps queued earlier;
    // done at once, a step still waiting would bring the past moment back.
    post(
        [](const morvConfig& c, morvState& s) {
            {
                base::MutexLock lock(s.mu);
                s.asof = base::Time();
                s.asofList.clear();
            }
            refreshNow(c, s);
        },
        Shown::Pending);
}

void morvApp::Dismiss() {
    base::MutexLock lock(state_->mu);
    // Only the note is cleared. The err line remains until a call succeeds.
    state_->note = morvNote{};
    state_->dirty = true;
}

bool morvApp::WantsEscape() {
    base::MutexLock lock(state_->mu);
    return !state_->note.text.empty();
}

void morvApp::Key(const input::Event& ev) {
    std::optional<ui::LoginPrompt::Login> login;
    bool start = false;
    // The prompt comes before the filter on key type and value below, so while open it also
    // receives repeats and releases.
    if (loginKey(*state_, ev, login, start)) {
        // The login is a service call: it runs on the panel's task, and the start or stop
        // after it only when it succeeded, for whoever it logged in.
        const serverAction action = start ? serverAction::start : serverAction::stop;
        // The login and the action share one job, so no other job can run between them. If the
        // queue is full, the entered login is discarded and the prompt asks again.
        if (login && !post(
                         [login = *login, action](const morvConfig& c, morvState& s) {
                             if (logInNow(c.logIn, s, login)) serverNow(c, s, action);
                         },
                         Shown::Pending))
            loginDropped(*state_, "morv: the panel is busy: try again");
        return;
    }
    if (ev.Type != input::kEvKey || ev.Value != 1) return;
    switch (ev.Code) {
        case kKeyT:
            return TimeTravelBack();
        case kKeyS:
            return Start();
        case kKeyX:
            return Stop();
        case kKeyC:
            return Scrub();
        case kKeyN:
            return Live();
        case kKeyEsc:
            return Dismiss();
        default:
            return;
    }
}

// The lock is held throughout, because the object list below is used by reference. Nothing here
// calls the service, so the wait for the worker is short.
Scene morvApp::Layout(int w, int h) {
    morvState& s = *state_;
    base::MutexLock lock(s.mu);
    // Text cells are 8 pixels wide with a margin of 10 on each side: a width of 500 gives 60
    // columns. The lower bound keeps a very narrow canvas from giving a negative count.
    const int cols = std::max((w - 20) / 8, 0);
    Scene out;
    out.push_back(Rect(0, 0, w, h, kMorvBackground));
    out.push_back(Rect(0, 0, w, 26, kMorvPanel));
    out.push_back(Text(10, 9, "Morv / object store", kMorvBright));
    if (s.st.Running) {
        out.push_back(Rect(w - 86, 11, 6, 6, kMorvRunning));
        out.push_back(Text(w - 76, 9, base::Sprintf("port %d", s.st.Port), kMorvRunning));
    } else {
        out.push_back(Rect(w - 86, 11, 6, 6, kMorvRule));
        out.push_back(Text(w - 76, 9, "stopped", kMorvDim));
    }
    // The answer to an action is still on its way: what is shown is the last one.
    if (s.pending > 0) out.push_back(Text(w - 104, 9, "…", kMorvDim));
    out.push_back(Rect(0, 25, w, 1, kMorvRule));

    // m is the top of the tiles, and everything below is placed from it: 36 with no message, 52
    // with an error or a note, 68 with both.
    int m = 36;
    if (!s.err.empty()) {
        out.push_back(Text(10, 36, deskenv::TruncHard("error: " + s.err, cols), kMorvError));
        m = 52;
    }
    if (!s.note.text.empty()) {
        out.push_back(Text(10, m, deskenv::TruncHard(s.note.text, cols), s.note.color));
        m += 16;
    }

    // Four tiles with three gaps and two margins of 10 take up the width: at 500 each is 112 wide,
    // starting at x = 10, 132, 254 and 376.
    const int t = (w - 50) / 4;
    const std::pair<std::string, std::string> tiles[] = {
        {"objects", base::Sprintf("%d", s.st.Objects)},
        {"stored", deskenv::Bytes(s.st.Bytes)},
        {"puts", base::Sprintf("%d", s.st.Puts)},
        {"gets", base::Sprintf("%d", s.st.Gets)},
    };
    for (int i = 0; i < 4; i++) {
        const int x = 10 + i * (t + 10);
        out.push_back(Rect(x, m, t, 44, kMorvPanel));
        out.push_back(Text(x + 8, m + 7, tiles[i].first, kMorvDim));
        out.push_back(Text(x + 8, m + 24, tiles[i].second, kMorvAccent, 2));
    }

    const bool travelling = !s.asof.IsZero();
    out.push_back(Text(
        10, m + 54, travelling ? "As of " + localMinute(s.asof) + " (N = live)" : "Recent objects",
        kMorvAccent));
    const std::vector<svc::MorvObject>& list = travelling ? s.asofList : s.st.Recent;
    if (list.empty()) {
        if (travelling) {
            out.push_back(Text(10, m + 72, "(nothing existed at that moment)", kMorvDim));
        } else {
            out.push_back(Text(10, m + 72, "(empty — PUT something:)", kMorvDim));
            const std::string host = s.address.empty() ? "<box>" : s.address;
            out.push_back(
                Text(10, m + 82,
                     base::Sprintf("curl -T file http://%s:%d/o/backup/file", host, kHintPort),
                     kMorvAccent));
        }
    }
    // Rows that fit above the footer: for h = 420 and m = 36 it is 292 / 14 = 20, the last one
    // starting at y = 370 while the footer starts at 402. On a low canvas the result can be
    // negative, and the loop then draws nothing.
    const int rows = (h - m - 92) / 14;
    for (int i = 0; i < rows && static_cast<size_t>(i) < list.size(); i++) {
        const svc::MorvObject& o = list[static_cast<size_t>(i)];
        const int y = m + 68 + 14 * i;
        out.push_back(Rect(10, y, w - 20, 13, i % 2 == 0 ? kMorvBackground : kMorvPanel));
        const std::string size = deskenv::Bytes(o.Size);
        // The size is right-aligned, and the name is cut to the columns left of it, so a long key
        // never runs into the size.
        const int sizeW = 8 * static_cast<int>(size.size());
        out.push_back(Text(w - sizeW - 14, y + 3, size, kMorvDim));
        out.push_back(
            Text(14, y + 3,
                 deskenv::TruncHard(o.Bucket + "/" + o.Key, std::max((w - sizeW - 36) / 8, 0)),
                 kMorvBright));
    }

    out.push_back(Rect(0, h - 18, w, 18, kMorvPanel));
    out.push_back(Rect(0, h - 18, w, 1, kMorvRule));
    std::string footer =
        s.st.Running
            ? base::Sprintf("listening :%d - X stop - C scrub - T time travel - N live", s.st.Port)
            : std::string("S start server - X stop - C scrub - T time travel");
    if (!s.note.text.empty()) footer = "Esc dismiss - " + footer;
    out.push_back(Text(10, h - 13, deskenv::TruncHard(footer, cols), kMorvDim));
    // Appended last so that an open login prompt lies over the panel.
    for (Op& op : s.login.Layout(w, h)) out.push_back(std::move(op));
    return out;
}

std::unique_ptr<wm::Window> newMorvWindow(std::shared_ptr<morvApp> app) {
    auto win = std::make_unique<wm::Window>();
    win->X = 70;
    win->Y = 50;
    win->W = 500;
    win->H = 420;
    win->Title = "Morv";
    win->Animated = true;
    win->Draw = [app](wm::Canvas& c) {
        // Drawing also keeps the status paced, even during time travel, when NeedsRedraw queues no
        // reads. It only queues work, so the draw does not wait for the service.
        app->RefreshWhenDue();
        wm::Paint(c, app->Layout(c.W, c.H));
    };
    win->OnKey = [app](const input::Event& ev) { app->Key(ev); };
    win->WantsEscape = [app] { return app->WantsEscape(); };
    win->OnRefresh = [app] { app->Refresh(); };
    win->NeedsRedraw = [app] { return app->NeedsRedraw(); };
    return win;
}

}  // namespace internal

std::unique_ptr<wm::Window> NewMorv() {
    return internal::newMorvWindow(
        std::make_shared<internal::morvApp>(internal::defaultMorvConfig()));
}

}  // namespace zelko::services
