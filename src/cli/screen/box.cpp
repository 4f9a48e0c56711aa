/*
 * Measures, cuts, pads and frames text by decoded code points, so a multi-byte character counts
 * once and is not split. box builds its rows on runeTrunc and runePad, which advance with the
 * UTF-8 decoder. Rows stay plain strings, so a caller can join them side by side before printLines
 * sends them in one write.
 */
#include "cli/screen/box.h"

#include <algorithm>

#include "base/strconv.h"
#include "base/utf8.h"

namespace zelko::screen {

namespace {

// `n` horizontal bars; none for a width too small to hold any.
std::string rule(int n) {
    return base::strconv::Repeat("─", static_cast<size_t>(std::max(0, n)));
}

}  // namespace

int runeCount(std::string_view text) {
    return static_cast<int>(base::utf8::RuneCount(text));
}

std::string runeTrunc(std::string_view text, int width) {
    size_t at = 0;
    for (int i = 0; i < width && at < text.size(); ++i) {
        at += static_cast<size_t>(base::utf8::DecodeRune(text.substr(at)).size);
    }
    return std::string(text.substr(0, at));
}

std::string runePad(std::string_view text, int width) {
    std::string out = runeTrunc(text, width);
    const int have = runeCount(out);
    if (have < width) out.append(static_cast<size_t>(width - have), ' ');
    return out;
}

std::vector<std::string> box(std::string_view title, const std::vector<std::string>& lines,
                             int width) {
    const std::string heading = runeTrunc("─ " + std::string(title) + " ", width - 2);
    std::vector<std::string> rows;
    rows.reserve(lines.size() + 2);
    // The corners take 2 code points and the heading its own length: "Title" at width 12 has a
    // heading of 8, leaving 2 bars.
    rows.push_back("┌" + heading + rule(width - runeCount(heading) - 2) + "┐");
    for (const std::string& line : lines) rows.push_back("│ " + runePad(line, width - 4) + " │");
    rows.push_back("└" + rule(width - 2) + "┘");
    return rows;
}

void printLines(base::Writer& out, const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) text += row + "\n";
    (void)out.Write(text);
}

void clear(base::Writer& out) {
    (void)out.Write("\033[2J\033[H");
}

}  // namespace zelko::screen
