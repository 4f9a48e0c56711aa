#include "graphics/draw/surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "graphics/draw/internal/pixel.h"

namespace zelko::draw {

using internal::ClipRect;
using internal::Div255;
using internal::Mix;

namespace {

// The row loops take four pixels at a time in SSE2 (every x86-64 processor has it): the
// bytes widen to 16-bit lanes, where every product and sum of the blend fits and Div255 is
// exact. The pixels left over at a row's end, and every pixel on other processors, take the
// same arithmetic one channel at a time.

// SetBlend of s into d, without the branches: alpha 255 gives s·255/255 = s and alpha 0
// gives d·255/255 = d, so only the destination's alpha needs the test.
inline void blendOne(Color& d, Color s) {
    d = Color{Mix(s.R, d.R, s.A), Mix(s.G, d.G, s.A), Mix(s.B, d.B, s.A),
              s.A == 0 ? d.A : uint8_t{255}};
}

inline void mulOne(Color& d, Color s) {
    d.R = static_cast<uint8_t>(Div255(static_cast<uint16_t>(d.R * s.R)));
    d.G = static_cast<uint8_t>(Div255(static_cast<uint16_t>(d.G * s.G)));
    d.B = static_cast<uint8_t>(Div255(static_cast<uint16_t>(d.B * s.B)));
}

#if defined(__SSE2__)
constexpr int kLanes = 4;

inline __m128i load4(const Color* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store4(Color* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Div255 in each 16-bit lane, as x·0x8081 >> 23: for x ≤ 65,025 the excess over x / 255
// stays below 1/255, so the floor is the same.
inline __m128i div255x8(__m128i x) {
    return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(int16_t(0x8081))), 7);
}

// Two pixels widened to 16 bits: (s·a + d·(255 − a)) / 255 in every lane, a the source
// pixel's alpha spread over its four lanes.
inline __m128i mix2(__m128i s, __m128i d) {
    const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
    const __m128i ia = _mm_sub_epi16(_mm_set1_epi16(255), a);
    return div255x8(_mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, ia)));
}

// blendOne of four pixels. The alpha lane comes out right where the source's alpha is 0
// (d·255/255) and 255 where it is 255; in between it is forced to 255.
inline __m128i blend4(__m128i s, __m128i d) {
    const __m128i zero = _mm_setzero_si128(), alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    const __m128i lo = mix2(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
    const __m128i hi = mix2(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
    const __m128i clear = _mm_cmpeq_epi32(_mm_and_si128(s, alpha), zero);
    return _mm_or_si128(_mm_packus_epi16(lo, hi), _mm_andnot_si128(clear, alpha));
}

inline __m128i mul4(__m128i s, __m128i d) {
    const __m128i zero = _mm_setzero_si128(), alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    const __m128i lo =
        div255x8(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero)));
    const __m128i hi =
        div255x8(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero)));
    return _mm_or_si128(_mm_andnot_si128(alpha, _mm_packus_epi16(lo, hi)), _mm_and_si128(alpha, d));
}
#endif

// The blend of one colour into a run of n pixels.
void blendRun(Color* d, int n, Color c) {
    int i = 0;
#if defined(__SSE2__)
    uint32_t word;
    std::memcpy(&word, &c, sizeof word);
    const __m128i s = _mm_set1_epi32(static_cast<int32_t>(word));
    for (; n - i >= kLanes; i += kLanes) {
        store4(d + i, blend4(s, load4(d + i)));
    }
#endif
    for (; i < n; ++i) {
        blendOne(d[i], c);
    }
}

#if defined(__x86_64__)
// The blend of source pixels eight at a time in AVX2, on processors that have it (checked
// once): the same lanes as blend4, twice as wide. Gives the number of pixels done, a
// multiple of eight.
#define ZELKO_AVX2 __attribute__((target("avx2")))

ZELKO_AVX2 inline __m256i div255x16(__m256i x) {
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(int16_t(0x8081))), 7);
}

