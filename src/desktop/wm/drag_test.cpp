#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "desktop/wm/compositor_testing.h"
#include "desktop/wm/frame_testing.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {
namespace {

using testing::At;
using testing::Place;

// A screen-sized buffer whose every pixel tells its place: B = x, G = y, R = x + y.
std::vector<uint8_t> patternScene(const framebuffer::FB& fb) {
    std::vector<uint8_t> s(fb.BufBytes().size());
    for (int y = 0; y < fb.H(); y++) {
        for (int x = 0; x < fb.W(); x++) {
            uint8_t* p = s.data() + static_cast<size_t>(y) * fb.Stride() + x * 4;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x + y);
            p[3] = 255;
        }
    }
    return s;
}

Color patternAt(int x, int y) {
    return 0xFF000000u | uint32_t{static_cast<uint8_t>(x + y)} << 16 |
           uint32_t{static_cast<uint8_t>(y)} << 8 | uint32_t{static_cast<uint8_t>(x)};
}

// A WM on a small screen with one focused window that counts its Draw calls.
struct DragFixture : ::testing::Test {
    void SetUp() override {
        fb = std::shared_ptr<framebuffer::FB>(framebuffer::FB::NewOffscreen(screenW, screenH));
        wm = testing::NewStillWM(fb);
        win = std::make_shared<Window>();
        Place(*win, 20, 10, 60, 70);
        win->Draw = [this](Canvas& c) {
            ++draws;
            c.Fill(0xFFFF0000);
        };
        base::MutexLock lock(wm->mu);
        wm->wins.push_back(win);
        wm->focus = 0;
    }
    void TearDown() override {
        base::MutexLock lock(wm->mu);
        wm->wins.clear();
    }

    // Wide enough that the HUD box in the top right corner stays clear of the window.
    int screenW = 640, screenH = 480;
    std::shared_ptr<framebuffer::FB> fb;
    std::shared_ptr<WM> wm;
    std::shared_ptr<Window> win;
    int draws = 0;
};

using DragPixmap = DragFixture;

TEST_F(DragPixmap, HoldsTheSceneBelowTheTitleBar) {
    base::MutexLock lock(wm->mu);
    wm->scene = patternScene(*fb);
    wm->captureDragPixmap(*win);
    ASSERT_TRUE(wm->dragPixmapUsable(*win));
    EXPECT_EQ(wm->dragPixW, 60);
    EXPECT_EQ(wm->dragPixH, 44);
    ASSERT_NE(wm->dragBar, nullptr);
    EXPECT_EQ(wm->dragBar->W, 60);
    EXPECT_EQ(wm->dragBar->H, 26);
    ASSERT_EQ(wm->dragPix.size(), size_t{60 * 44 * 4});
    // Row 0 is the scene's row Y + 26 from column X; the last row is Y + H − 1.
    const std::vector<uint8_t> scene = wm->scene;
    const auto row = [&](int y) {
        const auto from = scene.begin() + y * fb->Stride();
        return std::vector<uint8_t>(from + 20 * 4, from + 80 * 4);
    };
    EXPECT_EQ(std::vector<uint8_t>(wm->dragPix.begin(), wm->dragPix.begin() + 240), row(36));
    EXPECT_EQ(std::vector<uint8_t>(wm->dragPix.end() - 240, wm->dragPix.end()), row(79));

    // A window zoomed during the drag no longer fits the pixmap.
    Window wider = Window{};
    wider.W = 61;
    wider.H = 70;
    EXPECT_FALSE(wm->dragPixmapUsable(wider));
    wider.W = 60;
    wider.H = 71;
    EXPECT_FALSE(wm->dragPixmapUsable(wider));
}

TEST_F(DragPixmap, NoneForAWindowNotWhollyOnScreen) {
    const struct {
        const char* why;
        int x, y, w, h;
        bool scene;
    } cases[] = {
        {"past the left edge", -1, 10, 60, 70, true},
        {"past the right edge", 581, 10, 60, 70, true},
        {"past the top", 20, -1, 60, 70, true},
        {"past the bottom", 20, 411, 60, 70, true},
        {"no content rows", 20, 10, 60, 26, true},
        {"no width", 20, 10, 0, 70, true},
        {"no scene yet", 20, 10, 60, 70, false},
    };
    for (const auto& c : cases) {
        base::MutexLock lock(wm->mu);
        wm->scene = patternScene(*fb);
        Place(*win, 20, 10, 60, 70);
        wm->captureDragPixmap(*win);
        ASSERT_TRUE(wm->dragPixmapUsable(*win));
        if (!c.scene) wm->scene.clear();
        Place(*win, c.x, c.y, c.w, c.h);
        wm->captureDragPixmap(*win);
        EXPECT_TRUE(wm->dragPix.empty()) << c.why;
        EXPECT_EQ(wm->dragPixW, 0) << c.why;
        EXPECT_EQ(wm->dragPixH, 0) << c.why;
        EXPECT_EQ(wm->dragBar, nullptr) << c.why;
        EXPECT_FALSE(wm->dragPixmapUsable(*win)) << c.why;
    }
}

