#pragma once

// The picture in progress with its per-macroblock state: what the macroblock layer writes
// and what prediction, CAVLC contexts and the deblocking filter read.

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

}  // namespace zelko::h264::internal