ZELKO_AVX2 inline __m256i mix4(__m256i s, __m256i d) {
    const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xFF), 0xFF);
    const __m256i ia = _mm256_sub_epi16(_mm256_set1_epi16(255), a);
    return div255x16(_mm256_add_epi16(_mm256_mullo_epi16(s, a), _mm256_mullo_epi16(d, ia)));
}

ZELKO_AVX2 int blendPixelsAVX2(Color* __restrict d, const Color* __restrict s, int n) {
    const __m256i zero = _mm256_setzero_si256(), alpha = _mm256_set1_epi32(int32_t(0xFF000000u));
    int i = 0;
    for (; n - i >= 8; i += 8) {
        const __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i a = _mm256_and_si256(src, alpha);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(a, zero)) == -1) {
            continue;
        }
        auto* out = reinterpret_cast<__m256i*>(d + i);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(a, alpha)) == -1) {
            _mm256_storeu_si256(out, src);
            continue;
        }
        const __m256i dst = _mm256_loadu_si256(out);
        const __m256i lo = mix4(_mm256_unpacklo_epi8(src, zero), _mm256_unpacklo_epi8(dst, zero));
        const __m256i hi = mix4(_mm256_unpackhi_epi8(src, zero), _mm256_unpackhi_epi8(dst, zero));
        const __m256i clear = _mm256_cmpeq_epi32(a, zero);
        _mm256_storeu_si256(
            out, _mm256_or_si256(_mm256_packus_epi16(lo, hi), _mm256_andnot_si256(clear, alpha)));
    }
    return i;
}

bool haveAVX2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#endif

// SetBlend of each source pixel with its own alpha. Runs of four opaque or four clear
// pixels, common in drawn pictures, are copied or skipped whole.
void blendPixels(Color* __restrict d, const Color* __restrict s, int n) {
    int i = 0;
#if defined(__x86_64__)
    if (haveAVX2()) {
        i = blendPixelsAVX2(d, s, n);
    }
#endif
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    for (; n - i >= kLanes; i += kLanes) {
        const __m128i src = load4(s + i);
        const __m128i a = _mm_and_si128(src, alpha);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, _mm_setzero_si128())) == 0xFFFF) {
            continue;
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, alpha)) == 0xFFFF) {
            store4(d + i, src);
            continue;
        }
        store4(d + i, blend4(src, load4(d + i)));
    }
#endif
    for (; i < n; ++i) {
        blendOne(d[i], s[i]);
    }
}

void mulPixels(Color* __restrict d, const Color* __restrict s, int n) {
    int i = 0;
#if defined(__SSE2__)
    for (; n - i >= kLanes; i += kLanes) {
        store4(d + i, mul4(load4(s + i), load4(d + i)));
    }
#endif
    for (; i < n; ++i) {
        mulOne(d[i], s[i]);
    }
}

// n copies of c, sixteen at a time: the stores of one 64-byte block go out together.
void fillRun(Color* d, int n, Color c) {
    Color block[16];
    std::fill(std::begin(block), std::end(block), c);
    int i = 0;
    for (; n - i >= 16; i += 16) {
        std::memcpy(d + i, block, sizeof block);
    }
    for (; i < n; ++i) {
        d[i] = c;
    }
}

// The framebuffer word of a pixel held as the bytes R, G, B, A: 0xFF, R, G, B.
inline uint32_t fbWord(const Color& p) {
    return 0xFF000000u | uint32_t{p.R} << 16 | uint32_t{p.G} << 8 | uint32_t{p.B};
}

// The source rectangle of a copy of a w × h picture to (x, y) that lands inside a W × H
// destination, in source coordinates.
internal::Clip sourceClip(int w, int h, int x, int y, int W, int H) {
    internal::Clip c = ClipRect(x, y, w, h, W, H);
    if (c.Empty()) {
        return {};
    }
    return {c.x0 - x, c.y0 - y, c.x1 - x, c.y1 - y};
}

