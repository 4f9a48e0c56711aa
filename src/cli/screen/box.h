#pragma once

// Frames and columns of the text screens, measured in code points.

#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"

namespace zelko::screen {

// The rows of a frame exactly `width` code points wide: a top row carrying `title`, one row
// per line (padded or cut), a bottom row.
std::vector<std::string> box(std::string_view title, const std::vector<std::string>& lines,
                             int width);
// The width of `text` in code points.
int runeCount(std::string_view text);
// `text` cut or padded with blanks to exactly `width` code points.
std::string runePad(std::string_view text, int width);
// The first `width` code points of `text`.
std::string runeTrunc(std::string_view text, int width);
// Each row followed by a newline.
void printLines(base::Writer& out, const std::vector<std::string>& rows);
// Erases the screen and homes the cursor.
void clear(base::Writer& out);

}  // namespace zelko::screen
