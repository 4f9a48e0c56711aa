// CAVLC residual decoding, scaling and the inverse transforms.
//
// The code lists below are the text form of the tables; at start-up each becomes a two-level
// lookup by prefix (the first 8 bits, then the rest), which finds exactly the code that a
// bit-by-bit search would, since each list is a prefix code.

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/h264/internal/residual.h"

namespace zelko::h264::internal {

namespace {

struct CoeffTokenCode {
    int trailingOnes;
    int totalCoeff;
    const char* code;
};

const std::vector<CoeffTokenCode> coeffTokenCodes[4] = {
    // 0 <= nC < 2
    {
        {0, 0, "1"},
        {0, 1, "000101"},
        {1, 1, "01"},
        {0, 2, "00000111"},
        {1, 2, "000100"},
        {2, 2, "001"},
        {0, 3, "000000111"},
        {1, 3, "00000110"},
        {2, 3, "0000101"},
        {3, 3, "00011"},
        {0, 4, "0000000111"},
        {1, 4, "000000110"},
        {2, 4, "00000101"},
        {3, 4, "000011"},
        {0, 5, "00000000111"},
        {1, 5, "0000000110"},
        {2, 5, "000000101"},
        {3, 5, "0000100"},
        {0, 6, "0000000001111"},
        {1, 6, "00000000110"},
        {2, 6, "0000000101"},
        {3, 6, "00000100"},
        {0, 7, "0000000001011"},
        {1, 7, "0000000001110"},
        {2, 7, "00000000101"},
        {3, 7, "000000100"},
        {0, 8, "0000000001000"},
        {1, 8, "0000000001010"},
        {2, 8, "0000000001101"},
        {3, 8, "0000000100"},
        {0, 9, "00000000001111"},
        {1, 9, "00000000001110"},
        {2, 9, "0000000001001"},
        {3, 9, "00000000100"},
        {0, 10, "00000000001011"},
        {1, 10, "00000000001010"},
        {2, 10, "00000000001101"},
        {3, 10, "0000000001100"},
        {0, 11, "000000000001111"},
        {1, 11, "000000000001110"},
        {2, 11, "00000000001001"},
        {3, 11, "00000000001100"},
        {0, 12, "000000000001011"},
        {1, 12, "000000000001010"},
        {2, 12, "000000000001101"},
        {3, 12, "00000000001000"},
        {0, 13, "0000000000001111"},
        {1, 13, "000000000000001"},
        {2, 13, "000000000001001"},
        {3, 13, "000000000001100"},
        {0, 14, "0000000000001011"},
        {1, 14, "0000000000001110"},
        {2, 14, "0000000000001101"},
        {3, 14, "000000000001000"},
        {0, 15, "0000000000000111"},
        {1, 15, "0000000000001010"},
        {2, 15, "0000000000001001"},
        {3, 15, "0000000000001100"},
        {0, 16, "0000000000000100"},
        {1, 16, "0000000000000110"},
        {2, 16, "0000000000000101"},
        {3, 16, "0000000000001000"},
    },
    // 2 <= nC < 4
    {
        {0, 0, "11"},
        {0, 1, "001011"},
        {1, 1, "10"},
        {0, 2, "000111"},
        {1, 2, "00111"},
        {2, 2, "011"},
        {0, 3, "0000111"},
        {1, 3, "001010"},
        {2, 3, "001001"},
        {3, 3, "0101"},
        {0, 4, "00000111"},
        {1, 4, "000110"},
        {2, 4, "000101"},
        {3, 4, "0100"},
        {0, 5, "00000100"},
        {1, 5, "0000110"},
        {2, 5, "0000101"},
        {3, 5, "00110"},
        {0, 6, "000000111"},
        {1, 6, "00000110"},
        {2, 6, "00000101"},
        {3, 6, "001000"},
        {0, 7, "00000001111"},
        {1, 7, "000000110"},
        {2, 7, "000000101"},
        {3, 7, "000100"},
        {0, 8, "00000001011"},
        {1, 8, "00000001110"},
        {2, 8, "00000001101"},
        {3, 8, "0000100"},
        {0, 9, "000000001111"},
        {1, 9, "00000001010"},
        {2, 9, "00000001001"},
        {3, 9, "000000100"},
        {0, 10, "000000001011"},
        {1, 10, "000000001110"},
        {2, 10, "000000001101"},
        {3, 10, "00000001100"},
        {0, 11, "000000001000"},
        {1, 11, "000000001010"},
        {2, 11, "000000001001"},
        {3, 11, "00000001000"},
        {0, 12, "0000000001111"},
        {1, 12, "0000000001110"},
        {2, 12, "0000000001101"},
        {3, 12, "000000001100"},
        {0, 13, "0000000001011"},
        {1, 13, "0000000001010"},
        {2, 13, "0000000001001"},
        {3, 13, "0000000001100"},
        {0, 14, "0000000000111"},
        {1, 14, "00000000001011"},
        {2, 14, "0000000000110"},
        {3, 14, "0000000001000"},
        {0, 15, "00000000001001"},
        {1, 15, "00000000001000"},
        {2, 15, "00000000001010"},
        {3, 15, "0000000000001"},
        {0, 16, "00000000000111"},
        {1, 16, "00000000000110"},
        {2, 16, "00000000000101"},
        {3, 16, "00000000000100"},
    },
    // 4 <= nC < 8
    {
        {0, 0, "1111"},        {0, 1, "001111"},      {1, 1, "1110"},        {0, 2, "001011"},
        {1, 2, "01111"},       {2, 2, "1101"},        {0, 3, "001000"},      {1, 3, "01100"},
        {2, 3, "01110"},       {3, 3, "1100"},        {0, 4, "0001111"},     {1, 4, "01010"},
        {2, 4, "01011"},       {3, 4, "1011"},        {0, 5, "0001011"},     {1, 5, "01000"},
        {2, 5, "01001"},       {3, 5, "1010"},        {0, 6, "0001001"},     {1, 6, "001110"},
        {2, 6, "001101"},      {3, 6, "1001"},        {0, 7, "0001000"},     {1, 7, "001010"},
        {2, 7, "001001"},      {3, 7, "1000"},        {0, 8, "00001111"},    {1, 8, "0001110"},
        {2, 8, "0001101"},     {3, 8, "01101"},       {0, 9, "00001011"},    {1, 9, "00001110"},
        {2, 9, "0001010"},     {3, 9, "001100"},      {0, 10, "000001111"},  {1, 10, "00001010"},
        {2, 10, "00001101"},   {3, 10, "0001100"},    {0, 11, "000001011"},  {1, 11, "000001110"},
        {2, 11, "00001001"},   {3, 11, "00001100"},   {0, 12, "000001000"},  {1, 12, "000001010"},
        {2, 12, "000001101"},  {3, 12, "00001000"},   {0, 13, "0000001101"}, {1, 13, "000000111"},
        {2, 13, "000001001"},  {3, 13, "000001100"},  {0, 14, "0000001001"}, {1, 14, "0000001100"},
        {2, 14, "0000001011"}, {3, 14, "0000001010"}, {0, 15, "0000000101"}, {1, 15, "0000001000"},
        {2, 15, "0000000111"}, {3, 15, "0000000110"}, {0, 16, "0000000001"}, {1, 16, "0000000100"},
        {2, 16, "0000000011"}, {3, 16, "0000000010"},
    },
    // nC = -1 (chroma DC)
    {
        {0, 0, "01"},
        {0, 1, "000111"},
        {1, 1, "1"},
        {0, 2, "000100"},
        {1, 2, "000110"},
        {2, 2, "001"},
        {0, 3, "000011"},
        {1, 3, "0000011"},
        {2, 3, "0000010"},
        {3, 3, "000101"},
        {0, 4, "000010"},
        {1, 4, "00000011"},
        {2, 4, "00000010"},
        {3, 4, "0000000"},
    },
};
const std::vector<const char*> totalZerosCodes[15] = {
    {"1", "011", "010", "0011", "0010", "00011", "00010", "000011", "000010", "0000011", "0000010",
     "00000011", "00000010", "000000011", "000000010", "000000001"},
    {"111", "110", "101", "100", "011", "0101", "0100", "0011", "0010", "00011", "00010", "000011",
     "000010", "000001", "000000"},
    {"0101", "111", "110", "101", "0100", "0011", "100", "011", "0010", "00011", "00010", "000001",
     "00001", "000000"},
    {"00011", "111", "0101", "0100", "110", "101", "100", "0011", "011", "0010", "00010", "00001",
     "00000"},
    {"0101", "0100", "0011", "111", "110", "101", "100", "011", "0010", "00001", "0001", "00000"},
    {"000001", "00001", "111", "110", "101", "100", "011", "010", "0001", "001", "000000"},
    {"000001", "00001", "101", "100", "011", "11", "010", "0001", "001", "000000"},
    {"000001", "0001", "00001", "011", "11", "10", "010", "001", "000000"},
    {"000001", "000000", "0001", "11", "10", "001", "01", "00001"},
    {"00001", "00000", "001", "11", "10", "01", "0001"},
    {"0000", "0001", "001", "010", "1", "011"},
    {"0000", "0001", "01", "1", "001"},
    {"000", "001", "1", "01"},
    {"00", "01", "1"},
    {"0", "1"},
};

const std::vector<const char*> chromaDCTotalZerosCodes[3] = {
    {"1", "01", "001", "000"},
    {"1", "01", "00"},
    {"1", "0"},
};

const std::vector<const char*> runBeforeCodes[7] = {
    {"1", "0"},
    {"1", "01", "00"},
    {"11", "10", "01", "00"},
    {"11", "10", "01", "001", "000"},
    {"11", "10", "011", "010", "001", "000"},
    {"11", "000", "001", "011", "010", "101", "100"},
    {"111", "110", "101", "100", "011", "010", "001", "0001", "00001", "000001", "0000001",
     "00000001", "000000001", "0000000001", "00000000001"},
};

// One prefix code as a lookup: the first 8 bits index `entries`; a slot whose codes are
// longer names a second-level block indexed by the next maxLen - 8 bits.
struct vlcTable {
    // Four bytes, so that a table's first level fits in a few cache lines.
    struct Entry {
        int16_t value = -1;
        uint8_t len = 0;
        uint8_t unused = 0;
    };
    std::vector<uint16_t> sub;
    std::vector<Entry> entries;
    int minLen = 99;
    int maxLen = 0;

