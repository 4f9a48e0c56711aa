#include <gtest/gtest.h>

#include <vector>

#include "hid/input/input.h"

namespace zelko::input {
namespace {

constexpr uint16_t BTN_LEFT = 272, BTN_RIGHT = 273, BTN_MIDDLE = 274, BTN_TOUCH = 330;

// A 1024×768 screen with the pointer at its centre.
Pointer centred(int absMaxX = 0, int absMaxY = 0) {
    Pointer p;
    p.MaxX = 1023;
    p.MaxY = 767;
    p.X = 512;
    p.Y = 384;
    p.AbsMaxX = absMaxX;
    p.AbsMaxY = absMaxY;
    return p;
}

TEST(PointerApply, Position) {
    struct Case {
        const char* what;
        int absMaxX, absMaxY;
        std::vector<Event> events;
        int wantX, wantY;
    } cases[] = {
        {"relative motion adds", 0, 0, {{kEvRel, 0, 10}, {kEvRel, 1, -20}}, 522, 364},
        {"relative motion stops at the edges",
         0,
         0,
         {{kEvRel, 0, -5000}, {kEvRel, 1, 5000}},
         0,
         767},
        {"no overflow past the largest value",
         0,
         0,
         {{kEvRel, 0, 2147483647}, {kEvRel, 0, 2147483647}, {kEvRel, 1, -2147483647 - 1}},
         1023,
         0},
        {"unknown range scales from 0..32767", 0, 0, {{kEvAbs, 0, 32767}, {kEvAbs, 1, 0}}, 1023, 0},
        {"unknown range, the middle", 0, 0, {{kEvAbs, 0, 16384}, {kEvAbs, 1, 16384}}, 512, 384},
        {"negative absolute gives 0", 0, 0, {{kEvAbs, 0, -100}, {kEvAbs, 1, -1}}, 0, 0},
        {"beyond the range is clamped",
         4095,
         4095,
         {{kEvAbs, 0, 9000}, {kEvAbs, 1, 4095}},
         1023,
         767},
        // (2048×1023 + 2047) / 4095 = 512, (1000×767 + 2047) / 4095 = 187
        {"device range, rounded", 4095, 4095, {{kEvAbs, 0, 2048}, {kEvAbs, 1, 1000}}, 512, 187},
        {"a negative device range counts as unknown", -5, 0, {{kEvAbs, 0, 32767}}, 1023, 384},
        {"other codes and types change nothing",
         0,
         0,
         {{kEvRel, 8, 3}, {kEvAbs, 0x18, 5}, {kEvSyn, 0, 0}, {4, 4, 7}, {kEvKey, 30, 1}},
         512,
         384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pointer p = centred(c.absMaxX, c.absMaxY);
        for (const Event& e : c.events) p.Apply(e);
        EXPECT_EQ(p.X, c.wantX);
        EXPECT_EQ(p.Y, c.wantY);
        EXPECT_FALSE(p.Left || p.Right || p.Middle);
    }
}

TEST(PointerApply, Buttons) {
    Pointer p = centred();
    p.Apply({kEvKey, BTN_TOUCH, 1});
    EXPECT_TRUE(p.Left);
    p.Apply({kEvKey, BTN_TOUCH, 0});
    EXPECT_FALSE(p.Left);
    p.Apply({kEvKey, BTN_LEFT, 2});  // autorepeat counts as held
    p.Apply({kEvKey, BTN_RIGHT, 1});
    p.Apply({kEvKey, BTN_MIDDLE, 1});
    EXPECT_TRUE(p.Left && p.Right && p.Middle);
    p.Apply({kEvKey, BTN_RIGHT, 0});
    EXPECT_TRUE(p.Left && !p.Right && p.Middle);
    // A button code under another type is no button.
    p.Apply({kEvRel, BTN_LEFT, 0});
    EXPECT_TRUE(p.Left);
    EXPECT_EQ(p.X, 512);
}

}  // namespace
}  // namespace zelko::input
