#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "media/h264/internal/convert.h"

namespace zelko::h264::internal {
namespace {

// The vector conversion against the pixel-by-pixel one: every (Cb, Cr) pair once, with luma
// at random and at both ends, from even and odd starts and at lengths that leave a tail.
TEST(ConvertTest, VectorRowsAgreeWithPlain) {
    // A fixed seed: the same cases every run.
    // NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp)
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> cb(65536 + 8), cr(65536 + 8);
    for (size_t i = 0; i < cb.size(); i++) {
        cb[i] = static_cast<uint8_t>(i & 255);
        cr[i] = static_cast<uint8_t>((i >> 8) & 255);
    }
    struct Row {
        int64_t x0, n;
        int luma;  // -1: at random
    };
    const Row rows[] = {{0, 131072, -1},  {1, 131071, -1}, {0, 131072, 0},
                        {0, 131072, 255}, {3, 9, -1},      {2, 17, 255},
                        {1, 1, -1},       {0, 7, -1},      {5, 0, -1}};
    for (const Row& r : rows) {
        SCOPED_TRACE("x0 " + std::to_string(r.x0) + " n " + std::to_string(r.n));
        std::vector<uint8_t> y(static_cast<size_t>(r.n) + 1);
        for (uint8_t& v : y) v = static_cast<uint8_t>(r.luma < 0 ? byte(rng) : r.luma);
        std::vector<uint8_t> want(static_cast<size_t>(4 * r.n) + 4, 9), got = want;
        ConvertRowPlain(want.data(), y.data(), cb.data(), cr.data(), r.x0, r.n);
        ConvertRow(got.data(), y.data(), cb.data(), cr.data(), r.x0, r.n);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_EQ(int{got[i]}, int{want[i]}) << "pixel " << i / 4 << " channel " << i % 4;
    }
}

}  // namespace
}  // namespace zelko::h264::internal