    // The decoded value, or -1 with the reader's error set. kInside: the caller has found
    // the code's bits inside the data and no error set.
    template <bool kInside = false, class Reader = BitReader>
    int read(Reader& r) const {
        uint32_t v = kInside ? r.PeekInside() : r.Peek32();
        const Entry* e = &entries[v >> 24];
        if (uint16_t at = sub[v >> 24]; at != 0) e = &entries[at + ((v << 8) >> (40 - maxLen))];
        if (e->len == 0) {
            // No code matches: a search would read maxLen bits before giving up.
            r.Skip(maxLen);
            r.Fail();
            return -1;
        }
        if constexpr (kInside) {
            r.SkipPeeked(e->len);
            return e->value;
        }
        r.Skip(e->len);
        if (r.Err()) return -1;
        return e->value;
    }
};

struct vlcKey {
    int length;
    uint32_t value;
};

vlcKey bitsValue(const char* text) {
    vlcKey k{0, 0};
    for (const char* p = text; *p; p++) {
        k.value = k.value * 2 + (*p == '1' ? 1 : 0);
        k.length++;
    }
    return k;
}

// Builds the lookup of codes[i] -> values[i]; empty texts are skipped.
vlcTable buildLookup(const std::vector<const char*>& codes, const std::vector<int>& values) {
    vlcTable t;
    for (const char* c : codes) {
        vlcKey k = bitsValue(c);
        if (k.length == 0) continue;
        t.minLen = std::min(t.minLen, k.length);
        t.maxLen = std::max(t.maxLen, k.length);
    }
    int subBits = std::max(t.maxLen, 8) - 8;
    t.entries.assign(256, {});
    t.sub.assign(256, 0);
    for (size_t i = 0; i < codes.size(); i++) {
        vlcKey k = bitsValue(codes[i]);
        if (k.length == 0) continue;
        int16_t value = static_cast<int16_t>(values[i]);
        if (k.length <= 8) {
            uint32_t first = k.value << (8 - k.length);
            for (uint32_t j = 0; j < (uint32_t{1} << (8 - k.length)); j++)
                t.entries[first + j] = {value, static_cast<uint8_t>(k.length), 0};
            continue;
        }
        uint32_t prefix = k.value >> (k.length - 8);
        if (t.sub[prefix] == 0) {
            t.sub[prefix] = static_cast<uint16_t>(t.entries.size());
            t.entries.resize(t.entries.size() + (size_t{1} << subBits));
        }
        uint32_t sub = t.sub[prefix];
        int restLen = k.length - 8;
        uint32_t rest = k.value & ((uint32_t{1} << restLen) - 1);
        uint32_t first = rest << (subBits - restLen);
        for (uint32_t j = 0; j < (uint32_t{1} << (subBits - restLen)); j++)
            t.entries[sub + first + j] = {value, static_cast<uint8_t>(k.length), 0};
    }
    return t;
}

vlcTable buildVLC(const std::vector<const char*>& codes) {
    std::vector<int> values(codes.size());
    for (size_t i = 0; i < codes.size(); i++) values[i] = static_cast<int>(i);
    return buildLookup(codes, values);
}

struct Tables {
    vlcTable coeffToken[4];
    vlcTable totalZeros[15];
    vlcTable chromaDCTotalZeros[3];
    vlcTable runBefore[7];
    // run_before with 1..6 zeros left by the next three bits: value << 2 | length.
    uint8_t runShort[6][8] = {};

