#include "cli/shell/disks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelko::shell {
namespace {

TEST(DiskTexts, Sizes) {
    struct sizeCase {
        uint64_t bytes;
        std::string text;
    };
    for (const sizeCase& c : std::vector<sizeCase>{{0, "0 B"},
                                                   {1023, "1023 B"},
                                                   {1024, "1 KiB"},
                                                   {(1u << 20) - 1, "1023 KiB"},
                                                   {uint64_t{3} << 20, "3 MiB"},
                                                   {(uint64_t{1} << 30) * 3 / 2, "1.5 GiB"}}) {
        EXPECT_EQ(humanSize(c.bytes), c.text) << c.bytes;
    }
}

}  // namespace
}  // namespace zelko::shell
