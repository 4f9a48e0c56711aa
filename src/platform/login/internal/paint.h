#pragma once

// What the sign-in and set-up screens draw with: their colours, fonts, rectangles, text with
// its bitmap fallback, the text field and the pointer arrow.

#include <string>
#include <string_view>

#include "graphics/draw/text.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::login::internal {

using framebuffer::Color;
using framebuffer::FB;

inline constexpr Color kBackground = 0xFF0B1018;
inline constexpr Color kPanel = 0xFF141D2A;
inline constexpr Color kFieldInside = 0xFF0E1620;
inline constexpr Color kFocus = 0xFF4F9DFF;  // the focused field's border, the button's ring
inline constexpr Color kBorder = 0xFF2A3A4E;
inline constexpr Color kText = 0xFFE8EEF4;
inline constexpr Color kDim = 0xFF7A8A9A;
inline constexpr Color kButton = 0xFF2F7DE0;
inline constexpr Color kMessage = 0xFFFF8A8A;
inline constexpr Color kWhite = 0xFFFFFFFF;  // the pointer arrow and the caret

// The title of both screens.
inline constexpr std::string_view kTitle = "Zelko";

// A text role: its TrueType font, or none, and the bitmap font's scale used without one.
struct role {
    draw::Font* font = nullptr;
    int scale = 1;
};

// The four roles of both screens.
struct loginFonts {
    role title{nullptr, 5};
    role small{nullptr, 1};    // subtitle, field labels, message
    role heading{nullptr, 2};  // panel heading, button label
    role field{nullptr, 2};
};

// The fonts, loaded on the first call and kept for the process. A plain flag guards the
// loading: the screens run one at a time on the caller's thread. Tests may take a font away
// to see the bitmap fallback.
loginFonts& ensureLoginFonts();

struct rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool hit(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    bool operator==(const rect&) const = default;
};

// The text in a TrueType font with its line's top at (x, y), through a small transparent
// surface; gives the end x. A null font or an empty text draws nothing and gives x.
int drawTTF(FB& fb, int x, int y, std::string_view text, Color c, draw::Font* f);

// The text in the role's font at (x, y), or in the bitmap font at (fx, fy) without one;
// gives the end x.
int drawRole(FB& fb, const role& r, int x, int y, int fx, int fy, std::string_view text, Color c);
// The text's width in the role's font.
int roleWidth(const role& r, std::string_view text);
// Line height of the role's font; 8·scale without one.
int roleHeight(const role& r);
// The text centred on a screen `w` wide, its top at y (fy without the font).
void drawCentred(FB& fb, const role& r, int w, int y, int fy, std::string_view text, Color c);

enum class Focused { No, Yes };
// A labelled field showing `shown` (already masked for a password), with the caret when it
// has the focus. The text is neither clipped nor scrolled.
void drawField(FB& fb, const rect& r, std::string_view label, Focused focused,
               std::string_view shown);
// What a password field shows for n characters.
std::string masked(size_t n);
// The characters as UTF-8.
std::string utf8Text(std::u32string_view chars);

// The pointer arrow, its corner the hot spot at (x, y); also the software cursor's drawing.
void drawCursor(FB& fb, int x, int y);

}  // namespace zelko::login::internal