// Runs a row loop over the rows of src that land inside dst at (x, y).
// NOTE: a surface copied onto itself reads pixels that the same copy has already written,
// one at a time in row order; the row loops read four at a time and assume two distinct
// surfaces, so that case keeps to single pixels.
template <typename RowFn, typename PixelFn>
void copyRows(Surface& dst, const Surface& src, int x, int y, RowFn rows, PixelFn one) {
    const internal::Clip s = sourceClip(src.W, src.H, x, y, dst.W, dst.H);
    for (int i = s.y0; i < s.y1; ++i) {
        if (&src == &dst) {
            for (int j = s.x0; j < s.x1; ++j) {
                one(dst.Row(y + i)[x + j], dst.Row(i)[j]);
            }
            continue;
        }
        rows(dst.Row(y + i) + (x + s.x0), src.Row(i) + s.x0, s.x1 - s.x0);
    }
}

}  // namespace

Surface::Surface(int w, int h)
    : W(std::max(w, 0)),
      H(std::max(h, 0)),
      pix_(static_cast<size_t>(std::max(w, 0)) * static_cast<size_t>(std::max(h, 0))) {}

void Surface::Set(int x, int y, Color c) {
    if (x < 0 || y < 0 || x >= W || y >= H) {
        return;
    }
    Row(y)[x] = c;
}

Color Surface::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= W || y >= H) {
        return {};
    }
    return Row(y)[x];
}

void Surface::Fill(Color c) {
    FillRect(0, 0, W, H, c);
}

void Surface::FillRect(int x, int y, int w, int h, Color c) {
    const internal::Clip r = ClipRect(x, y, w, h, W, H);
    if (r.Empty()) {
        return;
    }
    // The first row is filled, the others copied from it.
    const int n = r.x1 - r.x0;
    Color* first = Row(r.y0) + r.x0;
    fillRun(first, n, c);
    for (int yy = r.y0 + 1; yy < r.y1; ++yy) {
        std::memcpy(Row(yy) + r.x0, first, static_cast<size_t>(n) * sizeof(Color));
    }
}

void Surface::SetBlend(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (x < 0 || y < 0 || x >= W || y >= H) {
        return;
    }
    internal::Blend(Row(y)[x], r, g, b, a);
}

void Surface::FillRectBlend(int x, int y, int w, int h, Color c) {
    if (c.A == 0) {
        return;
    }
    if (c.A == 255) {
        FillRect(x, y, w, h, c);
        return;
    }
    const internal::Clip r = ClipRect(x, y, w, h, W, H);
    if (r.Empty()) {
        return;
    }
    for (int yy = r.y0; yy < r.y1; ++yy) {
        blendRun(Row(yy) + r.x0, r.x1 - r.x0, c);
    }
}

void Surface::BlitSurface(const Surface& src, int x, int y) {
    copyRows(*this, src, x, y, blendPixels, blendOne);
}

void Surface::BlitMul(const Surface& src, int x, int y) {
    copyRows(*this, src, x, y, mulPixels, mulOne);
}

void Surface::Blit(Target& t, int x, int y) const {
    // NOTE: onto the FB the rows go straight into its back buffer; the pixels written and
    // the dirty box are those of one Pixel call per pixel.
    if (auto* fb = dynamic_cast<framebuffer::FB*>(&t)) {
        const internal::Clip s = sourceClip(W, H, x, y, fb->W(), fb->H());
        uint8_t* buf = fb->BufBytes().data();
        const size_t stride = static_cast<size_t>(fb->Stride());
        int dx0 = s.x1, dx1 = s.x0, dy0 = s.y1, dy1 = s.y0;  // the box written, in source
        for (int i = s.y0; i < s.y1; ++i) {
            const Color* p = Row(i);
            int j0 = s.x0, j1 = s.x1;
            while (j0 < j1 && p[j0].A == 0) {
                ++j0;
            }
            while (j1 > j0 && p[j1 - 1].A == 0) {
                --j1;
            }
            if (j0 == j1) {
                continue;
            }
            auto* out = reinterpret_cast<uint32_t*>(buf + static_cast<size_t>(y + i) * stride);
            for (int j = j0; j < j1; ++j) {
                out[x + j] = p[j].A == 0 ? out[x + j] : fbWord(p[j]);
            }
            dx0 = std::min(dx0, j0);
            dx1 = std::max(dx1, j1);
            dy0 = std::min(dy0, i);
            dy1 = i + 1;
        }
        if (dx0 < dx1) {
            fb->MarkDirtyRect(x + dx0, y + dy0, x + dx1, y + dy1);
        }
        return;
    }
    const auto [tw, th] = t.Size();
    const internal::Clip s = sourceClip(W, H, x, y, tw, th);
    for (int i = s.y0; i < s.y1; ++i) {
        const Color* p = Row(i);
        for (int j = s.x0; j < s.x1; ++j) {
            if (p[j].A != 0) {
                t.Pixel(x + j, y + i, ToFB(p[j]));
            }
        }
    }
}

