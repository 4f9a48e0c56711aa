/*
 * Drives the paint paths and the clock directly, without the compositor task, and checks what they
 * leave in the wallpaper copy, the scene and the back buffer. A full render copies wallpaper to
 * back buffer, paints over it, then saves the result as the scene that partial paths start from.
 * Each test holds the window manager's lock across its calls, as the task does.
 */
#include <gtest/gtest.h>

#include <vector>

#include "desktop/wm/compositor_testing.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {
namespace {

using testing::TestDesk;

TEST(Compose, TheSceneFollowsTheBackBuffer) {
    // Twice 640 × 480, so that the display scale 2 is allowed.
    TestDesk d(1280, 960);
    base::MutexLock lock(d.wm->mu);
    EXPECT_TRUE(d.wm->scene.empty());
    d.wm->render();
    EXPECT_EQ(d.wm->scene.size(), d.fb->BufBytes().size());
    EXPECT_EQ(d.path(), "full");

    d.fb->SetScale(2);
    ASSERT_EQ(d.fb->W(), 640);
    EXPECT_FALSE(d.wm->hasScene());
    // A scene of the old size is no scene: the clock strip composes the whole screen instead
    // of copying rows of the old layout.
    d.clearPath();
    // HUD dirt alone would take the clock path if the scene still fitted the buffer, so "full"
    // below proves the size check.
    d.wm->markDirty(kDirtyHUD);
    d.wm->compositorOnWake();
    EXPECT_EQ(d.path(), "full");
    EXPECT_EQ(d.wm->scene.size(), d.fb->BufBytes().size());
    EXPECT_EQ(d.wm->wallpaper.size(), d.fb->BufBytes().size());
}

// A 0 × 0 buffer has no bytes, so render() finds the empty scene already of equal size and leaves
// it empty, which hasScene() rejects.
TEST(Compose, AnEmptyScreenComposesNothing) {
    auto fb = std::shared_ptr<framebuffer::FB>(framebuffer::FB::NewOffscreen(0, 0));
    auto wm = WM::New(fb);
    base::MutexLock lock(wm->mu);
    wm->render();
    wm->markDirty(kDirtyHUD);
    wm->compositorOnWake();
    (void)wm->compositorOnTick();
    wm->renderDamage(Rect{0, 0, 10, 10}, "anim");
    EXPECT_TRUE(wm->scene.empty());
    EXPECT_FALSE(wm->hasScene());
}

TEST(Compose, TheWallpaperIsDrawnOncePerTheme) {
    // A marker the wallpaper copy holds survives every compose until the theme changes.
    constexpr Color kMarker = 0x12345678, kScribble = 0x9abcdef0;
    TestDesk d;
    base::MutexLock lock(d.wm->mu);
    d.wm->render();
    EXPECT_EQ(d.wm->wallThemeDrew, 0);
    ASSERT_EQ(d.wm->wallpaper.size(), d.fb->BufBytes().size());
    auto mark = [&d](std::vector<uint8_t>& buf, Color c) {
        std::memcpy(buf.data() + static_cast<size_t>(470 * d.fb->Stride() + 5 * 4), &c, 4);
    };
    mark(d.wm->wallpaper, kMarker);
    // Spoils the back buffer only, so finding the marker there afterwards shows it was copied from
    // the wallpaper.
    d.fb->PutPixel(5, 470, kScribble);

    d.wm->render();
    EXPECT_EQ(d.at(d.wm->wallpaper, 5, 470), kMarker);
    EXPECT_EQ(d.pixel(5, 470), kMarker);

    d.wm->wallTheme = 2;
    d.fb->PutPixel(5, 470, kScribble);
    d.wm->render();
    EXPECT_EQ(d.wm->wallThemeDrew, 2);
    EXPECT_NE(d.at(d.wm->wallpaper, 5, 470), kMarker);

    // The marker survives again because wallThemeDrew now equals wallTheme.
    mark(d.wm->wallpaper, kMarker);
    d.wm->render();
    EXPECT_EQ(d.at(d.wm->wallpaper, 5, 470), kMarker);
}

TEST(Compose, PresentsAdjustThePace) {
    TestDesk d;
    base::MutexLock lock(d.wm->mu);
    const struct {
        int step;
        double frameMs;
        int want;
    } cases[] = {{0, 20.0, 1}, {3, 12.9, 2}, {8, 0.0, 7}};
    for (const auto& c : cases) {
        d.wm->paceStep = c.step;
        {
            base::MutexLock dlock(d.wm->debug.mu);
            d.wm->debug.frameMs = c.frameMs;
        }
        // Takes debug.mu itself, so the block above must have released it.
        d.wm->notePresentComplete();
        EXPECT_EQ(d.wm->paceStep, c.want) << c.step << " " << c.frameMs;
    }
}

TEST(Compose, TheClockAdvancesWithTheLocalSecond) {
    TestDesk d;
    const base::Time t = base::Date(2026, 12, 28, 9, 5, 7, 0, base::LocalZone());
    d.setWall(t.UnixNano());
    base::MutexLock lock(d.wm->mu);
    EXPECT_EQ(d.wm->clockText(), "09:05:07");
    EXPECT_TRUE(d.wm->advanceClock());
    EXPECT_EQ(d.wm->clock, "09:05:07");
    // One nanosecond short of 09:05:08 the text is unchanged, so nothing advances.
    d.setWall(t.UnixNano() + 999'999'999);
    EXPECT_FALSE(d.wm->advanceClock());
    d.setWall(t.UnixNano() + 1'000'000'000);
    EXPECT_TRUE(d.wm->advanceClock());
    EXPECT_EQ(d.wm->clock, "09:05:08");
}

}  // namespace
}  // namespace zelko::wm
