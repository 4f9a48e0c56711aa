/*
 * Checks the two size formats and the default-disk choice against fixed inputs, so no real disk is
 * needed. The size tables concentrate on the values just below and at a change of unit, where a
 * wrong comparison would show.
 */
#include "cli/shell/disks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelko::shell {
namespace {

// One byte short of 1 MiB must give "1023 KiB", so whole units are not rounded up.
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

TEST(HumanBytes, Table) {
    struct Case {
        int64_t n;
        const char* want;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {268435456, "256.0 MB"},
    };
    // Streams the input, so a failure names the row.
    for (const auto& c : cases) EXPECT_EQ(humanBytes(c.n), c.want) << c.n;
}

TEST(DefaultDisk, FirstInUseElseFirstElseNvme) {
    EXPECT_EQ(defaultDiskOf({}), "nvme0n1");
    EXPECT_EQ(defaultDiskOf({{"sda", false}, {"vda", false}}), "sda");
    // Two disks are in use; the earlier one wins, even over an unused disk listed first.
    EXPECT_EQ(defaultDiskOf({{"sda", false}, {"vda", true}, {"vdb", true}}), "vda");
}

}  // namespace
}  // namespace zelko::shell
