// The deblocking filter over a finished picture, macroblock by macroblock in raster order.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/h264/internal/grid.h"
#include "media/h264/internal/residual.h"

namespace zelko::h264::internal {

namespace {

const uint8_t alphaTable[52] = {0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
                                0,  0,  0,  4,   4,   5,   6,   7,   8,   9,   10,  12,  13,
                                15, 17, 20, 22,  25,  28,  32,  36,  40,  45,  50,  56,  63,
                                71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
const uint8_t betaTable[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
    6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// tC0 for bS 1, 2 and 3.
const uint8_t tc0Table[52][3] = {
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 1},  {0, 0, 1},   {0, 0, 1},   {0, 0, 1},
    {0, 1, 1},    {0, 1, 1},    {1, 1, 1},   {1, 1, 1},  {1, 1, 1},   {1, 1, 1},   {1, 1, 2},
    {1, 1, 2},    {1, 1, 2},    {1, 1, 2},   {1, 2, 3},  {1, 2, 3},   {2, 2, 3},   {2, 2, 4},
    {2, 3, 4},    {2, 3, 4},    {3, 3, 5},   {3, 4, 6},  {3, 4, 6},   {4, 5, 7},   {4, 5, 8},
    {4, 6, 9},    {5, 7, 10},   {6, 8, 11},  {6, 8, 13}, {7, 10, 14}, {8, 11, 16}, {9, 12, 18},
    {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

using Limits = filterLimits;

[[gnu::always_inline]] inline Limits thresholds(int qPav, int bS, const deblockParams& p) {
    int64_t indexA = std::clamp<int64_t>(int64_t{qPav} + p.alphaOff, 0, 51);
    int64_t indexB = std::clamp<int64_t>(int64_t{qPav} + p.betaOff, 0, 51);
    Limits l;
    l.alpha = alphaTable[indexA];
    l.beta = betaTable[indexB];
    l.tc0 = bS >= 1 && bS <= 3 ? tc0Table[indexA][bS - 1] : 0;
    return l;
}

// The eight samples of up to 16 lines across an edge, one row per position from p3 (row 0)
// to q3 (row 7): lines are filtered in a block of their own, which lets the loop run on
// vectors.
using LineBlock = uint8_t[8][16];

// One line of samples s[k × rs], p3 at k = 0 to q3 at 7. Returns whether it passed the tests.
template <bool kLuma>
bool filterLine(uint8_t* s, ptrdiff_t rs, int bS, const Limits& l) {
    const int p3 = s[0], p2 = s[rs], p1 = s[2 * rs], p0 = s[3 * rs];
    const int q0 = s[4 * rs], q1 = s[5 * rs], q2 = s[6 * rs], q3 = s[7 * rs];
    const int d = std::abs(p0 - q0);
    if (d >= l.alpha || std::abs(p1 - p0) >= l.beta || std::abs(q1 - q0) >= l.beta) return false;
    const bool pSide = std::abs(p2 - p0) < l.beta, qSide = std::abs(q2 - q0) < l.beta;
    auto put = [&](int k, int v) { s[k * rs] = static_cast<uint8_t>(v); };
    if (bS == 4) {
        const bool strong = kLuma && d < (l.alpha >> 2) + 2;
        // One side: x0..x3 its samples from the edge out, y0 and y1 the other side's nearest,
        // x0 at row `at` and the side running on by `dir`.
        auto side = [&](bool full, int x0, int x1, int x2, int x3, int y0, int y1, int at,
                        int dir) {
            if (!full) {
                put(at, (2 * x1 + x0 + y1 + 2) >> 2);
                return;
            }
            put(at, (x2 + 2 * x1 + 2 * x0 + 2 * y0 + y1 + 4) >> 3);
            put(at + dir, (x2 + x1 + x0 + y0 + 2) >> 2);
            put(at + 2 * dir, (2 * x3 + 3 * x2 + x1 + x0 + y0 + 4) >> 3);
        };
        side(strong && pSide, p0, p1, p2, p3, q0, q1, 3, -1);
        side(strong && qSide, q0, q1, q2, q3, p0, p1, 4, 1);
        return true;
    }
    const int tc = kLuma ? l.tc0 + pSide + qSide : l.tc0 + 1;
    const int delta = std::clamp(((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, -tc, tc);
    put(3, std::clamp(p0 + delta, 0, 255));
    put(4, std::clamp(q0 - delta, 0, 255));
    if (kLuma && pSide)
        put(2, p1 + std::clamp((p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1, -l.tc0, l.tc0));
    if (kLuma && qSide)
        put(5, q1 + std::clamp((q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1, -l.tc0, l.tc0));
    return true;
}

template <bool kLuma>
bool filterBlockPlain(uint8_t* s0, uint8_t* s1, ptrdiff_t rs, int bS, const Limits& l) {
    bool any = false;
    for (int i = 0; i < 8; i++) {
        any = filterLine<kLuma>(s0 + i, rs, bS, l) || any;
        any = filterLine<kLuma>(s1 + i, rs, bS, l) || any;
    }
    return any;
}

#if defined(__SSE2__)
// Position k of all 16 lines as one vector of bytes, and back: lines 0..7 at s0 + k × rs and
// 8..15 at s1 + k × rs, or all 16 in a row when kWhole (s1 is s0 + 8).
template <bool kWhole>
inline __m128i loadBytes(const uint8_t* s0, const uint8_t* s1) {
    if constexpr (kWhole) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0));
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s0)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s1)));
}
template <bool kWhole>
inline void storeBytes(uint8_t* s0, uint8_t* s1, __m128i v) {
    if constexpr (kWhole) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s0), v);
        return;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s0), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s1), _mm_srli_si128(v, 8));
}
inline __m128i absDiffBytes(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}
// Set where a >= b, unsigned.
inline __m128i atLeast(__m128i a, __m128i b) {
    return _mm_cmpeq_epi8(_mm_max_epu8(a, b), a);
}
// a where the mask is set, b elsewhere.
inline __m128i select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
// floor((a + b) / 2) of unsigned bytes: the rounding average less the bit it rounded up.
inline __m128i floorAvg(__m128i a, __m128i b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}
// r = sum >> n from an estimate that is r or r + 1 and the sum modulo 256 (bytes that wrap):
// the estimate less the bit by which its lowest bit differs from r's, bit n of the sum.
// Shifting 16-bit lanes moves the high byte's bits only into the low byte's top.
inline __m128i fixEstimate(__m128i estimate, __m128i sumMod256, int n) {
    const __m128i bit = _mm_srli_epi16(sumMod256, n);
    return _mm_sub_epi8(estimate, _mm_and_si128(_mm_xor_si128(estimate, bit), _mm_set1_epi8(1)));
}
// (a + b + c + d + 2) >> 2 of bytes, exactly, given the rounding averages ab of a and b and cd
// of c and d and a + b + c + d modulo 256. The average of ab and cd is
// floor((a + b + c + d + 2 + e) / 4) with e (the two bits ab and cd rounded up) 0..2: the sum
// or one more.
inline __m128i average4(__m128i ab, __m128i cd, __m128i sum) {
    return fixEstimate(_mm_avg_epu8(ab, cd), _mm_add_epi8(sum, _mm_set1_epi8(2)), 2);
}
// Signed bytes, widened to 16 bits.
inline __m128i widenLo(__m128i v) {
    return _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8);
}
inline __m128i widenHi(__m128i v) {
    return _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8);
}

