// Dragging a window without calling its application while it moves.
//
// 1. beginDrag (input loop): the window's content as last composed is captured from the
//    scene into a pixmap, and the scene without the window into an underlay.
// 2. renderDrag (compositor, one per present): the union of the old and new outer rectangles
//    is restored from the underlay, and the shadow, the title bar and the pixmap drawn over
//    it. A step allocates nothing: both buffers are kept from the preparation.
// 3. compositorEndDrag (compositor, after the release): the touched area is recomposed
//    once, with the application's own drawing.

#include <cstring>

#include "desktop/wm/wm.h"

namespace zelko::wm {

namespace {

size_t pixOff(int x, int y, size_t stride) {
    return static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
}

}  // namespace

bool WM::sceneMatchesFB() const {
    // A scale change replaces the back buffer; the scene keeps the old size until the next
    // full compose, and nothing may copy between the two meanwhile.
    return !scene.empty() && scene.size() == fb->BufBytes().size();
}

void WM::beginDrag() {
    Window* w = focused();
    if (w == nullptr) return;
    if (!sceneMatchesFB()) {
        // The compositor's wake composes the screen first, then prepares the drag.
        needSceneForDrag = true;
        wakeCompositor();
        return;
    }
    captureDragPixmap(*w);
    buildDragUnderlay(focus);
    dragPrev = windowOuter(*w, fb->W(), fb->H());
}

void WM::captureDragPixmap(Window& w) {
    const bool onScreen = w.X >= 0 && w.Y >= 0 && w.X + w.W <= fb->W() && w.Y + w.H <= fb->H();
    if (w.W <= 0 || w.H <= kTitleH || !sceneMatchesFB() || !onScreen) {
        clearDragPixmap();
        return;
    }
    const size_t rowBytes = static_cast<size_t>(w.W) * 4;
    dragPixW = w.W;
    dragPixH = w.H - kTitleH;
    dragPix.resize(rowBytes * static_cast<size_t>(dragPixH));  // keeps a large enough buffer
    dragBar = std::make_unique<draw::Surface>(titleBarSurface(w, true));

    // NOTE: the full compose draws the HUD box, the dock, the cards and the overlays above
    // the windows. Where the scene shows one over this window, its pixels would travel with
    // the window: the window is drawn alone for them, and the back buffer put back.
    const bool overlaid = chromeOverWindow(w);
    const uint8_t* from = scene.data();
    if (overlaid) {
        drawWindow(focus, w);
        from = fb->BufBytes().data();
    }
    const size_t stride = static_cast<size_t>(fb->Stride());
    for (int i = 0; i < dragPixH; ++i) {
        std::memcpy(dragPix.data() + static_cast<size_t>(i) * rowBytes,
                    from + pixOff(w.X, w.Y + kTitleH + i, stride), rowBytes);
    }
    if (overlaid) copyRectFrom(scene, windowOuter(w, fb->W(), fb->H()));
}

bool WM::chromeOverWindow(const Window& w) {
    const Rect box = w.whole();
    bool overlay = false;
    {
        base::MutexLock lock(debug.mu);
        overlay = debug.showOverlay;
    }
    // The debug overlay's panel stands on the dock's top, 66 rows high.
    const int dockTop = dockTopY();
    const Rect debugBand = overlay ? Rect{0, dockTop - 66, fb->W(), dockTop} : Rect{};
    for (const Rect& r : {sysHUDRect(), taskbarRect(), notifyRect(), searchRect(), debugBand}) {
        if (rectsOverlap(r, box)) return true;
    }
    return false;
}

bool WM::dragPixmapUsable(const Window& w) const {
    return !dragPix.empty() && dragPixW > 0 && dragPixH > 0 && dragBar != nullptr &&
           dragPixW == w.W && w.H == dragPixH + kTitleH &&
           dragPix.size() >= static_cast<size_t>(dragPixW) * static_cast<size_t>(dragPixH) * 4;
}

void WM::clearDragPixmap() {
    dragPix.clear();
    dragPixW = 0;
    dragPixH = 0;
    dragBar.reset();
}

bool WM::blitDragPixmap(Window& w) {
    if (!dragPixmapUsable(w)) return false;
    blendSurface(*dragBar, w.X, w.Y);
    const Rect vis = clampRect(Rect{w.X, w.Y + kTitleH, w.X + w.W, w.Y + w.H}, fb->W(), fb->H());
    if (valid(vis)) {
        uint8_t* buf = fb->BufBytes().data();
        const size_t stride = static_cast<size_t>(fb->Stride());
        const size_t pixStride = static_cast<size_t>(dragPixW) * 4;
        const size_t n = static_cast<size_t>(vis.x1 - vis.x0) * 4;
        for (int y = vis.y0; y < vis.y1; ++y) {
            std::memcpy(buf + pixOff(vis.x0, y, stride),
                        dragPix.data() + pixOff(vis.x0 - w.X, y - w.Y - kTitleH, pixStride), n);
        }
    }
    const Rect box = clampRect(w.whole(), fb->W(), fb->H());
    fb->MarkDirtyRect(box.x0, box.y0, box.x1, box.y1);
    return true;
}

void WM::buildDragUnderlay(int i) {
    if (!sceneMatchesFB() || i < 0 || i >= static_cast<int>(wins.size())) {
        dragUnder.clear();
        return;
    }
    dragUnder.assign(scene.begin(), scene.end());  // keeps a large enough buffer
    const Rect o = windowOuter(*wins[static_cast<size_t>(i)], fb->W(), fb->H());
    if (!valid(o)) return;
    // Recompose o without the window, keep it, and put the back buffer back as it was.
    // NOTE: the windows that meet o are drawn whole, shadows included, so the put back covers
    // all they painted (dragTouched), not only o: a shadow drawn twice outside o would stay.
    dragTouched = Rect{};
    restoreDragUnderlay(o, i);
    copyRectTo(dragUnder, o);
    copyRectFrom(scene, unionDmg(o, dragTouched));
}

void WM::restoreDragUnderlay(Rect r, int skip) {
    // Unlike a region recompose, the cards lie below the windows and the HUD box is left out.
    ensureWallpaper();
    copyRectFrom(wallpaper, r);
    drawChromeIn(r);
    if (regionHitsNotify(r)) drawNotifications();
    for (int j = 0; j < static_cast<int>(wins.size()); ++j) {
        Window& w = *wins[static_cast<size_t>(j)];
        if (j != skip && rectsOverlap(windowOuter(w, fb->W(), fb->H()), r)) drawWindow(j, w);
    }
}

void WM::renderDrag() {
    Window* w = focused();
    if (w == nullptr) return;
    if (!sceneMatchesFB()) {
        render();
        return;
    }
    const Rect cur = windowOuter(*w, fb->W(), fb->H());
    const Rect r = unionDmg(dragPrev, cur);
    if (!valid(r)) return;
    lastPresent = now();
    renderDamage(r, "drag");
    dragPrev = cur;
}

void WM::drawDragRegion(Rect r, int i) {
    if (!sceneMatchesFB() || dragUnder.size() != scene.size()) {
        drawRegionEx(r, -1);
        return;
    }
    dragTouched = Rect{};
    const Rect hud = sysHUDRect();
    const bool hitsHUD = rectsOverlap(hud, r);
    const Rect f = hitsHUD ? unionDmg(r, hud) : r;
    copyRectFrom(dragUnder, f);
    notePainted(f);

    // The shadow stays inside the restored rectangle, whatever way this ends.
    struct clipScope {
        Rect& clip;
        ~clipScope() { clip = Rect{}; }
    } scope{shadowClip};
    shadowClip = f;
    if (i >= 0 && i < static_cast<int>(wins.size())) {
        Window& w = *wins[static_cast<size_t>(i)];
        if (dragPixmapUsable(w)) {
            drawSoftShadow(w.X, w.Y, w.X + w.W, w.Y + w.H, kShadowMargin, kShadowStrength);
            blitDragPixmap(w);
        } else {
            drawWindow(i, w);
        }
    }
    if (hitsHUD) drawSysHUD();
}

void WM::compositorEndDrag() {
    postDragRepair = false;
    if (Window* w = focused(); w != nullptr && sceneMatchesFB()) {
        const Rect r = unionDmg(dragPrev, windowOuter(*w, fb->W(), fb->H()));
        if (valid(r)) {
            // A region recompose: the application draws again, and the whole dirty box goes out.
            renderDamage(r, "part");
            return;
        }
    }
    markDirty(kDirtyWin | kDirtyCur);
    render();
}

}  // namespace zelko::wm
