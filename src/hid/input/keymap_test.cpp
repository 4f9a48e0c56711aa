#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "hid/input/input.h"

namespace zelko::input {
namespace {

TEST(RuneWithCaps, ShiftAndCapsLock) {
    struct Case {
        uint16_t code;
        bool shift, caps;
        char32_t want;  // 0: no character
    } cases[] = {
        // Caps Lock inverts Shift for letters...
        {30, false, true, U'A'},
        {30, true, true, U'a'},
        {30, false, false, U'a'},
        {30, true, false, U'A'},
        {50, false, true, U'M'},
        {16, true, true, U'q'},
        // ...and leaves digits and punctuation to Shift.
        {2, false, true, U'1'},
        {2, true, true, U'!'},
        {39, false, true, U';'},
        {39, true, true, U':'},
        {40, true, false, U'"'},
        {41, true, false, U'~'},
        {43, true, false, U'|'},
        {86, false, false, U'\\'},
        {86, true, true, U'|'},
        {57, true, true, U' '},
        // The keypad has no shifted characters: Shift gives the plain one.
        {71, true, false, U'7'},
        {55, true, true, U'*'},
        {98, false, false, U'/'},
        {83, true, false, U'.'},
        // No character: Enter, Tab, Backspace, Escape, an arrow, F1, a code beyond the maps.
        {28, false, false, 0},
        {15, true, false, 0},
        {14, false, true, 0},
        {1, false, false, 0},
        {103, false, false, 0},
        {59, true, true, 0},
        {0xFFFF, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "code " << c.code << " shift " << c.shift << " caps " << c.caps);
        EXPECT_EQ(RuneWithCaps(c.code, c.shift, c.caps), std::make_pair(c.want, c.want != 0));
        if (!c.caps) {
            EXPECT_EQ(Rune(c.code, c.shift), std::make_pair(c.want, c.want != 0));
        }
    }
}

// Every code of the 16-bit range: 64 keys have a plain character, 49 a shifted one of their
// own, and only letters differ under Caps Lock.
TEST(RuneWithCaps, WholeCodeRange) {
    int plain = 0, shifted = 0;
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const auto c = static_cast<uint16_t>(code);
        const auto [p, hasPlain] = Rune(c, false);
        const auto [s, hasShifted] = Rune(c, true);
        EXPECT_EQ(hasPlain, hasShifted) << code;
        plain += hasPlain;
        shifted += hasPlain && (s != p || p == U' ');
        const bool letter = p >= U'a' && p <= U'z';
        EXPECT_EQ(RuneWithCaps(c, false, true), letter ? Rune(c, true) : Rune(c, false)) << code;
        EXPECT_EQ(RuneWithCaps(c, true, true), letter ? Rune(c, false) : Rune(c, true)) << code;
    }
    EXPECT_EQ(plain, 64);
    EXPECT_EQ(shifted, 49);
}

}  // namespace
}  // namespace zelko::input