void Surface::DrawRGBA(const image::RGBA& img, int x, int y) {
    const internal::Clip s = sourceClip(img.W(), img.H(), x, y, W, H);
    for (int i = s.y0; i < s.y1; ++i) {
        std::memcpy(Row(y + i) + (x + s.x0), img.At(img.bounds.x0 + s.x0, img.bounds.y0 + i),
                    static_cast<size_t>(s.x1 - s.x0) * sizeof(Color));
    }
}

Color LerpColor(Color a, Color b, double t) {
    auto ch = [t](uint8_t from, uint8_t to) {
        return internal::TruncByte(from + (static_cast<double>(to) - from) * t);
    };
    return {ch(a.R, b.R), ch(a.G, b.G), ch(a.B, b.B), ch(a.A, b.A)};
}

framebuffer::Color Lerp(framebuffer::Color a, framebuffer::Color b, double t) {
    t = t > 1 ? 1.0 : t > 0 ? t : 0.0;  // NaN counts as 0
    auto ch = [t, a, b](int shift) {
        const double from = (a >> shift) & 0xFF, to = (b >> shift) & 0xFF;
        return static_cast<uint32_t>(std::floor(from + (to - from) * t + 0.5)) << shift;
    };
    return 0xFF000000u | ch(16) | ch(8) | ch(0);
}

void GradientV(framebuffer::FB& fb, int x, int y, int w, int h, framebuffer::Color top,
               framebuffer::Color bottom) {
    // Rows off the FB would fill nothing: only the visible ones are visited.
    const internal::Clip vis = ClipRect(x, y, w, h, fb.W(), fb.H());
    if (vis.Empty()) {
        return;
    }
    for (int yy = vis.y0; yy < vis.y1; ++yy) {
        const int i = yy - y;
        const double t = h < 2 ? 0.0 : double(i) / double(h - 1);
        fb.FillRect(x, yy, w, 1, Lerp(top, bottom, t));
    }
}

void RoundedRect(framebuffer::FB& fb, int x, int y, int w, int h, int r, framebuffer::Color c) {
    r = std::min({std::max(r, 0), w / 2, h / 2});
    const internal::Clip vis = ClipRect(x, y, w, h, fb.W(), fb.H());
    if (vis.Empty()) {
        return;
    }
    auto isqrt = [](int64_t n) { return n > 0 ? static_cast<int64_t>(std::sqrt(double(n))) : 0; };
    const int64_t r2 = int64_t{r} * r;
    for (int yy = vis.y0; yy < vis.y1; ++yy) {
        const int i = yy - y;
        int64_t k = 0;
        if (i < r) {
            k = r - isqrt(r2 - int64_t{r - i} * (r - i));
        } else if (i >= h - r) {
            const int64_t e = i - (h - r) + 1;
            k = r - isqrt(r2 - e * e);
        }
        fb.FillRect(static_cast<int>(x + k), yy, static_cast<int>(w - 2 * k), 1, c);
    }
}

}  // namespace zelko::draw
