#pragma once

// Residual decoding: the CAVLC syntax of one block into coefficients, their scaling and the
// inverse transforms, and the chroma QP mapping.

#include <cstddef>
#include <cstdint>

#include "media/h264/h264.h"

namespace zelko::h264::internal {

// The 4x4 zig-zag scan: scan position to raster index.
extern const int zigzag4x4[16];

// Reads one block's coefficients into coeff[0..maxNumCoeff) in scan order (cleared first)
// and gives TotalCoeff; -1 when the data is malformed or ends, with the reader's error set.
int DecodeResidual(BitReader& r, int32_t* coeff, int nC, int maxNumCoeff);

// The same read for a 4x4 block (maxNumCoeff 16) or the AC of one (15, its scan from
// position 1): the coefficients scaled for qP as Dequant scales them, in raster order at
// c[0..16) (cleared first; an AC block's c[0] stays 0).
int DecodeResidualScaled(BitReader& r, int32_t c[16], int nC, int maxNumCoeff, int qP);

// coeff_token alone: TrailingOnes and TotalCoeff, false on failure (the reader's error set).
bool readCoeffToken(BitReader& r, int nC, int& trailingOnes, int& totalCoeff);

// total_zeros and run_before reads, -1 on failure; exposed for the tests of the tables.
int readTotalZeros(BitReader& r, int totalCoeff, int maxNumCoeff);
int readRunBefore(BitReader& r, int zerosLeft);

// Scaling with flat matrices, qP in 0..51; all arithmetic wraps in 32 bits.
void Dequant(int32_t c[16], int qP);
void DequantDC(int32_t c[16], int qP);
void DequantChromaDC(int32_t c[4], int qPc);

// The inverse transforms, in place, on raster-order blocks.
void IDCT4x4(int32_t c[16]);
void Hadamard4x4(int32_t c[16]);
void Hadamard2x2(int32_t c[4]);

// The inverse transform of c added to a 4x4 prediction (rows predStride apart), clipped to
// bytes and stored at dst (rows stride apart): what IDCT4x4 and a clipped add give, on
// vectors where the build has them. c is left undefined.
void IDCT4x4Add(uint8_t* dst, ptrdiff_t stride, const uint8_t* pred, ptrdiff_t predStride,
                int32_t c[16]);
// Adds to each 4x4 block of an n × n square of them at dst (n 1, 2 or 4) the residual of a
// block whose only coefficient is its DC, dc[y × n + x] for the block at (x, y): what
// IDCT4x4Add gives for such blocks (every sample moves by (DC + 32) >> 6, clipped).
void AddDC(uint8_t* dst, ptrdiff_t stride, const int32_t* dc, int n);
// Hadamard4x4 on vectors where the build has them.
void Hadamard4x4Fast(int32_t c[16]);

// QPc by qPI (0..51).
extern const uint8_t chromaQPTable[52];

// QPc for a luma QP and a chroma offset.
inline int ChromaQP(int64_t qp, int64_t offset) {
    int64_t qpi = qp + offset;
    return chromaQPTable[qpi < 0 ? 0 : qpi > 51 ? 51 : qpi];
}

}  // namespace zelko::h264::internal
