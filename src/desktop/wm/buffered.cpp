// Buffered windows: the double-buffered surface, the renderer tasks and the dispatch of input
// callbacks.
//
// Lock order: the window manager's lock, then a window's appMu, then its surface lock. A
// renderer takes appMu for a whole frame and the surface lock only to note the back buffer
// and to swap; it never takes the window manager's lock, and it reports a frame (telemetry
// lock, then the compositor's wake) with no other lock held.

#include "desktop/wm/buffered.h"

#include <algorithm>

#include "base/fmt.h"
#include "base/io.h"
#include "desktop/wm/pace.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {

namespace {

std::shared_ptr<framebuffer::FB> newBuffer(int w, int h) {
    return std::shared_ptr<framebuffer::FB>(framebuffer::FB::NewOffscreen(w, h));
}

// The content size of a window's frame: (W − 2) × (H − 27).
std::pair<int, int> contentSize(const Window& w) {
    return {w.W - 2, w.H - (kTitleH + 1)};
}

}  // namespace

winSurface::winSurface(int w, int h) {
    base::MutexLock lock(mu_);
    w_ = std::max(w, 1);
    h_ = std::max(h, 1);
    front_ = newBuffer(w_, h_);
    back_ = newBuffer(w_, h_);
}

void winSurface::resize(int w, int h) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    base::MutexLock lock(mu_);
    if (w == w_ && h == h_) return;
    front_ = newBuffer(w, h);
    back_ = newBuffer(w, h);
    w_ = w;
    h_ = h;
    drawn_ = false;
}

void winSurface::render(const std::function<void(Canvas&)>& draw) {
    if (!draw) return;
    std::shared_ptr<framebuffer::FB> back;
    int w = 0, h = 0;
    {
        base::MutexLock lock(mu_);
        back = back_;
        w = w_;
        h = h_;
    }
    Canvas c(back.get(), 0, 0, w, h);
    draw(c);
    base::MutexLock lock(mu_);
    // A resize meanwhile replaced the pair: this frame has the old size and is dropped.
    if (back_ != back) return;
    std::swap(front_, back_);
    drawn_ = true;
}

bool winSurface::present(framebuffer::FB& fb, int x, int y) {
    base::MutexLock lock(mu_);
    if (!drawn_) return false;
    fb.BlitFrom(front_.get(), x, y);
    return true;
}

std::pair<int, int> winSurface::size() const {
    base::MutexLock lock(mu_);
    return {w_, h_};
}

bool winSurface::drawn() const {
    base::MutexLock lock(mu_);
    return drawn_;
}

bool WM::renderFrame(Window& w, const base::CancelToken* stop) {
    base::MutexLock app(w.appMu);
    // Checked under appMu: a close that stopped the renderer while this frame waited for the
    // lock runs OnClose, and no frame may follow it.
    if (stop != nullptr && stop->IsCanceled()) return false;
    if (!w.surf || !w.Draw) return false;
    w.surf->render(w.Draw);
    return true;
}

void WM::startRendererLocked(const WinPtr& w) {
    if (!w || !w->Buffered || !w->Draw || w->stopRender) return;
    if (!w->surf) {
        const auto [cw, ch] = contentSize(*w);
        w->surf = std::make_shared<winSurface>(cw, ch);
    }
    // The window has content before it is first shown.
    renderFrame(*w);

    auto wake = std::make_shared<base::Chan<int>>(1);
    auto stop = std::make_shared<base::CancelToken>();
    auto task = base::Task::Start(
        "wm-render", [this, win = w.get(), self = std::weak_ptr<Window>(w), wake,
                      stop](base::CancelToken& t) { windowRenderer(win, self, wake, stop, t); });
    if (!task.ok()) {
        // Without a renderer the window is painted like any other.
        (void)base::Stderr().Write(base::Sprintf("wm: %q: %v\n", w->Title, task.error()));
        return;
    }
    w->renderer = std::move(*task);
    w->stopRender = std::move(stop);
    w->wake = std::move(wake);
}

void WM::stopRendererLocked(Window& w) {
    if (!w.stopRender) return;
    w.stopRender->Cancel();
    w.stopRender = nullptr;
    w.wake = nullptr;
    // Inside one of this window's callbacks the input task holds appMu, which the renderer
    // may be waiting for: it ends on its own after the callback, without another frame.
    if (!w.inCallback) w.renderer.Join();
}

void WM::resizeSurfaceLocked(Window& w) {
    if (!w.Buffered || !w.surf) return;
    const auto [cw, ch] = contentSize(w);
    w.surf->resize(cw, ch);
    if (w.wake) w.wake->TrySend(0);
}

void WM::windowRenderer(Window* win, std::weak_ptr<Window> self,
                        std::shared_ptr<base::Chan<int>> wake,
                        std::shared_ptr<base::CancelToken> stop, base::CancelToken& task) {
    // Either stop request ends the wait at once.
    const auto closeWake = [wake] { wake->Close(); };
    const auto stopID = stop->OnCancel(closeWake);
    const auto taskID = task.OnCancel(closeWake);

    // Without a timer (period 0) only wakes draw.
    const std::chrono::nanoseconds period =
        win->Animated || win->AnimHz > 0 ? animPeriod(*win) : std::chrono::nanoseconds(0);
    base::MonoTime next = now() + period;
    for (;;) {
        if (period.count() > 0) {
            const auto got = wake->RecvFor(std::max(next - now(), std::chrono::nanoseconds(0)));
            if (got.status == base::RecvStatus::Closed) break;
            if (got.status == base::RecvStatus::Timeout) {
                if (now() < next) continue;
                next += period;
                // Ticks missed by a slow frame are dropped, not drawn in a burst.
                if (next <= now()) next = now() + period;
            }
        } else if (!wake->Recv()) {
            break;
        }
        if (stop->IsCanceled() || task.IsCanceled()) break;
        if (!renderFrame(*win, stop.get())) {
            if (stop->IsCanceled()) break;
            continue;
        }
        if (auto w = self.lock()) markWindowDamage(w);
    }
    stop->RemoveCallback(stopID);
    task.RemoveCallback(taskID);
}

void WM::withAppLocked(Window& w, const std::function<void()>& fn) {
    if (w.inCallback) {
        fn();
        return;
    }
    w.inCallback = true;
    {
        base::MutexLock app(w.appMu);
        fn();
    }
    w.inCallback = false;
}

void WM::dispatchCall(Window& w, const std::function<void()>& fn) {
    withAppLocked(w, fn);
    // A wake already pending absorbs this one: one more frame answers both.
    if (w.wake) w.wake->TrySend(0);
}

void WM::dispatchKey(WinPtr w, const input::Event& e) {
    if (w->OnKey) dispatchCall(*w, [&] { w->OnKey(e); });
}

void WM::dispatchClick(WinPtr w, int x, int y) {
    if (w->OnClick) dispatchCall(*w, [&] { w->OnClick(x, y); });
}

void WM::dispatchRightClick(WinPtr w, int x, int y) {
    if (w->OnRightClick) dispatchCall(*w, [&] { w->OnRightClick(x, y); });
}

void WM::dispatchScroll(WinPtr w, int n) {
    if (w->OnScroll) dispatchCall(*w, [&] { w->OnScroll(n); });
}

}  // namespace zelko::wm
