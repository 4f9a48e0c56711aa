/*
 * Checks the H.264 intra predictors for 4x4, 16x16 and 8x8 chroma blocks against values worked out
 * by hand from small sets of neighbouring samples. The 4x4 tests build an nb4 with full(), clear
 * the flags of neighbours that are to be absent, and pass it through predict4(), which returns the
 * block as 16 bytes in raster order. The larger predictors take raw top and left arrays with
 * separate availability flags. The last test instead recomputes the plane formula and compares a
 * whole picture buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "media/h264/internal/predict.h"

namespace zelko::h264::internal {
namespace {

// The stride equals the block width, so sample (x, y) is at out[4 * y + x] and index 13 is row 3,
// column 1.
std::vector<uint8_t> predict4(int mode, const nb4& nb) {
    std::vector<uint8_t> out(16);
    Predict4x4(out.data(), 4, mode, nb);
    return out;
}

// Top, left and corner are flagged present even when their vector is empty, so a caller that
// passes {} must clear the matching flag itself. Top-right counts as present only with eight top
// samples.
nb4 full(std::vector<uint8_t> top, std::vector<uint8_t> left, uint8_t topLeft) {
    nb4 nb;
    for (size_t i = 0; i < top.size(); i++) nb.top[i] = top[i];
    for (size_t i = 0; i < left.size(); i++) nb.left[i] = left[i];
    nb.topLeft = topLeft;
    nb.hasTop = nb.hasLeft = nb.hasTopLeft = true;
    nb.hasTopRight = top.size() == 8;
    return nb;
}

TEST(Predict4x4Test, MissingNeighboursPredictDC) {
    nb4 none;
    // Mode 9 lies past the last direction, 8, and has to give the same flat 128 as the others.
    for (int mode = 0; mode <= 9; mode++)
        EXPECT_EQ(predict4(mode, none), std::vector<uint8_t>(16, 128)) << "mode " << mode;

    struct Case {
        const char* name;
        int mode;
        nb4 nb;
        uint8_t dc;
    };
    nb4 leftOnly = full({}, {10, 20, 30, 41}, 0);
    leftOnly.hasTop = leftOnly.hasTopLeft = false;
    // Only the four top samples above the block enter the DC: (4 * 100 + 4 * 50 + 4) >> 3 = 604 >>
    // 3 = 75.
    nb4 noCorner = full({100, 100, 100, 100, 100, 100, 100, 100}, {50, 50, 50, 50}, 0);
    noCorner.hasTopLeft = false;
    // The sum 11 shows the rounding: (11 + 2) >> 2 is 3, while 11 >> 2 would be 2.
    nb4 topOnly = full({1, 2, 3, 5}, {}, 0);
    topOnly.hasLeft = topOnly.hasTopLeft = false;
    const Case cases[] = {
        {"vertical without top", 0, leftOnly, (101 + 2) >> 2},
        {"diagonal down right without corner", 4, noCorner, (400 + 200 + 4) >> 3},
        {"vertical right without corner", 5, noCorner, 75},
        {"horizontal up without left", 8, topOnly, (11 + 2) >> 2},
        {"no such mode", 9, noCorner, 75},
    };
    for (const Case& c : cases)
        EXPECT_EQ(predict4(c.mode, c.nb), std::vector<uint8_t>(16, c.dc)) << c.name;
}

TEST(Predict4x4Test, Directions) {
    // Without the top-right samples the last top sample stands in for them.
    nb4 tr = full({10, 20, 30, 40}, {}, 0);
    tr.hasLeft = tr.hasTopLeft = false;
    std::vector<uint8_t> ddl = predict4(3, tr);
    EXPECT_EQ(ddl[15], 40);
    // The 40 here is the second top sample doubled, 2 * 20, not the fourth sample: 82 >> 2 = 20.
    EXPECT_EQ(ddl[0], (10 + 40 + 30 + 2) >> 2);

    nb4 hu = full({}, {10, 20, 30, 40}, 0);
    hu.hasTop = hu.hasTopLeft = false;
    std::vector<uint8_t> up = predict4(8, hu);
    const uint8_t mid = (30 + 3 * 40 + 2) >> 2;
    // Each row starts two steps further along one sequence, 15, 20, 25, 30, 35, 38, and then stays
    // at the last left sample, 40.
    EXPECT_EQ(up, (std::vector<uint8_t>{15, 20, 25, 30,  //
                                        25, 30, 35, mid, 35, mid, 40, 40, 40, 40, 40, 40}));

    nb4 n = full({10, 20, 30, 40, 50, 60, 70, 80}, {15, 25, 35, 45}, 5);
    EXPECT_EQ(predict4(0, n)[13], 20);  // vertical: column 1
    EXPECT_EQ(predict4(1, n)[13], 45);  // horizontal: row 3
    // Diagonal down right: the diagonal from the corner, the samples above it from the top.
    std::vector<uint8_t> ddr = predict4(4, n);
    EXPECT_EQ(ddr[0], (10 + 2 * 5 + 15 + 2) >> 2);
    EXPECT_EQ(ddr[3], (20 + 2 * 30 + 40 + 2) >> 2);
    EXPECT_EQ(ddr[12], (25 + 2 * 35 + 45 + 2) >> 2);
    // Vertical left: even rows average pairs, odd rows weigh three.
    std::vector<uint8_t> vl = predict4(7, n);
    EXPECT_EQ(vl[0], (10 + 20 + 1) >> 1);
    // Sample (3, 3) reads top[4] to top[6], so it depends on the top-right samples: 242 >> 2 = 60.
    EXPECT_EQ(vl[15], (50 + 2 * 60 + 70 + 2) >> 2);
    // Horizontal down and vertical right at their z = -1 corner sample.
    EXPECT_EQ(predict4(6, n)[1], (15 + 2 * 5 + 10 + 2) >> 2);
    EXPECT_EQ(predict4(5, n)[4], (15 + 2 * 5 + 10 + 2) >> 2);
}

TEST(Predict16x16Test, PlaneAndDC) {
    uint8_t top[16], left[16];
    std::fill(std::begin(top), std::end(top), 77);
    std::fill(std::begin(left), std::end(left), 77);
    uint8_t out[256];
    Predict16x16(out, 16, 3, top, left, 77, true, true, true);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 256), std::vector<uint8_t>(256, 77));

    // A ramp: H = V = 6400, so b = c = 500 and a = 7680; the far corner clamps.
    for (int i = 0; i < 16; i++) top[i] = left[i] = static_cast<uint8_t>(16 * i);
    // A corner of 0 breaks the ramp, which would continue to -16. The outermost difference is thus
    // 16 smaller at weight 8, giving H = 6528 - 128 = 6400, and b = (5 * 6400 + 32) >> 6 = 500.
    Predict16x16(out, 16, 3, top, left, 0, true, true, true);
    EXPECT_EQ(out[0], (7680 - 7000 + 16) >> 5);
    // Offsets count from (7, 7), so both slope terms vanish here and a alone remains: 7696 >> 5 =
    // 240.
    EXPECT_EQ(out[7 * 16 + 7], (7680 + 16) >> 5);
    EXPECT_EQ(out[15], 255);  // (7680 + 4000 - 3500 + 16) >> 5 is 256
    EXPECT_EQ(out[255], 255);
    // Without the corner the plane falls back to DC: (1920 + 1920 + 16) >> 5.
    Predict16x16(out, 16, 3, top, left, 0, true, true, false);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 256), std::vector<uint8_t>(256, 120));
    Predict16x16(out, 16, 0, top, left, 0, false, true, false);  // vertical without top
    EXPECT_EQ(out[17], (1920 + 8) >> 4);
}

TEST(PredictChromaTest, DCOfEachQuarter) {
    uint8_t top[8] = {10, 10, 10, 10, 50, 50, 50, 50}, left[8] = {90, 90, 90, 90, 30, 30, 30, 30};
    uint8_t out[64];
    struct Case {
        bool hasTop, hasLeft;
        uint8_t q00, q10, q01, q11;  // quarters at (x, y)
    };
    // With both edges present, the quarters on the main diagonal average them, (40 + 360 + 4) >> 3
    // = 50 and (200 + 120 + 4) >> 3 = 40, while the upper right takes only the top (50) and the
    // lower left only the left edge (30).
    const Case cases[] = {
        {true, false, 10, 50, 10, 50},
        {false, true, 90, 90, 30, 30},
        {true, true, 50, 50, 30, 40},
        {false, false, 128, 128, 128, 128},
    };
    for (const Case& c : cases) {
        PredictChroma8x8(out, 8, 0, top, left, 0, c.hasTop, c.hasLeft, false);
        EXPECT_EQ(out[0], c.q00);
        EXPECT_EQ(out[4], c.q10);
        EXPECT_EQ(out[32], c.q01);
        EXPECT_EQ(out[36], c.q11);
    }
    // Mode numbering: 1 is horizontal, 2 vertical.
    PredictChroma8x8(out, 8, 1, top, left, 0, true, true, true);
    // The last column of row 0 tells the modes apart: vertical would give top[7] = 50 here.
    EXPECT_EQ(out[7], 90);
    PredictChroma8x8(out, 8, 2, top, left, 0, true, true, true);
    EXPECT_EQ(out[56], 10);
}

// The plane predictors at the steepest slopes, both ways, into a wider plane: every sample
// must be the clipped plane value, nothing beside the block written.
TEST(PlaneTest, SteepestSlopesOfBothSizes) {
    struct Case {
        int size;
        bool rising;  // top and left from 0 to 255, or from 255 to 0
        int32_t topLeft;
    };
    // The corner either extends the step or cancels the outermost difference. For size 16 rising,
    // h is 36 * 255 = 9180 with corner 0, but 28 * 255 = 7140 with corner 255.
    const Case cases[] = {{16, true, 0}, {16, false, 255}, {16, true, 255},
                          {8, true, 0},  {8, false, 255},  {8, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.rising ? " rising" : " falling"));
        const int n = c.size, centre = n / 2 - 1;
        uint8_t top[16], left[16];
        for (int i = 0; i < n; i++) {
            int32_t v = i < n / 2 ? 0 : 255;  // the largest first differences
            top[i] = left[i] = static_cast<uint8_t>(c.rising ? v : 255 - v);
        }
        std::vector<uint8_t> plane(24 * 20, 3);
        // The block starts at row 2, column 4, which leaves guard samples of value 3 on all four
        // sides even at size 16.
        uint8_t* at = plane.data() + 24 * 2 + 4;
        if (n == 16)
            Predict16x16(at, 24, 3, top, left, c.topLeft, true, true, true);
        else
            PredictChroma8x8(at, 24, 3, top, left, c.topLeft, true, true, true);
        // Index -1 stands for the corner; the sums below reach it in their last step, where n / 2
        // - 2 - i is -1.
        auto t = [&](int i) { return i < 0 ? c.topLeft : top[i]; };
        auto l = [&](int i) { return i < 0 ? c.topLeft : left[i]; };
        int64_t h = 0, v = 0;
        for (int i = 0; i < n / 2; i++) {
            h += (i + 1) * (t(n / 2 + i) - t(n / 2 - 2 - i));
            v += (i + 1) * (l(n / 2 + i) - l(n / 2 - 2 - i));
        }
        // The weight makes up for the shorter sum of the small block: a rising edge with corner 0
        // gives b = (5 * 9180 + 32) >> 6 = 717 at size 16 and (34 * 2550 + 32) >> 6 = 1355 at size
        // 8.
        const int64_t weight = n == 16 ? 5 : 34;
        const int64_t a = 16 * (left[n - 1] + top[n - 1]);
        const int64_t b = (weight * h + 32) >> 6, cc = (weight * v + 32) >> 6;
        std::vector<uint8_t> want(24 * 20, 3);
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                want[24 * (2 + y) + 4 + x] = static_cast<uint8_t>(std::clamp<int64_t>(
                    (a + b * (x - centre) + cc * (y - centre) + 16) >> 5, 0, 255));
        EXPECT_EQ(plane, want);
    }
}

}  // namespace
}  // namespace zelko::h264::internal
