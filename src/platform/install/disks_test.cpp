#include "platform/install/disks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include <string>
#include <vector>

#include "base/testing.h"
#include "storage/blockdev/internal/fixture_testing.h"

namespace zelko::install {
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

    std::vector<Disk> disks = ListDisks(t.Roots());
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[0].Name, "nvme0n1");
    EXPECT_EQ(disks[0].Path, "/dev/nvme0n1");
    EXPECT_TRUE(disks[0].InUse);
    EXPECT_EQ(disks[0].Model, "");
    EXPECT_EQ(disks[1].Name, "sda");
    EXPECT_EQ(disks[1].Sectors, 500118192u);
    EXPECT_EQ(disks[1].Model, "Samsung SSD 860");
    EXPECT_TRUE(disks[1].InUse);
    EXPECT_EQ(disks[1].SizeLabel(), "238.5 GiB");
    EXPECT_EQ(disks[2].Name, "vdb");
    EXPECT_FALSE(disks[2].InUse);
    EXPECT_EQ(disks[2].SizeLabel(), "1.0 GiB");

    EXPECT_EQ(MountedDevices(t.Roots()), (std::set<std::string>{"nvme0n1p2", "sda1"}));
}

TEST(ListDisks, UnreadableSysfsIsEmpty) {
    TempTree t;
    EXPECT_TRUE(ListDisks(t.Roots()).empty());
    EXPECT_TRUE(MountedDevices(t.Roots()).empty());
}

TEST(ListDisks, PartitionNames) {
    EXPECT_EQ(PartitionName("sda", 2), "sda2");
    EXPECT_EQ(PartitionName("nvme0n1", 2), "nvme0n1p2");
    EXPECT_EQ(PartitionName("mmcblk0", 1), "mmcblk0p1");
}

// The first block device node of /dev, to stand for a disk whose sysfs entry the fixture
// makes; empty when the machine has none.
std::string someBlockDevice(dev_t& rdev) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev", ec), end; !ec && it != end;
         it.increment(ec)) {
        struct stat st {};
        if (::stat(it->path().c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
            rdev = st.st_rdev;
            return it->path().string();
        }
    }
    return {};
}

TEST(DiskFree, JudgedByDeviceNumber) {
    dev_t rdev = 0;
    const std::string node = someBlockDevice(rdev);
    if (node.empty()) GTEST_SKIP() << "no block device node in /dev";
    const std::string number = std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
    TempTree t;
    // The disk "vdz" with partition vdz1 (259:9); sysfs reaches both by number.
    t.Write("sys/devices/virtual/block/vdz/dev", number + "\n");
    t.Write("sys/devices/virtual/block/vdz/vdz1/partition", "1\n");
    t.Write("sys/devices/virtual/block/vdz/vdz1/dev", "259:9\n");
    t.Mkdir("sys/dev/block");
    ASSERT_EQ(
        ::symlink("../../devices/virtual/block/vdz", t.Path("sys/dev/block/" + number).c_str()), 0);
    ASSERT_EQ(
        ::symlink("../../devices/virtual/block/vdz/vdz1", t.Path("sys/dev/block/259:9").c_str()),
        0);
    t.Write("proc/self/mountinfo", "22 1 0:21 / /proc rw - proc proc rw\n");
    t.Write("proc/swaps", "Filename Type Size Used Priority\n");
    EXPECT_TRUE(DiskFree(node, t.Roots()).ok());

    // The mount table names the partition by a path that is no prefix of the disk's.
    t.Write("proc/self/mountinfo",
            "22 1 0:21 / /proc rw - proc proc rw\n"
            "36 1 259:9 / /media/my\\040stick rw - ext4 /dev/disk/by-label/stick rw\n");
    EXPECT_THAT(DiskFree(node, t.Roots()),
                base::testing::HasErrorText(
                    "in use: its partition /dev/vdz1 is mounted at /media/my stick"));
    t.Write("proc/self/mountinfo", "40 1 " + number + " / /mnt rw - ext2 /dev/root rw\n");
    EXPECT_THAT(DiskFree(node, t.Roots()),
                base::testing::HasErrorText("in use: it is mounted at /mnt"));

    t.Write("proc/self/mountinfo", "");
    t.Write("proc/swaps", "Filename Type Size Used Priority\n" + node + " partition 1 0 -2\n");
    EXPECT_THAT(DiskFree(node, t.Roots()),
                base::testing::HasErrorText("in use: it is used as swap"));

    t.Write("proc/swaps", "");
    t.Mkdir("sys/devices/virtual/block/vdz/vdz1/holders/dm-3");
    EXPECT_THAT(
        DiskFree(node, t.Roots()),
        base::testing::HasErrorText("in use: its partition /dev/vdz1 is held by /dev/dm-3"));
    // Nothing there is nothing in use.
    EXPECT_TRUE(DiskFree(t.Path("none"), t.Roots()).ok());
}

}  // namespace
}  // namespace zelko::install
