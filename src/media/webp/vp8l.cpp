/*
 * Turns a VP8L payload into an NRGBA picture. decodeVP8L checks the header, collects the
 * transforms with their sub-images, reads the main pixels and then runs the undo functions over
 * that one pixel array. decodePixels serves sub-images, palettes and the main image alike: it gets
 * its prefix codes through readHuffGroups, readHuffTree and newHuffman, then hands over to
 * decodeImageData. One bitReader passes through these calls and must be consumed in stream order.
 * Its first error sticks and missing bits read as 0, so several reads may run before err() is
 * checked.
 */
#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "base/fmt.h"
#include "media/webp/internal/vp8l.h"

// The VP8L bitstream: transforms, then the main image as prefix-coded literals, backward
// references and colour-cache hits, then the transforms undone in reverse. Every size comes
// from the 14-bit header fields or from a few bits of a sub-image header, so each array is
// sized from them once and checked against the picture limits before it is allocated.

namespace zelko::webp::internal {

namespace {

using base::Error;
using base::Result;

// When the reader has already failed, its error is the cause of whatever looks wrong next.
Error invalid(const bitReader& br) {
    return br.err() != nullptr ? *br.err() : ErrInvalidWebP();
}

constexpr int kMaxCodeLength = 15;
constexpr unsigned kRootBits = 8;
constexpr int kNumLiterals = 256;
constexpr int kNumLengthCodes = 24;
constexpr int kNumDistanceCodes = 40;
constexpr int kMaxGroups = 65536;
constexpr int kCodeLengthCodes = 19;
// Code-length lengths arrive in this order, and those not sent stay 0. When just 4 are sent they
// belong to 17, 18, 0 and 1.
constexpr std::array<uint8_t, kCodeLengthCodes> kCodeLengthOrder = {
    17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The (x, y) offsets of distance codes 1 to 120, nearest first.
constexpr int8_t kDistanceMap[120][2] = {
    {0, 1},  {1, 0},  {1, 1},  {-1, 1}, {0, 2},  {2, 0},  {1, 2},  {-1, 2}, {2, 1},  {-2, 1},
    {2, 2},  {-2, 2}, {0, 3},  {3, 0},  {1, 3},  {-1, 3}, {3, 1},  {-3, 1}, {2, 3},  {-2, 3},
    {3, 2},  {-3, 2}, {0, 4},  {4, 0},  {1, 4},  {-1, 4}, {4, 1},  {-4, 1}, {3, 3},  {-3, 3},
    {2, 4},  {-2, 4}, {4, 2},  {-4, 2}, {0, 5},  {3, 4},  {-3, 4}, {4, 3},  {-4, 3}, {5, 0},
    {1, 5},  {-1, 5}, {5, 1},  {-5, 1}, {2, 5},  {-2, 5}, {5, 2},  {-5, 2}, {4, 4},  {-4, 4},
    {3, 5},  {-3, 5}, {5, 3},  {-5, 3}, {0, 6},  {6, 0},  {1, 6},  {-1, 6}, {6, 1},  {-6, 1},
    {2, 6},  {-2, 6}, {6, 2},  {-6, 2}, {4, 5},  {-4, 5}, {5, 4},  {-5, 4}, {3, 6},  {-3, 6},
    {6, 3},  {-6, 3}, {0, 7},  {7, 0},  {1, 7},  {-1, 7}, {5, 5},  {-5, 5}, {7, 1},  {-7, 1},
    {4, 6},  {-4, 6}, {6, 4},  {-6, 4}, {2, 7},  {-2, 7}, {7, 2},  {-7, 2}, {3, 7},  {-3, 7},
    {7, 3},  {-7, 3}, {5, 6},  {-5, 6}, {6, 5},  {-6, 5}, {8, 0},  {4, 7},  {-4, 7}, {7, 4},
    {-7, 4}, {8, 1},  {8, 2},  {6, 6},  {-6, 6}, {8, 3},  {5, 7},  {-5, 7}, {7, 5},  {-7, 5},
    {8, 4},  {6, 7},  {-6, 7}, {7, 6},  {-7, 6}, {8, 5},  {7, 7},  {-7, 7}, {8, 6},  {8, 7}};

// The pixel distance of a distance code in an image `width` pixels wide.
size_t distanceOf(uint32_t code, int width) {
    // Codes start at 1; a 0 would index before the table. In a width of 3, code 1 is (0, 1),
    // distance 3, and code 4 is (-1, 1), distance 2. Code 121 is the first plain distance, 1.
    if (code > 120) return code - 120;
    const int64_t d = int64_t{kDistanceMap[code - 1][1]} * width + kDistanceMap[code - 1][0];
    return d < 1 ? 1 : static_cast<size_t>(d);
}

// Byte-wise sum modulo 256 of two pixels.
argb addPixels(argb x, argb y) {
    // Alpha and green are added apart from red and blue, so a carry lands in an empty byte and is
    // masked off, or leaves the 32-bit word. A green sum of 0xff + 0x02 = 0x101 would otherwise
    // add 1 to red.
    const uint32_t ag = (x & 0xff00ff00u) + (y & 0xff00ff00u);
    const uint32_t rb = (x & 0x00ff00ffu) + (y & 0x00ff00ffu);
    return (ag & 0xff00ff00u) | (rb & 0x00ff00ffu);
}

uint8_t clampByte(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

argb fromBytes(int a, int r, int g, int b) {
    return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(r) << 16) |
           (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
}

// Moves the low bit of code into out, len times: the 3-bit code 110 becomes 011. Table lookups
// need this form because the first bit of the stream is the lowest bit of the index.
uint32_t reverseBits(uint32_t code, int len) {
    uint32_t out = 0;
    for (int i = 0; i < len; i++) {
        out = (out << 1) | (code & 1);
        code >>= 1;
    }
    return out;
}

// Hashes a pixel by keeping the top cacheBits bits of the 32-bit product. cacheBits must be at
// least 1, since a shift by 32 is undefined; callers test cacheSize first.
size_t cacheIndex(argb p, int cacheBits) {
    return static_cast<size_t>((p * 0x1E35A7BDu) >> (32 - cacheBits));
}

// The pixel data of one entropy-coded image: literals, backward references and cache hits
// until width × height pixels are there.
Result<pixels> decodeImageData(bitReader& br, int width, int height,
                               const std::vector<huffGroup>& groups,
                               const std::vector<uint32_t>& entropy, int entropyWidth,
                               int entropyBits, std::vector<argb>& cache, int cacheBits,
                               size_t room) {
    const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
    pixels px = pixels::make(std::max(room, total));
    argb* out = px.data();
    const size_t cacheSize = cache.size();
    const bool meta = !entropy.empty();
    const int blockMask = meta ? (1 << entropyBits) - 1 : 0;
    // Finds the code group of the block holding a pixel. With entropyBits 2 and entropyWidth 3,
    // pixel (5, 9) is in block (1, 2), entry 2 × 3 + 1 = 7. The position must be inside the image,
    // as the entropy index itself is not checked.
    auto groupAt = [&](int x, int y) -> const huffGroup* {
        const uint32_t n =
            entropy[static_cast<size_t>(y >> entropyBits) * static_cast<size_t>(entropyWidth) +
                    static_cast<size_t>(x >> entropyBits)];
        return &groups[n < groups.size() ? n : 0];
    };
    const huffGroup* grp = meta ? groupAt(0, 0) : groups.data();
    size_t i = 0;
    int x = 0, y = 0;
    while (i < total) {
        // Literals and cache hits are stored without a check of their own. After a failed read, at
        // most one made-up pixel is written before this test or the one after the loop returns the
        // error.
        if (br.err() != nullptr) return *br.err();
        // A block starts where the low entropyBits bits of x are 0. That includes x = 0 after a
        // row ends, so the group follows y as well.
        if (meta && (x & blockMask) == 0) grp = groupAt(x, y);
        // The first code also selects the kind of item: 0 to 255 is a green value, 256 to 279 a
        // length prefix, and 280 upwards a cache index.
        const uint32_t s = grp->codes[0].decode(br);
        if (s < kNumLiterals) {
            const uint32_t red = grp->codes[1].decode(br);
            const uint32_t blue = grp->codes[2].decode(br);
            const uint32_t alpha = grp->codes[3].decode(br);
            const argb p = (alpha << 24) | (red << 16) | (s << 8) | blue;
            out[i++] = p;
            if (cacheSize != 0) cache[cacheIndex(p, cacheBits)] = p;
            if (++x == width) {
                x = 0;
                y++;
            }
        } else if (s < kNumLiterals + kNumLengthCodes) {
            const size_t length = readExtra(br, s - kNumLiterals);
            const uint32_t code = readExtra(br, grp->codes[4].decode(br));
            const size_t dist = distanceOf(code, width);
            // Missing bits could yield an impossible distance, so the reader's error is returned
            // before the range test gets to judge it.
            if (br.err() != nullptr) return *br.err();
            // The source must start within the i pixels already written, and the copy must fit in
            // those left. Since i < total here, the subtraction cannot wrap.
            if (dist > i || length > total - i) return ErrInvalidWebP();
            // Forward, one by one: a copy may overlap the pixels it writes.
            argb* dst = out + i;
            const argb* src = dst - dist;
            if (cacheSize != 0) {
                for (size_t k = 0; k < length; k++) {
                    dst[k] = src[k];
                    cache[cacheIndex(dst[k], cacheBits)] = dst[k];
                }
            } else {
                for (size_t k = 0; k < length; k++) dst[k] = src[k];
            }
            i += length;
            // A copy may span rows. In a width of 4, x = 1 and length = 7 give col = 8, so y grows
            // by 2 and x becomes 0.
            const size_t col = static_cast<size_t>(x) + length;
            y += static_cast<int>(col / static_cast<size_t>(width));
            x = static_cast<int>(col % static_cast<size_t>(width));
            // A copy can end in the middle of a block, where the test at the top of the loop would
            // keep the old group. When the image is full, y equals height, which may be past the
            // last row of entropy, hence the guard.
            if (meta && i < total) grp = groupAt(x, y);
        } else {
            const size_t index = s - (kNumLiterals + kNumLengthCodes);
            if (index >= cacheSize) return invalid(br);
            out[i++] = cache[index];
            if (++x == width) {
                x = 0;
                y++;
            }
        }
    }
    if (br.err() != nullptr) return *br.err();
    return px;
}

}  // namespace

// The memory is uninitialised, so a pixel must be written before it is read. decodeImageData fills
// the first width × height pixels and leaves any further room unset.
pixels pixels::make(size_t n) {
    return pixels{std::make_unique_for_overwrite<argb[]>(n), n};
}

// Builds the lookup table of the canonical prefix code that these lengths describe; a length of 0
// marks an unused symbol. Lengths above 15, an empty set, and two or more symbols that do not fill
// the code space exactly are refused.
Result<huffman> newHuffman(std::span<const uint8_t> lengths) {
    std::array<int, kMaxCodeLength + 1> count{};
    int symbols = 0;
    size_t last = 0;
    for (size_t s = 0; s < lengths.size(); s++) {
        if (lengths[s] > kMaxCodeLength) return ErrHuffman();
        if (lengths[s] == 0) continue;
        count[lengths[s]]++;
        symbols++;
        last = s;
    }
    if (symbols == 0) return ErrHuffman();
    huffman h;
    // A lone symbol is accepted whatever its length, and decoding it takes no bits, so no table is
    // built.
    if (symbols == 1) {
        h.single = true;
        h.singleSym = static_cast<uint16_t>(last);
        return h;
    }
    // left counts the codes still free at each length. Lengths 2, 1, 2 give 2 - 1 = 1, then 2 - 2
    // = 0, which is complete. Lengths 1, 1, 1 give -1, too many codes, while 1, 2 ends above 0.
    // Completeness is what leaves no table slot unfilled later.
    int64_t left = 1;
    int maxLen = 0;
    for (int len = 1; len <= kMaxCodeLength; len++) {
        left = 2 * left - count[len];
        if (left < 0) return ErrHuffman();
        if (count[len] != 0) maxLen = len;
    }
    if (left != 0) return ErrHuffman();

    // Codes of one length are consecutive and start after the shorter ones, shifted left by one.
    // Lengths 2, 1, 3, 3 give the first codes 0, 10 and 110 for lengths 1, 2 and 3.
    std::array<uint32_t, kMaxCodeLength + 1> next{};
    uint32_t code = 0;
    for (int len = 1; len <= kMaxCodeLength; len++) {
        next[len] = code;
        code = (code + static_cast<uint32_t>(count[len])) << 1;
    }
    // The code of each symbol, least significant bit first as the reader takes it.
    std::vector<uint16_t> reversed(lengths.size());
    for (size_t s = 0; s < lengths.size(); s++) {
        if (lengths[s] != 0) {
            reversed[s] = static_cast<uint16_t>(reverseBits(next[lengths[s]]++, lengths[s]));
        }
    }
    const unsigned root = std::min<unsigned>(kRootBits, static_cast<unsigned>(maxLen));
    const uint32_t rootMask = (uint32_t{1} << root) - 1;
    h.rootBits = root;
    h.table.assign(size_t{1} << root, 0);
    // Second-level widths: each root slot that longer codes share gets a table wide enough
    // for the longest of them.
    std::vector<uint8_t> subBits(size_t{1} << root, 0);
    // If codes of 9 and 11 bits share a slot, the width becomes max(1, 3) = 3, a table of 8
    // entries.
    for (size_t s = 0; s < lengths.size(); s++) {
        if (lengths[s] > root) {
            uint8_t& w = subBits[reversed[s] & rootMask];
            w = std::max<uint8_t>(w, static_cast<uint8_t>(lengths[s] - root));
        }
    }
    // A link holds the width from bit 16 up and the start of the second-level table in the low 16
    // bits. At most 256 tables of 128 entries follow the first 256 slots, 33024 in total, so the
    // start fits. It is taken before the resize moves the end.
    for (size_t slot = 0; slot < subBits.size(); slot++) {
        if (subBits[slot] == 0) continue;
        h.table[slot] = huffman::kLink | (uint32_t{subBits[slot]} << 16) |
                        static_cast<uint32_t>(h.table.size());
        h.table.resize(h.table.size() + (size_t{1} << subBits[slot]), 0);
    }
    for (size_t s = 0; s < lengths.size(); s++) {
        const unsigned len = lengths[s];
        if (len == 0) continue;
        const uint32_t entry = (uint32_t{len} << 16) | static_cast<uint32_t>(s);
        const uint32_t rev = reversed[s];
        if (len <= root) {
            // The bits above a short code belong to whatever follows it, so its entry goes into
            // each slot with the same low len bits. With root 3, code 01 reverses to 10 and fills
            // slots 2 and 6.
            for (uint32_t k = rev; k <= rootMask; k += uint32_t{1} << len) h.table[k] = entry;
            continue;
        }
        const uint32_t link = h.table[rev & rootMask];
        const unsigned sub = (link >> 16) & 0xff;
        const uint32_t base = link & 0xffff;
        // The same repetition within the second level: a 9-bit code in a table of width 3 steps by
        // 2 and fills 4 of its 8 entries.
        for (uint32_t k = rev >> root; k < (uint32_t{1} << sub); k += uint32_t{1} << (len - root)) {
            h.table[base + k] = entry;
        }
    }
    return h;
}

// Reads one prefix code in either of two forms, chosen by the first bit: one or two symbols named
// outright, or a list of code lengths that is itself prefix-coded. Both fill lengths, which
// newHuffman then validates.
Result<huffman> readHuffTree(bitReader& br, int alphabetSize) {
    std::vector<uint8_t> lengths(static_cast<size_t>(alphabetSize), 0);
    if (br.read(1) == 1) {
        const uint32_t n = br.read(1) + 1;
        const uint32_t first = br.read(1) == 1 ? br.read(8) : br.read(1);
        if (first >= static_cast<uint32_t>(alphabetSize)) return invalid(br);
        lengths[first] = 1;
        if (n == 2) {
            // A second symbol equal to the first leaves one used length, which newHuffman turns
            // into a lone-symbol code. The range test matters for the 40 distance codes, which 8
            // bits can exceed.
            const uint32_t second = br.read(8);
            if (second >= static_cast<uint32_t>(alphabetSize)) return invalid(br);
            lengths[second] = 1;
        }
        if (br.err() != nullptr) return *br.err();
        return newHuffman(lengths);
    }

    std::array<uint8_t, kCodeLengthCodes> clLengths{};
    // Between 4 and 19, so kCodeLengthOrder is not read past its end.
    const uint32_t numCodes = br.read(4) + 4;
    for (uint32_t i = 0; i < numCodes; i++) {
        clLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(br.read(3));
    }
    if (br.err() != nullptr) return *br.err();
    const huffman clCode = TRY(newHuffman(clLengths));
    // Caps the number of code-length symbols read, not the lengths they set, as one run can cover
    // 138 symbols. An explicit cap is 2 plus a field of 2 to 16 bits; lengths not reached stay 0.
    uint32_t tokens = static_cast<uint32_t>(alphabetSize);
    if (br.read(1) == 1) {
        const unsigned n = 2 + 2 * br.read(3);
        tokens = 2 + br.read(n);
        if (tokens > static_cast<uint32_t>(alphabetSize)) return invalid(br);
    }
    size_t sym = 0;
    // Symbol 16 repeats the last non-zero length, which a zero does not reset; 8 is used until
    // there is one.
    uint8_t prev = 8;
    while (sym < lengths.size() && tokens > 0) {
        tokens--;
        if (br.err() != nullptr) return *br.err();
        const uint32_t t = clCode.decode(br);
        if (t < 16) {
            lengths[sym++] = static_cast<uint8_t>(t);
            if (t != 0) prev = static_cast<uint8_t>(t);
        } else if (t == 16) {
            const uint32_t repeat = 3 + br.read(2);
            for (uint32_t k = 0; k < repeat && sym < lengths.size(); k++) lengths[sym++] = prev;
        } else {
            // 17 skips 3 to 10 symbols and 18 skips 11 to 138. Comparing with what is left keeps
            // sym within lengths.
            const size_t repeat = t == 17 ? 3 + br.read(3) : 11 + br.read(7);
            if (repeat > lengths.size() - sym) return invalid(br);
            sym += repeat;  // already zero
        }
    }
    if (br.err() != nullptr) return *br.err();
    return newHuffman(lengths);
}

// Reads count groups of five codes, in the order decodeImageData indexes them: green with length
// prefixes and cache indices, red, blue, alpha, distance. With 11 cache bits the first alphabet
// has 256 + 24 + 2048 = 2328 symbols.
Result<std::vector<huffGroup>> readHuffGroups(bitReader& br, int64_t count, int cacheBits) {
    if (count < 1 || count > kMaxGroups) return ErrInvalidWebP();
    const int cacheSize = cacheBits > 0 ? 1 << cacheBits : 0;
    const int alphabet[5] = {kNumLiterals + kNumLengthCodes + cacheSize, kNumLiterals, kNumLiterals,
                             kNumLiterals, kNumDistanceCodes};
    std::vector<huffGroup> groups(static_cast<size_t>(count));
    for (auto& grp : groups) {
        for (int j = 0; j < 5; j++) grp.codes[j] = TRY(readHuffTree(br, alphabet[j]));
        if (br.err() != nullptr) return *br.err();
    }
    return groups;
}

// Reads one entropy-coded image: cache size, optional entropy image, code groups, then pixels. The
// entropy image comes from a nested call with main false, so the recursion goes one level deep.
Result<pixels> decodePixels(bitReader& br, int width, int height, bool main, size_t room) {
    if (width < 1 || height < 1) return ErrInvalidWebP();
    int cacheBits = 0;
    if (br.read(1) == 1) {
        cacheBits = static_cast<int>(br.read(4));
        if (cacheBits < 1 || cacheBits > 11) return invalid(br);
    }
    std::vector<uint32_t> entropy;
    int entropyBits = 0, entropyWidth = 0;
    int64_t numGroups = 1;
    // Sub-images have no such flag. The short circuit leaves the bit unread for them; taking it
    // would shift everything after it.
    if (main && br.read(1) == 1) {
        entropyBits = static_cast<int>(br.read(3)) + 2;
        const int block = 1 << entropyBits;
        // Rounded up so that a partial block at the edge has an entry: width 9 in blocks of 4
        // gives (9 + 3) >> 2 = 3.
        entropyWidth = (width + block - 1) >> entropyBits;
        const int entropyHeight = (height + block - 1) >> entropyBits;
        const pixels img = TRY(decodePixels(br, entropyWidth, entropyHeight, false));
        entropy.resize(img.size);
        uint32_t most = 0;
        for (size_t k = 0; k < img.size; k++) {
            // The group number is in the red and green bytes: pixel 0x00010200 names group 0x0102
            // = 258.
            entropy[k] = (img[k] >> 8) & 0xffff;
            most = std::max(most, entropy[k]);
        }
        // The highest number named sets the count, so groups below it that no block uses are still
        // read from the stream. At most 65535 + 1, which equals kMaxGroups.
        numGroups = int64_t{most} + 1;
    }
    if (br.err() != nullptr) return *br.err();
    const std::vector<huffGroup> groups = TRY(readHuffGroups(br, numGroups, cacheBits));
    std::vector<argb> cache(cacheBits > 0 ? size_t{1} << cacheBits : 0, 0);
    // NOTE: the pixels are read through a copy of the reader, which the compiler can keep in
    // registers; the caller's reader takes its state back afterwards.
    bitReader local = br;
    // The result is kept whole instead of unwrapped, so that br also takes back the reader's state
    // and error when decoding fails.
    auto px = decodeImageData(local, width, height, groups, entropy, entropyWidth, entropyBits,
                              cache, cacheBits, room);
    br = local;
    return px;
}

// Averages four bytes at once, rounding down: the common bits plus half of the differing ones.
// Clearing the lowest bit of each byte keeps the shift from leaking into the byte below. Bytes 3
// and 4 give (7 & 0xfe) >> 1 = 3, plus 0.
argb avg2(argb x, argb y) {
    return (((x ^ y) & 0xfefefefeu) >> 1) + (x & y);
}

// Returns l when t is closer to tl, summed over the four bytes, and t on a tie. With bytes l = 0,
// t = 9 and tl = 8 the sum is 4 × (8 - 1) = 28, so l is returned.
argb select1(argb l, argb t, argb tl) {
    int sum = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int lb = static_cast<int>((l >> shift) & 0xff);
        const int tb = static_cast<int>((t >> shift) & 0xff);
        const int tlb = static_cast<int>((tl >> shift) & 0xff);
        sum += std::abs(lb - tlb) - std::abs(tb - tlb);
    }
    return sum > 0 ? l : t;
}

// Each sum can run from -255 to 510 and is clamped, not wrapped: 16 + 5 - 32 = -11 becomes 0.
argb clampAddSubFull(argb l, argb t, argb tl) {
    return fromBytes(clampByte(a(l) + a(t) - a(tl)), clampByte(r(l) + r(t) - r(tl)),
                     clampByte(g(l) + g(t) - g(tl)), clampByte(b(l) + b(t) - b(tl)));
}

argb clampAddSubHalf(argb l, argb t, argb tl) {
    const argb avg = avg2(l, t);
    // The division truncates toward zero, where a shift would round down: 10 + (10 - 13) / 2 is 9,
    // not 8.
    auto half = [](int x, int y) { return clampByte(x + (x - y) / 2); };
    return fromBytes(half(a(avg), a(tl)), half(r(avg), r(tl)), half(g(avg), g(tl)),
                     half(b(avg), b(tl)));
}

namespace {

// Modes 14 and 15 reach the default and use the left pixel.
argb predictWith(int mode, argb l, argb t, argb tl, argb tr) {
    switch (mode) {
        case 0:
            return 0xff000000u;
        case 1:
            return l;
        case 2:
            return t;
        case 3:
            return tr;
        case 4:
            return tl;
        case 5:
            return avg2(avg2(l, tr), t);
        case 6:
            return avg2(l, tl);
        case 7:
            return avg2(l, t);
        case 8:
            return avg2(tl, t);
        case 9:
            return avg2(t, tr);
        case 10:
            return avg2(avg2(l, tl), avg2(t, tr));
        case 11:
            return select1(l, t, tl);
        case 12:
            return clampAddSubFull(l, t, tl);
        case 13:
            return clampAddSubHalf(l, t, tl);
        default:
            return l;
    }
}

// One predictor mode over row pixels x0 to x1 (exclusive), x0 at least 1; a mode fixed at
// compile time lets each run's loop lose the switch.
template <int kMode>
void predictRunOf(argb* row, const argb* up, int x0, int x1) {
    // Goes left to right because row[x - 1] must already be restored. Rows lie end to end, so in
    // the last column up[x + 1] is the first pixel of the current row, restored before any run
    // starts.
    for (int x = x0; x < x1; x++) {
        row[x] = addPixels(row[x], predictWith(kMode, row[x - 1], up[x], up[x - 1], up[x + 1]));
    }
}

// Picks the loop compiled for a mode from a table with one entry per value in kModes. mode is used
// as the index unchecked; undoPredictor masks it to 0 to 15.
template <int... kModes>
void predictRun(int mode, argb* row, const argb* up, int x0, int x1,
                std::integer_sequence<int, kModes...>) {
    using run = void (*)(argb*, const argb*, int, int);
    static constexpr run kRuns[] = {predictRunOf<kModes>...};
    kRuns[mode](row, up, x0, x1);
}

}  // namespace

argb predict(int mode, argb l, argb t, argb tl, argb tr) {
    return predictWith(mode, l, t, tl, tr);
}

// Adds the predictions back from the top row down, since they are made from restored neighbours.
// Block modes do not apply at the edges: the first pixel uses opaque black, the rest of row 0 the
// left pixel, and column 0 the pixel above.
void undoPredictor(pixels& px, int width, int height, const transform& t) {
    argb* p = px.data();
    const auto w = static_cast<size_t>(width);
    p[0] = addPixels(p[0], 0xff000000u);
    for (size_t x = 1; x < w; x++) p[x] = addPixels(p[x], p[x - 1]);
    const int block = 1 << t.bits;
    for (int y = 1; y < height; y++) {
        argb* row = p + static_cast<size_t>(y) * w;
        const argb* up = row - w;
        row[0] = addPixels(row[0], up[0]);
        const argb* modes =
            t.sub.data() + static_cast<size_t>(y >> t.bits) * static_cast<size_t>(t.w);
        for (int x = 1; x < width;) {
            // A run ends at a block border, where the mode may change. Width 10 in blocks of 4
            // gives runs 1 to 4, 4 to 8 and 8 to 10, ends exclusive.
            const int end = std::min(width, ((x >> t.bits) + 1) * block);
            predictRun(g(modes[x >> t.bits]) & 0xf, row, up, x, end,
                       std::make_integer_sequence<int, 16>{});
            x = end;
        }
    }
}

// Adds to red a share of green, and to blue a share of green and one of red. The block's element
// holds the three factors in its blue, green and red bytes, in that order.
void undoColorTransform(pixels& px, int width, int height, const transform& t) {
    argb* p = px.data();
    // Factor and value are signed bytes, and the shift rounds down: 5 × -20 = -100 gives -4.
    auto delta = [](uint8_t factor, uint8_t value) {
        return (static_cast<int8_t>(factor) * static_cast<int8_t>(value)) >> 5;
    };
    for (int y = 0; y < height; y++) {
        argb* row = p + static_cast<size_t>(y) * static_cast<size_t>(width);
        const argb* elems =
            t.sub.data() + static_cast<size_t>(y >> t.bits) * static_cast<size_t>(t.w);
        for (int x = 0; x < width; x++) {
            const argb e = elems[x >> t.bits];
            const argb v = row[x];
            const uint8_t green = g(v);
            const auto red = static_cast<uint8_t>(r(v) + delta(b(e), green));
            // Takes the red just restored, so it must come second. Element 0x0020f020 on pixel
            // 0xff108021 gives red 0x90, and blue 33 + 64 - 112 = -15, stored as 0xf1.
            const auto blue = static_cast<uint8_t>(b(v) + delta(g(e), green) + delta(r(e), red));
            row[x] = (v & 0xff00ff00u) | (uint32_t{red} << 16) | blue;
        }
    }
}

// Replaces packed indices by palette colours, widening rows from packedWidth to width in the same
// array. px must therefore have room for width × height pixels.
void undoColorIndex(pixels& px, int packedWidth, int width, int height, const transform& t) {
    // Indices past the palette give transparent black.
    std::array<argb, 256> palette{};
    std::copy(t.colorTbl.begin(), t.colorTbl.end(), palette.begin());
    argb* p = px.data();
    const int perByte = 1 << t.bits;
    const unsigned indexBits = 8u >> t.bits;
    const uint32_t mask = (uint32_t{1} << indexBits) - 1;
    // From the end backwards: every packed pixel lies at or before the pixels it widens
    // into, so it is read before anything overwrites it.
    for (int y = height - 1; y >= 0; y--) {
        const argb* packed = p + static_cast<size_t>(y) * static_cast<size_t>(packedWidth);
        argb* row = p + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = width - 1; x >= 0; x--) {
            // The first pixel has the lowest bits of the green byte. With t.bits 3 an index is one
            // bit, so x = 9 reads packed[1] shifted by 9 & 7 = 1.
            const uint32_t shift = indexBits * static_cast<uint32_t>(x & (perByte - 1));
            row[x] = palette[(g(packed[x >> t.bits]) >> shift) & mask];
        }
    }
}

// Needs the signature byte and the 32 header bits, so the reads below cannot run out. Sides are
// stored less one, which makes them 1 to 16384 and rules out an empty picture.
Result<size2> vp8lHeaderSize(std::string_view payload) {
    if (payload.size() < 5 || static_cast<uint8_t>(payload[0]) != 0x2f) return ErrInvalidWebP();
    bitReader br(payload.substr(1));
    size2 s;
    s.w = static_cast<int>(br.read(14)) + 1;
    s.h = static_cast<int>(br.read(14)) + 1;
    br.read(1);  // alpha is used: a hint only
    if (br.read(3) != 0) return ErrVersion();
    return s;
}

Result<NRGBA> decodeVP8L(std::string_view payload) {
    const size2 size = TRY(vp8lHeaderSize(payload));
    // The header's 14-bit fields keep each side within kMaxSide; the area is what needs a cap.
    const int64_t area = int64_t{size.w} * size.h;
    if (size.w > image::kMaxSide || size.h > image::kMaxSide || area > image::kMaxPixels) {
        return base::Errorf("%w: picture of %dx%d is too large", ErrInvalidWebP(), size.w, size.h);
    }
    bitReader br(payload.substr(1));
    // Steps over the 14 + 14 + 1 + 3 header bits that vp8lHeaderSize has already examined.
    br.read(32);

    // 1. The transforms, in the order they are to be undone backwards.
    std::vector<transform> transforms;
    bool seen[4] = {false, false, false, false};
    int width = size.w;
    const int height = size.h;
    while (br.read(1) == 1) {
        transform t;
        t.kind = static_cast<int>(br.read(2));
        // A kind cut off by the end of the data reads as 0 and might pass for a repeat, so the
        // reader's error comes first. Refusing repeats also limits the list to four transforms.
        if (br.err() != nullptr) return *br.err();
        if (seen[t.kind]) return ErrTransformRepeated();
        seen[t.kind] = true;
        switch (t.kind) {
            case 0:
            case 1: {
                t.bits = static_cast<int>(br.read(3)) + 2;
                const int block = 1 << t.bits;
                // If a palette came earlier, width is already the packed one, matching the pixels
                // this transform will be undone on.
                t.w = (width + block - 1) >> t.bits;
                t.h = (height + block - 1) >> t.bits;
                t.sub = TRY(decodePixels(br, t.w, t.h, false));
                break;
            }
            case 2:
                t.w = width;
                t.h = height;
                break;
            default: {
                const int colors = static_cast<int>(br.read(8)) + 1;
                const pixels tbl = TRY(decodePixels(br, colors, 1, false));
                t.colorTbl.assign(tbl.data(), tbl.data() + tbl.size);
                // Entries are stored as byte-wise differences from the one before: 0x01010101
                // twice becomes 0x01010101, 0x02020202.
                for (size_t k = 1; k < t.colorTbl.size(); k++) {
                    t.colorTbl[k] = addPixels(t.colorTbl[k], t.colorTbl[k - 1]);
                }
                // Small palettes share a green byte between pixels: eight for up to 2 colours,
                // four for up to 4, two for up to 16, otherwise one.
                t.bits = colors <= 2 ? 3 : colors <= 4 ? 2 : colors <= 16 ? 1 : 0;
                t.w = width;
                t.h = height;
                // Later transforms and the main image use the packed width, while t.w keeps the
                // old one for the way back. Nine pixels of 2 colours pack into (9 + 7) >> 3 = 2.
                width = (width + (1 << t.bits) - 1) >> t.bits;
                break;
            }
        }
        transforms.push_back(std::move(t));
    }
    if (br.err() != nullptr) return *br.err();

    // 2. The main image, in an array that colour indexing can widen in place.
    pixels px = TRY(decodePixels(br, width, height, true, static_cast<size_t>(area)));

    // 3. The transforms undone, last read first.
    for (auto it = transforms.rbegin(); it != transforms.rend(); ++it) {
        switch (it->kind) {
            case 0:
                undoPredictor(px, width, height, *it);
                break;
            case 1:
                undoColorTransform(px, width, height, *it);
                break;
            // Red and blue were stored less green. Alpha and green have 0 added and stay as they
            // are.
            case 2: {
                const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
                for (size_t k = 0; k < n; k++) {
                    const uint32_t green = (px[k] >> 8) & 0xff;
                    px[k] = addPixels(px[k], (green << 16) | green);
                }
                break;
            }
            default:
                undoColorIndex(px, width, it->w, height, *it);
                width = it->w;
                break;
        }
    }
    if (width != size.w) return ErrInvalidWebP();

    // 4. Bytes in the picture's order: red, green, blue, alpha.
    NRGBA img;
    img.W = size.w;
    img.H = size.h;
    img.Pix.resize(static_cast<size_t>(area) * 4);
    uint8_t* dst = img.Pix.data();
    for (size_t k = 0; k < static_cast<size_t>(area); k++) {
        const argb p = px[k];
        dst[4 * k] = r(p);
        dst[4 * k + 1] = g(p);
        dst[4 * k + 2] = b(p);
        dst[4 * k + 3] = a(p);
    }
    return img;
}

}  // namespace zelko::webp::internal
