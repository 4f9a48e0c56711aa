#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "desktop/wm/compositor_testing.h"
#include "desktop/wm/pace.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {
namespace {

using namespace std::chrono_literals;
using testing::TestDesk;

Rect cursorBox(const TestDesk& d, int x, int y) {
    const framebuffer::Box b = d.fb->CursorDirtyBox(x, y);
    return Rect{b.x0, b.y0, b.x1, b.y1};
}

// The scene after the first full compose with the clock text current, the flush log and
// the path label cleared.
void firstCompose(TestDesk& d, int px, int py) {
    {
        base::MutexLock lock(d.wm->mu);
        d.wm->cx = px;
        d.wm->cy = py;
        d.wm->render();
        d.wm->advanceClock();
    }
    d.takeFlushes();
    d.clearPath();
}

TEST(CompositorWake, ChoosesThePathByWhatChanged) {
    const struct {
        const char* name;
        bool scene;
        uint32_t bits;
        bool damage;  // one damage report of a window (bit 8 and a queue entry)
        bool moved;   // the pointer moved 3 pixels
        std::chrono::milliseconds since;
        const char* path;  // empty: nothing painted
    } cases[] = {
        {"the pointer bit alone, pointer still", true, kDirtyCur, false, false, 20ms, ""},
        {"HUD", true, kDirtyHUD, false, false, 0ms, "clock"},
        {"HUD and bar", true, kDirtyHUD | kDirtyBar, false, false, 0ms, "clock"},
        {"HUD, bar and pointer", true, kDirtyHUD | kDirtyBar | kDirtyCur, false, true, 0ms,
         "clock"},
        {"HUD and icons", true, kDirtyHUD | kDirtyIcons, false, false, 0ms, "full"},
        {"HUD before the first compose", false, kDirtyHUD, false, false, 0ms, "full"},
        {"notification cards", true, kDirtyNotify, false, false, 0ms, "full"},
        {"pointer moved", true, 0, false, true, 13ms, "ptr"},
        {"pointer moved within a rung", true, 0, false, true, 10ms, ""},
        {"window damage", true, 0, true, false, 0ms, "anim"},
        {"window damage and the pointer bit", true, kDirtyCur, true, true, 0ms, "anim"},
        {"window damage and the wallpaper", true, kDirtyWall, true, false, 0ms, "full"},
        {"window damage before the first compose", false, 0, true, false, 0ms, "full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDesk d;
        const WinPtr w = d.addWindow(100, 100, 200, 150);
        if (c.scene) {
            firstCompose(d, 320, 400);
        }
        d.advance(c.since);
        {
            base::MutexLock lock(d.wm->mu);
            if (c.moved) {
                d.wm->cx += 3;
                d.wm->pendingPtrSyn = true;
            }
        }
        if (c.bits != 0) {
            d.wm->markDirty(c.bits);
        }
        if (c.damage) {
            d.wm->markWindowDamage(w);
        }
        {
            base::MutexLock lock(d.wm->mu);
            d.wm->compositorOnWake();
            EXPECT_FALSE(d.wm->pendingPtrSyn);
        }
        EXPECT_EQ(d.path(), c.path);
        EXPECT_EQ(d.wm->compWake.Size(), 0u);
        EXPECT_TRUE(d.wm->drainWinDamage().empty());
        if (*c.path == '\0') {
            EXPECT_TRUE(d.takeFlushes().empty());
        }
    }
}

TEST(CompositorWake, EveryDamageReportRepaintsItsWindow) {
    TestDesk d;
    // Half off the left edge: the outer rectangle starts at 0, not at X − 12.
    const WinPtr w = d.addWindow(-5, 100, 200, 150);
    const Rect outer{0, 88, 207, 262};
    EXPECT_EQ(windowOuter(*w, 640, 480), outer);
    firstCompose(d, 320, 400);
    for (int i = 0; i < 3; i++) {
        d.wm->markWindowDamage(w);
    }
    {
        base::MutexLock lock(d.wm->mu);
        d.wm->compositorOnWake();
    }
    const std::vector<Rect> flushes = d.takeFlushes();
    EXPECT_EQ(std::count(flushes.begin(), flushes.end(), outer), 3)
        << ::testing::PrintToString(flushes);
    EXPECT_EQ(flushes.size(), 9u);  // each repaint: its rectangle and two pointer boxes
    EXPECT_EQ(d.path(), "anim");
    EXPECT_EQ(d.wm->peekDirty(), 0u);
}

TEST(CompositorWake, AReportWhoseBitWasClearedIsStillPainted) {
    // A renderer reports while a paint runs; the paint's end clears the bits, the report stays
    // queued, and its wake must still paint it.
    for (const uint32_t left : {0u, kDirtyCur}) {
        SCOPED_TRACE(left);
        TestDesk d;
        const WinPtr w = d.addWindow(100, 100, 200, 150);
        firstCompose(d, 320, 400);
        d.wm->markWindowDamage(w);
        d.wm->clearDirty();
        d.wm->markDirty(left);
        {
            base::MutexLock lock(d.wm->mu);
            d.wm->compositorOnWake();
        }
        EXPECT_EQ(d.path(), "anim");
        EXPECT_TRUE(d.wm->drainWinDamage().empty());
    }
}

TEST(CompositorWake, ABurstOfWakesPaintsOnce) {
    TestDesk d;
    for (int i = 0; i < 65; i++) {
        d.wm->markDirty(kDirtyIcons);
    }
    EXPECT_EQ(d.wm->compWake.Size(), 64u);  // the 65th wake was dropped
    {
        base::MutexLock lock(d.wm->mu);
        d.wm->compositorOnWake();
    }
    EXPECT_EQ(d.wm->compWake.Size(), 0u);
    EXPECT_EQ(d.takeFlushes().size(), 1u);
    EXPECT_EQ(d.path(), "full");
}

TEST(CompositorWake, ADragBeforeTheFirstComposeIsPreparedByTheWake) {
    TestDesk d;
    const WinPtr w = d.addWindow(100, 100, 200, 150);
    {
        base::MutexLock lock(d.wm->mu);
        d.wm->focus = 0;
        d.wm->dragging = true;
        d.wm->needSceneForDrag = true;
    }
    d.wm->wakeCompositor();
    base::MutexLock lock(d.wm->mu);
    d.wm->compositorOnWake();
    EXPECT_FALSE(d.wm->needSceneForDrag);
    EXPECT_TRUE(d.wm->hasScene());
    EXPECT_EQ(d.wm->dragPrev, (Rect{88, 88, 312, 262}));
}

// Every wake and tick of these tests runs without a compositor task; this one runs the task.
TEST(CompositorLoop, PaintsOnWakesAndTicksAndEndsOnCancel) {
    TestDesk d;
    d.setWall(int64_t{1'766'900'000} * 1'000'000'000 + 1);  // the idle tick waits ~1 s
    auto waitPath = [&d](const std::string& want) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (d.path() != want && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        return d.path() == want;
    };
    auto task = base::Task::Start("compositor",
                                  [&d](base::CancelToken& done) { d.wm->compositorLoop(done); });
    ASSERT_TRUE(task.ok());
    // The first compose, then the first tick shows the clock.
    ASSERT_TRUE(waitPath("clock"));
    d.wm->markDirty(kDirtyIcons);
    ASSERT_TRUE(waitPath("full"));
    // The loop now waits for a tick a second away; the cancel ends that wait at once.
    const auto t0 = std::chrono::steady_clock::now();
    task->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
}

TEST(CompositorTick, PeriodsAndPathsFollowWhatIsDue) {
    constexpr int64_t kSecond = int64_t{1'766'900'000} * 1'000'000'000;
    const struct {
        const char* name;
        bool dragging;
        int step;
        bool animated;
        int hz;
        std::chrono::milliseconds sinceAnim, sincePointer;
        uint32_t bits;
        int64_t wallNs;  // within the second
        std::chrono::nanoseconds period;
        const char* path;
    } cases[] = {
        {"idle", false, 0, false, 0, 0ms, 1000ms, 0, 250'000'000, 750ms, ""},
        {"idle just past the second", false, 0, false, 0, 0ms, 1000ms, 0, 1, 999'999'999ns, ""},
        {"idle with the HUD dirty", false, 0, false, 0, 0ms, 1000ms, kDirtyHUD, 0, 1s, "clock"},
        {"idle with the tiles dirty", false, 0, false, 0, 0ms, 1000ms, kDirtyIcons, 0, 1s, "full"},
        {"dragging", true, 3, true, 30, 1000ms, 1000ms, kDirtyIcons, 0, 55ms, ""},
        {"a game not yet due", false, 3, true, 30, 10ms, 1000ms, 0, 0, 33'333'333ns, ""},
        {"a game due at rung 3", false, 3, true, 30, 40ms, 0ms, 0, 0, 33'333'333ns, "anim"},
        {"a game due at rung 0", false, 0, true, 30, 40ms, 0ms, 0, 0, 13ms, "anim"},
        {"a rate-less animation due", false, 2, true, 0, 300ms, 300ms, 0, 0, 34ms, "anim"},
        {"a rate-less animation, pointer busy", false, 0, true, 0, 300ms, 100ms, 0, 0, 1s, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDesk d;
        d.setWall(kSecond + c.wallNs);
        const WinPtr w = d.addWindow(40, 200, 200, 150);
        w->Animated = c.animated;
        w->AnimHz = c.hz;
        firstCompose(d, 320, 400);
        {
            base::MutexLock lock(d.wm->mu);
            w->lastAnim = d.mono() - c.sinceAnim;
            d.wm->lastPtrActivity = d.mono() - c.sincePointer;
            d.wm->paceStep = c.step;
            d.wm->dragging = c.dragging;
        }
        if (c.bits != 0) {
            d.wm->markDirty(c.bits);
        }
        base::MutexLock lock(d.wm->mu);
        EXPECT_EQ(d.wm->compositorOnTick(), c.period);
        EXPECT_EQ(d.path(), c.path);
        if (std::string(c.path) == "anim") {
            EXPECT_EQ(w->lastAnim, d.mono());
        }
    }
}

// An animated window that a faster one behind it repaints in part: the paint takes the front
// window's new frame (as an isolated application's window takes its published frame) but
// shows it only where the two overlap. The front window's own frame, when due, must still be
// painted whole, although its NeedsRedraw has nothing new to say by then.
TEST(CompositorTick, AWindowShownInPartIsPaintedWholeWhenDue) {
    constexpr Color kOld = 0xff203040, kNew = 0xffc08010, kBack = 0xff406020;
    TestDesk d;
    const WinPtr back = d.addWindow(40, 100, 200, 150);
    back->Animated = true;
    back->AnimHz = 30;
    back->Draw = [](Canvas& c) { c.Fill(kBack); };
    const WinPtr front = d.addWindow(150, 150, 300, 200);
    front->Animated = true;  // rate-less
    auto published = std::make_shared<int>(1), taken = std::make_shared<int>(0);
    front->NeedsRedraw = [published, taken] { return *published != *taken; };
    front->Draw = [published, taken](Canvas& c) {
        *taken = *published;
        c.Fill(*published == 1 ? kOld : kNew);
    };
    firstCompose(d, 600, 20);
    const auto shown = [&d](int x, int y) {
        const image::RGBA screen = d.fb->ScanoutToRGBA();
        const uint8_t* p = screen.At(x, y);
        return Color{0xff000000u | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]};
    };
    ASSERT_EQ(shown(400, 300), kOld);

    // 1. The back window's frame is due, the front one's not yet.
    *published = 2;
    {
        base::MutexLock lock(d.wm->mu);
        d.wm->lastPtrActivity = d.mono() - 1s;
        back->lastAnim = d.mono() - 1s;
        front->lastAnim = d.mono();
        d.wm->compositorOnTick();
    }
    EXPECT_EQ(d.path(), "anim");
    // 2. Later only the front window is due.
    d.advance(300ms);
    {
        base::MutexLock lock(d.wm->mu);
        back->lastAnim = d.mono();
        d.wm->compositorOnTick();
    }
    const struct {
        const char* where;
        int x, y;
    } points[] = {
        {"over the back window", 200, 200},
        {"beside it", 400, 300},
        {"below it", 200, 320},
    };
    for (const auto& p : points) {
        EXPECT_EQ(shown(p.x, p.y), kNew) << p.where;
    }
}

// A card that a wake painted as it was posted (off the screen, at the start of its slide)
// and that is at rest by the next tick is painted at rest by that tick, which comes at the
// slide's pace rather than up to a second later.
TEST(CompositorTick, ACardPaintedOnItsWayInIsPaintedAtRest) {
    TestDesk d;
    firstCompose(d, 100, 400);
    d.wm->NotifyApp(1, "Kernel warning", "disk nearly full", "");
    const Color kEdge = 0xff2a3a52;
    const int x = 640 - 346 + 200;
    {
        base::MutexLock lock(d.wm->mu);
        d.wm->compositorOnWake();
        EXPECT_EQ(d.path(), "full");
        EXPECT_NE(d.pixel(x, 202), kEdge) << "the card starts off the screen";
    }
    d.advance(300ms);
    base::MutexLock lock(d.wm->mu);
    d.clearPath();
    EXPECT_EQ(d.wm->compositorOnTick(), paceAnimDefault);
    EXPECT_EQ(d.path(), "notify");
    EXPECT_EQ(d.pixel(x, 202), kEdge) << "the card at rest";
    d.clearPath();
    d.wm->compositorOnTick();
    EXPECT_EQ(d.path(), "") << "once at rest, the column is not painted again";
}

TEST(CompositorPointer, AMoveRestoresOneBoxFromTheScene) {
    TestDesk d;
    firstCompose(d, 300, 200);
    d.advance(20ms);
    base::MutexLock lock(d.wm->mu);
    d.wm->cx = 303;
    d.wm->pendingPtrSyn = true;
    d.wm->wakeCompositor();
    d.wm->compositorOnWake();
    EXPECT_EQ(d.path(), "ptr");
    // One 45 × 42 box, the union of the two pointer boxes, then the cursor's own box.
    EXPECT_EQ(d.takeFlushes(), (std::vector<Rect>{{279, 179, 324, 221}, cursorBox(d, 303, 200)}));
    EXPECT_EQ(d.wm->lastPresent, d.mono());
    EXPECT_EQ(d.wm->lastPtrActivity, d.mono());
    EXPECT_EQ(d.wm->prevPtrX, 303);
    // The old arrow is gone where the new one does not cover it.
    const std::span<const uint8_t> scene(d.wm->scene);
    EXPECT_EQ(d.pixel(300, 200), d.at(scene, 300, 200));
    EXPECT_EQ(d.pixel(303, 200), 0xffffffffu);  // the arrow is white
    EXPECT_EQ(d.pixel(316, 200), 0xffffffffu);  // the arrow is white
    EXPECT_EQ(d.pixel(317, 200), d.at(scene, 317, 200));
}

TEST(CompositorPointer, TheArrowIsATriangleClippedByTheScreen) {
    auto fb = std::shared_ptr<framebuffer::FB>(framebuffer::FB::NewOffscreen(20, 20));
    auto wm = WM::New(fb);
    wm->drawCursorArrow(*fb, 2, 3);
    const std::span<const uint8_t> px = fb->BufBytes();
    for (int y = 0; y < 20; y++) {
        for (int x = 0; x < 20; x++) {
            const int row = y - 3;
            const bool ink = row >= 0 && row < 14 && x >= 2 && x < 2 + 14 - row;
            EXPECT_EQ(px[static_cast<size_t>(y * 80 + x * 4)] == 0xff, ink) << x << "," << y;
        }
    }

    // At the bottom-right pixel only the arrow's tip is drawn, and the scene has none of it.
    TestDesk d;
    firstCompose(d, 639, 479);
    base::MutexLock lock(d.wm->mu);
    const std::span<const uint8_t> scene(d.wm->scene);
    int differ = 0;
    for (int y = 0; y < 480; y++) {
        for (int x = 0; x < 640; x++) {
            differ += d.pixel(x, y) != d.at(scene, x, y);
        }
    }
    EXPECT_EQ(differ, 1);
    EXPECT_EQ(d.pixel(639, 479), 0xffffffffu);  // the arrow is white
}

TEST(CompositorClock, TheClockStripRepaintsTheHUDBox) {
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "pointer moved" : "pointer still");
        TestDesk d;
        firstCompose(d, 100, 300);
        Rect hud;
        std::vector<uint8_t> old;
        {
            base::MutexLock lock(d.wm->mu);
            hud = d.wm->sysHUDRect();
            old = d.wm->scene;
            d.fill(d.wm->wallpaper, 0xff204060);
            if (moved) {
                d.wm->cx = 110;
            }
        }
        d.wm->markDirty(kDirtyHUD | kDirtyBar | kDirtyIcons);
        base::MutexLock lock(d.wm->mu);
        d.wm->renderClockTick();
        EXPECT_EQ(d.path(), "clock");
        EXPECT_EQ(d.wm->peekDirty(), kDirtyIcons);  // only the clock's bits are taken
        std::vector<Rect> want{hud};
        if (moved) {
            want.push_back(cursorBox(d, 100, 300));
        }
        want.push_back(cursorBox(d, d.wm->cx, 300));
        EXPECT_EQ(d.takeFlushes(), want);
        // Recomposed from the wallpaper inside the box (its corner holds no text), kept outside.
        const std::span<const uint8_t> scene(d.wm->scene);
        EXPECT_EQ(d.at(scene, hud.x1 - 1, hud.y1 - 1), 0xff204060u);
        EXPECT_EQ(d.at(scene, 5, 470), d.at(old, 5, 470));
    }
}

TEST(CompositorDamage, LabelsChooseWhatIsFlushed) {
    const Rect r{200, 300, 260, 340};
    const struct {
        const char* label;
        Rect r;
        bool oneFlush;  // the whole dirty box
        Rect shown;
    } cases[] = {
        {"anim", r, false, r},
        {"part", r, true, Rect{84, 84, 260, 340}},
        {"notify", r, true, Rect{84, 84, 260, 340}},
        {"anim", Rect{-10, 470, 20, 500}, false, Rect{0, 470, 20, 480}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestDesk d;
        firstCompose(d, 100, 100);
        base::MutexLock lock(d.wm->mu);
        d.fill(d.wm->wallpaper, 0xff204060);
        d.wm->cx = 105;
        d.wm->renderDamage(c.r, c.label);
        EXPECT_EQ(d.path(), c.label);
        const std::vector<Rect> flushes = d.takeFlushes();
        if (c.oneFlush) {
            EXPECT_EQ(flushes, std::vector<Rect>{c.shown});
        } else {
            EXPECT_EQ(flushes,
                      (std::vector<Rect>{c.shown, cursorBox(d, 100, 100), cursorBox(d, 105, 100)}));
        }
        const std::span<const uint8_t> scene(d.wm->scene);
        EXPECT_EQ(d.at(scene, c.shown.x1 - 1, c.shown.y1 - 1), 0xff204060u);
    }

    // An empty rectangle paints nothing.
    TestDesk d;
    firstCompose(d, 100, 100);
    base::MutexLock lock(d.wm->mu);
    d.wm->renderDamage(Rect{10, 10, 10, 20}, "part");
    d.wm->renderDamage(Rect{700, 10, 800, 20}, "anim");
    EXPECT_TRUE(d.takeFlushes().empty());
    EXPECT_EQ(d.path(), "");
}

TEST(CompositorDamage, DamageOnTheHUDBoxRecomposesAndShowsTheWholeBox) {
    TestDesk d;
    Rect hud;
    {
        base::MutexLock lock(d.wm->mu);
        hud = d.wm->sysHUDRect();
    }
    ASSERT_GT(hud.x0, 120);
    const WinPtr w = d.addWindow(hud.x0 - 100, hud.y0 + 20, 150, 100);
    const Rect outer = windowOuter(*w, 640, 480);
    ASSERT_LT(outer.x1, hud.x1);
    firstCompose(d, 100, 400);
    std::vector<uint8_t> old;
    {
        base::MutexLock lock(d.wm->mu);
        old = d.wm->scene;
        d.fill(d.wm->wallpaper, 0xff204060);
    }
    d.wm->markWindowDamage(w);
    base::MutexLock lock(d.wm->mu);
    d.wm->compositorOnWake();
    EXPECT_EQ(d.path(), "anim");
    const std::vector<Rect> flushes = d.takeFlushes();
    ASSERT_FALSE(flushes.empty());
    EXPECT_EQ(flushes[0], unionDmg(outer, hud));
    const std::span<const uint8_t> scene(d.wm->scene);
    EXPECT_EQ(d.at(scene, hud.x1 - 1, hud.y1 - 1), 0xff204060u);  // outside the window
    EXPECT_EQ(d.at(scene, 5, 470), d.at(old, 5, 470));
}

// A repaint of one rectangle must leave in the scene what a full compose would put there,
// overlays and the HUD box above the windows, and never the pointer; outside it, the scene
// stays as it was. The wallpaper changes after the first compose to tell the two apart.
TEST(CompositorDamage, ARepaintMatchesAFullComposeInsideItsRectangle) {
    for (const bool search : {false, true}) {
        SCOPED_TRACE(search ? "search open" : "search closed");
        TestDesk d;
        const WinPtr w = d.addWindow(150, 150, 240, 120);  // under the search overlay
        std::vector<uint8_t> old, partial;
        Rect hud;
        {
            base::MutexLock lock(d.wm->mu);
            d.wm->searchOpen = search;
            d.wm->cx = 200;  // the pointer inside the damage
            d.wm->cy = 200;
            d.wm->render();
            d.wm->advanceClock();
            old = d.wm->scene;
            d.fill(d.wm->wallpaper, 0xff204060);
            hud = d.wm->sysHUDRect();
            if (search) {
                ASSERT_TRUE(rectsOverlap(d.wm->searchRect(), windowOuter(*w, 640, 480)));
            }
        }
        d.wm->markWindowDamage(w);
        base::MutexLock lock(d.wm->mu);
        d.wm->compositorOnWake();
        EXPECT_EQ(d.path(), "anim");
        partial = d.wm->scene;
        d.wm->markDirty(kDirtyAll);
        d.wm->render();
        const std::span<const uint8_t> full(d.wm->scene);
        const Rect outer = windowOuter(*w, 640, 480);
        int wrong = 0;
        for (int y = 0; y < 480; y++) {
            for (int x = 0; x < 640; x++) {
                if (hud.Contains(x, y)) {
                    continue;  // the HUD shows live figures
                }
                const auto& want = outer.Contains(x, y) ? full : std::span<const uint8_t>(old);
                if (d.at(partial, x, y) != d.at(want, x, y) && wrong++ == 0) {
                    ADD_FAILURE() << "first wrong pixel " << x << "," << y;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(CompositorDamage, ConsumeTakesEveryLayerWhenNoneWasMarked) {
    const struct {
        uint32_t marked, want;
    } cases[] = {{0, kDirtyAll}, {kDirtyHUD | kDirtyCur, kDirtyHUD | kDirtyCur}, {0x80, 0x80}};
    for (const auto& c : cases) {
        TestDesk d;
        d.wm->markWindowDamage(std::make_shared<Window>());
        d.wm->clearDirty();
        d.wm->markDirty(c.marked);
        EXPECT_EQ(d.wm->consumeDirty(), c.want) << c.marked;
        EXPECT_EQ(d.wm->peekDirty(), 0u);
        EXPECT_TRUE(d.wm->drainWinDamage().empty());
    }
}

// Sees, when it goes, whether another task could take the telemetry lock.
class releaseProbe {
  public:
    releaseProbe(WM* wm, std::atomic<int>* seen, std::thread* checker)
        : wm_(wm), seen_(seen), checker_(checker) {}
    releaseProbe(const releaseProbe&) = delete;
    releaseProbe& operator=(const releaseProbe&) = delete;
    ~releaseProbe() {
        auto got = std::make_shared<std::atomic<bool>>(false);
        *checker_ = std::thread([wm = wm_, got] {
            (void)wm->peekDirty();
            *got = true;
        });
        for (int i = 0; i < 500 && !*got; i++) {
            std::this_thread::sleep_for(1ms);
        }
        *seen_ = *got ? 1 : 2;
    }

  private:
    WM* wm_;
    std::atomic<int>* seen_;  // 1: the lock was free, 2: it was held
    std::thread* checker_;    // joined by the test
};

TEST(CompositorDamage, QueuedWindowsAreLetGoOutsideTheTelemetryLock) {
    // The last reference to a closed window may be its damage report; letting it go joins
    // the window's renderer, which may be waiting for the telemetry lock.
    TestDesk d;
    std::atomic<int> seen{0};
    std::thread checker;
    {
        auto w = std::make_shared<Window>();
        auto probe = std::make_shared<releaseProbe>(d.wm.get(), &seen, &checker);
        w->Draw = [probe](Canvas&) {};
        d.wm->markWindowDamage(w);
    }
    EXPECT_EQ(seen.load(), 0);
    d.wm->consumeDirty();
    if (checker.joinable()) {
        checker.join();
    }
    EXPECT_EQ(seen.load(), 1);
}

TEST(CompositorCopy, RectanglesCopyRowsOfTheBackBufferLayout) {
    // Rows of 12 pixels' room for 10: the padding is never written.
    TestDesk d(10, 6, 48);
    const size_t size = d.fb->BufBytes().size();
    ASSERT_EQ(size, 48u * 6);
    std::vector<uint8_t> src(size);
    for (int y = 0; y < 6; y++) {
        for (int x = 0; x < 12; x++) {
            const Color c = 0xff000000u | static_cast<Color>(y << 8 | x);
            std::memcpy(src.data() + y * 48 + x * 4, &c, 4);
        }
    }
    base::MutexLock lock(d.wm->mu);
    d.fb->DiscardDirty();
    d.wm->copyRectFrom(src, Rect{-3, 4, 4, 9});  // cut to {0, 4, 4, 6}
    d.wm->copyRectFrom(src, Rect{5, 1, 5, 3});   // empty
    framebuffer::Box dirty;
    ASSERT_TRUE(d.fb->DirtyBox(&dirty));
    EXPECT_EQ(dirty, (framebuffer::Box{0, 4, 4, 6}));
    for (int y = 0; y < 6; y++) {
        for (int x = 0; x < 10; x++) {
            const bool copied = x < 4 && y >= 4;
            EXPECT_EQ(d.pixel(x, y), copied ? d.at(src, x, y) : 0u) << x << "," << y;
        }
    }

    d.wm->copyRectFrom(src, Rect{0, 0, 10, 6});
    d.fb->DiscardDirty();
    std::vector<uint8_t> dst(size, 0);
    d.wm->copyRectTo(dst, Rect{1, 3, 20, 6});  // cut to {1, 3, 10, 6}
    EXPECT_FALSE(d.fb->DirtyBox(nullptr));
    for (int y = 0; y < 6; y++) {
        for (int x = 0; x < 12; x++) {
            const bool copied = x >= 1 && x < 10 && y >= 3;
            EXPECT_EQ(d.at(dst, x, y), copied ? d.at(src, x, y) : 0u) << x << "," << y;
        }
    }
    // A buffer shorter than the screen takes the rows it has room for.
    std::vector<uint8_t> shortBuf(48 * 2, 0);
    d.wm->copyRectTo(shortBuf, Rect{0, 0, 10, 6});
    d.wm->copyRectFrom(shortBuf, Rect{0, 0, 10, 6});
    EXPECT_EQ(d.pixel(0, 4), d.at(src, 0, 4));
}

TEST(CompositorRects, PanelAndOverlayRectangles) {
    // 240 rows hold one row of tiles; the rectangle starts at the selection ring, 3 rows above
    // the squares.
    TestDesk d(640, 240);
    base::MutexLock lock(d.wm->mu);
    EXPECT_EQ(d.wm->homeRect(), (Rect{0, 93, 128, 240}));
    for (int i = 0; i < 5; i++) {
        d.wm->apps.push_back(App{"a" + std::to_string(i), "", nullptr});
    }
    EXPECT_EQ(d.wm->homeRect(), (Rect{0, 93, 520, 240}));
    EXPECT_EQ(d.wm->menuBarRect(), (Rect{0, 0, 640, 24}));
    EXPECT_EQ(d.wm->searchRect(), Rect{});
    d.wm->apps.clear();
    EXPECT_EQ(d.wm->taskbarRect(), Rect{});  // no applications, no dock
    d.wm->searchOpen = true;
    // No results: the query line alone, centred at a third of the height.
    EXPECT_EQ(d.wm->searchRect(), (Rect{158, 53, 482, 107}));

    const auto [bw, bh] = WM::sysHUDBoxSize();
    EXPECT_EQ(d.wm->sysHUDRect(), (Rect{640 - bw, 24, 640, std::min(240, bh + 24)}));
    TestDesk narrow(100, 100);
    base::MutexLock narrowLock(narrow.wm->mu);
    EXPECT_EQ(narrow.wm->sysHUDRect(), (Rect{0, 24, 100, 100}));
    EXPECT_EQ(narrow.wm->menuBarRect(), (Rect{0, 0, 100, 24}));
}

TEST(CompositorRects, TheHUDBoxIsMeasuredOnceForAllTasks) {
    std::vector<std::pair<int, int>> got(8);
    std::vector<std::thread> threads;
    for (auto& g : got) {
        threads.emplace_back([&g] { g = WM::sysHUDBoxSize(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& g : got) {
        EXPECT_EQ(g, got[0]);
    }
    // Wider than the time at 52 pixels, taller than its four lines.
    EXPECT_GT(got[0].first, 200);
    EXPECT_GT(got[0].second, 52 + 15 + 12 + 11);
}

}  // namespace
}  // namespace zelko::wm
