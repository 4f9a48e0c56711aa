#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "media/h264/internal/grid.h"

namespace zelko::h264::internal {
namespace {

// Two intra macroblocks side by side, each of flat chroma, the planes differing across their
// shared edge: by 8 in Cb, filtered at QP 30 with either offset below, and by 30 in Cr,
// filtered only with the offset of 6 (α 40 at chroma QP 34, against 22 at 29).
Grid twoMacroblocks(int32_t cbOffset, int32_t crOffset) {
    Grid g;
    g.active = true;
    g.mbW = 2;
    g.mbH = 1;
    g.pic.CodedW = g.pic.YStride = 32;
    g.pic.CodedH = 16;
    g.pic.CStride = 16;
    g.pic.Y.assign(32 * 16, 128);
    g.pic.Cb.resize(16 * 8);
    g.pic.Cr.resize(16 * 8);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 16; x++) {
            g.pic.Cb[y * 16 + x] = x < 8 ? 100 : 108;
            g.pic.Cr[y * 16 + x] = x < 8 ? 150 : 120;
        }
    }
    g.mbs.assign(2, mbInfo{});
    for (mbInfo& m : g.mbs) {
        m.coded = true;
        m.sliceID = 1;
        m.i16 = true;
        m.qp = 30;
    }
    g.dbp.assign(2, deblockParams{0, 0, 0, 1});
    g.cbQPOffset = cbOffset;
    g.crQPOffset = crOffset;
    return g;
}

// Planes with one chroma offset are filtered as one block of lines, planes with two one by
// one: each plane must come out as it does with its own offset for both.
TEST(DeblockTest, ChromaPlanesWithTheirOwnOffsets) {
    Grid same0 = twoMacroblocks(0, 0);
    same0.deblockPicture();
    Grid same6 = twoMacroblocks(6, 6);
    same6.deblockPicture();
    Grid apart = twoMacroblocks(0, 6);
    apart.deblockPicture();
    Grid before = twoMacroblocks(0, 0);
    ASSERT_NE(same0.pic.Cb, before.pic.Cb);
    ASSERT_EQ(same0.pic.Cr, before.pic.Cr);
    ASSERT_NE(same6.pic.Cr, before.pic.Cr);
    EXPECT_EQ(apart.pic.Cb, same0.pic.Cb);
    EXPECT_EQ(apart.pic.Cr, same6.pic.Cr);
}

// A macroblock with deblocking disabled keeps its edges, the left one included.
TEST(DeblockTest, DisabledMacroblock) {
    Grid g = twoMacroblocks(0, 0);
    g.dbp[1].disable = 1;
    Grid before = twoMacroblocks(0, 0);
    g.deblockPicture();
    EXPECT_EQ(g.pic.Cb, before.pic.Cb);
    EXPECT_EQ(g.pic.Cr, before.pic.Cr);
    // Across slices with disable 2 the macroblock edge stays too.
    Grid s = twoMacroblocks(0, 0);
    s.mbs[1].sliceID = 2;
    s.dbp[1] = deblockParams{2, 0, 0, 2};
    s.deblockPicture();
    EXPECT_EQ(s.pic.Cb, before.pic.Cb);
}

// The vector filters against the line-by-line one, at every strength for luma and chroma,
// with thresholds from none to the tables' largest. Lines are a step across the edge with
// noise on each side: small steps and noise pass the tests, large ones fail some, and levels
// near 0 and 255 reach the clamps.
TEST(DeblockTest, VectorLinesAgreeWithPlain) {
    // A fixed seed: the same cases every run.
    // NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp)
    std::mt19937 rng(5);
    const filterLimits limits[] = {{4, 2, 0},     {15, 6, 1},   {40, 9, 2},   {101, 14, 6},
                                   {255, 18, 25}, {226, 0, 13}, {255, 18, 0}, {20, 18, 25}};
    const int noises[] = {0, 1, 3, 9, 20, 255};
    const int steps[] = {0, 2, 7, 30, 100, 200, 255};
    for (const filterLimits& l : limits) {
        for (int bS = 1; bS <= 4; bS++) {
            for (bool luma : {true, false}) {
                SCOPED_TRACE("alpha " + std::to_string(l.alpha) + " beta " +
                             std::to_string(l.beta) + " tc0 " + std::to_string(l.tc0) + " bS " +
                             std::to_string(bS) + (luma ? " luma" : " chroma"));
                for (int round = 0; round < 40; round++) {
                    int noise = noises[rng() % std::size(noises)];
                    int step = steps[rng() % std::size(steps)] * (rng() % 2 ? 1 : -1);
                    int level = static_cast<int>(rng() % 256);
                    std::uniform_int_distribution<int> jitter(-noise, noise);
                    // Rows of 24: lines 0..7 at 0, lines 8..15 at 12.
                    std::vector<uint8_t> want(8 * 24);
                    for (int k = 0; k < 8; k++) {
                        for (int i = 0; i < 24; i++) {
                            int v = level + (k >= 4 ? step : 0) + jitter(rng);
                            want[k * 24 + i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                        }
                    }
                    // The second set of lines 12 samples on, or right after the first (the
                    // vector form loads those 16 lines as one).
                    for (int apart : {12, 8}) {
                        std::vector<uint8_t> plain = want, got = want;
                        bool wantAny = FilterLineBlockPlain(plain.data(), plain.data() + apart, 24,
                                                            luma, bS, l);
                        bool gotAny =
                            FilterLineBlock(got.data(), got.data() + apart, 24, luma, bS, l);
                        ASSERT_EQ(gotAny, wantAny) << "round " << round << " apart " << apart;
                        for (size_t i = 0; i < got.size(); i++)
                            ASSERT_EQ(int{got[i]}, int{plain[i]})
                                << "round " << round << " apart " << apart << " position " << i / 24
                                << " line " << i % 24;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace zelko::h264::internal
