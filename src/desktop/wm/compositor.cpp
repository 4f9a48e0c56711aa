// The compositor task and its paint paths.

#include "desktop/wm/wm.h"

namespace zelko::wm {

void WM::compositorLoop(base::CancelToken&) {}
void WM::compositorOnWake() {}
std::chrono::nanoseconds WM::compositorOnTick() {
    return {};
}
void WM::present(bool) {}
bool WM::tryWindowDamageFastPath() {
    return false;
}
void WM::renderDamage(Rect, const std::string&) {}
void WM::renderClockTick() {}
void WM::renderPointer() {}
void WM::drawRegionEx(Rect, int) {}
void WM::drawChromeIn(Rect) {}
std::vector<chromePanel> WM::chromePanels() {
    return {};
}
void WM::copyRectFrom(const std::vector<uint8_t>&, Rect) {}
void WM::copyRectTo(std::vector<uint8_t>&, Rect) {}
Rect WM::homeRect() const {
    return {};
}
Rect WM::sysHUDRect() const {
    return {};
}
std::pair<int, int> WM::sysHUDBoxSize() {
    return {};
}
Rect WM::taskbarRect() const {
    return {};
}
Rect WM::searchRect() {
    return {};
}
Rect WM::menuBarRect() const {
    return {};
}
void WM::drawCursorArrow(framebuffer::FB&, int, int) {}

}  // namespace zelko::wm