TEST_F(DragPixmap, BlitCutsTheWindowToTheScreen) {
    base::MutexLock lock(wm->mu);
    wm->scene = patternScene(*fb);
    wm->captureDragPixmap(*win);
    // Moved partly past the left and the bottom edges.
    win->X = -30;
    win->Y = 430;
    fb->Clear(0);
    fb->DiscardDirty();
    ASSERT_TRUE(wm->blitDragPixmap(*win));
    EXPECT_EQ(draws, 0);
    const struct {
        int x, y;
        Color want;
    } cases[] = {
        {0, 456, patternAt(50, 36)},   // the pixmap's column 30, row 0
        {29, 456, patternAt(79, 36)},  // its last column
        {29, 479, patternAt(79, 59)},  // the screen's last row: the pixmap's row 23
        {0, 430, 0xFF334660},          // the bar's column 30, top row: (51, 70, 96)
        {30, 456, 0},                  // right of the window
    };
    for (const auto& c : cases) {
        EXPECT_EQ(At(*fb, c.x, c.y), c.want) << c.x << "," << c.y;
    }
    framebuffer::Box dirty;
    ASSERT_TRUE(fb->DirtyBox(&dirty));
    EXPECT_EQ(dirty, (framebuffer::Box{0, 430, 30, 480}));

    // A window whose size changed is not blitted.
    win->W = 61;
    fb->Clear(0);
    EXPECT_FALSE(wm->blitDragPixmap(*win));
    EXPECT_EQ(At(*fb, 0, 456), 0u);
}

TEST_F(DragPixmap, BuffersAreKeptForTheNextDrag) {
    base::MutexLock lock(wm->mu);
    wm->scene = patternScene(*fb);
    win->W = 200;
    win->H = 150;
    win->X = win->Y = 0;
    wm->captureDragPixmap(*win);
    wm->buildDragUnderlay(0);
    ASSERT_EQ(wm->dragUnder.size(), wm->scene.size());
    const uint8_t* pix = wm->dragPix.data();
    const uint8_t* under = wm->dragUnder.data();

    wm->clearDragPixmap();
    win->W = 60;
    win->H = 70;
    wm->captureDragPixmap(*win);
    wm->buildDragUnderlay(0);
    EXPECT_EQ(wm->dragPix.data(), pix);
    EXPECT_EQ(wm->dragUnder.data(), under);

    wm->buildDragUnderlay(1);  // no such window
    EXPECT_TRUE(wm->dragUnder.empty());
}

using BeginDrag = DragFixture;

TEST_F(BeginDrag, WaitsForTheFirstCompose) {
    const struct {
        const char* why;
        int focus;
        size_t scene;  // bytes of the scene: 0, the screen's, or a stale size
        bool waits, prepared;
    } cases[] = {
        {"no focus", -1, 640 * 480 * 4, false, false},
        {"no scene", 0, 0, true, false},
        {"a scene of another size", 0, 320 * 240 * 4, true, false},
        {"a scene", 0, 640 * 480 * 4, false, true},
    };
    for (const auto& c : cases) {
        while (wm->compWake.RecvFor(base::Duration(0)).ok()) {
        }
        base::MutexLock lock(wm->mu);
        wm->needSceneForDrag = false;
        wm->clearDragPixmap();
        wm->dragUnder.clear();
        wm->dragPrev = Rect{};
        wm->focus = c.focus;
        wm->scene.assign(c.scene, 0);
        wm->beginDrag();
        EXPECT_EQ(wm->needSceneForDrag, c.waits) << c.why;
        EXPECT_EQ(wm->compWake.Size(), c.waits ? 1u : 0u) << c.why;
        EXPECT_EQ(wm->dragPixmapUsable(*win), c.prepared) << c.why;
        EXPECT_EQ(wm->dragUnder.size(), c.prepared ? wm->scene.size() : 0) << c.why;
        EXPECT_EQ(wm->dragPrev, c.prepared ? (Rect{8, 0, 92, 92}) : Rect{}) << c.why;
    }
}

