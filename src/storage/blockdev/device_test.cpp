/*
 * Checks the block-device code from its small text helpers up to the full listing. The first
 * groups feed literal strings and numbers to the name, mount-table and usage functions. The probe
 * tests then run ProbeFS over byte strings built in memory and over image files with real volumes.
 * Last, ListTest lays out sysfs, device and mount files under a temporary tree, and List reads
 * them through the Host returned by Roots. Its tests change that tree before calling List, so each
 * depends on SetUp having run first.
 */
#include "storage/blockdev/device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/testing.h"
#include "storage/blockdev/internal/fixture_testing.h"

namespace zelko::blockdev {
namespace {

using base::testing::IsOk;
using internal::TempTree;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

// The bare "dm" row pins the hyphen in the left-out prefix, and the empty name checks that it is
// refused before any prefix is compared.
TEST(Names, WholeDiskAndPartitionNodes) {
    struct Case {
        std::string_view name;
        bool whole;
    } cases[] = {
        {"", false},      {"sda", true},    {"nvme0n1", true}, {"mmcblk0", true}, {"vda", true},
        {"loop0", false}, {"ram1", false},  {"sr0", false},    {"fd0", false},    {"dm-0", false},
        {"dm", true},     {"zram0", false}, {"md127", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsWholeDisk(c.name), c.whole) << c.name;

    // The separator depends on the last character of the disk name alone: "sda" ends in a letter
    // and takes the number directly, "mmcblk0" ends in a digit and gets a "p" first.
    EXPECT_EQ(PartitionDevice("sda", 2), "/dev/sda2");
    EXPECT_EQ(PartitionDevice("nvme0n1", 1), "/dev/nvme0n1p1");
    EXPECT_EQ(PartitionDevice("mmcblk0", 1), "/dev/mmcblk0p1");
    EXPECT_EQ(PartitionDevice("", 1), "");
}

// An escape is a backslash and three octal digits: \040 is 32, a blank, and \134 is 92, the
// backslash itself. \777 would be 511, more than a byte holds, so it must come through unchanged,
// as must cut-off or non-octal sequences.
TEST(MountTable, UnescapesOctalOnlyWhenValid) {
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"/media/my\\040disk", "/media/my disk"},
        {"a\\011b", "a\tb"},
        {"back\\134slash", "back\\slash"},
        {"\\777", "\\777"},      // above 255
        {"\\08x", "\\08x"},      // not octal
        {"end\\04", "end\\04"},  // too short
        {"\\", "\\"},
        {"\\040\\040", "  "},
        {"plain", "plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(UnescapeMount(c.in), c.want) << c.in;
}

// A row needs four fields. "short line only" has three and is dropped, while the proc row has
// exactly four and is kept although it mixes a tab, a double blank and no trailing numbers. The
// last row has no newline and must still be read.
TEST(MountTable, ParsesRowsAndSkipsShortLines) {
    std::vector<Mount> m = ParseMounts(
        "/dev/sda1 /media/my\\040disk vfat ro,noatime 0 0\n"
        "\n"
        "short line only\n"
        "proc\t/proc  proc rw,nosuid\n"
        "/dev/sda2 / ext4 rw,relatime 0 0");
    ASSERT_THAT(m, SizeIs(3));
    EXPECT_EQ(m[0].Source, "/dev/sda1");
    EXPECT_EQ(m[0].Point, "/media/my disk");
    EXPECT_EQ(m[0].FSType, "vfat");
    EXPECT_EQ(m[0].Opts, "ro,noatime");
    EXPECT_EQ(m[1].Point, "/proc");
    EXPECT_EQ(m[1].Opts, "rw,nosuid");
    EXPECT_EQ(m[2].Point, "/");

    // Only a whole comma-separated word counts: "nosync-ro", "rox" and "errors=ro" all contain the
    // letters without making the mount read-only.
    struct Case {
        std::string_view opts;
        bool ro;
    } cases[] = {{"ro,noatime", true},    {"rw,relatime", false}, {"rw,nosync-ro", false},
                 {"rw,ro", true},         {"ro", true},           {"", false},
                 {"rox,errors=ro", false}};
    for (const Case& c : cases)
        EXPECT_EQ((Mount{"", "", "", std::string(c.opts)}.ReadOnly()), c.ro) << c.opts;
}

TEST(MountTable, RealPointsAndLookups) {
    std::vector<Mount> m = ParseMounts(
        "/dev/sda2 / ext4 rw 0 0\n"
        "proc /proc proc rw 0 0\n"
        "sysfs /sys sysfs rw 0 0\n"
        "tmpfs /tmp tmpfs rw 0 0\n"
        "/dev/sda1 /boot vfat rw 0 0\n"
        "/dev/sda3 / ext4 ro 0 0\n"
        "nsfs /run/netns/x nsfs rw 0 0\n");
    // "/" is mounted twice but listed once, and /boot comes before /tmp by byte order although its
    // row is later. tmpfs counts as real; proc, sysfs and nsfs do not.
    EXPECT_THAT(RealMountPoints(m), ElementsAre("/", "/boot", "/tmp"));
    EXPECT_TRUE(IsPseudo("cgroup2"));
    EXPECT_FALSE(IsPseudo("tmpfs"));

    auto root = MountOf(m, "/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->Source, "/dev/sda2");  // the first row wins
    EXPECT_FALSE(MountOf(m, "/nowhere"));
    auto boot = MountOfDevice(m, "/dev/sda1");
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->Point, "/boot");
    EXPECT_FALSE(MountOfDevice(m, "/dev/sda"));  // exact match only
}

// The share is Used out of Used + Avail, not out of Size, which is 0 in these cases. 1 of 200 is
// 0.5 and gives 1; 1 of 3 is 33.3 and gives 34. In the last row the sum is 2^64 - 2 and still
// fits, so only the multiplication could overflow.
TEST(Usage, UsedPctRoundsUpWithoutOverflow) {
    struct Case {
        uint64_t used, avail, want;
    } cases[] = {
        {1, 199, 1},
        {0, 0, 0},
        {1, 0, 100},
        {50, 50, 50},
        {1, 2, 34},
        {0, 10, 0},
        {UINT64_MAX / 2, UINT64_MAX / 2, 50},  // Used * 100 is past 64 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ((Usage{0, c.used, c.avail}.UsedPct()), c.want) << c.used << "/" << c.avail;
}

TEST(Usage, StatFSOfADirectoryAndAMissingPath) {
    TempTree t;
    // The numbers belong to whatever file system holds the temporary tree, so only relations
    // between them can be checked.
    auto u = StatFS(t.Path(""));
    ASSERT_THAT(u, IsOk());
    EXPECT_GT(u->Size, 0u);
    EXPECT_LE(u->Used, u->Size);
    auto missing = StatFS(t.Path("gone"));
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error().Message(), StartsWith("blockdev: statfs " + t.Path("gone")));
}

// A 4096-byte head with `sig` at `at`, then zeros up to `size`.
std::string signed_(size_t size, size_t at, std::string_view sig) {
    // The replacement has the same length as the text it covers, so the buffer stays `size` bytes
    // long as long as the signature fits behind `at`.
    std::string b(size, '\0');
    b.replace(at, sig.size(), sig);
    return b;
}

TEST(Probe, SignatureKinds) {
    // The ten signature bytes end exactly at 4096, the end of the first page: 4086 + 10.
    std::string swap = signed_(4096, 4086, "SWAPSPACE2");
    // The blanks around the label must be trimmed, as the expected value is "myswap". The replaced
    // text is ten characters long, so the signature behind it doesn't move.
    swap.replace(1052, 10, "  myswap  ");
    // Fills bytes 1036 to 1051, right up to the label at 1052, with ab 01 02 ... 0f. Distinct
    // values make a swapped or shifted byte show in the expected UUID.
    for (int i = 0; i < 16; ++i) swap[1036 + i] = static_cast<char>(i == 0 ? 0xab : i);
    // The ISO 9660 volume descriptor sits in sector 16 of 2048 bytes, hence 32768, and its "CD001"
    // follows a one-byte type.
    std::string iso = signed_(32768 + 2048, 32768 + 1, "CD001");
    // The volume name is a 32-byte field padded with blanks, which the expected label no longer
    // has.
    iso.replace(32768 + 40, 32, "ZELKO_INSTALL                   ");

    struct Case {
        std::string name, bytes, type, label, uuid;
    } cases[] = {
        {"swap", swap, "swap", "myswap", "ab010203-0405-0607-0809-0a0b0c0d0e0f"},
        {"swap without uuid", signed_(4096, 4086, "SWAPSPACE2"), "swap", "", ""},
        {"ntfs", signed_(4096, 3, "NTFS    "), "ntfs", "", ""},
        {"exfat", signed_(4096, 3, "EXFAT   "), "exfat", "", ""},
        {"squashfs", signed_(4096, 0, "hsqs"), "squashfs", "", ""},
        {"iso9660", iso, "iso9660", "ZELKO_INSTALL", ""},
        {"zeros", std::string(65536, '\0'), "", "", ""},
        {"short", std::string(100, 'x'), "", "", ""},
        {"ntfs without its blanks", signed_(4096, 3, "NTFS\0\0\0\0"), "", "", ""},
    };
    // In the last case the literal's zero bytes end the string_view after "NTFS", but the
    // zero-filled buffer supplies the same bytes, so the probe still sees a signature without
    // blanks. The size and free checks hold for every case, because these kinds report a type
    // without any space figures.
    for (const Case& c : cases) {
        fscheck::BytesReader r(c.bytes);
        FS fs = ProbeFS(r, 0);
        EXPECT_EQ(fs.Type, c.type) << c.name;
        EXPECT_EQ(fs.Label, c.label) << c.name;
        EXPECT_EQ(fs.UUID, c.uuid) << c.name;
        EXPECT_EQ(fs.Size, 0u) << c.name;
        EXPECT_EQ(fs.Free, 0) << c.name;
    }
}

// Adding a signature's position to the two offsets near INT64_MAX would overflow, -1 lies before
// the data, and 8000 leaves just 192 of the 8192 bytes to read.
TEST(Probe, HostileOffsetsFindNothing) {
    std::string bytes(8192, 'x');
    fscheck::BytesReader r(bytes);
    for (int64_t off : {int64_t{-1}, INT64_MAX, INT64_MAX - 100, int64_t{8000}})
        EXPECT_EQ(ProbeFS(r, off).Type, "") << off;
}

TEST(Probe, Ext2AndFat32ThroughTheirProbes) {
    TempTree t;
    std::string path = t.Path("img");
    // 1 << 20 bytes is 2048 sectors, which is why the image below is 2048 sectors longer than the
    // volume.
    const int64_t at = 1 << 20;  // a volume inside a disk, not at its start
    ASSERT_OK_AND_ASSIGN(auto img, internal::NewImage(path, 2048 + 204800));
    ASSERT_THAT(internal::WriteExt2(*img, at, 204800), IsOk());
    FS fs = ProbeFS(*img, at);
    EXPECT_EQ(fs.Type, "ext2");
    EXPECT_EQ(fs.Size, 104857600u);  // 25,600 blocks of 4096 bytes
    EXPECT_GT(fs.Free, 0);
    EXPECT_LT(fs.Free, 104857600);
    EXPECT_THAT(fs.UUID, SizeIs(36));
    // Nothing starts at offset 0, so a probe that ignored its offset would fail either here or
    // above.
    EXPECT_EQ(ProbeFS(*img, 0).Type, "");

    // An ext4-only incompatible feature (extents) makes it ext4.
    img.reset();
    // The ext superblock starts 1024 bytes into the volume and its incompatible-feature word lies
    // 96 bytes further, stored little-endian. The explicit length 4 is needed because the text
    // contains zero bytes; without it only the first byte would be written.
    internal::Patch(path, at + 1024 + 96, std::string("\x40\x00\x00\x00", 4));
    // The image is opened afresh after the patch, and read-only access must be enough for probing.
    ASSERT_OK_AND_ASSIGN(img, fscheck::ImageFile::Open(path, fscheck::ImageFile::Access::ReadOnly));
    EXPECT_EQ(ProbeFS(*img, at).Type, "ext4");

    std::string fatPath = t.Path("fat");
    ASSERT_OK_AND_ASSIGN(auto fat, internal::NewImage(fatPath, 140000));
    ASSERT_THAT(internal::WriteFAT32(*fat, 0, 140000), IsOk());
    FS f = ProbeFS(*fat, 0);
    EXPECT_EQ(f.Type, "fat32");
    EXPECT_EQ(f.Size, 140000u * 512);
    EXPECT_THAT(f.UUID, SizeIs(9));  // "ABCD-1234"
    // Either answer is allowed: -1 for an unknown count, or a count that is above zero and below
    // the volume's size.
    EXPECT_TRUE(f.Free == -1 || (f.Free > 0 && static_cast<uint64_t>(f.Free) < f.Size));
}

// A fixture machine: sda (GPT, two partitions in sysfs), vda (blank), vdb (whole-disk ext2,
// mounted), vdc (no node), and devices the listing leaves out.
class ListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        t.Mkdir("dev");
        auto disk = internal::WriteGPTDisk(t.Path("dev/sda"));
        ASSERT_THAT(disk, IsOk());
        // The placement is kept so that the sysfs files can repeat the table's own start sectors;
        // List joins the two by those, and a mismatch would leave labels and type names empty.
        at = *disk;
        sys("sda/size", std::to_string(internal::kGPTDiskSectors) + "\n");
        sys("sda/device/model", "  QEMU HARDDISK   \n");
        sys("sda/removable", "0\n");
        sys("sda/ro", "0\n");
        sys("sda/queue/rotational", "1\n");
        // sysfs numbers sda2 only; sda1 takes its number from the table.
        sysPart("sda", "sda1", at.ESPFirst, at.ESPLast - at.ESPFirst + 1, "");
        // First and last sectors are both part of the partition, hence the + 1 in its length.
        sysPart("sda", "sda2", at.DataFirst, at.DataLast - at.DataFirst + 1, "2");

        // vda gets no "ro" or "queue/rotational" file, so those flags are read from missing files
        // and must come out false.
        sys("vda/size", "4096\n");
        sys("vda/removable", "1\n");
        auto blank = internal::NewImage(t.Path("dev/vda"), 4096);
        ASSERT_THAT(blank, IsOk());

        sys("vdb/size", "204800\n");
        auto vdb = internal::NewImage(t.Path("dev/vdb"), 204800);
        ASSERT_THAT(vdb, IsOk());
        ASSERT_THAT(internal::WriteExt2(**vdb, 0, 204800), IsOk());

        // vdc has sysfs entries but no file under dev, which makes opening it fail.
        sys("vdc/size", "1000\n");
        sysPart("vdc", "vdc1", 34, 900, "1");

        sys("loop0/size", "1000\n");
        sys("sr0/size", "1000\n");
        // A size of 0, a size that is no number and a missing size are three separate ways for a
        // disk to be left out.
        sys("sdb/size", "0\n");  // an empty card reader
        sys("sdc/size", "bad\n");
        t.Mkdir("sys/block/sdd");  // no size at all

        // This directory really exists, so space figures can be read for vdb's mount point; sda2's
        // point doesn't exist and gets none.
        t.Mkdir("point");
        // The sources say /dev/..., not the temporary path, because parts are matched by that
        // fixed form. The escaped blank in sda2's row checks that points are decoded on the way
        // into the listing.
        t.Write("proc/self/mounts", "/dev/vdb " + t.Path("point") +
                                        " ext2 rw,relatime 0 0\n"
                                        "/dev/sda2 /nonexistent/zelko\\040data ext2 ro 0 0\n");
    }
    void sys(std::string_view rel, std::string_view content) {
        t.Write("sys/block/" + std::string(rel), content);
    }
    void sysPart(std::string_view d, std::string_view p, uint64_t start, uint64_t size,
                 std::string_view number) {
        std::string base = std::string(d) + "/" + std::string(p) + "/";
        sys(base + "start", std::to_string(start) + "\n");
        sys(base + "size", std::to_string(size) + "\n");
        // An empty number writes no "partition" file at all, leaving the GPT index to supply it.
        if (!number.empty()) sys(base + "partition", std::string(number) + "\n");
    }