// One side of the strong luma filter on 16 lines of bytes: x0..x3 its samples from the edge
// out, y0 and y1 the other side's nearest (y0 given by x0y0, the rounding average of x0 and
// y0, and sum0, x0 + y0 modulo 256); `full` the lines that take the full filter, `on` those that
// pass the tests (the others keep their samples). Gives the new x0, x1 and x2.
struct StrongSide {
    __m128i x0, x1, x2;
};
inline StrongSide strongSide(__m128i x0, __m128i x1, __m128i x2, __m128i x3, __m128i y1,
                             __m128i x0y0, __m128i sum0, __m128i on, __m128i full) {
    // x1' = (x2 + x1 + x0 + y0 + 2) >> 2.
    const __m128i s1 = _mm_add_epi8(_mm_add_epi8(x2, x1), sum0);
    const __m128i n1 = average4(_mm_avg_epu8(x2, x1), x0y0, s1);
    // x0' = (x2 + 2 x1 + 2 x0 + 2 y0 + y1 + 4) >> 3 = (x1 + x0 + y0 + h + 2) >> 2 with
    // h = floor((x2 + y1) / 2): the half that h drops never carries past the shift.
    const __m128i h = floorAvg(x2, y1);
    const __m128i n0 = average4(_mm_avg_epu8(x1, h), x0y0, _mm_add_epi8(_mm_add_epi8(x1, h), sum0));
    // x2' = (2 x3 + 3 x2 + x1 + x0 + y0 + 4) >> 3 = (2 (x3 + x2) + s + 4) >> 3 with s the sum of
    // x1'. The average of avg(x3, x2) and floor((s + 3) / 4) (x1', or one more where s is 1
    // modulo 4) is floor((2 (x3 + x2) + s + 4 + e) / 8) with e 0..5: the value or one more.
    const __m128i quarter =
        _mm_sub_epi8(n1, _mm_cmpeq_epi8(_mm_and_si128(s1, _mm_set1_epi8(3)), _mm_set1_epi8(1)));
    const __m128i x3x2 = _mm_add_epi8(x3, x2);
    const __m128i s2 = _mm_add_epi8(_mm_add_epi8(x3x2, x3x2), _mm_add_epi8(s1, _mm_set1_epi8(4)));
    const __m128i n2 = fixEstimate(_mm_avg_epu8(_mm_avg_epu8(x3, x2), quarter), s2, 3);
    // The others that pass: x0' = (2 x1 + x0 + y1 + 2) >> 2 = (x1 + floor((x0 + y1) / 2) + 1) >> 1.
    const __m128i weak = _mm_avg_epu8(x1, floorAvg(x0, y1));
    StrongSide o;
    o.x0 = select(full, n0, select(on, weak, x0));
    o.x1 = select(full, n1, x1);
    o.x2 = select(full, n2, x2);
    return o;
}

