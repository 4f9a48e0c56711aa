// Composing the whole desktop into the screen and presenting it.

#include "desktop/wm/wm.h"

namespace zelko::wm {

void WM::render() {}
void WM::compose() {}
void WM::ensureWallpaper() {}
bool WM::advanceClock() {
    return false;
}
std::string WM::clockText() const {
    return {};
}
// "15:04:05" of the local clock void WM::notePresentComplete() { return {}; }

}  // namespace zelko::wm
