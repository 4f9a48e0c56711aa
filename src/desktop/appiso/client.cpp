// The compositor's side of isolated applications: launch, the proxy window, input, copy,
// growth by surface generations, the heartbeat, close, kill and adoption.
//
// Lock order: the table lock and a client lock are never held together; a client lock comes
// before the child record's locks (SetArg runs under it) and is never held across a call to
// the child. The task list's lock is taken alone; the log lock is taken last.

#include "desktop/appiso/client.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>

#include "base/io.h"
#include "base/json.h"
#include "core/svc/component_mgr/ops.h"
#include "core/svc/sockdir.h"
#include "core/svc/svchost/ops.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/wm/window.h"

namespace zelko::appiso {

namespace {

using std::chrono::milliseconds;

constexpr int kMaxRestarts = 3;
constexpr std::string_view kHostService = "svchost";
constexpr milliseconds kCopyWait{250};
constexpr milliseconds kHeartbeat{1000};

constexpr wm::Color kStartingFill = 0xff121820;
constexpr wm::Color kStartingText = 0xff8090a0;
constexpr wm::Color kStoppedFill = 0xff1a1212;
constexpr wm::Color kStoppedTitle = 0xffe09090;
constexpr wm::Color kStoppedText = 0xff908080;

constexpr milliseconds kCloseWait{2000};
// What StopAll allows for the rest of a close (killing, deleting files) beyond its wait.
constexpr milliseconds kStopAllSlack{3000};

// ---- logging

base::Mutex logMu;
std::function<void(std::string_view)> logSink GUARDED_BY(logMu);

// ---- the process table

struct table {
    base::Mutex mu;
    // Service to its clients in the order they joined.
    std::map<std::string, std::vector<std::shared_ptr<client>>, std::less<>> byService
        GUARDED_BY(mu);
};

table& processTable() {
    // Never destroyed: a compositor that ends without StopAll leaves its children running.
    static table* t = new table();
    return *t;
}

// The first of Service, Service-2, Service-3, ... that no client of the service holds.
void claimInstance(const std::shared_ptr<client>& c) {
    table& t = processTable();
    base::MutexLock lock(t.mu);
    auto& list = t.byService[c->mf.Service];
    std::string name = c->mf.Service;
    for (int n = 2;; ++n) {
        const bool taken = std::any_of(list.begin(), list.end(),
                                       [&](const auto& other) { return other->inst == name; });
        if (!taken) break;
        name = c->mf.Service + "-" + std::to_string(n);
    }
    c->inst = std::move(name);
    list.push_back(c);
}

void joinTable(const std::shared_ptr<client>& c, std::string inst) {
    table& t = processTable();
    base::MutexLock lock(t.mu);
    c->inst = std::move(inst);
    t.byService[c->mf.Service].push_back(c);
}

void release(const client* c) {
    table& t = processTable();
    base::MutexLock lock(t.mu);
    auto it = t.byService.find(c->mf.Service);
    if (it == t.byService.end()) return;
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [c](const auto& other) { return other.get() == c; }),
               list.end());
    if (list.empty()) t.byService.erase(it);
}

// ---- background tasks

// The owner of the short tasks of this package (a close, a quit request, a copy): each holds
// a share of its client, so none may be owned by the client it may outlive. Finished tasks
// are joined whenever another starts.
class taskList {
  public:
    taskList() = default;
    // Joins every task; from then on none starts.
    ~taskList() {
        std::vector<base::Task> all;
        {
            base::MutexLock lock(mu_);
            ending_ = true;
            all.swap(tasks_);
        }
    }
    taskList(const taskList&) = delete;
    taskList& operator=(const taskList&) = delete;

