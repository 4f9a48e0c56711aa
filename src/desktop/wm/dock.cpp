// The dock, the taskbar and launching applications.

#include "desktop/wm/wm.h"

namespace zelko::wm {

void WM::Launch(const std::string&) {}
void WM::LaunchUnderLock(const std::string&) {}
void WM::openApp(const App&) {}
int WM::appWindowIndex(const std::string&) const {
    return 0;
}
int WM::appMinimizedIndex(const std::string&) const {
    return 0;
}
bool WM::appHasWindow(const std::string&) const {
    return false;
}
void WM::restoreMinimized(int) {}
bool WM::taskbarPress(int, int) {
    return false;
}
void WM::drawTaskbar() {}
void WM::drawHints() {}
dockGeometry WM::dockGeom() const {
    return {};
}
int WM::dockTopY() const {
    return 0;
}
int WM::dockStripH() const {
    return 0;
}

}  // namespace zelko::wm
