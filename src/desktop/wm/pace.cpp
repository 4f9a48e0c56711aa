#include "desktop/wm/pace.h"

#include <algorithm>
#include <cmath>

#include "desktop/wm/window.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {

int64_t SnapPaceUp(int64_t ms) {
    for (int64_t v : kPaceLadder) {
        if (v >= ms) {
            return v;
        }
    }
    return kPaceLadder.back();
}

int64_t SnapPaceNearest(double x) {
    // Half up; a value past any rung (or not a number) is far from all but the top.
    const double r = std::floor(x + 0.5);
    int64_t best = kPaceLadder[0];
    if (!(r > 0)) {
        return best;
    }
    const double v = std::min(r, 1e18);
    double bestDist = std::abs(v - static_cast<double>(best));
    for (size_t i = 1; i < kPaceLadder.size(); i++) {
        const double d = std::abs(v - static_cast<double>(kPaceLadder[i]));
        if (d < bestDist) {
            best = kPaceLadder[i];
            bestDist = d;
        }
    }
    return best;
}

int adjustPace(int step, double composeMs) {
    const int64_t current = fiboPaceMs(step);
    const double rounded = std::floor(composeMs + 0.5);
    const int64_t target = std::isnan(rounded) || rounded >= static_cast<double>(kPaceLadder.back())
                               ? kPaceLadder.back()
                               : SnapPaceUp(static_cast<int64_t>(rounded));
    if (current < target) {
        return step < kPaceTop ? step + 1 : step;
    }
    if (step < 1) {
        return step;
    }
    return target < fiboPaceMs(std::min(step, kPaceTop)) ? step - 1 : step;
}

std::chrono::nanoseconds animPeriod(const Window& w) {
    if (w.AnimHz >= 1) {
        return std::chrono::nanoseconds(1'000'000'000 / w.AnimHz);
    }
    return paceAnimDefault;
}

std::chrono::nanoseconds WM::presentPeriod() const {
    return {};
}
bool WM::shouldPresent(bool) {
    return false;
}
std::chrono::nanoseconds WM::fastestGamePeriod() const {
    return {};
}
Rect WM::animatedDamage() {
    return {};
}
void WM::markAnimatedPainted(Rect) {}

}  // namespace zelko::wm
