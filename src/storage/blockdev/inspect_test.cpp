/*
 * Runs Inspect and Check on disk images built in a temporary tree, with that tree's proc folder in
 * place of the real one. The fixture creates the folder for the mount table but no table, so a
 * test that wants mounts writes its rows before calling either function. Images are written in
 * full and closed, sometimes patched to damage them, and then opened again by path. TableProblem
 * is tested apart from this, on tables that have only their health flags set.
 */
#include "storage/blockdev/inspect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/testing.h"
#include "storage/blockdev/internal/fixture_testing.h"

namespace zelko::blockdev {
namespace {

using base::testing::IsOk;
using internal::TempTree;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Pins both the wording and the order: primary header, partition array, then at most one phrase
// about the backup.
TEST(TableProblem, WordsInOrder) {
    struct Case {
        bool header, entries, backupOK, agrees;
        std::string_view want;
    } cases[] = {
        {true, true, true, true, ""},
        {false, true, true, false,
         "primary header checksum, backup header describes a different table"},
        {true, true, false, false, "backup header unreadable"},  // never "different" too
        {true, true, false, true, "backup header unreadable"},
        {true, false, true, true, "partition array checksum"},
        {false, false, false, false,
         "primary header checksum, partition array checksum, backup header unreadable"},
    };
    for (const Case& c : cases) {
        diskpart::Table t;
        t.HeaderCRCOK = c.header;
        t.EntriesCRCOK = c.entries;
        t.BackupOK = c.backupOK;
        t.BackupAgrees = c.agrees;
        EXPECT_EQ(TableProblem(t), c.want);
    }
}

// Holds the temporary tree that serves as the host. Tests pass `t.Roots()` to the code, so mounts
// of the machine running them do not leak in.
class InspectTest : public ::testing::Test {
  protected:
    void SetUp() override { t.Mkdir("proc/self"); }
    // Replaces the whole mount table; each row needs the source, point, type, options and two
    // numbers of /proc/self/mounts.
    void mounts(std::string_view table) { t.Write("proc/self/mounts", table); }
    TempTree t;
};

// A FAT32 volume starting at byte 0 with no GPT: the single part must take its name, path and size
// from the device.
TEST_F(InspectTest, ImageWithoutTableGetsOneWholePart) {
    std::string path = t.Path("fat.img");
    const uint64_t sectors = 2097152;  // 1 GiB
    {
        // The inner block closes the written image before Inspect opens the same path.
        ASSERT_OK_AND_ASSIGN(auto img, internal::NewImage(path, sectors));
        ASSERT_THAT(internal::WriteFAT32(*img, 0, sectors), IsOk());
    }
    // The mount point is a real directory, since the test also expects Usage to be filled for it.
    t.Mkdir("point");
    // The row's source equals the image path, which is what ties the mount to the whole part.
    mounts(path + " " + t.Path("point") + " vfat rw 0 0\n");
    ASSERT_OK_AND_ASSIGN(Device d, Inspect(path, t.Roots()));
    EXPECT_EQ(d.Name, "fat.img");
    EXPECT_EQ(d.Path, path);
    EXPECT_TRUE(d.Image);
    EXPECT_FALSE(d.HWKnown);
    EXPECT_EQ(d.Sectors, sectors);
    EXPECT_EQ(d.PartTable, "");
    ASSERT_THAT(d.Parts, SizeIs(1));
    EXPECT_EQ(d.Parts[0].Name, "fat.img");
    EXPECT_EQ(d.Parts[0].Path, path);
    EXPECT_EQ(d.Parts[0].Sectors, sectors);
    EXPECT_EQ(d.Parts[0].FS.Type, "fat32");
    ASSERT_TRUE(d.Parts[0].Mount);
    EXPECT_EQ(d.Parts[0].Mount->Point, t.Path("point"));
    EXPECT_TRUE(d.Parts[0].Usage);
}

// Covers the healthy path through the table: names from disk name and slot, sizes, labels, and a
// probe at each partition's own start.
TEST_F(InspectTest, GPTImagePartsNamedBySlotAndSortedByStart) {
    std::string path = t.Path("image");
    ASSERT_OK_AND_ASSIGN(diskpart::Placement at, internal::WriteGPTDisk(path));
    mounts("");
    ASSERT_OK_AND_ASSIGN(Device d, Inspect(path, t.Roots()));
    // The size comes from the file here and not from the table, because the image is a regular
    // file.
    EXPECT_EQ(d.Sectors, internal::kGPTDiskSectors);
    EXPECT_EQ(d.PartTable, "gpt");
    // The text form of a GUID is 32 hex digits and 4 hyphens, 36 characters.
    EXPECT_THAT(d.DiskGUID, SizeIs(36));
    EXPECT_TRUE(d.GPTHealthy);
    EXPECT_EQ(d.GPTProblem, "");
    ASSERT_THAT(d.Parts, SizeIs(2));
    EXPECT_EQ(d.Parts[0].Name, "image1");
    EXPECT_EQ(d.Parts[0].Path, path);
    EXPECT_EQ(d.Parts[0].Number, 1);
    EXPECT_EQ(d.Parts[0].StartLBA, at.ESPFirst);
    // The last LBA belongs to the partition, hence the + 1: sectors 10 to 19 would be 10 sectors.
    EXPECT_EQ(d.Parts[0].Sectors, at.ESPLast - at.ESPFirst + 1);
    EXPECT_EQ(d.Parts[0].Label, "Zelko EFI");
    EXPECT_EQ(d.Parts[0].FS.Type, "fat32");
    EXPECT_EQ(d.Parts[1].Name, "image2");
    EXPECT_EQ(d.Parts[1].StartLBA, at.DataFirst);
    EXPECT_EQ(d.Parts[1].Label, "VuzorUrav");
    EXPECT_EQ(d.Parts[1].FS.Type, "ext2");
    EXPECT_THAT(d.Parts[1].PartUUID, SizeIs(36));
    EXPECT_NE(d.Parts[0].PartUUID, d.Parts[1].PartUUID);
}

TEST_F(InspectTest, DamagedArrayIsReportedNotFailed) {
    std::string path = t.Path("disk");
    ASSERT_THAT(internal::WriteGPTDisk(path, false), IsOk());
    // The array starts at LBA 2 and holds 128 entries of 128 bytes, 16384 bytes or 32 sectors. The
    // header before it stays intact, so the table is still read, but the array checksum no longer
    // matches and zeroed entries count as unused.
    internal::Patch(path, 2 * 512, std::string(128 * 128, '\0'));  // the primary array
    ASSERT_OK_AND_ASSIGN(Device d, Inspect(path, t.Roots()));
    EXPECT_EQ(d.PartTable, "gpt");
    EXPECT_FALSE(d.GPTHealthy);
    // Only the start is pinned, leaving room for a phrase about the backup after it.
    EXPECT_THAT(d.GPTProblem, StartsWith("partition array checksum"));
    EXPECT_THAT(d.Parts, IsEmpty());  // no used slot, and nothing at offset 0

    // The checker leaves the whole disk alone when the table has no used slot.
    ASSERT_OK_AND_ASSIGN(CheckResult c, Check(path, t.Roots()));
    EXPECT_TRUE(c.Table);
    EXPECT_THAT(c.Targets, IsEmpty());
}

// Separates the one fatal case, a path that cannot be opened, from a missing mount table and
// unrecognised content, which are not errors.
TEST_F(InspectTest, OpenFailureIsTheOnlyError) {
    auto d = Inspect(t.Path("missing"), t.Roots());
    ASSERT_FALSE(d.ok());
    EXPECT_THAT(d.error().Message(), StartsWith("image: open " + t.Path("missing")));
    EXPECT_FALSE(Check(t.Path("missing"), t.Roots()).ok());

    // No mount table at all: inspection and checking go on without mounts.
    std::string path = t.Path("plain");
    // 4096 bytes are 8 sectors of 512, and a run of 'x' is neither a GPT nor a known filesystem.
    t.Write("plain", std::string(4096, 'x'));
    ASSERT_OK_AND_ASSIGN(Device plain, Inspect(path, t.Roots()));
    EXPECT_EQ(plain.Sectors, 8u);
    EXPECT_THAT(plain.Parts, IsEmpty());
}

// Each slot must reach the checker of its own filesystem, at its own offset, and come back without
// errors.
TEST_F(InspectTest, ChecksEverySlotWithItsChecker) {
    std::string path = t.Path("disk");
    ASSERT_THAT(internal::WriteGPTDisk(path), IsOk());
    ASSERT_OK_AND_ASSIGN(CheckResult c, Check(path, t.Roots()));
    ASSERT_TRUE(c.Table);
    EXPECT_THAT(c.Table->Parts, SizeIs(2));
    ASSERT_THAT(c.Targets, SizeIs(2));
    EXPECT_EQ(c.Targets[0].Name, "disk partition 1 (Zelko EFI)");
    EXPECT_EQ(c.Targets[0].FSType, "fat32");
    EXPECT_EQ(c.Targets[0].Report.FS, "fat32");
    EXPECT_EQ(c.Targets[1].Name, "disk partition 2 (VuzorUrav)");
    EXPECT_EQ(c.Targets[1].FSType, "ext2");
    EXPECT_EQ(c.Targets[1].Report.FS, "ext2");
    for (const CheckTarget& target : c.Targets) {
        // The streamed text is evaluated only when the expectation fails, so Err is not
        // dereferenced while it is empty.
        EXPECT_FALSE(target.Err) << target.Name << ": " << target.Err->Message();
        EXPECT_TRUE(target.Report.OK()) << target.Report.String();
        // A non-empty list shows that the checker really ran.
        EXPECT_FALSE(target.Report.Checks.empty());
        EXPECT_EQ(target.MountedAt, "");
    }
}

// Both ways a volume goes without a checker: slot 1 holds nothing recognisable, and slot 2 is
// recognised but unsupported.
TEST_F(InspectTest, UnsupportedAndEmptyVolumesCarryTheirReason) {
    std::string path = t.Path("disk");
    ASSERT_OK_AND_ASSIGN(diskpart::Placement at, internal::WriteGPTDisk(path, false));
    // An NTFS boot sector has its 8-byte OEM name at byte 3, padded with spaces. That is enough
    // for the probe, so no real NTFS volume is needed.
    internal::Patch(path, static_cast<int64_t>(at.DataFirst * 512) + 3, "NTFS    ");
    ASSERT_OK_AND_ASSIGN(CheckResult c, Check(path, t.Roots()));
    ASSERT_THAT(c.Targets, SizeIs(2));
    EXPECT_EQ(c.Targets[0].FSType, "");
    ASSERT_TRUE(c.Targets[0].Err);
    EXPECT_EQ(c.Targets[0].Err->Message(), "no filesystem recognized");
    EXPECT_EQ(c.Targets[1].FSType, "ntfs");
    ASSERT_TRUE(c.Targets[1].Err);
    EXPECT_EQ(c.Targets[1].Err->Message(), "ntfs: Zelko has no checker for this filesystem");
    EXPECT_TRUE(c.Targets[1].Report.Checks.empty());
}

// With no GPT the path itself is the only target, and Table stays absent.
TEST_F(InspectTest, WholeVolumeWithoutTableAndItsMount) {
    std::string path = t.Path("vol.img");
    {
        ASSERT_OK_AND_ASSIGN(auto img, internal::NewImage(path, 65536));
        ASSERT_THAT(internal::WriteExt2(*img, 0, 65536), IsOk());
    }
    // The first row is a decoy: the mount must be chosen by its source, not by its position or
    // type.
    mounts("/dev/other /elsewhere ext2 rw 0 0\n" + path + " /mnt/vol ext2 rw 0 0\n");
    ASSERT_OK_AND_ASSIGN(CheckResult c, Check(path, t.Roots()));
    EXPECT_FALSE(c.Table);
    ASSERT_THAT(c.Targets, SizeIs(1));
    EXPECT_EQ(c.Targets[0].Name, "vol.img");
    EXPECT_EQ(c.Targets[0].FSType, "ext2");
    EXPECT_EQ(c.Targets[0].MountedAt, "/mnt/vol");
    EXPECT_FALSE(c.Targets[0].Err);
    EXPECT_TRUE(c.Targets[0].Report.OK()) << c.Targets[0].Report.String();
}

// A disk name ending in a digit gets a "p" before the slot number in its node name.
TEST_F(InspectTest, PartitionNodesOfDisksEndingInADigit) {
    std::string path = t.Path("nvme0n1");
    ASSERT_THAT(internal::WriteGPTDisk(path), IsOk());
    // The second row is the node that plain joining of disk name and slot would give; matching it
    // would report /wrong.
    mounts("/dev/nvme0n1p2 /data ext2 rw 0 0\n/dev/nvme0n12 /wrong ext2 rw 0 0\n");
    ASSERT_OK_AND_ASSIGN(CheckResult c, Check(path, t.Roots()));
    ASSERT_THAT(c.Targets, SizeIs(2));
    EXPECT_EQ(c.Targets[0].MountedAt, "");
    EXPECT_EQ(c.Targets[1].MountedAt, "/data");
    EXPECT_TRUE(c.Targets[1].Report.OK()) << c.Targets[1].Report.String();

    ASSERT_OK_AND_ASSIGN(Device d, Inspect(path, t.Roots()));
    ASSERT_THAT(d.Parts, SizeIs(2));
    // Part names are joined without the "p", so "nvme0n1" and slot 1 give "nvme0n11". They are
    // labels and not node names.
    EXPECT_EQ(d.Parts[0].Name, "nvme0n11");
    EXPECT_EQ(d.Parts[1].Name, "nvme0n12");
    EXPECT_FALSE(d.Parts[1].Mount);  // a part of an image carries the image's path
}

}  // namespace
}  // namespace zelko::blockdev
