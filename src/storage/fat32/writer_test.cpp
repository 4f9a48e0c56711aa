/*
 * Checks the volume writer by laying volumes out in a MemImage and reading the raw bytes back at
 * offsets worked out by hand. The geometry tests try sizes on both sides of the limits, and the
 * WrittenVolume tests share a small FAT32 region placed away from the start of the image. The
 * remaining tests cover refused input, full volumes, FAT16, and the order of writes and sync. Most
 * expected numbers follow from one sum: reserved sectors, two FATs, then data clusters counted
 * from 2.
 */
#include "storage/fat32/writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/testing.h"
#include "storage/fat32/layout.h"
#include "storage/fat32/mem_image_testing.h"
#include "storage/fat32/names.h"

namespace zelko::fat32 {
namespace {

using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;
using internal::Get16;
using internal::Get32;
using testing::MemImage;

// Made up of 32 reserved sectors, two FATs of 516 sectors and 65,525 clusters of one sector: 32 +
// 1032 + 65525 = 66589.
constexpr uint64_t kSmallest32 = 66589;  // the smallest region FAT32 accepts

// A fat or data value of 0 in the table means that the number is not checked for that case.
TEST(GeometryTest, SectorsPerClusterAndSizes) {
    struct Case {
        uint64_t sectors;
        bool fat16;
        uint32_t perCluster;
        uint64_t fat;
        uint64_t data;
        uint64_t clusters;
    };
    // The cluster count is what remains after dataStart, divided by the cluster size: 204800 -
    // 3208 = 201592, and (8401 - 67) / 2 = 4167. The pair 532480 and 532481 straddles the step
    // from 1 to 8 sectors per cluster.
    const Case cases[] = {
        {204800, false, 1, 1588, 3208, 201592}, {532480, false, 1, 0, 0, 524192},
        {532481, false, 8, 0, 0, 66426},        {kSmallest32, false, 1, 516, 0, 65525},
        {8401, true, 2, 17, 67, 4167},
    };
    for (const Case& c : cases) {
        auto g = internal::ComputeGeometry(c.sectors, c.fat16);
        ASSERT_THAT(g, IsOk()) << c.sectors;
        EXPECT_EQ(g->sectorsPerCluster, c.perCluster) << c.sectors;
        if (c.fat != 0) {
            EXPECT_EQ(g->fatSectors, c.fat) << c.sectors;
        }
        if (c.data != 0) {
            EXPECT_EQ(g->dataStart, c.data) << c.sectors;
        }
        EXPECT_EQ(g->clusters, c.clusters) << c.sectors;
    }
    // The first four sizes are the last ones that still get their cluster size. The final one is
    // more than a FAT32 volume can record, but ClusterBytesFor answers without checking the range.
    EXPECT_EQ(ClusterBytesFor(532480), 512u);
    EXPECT_EQ(ClusterBytesFor(16777216), 4096u);
    EXPECT_EQ(ClusterBytesFor(33554432), 8192u);
    EXPECT_EQ(ClusterBytesFor(67108864), 16384u);
    EXPECT_EQ(ClusterBytesFor(uint64_t{1} << 40), 32768u);
}

// The image has no bytes at all, so the refusal has to come from the geometry, and the write
// counter proves that nothing was tried.
TEST(GeometryTest, RegionsFATCannotHoldAreRefusedBeforeAnyWrite) {
    struct Case {
        uint64_t sectors;
        bool fat16;
        std::string_view error;
    };
    // Several cases miss a limit by a single sector. 4194304 sectors pass the FAT16 size check but
    // yield too many clusters, so they fail with a different message than 4194305. A region of 20
    // sectors is smaller than the 32 reserved ones.
    const Case cases[] = {
        {66588, false, "fat32: region too small for FAT32 (need ~36 MB+)"},
        {8400, true, "fat32: 8400 sectors is outside FAT16's range (4 MB - 2 GB)"},
        {4194305, true, "fat32: 4194305 sectors is outside FAT16's range (4 MB - 2 GB)"},
        {4194304, true, "fat32: 65527 clusters is not a FAT16 volume"},
        {uint64_t{1} << 32, false,
         "fat32: 4294967296 sectors is more than FAT32 can record (at most 4294967295)"},
        {20, false, "fat32: region too small"},
    };
    for (const Case& c : cases) {
        MemImage img(0);
        Builder b = New();
        auto r = c.fat16 ? b.WriteFAT16To(img, 0, c.sectors) : b.WriteTo(img, 0, c.sectors);
        EXPECT_THAT(r, HasErrorText(std::string(c.error))) << c.sectors;
        EXPECT_EQ(img.writes, 0);
    }
}

// Reads back what the writer laid out: the short entries of a directory table by name.
struct Entry {
    std::string shortName;
    uint8_t attr;
    uint32_t cluster;
    uint32_t size;
    size_t lfnEntries;  // long-name entries just before it
};

// Reads one contiguous stretch and does not follow the FAT, so `bytes` must not reach past a
// directory's consecutive clusters. It must also be a multiple of 32.
std::vector<Entry> readDir(const std::string& img, uint64_t at, uint64_t bytes) {
    std::vector<Entry> out;
    size_t lfn = 0;
    for (uint64_t p = at; p < at + bytes; p += 32) {
        // A zero first byte marks the end of the table.
        if (img[p] == 0) break;
        uint8_t attr = static_cast<uint8_t>(img[p + 11]);
        // Attribute 0x0F marks a long-name entry. These are only counted, and the count goes to
        // the next short entry and then starts again from 0.
        if (attr == 0x0F) {
            ++lfn;
            continue;
        }
        uint32_t cluster = uint32_t{Get16(img, p + 20)} << 16 | Get16(img, p + 26);
        out.push_back({img.substr(p, 11), attr, cluster, Get32(img, p + 28), lfn});
        lfn = 0;
    }
    return out;
}

// GoogleTest builds a new fixture for each test, so each one starts with a fresh image.
class WrittenVolume : public ::testing::Test {
  protected:
    // A start at 1 MiB rather than 0 exposes a position that forgets the offset. The image ends
    // exactly where the region does.
    static constexpr int64_t kOffset = 1 << 20;
    MemImage img{kOffset + kSmallest32 * 512};

