// Composing the whole desktop into the screen and presenting it: the full paint path, and the
// wallpaper and scene copies that every partial path starts from.

#include <algorithm>

#include "base/fmt.h"
#include "desktop/wm/pace.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {

void WM::render() {
    lastPresent = now();
    const base::MonoTime t0 = lastPresent;
    const uint32_t bits = consumeDirty();
    debug.beginFrame();
    fb->HideCursor();
    compose();
    const std::span<const uint8_t> back = fb->BufBytes();
    if (scene.size() != back.size()) {
        scene.assign(back.size(), 0);
    }
    std::copy(back.begin(), back.end(), scene.begin());
    showPointer();
    debug.incDraw();
    fb->Flush();
    endPresent("full", t0, bits);
    if (wmLogEnabled()) {
        logPresent("full", t0, formatDirtyLayers(bits));
    }
}

void WM::compose() {
    ensureWallpaper();
    const std::span<uint8_t> back = fb->BufBytes();
    std::copy_n(wallpaper.begin(), std::min(back.size(), wallpaper.size()), back.begin());
    fb->MarkDirtyRect(0, 0, fb->W(), fb->H());
    debug.incDraw();
    drawHome();
    drawMarquee();
    debug.incDraw();
    drawMenuBar();
    debug.incDraw();
    for (size_t i = 0; i < wins.size(); i++) {
        drawWindow(static_cast<int>(i), *wins[i]);
        debug.incDraw();
    }
    drawSysHUD();
    drawTaskbar();
    drawHints();
    debug.incDraw();
    drawNotifications();
    drawSearch();
    drawDebugOverlay();
}

void WM::ensureWallpaper() {
    const std::span<const uint8_t> back = fb->BufBytes();
    if (wallpaper.size() == back.size() && wallThemeDrew == wallTheme) {
        return;
    }
    drawWallpaper();
    wallpaper.assign(back.begin(), back.end());
    wallThemeDrew = wallTheme;
}

bool WM::advanceClock() {
    std::string text = clockText();
    if (text == clock) {
        return false;
    }
    clock = std::move(text);
    return true;
}

std::string WM::clockText() const {
    const base::CivilTime t = base::Civil(wallNow());
    return base::Sprintf("%02d:%02d:%02d", t.hour, t.minute, t.second);
}

void WM::notePresentComplete() {
    double ms = 0;
    {
        base::MutexLock lock(debug.mu);
        ms = debug.frameMs;
    }
    paceStep = adjustPace(paceStep, ms);
}

void WM::endPresent(std::string_view path, base::MonoTime t0, uint32_t bits) {
    {
        base::MutexLock lock(debug.mu);
        debug.lastPresentPath.assign(path);
    }
    debug.endFrame(t0, now(), fb->W(), fb->H(), dockStripH(), bits);
    notePresentComplete();
    // The monitor's snapshot follows the windows after every present that may have moved
    // one; a pointer-only present moves none (the pointer is published at each sync).
    if (path != "ptr") publishDebugView();
}

std::pair<int, int> WM::showPointer() {
    const std::pair<int, int> prev{prevPtrX, prevPtrY};
    // A lambda of one pointer is kept inside the std::function: no allocation per frame.
    fb->ShowCursor(cx, cy, [this](framebuffer::FB& f, int x, int y) { drawCursorArrow(f, x, y); });
    prevPtrX = cx;
    prevPtrY = cy;
    return prev;
}

bool WM::hasScene() const {
    // A scene of another size than the back buffer (the display scale changed) is no scene:
    // the next full compose makes it anew.
    return !scene.empty() && scene.size() == fb->BufBytes().size();
}

}  // namespace zelko::wm
