#pragma once

// Text on a Surface: the 8×8 bitmap font, and anti-aliased TrueType text through Font, the
// embedded sans-serif face with the VT323 face as its fallback, cached per size. Any task may
// draw or measure with a Font at any time (its TTF locks) and ask the caches.

#include <memory>
#include <string_view>

#include "base/error.h"
#include "graphics/draw/surface.h"

namespace zelko::font {
class TTF;
}

namespace zelko::draw {

// 8×8 bitmap text from (x, y), every set pixel blended with the colour (its A as alpha) as a
// scale × scale block; "\n" is a blank cell, there is no line break. Gives the end x.
int DrawText(Surface& s, int x, int y, std::string_view text, Color c, int scale);

class Font {
  public:
    ~Font();
    font::TTF& face() { return *face_; }
    int ascent() const { return ascent_; }
    int height() const { return height_; }
    // The font for characters this one lacks; null for the VT323 font.
    Font* fallback() const { return fallback_; }

  private:
    friend base::Result<std::unique_ptr<Font>> NewFont(std::string_view ttf, double px);
    friend Font* DefaultFont(double px);
    Font() = default;

    std::unique_ptr<font::TTF> face_;
    int ascent_ = 0, height_ = 0;
    Font* fallback_ = nullptr;  // a cached VT323 font, which lives as long as the process
};

// A font of the TrueType bytes (which must outlive it) at px pixels: ascent and height rounded
// to nearest from the ascent and from ascent plus descent. Errors: the parser's, as
// "font: parse: <cause>".
[[nodiscard]] base::Result<std::unique_ptr<Font>> NewFont(std::string_view ttf, double px);
// The cached sans-serif font of the key int(4·px + 0.5), built at the px of the first request
// for the key, with VT323Font(px) as its fallback; null when it cannot be made (not cached,
// so the next call tries again).
Font* DefaultFont(double px);
// The cached VT323 font, without fallback, keyed the same way.
Font* VT323Font(double px);

int Height(const Font* f);
// The text's advance in whole pixels; 0 for a null font.
int Measure(Font* f, std::string_view text);

// Anti-aliased text with its line's top at y, blended through SetBlend with alpha
// c.A · coverage / 255; a null font draws the bitmap text instead. Gives the end x.
int DrawTTF(Surface& s, int x, int y, std::string_view text, Color c, Font* f);
// The text in the shadow colour at (x + 1, y + 1), then in c at (x, y); gives the end x of the
// second.
int DrawTTFShadow(Surface& s, int x, int y, std::string_view text, Color c, Color shadow, Font* f);

// A rounded square with the label centred in the 8×8 bitmap font at scale size / 18 (at
// least 1).
void Tile(framebuffer::FB& fb, int x, int y, int size, int r, framebuffer::Color bg,
          framebuffer::Color label, std::string_view text);

}  // namespace zelko::draw
