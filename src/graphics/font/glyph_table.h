#pragma once

// The 8×8 glyph tables, generated at build time by scripts/gen_glyphs.py from Debian's console
// fonts. A glyph is eight rows from the top; the most significant bit of a row is its leftmost
// pixel.

#include <array>
#include <cstddef>
#include <cstdint>

namespace zelko::font::internal {

using Glyph8 = std::array<uint8_t, 8>;

struct ExtraGlyph {
    char32_t code;
    Glyph8 rows;
};

inline constexpr size_t kBaseGlyphs = 95;
inline constexpr size_t kExtraGlyphs = 1033;

// U+0020..U+007E in code-point order.
extern const std::array<Glyph8, kBaseGlyphs> kBaseTable;
// The extra map's entries in ascending code-point order.
extern const std::array<ExtraGlyph, kExtraGlyphs> kExtraTable;

}  // namespace zelko::font::internal
