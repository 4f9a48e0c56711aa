/*
 * Looks up 8×8 glyphs, paints their set bits as pixels or square blocks, and lays text out in
 * fixed cells. DrawText and TextWidth decode through the same loop and advance by the same
 * 8·scale, so a measured width matches what is drawn. There is no clipping here: a cell may hang
 * off the buffer, and the FB drops what falls outside.
 */
#include "graphics/font/font.h"

#include <algorithm>

#include "base/utf8.h"
#include "graphics/font/glyph_table.h"

namespace zelko::font {

namespace {

constexpr char32_t kFirstBase = 0x20;
constexpr char32_t kLastBase = 0x7E;

// Runs fn for each code point of the text; an invalid byte reads as U+FFFD.
template <typename Fn>
void forEachRune(std::string_view text, Fn&& fn) {
    while (!text.empty()) {
        auto [r, n] = base::utf8::DecodeRune(text);
        fn(r);
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

GlyphRows Glyph(char32_t cp) {
    if (cp >= kFirstBase && cp <= kLastBase) {
        return internal::kBaseTable[cp - kFirstBase];
    }
    // The generated table is sorted by code point.
    const auto& t = internal::kExtraTable;
    auto it =
        std::lower_bound(t.begin(), t.end(), cp,
                         [](const internal::ExtraGlyph& g, char32_t c) { return g.code < c; });
    // lower_bound stops at the first code not below cp, which may be a later character's or the
    // end, so both are checked.
    if (it != t.end() && it->code == cp) {
        return it->rows;
    }
    return {};
}

std::vector<char32_t> ExtraCodePoints() {
    std::vector<char32_t> out;
    out.reserve(internal::kExtraTable.size());
    for (const auto& g : internal::kExtraTable) {
        out.push_back(g.code);
    }
    return out;
}

void DrawChar(framebuffer::FB& fb, int x, int y, char32_t cp, framebuffer::Color c, int scale) {
    scale = std::max(scale, 1);
    const GlyphRows g = Glyph(cp);
    for (int i = 0; i < 8; i++) {
        const uint8_t row = g[static_cast<size_t>(i)];
        if (row == 0) {
            continue;
        }
        for (int j = 0; j < 8; j++) {
            // Row 0x38 is 00111000 in binary and lights columns 2, 3 and 4.
            if ((row & (0x80u >> j)) == 0) {
                continue;
            }
            if (scale == 1) {
                fb.PutPixel(x + j, y + i, c);
            } else {
                fb.FillRect(x + scale * j, y + scale * i, scale, scale, c);
            }
        }
    }
}

std::pair<int, int> DrawText(framebuffer::FB& fb, int x, int y, std::string_view text,
                             framebuffer::Color c, int scale) {
    scale = std::max(scale, 1);
    int pen = x;
    forEachRune(text, [&](char32_t r) {
        if (r == U'\n') {
            // One break moves down a whole cell: at scale 2, from y 10 to 26.
            y += 8 * scale;
            pen = x;
            return;
        }
        DrawChar(fb, pen, y, r, c, scale);
        pen += 8 * scale;
    });
    return {pen, y};
}

int TextWidth(std::string_view text, int scale) {
    scale = std::max(scale, 1);
    int widest = 0, line = 0;
    forEachRune(text, [&](char32_t r) {
        if (r == U'\n') {
            line = 0;
            return;
        }
        // The maximum is taken at each character and not at the break, so a last line without a
        // newline counts too.
        line += 8 * scale;
        widest = std::max(widest, line);
    });
    return widest;
}

}  // namespace zelko::font
