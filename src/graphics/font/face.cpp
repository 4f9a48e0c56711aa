/*
 * Turns font bytes into faces of a set pixel size and measures and draws strings with them.
 * Scalable finds or builds a primary face and hangs its fallback on it. With a face at hand,
 * measuring and drawing both go through Face::walk, so the end of a drawn string agrees with its
 * measured width. Positions stay in 26.6 fixed point until the last step, which rounds to whole
 * pixels.
 */
#include "graphics/font/face.h"

#include <map>

#include "base/thread_annotations.h"
#include "base/utf8.h"
#include "graphics/font/font.h"

namespace zelko::font {

namespace {

// One face per integer size, kept for the life of the process; a size whose primary font
// failed is cached as null too.
struct scalableCache {
    base::Mutex mu;
    std::map<int, std::unique_ptr<Face>> faces GUARDED_BY(mu);
};

scalableCache& cache() {
    static auto* c = new scalableCache();  // never destroyed: faces outlive every caller
    return *c;
}

}  // namespace

base::Result<std::unique_ptr<Face>> Face::New(std::string_view bytes, int px) {
    auto ttf = TRY(TTF::New(bytes, px));
    std::unique_ptr<Face> f(new Face());
    // Adding 63 before the shift rounds up to a whole pixel: 1100 units are 17.2 pixels and give
    // 18.
    f->height_ = static_cast<int>((ttf->LineHeight() + 63) >> 6);
    f->ascent_ = static_cast<int>((ttf->Ascent() + 63) >> 6);
    f->sizePx_ = px;
    f->face_ = std::move(ttf);
    return f;
}

int64_t Face::walk(std::string_view text, const WalkFn& fn) {
    Face* fb = fallback_.get();
    TTF* fallbackTTF = fb != nullptr ? fb->face_.get() : nullptr;
    if (!fn) {
        return Walk(*face_, fallbackTTF, text, nullptr);
    }
    return Walk(*face_, fallbackTTF, text, [&](int64_t pen, TTF& t, char32_t r) {
        // Walk is handed only these two TTFs, so one that is not the primary's is the fallback's,
        // and fb is not null then.
        fn(pen, &t == face_.get() ? *this : *fb, r);
    });
}

Face* Scalable(int px) {
    px = std::clamp(px, 1, kMaxFacePx);
    scalableCache& c = cache();
    // The lock is held while a face is built, so tasks asking at once for the same new size wait
    // and share one face.
    base::MutexLock lock(c.mu);
    auto it = c.faces.find(px);
    if (it != c.faces.end()) {
        return it->second.get();
    }
    std::unique_ptr<Face> f;
    if (auto primary = Face::New(PrimaryTTF(), px); primary.ok()) {
        f = std::move(*primary);
        if (auto fallback = Face::New(FallbackTTF(), px); fallback.ok()) {
            f->fallback_ = std::move(*fallback);
        }
    }
    // The pointer stays good after the lock is released: entries are not erased, and each face has
    // its own allocation that map changes do not move.
    return c.faces.emplace(px, std::move(f)).first->second.get();
}

int Height(const Face* f) {
    return f != nullptr ? f->height() : 8;
}

int Ascent(const Face* f) {
    return f != nullptr ? f->ascent() : 0;
}

int SizePx(const Face* f) {
    return f != nullptr ? f->sizePx() : 0;
}

int RuneWidth(Face* f, char32_t r) {
    if (f == nullptr) {
        return 8;
    }
    std::string s;
    base::utf8::AppendRune(s, r);
    return static_cast<int>(Round26_6(f->walk(s, nullptr)));
}

int Measure(Face* f, std::string_view text) {
    if (f == nullptr) {
        return 8 * static_cast<int>(base::utf8::RuneCount(text));
    }
    return static_cast<int>(Round26_6(f->walk(text, nullptr)));
}

int DrawStringFace(framebuffer::FB* fb, int x, int y, std::string_view text, framebuffer::Color c,
                   Face* f) {
    if (f == nullptr || fb == nullptr) {
        if (fb != nullptr) {
            DrawText(*fb, x, y, text, c, 1);
        }
        return x + 8 * static_cast<int>(base::utf8::RuneCount(text));
    }
    const uint8_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    const int fbW = fb->W(), fbH = fb->H();
    const int64_t baseline = int64_t{y + f->ascent()} * 64;
    const int64_t pen = f->walk(text, [&](int64_t at, Face& face, char32_t rune) {
        GlyphMask m;
        if (!face.face().Mask(rune, int64_t{x} * 64 + at, baseline, &m)) {
            return;
        }
        // Clips the mask to the buffer: with fbW 100, a mask 10 wide at m.x 95 draws columns 0 to
        // 4, and one at m.x -3 starts at column 3.
        const int i0 = std::max(0, -m.y), i1 = std::min(m.h, fbH - m.y);
        const int j0 = std::max(0, -m.x), j1 = std::min(m.w, fbW - m.x);
        for (int i = i0; i < i1; i++) {
            const uint8_t* row = m.alpha + static_cast<ptrdiff_t>(i) * m.pitch;
            for (int j = j0; j < j1; j++) {
                if (row[j] != 0) {
                    fb->BlendPixel(m.x + j, m.y + i, r, g, b, row[j]);
                }
            }
        }
    });
    return x + static_cast<int>(Round26_6(pen));
}

}  // namespace zelko::font
