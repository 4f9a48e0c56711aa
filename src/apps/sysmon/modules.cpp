// The module dashboard, Zuzerir: one card per module that the product flavour starts, each
// with a live summary of its service's status. Every card asks its service on a task of its
// own, about once a second while the window is drawn or asked whether it needs a redraw, so
// a slow or hung service holds up only its own card; the window draws what was last stored.

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/product/product.h"
#include "apps/sysmon/internal/modules.h"
#include "apps/sysmon/processes.h"
#include "base/fmt.h"
#include "base/json.h"
#include "base/sync.h"
#include "base/utf8.h"
#include "core/svc/gitd/ops.h"
#include "core/svc/morv/ops.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/wm/window.h"
#include "desktop/wm/wm.h"

namespace zelko::sysmon {

namespace internal {

namespace {

using namespace std::chrono_literals;

constexpr int kHeaderH = 52;
constexpr int kSlotH = 56;

// The status record of `data` as far as it decodes.
template <typename T>
T decodedPart(const base::json::RawJSON& data) {
    T status{};
    (void)base::json::Unmarshal(data.str(), status);  // a type error leaves what decoded
    return status;
}

// Opens the first registered application named `name`; the click that calls it runs under
// the window manager's lock.
void openUnderLock(wm::WM& w, const std::string& name) NO_THREAD_SAFETY_ANALYSIS {
    for (const wm::App& a : w.apps) {
        if (a.Name == name) {
            w.LaunchUnderLock(name);
            return;
        }
    }
}

}  // namespace

std::string morvSummary(const base::json::RawJSON& data) {
    const auto st = decodedPart<svc::MorvStatus>(data);
    const std::string state = st.Running ? base::Sprintf("listening :%d", st.Port) : "stopped";
    return base::Sprintf("%s · %d objects · %s stored", state, st.Objects,
                         deskenv::Bytes(st.Bytes));
}

std::string gitdSummary(const base::json::RawJSON& data) {
    const auto st = decodedPart<svc::GitdStatus>(data);
    const std::string state = st.Running ? base::Sprintf("hosting :%d", st.Port) : "stopped";
    return base::Sprintf("%s · %s · %d commits · %d sessions", state,
                         st.Branch.empty() ? "(no branch)" : st.Branch, st.Commits, st.Sessions);
}

std::optional<zuzeriModule> knownModule(std::string_view service) {
    if (service == "morv")
        return zuzeriModule{"morv", "Morv", "Morv — object store", svc::ops::morv::kStatus,
                            morvSummary};
    if (service == "gitd")
        return zuzeriModule{"gitd", "Git", "Git — code hosting", svc::ops::gitd::kStatus,
                            gitdSummary};
    return std::nullopt;
}

std::vector<zuzeriModule> modulesOf(const std::vector<std::string>& autoStart) {
    std::vector<zuzeriModule> out;
    for (const std::string& name : autoStart) {
        if (std::optional<zuzeriModule> m = knownModule(name)) out.push_back(std::move(*m));
    }
    return out;
}

zuzerirDeps desktopZuzerirDeps(wm::WM* wm) {
    zuzerirDeps d;
    d.product = [] {
        const product::Product p = product::Active();
        zzProduct out{std::string(p.Name), std::string(p.Tagline), {}};
        for (std::string_view s : p.AutoStart) out.autoStart.emplace_back(s);
        return out;
    };
    d.caller = [] { return deskenv::Svc(); };
    if (wm != nullptr) d.open = [wm](const std::string& name) { openUnderLock(*wm, name); };
    return d;
}

zuzerirApp::zuzerirApp(zuzerirDeps deps, std::vector<zuzeriModule> modules)
    : deps_(std::move(deps)), modules_(std::move(modules)) {
    base::MutexLock lock(mu_);
    state_.resize(modules_.size());
}

bool zuzerirApp::refreshCard(size_t i) {
    if (i >= modules_.size()) return false;
    const zuzeriModule& m = modules_[i];
    std::optional<std::string> line;  // set when the reply was good
    std::string err;
    if (const std::shared_ptr<svc::Caller> caller = deps_.caller ? deps_.caller() : nullptr) {
        svc::CallResult r = caller->Call(m.service, svc::request(m.statusOp));
        if (!r.reply.Err.empty()) {
            err = r.reply.Err;
        } else if (r.err) {
            err = r.err->Message();  // a transport failure that left Err empty
        } else {
            line = m.summary(r.reply.Data);
        }
    } else {
        err = "no service host";
    }
    base::MutexLock lock(mu_);
    zzCard& card = state_[i];
    const std::string newLine = line ? *line : card.line;
    const bool changed = !card.answered || newLine != card.line || err != card.err;
    card.line = newLine;
    card.err = std::move(err);
    card.answered = true;
    if (changed) changed_ = true;
    return changed;
}

bool zuzerirApp::takeChanged() {
    base::MutexLock lock(mu_);
    return std::exchange(changed_, false);
}

bool zuzerirApp::due(std::chrono::steady_clock::time_point now) {
    base::MutexLock lock(mu_);
    if (now - last_ <= deps_.period) return false;
    last_ = now;
    return true;
}

zzCard zuzerirApp::card(size_t i) const {
    base::MutexLock lock(mu_);
    return i < state_.size() ? state_[i] : zzCard{};
}

std::vector<paintOp> zuzerirApp::frame(int w, int h) const {
    const zzProduct p = deps_.product ? deps_.product() : zzProduct{};
    std::vector<zzCard> cards;
    {
        base::MutexLock lock(mu_);
        cards = state_;
    }
    std::vector<paintOp> ops;
    ops.push_back(fillOp(0, 0, w, h, kZZ.bg));
    ops.push_back(fillOp(0, 0, w, kHeaderH, kZZ.panel));
    ops.push_back(textOp(14, 10, p.name, kZZ.title, 2));
    ops.push_back(textOp(14, 32, p.tagline, kZZ.tagline));
    ops.push_back(fillOp(0, kHeaderH - 1, w, 1, kZZ.rule));
    if (cards.empty()) {
        ops.push_back(textOp(14, 68, "No modules active — this is the base OS.", kZZ.dim));
        return ops;
    }
    const int fit = std::max((w - 44) / 8, 0);
    for (size_t i = 0; i < cards.size(); i++) {
        const int dy = kSlotH * static_cast<int>(i);
        const zzCard& c = cards[i];
        const zuzeriModule& m = modules_[i];
        ops.push_back(fillOp(10, 58 + dy, w - 20, 46, kZZ.panel));
        ops.push_back(fillOp(10, 58 + dy, 3, 46, kZZ.bar));
        ops.push_back(textOp(22, 66 + dy, m.title, kZZ.title));
        if (!c.err.empty()) {
            ops.push_back(
                textOp(22, 84 + dy, deskenv::TruncHard("error: " + c.err, fit), kZZ.error));
        } else {
            // Before the first answer the card says it is waiting, not that all is well.
            const std::string line = c.answered ? c.line : "…";
            ops.push_back(textOp(22, 84 + dy, deskenv::TruncHard(line, fit), kZZ.dim));
        }
        const std::string open = "click to open " + m.detail;
        const int len = static_cast<int>(base::utf8::RuneCount(open));
        ops.push_back(textOp(w - 8 * len - 16, 66 + dy, open, kZZ.rule));
    }
    ops.push_back(textOp(14, h - 14, "Zuzerir — every module of this box, live", kZZ.dim));
    return ops;
}

std::optional<size_t> zuzerirApp::cardAt(int y) const {
    if (y < kHeaderH) return std::nullopt;
    const size_t i = static_cast<size_t>((y - kHeaderH) / kSlotH);
    if (i >= modules_.size()) return std::nullopt;
    return i;
}

void zuzerirApp::click(int y) const {
    const std::optional<size_t> i = cardAt(y);
    if (i && deps_.open) deps_.open(modules_[*i].detail);
}

namespace {

// The cards' tasks, one each, and their wakes; the window's callbacks hold it. Closing the
// wakes ends the tasks; they are handed to the reaper, so a window that closes while a
// service is slow does not wait for it.
struct zzTasks {
    std::vector<std::shared_ptr<base::Chan<int>>> wakes;
    std::vector<base::Task> tasks;

