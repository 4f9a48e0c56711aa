/*
 * Splits a WebP file held in memory into its RIFF chunks and answers from them with either the
 * pixels or just the size. Both paths go through parseRIFF, which checks the whole chunk list
 * first, and then stop at the first chunk that decides. Decoding passes over VP8X and refuses
 * lossy or animated chunks, while the size query answers from VP8X and VP8 as well as VP8L.
 * Register hands the image registry the premultiplying decoder together with the size query.
 */
#include "media/webp/webp.h"

#include <cstring>

#include "base/fmt.h"
#include "graphics/image/registry.h"
#include "media/webp/internal/vp8l.h"

namespace zelko::webp {

using base::Error;
using base::ErrorCode;
using base::Result;

// Each sentinel is a function-local static: built on first call, even from several threads, and
// the same object after that. Malformed marks broken data, Unsupported a kind of file this decoder
// does not handle.
const Error& ErrInvalidWebP() {
    static const Error e = Error::New("webp: invalid WebP", ErrorCode::Malformed);
    return e;
}
const Error& ErrTruncated() {
    static const Error e = Error::New("webp: truncated bitstream", ErrorCode::Malformed);
    return e;
}
const Error& ErrHuffman() {
    static const Error e = Error::New("webp: invalid Huffman code lengths", ErrorCode::Malformed);
    return e;
}
const Error& ErrVersion() {
    static const Error e = Error::New("webp: unsupported VP8L version", ErrorCode::Unsupported);
    return e;
}
const Error& ErrTransformRepeated() {
    static const Error e = Error::New("webp: transform repeated", ErrorCode::Malformed);
    return e;
}
const Error& ErrLossy() {
    static const Error e = Error::New("webp: lossy VP8 not supported", ErrorCode::Unsupported);
    return e;
}
const Error& ErrAnimated() {
    static const Error e = Error::New("webp: animated WebP not supported", ErrorCode::Unsupported);
    return e;
}

namespace internal {

namespace {

uint32_t le32(const char* p) {
    // Read as unsigned bytes: a plain char of 0x80 or more may be negative and would smear its
    // sign over the higher bits.
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(u[0]) | (static_cast<uint32_t>(u[1]) << 8) |
           (static_cast<uint32_t>(u[2]) << 16) | (static_cast<uint32_t>(u[3]) << 24);
}

uint32_t le24(const char* p) {
    return le32(p) & 0xffffff;  // callers have checked that the fourth byte is there
}

}  // namespace

Result<std::vector<chunk>> parseRIFF(std::string_view data) {
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 ||
        std::memcmp(data.data() + 8, "WEBP", 4) != 0) {
        return ErrInvalidWebP();
    }
    // The sum is 64-bit because a declared size near 2^32 would wrap when 8 is added. The smaller
    // value wins, so a file cut short is walked only as far as its bytes go.
    const size_t end = std::min<uint64_t>(uint64_t{le32(data.data() + 4)} + 8, data.size());
    std::vector<chunk> chunks;
    size_t at = 12;
    // Sizes are compared against the bytes left, never added to the offset first, so a
    // hostile size cannot wrap past the end.
    while (at <= end && end - at >= 8) {
        const uint32_t size = le32(data.data() + at + 4);
        chunk c{std::string(data.substr(at, 4)), {}};
        at += 8;
        if (size > end - at) return ErrInvalidWebP();
        c.payload = data.substr(at, size);
        at += size;
        // The pad byte after an odd payload may be missing at the end of the file, which leaves
        // the offset one past the end. The loop tests the offset first so that its subtraction
        // cannot underflow.
        if (size % 2 == 1) at++;
        chunks.push_back(std::move(c));
    }
    if (chunks.empty()) return ErrInvalidWebP();
    return chunks;
}

Result<NRGBA> decodeBytes(std::string_view data) {
    const std::vector<chunk> chunks = TRY(parseRIFF(data));
    // Chunks with other ids, VP8X among them, are skipped, so an extended file is judged by what
    // follows its header.
    for (const chunk& c : chunks) {
        if (c.id == "VP8 ") return base::Errorf("%w (%d bytes)", ErrLossy(), c.payload.size());
        if (c.id == "VP8L") return decodeVP8L(c.payload);
        if (c.id == "ANIM" || c.id == "ANMF") return ErrAnimated();
    }
    return ErrInvalidWebP();
}

}  // namespace internal

Result<NRGBA> Decode(std::string_view bytes) {
    return internal::decodeBytes(bytes);
}

Result<Config> DecodeConfig(std::string_view bytes) {
    const std::vector<internal::chunk> chunks = TRY(internal::parseRIFF(bytes));
    for (const internal::chunk& c : chunks) {
        const std::string_view p = c.payload;
        if (c.id == "VP8 ") {
            if (p.size() < 10 || static_cast<uint8_t>(p[3]) != 0x9d ||
                static_cast<uint8_t>(p[4]) != 0x01 || static_cast<uint8_t>(p[5]) != 0x2a) {
                return ErrInvalidWebP();
            }
            // Width and height are 14-bit fields, each below two scale bits. Bytes 2c c1 90 40
            // read as 0x4090c12c, which gives 0x012c = 300 and 0x0090 = 144.
            const int w = static_cast<int>(internal::le32(p.data() + 6) & 0x3fff);
            const int h = static_cast<int>((internal::le32(p.data() + 6) >> 16) & 0x3fff);
            if (w == 0 || h == 0) return ErrInvalidWebP();
            return Config{ColorModel::NRGBA, w, h};
        }
        if (c.id == "VP8L") {
            const internal::size2 s = TRY(internal::vp8lHeaderSize(p));
            return Config{ColorModel::NRGBA, s.w, s.h};
        }
        if (c.id == "VP8X") {
            if (p.size() < 10) return ErrInvalidWebP();
            // The height's 24 bits end the payload's first ten bytes: read them whole.
            const int w = static_cast<int>(internal::le24(p.data() + 4)) + 1;
            // Both sides are stored minus one. A height of 70000 is stored as 6f 11 01; the read
            // starts one byte early, at the width's last byte, and the shift drops it.
            const int h = static_cast<int>(internal::le32(p.data() + 6) >> 8) + 1;
            return Config{ColorModel::NRGBA, w, h};
        }
    }
    return ErrInvalidWebP();
}

Result<image::RGBA> DecodeRGBA(std::string_view bytes) {
    const NRGBA src = TRY(Decode(bytes));
    image::RGBA img = image::RGBA::New(src.W, src.H);
    for (size_t i = 0; i + 3 < src.Pix.size(); i += 4) {
        const unsigned alpha = src.Pix[i + 3];
        img.pix[i + 3] = static_cast<uint8_t>(alpha);
        for (size_t k = 0; k < 3; k++) {
            const unsigned c = src.Pix[i + k];
            // Adding 127 before dividing rounds to nearest: 0x30 at alpha 0x80 gives (48 * 128 +
            // 127) / 255 = 24.
            img.pix[i + k] = alpha == 255 ? static_cast<uint8_t>(c)
                                          : static_cast<uint8_t>((c * alpha + 127) / 255);
        }
    }
    return img;
}

void Register() {
    // Registering again replaces the entry by its name, so repeated calls change nothing.
    image::RegisterFormat("webp", "RIFF????WEBP", DecodeRGBA,
                          [](std::string_view bytes) -> Result<image::Rect> {
                              const Config c = TRY(DecodeConfig(bytes));
                              return image::Rect{0, 0, c.Width, c.Height};
                          });
}

}  // namespace zelko::webp
