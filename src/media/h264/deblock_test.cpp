#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
}  // namespace zelko::h264::internal