// A filter's limits as vectors of bytes, made once for the edges that share them.
struct EdgeLimits {
    __m128i alpha, beta, tc0;
    __m128i strong;  // (alpha >> 2) + 2, at most 65
    explicit EdgeLimits(const Limits& l)
        : alpha(_mm_set1_epi8(static_cast<char>(l.alpha))),
          beta(_mm_set1_epi8(static_cast<char>(l.beta))),
          tc0(_mm_set1_epi8(static_cast<char>(l.tc0))),
          strong(_mm_set1_epi8(static_cast<char>((l.alpha >> 2) + 2))) {}
};

// Every filter on 16 lines of bytes (kStrong: bS 4). Lines that fail the tests move by
// nothing (their tC is masked to 0, or their samples kept by masks). Returns whether any line
// passed the tests.
template <bool kLuma, bool kStrong, bool kWhole>
bool filterBytes(uint8_t* s0, uint8_t* s1, ptrdiff_t rs, const EdgeLimits& l) {
    auto load = [&](int k) { return loadBytes<kWhole>(s0 + k * rs, s1 + k * rs); };
    auto store = [&](int k, __m128i v) { storeBytes<kWhole>(s0 + k * rs, s1 + k * rs, v); };
    const __m128i alpha = l.alpha;
    const __m128i beta = l.beta;
    const __m128i p1 = load(2), p0 = load(3), q0 = load(4), q1 = load(5);
    const __m128i d = absDiffBytes(p0, q0);
    const __m128i off = _mm_or_si128(
        atLeast(d, alpha),
        _mm_or_si128(atLeast(absDiffBytes(p1, p0), beta), atLeast(absDiffBytes(q1, q0), beta)));
    if (_mm_movemask_epi8(off) == 0xFFFF) return false;
    const __m128i one = _mm_set1_epi8(1);
    if constexpr (kStrong && kLuma) {
        const __m128i p3 = load(0), p2 = load(1), q2 = load(6), q3 = load(7);
        const __m128i on = _mm_andnot_si128(off, _mm_set1_epi8(-1));
        // |p0 - q0| < (alpha >> 2) + 2 (at most 65) on the lines that pass.
        const __m128i strong = _mm_andnot_si128(atLeast(d, l.strong), on);
        const __m128i pFull = _mm_andnot_si128(atLeast(absDiffBytes(p2, p0), beta), strong);
        const __m128i qFull = _mm_andnot_si128(atLeast(absDiffBytes(q2, q0), beta), strong);
        const __m128i p0q0 = _mm_avg_epu8(p0, q0), sum = _mm_add_epi8(p0, q0);
        const StrongSide ps = strongSide(p0, p1, p2, p3, q1, p0q0, sum, on, pFull);
        const StrongSide qs = strongSide(q0, q1, q2, q3, p1, p0q0, sum, on, qFull);
        store(1, ps.x2);
        store(2, ps.x1);
        store(3, ps.x0);
        store(4, qs.x0);
        store(5, qs.x1);
        store(6, qs.x2);
        return true;
    }
    if constexpr (kStrong) {
        // (2 × p1 + p0 + q1 + 2) >> 2 = (p1 + floor((p0 + q1) / 2) + 1) >> 1, exactly: the
        // dropped half bit never carries.
        const __m128i np0 = _mm_avg_epu8(p1, floorAvg(p0, q1));
        const __m128i nq0 = _mm_avg_epu8(q1, floorAvg(q0, p1));
        store(3, select(off, p0, np0));
        store(4, select(off, q0, nq0));
        return true;
    }
    // Samples xor 0x80 are the signed bytes sample - 128, so signed saturating arithmetic
    // clamps to 0..255.
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i sp1 = _mm_xor_si128(p1, bias), sp0 = _mm_xor_si128(p0, bias);
    const __m128i sq0 = _mm_xor_si128(q0, bias), sq1 = _mm_xor_si128(q1, bias);
    // delta = ((q0 - p0) × 4 + (p1 - q1) + 4) >> 3 = (3a + e + 4) >> 3 with a = q0 - p0 and
    // e = (p1 - p0) + (q0 - q1). On a line that passed, |p1 - p0| and |q1 - q0| are below
    // beta (at most 18), so e is exact in a byte; a saturates at -128 or 127 only where
    // |delta| exceeds 40, past any tC, so the clamp below gives the same value.
    const __m128i a = _mm_subs_epi8(sq0, sp0);
    const __m128i e = _mm_adds_epi8(_mm_subs_epi8(sp1, sp0), _mm_subs_epi8(sq0, sq1));
    const __m128i four = _mm_set1_epi16(4);
    auto sum = [&](__m128i a16, __m128i e16) {
        return _mm_srai_epi16(
            _mm_add_epi16(_mm_add_epi16(a16, _mm_add_epi16(a16, a16)), _mm_add_epi16(e16, four)),
            3);
    };
    __m128i delta = _mm_packs_epi16(sum(widenLo(a), widenLo(e)), sum(widenHi(a), widenHi(e)));
    const __m128i tc0 = l.tc0;
    __m128i tc;
    __m128i p2, q2, pSide, qSide;
    if constexpr (kLuma) {
        p2 = load(1);
        q2 = load(6);
        pSide = _mm_andnot_si128(_mm_or_si128(off, atLeast(absDiffBytes(p2, p0), beta)),
                                 _mm_set1_epi8(-1));
        qSide = _mm_andnot_si128(_mm_or_si128(off, atLeast(absDiffBytes(q2, q0), beta)),
                                 _mm_set1_epi8(-1));
        // The masks are -1 where set: subtracting them adds one.
        tc = _mm_sub_epi8(_mm_sub_epi8(tc0, pSide), qSide);
    } else {
        tc = _mm_add_epi8(tc0, one);
    }
    tc = _mm_andnot_si128(off, tc);
    // Clamped to -tC..tC as unsigned bytes delta + 128.
    delta = _mm_xor_si128(delta, bias);
    delta = _mm_min_epu8(_mm_max_epu8(delta, _mm_sub_epi8(bias, tc)), _mm_add_epi8(bias, tc));
    delta = _mm_xor_si128(delta, bias);
    store(3, _mm_xor_si128(_mm_adds_epi8(sp0, delta), bias));
    store(4, _mm_xor_si128(_mm_subs_epi8(sq0, delta), bias));
    if constexpr (kLuma) {
        // p1 + clamp((p2 + avg - 2 × p1) >> 1, -tC0, tC0) = clamp(floor((p2 + avg) / 2),
        // p1 - tC0, p1 + tC0), where the bounds may saturate: the value is a byte already.
        const __m128i avg = _mm_avg_epu8(p0, q0);
        const __m128i tp = _mm_and_si128(pSide, tc0), tq = _mm_and_si128(qSide, tc0);
        const __m128i np1 = _mm_min_epu8(_mm_max_epu8(floorAvg(p2, avg), _mm_subs_epu8(p1, tp)),
                                         _mm_adds_epu8(p1, tp));
        const __m128i nq1 = _mm_min_epu8(_mm_max_epu8(floorAvg(q2, avg), _mm_subs_epu8(q1, tq)),
                                         _mm_adds_epu8(q1, tq));
        store(2, np1);
        store(5, nq1);
    }
    return true;
}