    // False when no task was started: the process is ending, or the start failed (logged).
    bool start(std::string name, std::function<void()> body) EXCLUDES(mu_) {
        std::vector<base::Task> finished;
        base::MutexLock lock(mu_);
        // Started under the lock, so that the destructor joins every task that ever starts.
        if (ending_) return false;
        auto task = base::Task::Start(std::move(name),
                                      [body = std::move(body)](base::CancelToken&) { body(); });
        if (!task.ok()) {
            lock.Unlock();
            internal::logf("%v", task.error());
            return false;
        }
        auto done = std::stable_partition(tasks_.begin(), tasks_.end(),
                                          [](const base::Task& t) { return !t.Done(); });
        std::move(done, tasks_.end(), std::back_inserter(finished));
        tasks_.erase(done, tasks_.end());
        tasks_.push_back(std::move(task).release_value());
        lock.Unlock();
        // The finished ones are joined, and what they captured dropped, outside the lock.
        return true;
    }

  private:
    base::Mutex mu_;
    std::vector<base::Task> tasks_ GUARDED_BY(mu_);
    bool ending_ GUARDED_BY(mu_) = false;
};

taskList& tasks() {
    // Destroyed at exit, which joins what still runs; each such task ends within a close's
    // wait.
    static taskList t;
    return t;
}

// ---- component notifications

void notify(svc::Caller* caller, svc::Msg m) {
    if (caller == nullptr || m.Data.str().empty()) return;
    (void)caller->Call("component_mgr", std::move(m));
}

void declare(const client& c) {
    notify(c.caller, svc::request(svc::ops::componentmgr::kResolve, c.mf.Component(c.inst)));
}

void runtimeStarted(const client& c, pid_t pid) {
    svc::Component rec = c.mf.Component(c.inst);
    rec.PID = pid;
    notify(c.caller, svc::request(svc::ops::componentmgr::kRuntime, rec));
}

void runtimeStopped(const client& c) {
    notify(c.caller, svc::request(svc::ops::componentmgr::kStop, c.inst));
}

// ---- broker

// The broker's socket path, or empty when the app gets none; `peer` then names each of the
// child's processes to the broker.
std::string startBroker(client& c, svc::StartHook& peer) {
    const svc::Grants grants = internal::grantsFor(c.mf.Use);
    if (grants.Empty() || c.caller == nullptr) return "";
    auto path = svc::SockDir();
    if (!path.ok()) {
        internal::logf("%s: broker: %v (app runs without one)", c.inst, path.error());
        return "";
    }
    const std::string sock = *path + "/" + c.inst + ".broker.sock";
    // An app's requests are the screen's person's, never the compositor's own.
    auto started = svc::StartBroker(sock, internal::screenSessionCaller(c.caller), grants, {},
                                    deskenv::ScreenCaller);
    if (!started.ok()) {
        internal::logf("%s: broker: %v (app runs without one)", c.inst, started.error());
        return "";
    }
    std::shared_ptr<svc::Broker> broker = std::move(started).release_value();
    peer = [weak = std::weak_ptr<svc::Broker>(broker)](pid_t pid) {
        if (auto b = weak.lock()) b->ExpectPeer(pid);
    };
    {
        base::MutexLock lock(c.mu);
        c.broker = std::move(broker);
    }
    internal::logf("%s: broker %s → %v", c.inst, sock, grants.Services());
    return sock;
}

void stopBroker(client& c) {
    std::shared_ptr<svc::Broker> broker;
    {
        base::MutexLock lock(c.mu);
        broker = std::move(c.broker);
    }
    if (broker) broker->Close();
}

// ---- heartbeat

base::Mutex heartbeatMu;
base::Ticker* heartbeat GUARDED_BY(heartbeatMu) = nullptr;  // for the life of the process

void startHeartbeat() {
    base::MutexLock lock(heartbeatMu);
    if (heartbeat != nullptr) return;
    auto ticker = base::Ticker::Start("app-heartbeat", kHeartbeat, [] {
        for (const auto& c : internal::snapshot()) {
            base::MutexLock cl(c->mu);
            if (c->surf) c->surf->Alive();
            if (c->pending) c->pending->Alive();
        }
    });
    if (!ticker.ok()) {
        internal::logf("heartbeat: %v", ticker.error());
        return;
    }
    heartbeat = new base::Ticker(std::move(ticker).release_value());
}

