#pragma once

// One row of a picture's visible window to RGBA: full-range conversion, each chroma sample
// serving two pixels of the row.

#include <cstdint>

namespace zelko::h264::internal {

// Converts n pixels: luma y[0..n), chroma cb[(x0 + x) >> 1] and cr likewise for pixel x, to
// n RGBA pixels at out with opaque alpha. On vectors where the build has them.
void ConvertRow(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int64_t x0,
                int64_t n);
// The same, pixel by pixel: the reference for the vector form.
void ConvertRowPlain(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                     int64_t x0, int64_t n);

}  // namespace zelko::h264::internal
