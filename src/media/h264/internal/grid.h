#pragma once

// The picture in progress with its per-macroblock state: what the macroblock layer writes
// and what prediction, CAVLC contexts and the deblocking filter read.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/h264/h264.h"

namespace zelko::h264::internal {

struct mbInfo {
    bool coded = false;
    int64_t sliceID = 0;
    bool i4x4 = false;
    bool i16 = false;
    bool ipcm = false;
    int qp = 0;
    uint8_t nzLuma[16] = {};
    uint8_t nzCb[4] = {};
    uint8_t nzCr[4] = {};
    int8_t i4modes[16] = {};
    uint8_t cbpLuma = 0;
    uint8_t cbpChroma = 0;
};

struct deblockParams {
    uint32_t disable = 0;
    int32_t alphaOff = 0;
    int32_t betaOff = 0;
    int64_t sliceID = 0;
};

// luma4x4BlkIdx to its (x, y) in 4-sample units, and back.
inline void blkXY(int i, int& x, int& y) {
    x = (i % 4) % 2 + 2 * ((i / 4) % 2);
    y = 2 * (i / 8) + (i % 4) / 2;
}
inline int blkIdx(int x, int y) {
    return x % 2 + 2 * (y % 2) + 4 * (x / 2) + 8 * (y / 2);
}

struct Grid {
    // Whether a picture is in progress (pic holds it).
    bool active = false;
    Picture pic;
    std::vector<mbInfo> mbs;
    int mbW = 0;
    int mbH = 0;
    std::vector<deblockParams> dbp;
    int32_t cbQPOffset = 0;
    int32_t crQPOffset = 0;
    // Macroblocks a slice has reached in this picture; a picture with none is not handed out.
    int64_t codedMBs = 0;

    // Whether the macroblock dx columns and dy rows from `addr` (at column mx, row my) exists,
    // is coded and lies in the same slice. The caller gives the position it has, which spares
    // a division per question.
    bool available(int addr, int mx, int my, int dx, int dy) const;
    // The runs of the deblocking filter over the whole picture.
    void deblockPicture();

  private:
    void deblockMB(int addr, const deblockParams& p);
    int neighbourForFilter(int addr, int mx, int my, int dx, int dy, const deblockParams& p) const;
    void filterLumaEdge(int cur, int other, int64_t x0, int64_t y0, bool vertical, int e,
                        const deblockParams& p);
    void filterChromaEdge(int cur, int other, int64_t x0, int64_t y0, bool vertical, int e,
                          const deblockParams& p);
};

// The boundary strength of an edge between two macroblocks' blocks.
int bsFor(const mbInfo& p, const mbInfo& q, int nzP, int nzQ, bool mbEdge);

// The thresholds of one edge's filter: alpha, beta and tC0 (0 at strength 4).
struct filterLimits {
    int alpha = 0;
    int beta = 0;
    int tc0 = 0;
};

// Filters 16 lines across an edge in place, at strength bS (1..4), as luma or as chroma: the
// sample at position k (p3 at 0 to q3 at 7) of line i lies at s0 + i + k × rs for lines 0..7
// and at s1 + i - 8 + k × rs for lines 8..15. Returns whether any line passed the filter's
// tests (only those may have changed). On vectors where the build has them.
bool FilterLineBlock(uint8_t* s0, uint8_t* s1, ptrdiff_t rs, bool luma, int bS,
                     const filterLimits& l);
// The same, line by line: the reference for the vector form.
bool FilterLineBlockPlain(uint8_t* s0, uint8_t* s1, ptrdiff_t rs, bool luma, int bS,
                          const filterLimits& l);

}  // namespace zelko::h264::internal