    Tables() {
        for (int t = 0; t < 4; t++) {
            std::vector<const char*> codes;
            std::vector<int> values;
            for (const auto& c : coeffTokenCodes[t]) {
                codes.push_back(c.code);
                values.push_back(c.totalCoeff * 4 + c.trailingOnes);
            }
            coeffToken[t] = buildLookup(codes, values);
        }
        for (int t = 0; t < 15; t++) totalZeros[t] = buildVLC(totalZerosCodes[t]);
        for (int t = 0; t < 3; t++) chromaDCTotalZeros[t] = buildVLC(chromaDCTotalZerosCodes[t]);
        for (int t = 0; t < 7; t++) runBefore[t] = buildVLC(runBeforeCodes[t]);
        for (int t = 0; t < 6; t++) {
            for (uint32_t bits = 0; bits < 8; bits++) {
                const vlcTable::Entry& e = runBefore[t].entries[bits << 5];
                runShort[t][bits] = static_cast<uint8_t>(e.value << 2 | e.len);
            }
        }
    }
};

// Built once at start-up and only read afterwards.
const Tables& tables() {
    static const Tables t;
    return t;
}
const Tables& startupTables = tables();

const int normAdjust[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                              {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
const int positionClass[16] = {0, 2, 0, 2, 2, 1, 2, 1, 0, 2, 0, 2, 2, 1, 2, 1};

// 32-bit arithmetic that wraps: the sums and products of hostile coefficients overflow.
inline int32_t wrap(uint32_t v) {
    return static_cast<int32_t>(v);
}
inline uint32_t u(int32_t v) {
    return static_cast<uint32_t>(v);
}
inline int32_t add(int32_t a, int32_t b) {
    return wrap(u(a) + u(b));
}
inline int32_t sub(int32_t a, int32_t b) {
    return wrap(u(a) - u(b));
}
inline int32_t mul(int32_t a, int32_t b) {
    return wrap(u(a) * u(b));
}
inline int32_t shl(int32_t a, int n) {
    return wrap(u(a) << n);
}

}  // namespace

const int zigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

const uint8_t chromaQPTable[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                   13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                   26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35,
                                   35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

namespace {

// The reads of DecodeResidual, kept inline in its loop; kInside as for vlcTable::read.
template <bool kInside = false, class Reader = BitReader>
[[gnu::always_inline]] inline bool coeffToken(Reader& r, int nC, int& trailingOnes,
                                              int& totalCoeff) {
    int table;
    if (nC < 0) {
        table = 3;
    } else if (nC < 2) {
        table = 0;
    } else if (nC < 4) {
        table = 1;
    } else if (nC < 8) {
        table = 2;
    } else {
        uint32_t v = r.U(6);
        if (r.Err()) return false;
        if (v == 3) {
            trailingOnes = 0;
            totalCoeff = 0;
            return true;
        }
        totalCoeff = static_cast<int>(v >> 2) + 1;
        trailingOnes = static_cast<int>(v & 3);
        if (trailingOnes > totalCoeff) {
            r.Fail();
            return false;
        }
        return true;
    }
    int v = startupTables.coeffToken[table].template read<kInside>(r);
    if (v < 0) return false;
    totalCoeff = v >> 2;
    trailingOnes = v & 3;
    return true;
}

template <bool kInside = false, class Reader = BitReader>
[[gnu::always_inline]] inline int totalZeros(Reader& r, int totalCoeff, int maxNumCoeff) {
    if (totalCoeff >= maxNumCoeff) return 0;
    if (maxNumCoeff == 4)
        return startupTables.chromaDCTotalZeros[totalCoeff - 1].template read<kInside>(r);
    return startupTables.totalZeros[totalCoeff - 1].template read<kInside>(r);
}

template <bool kInside = false, class Reader = BitReader>
[[gnu::always_inline]] inline int runBefore(Reader& r, int zerosLeft) {
    if constexpr (kInside) {
        // Inside the data, without the tables' second level: below seven zeros left every code
        // has at most three bits; from seven on a code is three bits (7 less their value) or
        // 3..10 zeros and a 1.
        const uint32_t v = r.PeekInside();
        if (zerosLeft < 7) {
            const uint8_t e = startupTables.runShort[zerosLeft - 1][v >> 29];
            r.SkipPeeked(e & 3);
            return e >> 2;
        }
        if (v >> 29 != 0) {
            r.SkipPeeked(3);
            return 7 - static_cast<int>(v >> 29);
        }
        if (v >= (uint32_t{1} << 21)) {
            const int zeros = __builtin_clz(v);
            r.SkipPeeked(zeros + 1);
            return 4 + zeros;
        }
    }
    return startupTables.runBefore[std::min(zerosLeft, 7) - 1].template read<kInside>(r);
}

}  // namespace

bool readCoeffToken(BitReader& r, int nC, int& trailingOnes, int& totalCoeff) {
    return coeffToken(r, nC, trailingOnes, totalCoeff);
}

int readTotalZeros(BitReader& r, int totalCoeff, int maxNumCoeff) {
    return totalZeros(r, totalCoeff, maxNumCoeff);
}

int readRunBefore(BitReader& r, int zerosLeft) {
    return runBefore(r, zerosLeft);
}

namespace {

// The most bits one block can take: a coeff_token of 16, three signs, 16 levels of at most
// 62 (a prefix of 32 zeros and its 1, a suffix of 29), a total_zeros of 9 and 15 runs of 11;
// with the 64 bits a peek looks at past them.
constexpr int64_t kBlockBits = 16 + 3 + 16 * 62 + 9 + 15 * 11 + 64;

// The reader of a block with at least kBlockBits left and no error set: its position lives
// here, in a register, while the block is read (the reader's own is memory that every store
// of a coefficient might change), and goes back to the reader when the block ends or fails.
class InsideReader {
  public:
    explicit InsideReader(BitReader& r) : r_(r), data_(r.Bytes()), start_(r.Pos()), pos_(start_) {}

    uint32_t PeekInside() const {
        uint64_t v;
        std::memcpy(&v, data_ + (pos_ >> 3), 8);
        return static_cast<uint32_t>((__builtin_bswap64(v) << (pos_ & 7)) >> 32);
    }
    uint32_t Peek32() const { return PeekInside(); }
    void SkipPeeked(int n) { pos_ += n; }
    void Skip(int64_t n) { pos_ += n; }
    // 1..32 bits.
    uint32_t U(int n) {
        uint32_t v = PeekInside() >> (32 - n);
        pos_ += n;
        return v;
    }
    bool U1() { return U(1) != 0; }
    int64_t Left() const { return r_.Left() - (pos_ - start_); }
    const base::Error* Err() const { return nullptr; }
    void Fail() {
        Sync();
        r_.Fail();
    }
    // Hands the position back to the reader.
    void Sync() {
        r_.SkipPeeked(static_cast<int>(pos_ - start_));
        start_ = pos_;
    }

  private:
    BitReader& r_;
    const uint8_t* data_;
    int64_t start_;
    int64_t pos_;
};

// Where decodeBlock leaves its coefficients: in scan order (as DecodeResidual gives them), or
// scaled in raster order.
struct ScanOrder {
    int32_t* coeff;
    int n;
    void clear() const { std::fill(coeff, coeff + n, 0); }
    void put(int pos, int32_t level) const { coeff[pos] = level; }
};

// Position in the scan to its class in the scaling tables.
const uint8_t scanClass[16] = {0, 2, 2, 0, 1, 0, 2, 2, 2, 2, 1, 0, 1, 2, 2, 1};

struct Scaled {
    int32_t* c;
    int first;  // the scan position of coefficient 0 (1 in AC blocks)
    int32_t scale[3];
    int e;
    Scaled(int32_t* out, int maxNumCoeff, int qP) : c(out), first(16 - maxNumCoeff), e(qP / 6) {
        for (int k = 0; k < 3; k++) scale[k] = 16 * normAdjust[qP % 6][k];
    }
    void clear() const { std::fill(c, c + 16, 0); }
    // As Dequant scales it: zeros stay zero, so only the levels need it.
    void put(int pos, int32_t level) const {
        pos += first;
        int32_t v = mul(level, scale[scanClass[pos]]);
        c[zigzag4x4[pos]] = e < 4 ? add(v, 1 << (3 - e)) >> (4 - e) : shl(v, e - 4);
    }
};

// kInside: at least kBlockBits remain and no error is set (the reader is an InsideReader), so
// no read of this block can pass the data's end and the table reads need not check it.
template <bool kInside, class Reader, class Out>
int decodeBlock(Reader& r, const Out& out, int nC, int maxNumCoeff) {
    out.clear();
    int trailingOnes = 0, totalCoeff = 0;
    if (!coeffToken<kInside>(r, nC, trailingOnes, totalCoeff)) return -1;
    if (totalCoeff > maxNumCoeff || trailingOnes > totalCoeff) {
        r.Fail();
        return -1;
    }
    if (totalCoeff == 0) return 0;

    int32_t level[16];
    int suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
    for (int i = 0; i < totalCoeff; i++) {
        if (i == 0 && trailingOnes > 0) {
            // The trailing ones' signs, first sign in the top bit.
            uint32_t signs = r.U(trailingOnes);
            for (int k = 0; k < trailingOnes; k++)
                level[k] = (signs >> (trailingOnes - 1 - k)) & 1 ? -1 : 1;
            i = trailingOnes - 1;
            continue;
        }
        // level_prefix: the zeros before the next 1, at most 32.
        int prefix = 0;
        uint32_t peek = kInside ? r.PeekInside() : r.Peek32();
        if (peek >= (uint32_t{1} << 18) && (kInside || r.Left() >= 20)) {
            // The common case, a prefix below 14 and its suffix of suffixLength bits (at most
            // 20 bits in all), taken from one look at the bits.
            prefix = __builtin_clz(peek);
            uint32_t suffix = suffixLength > 0 ? (peek << (prefix + 1)) >> (32 - suffixLength) : 0;
            r.SkipPeeked(prefix + 1 + suffixLength);
            uint32_t levelCode = (uint32_t(prefix) << suffixLength) + suffix;
            if (i == trailingOnes && trailingOnes < 3) levelCode += 2;
            // Even codes are positive, odd ones negative; both of magnitude (code + 2) / 2.
            int32_t mag = static_cast<int32_t>((levelCode + 2) >> 1);
            int32_t negative = static_cast<int32_t>(levelCode & 1);
            level[i] = (mag ^ -negative) + negative;
            suffixLength = std::max(suffixLength, 1);
            suffixLength += (mag > (3 << (suffixLength - 1))) & (suffixLength < 6);
            continue;
        }
        if (peek != 0 && static_cast<int64_t>(__builtin_clz(peek)) < r.Left()) {
            prefix = __builtin_clz(peek);
            r.Skip(prefix + 1);
        } else {
            while (true) {
                if (r.Left() <= 0) {
                    r.Fail();
                    return -1;
                }
                if (r.U1()) break;
                if (++prefix == 33) {
                    r.Fail();
                    return -1;
                }
            }
        }
        int suffixSize = suffixLength;
        if (prefix == 14 && suffixLength == 0) suffixSize = 4;
        if (prefix >= 15) suffixSize = prefix - 3;
        uint32_t levelCode = (uint32_t(std::min(15, prefix)) << suffixLength) +
                             (suffixSize > 0 ? r.U(suffixSize) : 0);
        if (prefix >= 15 && suffixLength == 0) levelCode += 15;
        if (prefix >= 16) levelCode += (uint32_t{1} << (prefix - 3)) - 4096u;
        if (i == trailingOnes && trailingOnes < 3) levelCode += 2;
        // levelCode is below 2^31 here: prefix 32 gives at most about 2^30.
        int64_t lc = levelCode;
        int64_t lv = (lc & 1) == 0 ? (lc + 2) >> 1 : (-lc - 1) >> 1;
        level[i] = static_cast<int32_t>(lv);
        if (suffixLength == 0) suffixLength = 1;
        int64_t mag = lv < 0 ? -lv : lv;
        if (mag > (int64_t{3} << (suffixLength - 1)) && suffixLength < 6) suffixLength++;
    }
    if (r.Err()) return -1;

    int zerosLeft = 0;
    if (totalCoeff < maxNumCoeff) {
        zerosLeft = totalZeros<kInside>(r, totalCoeff, maxNumCoeff);
        if (zerosLeft < 0) return -1;
    }
    // The levels run from the highest position down: the first at TotalCoeff + total_zeros
    // - 1, each next one its run_before and one lower. A block whose positions pass its end
    // still has its runs read before it fails.
    const bool overrun = totalCoeff + zerosLeft > maxNumCoeff;
    int pos = totalCoeff + zerosLeft - 1;
    for (int i = 0; i < totalCoeff - 1; i++) {
        if (!overrun) out.put(pos, level[i]);
        int rb = 0;
        if (zerosLeft > 0) {
            rb = runBefore<kInside>(r, zerosLeft);
            if (rb < 0) return -1;
            if (rb > zerosLeft) {
                r.Fail();
                return -1;
            }
            zerosLeft -= rb;
        }
        pos -= rb + 1;
    }
    if (overrun) {
        r.Fail();
        return -1;
    }
    out.put(pos, level[totalCoeff - 1]);
    return totalCoeff;
}

template <class Out>
int decodeResidual(BitReader& r, const Out& out, int nC, int maxNumCoeff) {
    if (r.Err() == nullptr && r.Left() >= kBlockBits) {
        InsideReader inside(r);
        int total = decodeBlock<true>(inside, out, nC, maxNumCoeff);
        inside.Sync();
        return total;
    }
    return decodeBlock<false>(r, out, nC, maxNumCoeff);
}

}  // namespace

int DecodeResidual(BitReader& r, int32_t* coeff, int nC, int maxNumCoeff) {
    return decodeResidual(r, ScanOrder{coeff, maxNumCoeff}, nC, maxNumCoeff);
}

int DecodeResidualScaled(BitReader& r, int32_t c[16], int nC, int maxNumCoeff, int qP) {
    return decodeResidual(r, Scaled(c, maxNumCoeff, qP), nC, maxNumCoeff);
}

void Dequant(int32_t c[16], int qP) {
    int m = qP % 6, e = qP / 6;
    for (int k = 0; k < 16; k++) {
        int32_t s = 16 * normAdjust[m][positionClass[k]];
        if (e < 4)
            c[k] = add(mul(c[k], s), 1 << (3 - e)) >> (4 - e);
        else
            c[k] = shl(mul(c[k], s), e - 4);
    }
}

void DequantDC(int32_t c[16], int qP) {
    int m = qP % 6, e = qP / 6;
    int32_t s = 16 * normAdjust[m][0];
    if (qP < 36) {
        for (int k = 0; k < 16; k++) c[k] = add(mul(c[k], s), 1 << (5 - e)) >> (6 - e);
    } else {
        for (int k = 0; k < 16; k++) c[k] = shl(mul(c[k], s), e - 6);
    }
}

void DequantChromaDC(int32_t c[4], int qPc) {
    int m = qPc % 6, e = qPc / 6;
    int32_t s = 16 * normAdjust[m][0];
    for (int k = 0; k < 4; k++) c[k] = shl(mul(c[k], s), e) >> 5;
}

namespace {

inline void idct1(int32_t& d0, int32_t& d1, int32_t& d2, int32_t& d3) {
    int32_t a = add(d0, d2), b = sub(d0, d2);
    int32_t c = sub(d1 >> 1, d3), d = add(d1, d3 >> 1);
    d0 = add(a, d);
    d1 = add(b, c);
    d2 = sub(b, c);
    d3 = sub(a, d);
}

inline void hadamard1(int32_t& p, int32_t& q, int32_t& r, int32_t& s) {
    int32_t a = add(p, q), b = sub(p, q), c = add(r, s), d = sub(r, s);
    p = add(a, c);
    q = sub(a, c);
    r = sub(b, d);
    s = add(b, d);
}

}  // namespace

void IDCT4x4(int32_t c[16]) {
    for (int i = 0; i < 4; i++) idct1(c[4 * i], c[4 * i + 1], c[4 * i + 2], c[4 * i + 3]);
    for (int i = 0; i < 4; i++) {
        idct1(c[i], c[4 + i], c[8 + i], c[12 + i]);
        for (int k = 0; k < 4; k++) c[4 * k + i] = add(c[4 * k + i], 32) >> 6;
    }
}

void Hadamard4x4(int32_t c[16]) {
    for (int i = 0; i < 4; i++) hadamard1(c[4 * i], c[4 * i + 1], c[4 * i + 2], c[4 * i + 3]);
    for (int i = 0; i < 4; i++) hadamard1(c[i], c[4 + i], c[8 + i], c[12 + i]);
}

#if defined(__SSE2__)
namespace {

// Four rows of four 32-bit lanes, turned into four columns.
inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i ab0 = _mm_unpacklo_epi32(a, b), cd0 = _mm_unpacklo_epi32(c, d);
    const __m128i ab1 = _mm_unpackhi_epi32(a, b), cd1 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(ab0, cd0);
    b = _mm_unpackhi_epi64(ab0, cd0);
    c = _mm_unpacklo_epi64(ab1, cd1);
    d = _mm_unpackhi_epi64(ab1, cd1);
}

// idct1 and hadamard1 on four lines at once, lane by lane; 32-bit lanes wrap as the plain
// forms do.
inline void idctLanes(__m128i& d0, __m128i& d1, __m128i& d2, __m128i& d3) {
    const __m128i a = _mm_add_epi32(d0, d2), b = _mm_sub_epi32(d0, d2);
    const __m128i c = _mm_sub_epi32(_mm_srai_epi32(d1, 1), d3);
    const __m128i d = _mm_add_epi32(d1, _mm_srai_epi32(d3, 1));
    d0 = _mm_add_epi32(a, d);
    d1 = _mm_add_epi32(b, c);
    d2 = _mm_sub_epi32(b, c);
    d3 = _mm_sub_epi32(a, d);
}

inline void hadamardLanes(__m128i& p, __m128i& q, __m128i& r, __m128i& s) {
    const __m128i a = _mm_add_epi32(p, q), b = _mm_sub_epi32(p, q);
    const __m128i c = _mm_add_epi32(r, s), d = _mm_sub_epi32(r, s);
    p = _mm_add_epi32(a, c);
    q = _mm_sub_epi32(a, c);
    r = _mm_sub_epi32(b, d);
    s = _mm_add_epi32(b, d);
}

// A block's rows in four registers, put through a one-dimensional transform on its rows and
// then on its columns: the rows become columns for the first pass and rows again for the
// second.
template <void (*kPass)(__m128i&, __m128i&, __m128i&, __m128i&)>
struct Block4 {
    __m128i r[4];

    explicit Block4(const int32_t* c) {
        for (int i = 0; i < 4; i++)
            r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 4 * i));
        transpose4(r[0], r[1], r[2], r[3]);
        kPass(r[0], r[1], r[2], r[3]);
        transpose4(r[0], r[1], r[2], r[3]);
        kPass(r[0], r[1], r[2], r[3]);
    }
};

// Four prediction bytes widened to 32-bit lanes.
inline __m128i predRow(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
}

}  // namespace
#endif

void IDCT4x4Add(uint8_t* dst, ptrdiff_t stride, const uint8_t* pred, ptrdiff_t predStride,
                int32_t c[16]) {
#if defined(__SSE2__)
    // The packs saturate to 16 bits and then to bytes, which clips each sum (it fits 32 bits)
    // to a byte.
    Block4<idctLanes> b(c);
    __m128i r0 = b.r[0], r1 = b.r[1], r2 = b.r[2], r3 = b.r[3];
    const __m128i round = _mm_set1_epi32(32);
    r0 = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(r0, round), 6), predRow(pred));
    r1 = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(r1, round), 6), predRow(pred + predStride));
    r2 = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(r2, round), 6), predRow(pred + 2 * predStride));
    r3 = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(r3, round), 6), predRow(pred + 3 * predStride));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
    alignas(16) uint8_t rows[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rows), bytes);
    for (int r = 0; r < 4; r++) std::memcpy(dst + r * stride, rows + 4 * r, 4);
