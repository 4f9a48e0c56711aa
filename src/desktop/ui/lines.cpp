/*
 * Splits text into lines and paints them as coloured rows. drawNumbered paints the line number
 * itself and passes the line to drawHighlighted, which has the editor's highlighter mark it with
 * colour sequences; drawColoured then cuts the result at each sequence and asks ansiColor for the
 * next colour. Nothing is kept between calls, so each line starts again in TextColor.
 */
#include <algorithm>
#include <string>

#include "base/fmt.h"

#include "desktop/ui/internal/lines.h"
#include "desktop/ui/ui.h"
#include "graphics/font/font.h"
#include "platform/editor/highlight.h"

namespace zelko::ui::internal {

std::vector<std::string> splitLines(std::string_view text) {
    // Starting with one empty line keeps back() valid and makes a final "\n" add an empty line:
    // "a\n" gives "a" and "".
    std::vector<std::string> lines(1);
    for (const char ch : text) {
        if (ch == '\n') {
            lines.emplace_back();
        } else if (ch == '\t') {
            lines.back() += "    ";
        } else {
            lines.back() += ch;
        }
    }
    return lines;
}

framebuffer::Color ansiColor(std::string_view code) {
    if (code == "90") {
        return 0xFF5D7388;
    }
    if (code == "92") {
        return 0xFF54D07E;
    }
    if (code == "93") {
        return 0xFFE3B341;
    }
    if (code == "94") {
        return 0xFF4F9DFF;
    }
    return TextColor;
}

void drawColoured(wm::Canvas& c, int x, int y, std::string_view s) {
    framebuffer::Color colour = TextColor;
    int pen = x;
    size_t runStart = 0;  // the pending run is s[runStart, i)
    const auto flush = [&](size_t end) {
        const std::string_view run = s.substr(runStart, end - runStart);
        if (!run.empty()) {
            c.Text(pen, y, run, colour, 1);
            pen += font::TextWidth(run, 1);
        }
    };
    size_t i = 0;
    while (i < s.size()) {
        const size_t m =
            s[i] == '\x1b' && i + 2 < s.size() ? s.find('m', i + 2) : std::string_view::npos;
        if (m == std::string_view::npos) {
            i++;
            continue;
        }
        // In "a\x1b[94mif" the ESC is at 1 and the m at 5: "a" must be painted in the old colour
        // before "94" sets the new one, and the next run starts at 6.
        flush(i);
        colour = ansiColor(s.substr(i + 2, m - (i + 2)));
        i = m + 1;
        runStart = i;
    }
    flush(s.size());
}

void drawHighlighted(wm::Canvas& c, int x, int y, std::string_view line, std::string_view lang) {
    drawColoured(c, x, y, editor::Highlight(line, lang));
}

void forEachRow(int y, int h, int top, size_t n,
                const std::function<void(int k, int rowTop)>& row) {
    const int first = std::max(top, 0);
    // A row that starts inside the height is shown even if it ends outside: h = 25 gives rows at
    // 0, 10 and 20.
    for (int a = 0; a * kRowH < h && static_cast<size_t>(first) + static_cast<size_t>(a) < n; a++) {
        row(first + a, y + a * kRowH);
    }
}

void drawNumbered(wm::Canvas& c, int x, int rowTop, int k, std::string_view line,
                  std::string_view lang) {
    c.Text(x + 4, rowTop, base::Sprintf("%4d", k + 1), DimColor, 1);
    drawHighlighted(c, x + kTextX, rowTop, line, lang);
}

}  // namespace zelko::ui::internal