    // Cluster 2 is the first data cluster, so clusterAt(2) is sector 1064 of the region.
    uint64_t clusterAt(uint32_t c) const {
        return kOffset + (GetDataStart() + c - 2) * 512;  // one sector per cluster
    }
    uint64_t GetDataStart() const { return 32 + 2 * 516; }
};

// With nothing added the volume holds just the label, so the expected values are those of the bare
// layout.
TEST_F(WrittenVolume, BootSectorBackupAndFSInfo) {
    Builder b = New();
    ASSERT_THAT(b.WriteTo(img, kOffset, kSmallest32), IsOk());
    std::string_view boot(img.bytes.data() + kOffset, 512);
    EXPECT_EQ(boot.substr(0, 11), "\xEB\x58\x90MSWIN4.1");
    EXPECT_EQ(Get16(boot, 11), 512);
    EXPECT_EQ(boot[13], 1);
    EXPECT_EQ(Get16(boot, 14), 32);
    EXPECT_EQ(boot[16], 2);
    EXPECT_EQ(static_cast<uint8_t>(boot[21]), 0xF8);
    EXPECT_EQ(Get16(boot, 24), 32);
    EXPECT_EQ(Get16(boot, 26), 64);
    // Sectors before the region: 1048576 / 512 = 2048.
    EXPECT_EQ(Get32(boot, 28), kOffset / 512);
    EXPECT_EQ(Get32(boot, 32), kSmallest32);
    EXPECT_EQ(Get32(boot, 36), 516u);
    EXPECT_EQ(Get32(boot, 44), 2u);
    EXPECT_EQ(Get16(boot, 48), 1);
    EXPECT_EQ(Get16(boot, 50), 6);
    EXPECT_EQ(static_cast<uint8_t>(boot[64]), 0x80);
    EXPECT_EQ(boot[65], 0);
    EXPECT_EQ(boot[66], 0x29);
    EXPECT_EQ(boot.substr(71, 19), "ZELKO      FAT32   ");
    EXPECT_EQ(boot.substr(510), "\x55\xAA");
    EXPECT_EQ(boot.substr(90, 420), std::string(420, '\0'));  // no boot code
    // The backup in sector 6 must match the boot sector byte for byte, serial included.
    EXPECT_EQ(img.bytes.substr(kOffset + 6 * 512, 512), boot);

    std::string_view info(img.bytes.data() + kOffset + 512, 512);
    EXPECT_EQ(Get32(info, 0), 0x41615252u);
    EXPECT_EQ(Get32(info, 484), 0x61417272u);
    EXPECT_EQ(Get32(info, 488), 65524u);  // the root takes cluster 2
    EXPECT_EQ(Get32(info, 492), 3u);

    std::string_view fat(img.bytes.data() + kOffset + 32 * 512, 516 * 512);
    EXPECT_EQ(Get32(fat, 0), 0x0FFFFFF8u);
    EXPECT_EQ(Get32(fat, 4), 0x0FFFFFFFu);
    // The root's chain, a single cluster that ends at once; cluster 3 after it is free.
    EXPECT_EQ(Get32(fat, 8), 0x0FFFFFFFu);
    EXPECT_EQ(Get32(fat, 12), 0u);
    // The second FAT follows the first directly and must be identical.
    EXPECT_EQ(img.bytes.substr(kOffset + (32 + 516) * 512, 516 * 512), fat);

    std::vector<Entry> root = readDir(img.bytes, clusterAt(2), 512);
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].shortName, "ZELKO      ");
    EXPECT_EQ(root[0].attr, 0x08);
    // Nothing before the region was touched.
    EXPECT_EQ(img.bytes.substr(0, kOffset), std::string(kOffset, '\0'));
}

