// The decoder: parameter sets, pictures and the slices that fill them, macroblock by
// macroblock.
//
// A slice goes through four steps:
//   1. its header is parsed and the stream's features are checked (CABAC, the SPS's chroma
//      format, depth and frame coding, the 8x8 transform, the picture budget);
//   2. a slice that starts a picture finishes the one in progress (deblocked) and, when it
//      is an intra slice, starts the next; a slice of another type stops here;
//   3. its macroblocks are decoded in raster order from first_mb_in_slice;
//   4. an error ends the slice and leaves the picture in progress as it stands.

#include <algorithm>
#include <cstring>

#include "base/fmt.h"
#include "media/h264/internal/grid.h"
#include "media/h264/internal/predict.h"
#include "media/h264/internal/residual.h"

namespace zelko::h264 {

using base::Error;
using base::Errorf;
using base::Result;
using internal::blkIdx;
using internal::blkXY;
using internal::Grid;
using internal::mbInfo;

namespace internal {

// A neighbour counts only if it lies in the grid, has been started in this picture and carries the
// same sliceID as addr, so addr's own sliceID must be set before the call. The column test stops a
// wrap to another row: in a grid 4 wide, mx 3 with dx 1 gives c = 4 and is refused, where r * mbW
// + c would name the first macroblock of the next row.
bool Grid::available(int addr, int mx, int my, int dx, int dy) const {
    int c = mx + dx, r = my + dy;
    if (c < 0 || r < 0 || c >= mbW || r >= mbH) return false;
    const mbInfo& n = mbs[static_cast<size_t>(r * mbW + c)];
    return n.coded && n.sliceID == mbs[static_cast<size_t>(addr)].sliceID;
}

namespace {

// Code number to coded_block_pattern for intra macroblocks.
const uint8_t intraCBPTable[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                                   16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                                   8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};

// The samples around an n × n area of a plane that a whole-macroblock predictor uses; only
// those that are there are set (and read).
struct Edges {
    uint8_t top[16];
    uint8_t left[16];
    int32_t topLeft = 0;
    bool hasTop = false, hasLeft = false, hasTopLeft = false;
};

// A negative count means that the neighbour is not available. With both present the average rounds
// up, so 3 and 4 give (3 + 4 + 1) >> 1 = 4; with one it is taken as it is, and with none the
// context is 0.
int combineNC(int nA, int nB) {
    if (nA >= 0 && nB >= 0) return (nA + nB + 1) >> 1;
    if (nA >= 0) return nA;
    if (nB >= 0) return nB;
    return 0;
}

// Decodes the macroblocks of one slice into the grid. Its scratch space lives as long as
// the slice, so no macroblock allocates.
class SliceDecoder {
  public:
    SliceDecoder(Grid& g, BitReader& r, const PPS& pps, int64_t sliceID)
        : g_(g), r_(r), pps_(pps), sliceID_(sliceID) {}

    // qp is both input and output: it holds the QP of the macroblocks before this one and is
    // changed by mb_qp_delta, so the caller passes the same variable through the whole slice.
    Result<void> decodeMacroblock(int addr, int& qp);

  private:
    Result<void> decodeIPCM(int addr);
    Result<void> decodeIntra4x4MB(int addr, int& qp);
    Result<void> decodeIntra16x16MB(int addr, int t, int& qp);
    Result<void> decodeChroma(int addr, int mode, int qp);
    Result<void> applyQPDelta(int& qp);
    // Dereferences the reader's error, so it may be called only once that is set. A negative count
    // from the residual functions is taken as that sign.
    Result<void> readerError() const { return *r_.Err(); }

    int lumaNZ(int addr, int x, int y) const;
    int nCLuma(int addr, int x, int y) const {
        return combineNC(lumaNZ(addr, x - 1, y), lumaNZ(addr, x, y - 1));
    }
    int chromaNZ(int addr, int comp, int x, int y) const;
    int nCChroma(int addr, int comp, int x, int y) const {
        return combineNC(chromaNZ(addr, comp, x - 1, y), chromaNZ(addr, comp, x, y - 1));
    }
    int predIntra4x4Mode(int addr, int i) const;
    bool topRightReady(int x, int y) const;
    internal::nb4 lumaNeighbours4(int x, int y) const;
    void reconstruct4x4(int i, int mode, int32_t* res, bool hasCoeff);

