// The US key maps: the character of a key code, plain and with Shift.

#include <array>
#include <cstdint>

#include "hid/input/input.h"

namespace zelko::input {

namespace {

// Key codes up to KEY_KPSLASH (98) have characters; every other code has none.
constexpr size_t kTableSize = 99;

struct KeyChar {
    uint16_t code;
    char32_t ch;
};

constexpr KeyChar kPlain[] = {
    {2, U'1'},  {3, U'2'},   {4, U'3'},  {5, U'4'},  {6, U'5'},  {7, U'6'},  {8, U'7'},
    {9, U'8'},  {10, U'9'},  {11, U'0'}, {12, U'-'}, {13, U'='}, {16, U'q'}, {17, U'w'},
    {18, U'e'}, {19, U'r'},  {20, U't'}, {21, U'y'}, {22, U'u'}, {23, U'i'}, {24, U'o'},
    {25, U'p'}, {26, U'['},  {27, U']'}, {30, U'a'}, {31, U's'}, {32, U'd'}, {33, U'f'},
    {34, U'g'}, {35, U'h'},  {36, U'j'}, {37, U'k'}, {38, U'l'}, {39, U';'}, {40, U'\''},
    {41, U'`'}, {43, U'\\'}, {44, U'z'}, {45, U'x'}, {46, U'c'}, {47, U'v'}, {48, U'b'},
    {49, U'n'}, {50, U'm'},  {51, U','}, {52, U'.'}, {53, U'/'}, {57, U' '}, {86, U'\\'},
    {55, U'*'}, {74, U'-'},  {78, U'+'}, {98, U'/'}, {71, U'7'}, {72, U'8'}, {73, U'9'},
    {75, U'4'}, {76, U'5'},  {77, U'6'}, {79, U'1'}, {80, U'2'}, {81, U'3'}, {82, U'0'},
    {83, U'.'},
};

constexpr KeyChar kShifted[] = {
    {2, U'!'},  {3, U'@'},  {4, U'#'},  {5, U'$'},  {6, U'%'},  {7, U'^'},  {8, U'&'},
    {9, U'*'},  {10, U'('}, {11, U')'}, {12, U'_'}, {13, U'+'}, {16, U'Q'}, {17, U'W'},
    {18, U'E'}, {19, U'R'}, {20, U'T'}, {21, U'Y'}, {22, U'U'}, {23, U'I'}, {24, U'O'},
    {25, U'P'}, {26, U'{'}, {27, U'}'}, {30, U'A'}, {31, U'S'}, {32, U'D'}, {33, U'F'},
    {34, U'G'}, {35, U'H'}, {36, U'J'}, {37, U'K'}, {38, U'L'}, {39, U':'}, {40, U'"'},
    {41, U'~'}, {43, U'|'}, {44, U'Z'}, {45, U'X'}, {46, U'C'}, {47, U'V'}, {48, U'B'},
    {49, U'N'}, {50, U'M'}, {51, U'<'}, {52, U'>'}, {53, U'?'}, {57, U' '}, {86, U'|'},
};

using Table = std::array<char32_t, kTableSize>;

template <size_t N>
constexpr Table tableOf(const KeyChar (&keys)[N]) {
    Table t{};
    for (const KeyChar& k : keys) t[k.code] = k.ch;
    return t;
}

constexpr Table kPlainTable = tableOf(kPlain);
constexpr Table kShiftedTable = tableOf(kShifted);

constexpr char32_t lookup(const Table& t, uint16_t code) {
    return code < t.size() ? t[code] : 0;
}

constexpr bool isLetterKey(uint16_t code) {
    return (code >= 16 && code <= 25) || (code >= 30 && code <= 38) || (code >= 44 && code <= 50);
}

}  // namespace

std::pair<char32_t, bool> Rune(uint16_t code, bool shift) {
    return RuneWithCaps(code, shift, false);
}

std::pair<char32_t, bool> RuneWithCaps(uint16_t code, bool shift, bool capsLock) {
    // Caps Lock inverts Shift for letters only.
    const bool upper = capsLock && isLetterKey(code) ? !shift : shift;
    if (upper) {
        if (const char32_t c = lookup(kShiftedTable, code); c != 0) return {c, true};
    }
    const char32_t c = lookup(kPlainTable, code);
    return {c, c != 0};
}

}  // namespace zelko::input