// ---- input and copy

template <typename... Payload>
void send(client& c, uint32_t op, const Payload&... payload) {
    svc::Msg m = svc::request(op);
    if constexpr (sizeof...(Payload) > 0) {
        auto data = base::json::Marshal(payload...);
        if (!data.ok()) return;
        m.Data = base::json::RawJSON(std::move(data).release_value());
    }
    if (c.q.TrySend(std::move(m))) return;
    uint64_t total = 0;
    {
        base::MutexLock lock(c.mu);
        total = ++c.dropped;
    }
    if (total == 1 || total % 100 == 0)
        internal::logf("%s: input queue full, dropped %d events (app not answering)", c.inst,
                       total);
}

std::string copyText(const std::shared_ptr<client>& c) {
    std::shared_ptr<svc::RemoteSvc> child = c->childRecord();
    if (!child) return "";
    auto answer = std::make_shared<base::Chan<std::string>>(1);
    (void)tasks().start("app-copy", [child, answer] {
        std::string text;
        auto reply = child->Call(svc::request(kOpCopy));
        if (reply.ok() && !reply->Data.str().empty())
            (void)base::json::Unmarshal(reply->Data.str(), text);
        answer->TrySend(std::move(text));
    });
    auto got = answer->RecvFor(kCopyWait);
    if (!got.ok()) {
        internal::logf("%s: copy timed out", c->inst);
        return "";
    }
    return std::move(*got.value);
}

// ---- drawing

void drawStarting(const client& c, wm::Canvas& canvas) {
    canvas.FillRect(0, 0, canvas.W, canvas.H, kStartingFill);
    canvas.Text(12, 12, c.mf.Name + ": starting…", kStartingText, 1);
}

void drawStopped(const client& c, wm::Canvas& canvas, int restarts) {
    canvas.FillRect(0, 0, canvas.W, canvas.H, kStoppedFill);
    canvas.Text(12, 12, c.mf.Name + " stopped", kStoppedTitle, 1);
    canvas.Text(12, 30,
                "its process exited after " + std::to_string(restarts) +
                    " restart(s) — close this window to clear it",
                kStoppedText, 1);
}

// A new surface file of generation `gen` of the instance.
base::Result<std::unique_ptr<Surface>> createGeneration(const std::string& inst, uint32_t gen,
                                                        int w, int h) {
    const std::string path = TRY(SurfacePath(inst, gen));
    return CreateSurface(path, w, h, gen);
}

// Makes a pending surface of the next generation when the window outgrew the live one.
void growLocked(client& c, int w, int h) REQUIRES(c.mu) {
    const auto [aw, ah] = allocSizeFor(w, h, c.screenW, c.screenH);
    const auto [mw, mh] = c.surf->Max();
    if (mw >= aw && mh >= ah) return;
    auto next = createGeneration(c.inst, c.gen + 1, aw, ah);
    if (!next.ok()) {
        internal::logf("%s: grow to %dx%d: %v", c.inst, aw, ah, next.error());
        return;
    }
    c.gen++;
    c.pending = std::move(next).release_value();
    c.surf->SetNextGen(c.gen);
    internal::logf("%s: window outgrew surface (%dx%d) — generation %d at %dx%d", c.inst, mw, mh,
                   c.gen, aw, ah);
}

