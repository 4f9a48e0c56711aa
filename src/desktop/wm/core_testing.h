#pragma once

// What the window manager's own tests share: a WM on an offscreen screen with a clock the
// test moves, input events by name, windows by geometry, and a guard for steps that must not
// wait on a lock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/wm/wm.h"

namespace zelko::wm::coretest {

inline constexpr int kScreenW = 800, kScreenH = 600;

// Linux input codes the tests type.
inline constexpr uint16_t kEsc = 1, kR = 19, kU = 22, kF = 33, kC = 46, kV = 47, kA = 30;
inline constexpr uint16_t kLeftCtrl = 29, kRightCtrl = 97, kLeftMeta = 125, kRightMeta = 126;
inline constexpr uint16_t kLeft = 272, kRight = 273, kTouch = 330;

inline input::Event Key(uint16_t code, int32_t value) {
    return {input::kEvKey, code, value};
}
inline input::Event Rel(uint16_t code, int32_t value) {
    return {input::kEvRel, code, value};
}
inline input::Event Abs(uint16_t code, int32_t value) {
    return {input::kEvAbs, code, value};
}
inline input::Event Syn() {
    return {input::kEvSyn, 0, 0};
}

// A WM whose monotonic clock stands still until the test moves it.
class WMTest : public ::testing::Test {
  protected:
    WMTest()
        : fb_(framebuffer::FB::NewOffscreen(kScreenW, kScreenH)),
          wm_(WM::New(fb_,
                      Clock{[t = ticks_] { return base::MonoTime(std::chrono::nanoseconds(*t)); },
                            [] { return base::Time::Unix(1'700'000'000); }})) {}

    void Advance(std::chrono::nanoseconds d) { *ticks_ += d.count(); }

    void Feed(std::initializer_list<input::Event> events) {
        for (const auto& e : events) wm_->dispatchInput(e);
    }
    // The pointer straight to (x, y), then a left press and its release there.
    void PressAt(int x, int y, uint16_t button = kLeft) {
        MoveTo(x, y);
        Feed({Key(button, 1), Syn(), Key(button, 0), Syn()});
    }
    void MoveTo(int x, int y) {
        base::MutexLock lock(wm_->mu);
        wm_->cx = x;
        wm_->cy = y;
    }
    // How many compositor wakes are queued; the queue is emptied.
    size_t TakeWakes() {
        size_t n = 0;
        while (wm_->compWake.RecvFor(std::chrono::nanoseconds(0)).ok()) n++;
        return n;
    }
    static WinPtr NewWin(int x, int y, int w, int h, const std::string& title = "win") {
        auto win = std::make_shared<Window>();
        win->X = x;
        win->Y = y;
        win->W = w;
        win->H = h;
        win->Title = title;
        return win;
    }
    void Show(const WinPtr& w) { wm_->Add(w); }

    std::shared_ptr<std::atomic<int64_t>> ticks_ =
        std::make_shared<std::atomic<int64_t>>(int64_t{1'000'000'000'000});
    std::shared_ptr<framebuffer::FB> fb_;
    std::shared_ptr<WM> wm_;
};

// Runs fn on another thread and gives up (the whole test binary, since a thread stuck on a
// lock cannot be joined) when it has not returned after a generous time.
template <typename Fn>
void FinishesWithin(std::chrono::seconds limit, Fn fn, const char* what) {
    auto done = std::async(std::launch::async, std::move(fn));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s: still waiting after %llds\n", what,
                     static_cast<long long>(limit.count()));
        std::abort();
    }
    done.get();
}

// Tells whether the caller holds a lock: another thread tries to take it. A try that waits is
// kept until the probe goes, after the caller let the lock go.
class LockProbe {
  public:
    bool Free(base::Mutex& mu) {
        tries_.push_back(std::async(std::launch::async, [&mu] { base::MutexLock lock(mu); }));
        return tries_.back().wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    }

  private:
    std::vector<std::future<void>> tries_;
};

// Closes window w from one of its callbacks, which run with the WM lock held (the lock
// analysis cannot follow the call through a std::function).
inline void CloseFromCallback(WM& wm, const Window* w) NO_THREAD_SAFETY_ANALYSIS {
    for (size_t i = 0; i < wm.wins.size(); i++) {
        if (wm.wins[i].get() == w) {
            wm.closeAt(static_cast<int>(i));
            return;
        }
    }
}

}  // namespace zelko::wm::coretest
