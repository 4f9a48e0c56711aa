#include "desktop/ui/code_view.h"

#include <algorithm>
#include <cstdint>

#include "desktop/ui/internal/lines.h"

namespace zelko::ui {

namespace {

framebuffer::Color diffColor(std::string_view line) {
    if (line.starts_with("+")) {
        return AddColor;
    }
    if (line.starts_with("-")) {
        return DelColor;
    }
    if (line.starts_with("  ")) {
        return DimColor;
    }
    return TextColor;
}

}  // namespace

void CodeView::SetText(std::string_view text) {
    Lines = internal::splitLines(text);
    top = 0;
}

void CodeView::Scroll(int n) {
    const int64_t last = static_cast<int64_t>(Lines.size()) - 1;
    top = static_cast<int>(std::max<int64_t>(std::min(int64_t{top} + n, last), 0));
}

bool CodeView::Click(int px, int py) {
    return hit(px, py);
}

void CodeView::Draw(wm::Canvas& c) {
    internal::forEachRow(y, h, top, Lines.size(), [&](int k, int rowTop) {
        const std::string& line = Lines[static_cast<size_t>(k)];
        if (Diff) {
            c.Text(x + 4, rowTop, line, diffColor(line), 1);
        } else {
            internal::drawNumbered(c, x, rowTop, k, line, Lang);
        }
    });
}

}  // namespace zelko::ui
