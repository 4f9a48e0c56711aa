/*
 * Runs the checker against a volume that the writer builds in memory, then damages single bytes
 * and compares the resulting report lines. The fixture's volume starts at a non-zero offset, so
 * each expected position is that offset plus a position inside the volume. Tests of the dirty flag
 * also count the image's writes, which shows that a refused clear touches nothing. The probe tests
 * use a hand-made boot sector instead, with one field bent at a time and nothing behind it, so
 * that later reads fail.
 */
#include "storage/fat32/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing.h"
#include "storage/fat32/layout.h"
#include "storage/fat32/mem_image_testing.h"
#include "storage/fat32/writer.h"

namespace zelko::fat32 {
namespace {

using base::testing::HasErrorText;
using base::testing::IsOk;
using internal::Get32;
using internal::Put32;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::MemImage;

// The smallest size that still gives FAT32: the data starts at sector 32 + 2 * 516 = 1064, and
// 66589 - 1064 = 65525 clusters. The literal 516 in the helpers and tests below depends on this
// value.
constexpr uint64_t kSectors = 66589;  // 65,525 clusters of one sector, FATs of 516 sectors
constexpr int64_t kOffset = 4096;
constexpr uint64_t kFAT = kOffset + 32 * 512;
constexpr uint64_t kFSInfo = kOffset + 512;

// A fresh volume holding dir/file.txt: the root, dir and the file take clusters 2 to 4.
class CheckTest : public ::testing::Test {
  protected:
    // GoogleTest makes a new fixture object for each test, so the damage one test does to the
    // image never reaches the next.
    void SetUp() override {
        Builder b = New();
        ASSERT_THAT(b.AddFile("dir/file.txt", "x"), IsOk());
        ASSERT_THAT(b.WriteTo(img, kOffset, kSectors), IsOk());
    }
    // Writes one 4-byte entry in one copy of the FAT. Copy 0 is the default, so a test that wants
    // no complaint about differing copies must call this twice, once for each copy.
    void setFAT(uint64_t entry, uint32_t v, int copy = 0) {
        Put32(img.bytes, kFAT + copy * 516 * 512 + entry * 4, v);
    }
    // A failed check is recorded as a test failure and yields an empty report, so the caller's
    // expectations still run without reading a result that is not there.
    fscheck::Report check(Mounted m = Mounted::No, UncleanUnmount u = UncleanUnmount::No) {
        auto r = CheckOpts(img, kOffset, m, u);
        EXPECT_THAT(r, IsOk());
        return r.ok() ? *r : fscheck::Report{};
    }

