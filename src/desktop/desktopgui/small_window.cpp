// What every small window starts from.

#include <memory>
#include <string>

#include "desktop/desktopgui/small_apps.h"

namespace zelko::desktopgui::internal {

std::unique_ptr<wm::Window> newFrame(int x, int y, int w, int h, std::string title) {
    auto win = std::make_unique<wm::Window>();
    win->X = x;
    win->Y = y;
    win->W = w;
    win->H = h;
    win->Title = std::move(title);
    return win;
}

}  // namespace zelko::desktopgui::internal