// Switches to the pending generation once it has a frame, grows when needed and tells the
// child the size wanted. False when the instance is closed.
bool presentSurface(client& c, int w, int h) EXCLUDES(c.mu) {
    base::MutexLock lock(c.mu);
    if (!c.surf) return false;
    if (c.pending && (c.pending->Seq() >> 1) > 0) {
        c.framesBase += c.surf->Seq() >> 1;
        c.surf->Close();
        c.surf = std::move(c.pending);
        if (c.child) c.child->SetArg(c.surf->Path());
        const auto [mw, mh] = c.surf->Max();
        internal::logf("%s: surface generation %d live (%dx%d)", c.inst, c.surf->Gen(), mw, mh);
    }
    Surface* target = c.pending ? c.pending.get() : c.surf.get();
    if (!c.pending && !target->Fits(w, h)) {
        growLocked(c, w, h);
        if (c.pending) target = c.pending.get();
    }
    target->Request(w, h);
    target->Present();
    if (target != c.surf.get()) c.surf->Present();
    return true;
}

void draw(client& c, wm::Canvas& canvas) {
    if (!presentSurface(c, canvas.W, canvas.H)) return;
    std::shared_ptr<svc::RemoteSvc> child = c.childRecord();
    if (child && !child->Alive()) {
        drawStopped(c, canvas, child->Restarts());
        return;
    }
    bool drawn = false;
    {
        base::MutexLock lock(c.mu);
        drawn = c.surf && c.surf->Blit(canvas);
    }
    if (!drawn) drawStarting(c, canvas);
}

bool needsRedraw(client& c) {
    bool live = false, fresh = false;
    {
        base::MutexLock lock(c.mu);
        if (c.surf) c.surf->Present();
        if (c.pending) c.pending->Present();
        live = c.surf != nullptr;
        fresh = c.pending != nullptr || (c.surf && c.surf->HasNewFrame());
    }
    if (!live) return false;
    if (fresh) return true;
    std::shared_ptr<svc::RemoteSvc> child = c.childRecord();
    return child && !child->Alive();
}

// ---- close

void close(const std::shared_ptr<client>& c) {
    std::shared_ptr<svc::RemoteSvc> child;
    {
        base::MutexLock lock(c->mu);
        if (c->closed) return;
        c->closed = true;
        child = c->child;
    }
    if (child) {
        child->PrepareStop();
        if (child->Alive()) {
            // The quit request runs on a task of its own: a hung child, or a pump stuck in a
            // call to it, holds the child's call lock, and close must not wait on that.
            auto answered = std::make_shared<base::Chan<bool>>(1);
            if (tasks().start("app-quit", [c, child, answered] {
                    (void)child->Call(svc::request(kOpQuit));
                    answered->TrySend(true);
                }))
                (void)answered->RecvFor(kCloseWait);
        }
    }
    c->done.Cancel();
    c->q.Close();
    if (child) child->Stop();
    std::unique_ptr<Surface> surf, pending;
    {
        base::MutexLock lock(c->mu);
        surf = std::move(c->surf);
        pending = std::move(c->pending);
    }
    if (surf) surf->Close();
    if (pending) pending->Close();
    stopBroker(*c);
    runtimeStopped(*c);
    release(c.get());
    internal::logf("%s: app process stopped", c->inst);
}

// ---- the proxy window

std::shared_ptr<wm::Window> window(const std::shared_ptr<client>& c) {
    auto w = std::make_shared<wm::Window>();
    w->X = 16;
    w->Y = 16;
    w->W = c->mf.W;
    w->H = c->mf.H;
    w->Title = c->mf.Name;
    w->Animated = true;
    w->AnimHz = c->mf.AnimHz;
    w->Draw = [c](wm::Canvas& canvas) { draw(*c, canvas); };
    w->NeedsRedraw = [c] { return needsRedraw(*c); };
    w->OnKey = [c](const input::Event& e) { send(*c, kOpKey, e); };
    // What the child said after the input it last handled: the window manager must decide at
    // once, and the child is never waited for. A child that stopped takes nothing.
    w->WantsEscape = [c] {
        if (!c->wantsEscape.load()) return false;
        const std::shared_ptr<svc::RemoteSvc> child = c->childRecord();
        return child != nullptr && child->Alive();
    };
    w->OnClick = [c](int x, int y) { send(*c, kOpClick, std::vector<int64_t>{x, y}); };
    w->OnRightClick = [c](int x, int y) { send(*c, kOpRightClick, std::vector<int64_t>{x, y}); };
    w->OnScroll = [c](int n) { send(*c, kOpScroll, int64_t{n}); };
    w->OnRefresh = [c] { send(*c, kOpRefresh); };
    w->OnPaste = [c](const std::string& text) { send(*c, kOpPaste, text); };
    w->OnCopy = [c] { return copyText(c); };
    w->OnClose = [c] { (void)tasks().start("app-close", [c] { close(c); }); };
    return w;
}

