// The compositor task and its paint paths. Every wake and every tick takes the cheapest path
// that covers what changed: a full compose, one damage rectangle recomposed from the
// wallpaper, the clock strip, a pointer-only restore from the scene, or a drag step.
//
// Lock order as in wm.h: the window manager's lock is held by every handler here; the
// telemetry lock is taken inside it for short moments and never across a paint or a wake.

#include <algorithm>
#include <cstring>

#include "base/fmt.h"
#include "desktop/wm/colors.h"
#include "desktop/wm/pace.h"
#include "desktop/wm/wm.h"
#include "graphics/draw/text.h"
#include "graphics/font/ttf.h"

namespace zelko::wm {

namespace {

constexpr int kMenuBarH = 24;  // the menu bar strip; the HUD box starts below it

// Home tile grid: the first row's top, a tile cell's width and height, and the margins.
constexpr int kHomeTop = 96, kHomeCellW = 98, kHomeCellH = 104;
constexpr int kRingMargin = 3;
constexpr int kHomeRightPad = 30, kHomeBottomPad = 186;

// The search overlay: its width, one result row, and the room of the query line.
constexpr int kSearchW = 320, kSearchRowH = 20, kSearchQueryH = 50;

Rect toRect(framebuffer::Box b) {
    return Rect{b.x0, b.y0, b.x1, b.y1};
}

void flushRect(framebuffer::FB& fb, const Rect& r) {
    fb.FlushRect(r.x0, r.y0, r.x1, r.y1);
}

// For the life of a paint that shows only `shown` of what it draws.
class partialShowScope {
  public:
    partialShowScope(Rect& slot, Rect shown) : slot_(slot) { slot_ = shown; }
    ~partialShowScope() { slot_ = Rect{}; }
    partialShowScope(const partialShowScope&) = delete;
    partialShowScope& operator=(const partialShowScope&) = delete;

