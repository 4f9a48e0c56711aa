#pragma once

// The built-in 8×8 bitmap font: printable ASCII and an extra map of Latin (Vietnamese
// included), punctuation, arrows, box drawing and geometric shapes, drawn onto an FB at
// integer scales. Every code point takes one 8×8 cell; one without a glyph is blank. The
// tables are read-only, so any task may draw with them.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "graphics/framebuffer/framebuffer.h"

namespace zelko::font {

// Eight rows from the top; the most significant bit of a row is the leftmost pixel.
using GlyphRows = std::array<uint8_t, 8>;

// The base table's glyph for U+0020..U+007E, else the extra map's, else a blank one.
GlyphRows Glyph(char32_t cp);
// The extra map's code points, ascending.
std::vector<char32_t> ExtraCodePoints();

// One glyph cell with its top-left corner at (x, y); set bits only (no background). A scale
// below 1 counts as 1.
void DrawChar(framebuffer::FB& fb, int x, int y, char32_t cp, framebuffer::Color c, int scale);
// The UTF-8 text from (x, y), "\n" starting a new line at x; gives the pen position after it.
std::pair<int, int> DrawText(framebuffer::FB& fb, int x, int y, std::string_view text,
                             framebuffer::Color c, int scale);
// The width in pixels of the widest "\n"-separated line, 8·scale a character.
int TextWidth(std::string_view text, int scale);

}  // namespace zelko::font