TEST_F(WrittenVolume, TreeWithLongNamesAliasesAndChains) {
    // 1300 bytes are two full clusters of 512 and 276 bytes in a third.
    std::string kernel(1300, 'k');  // three clusters
    Builder b = New();
    // The paths mix letter case and extra slashes on purpose: "/boot/", "BOOT/" and "boot/" must
    // all lead to one directory, which keeps the spelling it was first given.
    ASSERT_THAT(b.AddFile("EFI/BOOT/BOOTX64.EFI", "efi"), IsOk());
    ASSERT_THAT(b.AddFile("/boot/initramfs.gz/", "gz"), IsOk());
    ASSERT_THAT(b.AddFile("BOOT/vmlinuz", kernel), IsOk());
    ASSERT_THAT(b.AddFile("boot/longname1.txt", ""), IsOk());
    ASSERT_THAT(b.AddFile("boot/longname2.txt", "2"), IsOk());
    ASSERT_THAT(b.WriteTo(img, kOffset, kSmallest32), IsOk());

    // Pre-order: root 2, EFI 3, BOOT 4, BOOTX64.EFI 5, boot 6, initramfs.gz 7, vmlinuz 8-10,
    // longname2.txt 11 (the empty file has no cluster).
    std::vector<Entry> root = readDir(img.bytes, clusterAt(2), 512);
    // The label, EFI and BOOT; the label is entry 0, so the directories start at 1.
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root[1].shortName, "EFI        ");
    EXPECT_EQ(root[1].attr, 0x10);
    EXPECT_EQ(root[1].cluster, 3u);
    EXPECT_EQ(root[2].shortName, "BOOT       ");  // "boot" and "BOOT" are one directory
    EXPECT_EQ(root[2].cluster, 6u);

    std::vector<Entry> efiBoot = readDir(img.bytes, clusterAt(4), 512);
    ASSERT_EQ(efiBoot.size(), 3u);
    EXPECT_EQ(efiBoot[0].shortName, ".          ");
    EXPECT_EQ(efiBoot[0].cluster, 4u);
    EXPECT_EQ(efiBoot[1].shortName, "..         ");
    // Here ".." names a real cluster, since the parent is EFI and not the root.
    EXPECT_EQ(efiBoot[1].cluster, 3u);
    EXPECT_EQ(efiBoot[2].shortName, "BOOTX64 EFI");
    EXPECT_EQ(efiBoot[2].lfnEntries, 0u);
    EXPECT_EQ(efiBoot[2].size, 3u);
    EXPECT_EQ(img.bytes.substr(clusterAt(5), 3), "efi");

    std::vector<Entry> boot = readDir(img.bytes, clusterAt(6), 512);
    ASSERT_EQ(boot.size(), 6u);
    EXPECT_EQ(boot[1].cluster, 0u);  // ".." of a directory in the root
    EXPECT_EQ(boot[2].shortName, "INITRA~1GZ ");
    EXPECT_EQ(boot[2].lfnEntries, 1u);
    EXPECT_EQ(boot[3].shortName, "VMLINUZ    ");
    EXPECT_EQ(boot[3].cluster, 8u);
    EXPECT_EQ(boot[3].size, 1300u);
    EXPECT_EQ(boot[4].shortName, "LONGNA~1TXT");
    // An empty file records cluster 0 and takes no number, so longname2.txt directly follows the
    // kernel's last cluster, 10.
    EXPECT_EQ(boot[4].cluster, 0u);
    EXPECT_EQ(boot[4].size, 0u);
    EXPECT_EQ(boot[5].shortName, "LONGNA~2TXT");
    EXPECT_EQ(boot[5].cluster, 11u);

    std::string_view fat(img.bytes.data() + kOffset + 32 * 512, 64);
    // The three clusters of vmlinuz are linked 8, 9, 10 and end there; cluster 12 is the first one
    // left free.
    EXPECT_EQ(Get32(fat, 8 * 4), 9u);
    EXPECT_EQ(Get32(fat, 9 * 4), 10u);
    EXPECT_EQ(Get32(fat, 10 * 4), 0x0FFFFFFFu);
    EXPECT_EQ(Get32(fat, 12 * 4), 0u);
    EXPECT_EQ(img.bytes.substr(clusterAt(8), 1300), kernel);
    std::string_view info(img.bytes.data() + kOffset + 512, 512);
    // Clusters 2 to 11 are in use, ten in all.
    EXPECT_EQ(Get32(info, 488), 65525u - 10);
    EXPECT_EQ(Get32(info, 492), 12u);
}

