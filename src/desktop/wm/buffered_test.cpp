#include "desktop/wm/buffered.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "desktop/wm/core_testing.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {
namespace {

using namespace coretest;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr Color kInk = 0xff336699;

Color pixel(const framebuffer::FB& fb, int x, int y) {
    const uint8_t* p = fb.BufBytes().data() + static_cast<size_t>(y) * fb.Stride() + x * 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Polls until pred holds; false after a generous time.
template <typename Pred>
bool eventually(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// An application's Draw that the test can hold: once gated, each frame waits for a permit
// before it paints the whole canvas in kInk.
class Painter {
  public:
    std::function<void(Canvas&)> Draw() {
        return [this](Canvas& c) {
            entered++;
            if (gated) (void)permits.RecvFor(seconds(10));
            c.Fill(kInk);
            {
                base::MutexLock lock(mu);
                sizes.emplace_back(c.W, c.H);
            }
            finished++;
        };
    }
    void Permit(int n) {
        for (int i = 0; i < n; i++) ASSERT_TRUE(permits.TrySend(0));
    }
    std::vector<std::pair<int, int>> Sizes() {
        base::MutexLock lock(mu);
        return sizes;
    }

    std::atomic<int> entered{0}, finished{0};
    std::atomic<bool> gated{false};
    base::Chan<int> permits{64};
    base::Mutex mu;
    std::vector<std::pair<int, int>> sizes GUARDED_BY(mu);
};

class Buffered : public WMTest {
  protected:
    WinPtr Buffer(Painter& p, int x = 100, int y = 100, int w = 202, int h = 127) {
        auto win = NewWin(x, y, w, h);
        win->Buffered = true;
        win->Draw = p.Draw();
        return win;
    }
    // Signals the window's wake as the dispatch operations do; whether it was taken.
    bool Wake(const WinPtr& w) {
        base::MutexLock lock(wm_->mu);
        return w->wake && w->wake->TrySend(0);
    }
    size_t DamageReports(const WinPtr& w) {
        base::MutexLock lock(wm_->debug.mu);
        return static_cast<size_t>(std::count(wm_->winDamage.begin(), wm_->winDamage.end(), w));
    }
};

TEST_F(Buffered, SurfaceHasTheContentSizeAndAFirstFrame) {
    const struct {
        int w, h;
        std::pair<int, int> want;
    } cases[] = {
        {202, 127, {200, 100}}, {1, 100, {1, 73}}, {2, 27, {1, 1}},
        {0, 0, {1, 1}},         {-10, 5, {1, 1}},
    };
    for (const auto& c : cases) {
        Painter p;
        auto w = Buffer(p, 10, 30, c.w, c.h);
        Show(w);
        base::MutexLock lock(wm_->mu);
        ASSERT_NE(w->surf, nullptr);
        EXPECT_EQ(w->surf->size(), c.want) << c.w << "x" << c.h;
        // Drawn on the adding task, before the window is first shown.
        EXPECT_EQ(p.finished, 1) << c.w << "x" << c.h;
        EXPECT_TRUE(w->surf->drawn());
        EXPECT_NE(w->stopRender, nullptr);
        wm_->closeAt(wm_->focus);
    }
}

TEST_F(Buffered, NoRendererWithoutDrawOrBuffering) {
    Painter p;
    auto noDraw = NewWin(10, 30, 100, 100);
    noDraw->Buffered = true;
    noDraw->OnKey = [](const input::Event&) {};
    auto plain = NewWin(10, 30, 100, 100);
    plain->Draw = p.Draw();
    for (const auto& w : {noDraw, plain}) {
        Show(w);
        {
            base::MutexLock lock(wm_->mu);
            EXPECT_EQ(w->stopRender, nullptr);
            EXPECT_EQ(w->surf, nullptr);
        }
    }
    EXPECT_EQ(p.entered, 0);
    // Painted like a plain window: its keys are the compositor's to show.
    {
        base::MutexLock lock(wm_->mu);
        wm_->raise(0);
    }
    wm_->clearDirty();
    Feed({Key(kA, 1)});
    EXPECT_EQ(wm_->peekDirty(), kDirtyWin | kDirtyCur);
}

TEST_F(Buffered, PendingWakeAbsorbsTheNextOnes) {
    Painter p;
    auto w = Buffer(p);
    int keys = 0;
    w->OnKey = [&](const input::Event&) { keys++; };
    Show(w);
    p.gated = true;
    wm_->clearDirty();
    // A key wakes the renderer; the buffered window reports its own frame, so the key marks
    // nothing itself.
    Feed({Key(kA, 1)});
    EXPECT_EQ(keys, 1);
    ASSERT_TRUE(eventually([&] { return p.entered == 2; }));
    EXPECT_EQ(wm_->peekDirty() & kDirtyCur, 0u);

    int taken = 0;
    for (int i = 0; i < 5; i++) taken += Wake(w);
    EXPECT_EQ(taken, 1);
    p.Permit(10);
    ASSERT_TRUE(eventually([&] { return p.finished == 3; }));
    ASSERT_TRUE(eventually([&] { return DamageReports(w) == 2; }));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(p.entered, 3);
    EXPECT_EQ(DamageReports(w), 2u);
    EXPECT_NE(wm_->peekDirty() & kDirtyWin, 0u);
}

TEST_F(Buffered, ZoomShowsNothingUntilTheFrameOfTheNewSize) {
    Painter p;
    auto w = Buffer(p);
    Show(w);
    p.gated = true;
    ASSERT_TRUE(Wake(w));
    ASSERT_TRUE(eventually([&] { return p.entered == 2; }));  // drawing at 200×100

    const std::pair<int, int> zoomed{kScreenW - 2, kScreenH - 24 - 27};
    auto screen = framebuffer::FB::NewOffscreen(kScreenW, kScreenH);
    {
        base::MutexLock lock(wm_->mu);
        wm_->toggleZoom(0);
        EXPECT_EQ(w->surf->size(), zoomed);
        EXPECT_FALSE(w->surf->present(*screen, 0, 0));
    }
    // The frame begun at the old size paints into its old buffer and is dropped; the resize's
    // wake draws the next one.
    p.Permit(1);
    ASSERT_TRUE(eventually([&] { return p.entered == 3; }));
    EXPECT_FALSE(w->surf->drawn());
    EXPECT_FALSE(w->surf->present(*screen, 0, 0));
    EXPECT_EQ(pixel(*screen, 0, 0), 0u);

    p.Permit(1);
    ASSERT_TRUE(eventually([&] { return p.finished == 3; }));
    ASSERT_TRUE(eventually([&] { return w->surf->drawn(); }));
    EXPECT_TRUE(w->surf->present(*screen, 1, 1));
    EXPECT_EQ(pixel(*screen, zoomed.first, zoomed.second), kInk);
    EXPECT_EQ(pixel(*screen, zoomed.first + 1, zoomed.second), 0u);
    EXPECT_EQ(p.Sizes(), (std::vector<std::pair<int, int>>{{200, 100}, {200, 100}, zoomed}));
}

TEST_F(Buffered, MinimiseStopsTheRendererAndRestartDrawsAtOnce) {
    Painter p;
    auto w = Buffer(p);
    Show(w);
    base::MutexLock lock(wm_->mu);
    const auto surf = w->surf;
    wm_->minimizeAt(0);
    EXPECT_EQ(w->stopRender, nullptr);
    EXPECT_EQ(w->wake, nullptr);
    EXPECT_TRUE(w->renderer.Done());  // stopped and ended, not only asked to

    // As a restore from the dock does.
    wm_->wins.push_back(w);
    wm_->startRendererLocked(w);
    EXPECT_EQ(p.finished, 2);
    EXPECT_EQ(w->surf, surf);
    EXPECT_NE(w->stopRender, nullptr);
    wm_->startRendererLocked(w);  // already running: nothing
    EXPECT_EQ(p.finished, 2);
}

TEST_F(Buffered, RefreshDrawsAFrameAndComposesAtOnce) {
    Painter p;
    auto w = Buffer(p);
    int refreshes = 0;
    w->OnRefresh = [&] { refreshes++; };
    Show(w);
    Feed({Key(kLeftCtrl, 1), Key(kR, 1), Key(kR, 0), Key(kLeftCtrl, 0)});
    EXPECT_EQ(refreshes, 1);
    // Both on the input task, before the keys returned: no renderer wake was needed.
    EXPECT_EQ(p.finished, 2);
    base::MutexLock lock(wm_->mu);
    EXPECT_TRUE(wm_->hasScene());
}

TEST_F(Buffered, AnimationTicksAtItsOwnPeriod) {
    const struct {
        bool animated;
        int hz;
        milliseconds period;  // 0: never
    } cases[] = {
        {true, 0, milliseconds(233)},
        {false, 10, milliseconds(100)},
        {true, 25, milliseconds(40)},
        {false, 0, milliseconds(0)},
    };
    struct Ticks {
        base::Mutex mu;
        std::vector<base::MonoTime> at GUARDED_BY(mu);
        size_t Count() {
            base::MutexLock lock(mu);
            return at.size();
        }
    };
    std::vector<std::unique_ptr<Ticks>> ticks;
    // Real time: the renderer waits on its wake queue with a timeout. Made after the ticks,
    // so that its renderers stop before the ticks go.
    auto fb = std::shared_ptr<framebuffer::FB>(framebuffer::FB::NewOffscreen(kScreenW, kScreenH));
    auto wm = WM::New(fb);
    const base::MonoTime t0 = base::MonoNow();
    for (const auto& c : cases) {
        auto* t = ticks.emplace_back(std::make_unique<Ticks>()).get();
        auto w = NewWin(10, 30, 50, 50);
        w->Buffered = true;
        w->Animated = c.animated;
        w->AnimHz = c.hz;
        w->Draw = [t](Canvas&) {
            base::MutexLock lock(t->mu);
            t->at.push_back(base::MonoNow());
        };
        wm->Add(w);
    }
    // The first frame is the start's; then three ticks of each timer.
    for (size_t i = 0; i < 3; i++) {
        EXPECT_TRUE(eventually([&] { return ticks[i]->Count() >= 4; })) << i;
    }
    EXPECT_EQ(ticks[3]->Count(), 1u);
    for (size_t i = 0; i < 3; i++) {
        base::MutexLock lock(ticks[i]->mu);
        for (size_t k = 1; k < ticks[i]->at.size(); k++) {
            EXPECT_GE(ticks[i]->at[k] - t0, cases[i].period * static_cast<int>(k))
                << "window " << i << " tick " << k;
        }
    }
}

TEST_F(Buffered, CloseDuringAFrameClosesAfterItAndDrawsNoMore) {
    Painter p;
    auto w = Buffer(p);
    std::atomic<int> finishedAtClose{-1};
    w->OnClose = [&] { finishedAtClose = p.finished.load(); };
    Show(w);
    p.gated = true;
    ASSERT_TRUE(Wake(w));
    ASSERT_TRUE(eventually([&] { return p.entered == 2; }));
    ASSERT_TRUE(Wake(w));  // pending when the stop comes

    auto closing = std::async(std::launch::async, [&] {
        base::MutexLock lock(wm_->mu);
        wm_->closeAt(0);
    });
    EXPECT_EQ(closing.wait_for(milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(finishedAtClose, -1);
    p.Permit(10);
    ASSERT_EQ(closing.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(finishedAtClose, 2);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(p.entered, 2);
    EXPECT_TRUE(w->renderer.Done());
}

TEST_F(Buffered, WindowClosingItselfFromItsCallback) {
    Painter p;
    auto w = Buffer(p);
    int closes = 0;
    w->OnClose = [&] { closes++; };
    w->OnClick = [&, self = w.get()](int, int) { CloseFromCallback(*wm_, self); };
    Show(w);
    FinishesWithin(
        seconds(20), [&] { PressAt(150, 200); }, "buffered self-close");
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(wm_->peekDirty() & kDirtyWin, kDirtyWin);
    // Its renderer waited for the callback's application lock and ends without a frame.
    ASSERT_TRUE(eventually([&] { return w->renderer.Done(); }));
    EXPECT_EQ(p.entered, 1);
}

TEST_F(Buffered, DestroyingTheWMStopsRenderersOfWindowsHeldElsewhere) {
    Painter p;
    auto w = Buffer(p);
    w->Animated = true;
    w->AnimHz = 200;
    {
        // On the real clock, so that the renderer is busy ticking when the WM goes.
        auto fb =
            std::shared_ptr<framebuffer::FB>(framebuffer::FB::NewOffscreen(kScreenW, kScreenH));
        auto wm = WM::New(fb);
        wm->Add(w);
        ASSERT_TRUE(eventually([&] { return p.finished >= 3; }));
    }
    EXPECT_TRUE(w->renderer.Done());
    const int frames = p.finished;
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(p.finished, frames);
}

TEST(WinSurface, SwapsOnlyFramesOfTheCurrentSize) {
    winSurface s(0, -3);
    EXPECT_EQ(s.size(), (std::pair{1, 1}));
    auto screen = framebuffer::FB::NewOffscreen(20, 20);
    EXPECT_FALSE(s.present(*screen, 0, 0));  // nothing drawn yet

    s.resize(4, 3);
    s.render([](Canvas& c) { c.Fill(kInk); });
    EXPECT_TRUE(s.drawn());
    s.resize(4, 3);  // the same size: the frame stays
    ASSERT_TRUE(s.present(*screen, 2, 2));
    EXPECT_EQ(pixel(*screen, 5, 4), kInk);
    EXPECT_EQ(pixel(*screen, 6, 4), 0u);

    // Resized while drawing: the frame, drawn to its end into the old buffer, is dropped.
    s.render([&](Canvas& c) {
        s.resize(8, 8);
        c.Fill(kInk);
    });
    EXPECT_FALSE(s.drawn());
    EXPECT_EQ(s.size(), (std::pair{8, 8}));
    s.render(nullptr);
    EXPECT_FALSE(s.drawn());
    s.render([](Canvas& c) { EXPECT_EQ(std::pair(c.W, c.H), (std::pair{8, 8})); });
    EXPECT_TRUE(s.drawn());
}

}  // namespace
}  // namespace zelko::wm