// ---- adoption

struct adoptCandidate {
    std::string inst;
    uint32_t gen = 0;
};

// The instances the socket directory holds surface files of, each with its newest
// generation.
std::map<std::string, uint32_t> survivingInstances(const std::string& dir) {
    std::map<std::string, uint32_t> found;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return found;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        const size_t at = name.find(".surface");
        if (at == std::string_view::npos || at == 0) continue;
        const std::string_view rest = name.substr(at + 8);
        uint32_t gen = 0;
        if (!rest.empty()) {
            if (rest[0] != '.' || rest.size() < 2 || rest.size() > 10) continue;
            const std::string_view digits = rest.substr(1);
            if (!std::all_of(digits.begin(), digits.end(),
                             [](char ch) { return ch >= '0' && ch <= '9'; }))
                continue;
            const uint64_t v = std::strtoull(std::string(digits).c_str(), nullptr, 10);
            if (v > UINT32_MAX) continue;
            gen = uint32_t(v);
        }
        auto [it, added] = found.emplace(std::string(name.substr(0, at)), gen);
        if (!added) it->second = std::max(it->second, gen);
    }
    ::closedir(d);
    return found;
}

void removeSurfaces(const std::string& inst, uint32_t gen) {
    for (uint32_t g = 0; g <= gen; ++g) {
        if (auto path = SurfacePath(inst, g); path.ok()) ::unlink(path->c_str());
    }
}

// Takes over one surviving instance; null (with its files removed) when it cannot be.
std::shared_ptr<wm::Window> adoptOne(svc::Caller* caller, int screenW, int screenH,
                                     const std::string& inst, uint32_t gen) {
    auto refuse = [&](const std::string& reason) {
        internal::logf("%s: not adoptable (%s) — removing its surfaces", inst, reason);
        removeSurfaces(inst, gen);
        return nullptr;
    };
    std::optional<appmanifest::Manifest> mf = appmanifest::ProcessRegistry().Lookup(inst);
    if (!mf || !mf->Isolate) return refuse("no such isolated app in the catalog");
    auto path = SurfacePath(inst, gen);
    if (!path.ok()) return refuse("surface: " + path.error().Message());
    auto adopted = AdoptSurface(*path);
    if (!adopted.ok()) return refuse("surface: " + adopted.error().Message());
    std::unique_ptr<Surface> surf = std::move(adopted).release_value();
    const pid_t pid = surf->AppPID();
    if (pid < 2) {
        surf->Close();
        return refuse("no pid in its header (it never finished starting)");
    }
    auto child = svc::AdoptChild(inst, pid);
    if (!child.ok()) {
        surf->Close();
        return refuse("socket: " + child.error().Message());
    }
    auto c = std::make_shared<client>(*mf, caller, screenW, screenH);
    {
        base::MutexLock lock(c->mu);
        c->surf = std::move(surf);
        c->gen = gen;
        c->child = std::move(child).release_value();
    }
    joinTable(c, inst);
    runtimeStarted(*c, pid);
    internal::logf("%s: adopted a surviving app process (pid %d, surface generation %d)", inst, pid,
                   gen);
    c->startPump();
    return window(c);
}

}  // namespace

// ---- client

client::client(appmanifest::Manifest m, svc::Caller* caller, int w, int h)
    : mf(std::move(m)), caller(caller), screenW(w), screenH(h) {}

client::~client() {
    stopPump();
}