// The long name is added first and would get LONGNA~1TXT if names were given in order of adding.
// The plain name that comes later must keep it, so the alias moves on to ~2.
TEST_F(WrittenVolume, AliasesNeverTakeAPlainShortName) {
    Builder b = New();
    ASSERT_THAT(b.AddFile("longname1.txt", "a"), IsOk());
    ASSERT_THAT(b.AddFile("LONGNA~1.TXT", "b"), IsOk());
    ASSERT_THAT(b.WriteTo(img, kOffset, kSmallest32), IsOk());
    std::vector<Entry> root = readDir(img.bytes, clusterAt(2), 512);
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root[1].shortName, "LONGNA~2TXT");
    EXPECT_EQ(root[2].shortName, "LONGNA~1TXT");
}

// The second write must not be affected by the names and cluster numbers that the first one left
// in the tree.
TEST(WriterTest, WritingTwiceGivesTheSameLayout) {
    MemImage a(kSmallest32 * 512);
    MemImage c(kSmallest32 * 512);
    Builder b = New();
    ASSERT_THAT(b.AddFile("dir/one long name.txt", "x"), IsOk());
    ASSERT_THAT(b.WriteTo(a, 0, kSmallest32), IsOk());
    ASSERT_THAT(b.WriteTo(c, 0, kSmallest32), IsOk());
    // Only the random serial differs (in the boot sector and its backup).
    for (uint64_t at : {67u, 6u * 512 + 67}) a.bytes.replace(at, 4, c.bytes.substr(at, 4));
    EXPECT_EQ(a.bytes, c.bytes);
}

