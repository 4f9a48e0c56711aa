// The pointer state folded from events.

#include <cstdint>

#include "hid/input/input.h"

namespace zelko::input {

namespace {

constexpr uint16_t kBtnLeft = 272, kBtnRight = 273, kBtnMiddle = 274, kBtnTouch = 330;
constexpr uint16_t kAxisX = 0, kAxisY = 1;
// The range of an absolute axis whose device did not say (the virtual tablets' own).
constexpr int64_t kDefaultAbsRange = 32767;

// Below 0 gives 0, above the maximum gives the maximum, in that order.
int clampTo(int64_t v, int max) {
    if (v < 0) v = 0;
    if (v > max) v = max;
    return static_cast<int>(v);
}

// `value` from 0 .. absMax onto 0 .. screenMax, rounded to the nearest; 64-bit so that no
// product overflows.
int64_t scaleAbs(int32_t value, int absMax, int screenMax) {
    const int64_t r = absMax > 0 ? absMax : kDefaultAbsRange;
    return (int64_t{value} * screenMax + r / 2) / r;
}

}  // namespace

void Pointer::Apply(const Event& e) {
    switch (e.Type) {
        case kEvKey:
            if (e.Code == kBtnLeft || e.Code == kBtnTouch) Left = e.Value != 0;
            if (e.Code == kBtnRight) Right = e.Value != 0;
            if (e.Code == kBtnMiddle) Middle = e.Value != 0;
            break;
        case kEvRel:
            if (e.Code == kAxisX) X = clampTo(int64_t{X} + e.Value, MaxX);
            if (e.Code == kAxisY) Y = clampTo(int64_t{Y} + e.Value, MaxY);
            break;
        case kEvAbs:
            if (e.Code == kAxisX) X = clampTo(scaleAbs(e.Value, AbsMaxX, MaxX), MaxX);
            if (e.Code == kAxisY) Y = clampTo(scaleAbs(e.Value, AbsMaxY, MaxY), MaxY);
            break;
        default:
            break;
    }
}

}  // namespace zelko::input
