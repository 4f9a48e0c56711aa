/*
 * Measures and renders glyphs through FreeType, and lays out text over a primary and a fallback
 * face. Has, Advance, Kern and Mask take the face's mutex themselves, then rely on infoLocked and
 * renderLocked, which expect it to be held. What FreeType answers is cached, failures included, so
 * a repeated question seldom reaches the library. Walk holds no lock of its own while it calls
 * these methods, so its callback can call Mask on the face it is given without deadlocking.
 */
#include "graphics/font/ttf.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>

#include "base/utf8.h"

namespace zelko::font {

namespace internal {
extern const std::string_view kPrimaryTTF;
extern const std::string_view kFallbackTTF;
}  // namespace internal

std::string_view PrimaryTTF() {
    return internal::kPrimaryTTF;
}

std::string_view FallbackTTF() {
    return internal::kFallbackTTF;
}

namespace {

// FreeType can be built without its error texts, and FT_Error_String then gives null; the message
// falls back to the number, as in "font: parse: error 2".
base::Error ftError(std::string_view what, FT_Error err) {
    const char* text = FT_Error_String(err);
    std::string msg = "font: ";
    msg += what;
    msg += ": ";
    msg += text != nullptr ? text : "error " + std::to_string(err);
    return base::Error::New(std::move(msg));
}

}  // namespace

// An early return destroys the half-built TTF, whose destructor releases only the handles that are
// set.
base::Result<std::unique_ptr<TTF>> TTF::New(std::string_view bytes, double px) {
    std::unique_ptr<TTF> t(new TTF());
    if (FT_Error err = FT_Init_FreeType(&t->lib_)) {
        return ftError("init", err);
    }
    if (FT_Error err = FT_New_Memory_Face(t->lib_, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                          static_cast<FT_Long>(bytes.size()), 0, &t->face_)) {
        t->face_ = nullptr;
        return ftError("parse", err);
    }
    // At 72 dpi a point is a pixel, so the 26.6 size is px times 64 rounded: 10.01 gives
    // trunc(641.14) = 641.
    const auto scale = static_cast<FT_F26Dot6>(std::trunc(0.5 + px * 64));
    if (FT_Error err = FT_Set_Char_Size(t->face_, 0, scale, 72, 72)) {
        return ftError("size", err);
    }
    t->kerning_ = FT_HAS_KERNING(t->face_);
    return t;
}

TTF::~TTF() {
    // The face goes first, because FT_Done_FreeType also frees the faces still open in its
    // library.
    if (face_ != nullptr) {
        FT_Done_Face(face_);
    }
    if (lib_ != nullptr) {
        FT_Done_FreeType(lib_);
    }
}

int64_t TTF::LineHeight() const {
    return face_->size->metrics.height;
}

int64_t TTF::Ascent() const {
    return face_->size->metrics.ascender;
}

int64_t TTF::Descent() const {
    return -face_->size->metrics.descender;
}

// The reference stays good while other characters are added: ascii_ has a fixed size, and an
// unordered_map does not move its elements on a rehash.
const TTF::glyphInfo& TTF::infoLocked(char32_t r) {
    const bool ascii = r < 128;
    if (ascii && asciiKnown_[r]) {
        return ascii_[r];
    }
    if (!ascii) {
        auto it = glyphs_.find(r);
        if (it != glyphs_.end()) {
            return it->second;
        }
    }
    glyphInfo g;
    // Index 0 is the font's missing-glyph shape. Its advance is still recorded, so an absent
    // character can have a width while has stays false.
    g.index = FT_Get_Char_Index(face_, r);
    FT_Fixed adv = 0;
    if (FT_Get_Advance(face_, g.index, FT_LOAD_DEFAULT, &adv) == 0) {
        // Dropping ten fraction bits, with 512 as the rounding half: 8.5 pixels is 557056 in 16.16
        // and becomes 544.
        g.advance = (adv + 512) >> 10;  // 16.16 to 26.6
        g.has = g.index != 0;
    }
    if (ascii) {
        asciiKnown_[r] = true;
        return ascii_[r] = g;
    }
    return glyphs_.emplace(r, g).first->second;
}

bool TTF::Has(char32_t r) {
    base::MutexLock lock(mu_);
    return infoLocked(r).has;
}

int64_t TTF::Advance(char32_t r) {
    base::MutexLock lock(mu_);
    return infoLocked(r).advance;
}

int64_t TTF::Kern(char32_t a, char32_t b) {
    if (!kerning_) {
        return 0;
    }
    base::MutexLock lock(mu_);
    int16_t* cached = nullptr;
    if (a < 128 && b < 128) {
        if (asciiKern_.empty()) {
            asciiKern_.assign(size_t{128} * 128, kUnknownKern);
        }
        // Row a, column b: 'A' (65) before 'V' (86) is entry 65 * 128 + 86 = 8406.
        cached = &asciiKern_[size_t{a} * 128 + b];
        if (*cached != kUnknownKern) {
            return *cached;
        }
    }
    FT_Vector k{};
    if (FT_Get_Kerning(face_, infoLocked(a).index, infoLocked(b).index, FT_KERNING_DEFAULT, &k) !=
        0) {
        k.x = 0;
    }
    // A value that does not fit, or that equals the marker, is returned uncached and asked for
    // again next time. A failed lookup is stored as 0.
    if (cached != nullptr && k.x > kUnknownKern && k.x <= INT16_MAX) {
        *cached = static_cast<int16_t>(k.x);
    }
    return k.x;
}

TTF::maskEntry TTF::renderLocked(char32_t r, int fracX, int fracY) {
    // The fraction of the dot moves the outline before it is rendered; FreeType's y axis
    // points up.
    FT_Vector delta{fracX, -fracY};
    FT_Set_Transform(face_, nullptr, &delta);
    const FT_Error err =
        FT_Load_Glyph(face_, infoLocked(r).index, FT_LOAD_DEFAULT | FT_LOAD_RENDER);
    // The transform stays on the face until replaced, so it is cleared before the error check;
    // otherwise later loads would be shifted as well.
    FT_Set_Transform(face_, nullptr, nullptr);
    maskEntry e;
    if (err != 0) {
        return e;
    }
    FT_GlyphSlot slot = face_->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    // A blank such as a space ends here with empty alpha, which Mask reports as false.
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0 || bm.pitch <= 0) {
        return e;
    }
    e.left = slot->bitmap_left;
    e.top = slot->bitmap_top;
    e.w = static_cast<int>(bm.width);
    e.h = static_cast<int>(bm.rows);
    e.alpha.resize(static_cast<size_t>(e.w) * static_cast<size_t>(e.h));
    for (int i = 0; i < e.h; i++) {
        // FreeType's rows may be padded to a pitch wider than the glyph; copying row by row packs
        // them to w bytes.
        const uint8_t* row = bm.buffer + static_cast<ptrdiff_t>(i) * bm.pitch;
        std::copy(row, row + e.w, e.alpha.begin() + static_cast<ptrdiff_t>(i) * e.w);
    }
    return e;
}

