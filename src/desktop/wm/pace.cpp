/*
 * Decides how often the compositor presents and which animated windows are due. adjustPace moves a
 * rung by the cost of a present, and paceStep sets the spacing of presents during a drag.
 * animatedDamage gathers the windows whose period has passed, and markAnimatedPainted must follow
 * the paint with the painted rectangle, or those windows stay due.
 */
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
    // Written as a negation so that not-a-number also lands here and gives 13.
    if (!(r > 0)) {
        return best;
    }
    // The cap keeps infinity from making all distances equal, which would leave 13 as the answer.
    // At 1e18 doubles are 128 apart, still fine enough for 610 to win.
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

// At rung 4 (89 ms), 89.4 rounds to 89 and stays, while 89.5 rounds to 90, snaps to 144 and gives
// rung 5. Not-a-number and large times take the top rung before the cast, which could not hold
// them.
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
    return fiboPaceDuration(paceStep);
}

// During a drag `moved` plays no part; time alone decides.
bool WM::shouldPresent(bool moved) {
    if (needsFullCompose() != 0) {
        return true;
    }
    const std::chrono::nanoseconds since = now() - lastPresent;
    if (dragging) {
        return since >= presentPeriod();
    }
    // Pointer-only presents are at least one bottom rung apart.
    return moved && since >= fiboPaceDuration(0);
}

// Zero means that no animated window has a rate of its own.
std::chrono::nanoseconds WM::fastestGamePeriod() const {
    std::chrono::nanoseconds fastest{0};
    for (const WinPtr& w : wins) {
        if (w->Animated && w->AnimHz > 0) {
            const std::chrono::nanoseconds p = animPeriod(*w);
            if (fastest == std::chrono::nanoseconds::zero() || p < fastest) {
                fastest = p;
            }
        }
    }
    return fastest;
}

Rect WM::animatedDamage() {
    if (dragging) {
        return Rect{};
    }
    const base::MonoTime t = now();
    Rect due{};
    for (const WinPtr& w : wins) {
        if (!w->Animated) {
            continue;
        }
        // Animations without a rate of their own pause while the pointer is busy.
        if (w->AnimHz < 1 && t - lastPtrActivity < paceAnimDefault) {
            continue;
        }
        if (t - w->lastAnim < animPeriod(*w)) {
            continue;
        }
        // Stamping a window with nothing new puts off the next question to its hook by a whole
        // period. A window with shownInPart set is due without asking.
        if (!w->shownInPart && w->NeedsRedraw && !w->NeedsRedraw()) {
            w->lastAnim = t;
            continue;
        }
        due = unionDmg(due, windowOuter(*w, fb->W(), fb->H()));
    }
    return due;
}

void WM::markAnimatedPainted(Rect r) {
    const base::MonoTime t = now();
    // A window the paint showed only in part has not had its frame.
    for (const WinPtr& w : wins) {
        if (w->Animated && rectHolds(r, windowOuter(*w, fb->W(), fb->H()))) {
            w->lastAnim = t;
        }
    }
}

}  // namespace zelko::wm
