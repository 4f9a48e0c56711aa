#pragma once

// Number reading shared by the value parsers and the property table.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelko::css::internal {

// An optionally signed decimal number with an optional fraction and exponent, finite.
std::optional<double> parseNumber(std::string_view s);

// An optionally signed run of decimal digits that fits 64 bits.
std::optional<int64_t> parseInteger(std::string_view s);

inline bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Calls fn with each piece of `s` between runs of ASCII white space until it answers true;
// whether one did.
template <typename Fn>
bool anyWord(std::string_view s, Fn&& fn) {
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i != s.size() && !isWhite(s[i])) continue;
        if (i > start && fn(s.substr(start, i - start))) return true;
        start = i + 1;
    }
    return false;
}

// Whether two short texts (names, words) hold the same bytes: a loop, where a call to memcmp
// would cost more than the comparing.
inline bool sameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// The pieces of `s` between runs of ASCII white space.
std::vector<std::string_view> splitWhite(std::string_view s);
// Whether `word` is one of those pieces.
bool hasWord(std::string_view s, std::string_view word);

// `v` truncated toward zero and clamped to kMaxLengthPx either way.
int64_t truncPx(double v);

}  // namespace zelko::css::internal