using DragStep = DragFixture;

TEST_F(DragStep, DrawsThePixmapNotTheApplication) {
    base::MutexLock lock(wm->mu);
    wm->scene = patternScene(*fb);
    wm->captureDragPixmap(*win);
    wm->dragUnder.assign(wm->scene.size(), 0x40);
    win->X = 30;
    const Rect r{8, 0, 102, 92};
    wm->drawDragRegion(r, 0);
    EXPECT_EQ(draws, 0);
    EXPECT_EQ(At(*fb, 30, 36), patternAt(20, 36));
    EXPECT_EQ(At(*fb, 89, 79), patternAt(79, 79));
    EXPECT_EQ(At(*fb, 9, 50), 0x40404040u) << "restored from the underlay";
    EXPECT_EQ(wm->dragTouched, r);
    EXPECT_EQ(wm->shadowClip, Rect{});

    // A step that meets the HUD box restores and saves the whole box, drawn above the window.
    const Rect hud = wm->sysHUDRect();
    win->X = hud.x0 - 30;
    const Rect near = windowOuter(*win, fb->W(), fb->H());
    ASSERT_TRUE(rectsOverlap(near, hud));
    wm->drawDragRegion(near, 0);
    EXPECT_EQ(wm->dragTouched, unionDmg(near, hud));
    EXPECT_EQ(draws, 0);
    win->X = 30;

    // Zoomed during the drag: drawn by the application again.
    win->W = 80;
    wm->drawDragRegion(Rect{8, 0, 122, 92}, 0);
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(At(*fb, 31, 36), 0xFFFF0000u);
    EXPECT_EQ(wm->shadowClip, Rect{});
}

// The drag through the compositor's paths: the steps, the release and the preparation that
// waits for the first compose.
using DragCompose = DragFixture;

// The drag on a device-like screen whose flushes are recorded.
TEST(DragRelease, StepsLeaveTheApplicationAloneAndTheReleaseRepaintsOnce) {
    testing::TestDesk d;
    // Below the menu bar and clear of the HUD box, whose figures change from frame to frame.
    const WinPtr w = d.addWindow(20, 40, 60, 70);
    int draws = 0;
    w->Draw = [&draws](Canvas& c) {
        ++draws;
        c.Fill(0xFFFF0000);
    };
    base::MutexLock lock(d.wm->mu);
    d.wm->focus = 0;
    d.wm->render();
    ASSERT_FALSE(d.wm->scene.empty());
    const int composed = draws;
    ASSERT_GE(composed, 1);

    d.wm->dragging = true;
    d.wm->beginDrag();
    ASSERT_TRUE(d.wm->dragPixmapUsable(*w));
    const Rect start = windowOuter(*w, 640, 480);
    d.takeFlushes();
    for (int step = 0; step < 5; step++) {
        const Rect prev = d.wm->dragPrev;
        w->X += 7;
        w->Y += 3;
        d.wm->clampWindowPos(*w);
        d.wm->renderDrag();
        // The union of the old and new outer rectangles, then the two cursor boxes.
        const std::vector<Rect> flushes = d.takeFlushes();
        ASSERT_FALSE(flushes.empty());
        EXPECT_EQ(flushes[0], unionDmg(prev, windowOuter(*w, 640, 480))) << "step " << step;
        EXPECT_LE(flushes.size(), 3u);
        EXPECT_EQ(d.path(), "drag");
    }
    EXPECT_EQ(draws, composed);
    EXPECT_EQ(d.wm->dragPrev, windowOuter(*w, 640, 480));
    const std::vector<uint8_t> stepped(d.fb->BufBytes().begin(), d.fb->BufBytes().end());

    // The release, as the input loop does it: one repaint of the union, one flush.
    d.wm->dragging = false;
    d.wm->clearDragPixmap();
    d.wm->postDragRepair = true;
    d.wm->compositorEndDrag();
    EXPECT_FALSE(d.wm->postDragRepair);
    EXPECT_EQ(draws, composed + 1);
    EXPECT_EQ(d.path(), "part");
    const std::vector<Rect> flushes = d.takeFlushes();
    ASSERT_EQ(flushes.size(), 1u);
    const Rect last = d.wm->dragPrev;
    EXPECT_EQ(unionDmg(flushes[0], last), flushes[0]) << "the flush covers the final rectangle";

    // What the steps showed where the window went is what a full compose there shows.
    d.wm->render();
    const Rect swept = unionDmg(start, last);
    for (int y = swept.y0; y < swept.y1; y++) {
        const size_t off = static_cast<size_t>(y) * d.fb->Stride() + swept.x0 * 4;
        ASSERT_TRUE(std::equal(stepped.begin() + off,
                               stepped.begin() + off + (swept.x1 - swept.x0) * 4,
                               d.fb->BufBytes().begin() + off))
            << "row " << y;
    }
    d.wm->wins.clear();
}

