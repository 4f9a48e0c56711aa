// The dirty-layer bits and the window damage queue, both guarded by the telemetry lock,
// which is always released before the compositor is woken.

#include "desktop/wm/pace.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {

Rect cursorDmg(int x, int y, int w, int h) {
    return Rect{std::max(0, x - pacePointerBox), std::max(0, y - pacePointerBox),
                std::min(w, x + pacePointerBox), std::min(h, y + pacePointerBox)};
}

void WM::markDirty(uint32_t bits) {
    {
        base::MutexLock lock(debug.mu);
        debug.dirtyLayers |= bits;
    }
    wakeCompositor();
}

void WM::wakeCompositor() {
    // A full queue drops the wake: the compositor drains every pending one at once.
    compWake.TrySend(0);
}

uint32_t WM::peekDirty() {
    base::MutexLock lock(debug.mu);
    return debug.dirtyLayers;
}

void WM::clearDirty() {
    base::MutexLock lock(debug.mu);
    debug.dirtyLayers = 0;
}

void WM::clearClockDirty() {
    base::MutexLock lock(debug.mu);
    debug.dirtyLayers &= ~(kDirtyHUD | kDirtyBar);
}

uint32_t WM::consumeDirty() {
    // The queued windows are let go after the lock: the last reference to a window may be
    // here, and its destruction joins its renderer, which may be waiting for this lock.
    std::vector<WinPtr> dropped;
    uint32_t bits = 0;
    {
        base::MutexLock lock(debug.mu);
        bits = debug.dirtyLayers == 0 ? kDirtyAll : debug.dirtyLayers;
        debug.dirtyLayers = 0;
        dropped.swap(winDamage);
    }
    return bits;
}

uint32_t WM::needsFullCompose() {
    return peekDirty() & ~kDirtyCur;
}

bool WM::dirtyIsClockChrome(uint32_t bits) {
    return (bits & ~(kDirtyHUD | kDirtyBar | kDirtyCur)) == 0;
}

void WM::markWindowDamage(const WinPtr& w) {
    {
        base::MutexLock lock(debug.mu);
        winDamage.push_back(w);
        debug.dirtyLayers |= kDirtyWin;
    }
    wakeCompositor();
}

std::vector<WinPtr> WM::drainWinDamage() {
    std::vector<WinPtr> out;
    swapWinDamage(out);
    return out;
}

void WM::swapWinDamage(std::vector<WinPtr>& out) {
    // Cleared before the lock, for the reason consumeDirty gives; the queue takes over the
    // storage of out, so that a steady stream of reports allocates nothing.
    out.clear();
    base::MutexLock lock(debug.mu);
    out.swap(winDamage);
}

bool WM::windowsOnlyDamage() {
    base::MutexLock lock(debug.mu);
    // Queued reports stand for bit 8 even when the end of a paint cleared that bit after a
    // renderer reported, so that the report's own wake still paints it.
    const uint32_t bits = debug.dirtyLayers | kDirtyWin;
    return (bits == kDirtyWin || bits == (kDirtyWin | kDirtyCur)) && !winDamage.empty();
}

}  // namespace zelko::wm