TEST(WriterTest, AddFileRefusesDuplicatesAndLeavesTheTreeUnchanged) {
    Builder b = New();
    ASSERT_THAT(b.AddFile("boot/a", "1"), IsOk());
    EXPECT_THAT(b.AddFile("", "x"), HasErrorText("fat32: empty path"));
    EXPECT_THAT(b.AddFile("///", "x"), HasErrorText("fat32: empty path"));
    EXPECT_THAT(b.AddFile("BOOT/A", "x"), HasErrorText("fat32: BOOT/A already exists"));
    EXPECT_THAT(b.AddFile("Boot", "x"), HasErrorText("fat32: Boot already exists"));
    EXPECT_THAT(b.AddFile("boot/a/b", "x"), HasErrorText("fat32: a is a file, not a directory"));
    // The bad name comes after a directory that does not exist yet; "new" must not be left behind,
    // which the entry counts below confirm.
    EXPECT_THAT(b.AddFile("new/x:y", "x"), HasError(base::ErrorCode::InvalidArgument));
    // The doubled slash makes an empty path part, which is refused as an invalid name.
    EXPECT_THAT(b.AddFile("a//b", "x"), HasError(base::ErrorCode::InvalidArgument));
    // The view has a size but no bytes behind it. This works because AddFile looks only at the
    // size before it refuses.
    EXPECT_THAT(b.AddFile("big", std::string_view(nullptr, uint64_t{1} << 32)),
                HasErrorText("fat32: big is 4294967296 bytes; FAT holds files up to 4294967295"));

    // Only boot/a made it in: the root holds the label and "boot", boot holds "." ".." "a".
    MemImage img(kSmallest32 * 512);
    ASSERT_THAT(b.WriteTo(img, 0, kSmallest32), IsOk());
    // Byte position of cluster 2, the root; "boot" has the cluster after it.
    uint64_t data = (32 + 2 * 516) * 512;
    EXPECT_EQ(readDir(img.bytes, data, 512).size(), 2u);
    EXPECT_EQ(readDir(img.bytes, data + 512, 512).size(), 3u);
}

// The file needs 65,525 clusters and only 65,524 are left, so it misses by one.
TEST(WriterTest, ContentsBeyondTheRegionAreRefusedBeforeAnyWrite) {
    std::string big(65525 * 512, 'x');  // the root takes one of the 65,525 clusters
    Builder b = New();
    ASSERT_THAT(b.AddFile("big", big), IsOk());
    MemImage img(kSmallest32 * 512);
    EXPECT_THAT(b.WriteTo(img, 0, kSmallest32), HasErrorText("fat32: contents exceed the region"));
    EXPECT_EQ(img.writes, 0);
}

// One cluster less than in the test above fills the volume exactly: no cluster is free, and the
// next number, 65527, would lie past the last cluster, 65526.
TEST(WriterTest, AFullVolumeRecordsNoNextFreeCluster) {
    std::string big(65524 * 512, 'x');
    Builder b = New();
    ASSERT_THAT(b.AddFile("big", big), IsOk());
    MemImage img(kSmallest32 * 512);
    ASSERT_THAT(b.WriteTo(img, 0, kSmallest32), IsOk());
    EXPECT_EQ(Get32(img.bytes, 512 + 488), 0u);
    EXPECT_EQ(Get32(img.bytes, 512 + 492), 0xFFFFFFFFu);
}

