#pragma once

// A small VP8L writer for the package's tests: bits least significant first, prefix codes
// in their simple and normal forms, and RIFF files around the payloads, so that each test
// spells out the few bits that show one behaviour.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zelko::webp::internal::testing {

class bitWriter {
  public:
    // n bits of v, the lowest first.
    bitWriter& bits(uint32_t v, int n) {
        for (int i = 0; i < n; i++) bit((v >> i) & 1);
        return *this;
    }
    // A prefix code's bits, its first (top) bit first.
    bitWriter& code(uint32_t c, int len) {
        for (int i = len - 1; i >= 0; i--) bit((c >> i) & 1);
        return *this;
    }
    std::string bytes() const { return out_; }
    // How many bits have been written.
    size_t bitCount() const {
        return out_.size() * 8 - (used_ == 0 ? 0 : 8 - static_cast<size_t>(used_));
    }

  private:
    void bit(uint32_t v) {
        if (used_ == 0) out_.push_back('\0');
        out_.back() = static_cast<char>(static_cast<uint8_t>(out_.back()) | (v << used_));
        used_ = (used_ + 1) % 8;
    }
    std::string out_;
    int used_ = 0;
};

// The canonical code of each symbol for a list of code lengths (0 for an absent symbol).
struct prefixCode {
    std::vector<int> lens;
    std::vector<uint32_t> codes;

    explicit prefixCode(std::vector<int> lengths) : lens(std::move(lengths)), codes(lens.size()) {
        int used = 0;
        for (int l : lens) used += l != 0;
        uint32_t next = 0;
        for (int len = 1; len <= 15; len++) {
            for (size_t s = 0; s < lens.size(); s++) {
                if (lens[s] == len) codes[s] = next++;
            }
            next <<= 1;
        }
        if (used == 1) {  // a lone symbol takes no bits
            for (int& l : lens) l = 0;
        }
    }
    void put(bitWriter& w, int sym) const {
        w.code(codes[static_cast<size_t>(sym)], lens[static_cast<size_t>(sym)]);
    }
};

// A simple code of one or two symbols below 256.
inline prefixCode simpleCode(bitWriter& w, std::vector<int> syms) {
    w.bits(1, 1).bits(static_cast<uint32_t>(syms.size() - 1), 1);
    if (syms[0] > 1) {
        w.bits(1, 1).bits(static_cast<uint32_t>(syms[0]), 8);
    } else {
        w.bits(0, 1).bits(static_cast<uint32_t>(syms[0]), 1);
    }
    if (syms.size() == 2) w.bits(static_cast<uint32_t>(syms[1]), 8);
    std::vector<int> lens(256, 0);
    for (int s : syms) lens[static_cast<size_t>(s)] = 1;
    return prefixCode(lens);
}

// A normal code with the given lengths over an alphabet: the code-length code gives each of
// the lengths 0 to 15 four bits, and one token follows for every symbol of the alphabet.
inline prefixCode normalCode(bitWriter& w, std::vector<int> lengths, int alphabet) {
    static const int kOrder[19] = {17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                   7,  8,  9, 10, 11, 12, 13, 14, 15};
    w.bits(0, 1).bits(19 - 4, 4);
    for (int sym : kOrder) w.bits(sym < 16 ? 4 : 0, 3);
    w.bits(0, 1);
    lengths.resize(static_cast<size_t>(alphabet), 0);
    for (int l : lengths) w.code(static_cast<uint32_t>(l), 4);
    return prefixCode(lengths);
}

// Every symbol below 256 with 8 bits, so a symbol is written as its own value.
inline prefixCode flatCode(bitWriter& w, int alphabet) {
    return normalCode(w, std::vector<int>(256, 8), alphabet);
}

// Five codes that write any literal pixel: flat green, red, blue and alpha, and an unused
// distance code.
struct literalCodes {
    std::vector<prefixCode> codes;
    void pixel(bitWriter& w, uint32_t argb) const {
        codes[0].put(w, static_cast<int>((argb >> 8) & 0xff));
        codes[1].put(w, static_cast<int>((argb >> 16) & 0xff));
        codes[2].put(w, static_cast<int>(argb & 0xff));
        codes[3].put(w, static_cast<int>(argb >> 24));
    }
};
inline literalCodes writeLiteralCodes(bitWriter& w, int cacheSize = 0) {
    literalCodes c;
    c.codes.push_back(flatCode(w, 280 + cacheSize));
    for (int k = 0; k < 3; k++) c.codes.push_back(flatCode(w, 256));
    c.codes.push_back(simpleCode(w, {0}));
    return c;
}

// An entropy-coded image of literal pixels: no cache, no meta codes (for the main image).
inline void literalImage(bitWriter& w, const std::vector<uint32_t>& px, bool main) {
    w.bits(0, 1);
    if (main) w.bits(0, 1);
    const literalCodes c = writeLiteralCodes(w);
    for (uint32_t p : px) c.pixel(w, p);
}

// The VP8L header for a w × h picture, version `version`.
inline bitWriter vp8lHeader(int w, int h, int version = 0) {
    bitWriter b;
    b.bits(0x2f, 8).bits(static_cast<uint32_t>(w - 1), 14).bits(static_cast<uint32_t>(h - 1), 14);
    b.bits(1, 1).bits(static_cast<uint32_t>(version), 3);
    return b;
}

inline std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

// A chunk with its tag, size and pad byte.
inline std::string riffChunk(const std::string& id, const std::string& payload) {
    std::string c = id + le32(static_cast<uint32_t>(payload.size())) + payload;
    if (payload.size() % 2 == 1) c.push_back('\0');
    return c;
}

// A RIFF/WEBP file of the chunks, its size field `size` or the true one.
inline std::string riff(const std::string& chunks, int64_t size = -1) {
    const uint32_t n =
        size < 0 ? static_cast<uint32_t>(4 + chunks.size()) : static_cast<uint32_t>(size);
    return "RIFF" + le32(n) + "WEBP" + chunks;
}

}  // namespace zelko::webp::internal::testing
