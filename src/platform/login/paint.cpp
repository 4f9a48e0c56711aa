// The drawing shared by the sign-in and set-up screens.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "graphics/draw/surface.h"
#include "graphics/font/font.h"
#include "platform/login/internal/paint.h"

namespace zelko::login::internal {

namespace {

constexpr int kTitlePx = 64, kSmallPx = 15, kHeadingPx = 26, kFieldPx = 20;
constexpr int kArrowRows = 14;

// May still give null when neither font loads; the roles then draw with the bitmap font.
draw::Font* loadFont(int px) {
    draw::Font* f = draw::VT323Font(px);
    return f != nullptr ? f : draw::DefaultFont(px);
}

}  // namespace

// The flag is set before loading, so a font that failed is not tried again. The reference is to
// the one shared set: a change made through it affects all later drawing.
loginFonts& ensureLoginFonts() {
    static loginFonts fonts;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        fonts.title.font = loadFont(kTitlePx);
        fonts.small.font = loadFont(kSmallPx);
        fonts.heading.font = loadFont(kHeadingPx);
        fonts.field.font = loadFont(kFieldPx);
    }
    return fonts;
}

// Gives the x just after the text, or `x` unchanged when nothing is drawn, so a caret can follow
// either way. The text is drawn on a surface two pixels larger each way and then copied over.
int drawTTF(FB& fb, int x, int y, std::string_view text, Color c, draw::Font* f) {
    if (f == nullptr || text.empty()) return x;
    const int w = draw::Measure(f, text);
    const int h = draw::Height(f);
    if (w <= 0 || h <= 0) return x;
    draw::Surface s(w + 2, h + 2);
    // The casts keep the low eight bits: 0x112233 splits into 0x11, 0x22 and 0x33.
    const draw::Color dc{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                         static_cast<uint8_t>(c), 255};
    draw::DrawTTF(s, 0, 1, text, dc, f);
    s.Blit(fb, x, y);
    return x + w;
}

// Takes two places because the two kinds of font need different offsets: (x, y) for a loaded font,
// (fx, fy) for the bitmap one.
int drawRole(FB& fb, const role& r, int x, int y, int fx, int fy, std::string_view text, Color c) {
    if (r.font != nullptr) return drawTTF(fb, x, y, text, c, r.font);
    return font::DrawText(fb, fx, fy, text, c, r.scale).first;
}

int roleWidth(const role& r, std::string_view text) {
    return r.font != nullptr ? draw::Measure(r.font, text) : font::TextWidth(text, r.scale);
}

int roleHeight(const role& r) {
    // Bitmap characters are 8 rows high, so scale 2 gives 16.
    return r.font != nullptr ? draw::Height(r.font) : 8 * r.scale;
}

void drawCentred(FB& fb, const role& r, int w, int y, int fy, std::string_view text, Color c) {
    const int x = (w - roleWidth(r, text)) / 2;
    drawRole(fb, r, x, y, x, fy, text, c);
}

void drawField(FB& fb, const rect& r, std::string_view label, Focused focused,
               std::string_view shown) {
    const loginFonts& f = ensureLoginFonts();
    drawRole(fb, f.small, r.x, r.y - 15, r.x, r.y - 12, label, kDim);
    // The border is a larger box that the inside then covers, leaving a rim of two pixels.
    fb.FillRect(r.x - 2, r.y - 2, r.w + 4, r.h + 4, focused == Focused::Yes ? kFocus : kBorder);
    fb.FillRect(r.x, r.y, r.w, r.h, kFieldInside);
    const int tx = r.x + 8;
    const int end = drawRole(fb, f.field, tx, r.y + (r.h - roleHeight(f.field)) / 2, tx,
                             r.y + (r.h - 16) / 2, shown, kText);
    // In an empty field the text ends where it starts, so the caret stands 8 + 2 = 10 pixels in.
    if (focused == Focused::Yes) fb.FillRect(end + 2, r.y + 6, 2, r.h - 12, kWhite);
}

std::string masked(size_t n) {
    return std::string(n, '*');
}

std::string utf8Text(std::u32string_view chars) {
    std::string out;
    for (char32_t c : chars) base::utf8::AppendRune(out, c);
    return out;
}

// Row i is 14 - i pixels wide, 105 in all, with the hot spot at the top left corner.
void drawCursor(FB& fb, int x, int y) {
    for (int i = 0; i < kArrowRows; ++i) fb.FillRect(x, y + i, kArrowRows - i, 1, kWhite);
}

}  // namespace zelko::login::internal
