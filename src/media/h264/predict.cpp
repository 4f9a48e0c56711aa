// Intra prediction of 4x4 and 16x16 luma blocks and of 8x8 chroma blocks.

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/h264/internal/predict.h"

namespace zelko::h264::internal {

// The row above is indexed up to x 7, so it includes the four samples above and to the right.
// Every position outside the two ranges gives topLeft, which is how (-1, -1) is answered; the
// diagonal modes rely on this when their index runs down to -1.
int32_t nb4::sample(int x, int y) const {
    if (y == -1 && x >= 0 && x <= 7) return top[x];
    if (x == -1 && y >= 0 && y <= 3) return left[y];
    return topLeft;
}

namespace {

// n rows of w bytes of one value.
inline void fillRows(uint8_t* dst, ptrdiff_t stride, int n, int w, uint8_t v) {
    for (int y = 0; y < n; y++) std::memset(dst + stride * y, v, static_cast<size_t>(w));
}

// n rows of w (8 or 16) bytes, each the row `top`.
inline void copyTop(uint8_t* dst, ptrdiff_t stride, int n, int w, const uint8_t* top) {
    // The row is taken into a local copy before anything is written, so the writes to dst cannot
    // change what later rows receive.
    uint8_t row[16];
    std::memcpy(row, top, w == 16 ? 16 : 8);
    for (int y = 0; y < n; y++) std::memcpy(dst + stride * y, row, w == 16 ? 16 : 8);
}

// The sum of n samples.
inline int32_t sum(const uint8_t* v, int n) {
    int32_t s = 0;
    for (int i = 0; i < n; i++) s += v[i];
    return s;
}

// The plane predictor's w × w block (w 8 or 16, centred on w / 2 - 1):
// clip((a + b × (x - centre) + c × (y - centre) + 16) >> 5). Its sums stay within 16 bits
// for any neighbours (|b| and |c| are at most 1355, a at most 8160), so vectors of 16-bit
// lanes give the plain form's bytes.
void planeRows(uint8_t* dst, ptrdiff_t stride, int w, int32_t a, int32_t b, int32_t c) {
    const int centre = w / 2 - 1;
#if defined(__SSE2__)
    const __m128i ramp = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i bv = _mm_set1_epi16(static_cast<int16_t>(b));
    const __m128i cv = _mm_set1_epi16(static_cast<int16_t>(c));
    // Row 0: a + 16 + b × (x - centre) - c × centre, for x 0..7 and 8..15.
    const __m128i start = _mm_set1_epi16(static_cast<int16_t>(a + 16 - b * centre - c * centre));
    __m128i lo = _mm_add_epi16(start, _mm_mullo_epi16(ramp, bv));
    // x 8..15 is x 0..7 moved eight samples right, which adds 8 × b to each lane.
    __m128i hi = _mm_add_epi16(lo, _mm_slli_epi16(bv, 3));
    for (int y = 0; y < w; y++) {
        // The arithmetic shift keeps negative sums negative, and the unsigned saturating pack then
        // does the clamp: -3 becomes 0 and 300 becomes 255.
        const __m128i bytes = _mm_packus_epi16(_mm_srai_epi16(lo, 5), _mm_srai_epi16(hi, 5));
        // At width 8 only the low half is stored, so nothing right of the block is touched; the
        // lanes of hi are then computed but not used.
        if (w == 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + stride * y), bytes);
        else
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + stride * y), bytes);
        // One row down adds c to every sample, so no row needs a multiplication of its own.
        lo = _mm_add_epi16(lo, cv);
        hi = _mm_add_epi16(hi, cv);
    }
#else
    for (int y = 0; y < w; y++)
        for (int x = 0; x < w; x++)
            dst[stride * y + x] = static_cast<uint8_t>(
                std::clamp((a + b * (x - centre) + c * (y - centre) + 16) >> 5, 0, 255));
#endif
}

// Modes 3 and 7 also read the samples above and to the right, yet ask only for hasTop, because
// Predict4x4 has filled top[4..7] by the time it calls this. A mode outside 0..8 is never ready
// and so ends as DC.
bool modeReady(int mode, const nb4& nb) {
    switch (mode) {
        case 0:
        case 3:
        case 7:
            return nb.hasTop;
        case 1:
        case 8:
            return nb.hasLeft;
        case 2:
            return true;
        case 4:
        case 5:
        case 6:
            return nb.hasTop && nb.hasLeft && nb.hasTopLeft;
        default:
            return false;
    }
}

}  // namespace

