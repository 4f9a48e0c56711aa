#include "graphics/draw/text.h"

// Lock order: DefaultFont's cache lock, then VT323Font's (a miss in DefaultFont builds the
// fallback while holding its own lock).

#include <algorithm>
#include <map>
#include <vector>

#include "base/thread_annotations.h"
#include "base/utf8.h"
#include "graphics/font/font.h"
#include "graphics/font/ttf.h"

namespace zelko::draw {

namespace {

struct fontCache {
    base::Mutex mu;
    std::map<int, std::unique_ptr<Font>> fonts GUARDED_BY(mu);
};

// Never destroyed: cached fonts outlive every caller.
fontCache& defaultCache() {
    static auto* c = new fontCache();
    return *c;
}

fontCache& vt323Cache() {
    static auto* c = new fontCache();
    return *c;
}

// Quarter pixels, truncated after adding a half: 12.0 and 12.1 share key 48, 12.125 is 49.
int cacheKey(double px) {
    return static_cast<int>(4 * px + 0.5);  // NOLINT(bugprone-incorrect-roundings)
}

}  // namespace

int DrawText(Surface& s, int x, int y, std::string_view text, Color c, int scale) {
    scale = std::max(scale, 1);
    int pen = x;
    while (!text.empty()) {
        auto [r, n] = base::utf8::DecodeRune(text);
        text.remove_prefix(static_cast<size_t>(n));
        const font::GlyphRows g = font::Glyph(r);
        for (int j = 0; j < 8; j++) {
            const uint8_t row = g[static_cast<size_t>(j)];
            for (int k = 0; row != 0 && k < 8; k++) {
                if ((row & (0x80u >> k)) == 0) {
                    continue;
                }
                for (int l = 0; l < scale; l++) {
                    for (int m = 0; m < scale; m++) {
                        s.SetBlend(pen + scale * k + m, y + scale * j + l, c.R, c.G, c.B, c.A);
                    }
                }
            }
        }
        pen += 8 * scale;
    }
    return pen;
}

Font::~Font() = default;

base::Result<std::unique_ptr<Font>> NewFont(std::string_view ttf, double px) {
    auto face = TRY(font::TTF::New(ttf, px));
    std::unique_ptr<Font> f(new Font());
    // Arithmetic shifts of the 26.6 values.
    f->ascent_ = static_cast<int>(font::Round26_6(face->Ascent()));
    f->height_ = static_cast<int>(font::Round26_6(face->Ascent() + face->Descent()));
    f->face_ = std::move(face);
    return f;
}

namespace {

// The cache's font of px's key; on a miss one made from the TrueType bytes and finished by
// init (under the cache's lock) is cached. Null, and nothing cached, when it cannot be made.
template <typename Init>
Font* ensureFont(fontCache& c, double px, std::string_view ttf, Init&& init) {
    base::MutexLock lock(c.mu);
    const int key = cacheKey(px);
    if (auto it = c.fonts.find(key); it != c.fonts.end()) {
        return it->second.get();
    }
    auto f = NewFont(ttf, px);
    if (!f.ok()) {
        return nullptr;
    }
    init(**f);
    return c.fonts.emplace(key, std::move(*f)).first->second.get();
}

}  // namespace

Font* VT323Font(double px) {
    return ensureFont(vt323Cache(), px, font::FallbackTTF(), [](Font&) {});
}

Font* DefaultFont(double px) {
    // Takes VT323Font's lock while holding DefaultFont's.
    return ensureFont(defaultCache(), px, font::PrimaryTTF(),
                      [px](Font& f) { f.fallback_ = VT323Font(px); });
}

int Height(const Font* f) {
    return f != nullptr ? f->height() : 0;
}

namespace {

int64_t walkFont(Font& f, std::string_view text, const font::WalkFn& fn) {
    Font* fb = f.fallback();
    return font::Walk(f.face(), fb != nullptr ? &fb->face() : nullptr, text, fn);
}

}  // namespace

int Measure(Font* f, std::string_view text) {
    if (f == nullptr) {
        return 0;
    }
    return static_cast<int>(font::Round26_6(walkFont(*f, text, nullptr)));
}

int DrawTTF(Surface& s, int x, int y, std::string_view text, Color c, Font* f) {
    if (f == nullptr) {
        return DrawText(s, x, y, text, c, 1);
    }
    const int w = Measure(f, text);
    if (w < 1) {
        return x;
    }
    // The coverage of the whole line, accumulated by the over operator (a + b·(1 − a)) in 16
    // bits as an RGBA image's alpha would be.
    const int iw = w + 2, ih = f->height() + 2;
    std::vector<uint16_t> cover(static_cast<size_t>(iw) * static_cast<size_t>(ih));
    const int64_t baseline = int64_t{f->ascent()} * 64;
    walkFont(*f, text, [&](int64_t pen, font::TTF& face, char32_t r) {
        font::GlyphMask m;
        if (!face.Mask(r, pen, baseline, &m)) {
            return;
        }
        const int i0 = std::max(0, -m.y), i1 = std::min(m.h, ih - m.y);
        const int j0 = std::max(0, -m.x), j1 = std::min(m.w, iw - m.x);
        for (int i = i0; i < i1; i++) {
            const uint8_t* row = m.alpha + static_cast<ptrdiff_t>(i) * m.pitch;
            uint16_t* out = &cover[static_cast<size_t>(m.y + i) * static_cast<size_t>(iw)];
            for (int j = j0; j < j1; j++) {
                const uint32_t ma = row[j] * 0x101u;
                uint16_t& a = out[m.x + j];
                a = static_cast<uint16_t>(ma + a * (0xFFFFu - ma) / 0xFFFFu);
            }
        }
    });
    for (int i = 0; i < ih; i++) {
        for (int j = 0; j < iw; j++) {
            const unsigned m =
                cover[static_cast<size_t>(i) * static_cast<size_t>(iw) + static_cast<size_t>(j)] >>
                8;
            if (m != 0) {
                s.SetBlend(x + j, y + i, c.R, c.G, c.B, static_cast<uint8_t>(c.A * m / 255));
            }
        }
    }
    return x + w;
}

int DrawTTFShadow(Surface& s, int x, int y, std::string_view text, Color c, Color shadow, Font* f) {
    DrawTTF(s, x + 1, y + 1, text, shadow, f);
    return DrawTTF(s, x, y, text, c, f);
}

void Tile(framebuffer::FB& fb, int x, int y, int size, int r, framebuffer::Color bg,
          framebuffer::Color label, std::string_view text) {
    RoundedRect(fb, x, y, size, size, r, bg);
    const int s = std::max(size / 18, 1);
    const int n = static_cast<int>(text.size());
    font::DrawText(fb, x + (size - n * 8 * s) / 2, y + (size - 8 * s) / 2, text, label, s);
}

}  // namespace zelko::draw