    // Samples of the macroblock being decoded: (px, py) from its top-left corner.
    uint8_t* yAt(int px, int py) const { return yBase_ + py * g_.pic.YStride + px; }
    uint8_t* cAt(std::vector<uint8_t>& plane, int px, int py) const {
        return plane.data() + cOffset_ + py * g_.pic.CStride + px;
    }

    // The neighbours of the macroblock being decoded, (dx, dy) of -1, 0 or 1 each; set when
    // it starts, since nothing changes them while it decodes.
    bool avail(int dx, int dy) const { return avail_[dy + 1][dx + 1]; }
    Edges edges(const uint8_t* at, int64_t stride, int n) const {
        Edges e;
        e.hasTop = avail(0, -1);
        e.hasLeft = avail(-1, 0);
        e.hasTopLeft = avail(-1, -1);
        if (e.hasTop) std::memcpy(e.top, at - stride, n == 16 ? 16 : 8);
        if (e.hasLeft)
            for (int k = 0; k < n; k++) e.left[k] = at[k * stride - 1];
        if (e.hasTopLeft) e.topLeft = at[-stride - 1];
        return e;
    }

    // The grid, reader and PPS are held by reference and must outlive the decoder of the slice.
    Grid& g_;
    BitReader& r_;
    const PPS& pps_;
    int64_t sliceID_;
    // Indexed [dy + 1][dx + 1]: the first row is the macroblocks above, the second the current
    // row.
    bool avail_[2][3] = {};
    uint8_t* yBase_ = nullptr;
    int64_t cOffset_ = 0;
};

// Adding 52 before the modulo keeps the sum from going negative for a qp of 0..51, so the result
// wraps within that range: qp 3 with delta -10 gives 45 % 52 = 45, and qp 50 with delta 5 gives
// 107 % 52 = 3.
Result<void> SliceDecoder::applyQPDelta(int& qp) {
    int32_t delta = r_.SE();
    if (delta < -26 || delta > 25) return Errorf("%w: mb_qp_delta %d", ErrMalformedStream(), delta);
    qp = (qp + delta + 52) % 52;
    return {};
}

Result<void> SliceDecoder::decodeMacroblock(int addr, int& qp) {
    uint32_t mbType = r_.UE();
    if (r_.Err()) return readerError();
    mbInfo& m = g_.mbs[static_cast<size_t>(addr)];
    // The reset drops counts and modes left by an earlier decode of the same address. It and the
    // new sliceID must come before the availability loop, because Grid::available compares each
    // neighbour with this macroblock's sliceID. The macroblock counts as coded from here on, even
    // if the rest of it fails.
    m = mbInfo{};
    m.coded = true;
    m.sliceID = sliceID_;
    g_.codedMBs++;
    const int mx = addr % g_.mbW, my = addr / g_.mbW;
    for (int dy = -1; dy <= 0; dy++)
        for (int dx = -1; dx <= 1; dx++)
            avail_[dy + 1][dx + 1] = g_.available(addr, mx, my, dx, dy);
    // Both planes' origins are worked out once per macroblock, and yAt and cAt add to them. With
    // mx 2, my 1 and a YStride of 64, the luma origin is 16 * 64 + 32 = 1056. One chroma offset
    // serves Cb and Cr, which share CStride.
    yBase_ = g_.pic.Y.data() + 16 * int64_t{my} * g_.pic.YStride + 16 * mx;
    cOffset_ = 8 * int64_t{my} * g_.pic.CStride + 8 * mx;
    if (mbType == 25) return decodeIPCM(addr);
    if (mbType == 0) {
        m.i4x4 = true;
        return decodeIntra4x4MB(addr, qp);
    }
    if (mbType <= 24) {
        m.i16 = true;
        return decodeIntra16x16MB(addr, static_cast<int>(mbType) - 1, qp);
    }
    return Errorf("%w: mb_type %d in an I slice", ErrMalformedStream(), mbType);
}

// Raw samples replace prediction and residual. The counts of 16 are what later blocks see as their
// neighbour context. The stored QP of 0 belongs to this macroblock alone: the slice's running qp
// isn't passed in, so the next mb_qp_delta adds to the value from before it.
Result<void> SliceDecoder::decodeIPCM(int addr) {
    // The samples start on a byte boundary, so the bits left over after mb_type are skipped first.
    r_.Align();
    mbInfo& m = g_.mbs[static_cast<size_t>(addr)];
    m.ipcm = true;
    std::fill(std::begin(m.nzLuma), std::end(m.nzLuma), 16);
    std::fill(std::begin(m.nzCb), std::end(m.nzCb), 16);
    std::fill(std::begin(m.nzCr), std::end(m.nzCr), 16);
    m.qp = 0;
    for (int y = 0; y < 16; y++) {
        uint8_t* row = yAt(0, y);
        for (int x = 0; x < 16; x++) row[x] = static_cast<uint8_t>(r_.U(8));
    }
    for (auto* plane : {&g_.pic.Cb, &g_.pic.Cr}) {
        for (int y = 0; y < 8; y++) {
            uint8_t* row = cAt(*plane, 0, y);
            for (int x = 0; x < 8; x++) row[x] = static_cast<uint8_t>(r_.U(8));
        }
    }
    // One check serves all 384 samples, so a stream that ends early has already written to the
    // picture when the error is returned.
    if (r_.Err()) return readerError();
    return {};
}

// Coordinates are in 4x4 blocks and may be -1 to reach into the macroblock on the left or above.
// For block (0, 2) the left neighbour is x = -1, which becomes block (3, 2) of macroblock addr -
// 1. The result is -1 when that macroblock isn't available, as combineNC expects.
int SliceDecoder::lumaNZ(int addr, int x, int y) const {
    if (x >= 0 && y >= 0) return g_.mbs[static_cast<size_t>(addr)].nzLuma[blkIdx(x, y)];
    int dx = x < 0 ? -1 : 0, dy = y < 0 ? -1 : 0;
    if (!avail(dx, dy)) return -1;
    int n = addr + dx + dy * g_.mbW;
    return g_.mbs[static_cast<size_t>(n)].nzLuma[blkIdx(x < 0 ? x + 4 : x, y < 0 ? y + 4 : y)];
}

// Works as lumaNZ does, but on a 2x2 grid of blocks in raster order: x = -1, y = 1 becomes block
// (1, 1), index 3, of the macroblock on the left.
int SliceDecoder::chromaNZ(int addr, int comp, int x, int y) const {
    const mbInfo* m = &g_.mbs[static_cast<size_t>(addr)];
    if (x < 0 || y < 0) {
        int dx = x < 0 ? -1 : 0, dy = y < 0 ? -1 : 0;
        if (!avail(dx, dy)) return -1;
        m = &g_.mbs[static_cast<size_t>(addr + dx + dy * g_.mbW)];
        if (x < 0) x += 2;
        if (y < 0) y += 2;
    }
    return comp == 0 ? m->nzCb[x + 2 * y] : m->nzCr[x + 2 * y];
}

int SliceDecoder::predIntra4x4Mode(int addr, int i) const {
    int x, y;
    blkXY(i, x, y);
    const mbInfo& cur = g_.mbs[static_cast<size_t>(addr)];
    auto modeAt = [&](int bx, int by) -> int {
        if (bx >= 0 && by >= 0) return cur.i4modes[blkIdx(bx, by)];
        int dx = bx < 0 ? -1 : 0, dy = by < 0 ? -1 : 0;
        // The two fallbacks differ. An unavailable neighbour returns -1 and forces the final
        // result to 2, whatever the other one holds. An available one that isn't 4x4 intra only
        // contributes 2, so with a mode of 0 on the other side the minimum is still 0.
        if (!avail(dx, dy)) return -1;
        const mbInfo& n = g_.mbs[static_cast<size_t>(addr + dx + dy * g_.mbW)];
        if (!n.i4x4) return 2;
        return n.i4modes[blkIdx(bx < 0 ? bx + 4 : bx, by < 0 ? by + 4 : by)];
    };
    int a = modeAt(x - 1, y), b = modeAt(x, y - 1);
    if (a < 0 || b < 0) return 2;
    return std::min(a, b);
}

// Tells whether the four samples above and to the right are already decoded. In the top row they
// belong to the macroblock above, or for x = 3 to the one above right. Lower down, x = 3 would
// need the macroblock on the right, which comes later; elsewhere the block must precede this one
// in decoding order. Block (1, 1) has index 3 and its upper right neighbour (2, 0) index 4, so it
// isn't ready.
bool SliceDecoder::topRightReady(int x, int y) const {
    if (y == 0) return x < 3 ? avail(0, -1) : avail(1, -1);
    if (x == 3) return false;
    return blkIdx(x + 1, y - 1) < blkIdx(x, y);
}

internal::nb4 SliceDecoder::lumaNeighbours4(int x, int y) const {
    internal::nb4 nb;
    const uint8_t* at = yAt(4 * x, 4 * y);
    int64_t stride = g_.pic.YStride;
    nb.hasTop = y > 0 || avail(0, -1);
    nb.hasLeft = x > 0 || avail(-1, 0);
    if (nb.hasTop) {
        nb.hasTopRight = topRightReady(x, y);
        // Copies 8 samples only when the upper right four are ready; otherwise just the 4 directly
        // above are set.
        std::memcpy(nb.top, at - stride, nb.hasTopRight ? 8 : 4);
    }
    if (nb.hasLeft)
        for (int k = 0; k < 4; k++) nb.left[k] = at[k * stride - 1];
    // Inside the macroblock the corner is there whenever top and left are; only block (0, 0) takes
    // it from the diagonal macroblock, which has to be asked for separately.
    nb.hasTopLeft = nb.hasTop && nb.hasLeft && (x > 0 || y > 0 || avail(-1, -1));
    if (nb.hasTopLeft) nb.topLeft = at[-stride - 1];
    return nb;
}

// res is read only when hasCoeff is true, so the caller may pass an array it hasn't filled.
void SliceDecoder::reconstruct4x4(int i, int mode, int32_t* res, bool hasCoeff) {
    int x, y;
    blkXY(i, x, y);
    uint8_t* at = yAt(4 * x, 4 * y);
    int64_t stride = g_.pic.YStride;
    internal::Predict4x4(at, stride, mode, lumaNeighbours4(x, y));
    if (hasCoeff) internal::IDCT4x4Add(at, stride, at, stride, res);
}

Result<void> SliceDecoder::decodeIntra4x4MB(int addr, int& qp) {
    mbInfo& m = g_.mbs[static_cast<size_t>(addr)];
    for (int i = 0; i < 16; i++) {
        // Each mode is stored before the next is predicted, since later blocks use those of the
        // blocks to their left and above.
        int predicted = predIntra4x4Mode(addr, i);
        int mode = predicted;
        if (!r_.U1()) {
            int rem = static_cast<int>(r_.U(3));
            // Three bits name one of the 8 modes other than the predicted one, so values from the
            // prediction upwards shift by one: with 4 predicted, 3 stays 3 and 4 becomes 5.
            mode = rem < predicted ? rem : rem + 1;
        }
        m.i4modes[i] = static_cast<int8_t>(mode);
    }
    uint32_t chromaMode = r_.UE();
    if (r_.Err()) return readerError();
    if (chromaMode >= 4)
        return Errorf("%w: intra_chroma_pred_mode %d", ErrMalformedStream(), chromaMode);
    uint32_t cbpCode = r_.UE();
    if (r_.Err()) return readerError();
    if (cbpCode >= 48)
        return Errorf("%w: coded_block_pattern codeNum %d", ErrMalformedStream(), cbpCode);
    // The low four bits flag the 8x8 luma quarters, the rest is the chroma level 0..2. Code 0
    // gives 47, which is luma 15 and chroma 2; code 3 gives 0, no residual at all.
    uint8_t cbp = intraCBPTable[cbpCode];
    m.cbpLuma = cbp & 15;
    m.cbpChroma = cbp >> 4;
    // The delta is in the stream only when some residual follows. Without one the macroblock takes
    // over the running qp unchanged.
    if (cbp != 0) TRY(applyQPDelta(qp));
    m.qp = qp;
    int32_t res[16];
    // Parsing and reconstruction go block by block, because each prediction reads the finished
    // samples of earlier blocks. The count must also be stored before the next block, whose
    // context may use it.
    for (int i = 0; i < 16; i++) {
        int total = 0;
        // Blocks 0..3 share bit 0, blocks 4..7 bit 1 and so on; a block whose bit is clear has no
        // data in the stream and gets a count of 0.
        if (m.cbpLuma & (1 << (i / 4))) {
            int x, y;
            blkXY(i, x, y);
            total = internal::DecodeResidualScaled(r_, res, nCLuma(addr, x, y), 16, qp);
            if (total < 0) return readerError();
        }
        m.nzLuma[i] = static_cast<uint8_t>(total);
        reconstruct4x4(i, m.i4modes[i], res, total > 0);
    }
    return decodeChroma(addr, static_cast<int>(chromaMode), qp);
}

// t packs three choices: prediction mode, chroma level and whether luma AC is present. For t = 17
// the mode is 17 % 4 = 1, the chroma level (17 / 4) % 3 = 1, and as 17 >= 12 all four luma
// quarters are coded. Unlike the 4x4 kind, mb_qp_delta is read whatever these say.
Result<void> SliceDecoder::decodeIntra16x16MB(int addr, int t, int& qp) {
    mbInfo& m = g_.mbs[static_cast<size_t>(addr)];
    m.cbpChroma = static_cast<uint8_t>((t / 4) % 3);
    m.cbpLuma = t >= 12 ? 15 : 0;
    int predMode = t % 4;
    uint32_t chromaMode = r_.UE();
    if (r_.Err()) return readerError();
    if (chromaMode >= 4)
        return Errorf("%w: intra_chroma_pred_mode %d", ErrMalformedStream(), chromaMode);
    TRY(applyQPDelta(qp));
    m.qp = qp;

    int32_t scan[16], dc[16];
    // The DC levels use the context of block (0, 0), and their count is only tested for failure:
    // nzLuma holds the AC counts alone.
    if (internal::DecodeResidual(r_, scan, nCLuma(addr, 0, 0), 16) < 0) return readerError();
    // Levels arrive in zigzag order and are placed in raster order, which the transform works on
    // and the lookup dc[4 * y + x] below relies on.
    for (int k = 0; k < 16; k++) dc[internal::zigzag4x4[k]] = scan[k];
    internal::Hadamard4x4Fast(dc);
    internal::DequantDC(dc, qp);

    // The prediction from the neighbouring macroblocks' edge samples, into the picture.
    uint8_t* at = yAt(0, 0);
    int64_t stride = g_.pic.YStride;
    Edges e = edges(at, stride, 16);
    internal::Predict16x16(at, stride, predMode, e.top, e.left, e.topLeft, e.hasTop, e.hasLeft,
                           e.hasTopLeft);

    if (m.cbpLuma == 0) {
        // Every block's residual is its DC alone.
        internal::AddDC(at, stride, dc, 4);
        return decodeChroma(addr, static_cast<int>(chromaMode), qp);
    }
    int32_t res[16];
    for (int i = 0; i < 16; i++) {
        int x, y;
        blkXY(i, x, y);
        // At most 15 coefficients are read, as the DC comes from the separate block above. The
        // count is stored at once for the contexts of the blocks that follow.
        int total = internal::DecodeResidualScaled(r_, res, nCLuma(addr, x, y), 15, qp);
        if (total < 0) return readerError();
        m.nzLuma[i] = static_cast<uint8_t>(total);
        uint8_t* out = yAt(4 * x, 4 * y);
        int32_t dcv = dc[4 * y + x];
        // With no AC coefficients res is not used, and the DC alone is added, or nothing if it is
        // zero.
        if (total == 0) {
            if (dcv != 0) internal::AddDC(out, stride, &dcv, 1);
            continue;
        }
        // The DC was already scaled by DequantDC, so it goes in after DecodeResidualScaled has
        // filled and scaled the rest.
        res[0] = dcv;
        internal::IDCT4x4Add(out, stride, out, stride, res);
    }
    return decodeChroma(addr, static_cast<int>(chromaMode), qp);
}

// Reads all chroma residual first and then reconstructs, since the stream holds the DC of both
// planes, then the AC of Cb, then that of Cr. The luma QP is mapped separately for each plane, as
// their offsets may differ.
Result<void> SliceDecoder::decodeChroma(int addr, int mode, int qp) {
    mbInfo& m = g_.mbs[static_cast<size_t>(addr)];
    int qpc[2] = {internal::ChromaQP(qp, pps_.ChromaQPOffset),
                  internal::ChromaQP(qp, pps_.SecondChromaQPOffset)};
    int32_t dc[2][4] = {};
    if (m.cbpChroma != 0) {
        for (int comp = 0; comp < 2; comp++) {
            // The context of -1 selects the chroma DC form, which needs no neighbour counts; there
            // are 4 levels, one for each 4x4 block of the plane.
            if (internal::DecodeResidual(r_, dc[comp], -1, 4) < 0) return readerError();
            internal::Hadamard2x2(dc[comp]);
            internal::DequantChromaDC(dc[comp], qpc[comp]);
        }
    }
    // Scaled, in raster order; read only for blocks with coefficients (nz non-zero), which
    // DecodeResidualScaled filled.
    int32_t ac[2][4][16];
    if (m.cbpChroma == 2) {
        for (int comp = 0; comp < 2; comp++) {
            uint8_t* nz = comp == 0 ? m.nzCb : m.nzCr;
            for (int j = 0; j < 4; j++) {
                int total = internal::DecodeResidualScaled(
                    r_, ac[comp][j], nCChroma(addr, comp, j % 2, j / 2), 15, qpc[comp]);
                if (total < 0) return readerError();
                // Stored inside the loop because nCChroma for the next blocks reads it: block 1
                // uses block 0 as its left neighbour.
                nz[j] = static_cast<uint8_t>(total);
            }
        }
    }
    int64_t stride = g_.pic.CStride;
    for (int comp = 0; comp < 2; comp++) {
        std::vector<uint8_t>& plane = comp == 0 ? g_.pic.Cb : g_.pic.Cr;
        uint8_t* at = cAt(plane, 0, 0);
        Edges e = edges(at, stride, 8);
        internal::PredictChroma8x8(at, stride, mode, e.top, e.left, e.topLeft, e.hasTop, e.hasLeft,
                                   e.hasTopLeft);
        if (m.cbpChroma < 2) {
            // DC alone in every block, or nothing.
            if (m.cbpChroma == 1) internal::AddDC(at, stride, dc[comp], 2);
            continue;
        }
        const uint8_t* nz = comp == 0 ? m.nzCb : m.nzCr;
        for (int j = 0; j < 4; j++) {
            int x = j % 2, y = j / 2;
            uint8_t* out = cAt(plane, 4 * x, 4 * y);
            if (nz[j] == 0) {
                if (dc[comp][j] != 0) internal::AddDC(out, stride, &dc[comp][j], 1);
                continue;
            }
            // Position 0 was left for the DC, which has been through its own transform and
            // scaling.
            ac[comp][j][0] = dc[comp][j];
            internal::IDCT4x4Add(out, stride, out, stride, ac[comp][j]);
        }
    }
    return {};
}

}  // namespace
}  // namespace internal

// The grid exists from construction on, so the methods use it without a null test; its active flag
// tells whether a picture is in progress.
Decoder::Decoder() : cur_(std::make_unique<Grid>()) {}
Decoder::~Decoder() = default;

std::unique_ptr<Decoder> NewDecoder() {
    return std::make_unique<Decoder>();
}

// Parameter sets are kept by id, so the ids bound what a stream can make a decoder keep:
// 32 SPS and 256 PPS at most, the ranges a valid stream stays within.
constexpr uint32_t kMaxSPSID = 31;
constexpr uint32_t kMaxPPSID = 255;

Result<void> Decoder::installSPS(std::string_view rbsp) {
    SPS s = TRY(ParseSPS(rbsp));
    uint32_t id = s.ID;
    if (id > kMaxSPSID)
        return Errorf("%w: seq_parameter_set_id %d outside 0..%d", ErrMalformedStream(), id,
                      kMaxSPSID);
    // An id sent again replaces the entry in the map. Sets are shared and constant, so activeSPS_
    // keeps the old one alive for the picture in progress.
    spsByID_[id] = std::make_shared<const SPS>(std::move(s));
    return {};
}

Result<void> Decoder::installPPS(std::string_view rbsp) {
    PPS p = TRY(ParsePPS(rbsp));
    uint32_t id = p.ID;
    if (id > kMaxPPSID)
        return Errorf("%w: pic_parameter_set_id %d outside 0..%d", ErrMalformedStream(), id,
                      kMaxPPSID);
    ppsByID_[id] = std::make_shared<const PPS>(std::move(p));
    return {};
}

// Stops at the first set that fails; those installed before it stay.
Result<void> Decoder::SetParameterSets(const std::vector<std::string_view>& spsList,
                                       const std::vector<std::string_view>& ppsList) {
    for (std::string_view e : spsList) TRY(installSPS(RBSPOf(e, 7)));
    for (std::string_view e : ppsList) TRY(installPPS(RBSPOf(e, 8)));
    return {};
}

// Splits the sample into units, each after a big-endian length of lengthSize bytes: 00 00 01 02
// means 258 bytes. A lengthSize outside 1..4 is treated as 4.
SampleResult Decoder::DecodeAVCCSample(std::string_view sample, int lengthSize) {
    if (lengthSize < 1 || lengthSize > 4) lengthSize = 4;
    SampleResult out;
    size_t at = 0;
    size_t ls = static_cast<size_t>(lengthSize);
    while (sample.size() - at >= ls) {
        uint64_t n = 0;
        for (size_t i = 0; i < ls; i++) n = n << 8 | static_cast<uint8_t>(sample[at + i]);
        at += ls;
        // Comparing with the bytes that remain keeps at within the sample, so the subtraction in
        // the loop condition can't wrap. A length of zero or one past the end stops the loop
        // without an error; pictures gathered so far are returned.
        if (n == 0 || n > sample.size() - at) break;
        std::string_view unit = sample.substr(at, static_cast<size_t>(n));
        at += static_cast<size_t>(n);
        std::optional<NAL> nal = ParseNAL(unit);
        if (!nal) continue;
        NALResult r = DecodeNAL(nal->Type, nal->RefIdc, nal->RBSP);
        // The picture is taken before the error is looked at, because one slice can finish the
        // previous picture and then fail itself. An error skips the remaining units of the sample.
        if (r.Pic) out.Pictures.push_back(std::move(*r.Pic));
        if (r.Err) {
            out.Err = std::move(r.Err);
            return out;
        }
    }
    return out;
}

// Types other than slices, SPS and PPS give an empty result, with neither a picture nor an error.
NALResult Decoder::DecodeNAL(int nalType, int nalRefIdc, std::string_view rbsp) {
    NALResult out;
    switch (nalType) {
        case 1:
        case 5: {
            auto r = decodeSliceNAL(nalType, nalRefIdc, rbsp, out.Pic);
            if (!r.ok()) out.Err = r.error();
            break;
        }
        case 7: {
            auto r = installSPS(rbsp);
            if (!r.ok()) out.Err = r.error();
            break;
        }
        case 8: {
            auto r = installPPS(rbsp);
            if (!r.ok()) out.Err = r.error();
            break;
        }
        default:
            break;
    }
    return out;
}

Result<void> Decoder::decodeSliceNAL(int nalType, int nalRefIdc, std::string_view rbsp,
                                     std::optional<Picture>& finished) {
    // 1. The header and the features this decoder refuses.
    BitReader r(rbsp);
    SliceHeader h = TRY(ParseSliceHeader(r, nalType, nalRefIdc, spsByID_, ppsByID_));
    if (h.pps->CABAC) return Errorf("%w: CABAC entropy coding", ErrUnsupportedFeature());
    TRY(h.sps->Supported());
    TRY(h.pps->Supported());
    // Tested before startPicture sizes its buffers from these dimensions. A refusal here or above
    // leaves the picture in progress untouched.
    if (h.sps->MbWidth * h.sps->MbHeight > kMaxPictureMBs)
        return Errorf("%w: %dx%d macroblocks exceed the decoder's picture limit",
                      ErrUnsupportedFeature(), h.sps->MbWidth, h.sps->MbHeight);

    // 2. A picture boundary. Only intra slices start a picture: a picture that no
    // macroblock could reach is never handed out as a frame.
    bool starts = h.FirstMB == 0 || !cur_->active;
    // Comes before the slice type is checked, so a slice of another type at macroblock 0 still
    // hands out the previous picture along with its error.
    if (starts) finished = finishPicture();
    if (!Intra(h.Type))
        return Errorf("%w: %s slices (this decoder reconstructs intra pictures only)",
                      ErrUnsupportedFeature(), String(h.Type));
    if (starts) TRY(startPicture(h));

    // 3. The macroblocks.
    sliceCount_++;
    Grid& g = *cur_;
    internal::SliceDecoder sd(g, r, *activePPS_, sliceCount_);
    int qp = static_cast<int>(h.QP);
    int64_t total = int64_t{g.mbW} * g.mbH;
    internal::deblockParams params{h.DisableDeblocking, h.AlphaC0Offset, h.BetaOffset, sliceCount_};
    for (int64_t addr = h.FirstMB; addr < total; addr++) {
        // Set before decoding, since a macroblock that fails midway is already marked as coded and
        // will be deblocked with the picture.
        g.dbp[static_cast<size_t>(addr)] = params;
        TRY(sd.decodeMacroblock(static_cast<int>(addr), qp));
        // A slice may end before the last macroblock; a later one with a first_mb_in_slice above 0
        // then continues the same picture.
        if (!r.MoreRBSPData()) break;
    }
    if (r.Err()) return *r.Err();
    return {};
}

// Sets up the grid for a new picture, so the one before must have been taken out by finishPicture.
// The parameter sets stay shared with this picture even if their ids are installed again.
Result<void> Decoder::startPicture(const SliceHeader& h) {
    activeSPS_ = h.sps;
    activePPS_ = h.pps;
    const SPS& sps = *h.sps;
    Grid& g = *cur_;
    g.mbW = static_cast<int>(sps.MbWidth);
    g.mbH = static_cast<int>(sps.MbHeight);
    Picture& p = g.pic;
    p = Picture{};
    p.CodedW = sps.CodedWidth();
    p.CodedH = sps.CodedHeight();
    p.CropW = sps.Width();
    p.CropH = sps.Height();
    p.YStride = p.CodedW;
    p.CStride = p.CodedW / 2;
    // Samples start at mid-grey, which is what stays wherever no slice arrives. Chroma has half
    // the width and height: 32x16 luma gives a CStride of 16 and 16 * 8 = 128 samples a plane.
    p.Y.assign(static_cast<size_t>(p.CodedW * p.CodedH), 128);
    p.Cb.assign(static_cast<size_t>(p.CStride * (p.CodedH / 2)), 128);
    p.Cr.assign(static_cast<size_t>(p.CStride * (p.CodedH / 2)), 128);
    p.cropX = sps.CropUnitX() * sps.CropLeft;
    p.cropY = sps.CropUnitY() * sps.CropTop;
    p.IDR = h.IDR;
    p.FrameNum = h.FrameNum;
    // Type 0 takes the value from the slice header as it is; the other types count up by one from
    // the picture started before.
    p.POC = sps.PicOrderCntType == 0 ? int64_t{h.POCLsb} : prevPOC_ + 1;
    prevPOC_ = p.POC;
    size_t n = static_cast<size_t>(g.mbW) * static_cast<size_t>(g.mbH);
    // Clearing the macroblocks also clears their coded flags, so none from the previous picture
    // can pass as a neighbour.
    g.mbs.assign(n, mbInfo{});
    g.dbp.assign(n, internal::deblockParams{});
    g.cbQPOffset = h.pps->ChromaQPOffset;
    g.crQPOffset = h.pps->SecondChromaQPOffset;
    g.codedMBs = 0;
    g.active = true;
    return {};
}

// Deblocking waits until here because intra prediction needs unfiltered samples. The picture is
// moved out and active cleared, so a second call returns nothing until startPicture runs again. A
// picture in which no macroblock was started is dropped.
std::optional<Picture> Decoder::finishPicture() {
    Grid& g = *cur_;
    if (!g.active) return std::nullopt;
    g.deblockPicture();
    g.active = false;
    if (g.codedMBs == 0) return std::nullopt;
    return std::move(g.pic);
}

// A picture is otherwise finished only by a slice that starts another, so the last one of a stream
// comes out here.
std::optional<Picture> Decoder::Flush() {
    return finishPicture();
}

}  // namespace zelko::h264