    MemImage img{kOffset + kSectors * 512};
};

TEST_F(CheckTest, AFreshVolumeIsClean) {
    fscheck::Report r = check();
    EXPECT_EQ(r.FS, "fat32");
    ASSERT_EQ(r.Facts.size(), 4u);
    EXPECT_THAT(r.Facts[0], MatchesRegex("label ZELKO  serial [0-9A-F]{4}-[0-9A-F]{4}"));
    EXPECT_EQ(r.Facts[1], "66589 sectors of 512 bytes (32 MiB), 65525 clusters of 512 B");
    EXPECT_EQ(r.Facts[2], "2 FAT(s) of 516 sectors, reserved 32, data starts at sector 1064");
    EXPECT_EQ(r.Facts[3], "3 cluster(s) in use, 65522 free, 0 marked bad");
    // ElementsAre fixes both the wording and the order of the lines, so a check that is added,
    // dropped or moved must be changed here and in the count of 17 below. The next-free hint is 5
    // because clusters 2 to 4 are taken, and 65525 - 3 leaves 65522 free.
    EXPECT_THAT(
        r.Checks,
        ElementsAre(
            "sector size 512 is one FAT32 allows",
            "sectors per cluster (1) is a power of two ≤ 128", "FAT copies (2) is 1 or 2",
            "reserved sectors (32) leaves room for the boot sector",
            "the data region starts inside the volume (sector 1064 of 66589)",
            "cluster count (65525) is above FAT32's 65,525 floor",
            "cluster count (65525) is inside FAT32's 28-bit ceiling of 268435445",
            "root directory cluster (2) is a real cluster",
            "the FAT (516 sectors) is large enough for 65525 clusters",
            "FAT[0] media descriptor is 0x0FFFFFF8 (got 0x0ffffff8)",
            "FAT[1] end-of-chain marker is 0x0FFFFFFF (got 0x0fffffff)",
            "every FAT entry names a cluster that exists or a legal reserved value",
            "both FAT copies are identical", "root directory chain is 1 cluster(s) and terminates",
            "FSInfo signatures are intact", "FSInfo free-cluster count (65522) matches the FAT",
            "FSInfo next-free hint (5) is a real cluster"));
    EXPECT_TRUE(r.Errors.empty());
    EXPECT_THAT(r.Skipped, ElementsAre("directory entry contents and per-file chains"));
    EXPECT_THAT(r.String(), HasSubstr("  17 check(s) passed\n"));
    EXPECT_THAT(r.String(), ::testing::EndsWith("  fat32: clean\n"));

    std::optional<Info> info = Probe(img, kOffset);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->Label, "ZELKO");
    EXPECT_EQ(info->Clusters, 65525u);
    EXPECT_EQ(info->FreeClusters, 65522);
    EXPECT_EQ(info->FreeBytes(), 65522 * 512);
    EXPECT_EQ(info->Bytes(), kSectors * 512);
    EXPECT_EQ(info->dataStart(), 1064u);
    // The text "label ZELKO  serial " is 20 characters long, so the rest of the first fact is the
    // serial alone.
    EXPECT_EQ(info->Serial, r.Facts[0].substr(20));
}

// One wrong count is judged three ways: a fact while mounted, a skipped check after a known
// unclean unmount, and an error when the caller knows of neither.
TEST_F(CheckTest, AStaleFreeCountIsJudgedByWhatTheCallerKnows) {
    // The free count lies at byte 488 of the FSInfo sector, and the next-free hint follows it at
    // 492.
    Put32(img.bytes, kFSInfo + 488, 100);
    fscheck::Report mounted = check(Mounted::Yes);
    EXPECT_TRUE(mounted.OK());
    EXPECT_EQ(mounted.Facts.back(),
              "FSInfo says 100 free clusters, the FAT has 65522 (expected while mounted)");
    EXPECT_EQ(mounted.Skipped.front(),
              "the FSInfo free-cluster cache, which is only written on unmount");
    fscheck::Report unclean = check(Mounted::No, UncleanUnmount::Yes);
    EXPECT_TRUE(unclean.OK());
    EXPECT_EQ(unclean.Skipped.front(),
              "the FSInfo free-cluster cache, which an unclean unmount leaves stale");
    fscheck::Report plain = check();
    EXPECT_THAT(plain.Errors, ElementsAre("FSInfo says 100 free clusters, the FAT has 65522 "
                                          "(stale after an unclean unmount)"));
    // All ones is FSInfo's own mark for an unknown count, so there is nothing to compare and the
    // check is skipped even for an unmounted volume.
    Put32(img.bytes, kFSInfo + 488, 0xFFFFFFFF);
    EXPECT_EQ(check().Skipped.front(), "FSInfo free-cluster count (it records 'unknown')");
}

TEST_F(CheckTest, DirtyFlagIsClearedAfterACleanCheck) {
    // Bit 0 is the dirty flag. Bit 7 is set as well to show that clearing keeps the other bits:
    // 0x81 must become 0x80, not 0.
    img.bytes[kOffset + 65] = static_cast<char>(0x81);
    // A plain check would call this mismatch an error and the flag would stay, so the clear
    // succeeds only if its check allows for an unclean unmount.
    Put32(img.bytes, kFSInfo + 488, 7);  // stale, as an unclean unmount leaves it
    EXPECT_THAT(Dirty(img, kOffset), base::testing::IsOkAndHolds(true));
    int writes = img.writes;
    auto cleared = ClearDirtyIfClean({img, img}, kOffset);
    ASSERT_THAT(cleared, IsOk());
    EXPECT_TRUE(cleared->Cleared);
    EXPECT_TRUE(cleared->Report.OK());
    // Both four-byte fields, the free count and the next-free hint, now read as unknown.
    EXPECT_EQ(img.bytes.substr(kFSInfo + 488, 8), std::string(8, '\xFF'));
    EXPECT_EQ(static_cast<uint8_t>(img.bytes[kOffset + 65]), 0x80);
    // One write covers the eight FSInfo bytes and the other the single state byte.
    EXPECT_EQ(img.writes - writes, 2);
    EXPECT_THAT(Dirty(img, kOffset), base::testing::IsOkAndHolds(false));
}

TEST_F(CheckTest, AVolumeWithProblemsKeepsItsDirtyFlag) {
    img.bytes[kOffset + 65] = 1;
    setFAT(100, 0x0FFFFFFF, 1);  // one byte pattern differs in the second copy
    // The entry's bytes were FF FF FF 0F. With the last one zeroed, three bytes differ from the
    // zero entry in the first copy, hence "3 byte(s)" below. The free count brings no second
    // error, because it is taken from the first copy, which is unchanged.
    img.bytes[kFAT + 516 * 512 + 100 * 4 + 3] = 0;
    std::string before = img.bytes;
    int writes = img.writes;
    auto r = ClearDirtyIfClean({img, img}, kOffset);
    ASSERT_THAT(r, IsOk());
    EXPECT_FALSE(r->Cleared);
    EXPECT_THAT(r->Report.Errors,
                ElementsAre("the two FAT copies differ in 3 byte(s) — one of them is wrong"));
    // The write count is compared as well as the bytes, since rewriting the same contents would
    // leave the image equal.
    EXPECT_EQ(img.writes, writes);
    EXPECT_TRUE(img.bytes == before);
}

TEST_F(CheckTest, FindingsInTheFAT) {
    // Each value goes into both copies, so that the differing-copies error does not join the
    // expected list.
    setFAT(5, 0x0FFFFFF0);
    setFAT(5, 0x0FFFFFF0, 1);
    setFAT(9, 0x0FFFFFF7);
    setFAT(9, 0x0FFFFFF7, 1);
    setFAT(0, 0x0FFFFFF0);
    setFAT(0, 0x0FFFFFF0, 1);
    fscheck::Report r = check();
    EXPECT_THAT(r.Errors, ElementsAre("FAT[0] media descriptor is 0x0FFFFFF8 (got 0x0ffffff0)",
                                      "1 FAT entry(ies) point outside the volume; first is "
                                      "entry 5 → 0x0ffffff0",
                                      "FSInfo says 65522 free clusters, the FAT has 65520 "
                                      "(stale after an unclean unmount)"));
    // Entry 5 is neither in use, free nor bad: 3 + 65520 + 1 is one less than the 65525 clusters.
    // Entries 5 and 9 together take two from the free count of 65522.
    EXPECT_EQ(r.Facts.back(), "3 cluster(s) in use, 65520 free, 1 marked bad");
}

TEST_F(CheckTest, ARootChainThatLoopsIsCutOff) {
    // The root's only cluster names itself as its successor. The walk has to stop by counting, and
    // it gives up after 65528 steps, just more than the volume has clusters.
    setFAT(2, 2);
    setFAT(2, 2, 1);
    EXPECT_THAT(check().Errors,
                ::testing::Contains("root directory chain does not terminate (followed 65528 "
                                    "clusters)"));
    // A zero entry means a free cluster, so the chain breaks off after its first cluster without
    // an end mark. Contains is used because freeing cluster 2 also puts the FSInfo count out by
    // one.
    setFAT(2, 0);
    setFAT(2, 0, 1);
    EXPECT_THAT(check().Errors,
                ::testing::Contains("root directory chain does not terminate (followed 1 "
                                    "clusters)"));
}

TEST_F(CheckTest, AnUnprintableLabelIsNone) {
    // The label field starts at byte 71, so this spoils its fourth character, and one such byte
    // discards the whole label.
    img.bytes[kOffset + 71 + 3] = '\x01';
    EXPECT_EQ(check().Facts[0].substr(0, 21), "label (none)  serial ");
}

TEST(ProbeTest, OnlyFAT32IsFound) {
    // 8401 is the smallest sector count for which the size table offers a FAT16 cluster size.
    MemImage fat16(8401 * 512);
    Builder b = New();
    ASSERT_THAT(b.WriteFAT16To(fat16, 0, 8401), IsOk());
    EXPECT_FALSE(Probe(fat16, 0).has_value());
    EXPECT_THAT(Dirty(fat16, 0), HasErrorText("fat32: no FAT32 boot sector at offset 0"));
    EXPECT_THAT(Check(fat16, 512), HasErrorText("fat32: no FAT32 boot sector at offset 512"));
    EXPECT_THAT(ClearDirtyIfClean({fat16, fat16}, 0),
                HasErrorText("fat32: no FAT32 boot sector at offset 0"));
    // A negative offset gives the same "no boot sector" error as any other miss, not an error of
    // the reader.
    EXPECT_THAT(Check(fat16, -1), HasErrorText("fat32: no FAT32 boot sector at offset -1"));
}

// A FAT32 boot sector whose fields can be bent one at a time.
std::string bootSector() {
    // The bytes left at zero matter too: the root entry count at 17 and the 16-bit FAT size at 22
    // must be zero for FAT32. The data starts at 32 + 2 * 600 = 1232, which leaves 68768 clusters,
    // enough for FAT32.
    std::string b(512, '\0');
    b.replace(3, 8, "MSWIN4.1");
    b[11] = 0;
    b[12] = 2;  // 512 bytes per sector
    b[13] = 1;
    b[14] = 32;
    b[16] = 2;
    Put32(b, 32, 70000);
    Put32(b, 36, 600);
    Put32(b, 44, 2);
    b[48] = 1;
    b[510] = 0x55;
    b[511] = static_cast<char>(0xAA);
    return b;
}

TEST(ProbeTest, BootSectorsThatAreNotFAT32) {
    struct Case {
        std::string_view what;
        size_t at;
        // Zero bytes need the explicit length in the cases below. Built from a plain literal, the
        // string would end at the first zero, replace nothing and leave a valid boot sector.
        std::string bytes;
    };
    const Case cases[] = {
        {"no signature", 510, std::string("\0\0", 2)},
        {"zero sector size", 11, std::string("\0\0", 2)},
        {"zero sectors per cluster", 13, std::string("\0", 1)},
        {"root entries", 17, "\x01"},
        {"16-bit FAT size", 22, "\x01"},
        {"NTFS", 3, "NTFS    "},
        {"exFAT", 3, "EXFAT   "},
        {"three FATs", 16, "\x03"},
        {"no sectors", 32, std::string("\0\0\0\0", 4)},
        {"zero FAT size", 36, std::string("\0\0\0\0", 4)},
    };
    for (const Case& c : cases) {
        std::string b = bootSector();
        b.replace(c.at, c.bytes.size(), c.bytes);
        fscheck::BytesReader r(b);
        EXPECT_FALSE(Probe(r, 0).has_value()) << c.what;
    }
    // The unchanged sector is accepted, which proves that each refusal above comes from its one
    // patch.
    std::string good = bootSector();
    fscheck::BytesReader whole(good);
    EXPECT_TRUE(Probe(whole, 0).has_value());
    // One byte short of a sector, so the probe's read fails and counts as nothing found.
    fscheck::BytesReader cut(std::string_view(good).substr(0, 511));
    EXPECT_FALSE(Probe(cut, 0).has_value());
}

TEST(ProbeTest, AHostileBootSectorIsReportedNotFollowed) {
    // Only the boot sector exists: every later read fails and becomes a report line.
    std::string b = bootSector();
    fscheck::BytesReader r(b);
    ASSERT_OK_AND_ASSIGN(fscheck::Report rep, Check(r, 0));
    // 16384 is the first FAT at 32 * 512, and the 8 bytes are its two reserved entries. Check
    // itself succeeds, since a failed read is a finding and not an error.
    EXPECT_THAT(rep.Errors.back(), HasSubstr("FAT unreadable: image: read of 8 bytes at 16384"));

    Put32(b, 32, 0xFFFFFFFF);  // four thousand million one-sector clusters
    Put32(b, 36, 1);
    b[16] = 1;
    fscheck::BytesReader huge(b);
    ASSERT_OK_AND_ASSIGN(rep, Check(huge, 0));
    EXPECT_EQ(rep.Errors.back(),
              "this volume cannot be mounted by Linux; it needs 64 sectors per cluster, not 1");
    EXPECT_EQ(rep.Skipped.back(),
              "the FAT, the root directory and FSInfo — an unaddressable geometry makes them "
              "moot");

    b = bootSector();
    // The bytes 01 02 make 0x0201, or 513. With the FAT size below, two copies take 2 * 0xFFFFFFFF
    // sectors, more than 32 bits hold, so the data start has to be computed in 64 bits.
    b[11] = 1;  // 513-byte sectors, a data start past the end, an FSInfo sector out of reach
    b[12] = 2;
    b[14] = 0;
    b[15] = 0;
    Put32(b, 36, 0xFFFFFFFF);
    fscheck::BytesReader odd(b);
    ASSERT_OK_AND_ASSIGN(rep, Check(odd, 0));
    EXPECT_THAT(rep.Errors, ::testing::Contains("sector size 513 is one FAT32 allows"));
    EXPECT_THAT(rep.Errors,
                ::testing::Contains("reserved sectors (0) leaves room for the boot sector"));
}

}  // namespace
}  // namespace zelko::fat32
