// Context menus.

#include "desktop/wm/wm.h"

namespace zelko::wm {

void WM::openContextMenu(int, int) {}
void WM::spawnContextMenu(int, int, std::vector<ContextMenuItem>) {}
std::vector<ContextMenuItem> WM::desktopMenuItems(int, int) {
    return {};
}
std::vector<ContextMenuItem> WM::backgroundMenuItems() {
    return {};
}
std::vector<ContextMenuItem> WM::kivMenuItems() {
    return {};
}
std::vector<ContextMenuItem> WM::networkMenuItems() {
    return {};
}

}  // namespace zelko::wm