void Predict4x4(uint8_t* dst, ptrdiff_t stride, int mode, nb4 nb) {
    // Missing top-right samples repeat the last one above: 10 20 30 40 continues as 40 40 40 40.
    // nb was passed by value, so the caller's copy keeps its own samples. This must come before
    // the modes that read past top[3].
    if (nb.hasTop && !nb.hasTopRight)
        for (int k = 4; k < 8; k++) nb.top[k] = nb.top[3];
    // From here mode lies in 0..8 and its neighbours are there, so the default branch of the
    // switch below is mode 8 alone.
    if (!modeReady(mode, nb)) mode = 2;
    const uint8_t* t = nb.top;
    const uint8_t* l = nb.left;
    auto s = [&nb](int x, int y) { return nb.sample(x, y); };
    // No clamp is needed: each value is a neighbour or a rounded average of neighbours whose
    // weights add up to the divisor, at most (4 × 255 + 2) >> 2 = 255.
    auto put = [dst, stride](int x, int y, int32_t v) {
        dst[stride * y + x] = static_cast<uint8_t>(v);
    };
    // One loop per mode: the mode is fixed for the whole block.
    switch (mode) {
        case 0:
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++) put(x, y, t[x]);
            return;
        case 1:
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++) put(x, y, l[y]);
            return;
        case 2: {
            // 128, the middle of the byte range, stands when neither side is there. With both,
            // four samples of 10 above and four of 20 at the left give (40 + 80 + 4) >> 3 = 15.
            int32_t v = 128;
            if (nb.hasTop && nb.hasLeft)
                v = (t[0] + t[1] + t[2] + t[3] + l[0] + l[1] + l[2] + l[3] + 4) >> 3;
            else if (nb.hasLeft)
                v = (l[0] + l[1] + l[2] + l[3] + 2) >> 2;
            else if (nb.hasTop)
                v = (t[0] + t[1] + t[2] + t[3] + 2) >> 2;
            fillRows(dst, stride, 4, 4, static_cast<uint8_t>(v));
            return;
        }
        case 3:
            // Samples with equal x + y are equal. At (3, 3) the third tap would be t[8], past the
            // array, so t[7] takes its weight too and counts three times.
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++)
                    put(x, y,
                        x == 3 && y == 3 ? (t[6] + 3 * t[7] + 2) >> 2
                                         : (t[x + y] + 2 * t[x + y + 1] + t[x + y + 2] + 2) >> 2);
            return;
        case 4:
            // Samples with equal x - y are equal, so each edge value runs down to the right. (1,
            // 0) filters topLeft, t[0] and t[1]; (0, 1) filters topLeft, l[0] and l[1]; the main
            // diagonal joins both edges around topLeft.
            for (int y = 0; y < 4; y++) {
                for (int x = 0; x < 4; x++) {
                    if (x > y)
                        put(x, y,
                            (s(x - y - 2, -1) + 2 * s(x - y - 1, -1) + s(x - y, -1) + 2) >> 2);
                    else if (x < y)
                        put(x, y,
                            (s(-1, y - x - 2) + 2 * s(-1, y - x - 1) + s(-1, y - x) + 2) >> 2);
                    else
                        put(x, y, (t[0] + 2 * nb.topLeft + l[0] + 2) >> 2);
                }
            }
            return;
        case 5:
            for (int y = 0; y < 4; y++) {
                for (int x = 0; x < 4; x++) {
                    // z picks the filter and k the place on the row above. (0, 0) has z 0 and
                    // averages topLeft with t[0]; (1, 1) has z 1 and filters topLeft, t[0] and
                    // t[1]. Below -1 are only (0, 2) and (0, 3), which read the left column.
                    int z = 2 * x - y, k = x - (y >> 1);
                    if (z >= 0 && (z & 1) == 0)
                        put(x, y, (s(k - 1, -1) + s(k, -1) + 1) >> 1);
                    else if (z >= 0)
                        put(x, y, (s(k - 2, -1) + 2 * s(k - 1, -1) + s(k, -1) + 2) >> 2);
                    else if (z == -1)
                        put(x, y, (l[0] + 2 * nb.topLeft + t[0] + 2) >> 2);
                    else
                        put(x, y, (s(-1, y - 1) + 2 * s(-1, y - 2) + s(-1, y - 3) + 2) >> 2);
                }
            }
            return;
        case 6:
            for (int y = 0; y < 4; y++) {
                for (int x = 0; x < 4; x++) {
                    // Mode 5 with x and y exchanged, and the left column in the place of the row
                    // above: here (2, 0) and (3, 0) are the ones that fall below -1.
                    int z = 2 * y - x, k = y - (x >> 1);
                    if (z >= 0 && (z & 1) == 0)
                        put(x, y, (s(-1, k - 1) + s(-1, k) + 1) >> 1);
                    else if (z >= 0)
                        put(x, y, (s(-1, k - 2) + 2 * s(-1, k - 1) + s(-1, k) + 2) >> 2);
                    else if (z == -1)
                        put(x, y, (l[0] + 2 * nb.topLeft + t[0] + 2) >> 2);
                    else
                        put(x, y, (s(x - 1, -1) + 2 * s(x - 2, -1) + s(x - 3, -1) + 2) >> 2);
                }
            }
            return;
        case 7:
            for (int y = 0; y < 4; y++) {
                for (int x = 0; x < 4; x++) {
                    // k is at most 4, so the furthest sample read is t[6]. Even rows average two
                    // neighbours, odd rows filter three, and every second row moves one sample
                    // right.
                    int k = x + (y >> 1);
                    put(x, y,
                        (y & 1) == 0 ? (t[k] + t[k + 1] + 1) >> 1
                                     : (t[k] + 2 * t[k + 1] + t[k + 2] + 2) >> 2);
                }
            }
            return;
        default:
            for (int y = 0; y < 4; y++) {
                for (int x = 0; x < 4; x++) {
                    // The left column ends at l[3], so z above 5 repeats it and z 5 counts it
                    // three times. The other cases stay inside: even z has k at most 2 and reads
                    // up to l[k + 1], odd z has k at most 1 and reads up to l[k + 2].
                    int z = x + 2 * y, k = y + (x >> 1);
                    if (z > 5)
                        put(x, y, l[3]);
                    else if (z == 5)
                        put(x, y, (l[2] + 3 * l[3] + 2) >> 2);
                    else if ((z & 1) == 0)
                        put(x, y, (l[k] + l[k + 1] + 1) >> 1);
                    else
                        put(x, y, (l[k] + 2 * l[k + 1] + l[k + 2] + 2) >> 2);
                }
            }
            return;
    }
}

