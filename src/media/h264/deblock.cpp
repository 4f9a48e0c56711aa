// The deblocking filter over a finished picture, macroblock by macroblock in raster order.

#include <algorithm>
#include <cstdlib>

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

struct Limits {
    int alpha = 0;
    int beta = 0;
    int tc0 = 0;
};

Limits thresholds(int qPav, int bS, const deblockParams& p) {
    int64_t indexA = std::clamp<int64_t>(int64_t{qPav} + p.alphaOff, 0, 51);
    int64_t indexB = std::clamp<int64_t>(int64_t{qPav} + p.betaOff, 0, 51);
    Limits l;
    l.alpha = alphaTable[indexA];
    l.beta = betaTable[indexB];
    l.tc0 = bS >= 1 && bS <= 3 ? tc0Table[indexA][bS - 1] : 0;
    return l;
}

// One line across an edge: q0 at s[0], p0 at s[-step], and so on outward.
void filterLine(uint8_t* s, ptrdiff_t step, int bS, const Limits& l, bool luma) {
    int p0 = s[-step], p1 = s[-2 * step], q0 = s[0], q1 = s[step];
    if (std::abs(p0 - q0) >= l.alpha || std::abs(p1 - p0) >= l.beta || std::abs(q1 - q0) >= l.beta)
        return;
    int p2 = s[-3 * step], q2 = s[2 * step];
    int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
    if (bS == 4) {
        bool strong = std::abs(p0 - q0) < (l.alpha >> 2) + 2;
        if (luma && ap < l.beta && strong) {
            int p3 = s[-4 * step];
            s[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
            s[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
            s[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
        } else {
            s[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
        }
        if (luma && aq < l.beta && strong) {
            int q3 = s[3 * step];
            s[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
            s[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
            s[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
        } else {
            s[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
        }
        return;
    }
    int tc = luma ? l.tc0 + (ap < l.beta ? 1 : 0) + (aq < l.beta ? 1 : 0) : l.tc0 + 1;
    int delta = std::clamp(((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, -tc, tc);
    s[-step] = clip8(p0 + delta);
    s[0] = clip8(q0 - delta);
    if (luma && ap < l.beta)
        s[-2 * step] =
            clip8(p1 + std::clamp((p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1, -l.tc0, l.tc0));
    if (luma && aq < l.beta)
        s[step] = clip8(q1 + std::clamp((q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1, -l.tc0, l.tc0));
}

bool intra(const mbInfo& m) {
    return m.i4x4 || m.i16 || m.ipcm;
}

}  // namespace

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

int Grid::neighbourForFilter(int addr, int dx, int dy, const deblockParams& p) const {
    int c = addr % mbW + dx, r = addr / mbW + dy;
    if (c < 0 || r < 0 || c >= mbW || r >= mbH) return -1;
    int n = r * mbW + c;
    if (!mbs[n].coded) return -1;
    if (p.disable == 2 && mbs[n].sliceID != mbs[addr].sliceID) return -1;
    return n;
}

void Grid::deblockMB(int addr, const deblockParams& p) {
    int64_t mx = addr % mbW, my = addr / mbW;
    int left = neighbourForFilter(addr, -1, 0, p);
    if (left >= 0) {
        filterLumaEdge(addr, left, 16 * mx, 16 * my, true, 0, p);
        filterChromaEdge(addr, left, 8 * mx, 8 * my, true, 0, p);
    }
    for (int e = 1; e < 4; e++) {
        filterLumaEdge(addr, addr, 16 * mx + 4 * e, 16 * my, true, e, p);
        if (e == 2) filterChromaEdge(addr, addr, 8 * mx + 4, 8 * my, true, e, p);
    }
    int top = neighbourForFilter(addr, 0, -1, p);
    if (top >= 0) {
        filterLumaEdge(addr, top, 16 * mx, 16 * my, false, 0, p);
        filterChromaEdge(addr, top, 8 * mx, 8 * my, false, 0, p);
    }
    for (int e = 1; e < 4; e++) {
        filterLumaEdge(addr, addr, 16 * mx, 16 * my + 4 * e, false, e, p);
        if (e == 2) filterChromaEdge(addr, addr, 8 * mx, 8 * my + 4, false, e, p);
    }
}

void Grid::filterLumaEdge(int cur, int other, int64_t x0, int64_t y0, bool vertical, int e,
                          const deblockParams& p) {
    const mbInfo& q = mbs[cur];
    const mbInfo& pm = mbs[other];
    int qPav = (pm.qp + q.qp + 1) >> 1;
    int64_t stride = pic.YStride;
    ptrdiff_t step = vertical ? 1 : stride;
    // Four lines share one pair of blocks, so one strength and one set of limits.
    for (int b = 0; b < 4; b++) {
        int qIdx = vertical ? blkIdx(e, b) : blkIdx(b, e);
        int pIdx = e == 0 ? (vertical ? blkIdx(3, b) : blkIdx(b, 3))
                          : (vertical ? blkIdx(e - 1, b) : blkIdx(b, e - 1));
        int bS = bsFor(pm, q, pm.nzLuma[pIdx], q.nzLuma[qIdx], e == 0);
        if (bS == 0) continue;
        Limits l = thresholds(qPav, bS, p);
        if (l.alpha == 0) continue;
        for (int k = 0; k < 4; k++) {
            int i = 4 * b + k;
            int64_t x = vertical ? x0 : x0 + i;
            int64_t y = vertical ? y0 + i : y0;
            filterLine(pic.Y.data() + y * stride + x, step, bS, l, true);
        }
    }
}

void Grid::filterChromaEdge(int cur, int other, int64_t x0, int64_t y0, bool vertical, int e,
                            const deblockParams& p) {
    const mbInfo& q = mbs[cur];
    const mbInfo& pm = mbs[other];
    int64_t stride = pic.CStride;
    ptrdiff_t step = vertical ? 1 : stride;
    for (int comp = 0; comp < 2; comp++) {
        const uint8_t* nzQ = comp == 0 ? q.nzCb : q.nzCr;
        const uint8_t* nzP = comp == 0 ? pm.nzCb : pm.nzCr;
        int32_t off = comp == 0 ? cbQPOffset : crQPOffset;
        uint8_t* plane = comp == 0 ? pic.Cb.data() : pic.Cr.data();
        int qPav = (ChromaQP(pm.qp, off) + ChromaQP(q.qp, off) + 1) >> 1;
        for (int l4 = 0; l4 < 2; l4++) {
            int qx = vertical ? e / 2 : l4, qy = vertical ? l4 : e / 2;
            int px = vertical ? (e == 0 ? 1 : 0) : l4, py = vertical ? l4 : (e == 0 ? 1 : 0);
            int bS = bsFor(pm, q, nzP[px + 2 * py], nzQ[qx + 2 * qy], e == 0);
            if (bS == 0) continue;
            Limits l = thresholds(qPav, bS, p);
            if (l.alpha == 0) continue;
            for (int k = 0; k < 4; k++) {
                int j = 4 * l4 + k;
                int64_t x = vertical ? x0 : x0 + j;
                int64_t y = vertical ? y0 + j : y0;
                filterLine(plane + y * stride + x, step, bS, l, false);
            }
        }
    }
}

}  // namespace zelko::h264::internal
