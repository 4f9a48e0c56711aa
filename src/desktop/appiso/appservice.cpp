// The app service: the isolated app's own process. Service mode builds it for the instance
// name the process was started under, runs its Run on a task of its own and hands it every
// request that arrives on the instance's socket.
//
// The life of the process (Run):
//   1. open the surface file the process was started with (status 1 when it cannot);
//   2. write this process's pid into it;
//   3. hand the broker's caller to the registered caller sink;
//   4. build the app's window, without a window manager (status 1 when it builds none);
//   5. make the window the one input goes to, and dirty, so that its first frame is drawn;
//   6. render whenever the compositor wants a frame, until it asks the process to quit or
//      its heartbeat stops (status 0 either way);
//   7. close the window (its OnClose runs) before the process ends.
//
// Lock order: mu_ and signalMu_ are never held together.

#include "desktop/appiso/appservice.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "desktop/appiso/app.h"
#include "desktop/appiso/surface.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"

namespace zelko::appiso {

namespace internal {
namespace {
std::atomic<int64_t> heartbeatLimitNs{kHeartbeatLimit.count()};
}  // namespace

base::Duration HeartbeatLimit() {
    return base::Duration(heartbeatLimitNs.load(std::memory_order_relaxed));
}

void SetHeartbeatLimit(base::Duration limit) {
    heartbeatLimitNs.store(limit.count(), std::memory_order_relaxed);
}
}  // namespace internal

namespace {

using std::chrono::steady_clock;
using Sink = std::function<void(svc::Caller*)>;

// The caller sink of this process.
struct callerSink {
    base::Mutex mu;
    Sink fn GUARDED_BY(mu);
};

callerSink& theCallerSink() {
    static auto* sink = new callerSink;  // never destroyed: the render task may outlive main
    return *sink;
}

// A window the compositor has not presented for this many passes more than it draws per
// second is not looked at: the loop stops rendering and only polls.
constexpr int64_t kQuietSlack = 2;
constexpr base::Duration kIdlePoll = std::chrono::milliseconds(200);
constexpr base::Duration kStillPeriod = std::chrono::milliseconds(500);

// How often the render loop wakes, and how many of its passes make one second.
struct pacing {
    base::Duration period;
    int64_t fps = 0;
    bool animated = false;
};

pacing pacingOf(const appmanifest::Manifest& mf) {
    pacing p;
    p.period = mf.AnimHz > 0 ? base::Duration(std::chrono::seconds(1)) / mf.AnimHz : kStillPeriod;
    p.period = std::max(p.period, base::Duration(1));  // beyond 1 GHz: no division by zero
    p.fps = base::Duration(std::chrono::seconds(1)) / p.period;
    p.animated = mf.Animated || mf.AnimHz > 0;
    return p;
}

void say(const std::string& line) {
    (void)base::Stderr().Write(line + "\n");
}

svc::Msg failure(uint32_t op, std::string text) {
    svc::Msg m;
    m.Ordinal = op;
    m.Err = std::move(text);
    return m;
}

// The operation's argument decoded as T; an error reply with `what` before the decoder's
// text otherwise.
template <typename T>
std::optional<svc::Msg> decodeArg(const svc::Msg& request, std::string_view what, T& out) {
    if (auto r = base::json::Unmarshal(request.Data.str(), out); !r.ok())
        return failure(request.Ordinal, std::string(what) + r.error().Message());
    return std::nullopt;
}

// The two content coordinates of a click.
struct point {
    int x = 0, y = 0;
};

std::optional<svc::Msg> decodePoint(const svc::Msg& request, point& out) {
    std::vector<int> xy;
    if (auto bad = decodeArg(request, "app click: ", xy)) return bad;
    if (xy.size() != 2)
        return failure(request.Ordinal,
                       "app click: want 2 numbers, got " + std::to_string(xy.size()));
    out = point{xy[0], xy[1]};
    return std::nullopt;
}

class appService final : public svc::Service, public svc::Runnable {
  public:
    appService(appmanifest::Manifest mf, std::string inst, svc::Caller* caller, std::string path)
        : mf_(std::move(mf)), inst_(std::move(inst)), path_(std::move(path)), caller_(caller) {}

    std::string Name() const override { return inst_; }
    svc::Msg Handle(svc::Msg request) override;
    // Never returns: the process ends with the status of its life.
    void Run() override;

  private:
    int life();
    void renderLoop(std::unique_ptr<Surface> surf, steady_clock::time_point openedAt);
    bool renderFrame(Surface& surf, int w, int h) EXCLUDES(mu_);
    bool wantsFrame() EXCLUDES(mu_);

    // Runs `action` on the window under the service lock and marks it dirty, when there is a
    // window; then wakes the render loop either way.
    template <typename Action>
    void apply(Action&& action) EXCLUDES(mu_, signalMu_);
    // apply, and the answer of an input operation: whether the window takes Esc now.
    template <typename Action>
    svc::Msg applyInput(uint32_t op, Action&& action) EXCLUDES(mu_, signalMu_);