  private:
    Rect& slot_;
};

}  // namespace

// --- The task ------------------------------------------------------------------------------

void WM::compositorLoop(base::CancelToken& done) {
    // A cancel must end the wait below at once, not at the next tick.
    const base::CancelToken::CallbackId onCancel = done.OnCancel([this] { wakeCompositor(); });
    base::MonoTime deadline = now() + paceInitialTick;
    {
        base::MutexLock lock(mu);
        render();
    }
    while (!done.IsCanceled()) {
        // A due tick goes first, so that a stream of wakes cannot starve the ticker.
        const base::Duration left = deadline - now();
        bool tick = left <= base::Duration::zero();
        if (!tick) {
            const base::Received<int> got = compWake.RecvFor(left);
            if (got.status == base::RecvStatus::Closed || done.IsCanceled()) {
                break;
            }
            tick = got.status == base::RecvStatus::Timeout;
        }
        base::MutexLock lock(mu);
        if (tick) {
            std::chrono::nanoseconds period = compositorOnTick();
            if (period <= std::chrono::nanoseconds::zero()) {
                period = paceInitialTick;
            }
            deadline = now() + period;
        } else {
            compositorOnWake();
            // A card the wake painted on its way in is followed by the slide's ticks, not by
            // the idle tick up to a second away.
            if (!notifSettled) deadline = std::min(deadline, now() + paceAnimDefault);
        }
    }
    done.RemoveCallback(onCancel);
}

void WM::compositorOnWake() {
    // 1. A burst of wakes costs one paint.
    while (compWake.RecvFor(base::Duration::zero()).ok()) {
    }
    const bool moved = pendingPtrSyn;
    pendingPtrSyn = false;

    // 2. A drag that began before the first full compose is prepared now.
    if (needSceneForDrag) {
        needSceneForDrag = false;
        render();
        if (dragging && focus >= 0 && focus < static_cast<int>(wins.size())) {
            Window& w = *wins[static_cast<size_t>(focus)];
            captureDragPixmap(w);
            buildDragUnderlay(focus);
            dragPrev = windowOuter(w, fb->W(), fb->H());
        }
    }

    // 3. The end of a drag repairs what the steps left.
    if (postDragRepair) {
        compositorEndDrag();
        return;
    }

    // 4. Window damage alone.
    if (tryWindowDamageFastPath()) {
        return;
    }

    // 5. Anything else but the pointer composes; the pointer alone is a present.
    const uint32_t bits = peekDirty();
    if ((bits & ~kDirtyCur) != 0) {
        if (!dirtyIsClockChrome(bits) || !hasScene()) {
            render();
        } else {
            renderClockTick();
        }
    } else if (moved) {
        present(true);
    }
}

std::chrono::nanoseconds WM::compositorOnTick() {
    // 1. Drag steps are painted by the wakes.
    if (dragging) {
        return presentPeriod();
    }

    // 2. Expired notification cards.
    if (pruneNotifs()) {
        markDirty(kDirtyNotify);
        render();
        return paceInitialTick;
    }

    // 3. A card slides in or out, or was last painted on its way.
    if (notifyAnimating() || !notifSettled) {
        const Rect n = notifyRect();
        if (valid(n) && hasScene()) {
            renderDamage(n, "notify");
        } else {
            render();
        }
        return paceAnimDefault;
    }

    // 4. Animation frames that are due.
    const Rect anim = animatedDamage();
    if (valid(anim)) {
        std::chrono::nanoseconds period = presentPeriod();
        const std::chrono::nanoseconds game = fastestGamePeriod();
        if (game > std::chrono::nanoseconds::zero()) {
            period = std::min(period, game);
        }
        if (hasScene()) {
            renderDamage(anim, "anim");
            if (advanceClock()) {
                renderClockTick();
            }
        } else {
            render();
        }
        markAnimatedPainted(anim);
        return period;
    }

    // 5. Idle: the clock, and whatever dirt no wake has painted yet.
    const bool changed = advanceClock();
    uint32_t bits = peekDirty();
    if (changed || (bits != 0 && (bits & ~(kDirtyHUD | kDirtyBar)) == 0)) {
        renderClockTick();
        bits = peekDirty();
    }
    if (bits != 0 && !tryWindowDamageFastPath()) {
        render();
    }
    const std::chrono::nanoseconds game = fastestGamePeriod();
    if (game > std::chrono::nanoseconds::zero()) {
        return game;
    }
    // The clock text changes at the second boundary of the wall clock.
    return std::chrono::seconds(1) - std::chrono::nanoseconds(wallNow().Nanosecond());
}

// --- Paint paths ---------------------------------------------------------------------------

void WM::present(bool moved) {
    if (!shouldPresent(moved)) {
        return;
    }
    const uint32_t bits = peekDirty();
    if ((bits & ~kDirtyCur) != 0) {
        lastPresent = now();
        if (dirtyIsClockChrome(bits) && hasScene()) {
            renderClockTick();
        } else {
            render();
        }
        return;
    }
    if (dragging) {
        clearDirty();
        lastPtrActivity = now();
        renderDrag();
        return;
    }
    if (moved) {
        clearDirty();
        lastPresent = now();
        lastPtrActivity = lastPresent;
        renderPointer();
    }
}

bool WM::tryWindowDamageFastPath() {
    if (dragging || !hasScene() || !windowsOnlyDamage()) {
        return false;
    }
    swapWinDamage(damaged);
    // Duplicates included: each report is one frame of its window.
    for (const WinPtr& w : damaged) {
        renderDamage(windowOuter(*w, fb->W(), fb->H()), "anim");
    }
    // The windows are let go here, under the window manager's lock only.
    damaged.clear();
    clearDirty();
    if (advanceClock()) {
        renderClockTick();
    }
    return true;
}

void WM::renderDamage(Rect r, const std::string& label) {
    r = clampRect(r, fb->W(), fb->H());
    if (!valid(r)) {
        return;
    }
    if (!hasScene()) {
        render();
        return;
    }
    const bool drag = label == "drag";
    const bool anim = label == "anim";
    const Rect hud = sysHUDRect();
    const bool hitsHUD = rectsOverlap(hud, r);

    // 1. and 2. Recompose the rectangle. Windows are drawn whole, and animation and drag steps
    // show only the rectangle (with the HUD box it hits).
    const base::MonoTime t0 = now();
    fb->HideCursor();
    {
        Rect showing{};
        if (anim) showing = hitsHUD ? unionDmg(r, hud) : r;
        if (drag) showing = r;
        const partialShowScope partial(partialShow, showing);
        if (drag && focus >= 0 && focus < static_cast<int>(wins.size())) {
            drawDragRegion(r, focus);
        } else {
            drawRegionEx(r, -1);
        }
    }
    // 3. The search overlay stays on top of what was recomposed under it.
    if (searchOpen && rectsOverlap(searchRect(), r)) {
        drawSearch();
    }

    // 4. and 5. Save what was painted; a damaged HUD box was recomposed whole.
    Rect saved = r;
    if (drag && valid(dragTouched)) {
        saved = unionDmg(r, dragTouched);
    }
    copyRectTo(scene, saved);
    if (!drag && hitsHUD) {
        copyRectTo(scene, hud);
    }

    // 6. The pointer over it.
    const auto [px, py] = showPointer();

    // 7. Animation and drag steps show only what they painted and the two pointer boxes.
    if (anim || drag) {
        fb->DiscardDirty();
        const Rect shown = anim && hitsHUD ? unionDmg(saved, hud) : saved;
        flushRect(*fb, shown);
        flushRect(*fb, toRect(fb->CursorDirtyBox(px, py)));
        flushRect(*fb, toRect(fb->CursorDirtyBox(cx, cy)));
    } else {
        fb->Flush();
    }

    // 8. Telemetry.
    endPresent(label, t0, kDirtyWin);
    if (wmLogEnabled()) {
        logPresent(label, t0, base::Sprintf("dmg=%dx%d", r.x1 - r.x0, r.y1 - r.y0));
    }
}

void WM::renderClockTick() {
    if (!hasScene()) {
        render();
        return;
    }
    const base::MonoTime t0 = now();
    fb->HideCursor();
    const Rect h = sysHUDRect();
    {
        const partialShowScope partial(partialShow, h);
        drawRegionEx(h, -1);
    }
    copyRectTo(scene, h);
    clearClockDirty();
    const auto [px, py] = showPointer();
    fb->DiscardDirty();
    flushRect(*fb, h);
    if (px != cx || py != cy) {
        flushRect(*fb, toRect(fb->CursorDirtyBox(px, py)));
    }
    flushRect(*fb, toRect(fb->CursorDirtyBox(cx, cy)));
    endPresent("clock", t0, kDirtyHUD);
    if (wmLogEnabled()) {
        logPresent("clock", t0, "hud+bar");
    }
}

void WM::renderPointer() {
    if (!hasScene()) {
        render();
        return;
    }
    const base::MonoTime t0 = now();
    const int px = prevPtrX, py = prevPtrY;
    fb->HideCursor();
    // The two boxes also wipe what was drawn over the scene since, the old pointer included.
    Rect restore{};
    if (px != cx || py != cy) {
        restore =
            unionDmg(cursorDmg(px, py, fb->W(), fb->H()), cursorDmg(cx, cy, fb->W(), fb->H()));
        copyRectFrom(scene, restore);
    }
    showPointer();
    fb->DiscardDirty();
    if (valid(restore)) {
        flushRect(*fb, restore);
    }
    flushRect(*fb, toRect(fb->CursorDirtyBox(cx, cy)));
    endPresent("ptr", t0, kDirtyCur);
    if (wmLogEnabled()) {
        int dx = 0, dy = 0;
        {
            base::MutexLock lock(debug.mu);
            dx = debug.lastSynDX;
            dy = debug.lastSynDY;
        }
        logPresent("ptr", t0, base::Sprintf("Δ(%+d,%+d)", dx, dy));
    }
}

// --- Region recompose ------------------------------------------------------------------------

void WM::drawRegionEx(Rect r, int skip) {
    ensureWallpaper();
    copyRectFrom(wallpaper, r);
    drawChromeIn(r);
    drawWindowsOver(r, skip);
    // The HUD box is always drawn above the windows, so a damaged one is recomposed whole.
    const Rect h = sysHUDRect();
    if (rectsOverlap(h, r)) {
        copyRectFrom(wallpaper, h);
        drawChromeIn(h);
        drawWindowsOver(h, skip);
        drawSysHUD();
    }
    if (regionHitsNotify(r)) {
        drawNotifications();
    }
}

void WM::drawWindowsOver(const Rect& r, int skip) {
    // Whole windows, not clipped to r: a window's Draw paints its whole content. Their shadows
    // are: outside r they would blend a second time over the shadows already there.
    const Rect clip = shadowClip;
    shadowClip = r;
    for (size_t i = 0; i < wins.size(); i++) {
        if (static_cast<int>(i) != skip &&
            rectsOverlap(windowOuter(*wins[i], fb->W(), fb->H()), r)) {
            drawWindow(static_cast<int>(i), *wins[i]);
        }
    }
    shadowClip = clip;
}

void WM::drawChromeIn(Rect r) {
    if (!valid(r)) {
        return;
    }
    for (const chromePanel& p : panels()) {
        if (rectsOverlap(p.rect(), r)) {
            p.draw(r);
        }
    }
}

std::vector<chromePanel> WM::chromePanels() {
    return panels();
}

const std::vector<chromePanel>& WM::panels() {
    // Built once: the table's functions only read the window manager's state when called.
    if (panelTable.empty()) {
        panelTable = {
            {"desktop.icons", 5, [this]() REQUIRES(mu) { return homeRect(); },
             [this](const Rect& r) REQUIRES(mu) { drawHomeIn(r); }},
            {"welcome.onboard", 6, [this]() REQUIRES(mu) { return greetRect(); },
             [this](const Rect&) REQUIRES(mu) { drawGreeting(); }},
            {"shell.dock", 35, [this]() REQUIRES(mu) { return taskbarRect(); },
             [this](const Rect&) REQUIRES(mu) {
                 drawTaskbar();
                 drawHints();
             }},
            {"shell.menubar", 39, [this] { return menuBarRect(); },
             [this](const Rect&) REQUIRES(mu) {
                 copyRectFrom(wallpaper, menuBarRect());
                 drawMenuBar();
             }},
        };
    }
    return panelTable;
}

void WM::copyRectFrom(const std::vector<uint8_t>& buf, Rect r) {
    // RestoreRegion cuts r to the screen and copies no row past the end of buf.
    fb->RestoreRegion(buf, r.x0, r.y0, r.x1, r.y1);
}

void WM::copyRectTo(std::vector<uint8_t>& buf, Rect r) {
    r = clampRect(r, fb->W(), fb->H());
    if (!valid(r)) {
        return;
    }
    const std::span<const uint8_t> back = fb->BufBytes();
    const size_t stride = static_cast<size_t>(fb->Stride());
    const size_t n = static_cast<size_t>(r.x1 - r.x0) * 4;
    for (int y = r.y0; y < r.y1; y++) {
        const size_t off = static_cast<size_t>(y) * stride + static_cast<size_t>(r.x0) * 4;
        if (off + n > buf.size() || off + n > back.size()) {
            break;
        }
        std::memcpy(buf.data() + off, back.data() + off, n);
    }
}

// --- Panel and overlay rectangles ------------------------------------------------------------

Rect WM::homeRect() const {
    const int rows = std::max(1, tileRows());
    const int n = static_cast<int>(apps.size());
    const int cols = std::max(1, (n + rows - 1) / rows);
    // The selection ring of a tile stands 3 pixels above the tile's square: damage that
    // reaches only the ring must still redraw the tiles.
    return Rect{0, kHomeTop - kRingMargin, std::min(fb->W(), cols * kHomeCellW + kHomeRightPad),
                std::min(fb->H(), rows * kHomeCellH + kHomeBottomPad)};
}

Rect WM::sysHUDRect() const {
    const auto [w, h] = sysHUDBoxSize();
    return Rect{std::max(0, fb->W() - w), kMenuBarH, fb->W(), std::min(fb->H(), h + kMenuBarH)};
}

std::pair<int, int> WM::sysHUDBoxSize() {
    // Measured with fonts of its own: the cached fonts may be in use by a task that draws
    // while the first caller measures.
    static const std::pair<int, int> size = [] {
        constexpr std::pair<int, int> kNoFaces{400, 170};
        std::unique_ptr<draw::Font> f[4];
        const double px[4] = {52, 15, 12, 11};
        for (int i = 0; i < 4; i++) {
            auto made = draw::NewFont(font::PrimaryTTF(), px[i]);
            if (!made.ok()) {
                return kNoFaces;
            }
            f[i] = std::move(*made);
        }
        const int w =
            std::max({draw::Measure(f[0].get(), "88:88:88") + 10,
                      draw::Measure(f[1].get(), "Wed Sep 21") + 2,
                      draw::Measure(f[2].get(), "cpu") + draw::Measure(f[2].get(), "100%") + 96,
                      draw::Measure(f[3].get(), "uptime 888:88:88") + 2}) +
            28;
        // The cpu row and the frame-rate line are both in the 12-pixel face.
        const int h = f[0]->height() + f[1]->height() + 2 * f[2]->height() + f[3]->height() + 31;
        return std::pair<int, int>{w, h};
    }();
    return size;
}

Rect WM::taskbarRect() const {
    const dockGeometry g = dockGeom();
    if (g.w <= 0) {
        return Rect{};
    }
    return Rect{0, std::max(0, g.y), fb->W(), std::min(fb->H(), g.y + g.h)};
}

Rect WM::searchRect() {
    if (!searchOpen) {
        return Rect{};
    }
    const int n = static_cast<int>(searchResults().size());
    const int x = (fb->W() - kSearchW) / 2;
    const int h = kSearchRowH * n;
    const int y = fb->H() / 3 - (h + kSearchQueryH) / 2;
    return Rect{std::max(0, x - 2), std::max(0, y - 2), std::min(fb->W(), x + kSearchW + 2),
                std::min(fb->H(), y + h + kSearchQueryH + 2)};
}

Rect WM::menuBarRect() const {
    return Rect{0, 0, fb->W(), std::min(fb->H(), kMenuBarH)};
}

void WM::drawCursorArrow(framebuffer::FB& target, int x, int y) {
    // Row i of the right-angled arrow is a run of 14 − i pixels from (x, y + i).
    constexpr int kArrowRows = 14;
    for (int i = 0; i < kArrowRows; i++) {
        target.FillRect(x, y + i, kArrowRows - i, 1, kColPointer);
    }
}

}  // namespace zelko::wm