// One reserved sector and two FATs of 17 put the root at sector 35. Its 32 sectors end at 67,
// where cluster 2 begins.
TEST(WriterTest, FAT16RootIsAFixedRegion) {
    MemImage img(8401 * 512);
    Builder b = New();
    ASSERT_THAT(b.AddFile("a long file name.txt", "hello"), IsOk());
    ASSERT_THAT(b.WriteFAT16To(img, 0, 8401), IsOk());
    std::string_view boot(img.bytes.data(), 512);
    EXPECT_EQ(boot.substr(0, 3), "\xEB\x3C\x90");
    EXPECT_EQ(Get16(boot, 14), 1);
    EXPECT_EQ(Get16(boot, 17), 512);
    EXPECT_EQ(Get16(boot, 19), 8401);
    EXPECT_EQ(Get16(boot, 22), 17);
    EXPECT_EQ(Get32(boot, 32), 0u);
    EXPECT_EQ(boot.substr(43, 19), "ZELKO      FAT16   ");
    EXPECT_EQ(boot.substr(510), "\x55\xAA");
    EXPECT_EQ(Get16(img.bytes, 512), 0xFFF8);
    EXPECT_EQ(Get16(img.bytes, 514), 0xFFFF);
    // The root takes no cluster on FAT16, so the file gets the first one.
    EXPECT_EQ(Get16(img.bytes, 516), 0xFFFF);  // the file's one cluster, 2
    std::vector<Entry> root = readDir(img.bytes, (1 + 2 * 17) * 512, 512 * 32);
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[1].shortName, "ALONGF~1TXT");
    EXPECT_EQ(root[1].cluster, 2u);
    EXPECT_EQ(img.bytes.substr(67 * 512, 5), "hello");

    Builder many = New();
    // Names such as F0 fit a short entry and take one slot each. Together with the label, 511 of
    // them fill the 512 slots exactly, and one more is refused.
    for (int i = 0; i < 511; ++i) ASSERT_THAT(many.AddFile(base::Sprintf("F%d", i), ""), IsOk());
    EXPECT_THAT(many.WriteFAT16To(img, 0, 8401), IsOk());  // 511 files and the label
    ASSERT_THAT(many.AddFile("F511", ""), IsOk());
    EXPECT_THAT(many.WriteFAT16To(img, 0, 8401),
                HasErrorText("fat32: too many entries for a FAT16 root directory"));
}

// Runs both forms with a working and a failing sync. Comparing the write count at the sync with
// the final count shows that nothing was written afterwards.
TEST(WriterTest, BothFormsSyncAfterTheLastWriteBeforeTheyReportSuccess) {
    for (const bool fat16 : {false, true}) {
        for (const bool syncFails : {false, true}) {
            SCOPED_TRACE(std::string(fat16 ? "FAT16" : "FAT32") +
                         (syncFails ? ", sync fails" : ""));
            MemImage img(kSmallest32 * 512);
            img.fail_sync = syncFails;
            Builder b = New();
            ASSERT_THAT(b.AddFile("DIR/A.TXT", "x"), IsOk());
            auto r = fat16 ? b.WriteFAT16To(img, 0, kSmallest32) : b.WriteTo(img, 0, kSmallest32);
            if (syncFails) {
                EXPECT_THAT(r, HasErrorText("mem: sync failed"));
            } else {
                EXPECT_THAT(r, IsOk());
            }
            EXPECT_EQ(img.syncs, 1);
            EXPECT_EQ(img.writes_at_sync, img.writes) << "a write came after the sync";
        }
    }
}

// The count of 1 shows that writing stops at the first refusal instead of going on to the FATs.
TEST(WriterTest, AFailedWriteReturnsTheWritersError) {
    MemImage img(kSmallest32 * 512);
    img.fail_writes = true;
    Builder b = New();
    EXPECT_THAT(b.WriteTo(img, 0, kSmallest32), HasErrorText("mem: write refused"));
    EXPECT_EQ(img.writes, 1);
    EXPECT_EQ(img.syncs, 0) << "a failed volume is not synced as if written";
    // The image still refuses writes, so getting InvalidArgument shows that the offset is checked
    // before a write is tried.
    EXPECT_THAT(b.WriteTo(img, -512, kSmallest32), HasError(base::ErrorCode::InvalidArgument));
}

}  // namespace
}  // namespace zelko::fat32
