#pragma once

// The intra predictors: pure functions from neighbour samples and their availability to a
// block of predicted samples. A mode whose neighbours are missing predicts DC.

#include <cstddef>
#include <cstdint>

namespace zelko::h264::internal {

// The neighbours of one 4x4 luma block.
struct nb4 {
    uint8_t top[8] = {};
    uint8_t left[4] = {};
    uint8_t topLeft = 0;
    bool hasTop = false;
    bool hasTopRight = false;
    bool hasLeft = false;
    bool hasTopLeft = false;

    // The neighbour at (x, y) relative to the block, x in -1..7 and y in -1..3.
    int32_t sample(int x, int y) const;
};

// Each predictor writes its block at dst, rows `stride` apart: the decoder predicts into the
// picture and adds the residual there.
// 4x4; modes 0..8 (others predict DC).
void Predict4x4(uint8_t* dst, ptrdiff_t stride, int mode, nb4 nb);
// 16x16; modes 0..3.
// Neighbours that are missing are never read.
void Predict16x16(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t top[16],
                  const uint8_t left[16], int32_t topLeft, bool hasTop, bool hasLeft,
                  bool hasTopLeft);
// 8x8; modes 0 DC, 1 horizontal, 2 vertical, 3 plane.
void PredictChroma8x8(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t top[8],
                      const uint8_t left[8], int32_t topLeft, bool hasTop, bool hasLeft,
                      bool hasTopLeft);

}  // namespace zelko::h264::internal