    void wake() EXCLUDES(signalMu_);
    void quit() EXCLUDES(signalMu_);
    // Runs the window's OnClose and drops it; no request reaches it afterwards.
    void closeWindow() EXCLUDES(mu_);
    // Waits up to `d` for a wake or the quit request; true once quitting.
    bool waitQuit(base::Duration d) EXCLUDES(signalMu_);

    const appmanifest::Manifest mf_;
    const std::string inst_;
    const std::string path_;
    svc::Caller* const caller_;  // the broker, may be null; service mode's, outlives us

    // The service lock: every call into the app's window is made under it.
    base::Mutex mu_;
    std::unique_ptr<wm::Window> win_ GUARDED_BY(mu_);
    bool dirty_ GUARDED_BY(mu_) = false;

    base::Mutex signalMu_;
    base::CondVar signalCv_;
    bool woken_ GUARDED_BY(signalMu_) = false;  // a pending wake, at most one
    bool quitting_ GUARDED_BY(signalMu_) = false;
};

svc::Msg appService::Handle(svc::Msg request) {
    const uint32_t op = request.Ordinal;
    switch (op) {
        case kOpKey: {
            input::Event ev;
            if (auto bad = decodeArg(request, "app key: ", ev)) return *bad;
            return applyInput(op, [&](wm::Window& w) {
                if (w.OnKey) w.OnKey(ev);
            });
        }
        case kOpClick:
        case kOpRightClick: {
            point at;
            if (auto bad = decodePoint(request, at)) return *bad;
            return applyInput(op, [&](wm::Window& w) {
                auto& onClick = op == kOpClick ? w.OnClick : w.OnRightClick;
                if (onClick) onClick(at.x, at.y);
            });
        }
        case kOpScroll: {
            int n = 0;
            if (auto bad = decodeArg(request, "app scroll: ", n)) return *bad;
            return applyInput(op, [&](wm::Window& w) {
                if (w.OnScroll) w.OnScroll(n);
            });
        }
        case kOpRefresh:
            return applyInput(op, [](wm::Window& w) {
                if (w.OnRefresh) w.OnRefresh();
            });
        case kOpCopy: {
            std::string text;
            apply([&](wm::Window& w) {
                if (w.OnCopy) text = w.OnCopy();
            });
            return svc::reply(op, text);
        }
        case kOpPaste: {
            std::string text;
            if (auto bad = decodeArg(request, "app paste: ", text)) return *bad;
            return applyInput(op, [&](wm::Window& w) {
                if (w.OnPaste) w.OnPaste(text);
            });
        }
        case kOpQuit:
            // NOTE: no service lock: the answer never waits for a frame being drawn.
            quit();
            return svc::okReply(op);
    }
    return failure(op, "app: unknown operation");
}

template <typename Action>
void appService::apply(Action&& action) {
    {
        base::MutexLock lock(mu_);
        if (win_ != nullptr) {
            action(*win_);
            dirty_ = true;
        }
    }
    wake();
}

template <typename Action>
svc::Msg appService::applyInput(uint32_t op, Action&& action) {
    bool wantsEscape = false;
    apply([&](wm::Window& w) {
        action(w);
        wantsEscape = w.WantsEscape && w.WantsEscape();
    });
    return wantsEscape ? svc::reply(op, true) : svc::okReply(op);
}

void appService::wake() {
    base::MutexLock lock(signalMu_);
    woken_ = true;
    signalCv_.NotifyAll();
}

void appService::quit() {
    base::MutexLock lock(signalMu_);
    quitting_ = true;
    signalCv_.NotifyAll();
}

bool appService::waitQuit(base::Duration d) {
    const auto deadline = steady_clock::now() + d;
    base::MutexLock lock(signalMu_);
    while (!woken_ && !quitting_) {
        if (!signalCv_.WaitUntil(signalMu_, deadline)) break;
    }
    woken_ = false;
    return quitting_;
}

void appService::Run() {
    // An app that throws ends its process: a Run task that merely ended would leave it
    // serving without drawing and deaf to the heartbeat.
    int status = 1;
    try {
        status = life();
    } catch (const std::exception& e) {
        say(inst_ + ": app failed: " + e.what());
    } catch (...) {
        say(inst_ + ": app failed");
    }
    ::_exit(status);
}

int appService::life() {
    // 1.
    auto opened = OpenSurface(path_);
    if (!opened.ok()) {
        say(inst_ + ": surface: " + opened.error().Message());
        return 1;
    }
    std::unique_ptr<Surface> surf = std::move(opened).release_value();
    const steady_clock::time_point openedAt = steady_clock::now();
    // 2.
    surf->SetAppPID(::getpid());
    // 3.
    if (caller_ != nullptr) {
        Sink sink;
        {
            callerSink& cs = theCallerSink();
            base::MutexLock lock(cs.mu);
            sink = cs.fn;
        }
        if (sink) sink(caller_);
    }
    // 4.
    std::unique_ptr<wm::Window> win = mf_.New ? mf_.New(nullptr) : nullptr;
    if (win == nullptr) {
        say(inst_ + ": app built no window");
        return 1;
    }
    // 5.
    {
        base::MutexLock lock(mu_);
        win_ = std::move(win);
        dirty_ = true;
    }
    // 6.
    renderLoop(std::move(surf), openedAt);
    // 7. The window closes as it would on the desktop, so that what it does on closing (a
    // game's last save) happens before the process ends.
    closeWindow();
    return 0;
}

void appService::closeWindow() {
    base::MutexLock lock(mu_);
    if (win_ != nullptr && win_->OnClose) win_->OnClose();
    win_.reset();
}

// Only this loop (and life before it) touches the surface.
void appService::renderLoop(std::unique_ptr<Surface> surf, steady_clock::time_point openedAt) {
    const pacing pace = pacingOf(mf_);
    const base::Duration limit = internal::HeartbeatLimit();
    // The heartbeat counts from the last change of the alive count seen, or else from when
    // the surface was opened: a compositor that died before its first beat is lost too.
    uint32_t lastAlive = surf->AliveCount();
    steady_clock::time_point aliveSince = openedAt;
    // The present count of the pass before, unless this is the first pass on this surface.
    bool presentSeen = false;
    uint32_t lastPresent = 0;
    int64_t quiet = 0;
    int lastW = 0, lastH = 0;
    steady_clock::time_point nextTick = steady_clock::now();
    for (;;) {
        // A window that outgrew its file: move to the next generation's.
        if (const uint32_t gen = surf->NextGen(); gen > surf->Gen()) {
            auto next = OpenSurface(nextSurfacePath(path_, gen));
            if (!next.ok()) {
                say(inst_ + ": follow surface gen " + std::to_string(gen) + ": " +
                    next.error().Message());
            } else {
                surf->Close();  // not ours: only the mapping goes
                surf = std::move(next).release_value();
                surf->SetAppPID(::getpid());
                lastAlive = surf->AliveCount();
                aliveSince = steady_clock::now();
                presentSeen = false;
                quiet = 0;
                lastW = lastH = 0;
            }
        }

        if (const uint32_t alive = surf->AliveCount(); alive != lastAlive) {
            lastAlive = alive;
            aliveSince = steady_clock::now();
        } else if (steady_clock::now() - aliveSince > limit) {
            say(inst_ + ": compositor heartbeat stopped for " + base::FormatDuration(limit) +
                " — exiting");
            return;
        }

        const uint32_t presents = surf->PresentCount();
        quiet = presentSeen && lastPresent == presents ? quiet + 1 : 0;
        const bool looked = quiet <= pace.fps + kQuietSlack;

        if (looked) {
            const auto [rw, rh] = surf->Requested();
            const int w = int(rw), h = int(rh);
            if (w > 0 && h > 0 && (pace.animated || wantsFrame() || w != lastW || h != lastH) &&
                renderFrame(*surf, w, h)) {
                lastW = w;
                lastH = h;
            }
        }

        // Frames keep to a fixed schedule: the wait is what is left of the period after the
        // frame, so that drawing does not slow the rate; a late frame starts the next at once
        // rather than a burst to catch up.
        base::Duration wait = kIdlePoll;
        if (looked) {
            const steady_clock::time_point now = steady_clock::now();
            nextTick = std::max(nextTick + pace.period, now);
            wait = nextTick - now;
        }
        if (waitQuit(wait)) return;
        lastPresent = presents;
        presentSeen = true;
    }
}

bool appService::wantsFrame() {
    base::MutexLock lock(mu_);
    if (dirty_) return true;
    if (win_ != nullptr && win_->NeedsRedraw) return win_->NeedsRedraw();
    return false;
}

bool appService::renderFrame(Surface& surf, int w, int h) {
    // The buffer not on show; drawn in place, nothing is copied.
    const int back = 1 - int(surf.Seq() & 1);
    std::span<uint8_t> px = surf.Back(w, h);
    if (px.empty()) return false;
    std::unique_ptr<framebuffer::FB> fb = framebuffer::FB::NewShared(px, w, h);
    if (fb == nullptr) return false;
    {
        base::MutexLock lock(mu_);
        dirty_ = false;
        wm::RenderContent(*fb, win_.get());
    }
    surf.Publish(back, w, h);
    return true;
}

}  // namespace

std::unique_ptr<svc::Service> NewAppService(const appmanifest::Manifest& mf, std::string_view inst,
                                            svc::Caller* caller, std::string_view path) {
    return std::make_unique<appService>(mf, std::string(inst), caller, std::string(path));
}

void RegisterCallerSink(std::function<void(svc::Caller*)> sink) {
    callerSink& cs = theCallerSink();
    base::MutexLock lock(cs.mu);
    cs.fn = std::move(sink);
}

}  // namespace zelko::appiso