TEST_F(DragCompose, ADragBeforeTheFirstComposeIsPreparedByTheNextWake) {
    base::MutexLock lock(wm->mu);
    ASSERT_TRUE(wm->scene.empty());
    wm->dragging = true;
    wm->beginDrag();
    ASSERT_TRUE(wm->needSceneForDrag);
    wm->compositorOnWake();
    EXPECT_FALSE(wm->needSceneForDrag);
    EXPECT_FALSE(wm->scene.empty());
    EXPECT_TRUE(wm->dragPixmapUsable(*win));
    EXPECT_EQ(wm->dragUnder.size(), wm->scene.size());
    EXPECT_EQ(wm->dragPrev, windowOuter(*win, fb->W(), fb->H()));
}

TEST_F(DragCompose, ChromeAboveTheWindowDoesNotTravelWithIt) {
    // Under the HUD box, which the full compose draws above the windows.
    Place(*win, screenW - 220, 40, 200, 150);
    base::MutexLock lock(wm->mu);
    ASSERT_TRUE(rectsOverlap(wm->sysHUDRect(), win->whole()));
    wm->render();
    ASSERT_FALSE(wm->scene.empty());
    const std::vector<uint8_t> before(fb->BufBytes().begin(), fb->BufBytes().end());
    wm->dragging = true;
    wm->beginDrag();
    ASSERT_TRUE(wm->dragPixmapUsable(*win));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), fb->BufBytes().begin()))
        << "the back buffer is put back";
    // Every content pixel of the pixmap is the window's own red.
    int foreign = 0;
    for (int y = 0; y < wm->dragPixH - 1; y++) {
        for (int x = 1; x < wm->dragPixW - 1; x++) {
            const uint8_t* p = wm->dragPix.data() + (static_cast<size_t>(y) * wm->dragPixW + x) * 4;
            foreign += !(p[0] == 0 && p[1] == 0 && p[2] == 255);
        }
    }
    EXPECT_EQ(foreign, 0);
}

TEST_F(DragCompose, TheUnderlayIsTheSceneWithoutTheWindow) {
    auto below = std::make_shared<Window>();
    Place(*below, 50, 40, 60, 60);
    below->Draw = [](Canvas& c) { c.Fill(0xFF00FF00); };
    // The same desktop with only the window below, composed on a second screen.
    auto fb2 = std::shared_ptr<framebuffer::FB>(framebuffer::FB::NewOffscreen(screenW, screenH));
    auto alone = testing::NewStillWM(fb2);
    {
        base::MutexLock lock(alone->mu);
        // A focused window far from the dragged one: the desktop draws some chrome only
        // when no window has the focus, and the window below is drawn unfocused.
        auto elsewhere = std::make_shared<Window>();
        Place(*elsewhere, 400, 300, 40, 40);
        alone->wins.push_back(below);
        alone->wins.push_back(elsewhere);
        alone->focus = 1;
        alone->render();
    }
    Place(*win, 20, 40, 60, 70);  // below the menu bar, whose figures may change meanwhile
    base::MutexLock lock(wm->mu);
    wm->wins.insert(wm->wins.begin(), below);
    wm->focus = 1;
    wm->render();
    ASSERT_FALSE(wm->scene.empty());
    const std::vector<uint8_t> before(fb->BufBytes().begin(), fb->BufBytes().end());
    wm->buildDragUnderlay(1);
    ASSERT_EQ(wm->dragUnder.size(), wm->scene.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), fb->BufBytes().begin()))
        << "the back buffer is put back";
    const Rect o = windowOuter(*win, fb->W(), fb->H());
    for (int y = o.y0; y < o.y1; y++) {
        const size_t off = static_cast<size_t>(y) * fb->Stride() + o.x0 * 4;
        ASSERT_TRUE(std::equal(wm->dragUnder.begin() + off,
                               wm->dragUnder.begin() + off + (o.x1 - o.x0) * 4,
                               fb2->BufBytes().begin() + off))
            << "row " << y;
    }
    base::MutexLock lock2(alone->mu);
    alone->wins.clear();
}

}  // namespace
}  // namespace zelko::wm
