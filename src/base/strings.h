#pragma once

// Byte-wise text helpers that the whole system shares: ASCII case folding (no locale, no
// Unicode: unicode.h maps code points), joining texts with a separator and HTML escaping. White
// space is trimmed by strconv::TrimSpace (ASCII) and unicode::TrimSpace; paths are joined by
// base::JoinPath (file.h).

#include <span>
#include <string>
#include <string_view>

namespace zelko::base::strings {

// `s` with A-Z mapped to a-z; every other byte stays.
std::string ToLowerASCII(std::string_view s);
// Whether `a` and `b` are the same bytes once A-Z and a-z are taken alike.
bool EqualFoldASCII(std::string_view a, std::string_view b);
// The texts with `sep` between each two, empty ones included; "" for none.
std::string Join(std::span<const std::string> parts, std::string_view sep);
// `s` with "<" ">" "&" "\"" "'" as character references, for text and attribute values.
std::string HTMLEscape(std::string_view s);

}  // namespace zelko::base::strings
