#pragma once

// The lossless WebP decoder: RIFF files holding a VP8L bitstream become non-premultiplied RGBA
// pixels. Lossy and animated files are recognised and refused; the size query also answers
// for them. Pure computation over a whole file held in memory: no threads, no state between
// calls.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "graphics/image/image.h"

namespace zelko::webp {

// The sentinels that decoding errors are or wrap, one per failure callers tell apart.
const base::Error& ErrInvalidWebP();        // "webp: invalid WebP"
const base::Error& ErrTruncated();          // "webp: truncated bitstream"
const base::Error& ErrHuffman();            // "webp: invalid Huffman code lengths"
const base::Error& ErrVersion();            // "webp: unsupported VP8L version"
const base::Error& ErrTransformRepeated();  // "webp: transform repeated"
const base::Error& ErrLossy();              // "webp: lossy VP8 not supported"
const base::Error& ErrAnimated();           // "webp: animated WebP not supported"

// The colour model of every decoded picture.
enum class ColorModel { NRGBA };

// Non-premultiplied RGBA pixels with origin (0, 0): four bytes a pixel (red, green, blue,
// alpha), rows 4 × W bytes apart.
struct NRGBA {
    int W = 0;
    int H = 0;
    std::vector<uint8_t> Pix;
};

struct Config {
    ColorModel Model = ColorModel::NRGBA;
    int Width = 0;
    int Height = 0;
};

// Decodes a lossless file. Errors: the sentinels above; a lossy file's error is
// "webp: lossy VP8 not supported (N bytes)" with N the VP8 payload's length, wrapping
// ErrLossy(); a picture above image::kMaxPixels is refused with a text that wraps
// ErrInvalidWebP(). No partial picture is returned.
[[nodiscard]] base::Result<NRGBA> Decode(std::string_view bytes);

// The size from the first VP8, VP8L or VP8X chunk, so lossy and extended files answer too.
// Errors: "webp: invalid WebP", "webp: unsupported VP8L version".
[[nodiscard]] base::Result<Config> DecodeConfig(std::string_view bytes);

// Decode, premultiplied for the engine's pictures: the picture registry's decoder of "webp".
[[nodiscard]] base::Result<image::RGBA> DecodeRGBA(std::string_view bytes);

// Registers "webp" with the picture registry (files beginning "RIFF????WEBP"). Idempotent and
// safe from any thread; the program calls it at start.
void Register();

}  // namespace zelko::webp
