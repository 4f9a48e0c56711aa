#pragma once

// One TrueType face at one pixel size (72 dots per inch, full hinting) over the rasteriser,
// shared by the proportional Face here and the drawing package's Font; and the layout both
// use. Cached faces are shared by every task that draws (the compositor, buffered windows'
// renderers, page renderers), so a TTF guards its caches and the rasteriser's scratch state
// with a lock of its own; each TTF has a rasteriser library of its own.

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/sync.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace zelko::font {

// The embedded fonts: the sans-serif primary face and the VT323 fallback.
std::string_view PrimaryTTF();
std::string_view FallbackTTF();

// A glyph's coverage: w × h bytes, rows `pitch` apart, its top-left pixel at (x, y).
struct GlyphMask {
    int x = 0, y = 0, w = 0, h = 0, pitch = 0;
    // Into the TTF's cache, valid as long as the TTF; or, once the cache is full, into `own`,
    // valid as long as this mask.
    const uint8_t* alpha = nullptr;
    std::vector<uint8_t> own;
};

class TTF {
  public:
    // Parses the font bytes (which must outlive the TTF) at px pixels: its scale is
    // trunc(0.5 + px·64) in 26.6 units. Errors: "font: parse: <cause>", "font: size: <cause>".
    [[nodiscard]] static base::Result<std::unique_ptr<TTF>> New(std::string_view bytes, double px);
    ~TTF();
    TTF(const TTF&) = delete;
    TTF& operator=(const TTF&) = delete;

    // The size's metrics in 26.6 units; the descent counts down from the baseline (positive).
    int64_t LineHeight() const;
    int64_t Ascent() const;
    int64_t Descent() const;

    // Whether the face has a glyph for the character (an advance and a glyph index above 0).
    bool Has(char32_t r);
    // The hinted advance in 26.6 units; 0 for a character the face cannot load.
    int64_t Advance(char32_t r);
    // The pair kerning of (a, b) in 26.6 units.
    int64_t Kern(char32_t a, char32_t b);
    // The glyph's coverage with its origin at the dot (26.6 units, y down); false when the
    // face gives no glyph image. Masks are kept per character and sub-pixel fraction of the
    // dot, up to kMaxMasks of them; past that the mask is rendered into out->own.
    bool Mask(char32_t r, int64_t dotX, int64_t dotY, GlyphMask* out);

    static constexpr size_t kMaxMasks = 4096;

  private:
    struct glyphInfo {
        uint32_t index = 0;
        bool has = false;
        int64_t advance = 0;
    };
    // A rendered mask relative to the dot's whole pixel; empty when there is no image.
    struct maskEntry {
        int left = 0, top = 0, w = 0, h = 0;
        std::vector<uint8_t> alpha;  // w × h, rows packed
    };
    TTF() = default;
    const glyphInfo& infoLocked(char32_t r) REQUIRES(mu_);
    maskEntry renderLocked(char32_t r, int fracX, int fracY) REQUIRES(mu_);

    // The metrics of the size are fixed once New returns; the glyph slot and the transform
    // are the rasteriser's scratch state, used under mu_.
    FT_LibraryRec_* lib_ = nullptr;
    FT_FaceRec_* face_ = nullptr;
    bool kerning_ = false;
    base::Mutex mu_;
    std::unordered_map<char32_t, glyphInfo> glyphs_ GUARDED_BY(mu_);
    // ASCII is most of what is measured: its glyphs and pair kernings in flat tables, made
    // on first use (a kerning of kUnknownKern is still to be asked).
    static constexpr int16_t kUnknownKern = INT16_MIN;
    std::array<glyphInfo, 128> ascii_ GUARDED_BY(mu_){};
    std::array<bool, 128> asciiKnown_ GUARDED_BY(mu_){};
    std::vector<int16_t> asciiKern_ GUARDED_BY(mu_);
    // key: rune << 12 | fracX << 6 | fracY. Entries are never erased, so a mask's alpha stays
    // where it is while other tasks add masks.
    std::unordered_map<uint64_t, maskEntry> masks_ GUARDED_BY(mu_);
};

// The layout of Face and Font: each character's face is `primary` when it has the glyph, else
// `fallback` (may be null) when that has it, else `primary`. Kerning applies between two
// characters of the same face only. fn (may be empty) gets the pen in 26.6 units, the chosen
// face and the character; the total advance in 26.6 units is given.
using WalkFn = std::function<void(int64_t pen, TTF& face, char32_t r)>;
int64_t Walk(TTF& primary, TTF* fallback, std::string_view text, const WalkFn& fn);

// 26.6 units rounded to whole pixels.
constexpr int64_t Round26_6(int64_t v) {
    return (v + 32) >> 6;
}

}  // namespace zelko::font