bool TTF::Mask(char32_t r, int64_t dotX, int64_t dotY, GlyphMask* out) {
    // The mask and the shift below agree for negative dots too: -10 splits into pixel -1 and
    // fraction 54, and -64 + 54 = -10.
    const int fracX = static_cast<int>(dotX & 63), fracY = static_cast<int>(dotY & 63);
    const uint64_t key =
        uint64_t{r} << 12 | static_cast<uint64_t>(fracX) << 6 | static_cast<uint64_t>(fracY);
    base::MutexLock lock(mu_);
    auto it = masks_.find(key);
    maskEntry spare;
    const maskEntry* e = nullptr;
    if (it != masks_.end()) {
        e = &it->second;
    } else if (masks_.size() < kMaxMasks) {
        e = &masks_.emplace(key, renderLocked(r, fracX, fracY)).first->second;
    } else {
        // A full cache keeps what it has; the newcomer is the caller's own.
        spare = renderLocked(r, fracX, fracY);
        e = &spare;
    }
    if (e->alpha.empty()) {
        return false;
    }
    out->x = static_cast<int>(dotX >> 6) + e->left;
    // top counts up from the baseline while y runs down, hence the subtraction: baseline row 20
    // with top 9 starts at row 11.
    out->y = static_cast<int>(dotY >> 6) - e->top;
    out->w = e->w;
    out->h = e->h;
    out->pitch = e->w;
    if (e == &spare) {
        // The buffer moves first and its address is taken afterwards, so alpha points into own and
        // not into the local entry.
        out->own = std::move(spare.alpha);
        out->alpha = out->own.data();
    } else {
        out->alpha = e->alpha.data();
    }
    return true;
}

int64_t Walk(TTF& primary, TTF* fallback, std::string_view text, const WalkFn& fn) {
    int64_t pen = 0;
    TTF* prevFace = nullptr;
    char32_t prev = 0;
    while (!text.empty()) {
        auto [r, n] = base::utf8::DecodeRune(text);
        text.remove_prefix(static_cast<size_t>(n));
        TTF* face = &primary;
        if (!primary.Has(r) && fallback != nullptr && fallback->Has(r)) {
            face = fallback;
        }
        // Kerning is added before fn runs, so fn sees the final position: after an advance of 640,
        // a kern of -32 puts the next glyph at 608. prevFace is null for the first character,
        // which therefore gets none.
        if (prevFace == face) {
            pen += face->Kern(prev, r);
        }
        if (fn) {
            fn(pen, *face, r);
        }
        pen += face->Advance(r);
        prevFace = face;
        prev = r;
    }
    return pen;
}

}  // namespace zelko::font