template <bool kLuma, bool kWhole>
bool filterBlockOf(uint8_t* s0, uint8_t* s1, ptrdiff_t rs, int bS, const EdgeLimits& l) {
    if (bS == 4) return filterBytes<kLuma, true, kWhole>(s0, s1, rs, l);
    return filterBytes<kLuma, false, kWhole>(s0, s1, rs, l);
}

template <bool kLuma>
bool filterBlock(uint8_t* s0, uint8_t* s1, ptrdiff_t rs, int bS, const Limits& l) {
    const EdgeLimits v(l);
    if (s1 == s0 + 8) return filterBlockOf<kLuma, true>(s0, s1, rs, bS, v);
    return filterBlockOf<kLuma, false>(s0, s1, rs, bS, v);
}

// 16 lines in a row at s (s + 8 the second eight) with limits made already.
template <bool kLuma>
bool filterRow(uint8_t* s, ptrdiff_t rs, int bS, const EdgeLimits& l) {
    return filterBlockOf<kLuma, true>(s, s + 8, rs, bS, l);
}
#else
using EdgeLimits = Limits;

template <bool kLuma>
bool filterBlock(uint8_t* s0, uint8_t* s1, ptrdiff_t rs, int bS, const Limits& l) {
    return filterBlockPlain<kLuma>(s0, s1, rs, bS, l);
}

template <bool kLuma>
bool filterRow(uint8_t* s, ptrdiff_t rs, int bS, const EdgeLimits& l) {
    return filterBlockPlain<kLuma>(s, s + 8, rs, bS, l);
}
#endif

// Copies of 16, 8 or 4 bytes with the size known here, so they stay inline.
inline void copyLine(uint8_t* dst, const uint8_t* src, int n) {
    switch (n) {
        case 16:
            std::memcpy(dst, src, 16);
            break;
        case 8:
            std::memcpy(dst, src, 8);
            break;
        case 12:
            std::memcpy(dst, src, 12);
            break;
        default:
            std::memcpy(dst, src, 4);
            break;
    }
}

// The 8 samples around a vertical edge of 16 rows become the 16-byte rows of a line block, and
// back: a byte transpose of 16 × 8 with unpacks. q0 of rows 0..7 lies at top + r × stride and
// of rows 8..15 at bottom + (r - 8) × stride.
inline uint8_t* rowAt(uint8_t* top, uint8_t* bottom, ptrdiff_t stride, int r) {
    return r < 8 ? top + r * stride : bottom + (r - 8) * stride;
}
#if defined(__SSE2__)
void gatherColumns16(LineBlock& t, uint8_t* top, uint8_t* bottom, ptrdiff_t stride) {
    __m128i a[8];
    for (int k = 0; k < 8; k++) {
        __m128i r0 = _mm_loadl_epi64(
            reinterpret_cast<const __m128i*>(rowAt(top, bottom, stride, 2 * k) - 4));
        __m128i r1 = _mm_loadl_epi64(
            reinterpret_cast<const __m128i*>(rowAt(top, bottom, stride, 2 * k + 1) - 4));
        a[k] = _mm_unpacklo_epi8(r0, r1);
    }
    __m128i b[8];
    for (int k = 0; k < 4; k++) {
        b[2 * k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);
        b[2 * k + 1] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);
    }
    // b[0], b[1]: rows 0-3 of columns 0-3 and 4-7; b[2], b[3] rows 4-7; and so on.
    __m128i c[8];
    for (int h = 0; h < 2; h++) {
        const __m128i* q = b + 4 * h;
        c[4 * h + 0] = _mm_unpacklo_epi32(q[0], q[2]);
        c[4 * h + 1] = _mm_unpackhi_epi32(q[0], q[2]);
        c[4 * h + 2] = _mm_unpacklo_epi32(q[1], q[3]);
        c[4 * h + 3] = _mm_unpackhi_epi32(q[1], q[3]);
    }
    for (int k = 0; k < 4; k++) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t[2 * k]), _mm_unpacklo_epi64(c[k], c[4 + k]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t[2 * k + 1]),
                         _mm_unpackhi_epi64(c[k], c[4 + k]));
    }
}