std::shared_ptr<svc::RemoteSvc> client::childRecord() {
    base::MutexLock lock(mu);
    return child;
}

void client::startPump() {
    std::shared_ptr<svc::RemoteSvc> record = childRecord();
    auto task = base::Task::Start("app-pump", [this, record](base::CancelToken&) { pump(record); });
    if (!task.ok()) {
        internal::logf("%s: pump: %v", inst, task.error());
        return;
    }
    pumpTask_ = std::move(task).release_value();
}

void client::stopPump() {
    done.Cancel();
    q.Close();
    pumpTask_.Join();
}

void client::pump(std::shared_ptr<svc::RemoteSvc> record) {
    while (!done.IsCanceled()) {
        std::optional<svc::Msg> m = q.Recv();
        if (!m || done.IsCanceled() || !record) return;
        auto reply = record->Call(*m);
        if (!reply.ok()) internal::logf("%s: input op %d: %v", inst, m->Ordinal, reply.error());
        // A child that did not answer keeps nothing open that Esc could close.
        wantsEscape.store(reply.ok() && reply->Err.empty() && reply->Data.str() == "true");
    }
}

// ---- the package's interface

std::shared_ptr<wm::Window> Launch(svc::Caller* caller, int screenW, int screenH,
                                   const appmanifest::Manifest& mf) {
    if (!mf.Isolate || !mf.New || mf.Service.empty()) return nullptr;
    auto c = std::make_shared<client>(mf, caller, screenW, screenH);
    claimInstance(c);

    const auto [aw, ah] = allocSizeFor(mf.W, mf.H, screenW, screenH);
    auto created = createGeneration(c->inst, 0, aw, ah);
    if (!created.ok()) {
        internal::logf("%s: surface: %v", c->inst, created.error());
        release(c.get());
        return nullptr;
    }
    std::unique_ptr<Surface> surf = std::move(created).release_value();
    const std::string surfPath = surf->Path();
    {
        base::MutexLock lock(c->mu);
        c->surf = std::move(surf);
    }

    declare(*c);
    svc::StartHook peer;
    const std::string router = startBroker(*c, peer);
    auto child = svc::SpawnChildSandboxed(
        c->inst, surfPath, router, kMaxRestarts,
        [](std::string_view line) { internal::logf("app %s", line); }, mf.Sandbox, std::move(peer));
    if (!child.ok()) {
        internal::logf("%s: spawn: %v", c->inst, child.error());
        stopBroker(*c);
        {
            base::MutexLock lock(c->mu);
            c->surf->Close();
            c->surf.reset();
            c->closed = true;
        }
        release(c.get());
        return nullptr;
    }
    std::shared_ptr<svc::RemoteSvc> record = std::move(child).release_value();
    const pid_t pid = record->PID();
    {
        base::MutexLock lock(c->mu);
        c->child = record;
    }
    runtimeStarted(*c, pid);
    internal::logf("%s: app process pid %d, surface %s", c->inst, pid, surfPath);
    c->startPump();
    startHeartbeat();
    return window(c);
}

std::vector<std::shared_ptr<wm::Window>> Adopt(svc::Caller* caller, int screenW, int screenH) {
    std::vector<std::shared_ptr<wm::Window>> windows;
    auto dir = svc::SockDir();
    if (!dir.ok()) return windows;
    for (const auto& [inst, gen] : survivingInstances(*dir)) {
        if (Running(appmanifest::BaseService(inst)) != 0) continue;
        if (auto w = adoptOne(caller, screenW, screenH, inst, gen)) windows.push_back(std::move(w));
    }
    if (!windows.empty()) startHeartbeat();
    return windows;
}

int Running(std::string_view service) {
    table& t = processTable();
    base::MutexLock lock(t.mu);
    auto it = t.byService.find(service);
    return it == t.byService.end() ? 0 : int(it->second.size());
}

