#pragma once

// The proportional TrueType face of one pixel size that window canvases and page layout draw
// and measure with: the embedded sans-serif font, with the VT323 face of the same size for
// the characters it lacks. Faces are cached per size for the life of the process; any task may
// draw or measure with a Face at any time (its TTF locks).

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "graphics/font/ttf.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::font {

class Face {
  public:
    // A face of the font bytes at px pixels: height and ascent rounded up from the line
    // height and the ascent. Errors as TTF::New.
    [[nodiscard]] static base::Result<std::unique_ptr<Face>> New(std::string_view bytes, int px);

    TTF& face() { return *face_; }
    int sizePx() const { return sizePx_; }
    int height() const { return height_; }
    int ascent() const { return ascent_; }
    // The face for characters this one lacks; null for the fallback itself.
    Face* fallback() const { return fallback_.get(); }

    // Lays the text out; fn gets (pen in 26.6 units, the face that draws the character, the
    // character). Gives the total advance in 26.6 units.
    using WalkFn = std::function<void(int64_t pen, Face& face, char32_t r)>;
    int64_t walk(std::string_view text, const WalkFn& fn);

  private:
    friend Face* Scalable(int px);
    Face() = default;

    std::unique_ptr<TTF> face_;
    int sizePx_ = 0, height_ = 0, ascent_ = 0;
    std::unique_ptr<Face> fallback_;
};

// The largest face made: a bigger size is taken as this one, so that pages asking for any
// number of huge sizes keep a bounded set of faces.
inline constexpr int kMaxFacePx = 512;
// The cached face of px pixels (below 1 counts as 1, above kMaxFacePx as kMaxFacePx); null when
// the primary font cannot be parsed. Any task may call it.
Face* Scalable(int px);

// Metrics of a face that may be null: a null face is 8 pixels high and 8 per character.
int Height(const Face* f);
int Ascent(const Face* f);
int SizePx(const Face* f);
// The character's advance in whole pixels.
int RuneWidth(Face* f, char32_t r);
// The text's advance in whole pixels.
int Measure(Face* f, std::string_view text);

// Draws the text with its line's top at y, the baseline at y + the face's ascent, blending the
// colour's R, G and B by coverage (its alpha byte is unused). Without a face or an FB the text
// is drawn with the 8×8 font (onto the FB when there is one) and x + 8 per character is given;
// otherwise the end x.
int DrawStringFace(framebuffer::FB* fb, int x, int y, std::string_view text, framebuffer::Color c,
                   Face* f);

}  // namespace zelko::font