void scatterColumns16(const LineBlock& t, uint8_t* top, uint8_t* bottom, ptrdiff_t stride) {
    __m128i a[8];
    for (int k = 0; k < 4; k++) {
        __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t[2 * k]));
        __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t[2 * k + 1]));
        a[2 * k] = _mm_unpacklo_epi8(r0, r1);
        a[2 * k + 1] = _mm_unpackhi_epi8(r0, r1);
    }
    // a[2k] holds lines 0-7 of rows 2k and 2k + 1 interleaved, a[2k + 1] lines 8-15.
    __m128i b[8];
    for (int h = 0; h < 2; h++) {
        const __m128i* q = a + 4 * h;
        b[4 * h + 0] = _mm_unpacklo_epi16(q[0], q[2]);
        b[4 * h + 1] = _mm_unpackhi_epi16(q[0], q[2]);
        b[4 * h + 2] = _mm_unpacklo_epi16(q[1], q[3]);
        b[4 * h + 3] = _mm_unpackhi_epi16(q[1], q[3]);
    }
    auto store = [&](int r, __m128i v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rowAt(top, bottom, stride, r) - 4), v);
    };
    for (int k = 0; k < 4; k++) {
        __m128i lo = _mm_unpacklo_epi32(b[k], b[4 + k]);
        __m128i hi = _mm_unpackhi_epi32(b[k], b[4 + k]);
        store(4 * k, lo);
        store(4 * k + 1, _mm_srli_si128(lo, 8));
        store(4 * k + 2, hi);
        store(4 * k + 3, _mm_srli_si128(hi, 8));
    }
}

#else
void gatherColumns16(LineBlock& t, uint8_t* top, uint8_t* bottom, ptrdiff_t stride) {
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 8; c++) t[c][r] = rowAt(top, bottom, stride, r)[c - 4];
}
void scatterColumns16(const LineBlock& t, uint8_t* top, uint8_t* bottom, ptrdiff_t stride) {
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 8; c++) rowAt(top, bottom, stride, r)[c - 4] = t[c][r];
}
#endif

// Filters n lines at s, and when s2 is given n more at s2 (the same lines of the other
// chroma plane), as one line block: for a vertical edge the lines are rows (q0 at
// s + r × stride), for a horizontal one columns (q0 at s + c, p0 a row above).
template <bool kLuma>
void filterLines(uint8_t* s, uint8_t* s2, ptrdiff_t stride, bool vertical, int n, int bS,
                 const Limits& l) {
    const int total = s2 ? 2 * n : n;
    if (!vertical && (s2 ? n == 8 : n == 16)) {
        // Each set of eight columns is filtered where it lies.
        uint8_t* a = s - 4 * stride;
        filterBlock<kLuma>(a, s2 ? s2 - 4 * stride : a + 8, stride, bS, l);
        return;
    }
    LineBlock t;
    // Lines past the given ones are filtered too and thrown away: give them defined samples.
    if (total < 16) std::memset(t, 0, sizeof t);
    // Row r of the lines of a vertical edge.
    auto row = [&](int r) { return r < n ? s + r * stride : s2 + (r - n) * stride; };
    if (vertical) {
        if (total == 16) {
            gatherColumns16(t, s, s2 ? s2 : s + 8 * stride, stride);
        } else {
            for (int r = 0; r < total; r++)
                for (int c = 0; c < 8; c++) t[c][r] = row(r)[c - 4];
        }
    } else {
        for (int k = 0; k < 8; k++) {
            copyLine(t[k], s + (k - 4) * stride, n);
            if (s2) copyLine(t[k] + n, s2 + (k - 4) * stride, n);
        }
    }
    // The block as bytes, its rows 16 apart.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&t);
    if (!filterBlock<kLuma>(bytes, bytes + 8, 16, bS, l)) return;
    if (vertical) {
        if (total == 16) {
            scatterColumns16(t, s, s2 ? s2 : s + 8 * stride, stride);
        } else {
            for (int r = 0; r < total; r++)
                for (int c = 1; c < 7; c++) row(r)[c - 4] = t[c][r];
        }
    } else {
        for (int k = 1; k < 7; k++) {
            copyLine(s + (k - 4) * stride, t[k], n);
            if (s2) copyLine(s2 + (k - 4) * stride, t[k] + n, n);
        }
    }
}

bool intra(const mbInfo& m) {
    return m.i4x4 || m.i16 || m.ipcm;
}

