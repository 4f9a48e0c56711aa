// Buffered windows: the double-buffered surface and the renderer tasks.

#include "desktop/wm/buffered.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {

void WM::startRendererLocked(const WinPtr&) {}
void WM::stopRendererLocked(Window&) {}
void WM::resizeSurfaceLocked(Window&) {}
winSurface::winSurface(int, int) {}
void winSurface::resize(int, int) {}
void winSurface::render(const std::function<void(Canvas&)>&) {}
bool winSurface::present(framebuffer::FB&, int, int) {
    return false;
}
std::pair<int, int> winSurface::size() const {
    return {};
}
bool winSurface::drawn() const {
    return false;
}

}  // namespace zelko::wm
