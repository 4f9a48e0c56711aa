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

// The pieces of `s` between runs of ASCII white space.
std::vector<std::string_view> splitWhite(std::string_view s);
// Whether `word` is one of those pieces.
bool hasWord(std::string_view s, std::string_view word);

// `v` truncated toward zero and clamped to kMaxLengthPx either way.
int64_t truncPx(double v);

}  // namespace zelko::css::internal