// A 16 × 16 byte transpose: row r of dst is column r of the source, whose rows 0..7 start at
// `top` and rows 8..15 at `bottom` (srcStride apart in each half; the two chroma planes are
// the halves of one block). Each half of eight source rows goes on its own, three rounds of
// interleaves turning its rows into the eight bytes of each column: with eight registers
// live, the vectors stay in registers.
#if defined(__SSE2__)
void transpose16(const uint8_t* top, const uint8_t* bottom, ptrdiff_t srcStride, uint8_t* dst,
                 ptrdiff_t dstStride) {
    for (int h = 0; h < 2; h++) {
        const uint8_t* rows = h == 0 ? top : bottom;
        __m128i a[8];
        for (int k = 0; k < 4; k++) {
            const __m128i r0 =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + 2 * k * srcStride));
            const __m128i r1 =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + (2 * k + 1) * srcStride));
            // Rows 2k and 2k + 1 paired, columns 0-7 and 8-15.
            a[2 * k] = _mm_unpacklo_epi8(r0, r1);
            a[2 * k + 1] = _mm_unpackhi_epi8(r0, r1);
        }
        __m128i b[8];
        for (int g = 0; g < 2; g++) {
            for (int c = 0; c < 2; c++) {
                // Rows 4g..4g + 3 of columns 8c..8c + 3, and of 8c + 4..8c + 7.
                const __m128i x = a[4 * g + c], y = a[4 * g + 2 + c];
                b[4 * g + 2 * c] = _mm_unpacklo_epi16(x, y);
                b[4 * g + 2 * c + 1] = _mm_unpackhi_epi16(x, y);
            }
        }
        for (int q = 0; q < 4; q++) {
            // Columns 4q..4q + 3, all eight rows: two columns to a register.
            const __m128i lo = _mm_unpacklo_epi32(b[q], b[4 + q]);
            const __m128i hi = _mm_unpackhi_epi32(b[q], b[4 + q]);
            uint8_t* out = dst + 4 * q * dstStride + 8 * h;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), lo);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + dstStride), _mm_srli_si128(lo, 8));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * dstStride), hi);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * dstStride),
                             _mm_srli_si128(hi, 8));
        }
    }
}

#else
void transpose16(const uint8_t* top, const uint8_t* bottom, ptrdiff_t srcStride, uint8_t* dst,
                 ptrdiff_t dstStride) {
    for (int r = 0; r < 16; r++) {
        for (int c = 0; c < 16; c++) {
            const uint8_t* row = c < 8 ? top + c * srcStride : bottom + (c - 8) * srcStride;
            dst[r * dstStride + c] = row[r];
        }
    }
}
#endif

// The four vertical luma edges of an intra macroblock (its top-left sample at `base`), the
// left one with `outer` limits (none when it is not filtered), the inner ones with `inner`.
// The macroblock and the four columns left of it are transposed once for all four edges:
// positions -4..15 become the rows of one block of lines.
void filterLumaVerticals(uint8_t* base, ptrdiff_t stride, const EdgeLimits* outer,
                         const EdgeLimits* inner) {
    alignas(16) uint8_t t[20][16];
    transpose16(base, base + 8 * stride, stride, t[4], 16);
    LineBlock& leftBlock = *reinterpret_cast<LineBlock*>(t);
    bool leftChanged = false, changed = false;
    if (outer != nullptr) {
        // Positions -4..3 as the first eight rows; 0..3 are transposed already, the same.
        gatherColumns16(leftBlock, base, base + 8 * stride, stride);
        leftChanged = filterRow<true>(t[0], 16, 4, *outer);
    }
    if (inner != nullptr) {
        for (int e = 1; e < 4; e++) changed = filterRow<true>(t[4 * e], 16, 3, *inner) || changed;
    }
    // The left edge's columns -3..2, then the macroblock's own with what the inner edges did.
    if (leftChanged) scatterColumns16(leftBlock, base, base + 8 * stride, stride);
    if (changed || leftChanged) transpose16(t[4], t[12], 16, base, stride);
}

// The two vertical chroma edges of an intra macroblock whose left edge is filtered, both planes
// at once (cb and cr its top-left samples): the eight rows of each plane from eight columns
// left of the macroblock to its right edge are transposed once for both edges, Cb's rows as
// lines 0..7 and Cr's as 8..15. Either edge's limits are nullptr when it is not filtered.
void filterChromaVerticals(uint8_t* cb, uint8_t* cr, ptrdiff_t stride, const EdgeLimits* outer,
                           const EdgeLimits* inner) {
    // Row k holds position k - 8 from the left edge.
    alignas(16) uint8_t t[16][16];
    transpose16(cb - 8, cr - 8, stride, t[0], 16);
    bool changed = false;
    if (outer != nullptr) changed = filterRow<false>(t[4], 16, 4, *outer);
    if (inner != nullptr) changed = filterRow<false>(t[8], 16, 3, *inner) || changed;
    if (!changed) return;
    // Positions -2..5 hold every sample the two edges change (-1, 0, 3 and 4).
    scatterColumns16(*reinterpret_cast<LineBlock*>(t[6]), cb + 2, cr + 2, stride);
}

}  // namespace

bool FilterLineBlock(uint8_t* s0, uint8_t* s1, ptrdiff_t rs, bool luma, int bS,
                     const filterLimits& l) {
    return luma ? filterBlock<true>(s0, s1, rs, bS, l) : filterBlock<false>(s0, s1, rs, bS, l);
}

