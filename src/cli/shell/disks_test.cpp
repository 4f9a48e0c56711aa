#include "cli/shell/disks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/blockdev/internal/fixture_testing.h"

namespace zelko::shell {
namespace {

using blockdev::internal::TempTree;

TEST(ListDisks, SysfsCandidatesWithModelAndUse) {
    TempTree t;
    // Listed in name order whatever the directory order; left-out kinds and empty disks skipped.
    t.Write("sys/block/vdb/size", "2097152\n");
    t.Write("sys/block/sda/size", " 500118192 \n");
    t.Write("sys/block/sda/device/model", "Samsung SSD 860  \n");
    t.Write("sys/block/sda/sda1/start", "2048\n");
    t.Write("sys/block/nvme0n1/size", "1000215216\n");
    t.Write("sys/block/loop0/size", "100\n");
    t.Write("sys/block/dm-0/size", "100\n");
    t.Write("sys/block/sr0/size", "100\n");
    t.Write("sys/block/sdc/size", "0\n");
    t.Write("sys/block/sdd/size", "many\n");
    t.Write("proc/self/mounts",
            "/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n/dev/nvme0n1p2 /data ext4 rw 0 0\n");

    std::vector<diskInfo> disks = listDisks(t.Roots());
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[0].Name, "nvme0n1");
    EXPECT_EQ(disks[0].Path, "/dev/nvme0n1");
    EXPECT_TRUE(disks[0].InUse);
    EXPECT_EQ(disks[0].Model, "");
    EXPECT_EQ(disks[1].Name, "sda");
    EXPECT_EQ(disks[1].Sectors, 500118192u);
    EXPECT_EQ(disks[1].Model, "Samsung SSD 860");
    EXPECT_TRUE(disks[1].InUse);
    EXPECT_EQ(disks[1].sizeLabel(), "238.5 GiB");
    EXPECT_EQ(disks[2].Name, "vdb");
    EXPECT_FALSE(disks[2].InUse);
    EXPECT_EQ(disks[2].sizeLabel(), "1.0 GiB");

    EXPECT_EQ(mountedDevices(t.Roots()), (std::set<std::string>{"nvme0n1p2", "sda1"}));
}

TEST(ListDisks, UnreadableSysfsIsEmpty) {
    TempTree t;
    EXPECT_TRUE(listDisks(t.Roots()).empty());
    EXPECT_TRUE(mountedDevices(t.Roots()).empty());
}

TEST(ListDisks, SizesAndPartitionNames) {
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
    EXPECT_EQ(partitionName("sda", 2), "sda2");
    EXPECT_EQ(partitionName("nvme0n1", 2), "nvme0n1p2");
    EXPECT_EQ(partitionName("mmcblk0", 1), "mmcblk0p1");
}

}  // namespace
}  // namespace zelko::shell
