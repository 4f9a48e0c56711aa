// The home screen, the wallpapers, the menu bar and the HUD.

#include "desktop/wm/colors.h"
#include "desktop/wm/sysinfo.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {

void WM::drawWallpaper() {}
void WM::paintHorizonGlow(int, Color, Color, Color) {}
void WM::drawHome() {}
void WM::drawHomeIn(Rect) {}
void WM::drawHomeTile(int) {}
Rect WM::tileOuterRect(int) const {
    return {};
}
int WM::tileRows() const {
    return 0;
}
std::string WM::greetText() const {
    return {};
}
Rect WM::greetRect() const {
    return {};
}
void WM::drawGreeting() {}
void WM::drawMenuBar() {}
void WM::drawSysHUD() {}
bool WM::menuBarPress(int, int) {
    return false;
}
bool WM::homeTilePress(int, int) {
    return false;
}
void WM::deskKey(uint16_t) {}
framebuffer::Color tileColor(const std::string&, int) {
    return 0;
}
int sysCPU() {
    return 0;
}
std::string sysUptime() {
    return {};
}
bool sysOnline() {
    return false;
}
std::string sysIP() {
    return {};
}
std::string sysDNS() {
    return {};
}
std::pair<int, bool> sysBattery() {
    return {-1, false};
}

}  // namespace zelko::wm