// Each mode is taken only with its neighbours present; whatever is left, mode 2 and unknown modes
// included, falls through to DC. Modes 0 and 1 are vertical and horizontal here, unlike the chroma
// numbering.
void Predict16x16(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t top[16],
                  const uint8_t left[16], int32_t topLeft, bool hasTop, bool hasLeft,
                  bool hasTopLeft) {
    if (mode == 0 && hasTop) {
        copyTop(dst, stride, 16, 16, top);
        return;
    }
    if (mode == 1 && hasLeft) {
        // left is read while rows are being written, so it must not lie inside the destination
        // block.
        for (int y = 0; y < 16; y++) std::memset(dst + stride * y, left[y], 16);
        return;
    }
    if (mode == 3 && hasTop && hasLeft && hasTopLeft) {
        // Index -1 is the corner sample, reached by the last step of the sums below, where 6 - i
        // is -1.
        auto t = [&](int i) { return i < 0 ? topLeft : top[i]; };
        auto l = [&](int i) { return i < 0 ? topLeft : left[i]; };
        int32_t h = 0, v = 0;
        // Weighted differences of samples that mirror each other around index 7. For an edge
        // rising by 1 a sample, each difference is 2 × (i + 1), so h is 2 × 204 = 408 and b is
        // (2040 + 32) >> 6 = 32, which the final shift by 5 turns back into 1 a sample.
        for (int i = 0; i < 8; i++) {
            h += (i + 1) * (t(8 + i) - t(6 - i));
            v += (i + 1) * (l(8 + i) - l(6 - i));
        }
        // 32 times the mean of the two far edge samples, matching that shift: with all neighbours
        // 100, a is 3200, b and c are 0, and every sample is 3216 >> 5 = 100.
        int32_t a = 16 * (left[15] + top[15]);
        int32_t b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
        planeRows(dst, stride, 16, a, b, c);
        return;
    }
    int32_t dc = 128;
    if (hasTop && hasLeft)
        dc = (sum(top, 16) + sum(left, 16) + 16) >> 5;
    else if (hasLeft)
        dc = (sum(left, 16) + 8) >> 4;
    else if (hasTop)
        dc = (sum(top, 16) + 8) >> 4;
    fillRows(dst, stride, 16, 16, static_cast<uint8_t>(dc));
}

