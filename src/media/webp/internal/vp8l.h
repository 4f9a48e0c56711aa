#pragma once

// The pieces of the VP8L decoder, declared for the package's tests: the RIFF walk, the bit
// reader, prefix codes, the entropy-coded images and the inverse transforms.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "media/webp/webp.h"

namespace zelko::webp::internal {

// One pixel: alpha in bits 24 to 31, red 16 to 23, green 8 to 15, blue 0 to 7.
using argb = uint32_t;
inline uint8_t a(argb p) {
    return static_cast<uint8_t>(p >> 24);
}
inline uint8_t r(argb p) {
    return static_cast<uint8_t>(p >> 16);
}
inline uint8_t g(argb p) {
    return static_cast<uint8_t>(p >> 8);
}
inline uint8_t b(argb p) {
    return static_cast<uint8_t>(p);
}

// One RIFF chunk; the payload is a view of the file, without the pad byte.
struct chunk {
    std::string id;
    std::string_view payload;
};

// The chunks from offset 12 to the RIFF end (its size cut to the data). Errors:
// "webp: invalid WebP" for a file that is no RIFF/WEBP, holds no chunk, or has a chunk
// running past the end.
[[nodiscard]] base::Result<std::vector<chunk>> parseRIFF(std::string_view data);

// Reads bits least significant first; the first error sticks and later reads give 0.
class bitReader {
  public:
    explicit bitReader(std::string_view data)
        : data_(reinterpret_cast<const uint8_t*>(data.data())), size_(data.size()) {}

    // The next n (0 to 32) bits; 0 with the sticky error "webp: truncated bitstream" when
    // the data runs out.
    uint32_t read(unsigned n) {
        if (n == 0 || err_ != nullptr) return 0;
        if (held_ < n) {
            fill();
            if (held_ < n) {
                fail(ErrTruncated());
                return 0;
            }
        }
        const auto v = static_cast<uint32_t>(buf_ & ((uint64_t{1} << n) - 1));
        drop(n);
        return v;
    }

    // Tops the buffer up to at least 57 bits while bytes remain.
    void fill() {
        if (held_ > 56) return;
        if (size_ - pos_ >= 8) {
            // One load of the next eight bytes, lowest first.
            uint64_t w = 0;
            std::memcpy(&w, data_ + pos_, sizeof w);
            if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
            const unsigned take = (63 - held_) >> 3;
            buf_ |= (w & ((uint64_t{1} << (8 * take)) - 1)) << held_;
            pos_ += take;
            held_ += 8 * take;
            return;
        }
        while (held_ <= 56 && pos_ < size_) {
            buf_ |= uint64_t{data_[pos_++]} << held_;
            held_ += 8;
        }
    }
    // The held bits, the lowest first; bits past the end of the data read as 0.
    uint64_t peek() const { return buf_; }
    unsigned held() const { return held_; }
    // Drops n bits, which must be held.
    void drop(unsigned n) {
        buf_ >>= n;
        held_ -= n;
    }

    const base::Error* err() const { return err_; }
    // Sets the sticky error unless one is set already.
    void fail(const base::Error& e) {
        if (err_ == nullptr) err_ = &e;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint64_t buf_ = 0;
    unsigned held_ = 0;
    const base::Error* err_ = nullptr;  // one of the package's sentinels
};

// One prefix code, decoded through a table: the root indexed by the next rootBits bits, and
// for longer codes second-level tables indexed by the bits after those.
struct huffman {
    bool single = false;     // only one symbol, which takes no bits
    uint16_t singleSym = 0;  // that symbol
    unsigned rootBits = 0;
    // Each entry: the symbol in bits 0 to 15 and the code length in bits 16 to 23; an entry
    // of a root that leads on holds the second-level table's offset and its index width in
    // bits 16 to 23 with bit 24 set. A table never holds more than 2^8 + 2^8 × 2^7 entries,
    // so offsets fit the 16 bits.
    std::vector<uint32_t> table;

