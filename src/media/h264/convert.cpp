// A finished picture as an RGBA image of its visible window.

#include "media/h264/internal/convert.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/h264/h264.h"

namespace zelko::h264 {

namespace internal {

namespace {

// A channel in 16.16 fixed point to a byte: values with any of bits 24..31 set have left
// 0..255 and saturate by their sign.
inline uint8_t channel(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    if ((u & 0xFF000000u) == 0) return static_cast<uint8_t>(u >> 16);
    return v < 0 ? 0 : 255;
}

inline void convertPixel(uint8_t* out, uint8_t y, uint8_t cbByte, uint8_t crByte) {
    int32_t yy = int32_t{y} * 65793;
    int32_t cb = int32_t{cbByte} - 128;
    int32_t cr = int32_t{crByte} - 128;
    out[0] = channel(yy + 91881 * cr);
    out[1] = channel(yy - 22554 * cb - 46802 * cr);
    out[2] = channel(yy + 116130 * cb);
    out[3] = 255;
}

#if defined(__SSE2__)
// Each weight is split as hi × 65536 + lo with lo within 16 bits, so that one madd of the
// (cb, cr) pair gives the low parts and the high parts move in by a shift: the sums are the
// plain form's exactly. R = Y·65793 + 91881·cr; G = Y·65793 − 22554·cb − 46802·cr;
// B = Y·65793 + 116130·cb.
struct Channel32 {
    __m128i lo, hi;  // pixels 0-3 and 4-7
};

// y65793: Y·65793 per pixel; pairs: (cb, cr) per pixel as 16-bit pairs; high: the part
// scaled by 65536, 16 bits per pixel.
inline __m128i channelBytes(const Channel32& y65793, const __m128i pairs[2], __m128i weights,
                            __m128i high) {
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = _mm_add_epi32(_mm_add_epi32(y65793.lo, _mm_madd_epi16(pairs[0], weights)),
                               _mm_unpacklo_epi16(zero, high));
    __m128i hi = _mm_add_epi32(_mm_add_epi32(y65793.hi, _mm_madd_epi16(pairs[1], weights)),
                               _mm_unpackhi_epi16(zero, high));
    // v >> 16 then saturation to 0..255 is channel's rule.
    lo = _mm_srai_epi32(lo, 16);
    hi = _mm_srai_epi32(hi, 16);
    const __m128i words = _mm_packs_epi32(lo, hi);
    return _mm_packus_epi16(words, words);
}

inline __m128i weights(int16_t cb, int16_t cr) {
    return _mm_set_epi16(cr, cb, cr, cb, cr, cb, cr, cb);
}

// Eight pixels whose first one has an even x0 + x: chroma samples c[0..3] serve them.
inline void convert8(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i yw =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)), zero);
    auto chroma = [&](const uint8_t* c) {
        int32_t v;
        std::memcpy(&v, c, 4);
        __m128i w = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
        return _mm_sub_epi16(_mm_unpacklo_epi16(w, w), bias);  // each sample twice
    };
    const __m128i cbw = chroma(cb), crw = chroma(cr);
    // Y·65793 = Y·65536 + Y·257, with Y·257 below 65536.
    const __m128i y257 = _mm_mullo_epi16(yw, _mm_set1_epi16(257));
    const Channel32 y65793{_mm_unpacklo_epi16(y257, yw), _mm_unpackhi_epi16(y257, yw)};
    const __m128i pairs[2] = {_mm_unpacklo_epi16(cbw, crw), _mm_unpackhi_epi16(cbw, crw)};
    // 91881 = 65536 + 26345; −22554 and −46802 = −65536 + 18734; 116130 = 2 × 65536 − 14942.
    const __m128i r = channelBytes(y65793, pairs, weights(0, 26345), crw);
    const __m128i g = channelBytes(y65793, pairs, weights(-22554, 18734), _mm_sub_epi16(zero, crw));
    const __m128i b = channelBytes(y65793, pairs, weights(-14942, 0), _mm_add_epi16(cbw, cbw));
    const __m128i rg = _mm_unpacklo_epi8(r, g);
    const __m128i ba = _mm_unpacklo_epi8(b, _mm_set1_epi8(static_cast<char>(0xFF)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg, ba));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(rg, ba));
}
#endif

}  // namespace

void ConvertRowPlain(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                     int64_t x0, int64_t n) {
    for (int64_t x = 0; x < n; x++) {
        int64_t cx = (x0 + x) >> 1;
        convertPixel(out + 4 * x, y[x], cb[cx], cr[cx]);
    }
}

void ConvertRow(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int64_t x0,
                int64_t n) {
    int64_t x = 0;
#if defined(__SSE2__)
    // A first pixel with an odd x0 shares its chroma sample with the pixel before the row.
    if ((x0 & 1) != 0 && n > 0) {
        ConvertRowPlain(out, y, cb, cr, x0, 1);
        x = 1;
    }
    for (; x + 8 <= n; x += 8) {
        int64_t cx = (x0 + x) >> 1;
        convert8(out + 4 * x, y + x, cb + cx, cr + cx);
    }
#endif
    ConvertRowPlain(out + 4 * x, y + x, cb, cr, x0 + x, n - x);
}

}  // namespace internal

image::RGBA Picture::RGBA() const {
    if (CropW <= 0 || CropH <= 0) {
        // Crop offsets that reach the coded size leave no visible pixel; the image spans the
        // two corners put in order and holds only zero bytes.
        int64_t w = CropW < 0 ? -CropW : CropW;
        int64_t h = CropH < 0 ? -CropH : CropH;
        if (w > image::kMaxSide || h > image::kMaxSide) return image::RGBA::New(image::Rect{});
        image::Rect r{static_cast<int>(std::min<int64_t>(0, CropW)),
                      static_cast<int>(std::min<int64_t>(0, CropH)),
                      static_cast<int>(std::max<int64_t>(0, CropW)),
                      static_cast<int>(std::max<int64_t>(0, CropH))};
        return image::RGBA::New(r);
    }
    image::RGBA img = image::RGBA::New(static_cast<int>(CropW), static_cast<int>(CropH));
    for (int64_t y = 0; y < CropH; y++) {
        const uint8_t* yrow = Y.data() + (cropY + y) * YStride + cropX;
        const uint8_t* cbrow = Cb.data() + ((cropY + y) >> 1) * CStride;
        const uint8_t* crrow = Cr.data() + ((cropY + y) >> 1) * CStride;
        internal::ConvertRow(img.pix.data() + y * img.stride, yrow, cbrow, crrow, cropX, CropW);
    }
    return img;
}

}  // namespace zelko::h264