    void wakeAll() {
        for (const auto& w : wakes) (void)w->TrySend(1);
    }
    void close() {
        for (const auto& w : wakes) w->Close();
    }
    ~zzTasks() {
        close();
        base::Retire(std::move(tasks));
    }
};

}  // namespace

std::unique_ptr<wm::Window> newZuzerir(zuzerirDeps deps, std::shared_ptr<zuzerirApp>* state) {
    const zzProduct p = deps.product ? deps.product() : zzProduct{};
    const base::Duration firstWait = deps.firstWait;
    auto app = std::make_shared<zuzerirApp>(std::move(deps), modulesOf(p.autoStart));
    if (state != nullptr) *state = app;
    auto tasks = std::make_shared<zzTasks>();
    for (size_t i = 0; i < app->cards(); i++) {
        auto wake = std::make_shared<base::Chan<int>>(1);
        auto task = base::Task::Start("zuzerir-" + app->module(i).service,
                                      [app, wake, i](base::CancelToken& stop) {
                                          while (wake->Recv()) {
                                              if (stop.IsCanceled()) return;
                                              (void)app->refreshCard(i);
                                          }
                                      });
        if (task.ok()) tasks->tasks.push_back(std::move(task).release_value());
        tasks->wakes.push_back(std::move(wake));
    }
    // The first refresh, given a moment to land before the window shows.
    (void)app->due(std::chrono::steady_clock::now());
    tasks->wakeAll();
    const auto deadline = std::chrono::steady_clock::now() + firstWait;
    auto answered = [&] {
        for (size_t i = 0; i < app->cards(); i++) {
            if (!app->card(i).answered) return false;
        }
        return true;
    };
    while (!answered() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);

    auto win = std::make_unique<wm::Window>();
    win->X = 60;
    win->Y = 44;
    win->W = 520;
    win->H = 380;
    win->Title = "Zuzerir";
    win->Animated = true;
    win->Draw = [app, tasks](wm::Canvas& c) {
        if (app->due(std::chrono::steady_clock::now())) tasks->wakeAll();
        paint(c, app->frame(c.W, c.H));
    };
    win->NeedsRedraw = [app, tasks] {
        if (app->due(std::chrono::steady_clock::now())) tasks->wakeAll();
        return app->takeChanged();
    };
    win->OnClick = [app](int, int y) { app->click(y); };
    win->OnRefresh = [tasks] { tasks->wakeAll(); };
    win->OnClose = [tasks] { tasks->close(); };
    return win;
}

}  // namespace internal

std::unique_ptr<wm::Window> NewZuzerir(wm::WM* wm) {
    return internal::newZuzerir(internal::desktopZuzerirDeps(wm));
}

}  // namespace zelko::sysmon
