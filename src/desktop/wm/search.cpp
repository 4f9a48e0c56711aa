// The search overlay.

#include "desktop/wm/wm.h"

namespace zelko::wm {

std::vector<App> WM::searchResults() {
    return {};
}
void WM::searchKey(uint16_t, uint16_t, int32_t) {}
void WM::closeSearch() {}
void WM::drawSearch() {}
void WM::logSearchState() {}

}  // namespace zelko::wm