    // The next symbol; 0 when the reader has or gets an error.
    uint32_t decode(bitReader& br) const {
        if (single) return singleSym;
        if (br.held() < 15) br.fill();
        const uint64_t bits = br.peek();
        uint32_t e = table[bits & ((uint32_t{1} << rootBits) - 1)];
        if (e & kLink) {
            const unsigned sub = (e >> 16) & 0xff;
            e = table[(e & 0xffff) + ((bits >> rootBits) & ((uint32_t{1} << sub) - 1))];
        }
        const unsigned len = (e >> 16) & 0xff;
        if (len > br.held()) {
            br.fail(ErrTruncated());
            return 0;
        }
        if (br.err() != nullptr) return 0;
        br.drop(len);
        return e & 0xffff;
    }

    static constexpr uint32_t kLink = uint32_t{1} << 24;
};

// A code from its code lengths (one per symbol). Errors: "webp: invalid Huffman code lengths"
// for a length above 15, no symbol, or an over-subscribed or incomplete code.
[[nodiscard]] base::Result<huffman> newHuffman(std::span<const uint8_t> lengths);
[[nodiscard]] base::Result<huffman> readHuffTree(bitReader& br, int alphabetSize);

// The five codes of one group: green with lengths and cache indices, red, blue, alpha,
// distance.
struct huffGroup {
    huffman codes[5];
};
[[nodiscard]] base::Result<std::vector<huffGroup>> readHuffGroups(bitReader& br, int64_t count,
                                                                  int cacheBits);

// The length or distance code of a prefix symbol, reading its extra bits.
inline uint32_t readExtra(bitReader& br, uint32_t prefix) {
    if (prefix < 4) return prefix + 1;
    const unsigned extra = (prefix - 2) >> 1;
    return ((2 + (prefix & 1)) << extra) + br.read(extra) + 1;
}

// A pixel array of a known size whose pixels are written before they are read.
struct pixels {
    std::unique_ptr<argb[]> px;
    size_t size = 0;
    argb* data() { return px.get(); }
    const argb* data() const { return px.get(); }
    argb& operator[](size_t i) { return px[i]; }
    const argb& operator[](size_t i) const { return px[i]; }
    static pixels make(size_t n);
};

struct transform {
    int kind = 0;  // 0 predictor, 1 colour transform, 2 subtract green, 3 colour indexing
    int bits = 0;
    int w = 0, h = 0;
    pixels sub;                  // kinds 0 and 1: `pixels` of the sub-image
    std::vector<argb> colorTbl;  // kind 3
};

// An entropy-coded image of width × height; `room` (at least width × height) is the size of
// the array it is decoded into, so that colour indexing can widen it in place.
[[nodiscard]] base::Result<pixels> decodePixels(bitReader& br, int width, int height, bool main,
                                                size_t room = 0);

void undoPredictor(pixels& px, int width, int height, const transform& t);
void undoColorTransform(pixels& px, int width, int height, const transform& t);
// Widens the packed image to `width` in place; px holds room for width × height pixels.
void undoColorIndex(pixels& px, int packedWidth, int width, int height, const transform& t);

argb avg2(argb x, argb y);
argb select1(argb l, argb t, argb tl);
argb clampAddSubFull(argb l, argb t, argb tl);
argb clampAddSubHalf(argb l, argb t, argb tl);
// The prediction of a predictor mode (0 to 15) from the left, top, top-left and top-right
// pixels.
argb predict(int mode, argb l, argb t, argb tl, argb tr);

struct size2 {
    int w = 0, h = 0;
};
// The size in a VP8L payload's header. Errors: "webp: invalid WebP" (short or no 0x2F
// signature), "webp: unsupported VP8L version".
[[nodiscard]] base::Result<size2> vp8lHeaderSize(std::string_view payload);
[[nodiscard]] base::Result<NRGBA> decodeVP8L(std::string_view payload);
[[nodiscard]] base::Result<NRGBA> decodeBytes(std::string_view data);

}  // namespace zelko::webp::internal
