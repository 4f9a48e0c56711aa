#pragma once

// Text helpers shared by CodeView and TextEdit.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::ui::internal {

// Text views draw one line a row of this many pixels, the text right of the line numbers.
inline constexpr int kRowH = 10;
inline constexpr int kTextX = 40;

// `text` with every tab as four spaces, split at every "\n" (one empty line for "").
std::vector<std::string> splitLines(std::string_view text);
// The colour of an ANSI colour code: 90 comments, 92 numbers, 93 strings, 94 keywords;
// TextColor for any other.
framebuffer::Color ansiColor(std::string_view code);
// Text carrying ANSI colour sequences (ESC, one byte, the code, "m") at (x, y): each run in
// the colour of the sequence before it, TextColor before the first; an ESC with no "m" two or
// more bytes on is an ordinary character.
void drawColoured(wm::Canvas& c, int x, int y, std::string_view coloured);
// `line` at (x, y), coloured by the editor's highlighter for `lang` ("go" or the scripting
// language for any other).
void drawHighlighted(wm::Canvas& c, int x, int y, std::string_view line, std::string_view lang);

// Calls row(k, rowTop) for each line k of `n` that a view of height h scrolled to `top` shows
// (a negative top counts as 0): rows from y while they start inside the height.
void forEachRow(int y, int h, int top, size_t n, const std::function<void(int k, int rowTop)>& row);
// The line number k + 1 right-aligned in four columns in DimColor at x + 4, and `line` coloured
// for `lang` at x + kTextX.
void drawNumbered(wm::Canvas& c, int x, int rowTop, int k, std::string_view line,
                  std::string_view lang);

}  // namespace zelko::ui::internal
