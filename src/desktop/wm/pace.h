#pragma once

// The pace ladder: nine frame periods of the Fibonacci sequence on which every pacing
// decision of the compositor, and a few periods the desktop borrows, are taken. A pace step
// (an index into the ladder) follows the measured cost of each present, one rung at a time.

#include <array>
#include <chrono>
#include <cstdint>

namespace zelko::wm {

struct Window;

inline constexpr std::array<int64_t, 9> kPaceLadder = {13, 21, 34, 55, 89, 144, 233, 377, 610};
inline constexpr int kPaceTop = static_cast<int>(kPaceLadder.size()) - 1;

// The ladder value of a rung (clamped to the ladder), in milliseconds and as a duration.
constexpr int64_t fiboPaceMs(int step) {
    return kPaceLadder[static_cast<size_t>(step < 0 ? 0 : step > kPaceTop ? kPaceTop : step)];
}
constexpr std::chrono::nanoseconds fiboPaceDuration(int step) {
    return std::chrono::milliseconds(fiboPaceMs(step));
}

// The package's pace values; a change of the ladder moves them all.
inline constexpr std::chrono::nanoseconds paceInitialTick = fiboPaceDuration(6);  // 233 ms
inline constexpr std::chrono::nanoseconds paceAnimDefault = fiboPaceDuration(6);  // 233 ms
inline constexpr std::chrono::nanoseconds paceLogPtrGap = fiboPaceDuration(7);    // 377 ms
inline constexpr std::chrono::nanoseconds paceLogSkipGap = fiboPaceDuration(8);   // 610 ms
inline constexpr std::chrono::nanoseconds paceRateWindow = fiboPaceDuration(8);   // 610 ms
inline constexpr int64_t paceLogComposeMs = fiboPaceMs(2);                        // 34
inline constexpr int pacePointerBox = static_cast<int>(fiboPaceMs(1));            // 21 pixels
inline constexpr std::chrono::nanoseconds PaceSnakeStep = fiboPaceDuration(5);    // 144 ms
inline constexpr std::chrono::nanoseconds PaceLogRefresh = fiboPaceDuration(8);   // 610 ms

// The smallest rung value of at least ms; 610 above every rung.
int64_t SnapPaceUp(int64_t ms);
// The rung value nearest to x rounded half up (ties to the smaller rung); 13 for 0 or less.
int64_t SnapPaceNearest(double x);
// The next pace step after a present that took composeMs: one rung toward SnapPaceUp of it.
int adjustPace(int step, double composeMs);
// A window's animation period: one second over AnimHz, else paceAnimDefault.
std::chrono::nanoseconds animPeriod(const Window& w);

}  // namespace zelko::wm