bool FilterLineBlockPlain(uint8_t* s0, uint8_t* s1, ptrdiff_t rs, bool luma, int bS,
                          const filterLimits& l) {
    return luma ? filterBlockPlain<true>(s0, s1, rs, bS, l)
                : filterBlockPlain<false>(s0, s1, rs, bS, l);
}

int bsFor(const mbInfo& p, const mbInfo& q, int nzP, int nzQ, bool mbEdge) {
    if (intra(p) || intra(q)) return mbEdge ? 4 : 3;
    return nzP != 0 || nzQ != 0 ? 2 : 0;
}

void Grid::deblockPicture() {
    if (!active) return;
    int n = mbW * mbH;
    for (int addr = 0; addr < n; addr++)
        if (mbs[addr].coded && dbp[addr].disable != 1) deblockMB(addr, dbp[addr]);
}

int Grid::neighbourForFilter(int addr, int mx, int my, int dx, int dy,
                             const deblockParams& p) const {
    int c = mx + dx, r = my + dy;
    if (c < 0 || r < 0 || c >= mbW || r >= mbH) return -1;
    int n = r * mbW + c;
    if (!mbs[n].coded) return -1;
    if (p.disable == 2 && mbs[n].sliceID != mbs[addr].sliceID) return -1;
    return n;
}

void Grid::deblockMB(int addr, const deblockParams& p) {
    const int mx = addr % mbW, my = addr / mbW;
    int left = neighbourForFilter(addr, mx, my, -1, 0, p);
    int top = neighbourForFilter(addr, mx, my, 0, -1, p);
    const mbInfo& q = mbs[addr];
    if (!intra(q)) {
        if (left >= 0) {
            filterLumaEdge(addr, left, 16 * mx, 16 * my, true, 0, p);
            filterChromaEdge(addr, left, 8 * mx, 8 * my, true, 0, p);
        }
        for (int e = 1; e < 4; e++) {
            filterLumaEdge(addr, addr, 16 * mx + 4 * e, 16 * my, true, e, p);
            if (e == 2) filterChromaEdge(addr, addr, 8 * mx + 4, 8 * my, true, e, p);
        }
        if (top >= 0) {
            filterLumaEdge(addr, top, 16 * mx, 16 * my, false, 0, p);
            filterChromaEdge(addr, top, 8 * mx, 8 * my, false, 0, p);
        }
        for (int e = 1; e < 4; e++) {
            filterLumaEdge(addr, addr, 16 * mx, 16 * my + 4 * e, false, e, p);
            if (e == 2) filterChromaEdge(addr, addr, 8 * mx, 8 * my + 4, false, e, p);
        }
        return;
    }
    // An intra macroblock: every edge has one strength along it whatever its neighbours, 4 at
    // the macroblock's edges and 3 inside, and the inner edges' qPav is its own QP, so their
    // limits hold for both directions.
    const ptrdiff_t ys = pic.YStride, cs = pic.CStride;
    uint8_t* y = pic.Y.data() + 16 * my * ys + 16 * mx;
    const Limits inner = thresholds(q.qp, 3, p);
    const EdgeLimits innerL(inner);
    Limits outer;
    if (left >= 0) outer = thresholds((mbs[left].qp + q.qp + 1) >> 1, 4, p);
    if (outer.alpha != 0 || inner.alpha != 0) {
        const EdgeLimits outerL(outer);
        filterLumaVerticals(y, ys, outer.alpha != 0 ? &outerL : nullptr,
                            inner.alpha != 0 ? &innerL : nullptr);
    }
    // Chroma: both planes as one block of lines where they share their QPs.
    const bool oneChromaQP = cbQPOffset == crQPOffset;
    const ptrdiff_t c0 = 8 * my * cs + 8 * mx;
    uint8_t* cb = pic.Cb.data() + c0;
    uint8_t* cr = pic.Cr.data() + c0;
    const int qc = ChromaQP(q.qp, cbQPOffset);
    const Limits innerC = thresholds(qc, 3, p);
    if (left >= 0 && oneChromaQP) {
        Limits outerC = thresholds((ChromaQP(mbs[left].qp, cbQPOffset) + qc + 1) >> 1, 4, p);
        if (outerC.alpha != 0 || innerC.alpha != 0) {
            const EdgeLimits outerV(outerC), innerV(innerC);
            filterChromaVerticals(cb, cr, cs, outerC.alpha != 0 ? &outerV : nullptr,
                                  innerC.alpha != 0 ? &innerV : nullptr);
        }
    } else {
        if (left >= 0) filterChromaEdge(addr, left, 8 * mx, 8 * my, true, 0, p);
        filterChromaEdge(addr, addr, 8 * mx + 4, 8 * my, true, 2, p);
    }
    if (top >= 0) {
        Limits l = thresholds((mbs[top].qp + q.qp + 1) >> 1, 4, p);
        if (l.alpha != 0) filterRow<true>(y - 4 * ys, ys, 4, EdgeLimits(l));
    }
    if (inner.alpha != 0)
        for (int e = 1; e < 4; e++) filterRow<true>(y + (4 * e - 4) * ys, ys, 3, innerL);
    if (oneChromaQP) {
        if (top >= 0) {
            Limits l = thresholds((ChromaQP(mbs[top].qp, cbQPOffset) + qc + 1) >> 1, 4, p);
            if (l.alpha != 0) filterBlock<false>(cb - 4 * cs, cr - 4 * cs, cs, 4, l);
        }
        if (innerC.alpha != 0) filterBlock<false>(cb, cr, cs, 3, innerC);
    } else {
        if (top >= 0) filterChromaEdge(addr, top, 8 * mx, 8 * my, false, 0, p);
        filterChromaEdge(addr, addr, 8 * mx, 8 * my + 4, false, 2, p);
    }
}