#else
    IDCT4x4(c);
    for (int r = 0; r < 4; r++) {
        for (int k = 0; k < 4; k++) {
            int32_t v = pred[r * predStride + k] + c[4 * r + k];
            dst[r * stride + k] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
#endif
}

void AddDC(uint8_t* dst, ptrdiff_t stride, const int32_t* dc, int n) {
#if defined(__SSE2__)
    // (DC + 32) >> 6 saturated to 16 bits and added with saturation gives the clipped sum: a
    // value past the 16-bit range clips the same way as the saturated one.
    const __m128i zero = _mm_setzero_si128();
    for (int by = 0; by < n; by++) {
        __m128i v;
        if (n == 4)
            v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dc + 4 * by));
        else if (n == 2)
            v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dc + 2 * by));
        else
            v = _mm_cvtsi32_si128(dc[0]);
        v = _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(32)), 6);
        // Each block's value four times: samples 0-7 and 8-15 of a row.
        const __m128i w = _mm_unpacklo_epi16(_mm_packs_epi32(v, v), _mm_packs_epi32(v, v));
        const __m128i lo = _mm_unpacklo_epi32(w, w), hi = _mm_unpackhi_epi32(w, w);
        for (int y = 0; y < 4; y++) {
            uint8_t* row = dst + (4 * by + y) * stride;
            if (n == 4) {
                const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
                const __m128i sum =
                    _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi8(p, zero), lo),
                                     _mm_adds_epi16(_mm_unpackhi_epi8(p, zero), hi));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row), sum);
                continue;
            }
            if (n == 2) {
                const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
                _mm_storel_epi64(
                    reinterpret_cast<__m128i*>(row),
                    _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi8(p, zero), lo), zero));
                continue;
            }
            int32_t four;
            std::memcpy(&four, row, 4);
            const __m128i p = _mm_cvtsi32_si128(four);
            four = _mm_cvtsi128_si32(
                _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi8(p, zero), lo), zero));
            std::memcpy(row, &four, 4);
        }
    }
#else
    for (int by = 0; by < n; by++) {
        for (int bx = 0; bx < n; bx++) {
            const int32_t v = add(dc[by * n + bx], 32) >> 6;
            for (int y = 0; y < 4; y++) {
                uint8_t* row = dst + (4 * by + y) * stride + 4 * bx;
                for (int x = 0; x < 4; x++) {
                    int32_t s = row[x] + v;
                    row[x] = static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
                }
            }
        }
    }
#endif
}

void Hadamard4x4Fast(int32_t c[16]) {
#if defined(__SSE2__)
    Block4<hadamardLanes> b(c);
    for (int i = 0; i < 4; i++) _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 4 * i), b.r[i]);
#else
    Hadamard4x4(c);
#endif
}

void Hadamard2x2(int32_t c[4]) {
    int32_t a = add(c[0], c[1]), b = sub(c[0], c[1]), d = add(c[2], c[3]), e = sub(c[2], c[3]);
    c[0] = add(a, d);
    c[1] = add(b, e);
    c[2] = sub(a, d);
    c[3] = sub(b, e);
}

}  // namespace zelko::h264::internal