bool Kill(std::string_view instance) {
    std::shared_ptr<client> found;
    for (const auto& c : internal::snapshot()) {
        if (c->inst == instance) found = c;
    }
    if (!found) return false;
    std::shared_ptr<svc::RemoteSvc> child = found->childRecord();
    if (!child) return false;
    child->Stop();
    runtimeStopped(*found);
    internal::logf("%s: killed on request (window stays open)", found->inst);
    return true;
}

void StopAll() {
    // Each close may wait for its child's answer; side by side, hung children cost the
    // session's end one wait, not one each.
    const auto all = internal::snapshot();
    auto finished = std::make_shared<base::Chan<bool>>(all.size());
    size_t started = 0;
    for (const auto& c : all) {
        if (tasks().start("app-close", [c, finished] {
                close(c);
                finished->TrySend(true);
            })) {
            started++;
        } else {
            close(c);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + kCloseWait + kStopAllSlack;
    for (; started > 0; started--) {
        if (!finished->RecvFor(deadline - std::chrono::steady_clock::now()).ok()) break;
    }
}

namespace internal {

void logLine(std::string_view text) {
    base::MutexLock lock(logMu);
    if (logSink) {
        logSink(text);
        return;
    }
    (void)base::Stderr().Write("appmanifest: " + std::string(text) + "\n");
}

void SetLogSink(std::function<void(std::string_view)> sink) {
    base::MutexLock lock(logMu);
    logSink = std::move(sink);
}

std::vector<std::shared_ptr<client>> snapshot() {
    table& t = processTable();
    base::MutexLock lock(t.mu);
    std::vector<std::shared_ptr<client>> all;
    for (const auto& [service, list] : t.byService) all.insert(all.end(), list.begin(), list.end());
    return all;
}

std::vector<uint32_t> hostOpsOf(std::string_view capability) {
    namespace ops = svc::ops::svchost;
    // A desktop terminal's lines run in a desktop shell session: the screen's, or one its
    // own login prompt opens and ends.
    if (capability == "zelko.ui.shell.Exec")
        return {ops::kShell, ops::kDeskLogin, ops::kDeskLogout};
    if (capability == "zelko.kernel.DebugLog") return {ops::kKlog};
    return {};
}

svc::Grants grantsFor(const std::vector<svc::Capability>& use) {
    svc::Grants grants;
    for (const auto& cap : use) {
        if (cap.From.empty() || cap.From == "compositor") continue;
        if (cap.From == kHostService) {
            // The service host also powers the machine off and marks services stopped: a
            // capability of it grants only the operations it names.
            grants.GrantOps(kHostService, hostOpsOf(cap.Name));
            continue;
        }
        if (cap.Type == "directory" && cap.From == "fshost") {
            // A mode other than these grants nothing rather than guess at writes.
            if (cap.Mode.empty() || cap.Mode == "rw") {
                grants.GrantFolder(cap.Path, true);
            } else if (cap.Mode == "ro") {
                grants.GrantFolder(cap.Path, false);
            }
            continue;
        }
        grants.Grant(cap.From, cap.Mode != "ro");
    }
    return grants;
}

std::shared_ptr<void> forgetAll() {
    struct held {
        std::vector<std::shared_ptr<svc::RemoteSvc>> children;
        std::vector<std::unique_ptr<Surface>> surfaces;
        std::vector<std::shared_ptr<svc::Broker>> brokers;
    };
    auto kept = std::make_shared<held>();
    for (const auto& c : snapshot()) {
        std::shared_ptr<svc::RemoteSvc> child = c->childRecord();
        if (child) child->PrepareStop();
        c->stopPump();
        {
            base::MutexLock lock(c->mu);
            c->closed = true;
            kept->children.push_back(std::move(c->child));
            kept->surfaces.push_back(std::move(c->surf));
            kept->surfaces.push_back(std::move(c->pending));
            kept->brokers.push_back(std::move(c->broker));
        }
        release(c.get());
    }
    return kept;
}

}  // namespace internal

}  // namespace zelko::appiso