// Every line of one edge shares qPav; its four-line groups share one pair of blocks and so
// one strength, and the limits follow from the strength. Runs of groups with one strength
// are filtered together.
void Grid::filterLumaEdge(int cur, int other, int64_t x0, int64_t y0, bool vertical, int e,
                          const deblockParams& p) {
    const mbInfo& q = mbs[cur];
    const mbInfo& pm = mbs[other];
    int qPav = (pm.qp + q.qp + 1) >> 1;
    int64_t stride = pic.YStride;
    if (intra(pm) || intra(q)) {
        // One strength along the whole edge.
        int bS = e == 0 ? 4 : 3;
        Limits l = thresholds(qPav, bS, p);
        if (l.alpha != 0)
            filterLines<true>(pic.Y.data() + y0 * stride + x0, nullptr, stride, vertical, 16, bS,
                              l);
        return;
    }
    int bs[4];
    for (int b = 0; b < 4; b++) {
        int qIdx = vertical ? blkIdx(e, b) : blkIdx(b, e);
        int pIdx = e == 0 ? (vertical ? blkIdx(3, b) : blkIdx(b, 3))
                          : (vertical ? blkIdx(e - 1, b) : blkIdx(b, e - 1));
        bs[b] = bsFor(pm, q, pm.nzLuma[pIdx], q.nzLuma[qIdx], e == 0);
    }
    for (int b = 0; b < 4;) {
        int end = b + 1;
        while (end < 4 && bs[end] == bs[b]) end++;
        if (bs[b] != 0) {
            Limits l = thresholds(qPav, bs[b], p);
            if (l.alpha != 0) {
                uint8_t* s = pic.Y.data() + (y0 + (vertical ? 4 * b : 0)) * stride + x0 +
                             (vertical ? 0 : 4 * b);
                filterLines<true>(s, nullptr, stride, vertical, 4 * (end - b), bs[b], l);
            }
        }
        b = end;
    }
}

// The lines of both chroma planes are filtered as one block when the planes share their
// strengths and limits (one chroma offset, and always one strength in intra pictures).
void Grid::filterChromaEdge(int cur, int other, int64_t x0, int64_t y0, bool vertical, int e,
                            const deblockParams& p) {
    const mbInfo& q = mbs[cur];
    const mbInfo& pm = mbs[other];
    int64_t stride = pic.CStride;
    int bs[2][2];
    int qPav[2];
    const bool anyIntra = intra(pm) || intra(q);
    for (int comp = 0; comp < 2; comp++) {
        const uint8_t* nzQ = comp == 0 ? q.nzCb : q.nzCr;
        const uint8_t* nzP = comp == 0 ? pm.nzCb : pm.nzCr;
        int32_t off = comp == 0 ? cbQPOffset : crQPOffset;
        qPav[comp] = comp == 1 && off == cbQPOffset
                         ? qPav[0]
                         : (ChromaQP(pm.qp, off) + ChromaQP(q.qp, off) + 1) >> 1;
        if (anyIntra) {
            bs[comp][0] = bs[comp][1] = e == 0 ? 4 : 3;
            continue;
        }
        for (int l4 = 0; l4 < 2; l4++) {
            int qx = vertical ? e / 2 : l4, qy = vertical ? l4 : e / 2;
            int px = vertical ? (e == 0 ? 1 : 0) : l4, py = vertical ? l4 : (e == 0 ? 1 : 0);
            bs[comp][l4] = bsFor(pm, q, nzP[px + 2 * py], nzQ[qx + 2 * qy], e == 0);
        }
    }
    int64_t at = y0 * stride + x0;
    uint8_t* cb = pic.Cb.data() + at;
    uint8_t* cr = pic.Cr.data() + at;
    int b0 = bs[0][0];
    if (b0 != 0 && bs[0][1] == b0 && bs[1][0] == b0 && bs[1][1] == b0 && qPav[0] == qPav[1]) {
        Limits l = thresholds(qPav[0], b0, p);
        if (l.alpha != 0) filterLines<false>(cb, cr, stride, vertical, 8, b0, l);
        return;
    }
    for (int comp = 0; comp < 2; comp++) {
        uint8_t* plane = comp == 0 ? cb : cr;
        for (int l4 = 0; l4 < 2; l4++) {
            if (bs[comp][l4] == 0) continue;
            Limits l = thresholds(qPav[comp], bs[comp][l4], p);
            if (l.alpha == 0) continue;
            uint8_t* s = plane + (vertical ? 4 * l4 * stride : 4 * l4);
            filterLines<false>(s, nullptr, stride, vertical, 4, bs[comp][l4], l);
        }
    }
}

}  // namespace zelko::h264::internal