// Like Predict16x16, a mode without its neighbours falls through to DC, but that DC is worked out
// for each 4x4 quarter.
void PredictChroma8x8(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t top[8],
                      const uint8_t left[8], int32_t topLeft, bool hasTop, bool hasLeft,
                      bool hasTopLeft) {
    if (mode == 1 && hasLeft) {
        for (int y = 0; y < 8; y++) std::memset(dst + stride * y, left[y], 8);
        return;
    }
    if (mode == 2 && hasTop) {
        copyTop(dst, stride, 8, 8, top);
        return;
    }
    if (mode == 3 && hasTop && hasLeft && hasTopLeft) {
        auto t = [&](int i) { return i < 0 ? topLeft : top[i]; };
        auto l = [&](int i) { return i < 0 ? topLeft : left[i]; };
        int32_t h = 0, v = 0;
        // The mirror index is 3 here. An edge rising by 1 a sample gives h = 60, and the factor 34
        // brings b to (2040 + 32) >> 6 = 32, the same slope as in the 16x16 case.
        for (int i = 0; i < 4; i++) {
            h += (i + 1) * (t(4 + i) - t(2 - i));
            v += (i + 1) * (l(4 + i) - l(2 - i));
        }
        int32_t a = 16 * (left[7] + top[7]);
        int32_t b = (34 * h + 32) >> 6, c = (34 * v + 32) >> 6;
        planeRows(dst, stride, 8, a, b, c);
        return;
    }
    // Each quarter's DC from the sums of the four samples above it and of the four left of it:
    // the quarters on the diagonal from both where both are there, the others from their own
    // side first (above for the top-right one, left for the bottom-left one).
    int32_t st[2] = {}, sl[2] = {};
    // The sums of a missing side stay 0 and are not used, as each use below tests that side's flag
    // first.
    if (hasTop) {
        st[0] = sum(top, 4);
        st[1] = sum(top + 4, 4);
    }
    if (hasLeft) {
        sl[0] = sum(left, 4);
        sl[1] = sum(left + 4, 4);
    }
    uint8_t dc[2][2];  // [by][bx]
    for (int by = 0; by < 2; by++) {
        for (int bx = 0; bx < 2; bx++) {
            int32_t v = 128;
            if (bx == by) {
                if (hasTop && hasLeft)
                    v = (st[bx] + sl[by] + 4) >> 3;
                else if (hasTop)
                    v = (st[bx] + 2) >> 2;
                else if (hasLeft)
                    v = (sl[by] + 2) >> 2;
            } else if (bx == 1) {
                // The top-right quarter ignores the left samples whenever the row above is there:
                // sums of 40 above and 80 at the left give (40 + 2) >> 2 = 10, not a mix of both.
                if (hasTop)
                    v = (st[bx] + 2) >> 2;
                else if (hasLeft)
                    v = (sl[by] + 2) >> 2;
            } else {
                if (hasLeft)
                    v = (sl[by] + 2) >> 2;
                else if (hasTop)
                    v = (st[bx] + 2) >> 2;
            }
            dc[by][bx] = static_cast<uint8_t>(v);
        }
    }
    // Both quarters of a band share one 8-byte row, stored four times.
    for (int by = 0; by < 2; by++) {
        uint8_t row[8];
        std::memset(row, dc[by][0], 4);
        std::memset(row + 4, dc[by][1], 4);
        for (int y = 0; y < 4; y++) std::memcpy(dst + stride * (4 * by + y), row, 8);
    }
}

}  // namespace zelko::h264::internal
