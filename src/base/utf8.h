#pragma once

// UTF-8 text handling: decoding and encoding single code points, validity checks and repair.

#include <cstddef>
#include <string>
#include <string_view>

namespace zelko::base::utf8 {

// What a bad byte decodes to and what an invalid code point encodes as.
constexpr char32_t kRuneError = 0xFFFD;
// The largest valid code point.
constexpr char32_t kMaxRune = 0x10FFFF;

struct Decoded {
    char32_t rune;
    int size;  // bytes consumed
};

// The first code point of `s`. An invalid or truncated sequence (surrogates and overlong
// forms included) gives {kRuneError, 1}; an empty text gives {kRuneError, 0}.
Decoded DecodeRune(std::string_view s);
// True when `s` is entirely well-formed UTF-8.
bool Valid(std::string_view s);
// True when `r` is a code point that can be encoded (not a surrogate, not above kMaxRune).
bool ValidRune(char32_t r);
// The number of code points in `s`; each invalid byte counts as one.
size_t RuneCount(std::string_view s);
// Appends the encoding of `r`; an invalid code point appends U+FFFD.
void AppendRune(std::string& out, char32_t r);
// `s` with each invalid byte replaced by U+FFFD.
std::string ToValid(std::string_view s);
// Bytes needed to encode `r`, or -1 when it is not a valid code point.
int RuneLen(char32_t r);

}  // namespace zelko::base::utf8
