// Window frames, soft shadows and dragging.

#include "desktop/wm/wm.h"

namespace zelko::wm {

void WM::drawWindow(int, Window&) {}
draw::Surface WM::titleBarSurface(const Window&, bool) {
    return {};
}
void WM::roundTopCorners(draw::Surface&, int) {}
void WM::drawSoftShadow(int, int, int, int, int, int) {}
void WM::clampWindowPos(Window&) {}
void WM::beginDrag() {}
void WM::renderDrag() {}
void WM::drawDragRegion(Rect, int) {}
void WM::compositorEndDrag() {}
void WM::captureDragPixmap(Window&) {}
bool WM::blitDragPixmap(Window&) {
    return false;
}
void WM::buildDragUnderlay(int) {}
void WM::restoreDragUnderlay(Rect, int) {}
bool WM::dragPixmapUsable(const Window&) const {
    return false;
}
void WM::clearDragPixmap() {}
void WM::notePainted(Rect) {}

}  // namespace zelko::wm
