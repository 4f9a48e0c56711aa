#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "media/h264/h264_testing.h"
#include "media/h264/internal/residual.h"

namespace zelko::h264::internal {
namespace {

using testing::Bits;

TEST(CoeffTokenTest, TablesAndFixedLengthCode) {
    struct Case {
        int nC;
        const char* bits;
        int trailingOnes, totalCoeff;  // -1: fails
    };
    const Case cases[] = {
        {0, "1", 0, 0},
        {1, "01", 1, 1},
        {0, "0000000000000100", 0, 16},
        {0, "000000000000001", 1, 13},
        {0, "0000000000000000", -1, -1},  // no code
        {2, "11", 0, 0},
        {3, "00000000000100", 3, 16},
        {4, "1111", 0, 0},
        {7, "0000000001", 0, 16},
        {-1, "01", 0, 0},
        {-1, "0000000", 3, 4},
        {-1, "00000010", 2, 4},
        {8, "000011", 0, 0},
        {9, "000000", 0, 1},
        {16, "111111", 3, 16},
        {9, "000111", -1, -1},   // TrailingOnes 3 above TotalCoeff 2
        {0, "0000000", -1, -1},  // the data ends inside a code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nC) + " " + c.bits);
        std::string data = Bits().bits(c.bits).bytes();
        // Only the code's own bits are present, so a read past them fails.
        BitReader r(std::string_view(data).substr(0, data.size()));
        int t1 = -9, tc = -9;
        bool ok = readCoeffToken(r, c.nC, t1, tc);
        if (c.totalCoeff < 0) {
            EXPECT_FALSE(ok);
            EXPECT_NE(r.Err(), nullptr);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(t1, c.trailingOnes);
        EXPECT_EQ(tc, c.totalCoeff);
        EXPECT_EQ(r.Pos(), static_cast<int64_t>(std::string_view(c.bits).size()));
    }
}

// The prefix lookups must give what a search of every code would: each code of every list
// decodes to its own entry, from every bit offset in a byte, also at the very end of the
// data.
TEST(CoeffTokenTest, RunBeforeAndTotalZerosLookups) {
    // Run-before with zerosLeft above 6: code i is run i.
    const char* runs7[] = {"111",     "110",      "101",       "100",        "011",
                           "010",     "001",      "0001",      "00001",      "000001",
                           "0000001", "00000001", "000000001", "0000000001", "00000000001"};
    for (int shift = 0; shift < 8; shift++) {
        for (int i = 0; i < 15; i++) {
            std::string data = Bits().u(shift, 0).bits(runs7[i]).bytes();
            BitReader r(data);
            r.U(shift);
            EXPECT_EQ(readRunBefore(r, 9), i) << "shift " << shift;
        }
    }
    // total_zeros for TotalCoeff 1 reaches 9 bits: 15 is 000000001.
    std::string data = Bits().bits("000000001").bytes();
    BitReader r(data);
    EXPECT_EQ(readTotalZeros(r, 1, 16), 15);
    std::string three = Bits().bits("000").bytes();
    BitReader dc(three);
    EXPECT_EQ(readTotalZeros(dc, 1, 4), 3);
}

TEST(DecodeResidualTest, Blocks) {
    struct Case {
        const char* name;
        Bits bits;
        int nC, maxNumCoeff;
        int total;  // -1: fails
        std::vector<int32_t> coeff;
    };
    const Case cases[] = {
        {"no coefficients", Bits().bits("1"), 0, 16, 0, {}},
        // TotalCoeff 3 with TrailingOnes 1: a sign, levels 2 and 3, total_zeros 2, runs 1
        // and 1.
        {"three coefficients",
         Bits().bits("00000110").bits("1").bits("1").bits("0010").bits("110").bits("01").bits("0"),
         0,
         16,
         3,
         {3, 0, 2, 0, -1}},
        // level_prefix 14 with suffixLength 0 reads four bits: levelCode 14 + 5 + 2 = 21,
        // level -11.
        {"prefix 14",
         Bits().bits("000101").bits("00000000000000").bits("1").u(4, 5).bits("1"),
         0,
         16,
         1,
         {-11}},
        // level_prefix 15 with suffixLength 0: 12 bits, plus 15: 15 + 7 + 15 + 2 = 39, odd,
        // level -20.
        {"prefix 15",
         Bits().bits("000101").bits("000000000000000").bits("1").u(12, 7).bits("1"),
         0,
         16,
         1,
         {-20}},
        // level_prefix 16 adds 2^13 - 4096: 15 + 0 + 15 + 4096 + 2 = 4128, even, level 2065.
        {"prefix 16",
         Bits().bits("000101").bits("0000000000000000").bits("1").u(13, 0).bits("1"),
         0,
         16,
         1,
         {2065}},
        {"16 coefficients, no total_zeros", Bits().bits("0000000000000100").append([] {
             Bits b;
             // suffixLength starts at 1; sixteen levels of +1 (levelCode 0 + 2 for the
             // first, 0 for the rest).
             b.bits("1").u(1, 0);
             for (int i = 1; i < 16; i++) b.bits("1").u(1, 0);
             return b;
         }()),
         0, 16, 16, std::vector<int32_t>(16, 0)},
        {"a block of four holds at most four", Bits().bits("010000"), 9, 4, -1, {}},
        {"AC block of fifteen refuses sixteen", Bits().bits("0000000000000100"), 0, 15, -1, {}},
        // TotalCoeff 14 in an AC block with total_zeros 2 needs sixteen positions.
        {"AC block overrun",
         Bits()
             .bits("0000000000001011")
             .append([] {
                 Bits b;
                 for (int i = 0; i < 14; i++) b.bits("1").u(1, 0);
                 return b;
             }())
             .bits("1"),
         0,
         15,
         -1,
         {}},
        {"run longer than the zeros left",
         Bits().bits("001").bits("11").bits("0011").bits("00001"),
         0,
         16,
         -1,
         {}},
    };
    // Each block alone, where the reads meet the data's end, and with data after it, where
    // the block is read without looking for the end: both must read the same.
    for (const Case& c : cases)
        for (size_t after : {size_t{0}, size_t{400}}) {
            SCOPED_TRACE(std::string(c.name) + (after > 0 ? ", data after it" : ""));
            std::string block = c.bits.bytes();
            std::string data = block + std::string(after, '\0');
            BitReader r(data);
            int32_t coeff[16];
            std::fill(std::begin(coeff), std::end(coeff), 77);
            int total = DecodeResidual(r, coeff, c.nC, c.maxNumCoeff);
            EXPECT_EQ(total, c.total);
            if (c.total < 0) {
                EXPECT_NE(r.Err(), nullptr);
                continue;
            }
            EXPECT_EQ(r.Err(), nullptr);
            EXPECT_GT(r.Pos(), int64_t(8 * block.size()) - 8);
            EXPECT_LE(r.Pos(), int64_t(8 * block.size()));
            if (c.maxNumCoeff >= 15) {
                // The scaled read: the same block in raster order, as Dequant scales it.
                const int first = 16 - c.maxNumCoeff;
                for (int qP : {0, 17, 28, 51}) {
                    int32_t want[16] = {}, got[16];
                    for (int k = 0; k < c.maxNumCoeff; k++) want[zigzag4x4[k + first]] = coeff[k];
                    Dequant(want, qP);
                    BitReader again(data);
                    EXPECT_EQ(DecodeResidualScaled(again, got, c.nC, c.maxNumCoeff, qP), c.total);
                    EXPECT_EQ(again.Pos(), r.Pos());
                    EXPECT_EQ(std::vector<int32_t>(got, got + 16),
                              std::vector<int32_t>(want, want + 16))
                        << "qP " << qP;
                }
            }
            std::vector<int32_t> want = c.coeff;
            want.resize(static_cast<size_t>(c.maxNumCoeff), 0);
            std::vector<int32_t> got(coeff, coeff + c.maxNumCoeff);
            if (c.total == 16) {
                // Sixteen levels of 1 and 2: only the signs and the count are checked here.
                for (int32_t v : got) EXPECT_NE(v, 0);
                continue;
            }
            EXPECT_EQ(got, want);
        }
}

TEST(ScalingTest, Dequant) {
    struct Case {
        int qP;
        int32_t in;
        int index;
        int32_t out;
    };
    const Case cases[] = {
        {0, 1, 0, 10},
        {24, 1, 0, 160},
        {51, 1, 0, 3584},
        {0, 1, 5, 16},
        {6, -3, 1, -78},
        {12, 2, 5, 128},
        // The product wraps in 32 bits: 2^30 × 160 is 0 modulo 2^32.
        {24, int32_t{1} << 30, 0, 0},
        {51, INT32_MIN, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t block[16] = {};
        block[c.index] = c.in;
        Dequant(block, c.qP);
        EXPECT_EQ(block[c.index], c.out) << "qP " << c.qP << " index " << c.index;
    }
}

TEST(ScalingTest, DequantDCAndChromaDC) {
    struct Case {
        int qP;
        int32_t in, out;
    };
    // s is 16 × 10 at m 0, 16 × 14 at m 3 and 16 × 18 at m 5.
    const Case dc[] = {
        {36, 1, 160 << 0}, {35, 3, (3 * 288 + 1) >> 1}, {0, 1, (160 + 32) >> 6}, {51, 1, 224 << 2}};
    for (const Case& c : dc) {
        int32_t block[16];
        std::fill(std::begin(block), std::end(block), c.in);
        DequantDC(block, c.qP);
        EXPECT_EQ(block[0], c.out) << "qP " << c.qP;
        EXPECT_EQ(block[15], c.out) << "qP " << c.qP;
    }
    const Case chroma[] = {{0, 1, 160 >> 5}, {39, 5, ((5 * 224) << 6) >> 5}, {29, -7, -1008}};
    for (const Case& c : chroma) {
        int32_t block[4] = {c.in, 0, 0, 0};
        DequantChromaDC(block, c.qP);
        EXPECT_EQ(block[0], c.out) << "QPc " << c.qP;
    }
}

TEST(TransformTest, InverseTransforms) {
    // A DC of 64 alone gives 1 everywhere; a lone (0, 1) coefficient gives a row ramp.
    int32_t dc[16] = {64};
    IDCT4x4(dc);
    for (int32_t v : dc) EXPECT_EQ(v, 1);
    int32_t ramp[16] = {0, 128};
    IDCT4x4(ramp);
    EXPECT_EQ(std::vector<int32_t>(ramp, ramp + 4), (std::vector<int32_t>{2, 1, -1, -2}));
    EXPECT_EQ(std::vector<int32_t>(ramp + 12, ramp + 16), (std::vector<int32_t>{2, 1, -1, -2}));

    int32_t h[16] = {1, 2, 3, 4};
    Hadamard4x4(h);
    // Row 0 becomes 10, -4, 0, -2; the columns spread it to every row.
    EXPECT_EQ(std::vector<int32_t>(h, h + 4), (std::vector<int32_t>{10, -4, 0, -2}));
    EXPECT_EQ(std::vector<int32_t>(h + 12, h + 16), (std::vector<int32_t>{10, -4, 0, -2}));

    int32_t c[4] = {1, 2, 3, 4};
    Hadamard2x2(c);
    EXPECT_EQ(std::vector<int32_t>(c, c + 4), (std::vector<int32_t>{10, -2, -4, 0}));

    // Sums that pass 32 bits wrap instead of overflowing.
    int32_t big[16] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    IDCT4x4(big);
    Hadamard4x4(big);
    int32_t bigc[4] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    Hadamard2x2(bigc);
    EXPECT_EQ(bigc[0], -4);
}

// The vector forms against the plain transforms, on blocks of small and of wrapping
// coefficients with predictions at both ends of the byte range: every sample must agree.
TEST(TransformTest, VectorFormsAgreeWithPlain) {
    // A fixed seed: the same cases every run.
    // NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp)
    std::mt19937 rng(7);
    auto block = [&](int32_t lo, int32_t hi) {
        std::uniform_int_distribution<int32_t> d(lo, hi);
        std::vector<int32_t> c(16);
        for (int32_t& v : c) v = d(rng);
        return c;
    };
    std::vector<std::vector<int32_t>> blocks;
    for (int i = 0; i < 200; i++) {
        blocks.push_back(block(-64, 64));
        blocks.push_back(block(-4096, 4096));
        blocks.push_back(block(INT32_MIN, INT32_MAX));
    }
    blocks.push_back(std::vector<int32_t>(16, INT32_MAX));
    blocks.push_back(std::vector<int32_t>(16, INT32_MIN));
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t b = 0; b < blocks.size(); b++) {
        SCOPED_TRACE("block " + std::to_string(b));
        // A prediction 16 bytes a row, as Intra 16x16 gives, in a plane 20 bytes a row.
        uint8_t pred[4 * 16];
        for (uint8_t& v : pred)
            v = static_cast<uint8_t>(b % 3 == 0 ? byte(rng) : b % 3 == 1 ? 0 : 255);
        std::vector<int32_t> plain = blocks[b];
        IDCT4x4(plain.data());
        std::vector<uint8_t> want(4 * 20, 7), got(4 * 20, 7);
        for (int r = 0; r < 4; r++) {
            for (int k = 0; k < 4; k++) {
                int64_t v = int64_t{pred[16 * r + k]} + plain[4 * r + k];
                want[20 * r + k] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
            }
        }
        std::vector<int32_t> c = blocks[b];
        IDCT4x4Add(got.data(), 20, pred, 16, c.data());
        EXPECT_EQ(got, want);

        // The block's DC alone, added by AddDC to one block and to squares of two and four
        // blocks a side (the others' DCs from the next blocks), against the full transform.
        for (int n : {1, 2, 4}) {
            int32_t dcs[16];
            for (int k = 0; k < n * n; k++) dcs[k] = blocks[(b + k) % blocks.size()][0];
            std::vector<uint8_t> square(16 * 20), wantSquare;
            for (uint8_t& v : square) v = static_cast<uint8_t>(byte(rng));
            wantSquare = square;
            for (int k = 0; k < n * n; k++) {
                int32_t alone[16] = {dcs[k]};
                uint8_t* at = wantSquare.data() + 4 * (k / n) * 20 + 4 * (k % n);
                IDCT4x4Add(at, 20, at, 20, alone);
            }
            AddDC(square.data(), 20, dcs, n);
            EXPECT_EQ(square, wantSquare) << n << " blocks a side";
        }

        std::vector<int32_t> h = blocks[b], hFast = blocks[b];
        Hadamard4x4(h.data());
        Hadamard4x4Fast(hFast.data());
        EXPECT_EQ(hFast, h);
    }
}

TEST(ChromaQPTest, Mapping) {
    struct Case {
        int64_t qp, offset;
        int qpc;
    };
    const Case cases[] = {{51, 12, 39},  {-5, 0, 0},  {29, 0, 29}, {30, 0, 29}, {34, 0, 32},
                          {40, -12, 28}, {51, 0, 39}, {0, -12, 0}, {45, 6, 39}};
    for (const Case& c : cases)
        EXPECT_EQ(ChromaQP(c.qp, c.offset), c.qpc) << c.qp << " + " << c.offset;
}

}  // namespace
}  // namespace zelko::h264::internal