    TempTree t;
    diskpart::Placement at;
};

TEST_F(ListTest, ListsWholeDisksWithPartsFileSystemsAndMounts) {
    ASSERT_OK_AND_ASSIGN(std::vector<Device> devs, List(t.Roots()));
    // Nine entries exist under sys/block. loop0 and sr0 fall to their prefixes, sdb, sdc and sdd
    // to their sizes, which leaves four.
    ASSERT_THAT(devs, SizeIs(4));
    EXPECT_EQ(devs[0].Name, "sda");
    EXPECT_EQ(devs[1].Name, "vda");
    EXPECT_EQ(devs[2].Name, "vdb");
    EXPECT_EQ(devs[3].Name, "vdc");

    const Device& sda = devs[0];
    EXPECT_EQ(sda.Path, "/dev/sda");
    EXPECT_EQ(sda.Sectors, internal::kGPTDiskSectors);
    EXPECT_EQ(sda.Bytes(), internal::kGPTDiskSectors * 512);
    EXPECT_EQ(sda.Model, "QEMU HARDDISK");
    EXPECT_FALSE(sda.Removable);
    EXPECT_TRUE(sda.Rotational);
    EXPECT_TRUE(sda.HWKnown);
    EXPECT_FALSE(sda.Image);
    EXPECT_EQ(sda.PartTable, "gpt");
    EXPECT_THAT(sda.DiskGUID, SizeIs(36));
    EXPECT_TRUE(sda.GPTHealthy);
    EXPECT_EQ(sda.GPTProblem, "");
    ASSERT_THAT(sda.Parts, SizeIs(2));
    const Part& esp = sda.Parts[0];
    EXPECT_EQ(esp.Name, "sda1");
    EXPECT_EQ(esp.Path, "/dev/sda1");
    // This number can only come from the GPT, as sda1 has no "partition" file.
    EXPECT_EQ(esp.Number, 1);
    EXPECT_EQ(esp.StartLBA, at.ESPFirst);
    EXPECT_EQ(esp.Label, "Zelko EFI");
    EXPECT_EQ(esp.FS.Type, "fat32");
    EXPECT_THAT(esp.PartUUID, SizeIs(36));
    EXPECT_FALSE(esp.Mount);
    const Part& data = sda.Parts[1];
    EXPECT_EQ(data.Name, "sda2");
    EXPECT_EQ(data.Number, 2);
    EXPECT_EQ(data.Label, "VuzorUrav");
    EXPECT_EQ(data.FS.Type, "ext2");
    EXPECT_NE(data.TypeName, esp.TypeName);
    ASSERT_TRUE(data.Mount);
    EXPECT_EQ(data.Mount->Point, "/nonexistent/zelko data");
    EXPECT_TRUE(data.Mount->ReadOnly());
    EXPECT_FALSE(data.Usage);  // its point cannot be statfs'd

    EXPECT_TRUE(devs[1].Removable);
    EXPECT_EQ(devs[1].PartTable, "");
    EXPECT_THAT(devs[1].Parts, IsEmpty());  // no table, nothing recognised, not mounted

    const Device& vdb = devs[2];
    ASSERT_THAT(vdb.Parts, SizeIs(1));
    // With no table and no sysfs partitions, the recognised ext2 becomes one part bearing the
    // disk's own name and path.
    EXPECT_EQ(vdb.Parts[0].Name, "vdb");
    EXPECT_EQ(vdb.Parts[0].Path, "/dev/vdb");
    EXPECT_EQ(vdb.Parts[0].Sectors, 204800u);
    EXPECT_EQ(vdb.Parts[0].FS.Type, "ext2");
    ASSERT_TRUE(vdb.Parts[0].Mount);
    EXPECT_EQ(vdb.Parts[0].Mount->Point, t.Path("point"));
    EXPECT_TRUE(vdb.Parts[0].Usage);

    // No node: the sysfs partition is still listed, without probing.
    const Device& vdc = devs[3];
    ASSERT_THAT(vdc.Parts, SizeIs(1));
    EXPECT_EQ(vdc.Parts[0].Name, "vdc1");
    EXPECT_EQ(vdc.Parts[0].FS.Type, "");
    // The failed open isn't reported here: the reason is stored only on a whole-disk part, and
    // vdc1 makes that part unnecessary.
    EXPECT_EQ(vdc.Parts[0].InitErr, "");
}

TEST_F(ListTest, UnopenableDiskWithoutPartitionsGetsOnePartWithTheReason) {
    t.Mkdir("sys/block/vdc");
    std::error_code ec;
    // With vdc1 gone the disk has neither a node nor a partition. The error_code overload reports
    // a failure through ec instead of throwing.
    std::filesystem::remove_all(t.Path("sys/block/vdc/vdc1"), ec);
    ASSERT_OK_AND_ASSIGN(std::vector<Device> devs, List(t.Roots()));
    ASSERT_THAT(devs, SizeIs(4));
    ASSERT_THAT(devs[3].Parts, SizeIs(1));
    EXPECT_EQ(devs[3].Parts[0].Name, "vdc");
    // The size still comes from sysfs, though the device itself could not be opened.
    EXPECT_EQ(devs[3].Parts[0].Sectors, 1000u);
    EXPECT_THAT(devs[3].Parts[0].InitErr, StartsWith("cannot open device: image: open "));
    EXPECT_THAT(devs[3].Parts[0].InitErr, HasSubstr("no such file or directory"));
}

TEST_F(ListTest, MissingMountTableShowsNoMountsAndMissingSysfsFails) {
    std::error_code ec;
    std::filesystem::remove_all(t.Path("proc"), ec);
    // Mounts itself fails, yet List below succeeds, because it replaces a failed mount table with
    // an empty one.
    EXPECT_FALSE(Mounts(t.Roots()).ok());
    ASSERT_OK_AND_ASSIGN(std::vector<Device> devs, List(t.Roots()));
    ASSERT_THAT(devs, SizeIs(4));
    ASSERT_THAT(devs[2].Parts, SizeIs(1));  // still recognised as ext2
    EXPECT_FALSE(devs[2].Parts[0].Mount);

    Host none = t.Roots();
    // Only the sysfs root is redirected, so the failure can't come from the device or mount files.
    none.Sys = t.Path("nosys");
    auto r = List(none);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Message(), StartsWith("blockdev: read " + t.Path("nosys/block")));
}

// loop0, sr0, sdb, sdc and sdd remain, so the block directory is readable but holds nothing to
// show: that is an empty list, not an error.
TEST_F(ListTest, OnlyLeftOutDevicesListNothing) {
    for (const char* d : {"sda", "vda", "vdb", "vdc"}) {
        std::error_code ec;
        std::filesystem::remove_all(t.Path(std::string("sys/block/") + d), ec);
    }
    ASSERT_OK_AND_ASSIGN(std::vector<Device> devs, List(t.Roots()));
    EXPECT_THAT(devs, IsEmpty());
}

}  // namespace
}  // namespace zelko::blockdev
