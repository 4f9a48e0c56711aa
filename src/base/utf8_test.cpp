/*
 * Table-driven GoogleTest checks of the UTF-8 functions and of the Unicode classes, case mappings,
 * trimming and widths. Each test loops over its own table of inputs and expected results, using
 * EXPECT checks so that one failing row does not hide the others. Many rows sit on the edges where
 * a rule changes, such as the first and last code point of an encoded length. Malformed input
 * appears beside valid text, because the functions must agree on how many bytes an error consumes.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/unicode.h"
#include "base/utf8.h"

namespace zelko::base {
namespace {

// The input is a std::string so that a row can hold a NUL byte through the pointer-and-length
// constructor. `size` is what one decode consumes, which may be less than the whole input: "ệx"
// has 4 bytes and gives 3.
struct DecodeCase {
    std::string in;
    char32_t rune;
    int size;
};

// Rows pair a limit with its neighbour: F4 8F BF BF is the last code point accepted, F4 90 80 80
// the first value refused. The rune alone cannot tell a real U+FFFD (size 3), a bad byte (size 1)
// and empty input (size 0) apart, so both fields are checked.
TEST(Utf8Test, DecodeRune) {
    const DecodeCase cases[] = {
        {"", utf8::kRuneError, 0},
        {"a", 'a', 1},
        {std::string("\0", 1), 0, 1},
        {"\x7F", 0x7F, 1},
        {"é", 0xE9, 2},
        {"ệx", 0x1EC7, 3},
        {"⌘", 0x2318, 3},
        {"\xEF\xBF\xBD", 0xFFFD, 3},  // a real U+FFFD decodes with its size
        {"😀", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        // Invalid: each gives one bad byte.
        {"\x80", utf8::kRuneError, 1},              // lone continuation
        {"\xC0\x80", utf8::kRuneError, 1},          // overlong NUL
        {"\xC1\xBF", utf8::kRuneError, 1},          // overlong
        {"\xE0\x80\x80", utf8::kRuneError, 1},      // overlong 3-byte
        {"\xF0\x80\x80\x80", utf8::kRuneError, 1},  // overlong 4-byte
        {"\xED\xA0\x80", utf8::kRuneError, 1},      // surrogate U+D800
        {"\xED\xBF\xBF", utf8::kRuneError, 1},      // surrogate U+DFFF
        {"\xF4\x90\x80\x80", utf8::kRuneError, 1},  // above U+10FFFF
        {"\xF5\x80\x80\x80", utf8::kRuneError, 1},
        {"\xFF", utf8::kRuneError, 1},
        {"\xE6\x97", utf8::kRuneError, 1},      // truncated
        {"\xE6\x97x", utf8::kRuneError, 1},     // bad third byte
        {"\xF0\x9F\x98", utf8::kRuneError, 1},  // truncated 4-byte
    };
    for (const auto& c : cases) {
        utf8::Decoded d = utf8::DecodeRune(c.in);
        // PrintToString escapes bytes that are not printable, which keeps malformed input readable
        // in a failure message.
        EXPECT_EQ(d.rune, c.rune) << testing::PrintToString(c.in);
        EXPECT_EQ(d.size, c.size) << testing::PrintToString(c.in);
    }
}

// Runs three functions over the same inputs because they must share one notion of a bad byte. For
// ED A0 80, Valid is false, RuneCount gives 3 and ToValid writes three U+FFFD. Valid rows must
// come back from ToValid unchanged.
TEST(Utf8Test, ValidCountAndRepair) {
    struct Case {
        std::string in;
        bool valid;
        size_t runes;
        std::string repaired;
    };
    const Case cases[] = {
        {"", true, 0, ""},
        {"hello", true, 5, "hello"},
        {"THÔNG TIN", true, 9, "THÔNG TIN"},
        {"日本語", true, 3, "日本語"},
        {"a\x80z", false, 3, "a\uFFFDz"},
        {"\xE6\x97", false, 2, "\uFFFD\uFFFD"},  // each byte of a cut character
        {"\xED\xA0\x80", false, 3, "\uFFFD\uFFFD\uFFFD"},
        {"ok\xFF", false, 3, "ok\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::Valid(c.in), c.valid) << testing::PrintToString(c.in);
        EXPECT_EQ(utf8::RuneCount(c.in), c.runes) << testing::PrintToString(c.in);
        EXPECT_EQ(utf8::ToValid(c.in), c.repaired) << testing::PrintToString(c.in);
    }
}

// The rows stand on both sides of each length step: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF and
// 0x10000. For a value that cannot be encoded the two functions differ on purpose: the text gains
// U+FFFD while the length is -1.
TEST(Utf8Test, AppendRuneAndRuneLen) {
    struct Case {
        char32_t rune;
        std::string encoded;
        int len;
    };
    const Case cases[] = {
        {'a', "a", 1},
        {0x7F, "\x7F", 1},
        {0x80, "\xC2\x80", 2},
        {0x7FF, "\xDF\xBF", 2},
        {0x800, "\xE0\xA0\x80", 3},
        {0xFFFF, "\xEF\xBF\xBF", 3},
        {0x10000, "\xF0\x90\x80\x80", 4},
        {0x10FFFF, "\xF4\x8F\xBF\xBF", 4},
        {0xD800, "\uFFFD", -1},
        {0xDFFF, "\uFFFD", -1},
        {0x110000, "\uFFFD", -1},
        {0xFFFFFFFF, "\uFFFD", -1},
    };
    for (const auto& c : cases) {
        // Starting from text that is not empty shows that AppendRune adds to the string and leaves
        // what is there alone.
        std::string out = "x";
        utf8::AppendRune(out, c.rune);
        EXPECT_EQ(out, "x" + c.encoded) << std::hex << static_cast<uint32_t>(c.rune);
        EXPECT_EQ(utf8::RuneLen(c.rune), c.len) << std::hex << static_cast<uint32_t>(c.rune);
        // Only encodable values make the round trip; the others were written as U+FFFD and would
        // decode to a different rune than the row's.
        if (c.len > 0) {
            utf8::Decoded d = utf8::DecodeRune(c.encoded);
            EXPECT_EQ(d.rune, c.rune);
            EXPECT_EQ(d.size, c.len);
        }
    }
}

// Each row states all nine answers for one code point, so a class that grows too wide fails as
// well as one that is too narrow. Some classes overlap: tab and U+0085 are both space and control,
// and '5' is both digit and number. Others must stay apart: 'Ⅻ' is a number but no digit, and '+'
// is printable but no punctuation.
TEST(UnicodeTest, Classes) {
    struct Case {
        char32_t r;
        bool letter, digit, number, space, upper, lower, punct, print, control;
    };
    // clang-format off
    const Case cases[] = {
        //  r        let    dig    num    spc    up     low    pun    prt    ctl
        {'a',       true,  false, false, false, false, true,  false, true,  false},
        {'Z',       true,  false, false, false, true,  false, false, true,  false},
        {'5',       false, true,  true,  false, false, false, false, true,  false},
        {' ',       false, false, false, true,  false, false, false, true,  false},
        {'\t',      false, false, false, true,  false, false, false, false, true},
        {'!',       false, false, false, false, false, false, true,  true,  false},
        {'+',       false, false, false, false, false, false, false, true,  false},  // symbol
        {0x7F,      false, false, false, false, false, false, false, false, true},
        {0x85,      false, false, false, true,  false, false, false, false, true},
        {0xA0,      false, false, false, true,  false, false, false, false, false},
        {U'Ệ',      true,  false, false, false, true,  false, false, true,  false},
        {U'ệ',      true,  false, false, false, false, true,  false, true,  false},
        {U'日',     true,  false, false, false, false, false, false, true,  false},
        {U'٣',      false, true,  true,  false, false, false, false, true,  false},  // Nd
        {U'Ⅻ',      false, false, true,  false, false, false, false, true,  false},  // Nl
        {U'½',      false, false, true,  false, false, false, false, true,  false},
        {U'«',      false, false, false, false, false, false, true,  true,  false},
        {0x3000,    false, false, false, true,  false, false, false, false, false},  // Zs
        {0x2028,    false, false, false, true,  false, false, false, false, false},
        {0x0301,    false, false, false, false, false, false, false, true,  false},  // Mn
        {0x200B,    false, false, false, false, false, false, false, false, false},  // format char
        {0x110000,  false, false, false, false, false, false, false, false, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The nine checks carry no message of their own; this trace adds the code point to
        // whichever one fails.
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(c.r));
        EXPECT_EQ(unicode::IsLetter(c.r), c.letter);
        EXPECT_EQ(unicode::IsDigit(c.r), c.digit);
        EXPECT_EQ(unicode::IsNumber(c.r), c.number);
        EXPECT_EQ(unicode::IsSpace(c.r), c.space);
        EXPECT_EQ(unicode::IsUpper(c.r), c.upper);
        EXPECT_EQ(unicode::IsLower(c.r), c.lower);
        EXPECT_EQ(unicode::IsPunct(c.r), c.punct);
        EXPECT_EQ(unicode::IsPrint(c.r), c.print);
        EXPECT_EQ(unicode::IsControl(c.r), c.control);
    }
}

// Covers mappings that work on one code point without its neighbours: 'Σ' always gives 'σ',
// whatever its place in a word, and 'ß' stays because its upper case would need two letters.
// Values that cannot be encoded must come back as they went in, not as U+FFFD.
TEST(UnicodeTest, CaseMapping) {
    struct Case {
        char32_t r, upper, lower, title;
    };
    const Case cases[] = {
        {'a', 'A', 'a', 'A'},
        {'Q', 'Q', 'q', 'Q'},
        {'1', '1', '1', '1'},
        {U'ệ', U'Ệ', U'ệ', U'Ệ'},
        {U'Đ', U'Đ', U'đ', U'Đ'},
        {U'ǆ', U'Ǆ', U'ǆ', U'ǅ'},  // title case differs from upper case
        {U'ß', U'ß', U'ß', U'ß'},  // no one-to-one upper case
        {U'Σ', U'Σ', U'σ', U'Σ'},
        {0xD800, 0xD800, 0xD800, 0xD800},
        {0x110000, 0x110000, 0x110000, 0x110000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(c.r));
        EXPECT_EQ(unicode::ToUpper(c.r), c.upper);
        EXPECT_EQ(unicode::ToLower(c.r), c.lower);
        EXPECT_EQ(unicode::ToTitle(c.r), c.title);
    }
    // The text form must leave 'ß' alone just as the single mapping does, while the accented
    // letters around it change.
    EXPECT_EQ(unicode::ToUpper(std::string_view("thông tin ß")), "THÔNG TIN ß");
    EXPECT_EQ(unicode::ToLower(std::string_view("THÔNG TIN")), "thông tin");
    // Invalid bytes pass through unchanged.
    EXPECT_EQ(unicode::ToUpper(std::string_view("a\xFF\xE6\x97z")), "A\xFF\xE6\x97Z");
}

// In the row with a cut E6 97 before U+3000, the bad lead byte must consume only itself. If it
// took three bytes it would swallow the start of U+3000, and the trailing space would no longer be
// recognised.
TEST(UnicodeTest, TrimSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"  a b  ", "a b"},
        {"\u00a0\u3000x\u2028\u0085", "x"},  // no-break, ideographic, line separator, NEL
        {"\u200bx\u200b", "\u200bx\u200b"},  // a zero-width space is no white space
        {"\u3000\xff x \xe6\x97\u3000", "\xff x \xe6\x97"},  // invalid bytes stay
        {"\xef\xbf\xbd ", "\xef\xbf\xbd"},                   // U+FFFD itself is text
        {std::string(" a\0 ", 4), std::string("a\0", 2)},    // NUL is no white space
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(unicode::TrimSpace(in), want) << in;
    }
    // The result lies within the input.
    const std::string in = "  x ";
    // Comparing pointers shows that the result is a view into `in`, starting after its two leading
    // spaces, and not a copy. `in` is a named variable so that the view stays valid.
    EXPECT_EQ(unicode::TrimSpace(in).data(), in.data() + 2);
}

// Zero width is expected for controls, the combining U+0301 and the zero-width space alike.
// 0x110000 expects 1, the width of the U+FFFD shown in its place.
TEST(UnicodeTest, Width) {
    struct Case {
        char32_t r;
        int width;
    };
    const Case cases[] = {
        {'a', 1},    {' ', 1},  {0, 0},    {'\n', 0},  {0x1B, 0},  {0x7F, 0},    {0x0301, 0},
        {0x200B, 0}, {U'ệ', 1}, {U'⌘', 1}, {U'日', 2}, {U'Ａ', 2}, {0x1F600, 2}, {0x110000, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode::Width(c.r), c.width) << std::hex << static_cast<uint32_t>(c.r);
    }
}

// Columns are neither bytes nor code points: "日本語" is 9 bytes and 3 code points but 6 columns. In
// the row with "[   1.500]" the bracket after the colour code follows 'm', not ESC, so it counts
// as text: 10 columns plus the trailing space make 11.
TEST(UnicodeTest, StringWidth) {
    struct Case {
        std::string in;
        int width;
    };
    const Case cases[] = {
        {"", 0},
        {"hello", 5},
        {"TIME(µs)", 8},
        {"日本語", 6},
        {"e\u0301", 1},  // combining accent takes no column
        {"\33[92minit\33[0m", 4},
        {"\33[1;38;5;208mX\33[0m|", 2},
        {"\33[90m[   1.500]\33[0m ", 11},
        {"\33[", 0},    // cut-off sequence
        {"a\xFFz", 3},  // invalid byte as one column
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode::StringWidth(c.in), c.width) << testing::PrintToString(c.in);
    }
}

}  // namespace
}  // namespace zelko::base
