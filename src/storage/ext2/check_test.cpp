/*
 * Runs the ext2 probe and checker against images whose bytes are known, and compares the report
 * text word for word. The probe tests build a superblock in memory. The check tests have the
 * Builder write a sample image to a temp file, overwrite single on-disk fields at fixed byte
 * offsets, and run the check on the result. Expected messages therefore depend on the sample's
 * exact layout: a change to its files or size shifts the block and inode numbers quoted in several
 * tests.
 */
#include "storage/ext2/check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing.h"
#include "storage/ext2/builder.h"
#include "storage/ext2/internal/image_fixture.h"

namespace zelko::ext2 {
namespace {

using base::ErrorCode;
using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Counted in 512-byte sectors: 131072 * 512 is 64 MiB, or 16384 blocks of 4096 bytes, which is
// less than one full group of 32768.
constexpr uint64_t kMiB64 = 131072;
// Tests add a field's offset within the superblock to this, so kSuper + 58 is the state field of a
// file system at offset 0.
constexpr int64_t kSuper = 1024;
const char kLastSkip[] = "directory contents and link counts below the root";

TEST(ProbeTest, ZeroedRegionHasNoSuperblock) {
    const std::string zeros(64 * 1024, '\0');
    fscheck::BytesReader r(zeros);
    EXPECT_FALSE(Probe(r, 4096).has_value());
    // Neither offset can be used as it stands: -1 lies before the image, and INT64_MAX + 1024 does
    // not fit an int64_t. Both must end as "no superblock", not as an overflow.
    EXPECT_FALSE(Probe(r, -1).has_value());
    EXPECT_FALSE(Probe(r, INT64_MAX).has_value());
    EXPECT_THAT(Check(r, 4096), HasErrorText("ext2: no ext2 superblock at offset 4096"));
    EXPECT_THAT(Check(r, 4096), HasError(ErrorCode::NotFound));
}

// Only the fields set here are non-zero. The state field stays 0, which is why Clean() is false
// below, and the revision stays 0, which forces 128-byte inodes.
TEST(ProbeTest, ReadsTheSuperblock) {
    std::string img(4096, '\0');
    char* sb = img.data() + 1024;
    internal::Put32(sb + 0, 2048);
    internal::Put32(sb + 4, 8192);
    internal::Put32(sb + 12, 100);
    // Shift 0 gives 1024-byte blocks, so 8192 blocks make 8 MiB and 100 free blocks make 102400
    // bytes.
    internal::Put32(sb + 24, 0);
    internal::Put32(sb + 32, 8192);
    internal::Put32(sb + 40, 2048);
    internal::Put32(sb + 20, 1);
    internal::Put16(sb + 56, 0xEF53);
    internal::Put16(sb + 88, 256);  // ignored: revision 0 has 128-byte inodes
    // Multiplying by 17 gives the bytes 00, 11, 22 up to ff, so a swapped or skipped byte shows in
    // the UUID text.
    for (int i = 0; i < 16; ++i) sb[104 + i] = static_cast<char>(i * 17);
    // The blank in front and the tab behind must both be trimmed away.
    std::string label = " boot\t";
    std::copy(label.begin(), label.end(), sb + 120);
    internal::Put32(sb + 96, 0x80);
    fscheck::BytesReader r(img);
    auto s = Probe(r, 0);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->Label, "boot");
    EXPECT_EQ(s->UUID, "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(s->BlockSize, 1024u);
    EXPECT_EQ(s->Groups, 1u);  // (8192 - 1 + 8191) / 8192
    EXPECT_EQ(s->InodeSize, 128u);
    EXPECT_EQ(s->Bytes(), 8u << 20);
    EXPECT_EQ(s->FreeBytes(), 102400u);
    EXPECT_EQ(s->Name(), "ext4");
    EXPECT_FALSE(s->Clean());

    internal::Put32(sb + 24, 17);  // block-size shift above 16
    fscheck::BytesReader bad(img);
    EXPECT_FALSE(Probe(bad, 0).has_value());
}

// Each test gets its own temp file. The usual pattern is WriteSample, then PutAt calls that damage
// the file, then Run.
class CheckTest : public internal::ImageFixture {
  protected:
    // An image with the files a (1 block), b (20 blocks, one indirect) and c (1 block).
    void WriteSample(uint64_t sectors = kMiB64) {
        // Starting from a new builder lets a test call WriteSample repeatedly without adding a, b
        // and c to the previous set.
        b_ = New();
        ASSERT_THAT(b_.AddFile("a", "a"), IsOk());
        // An ext2 inode has 12 direct pointers, so 20 blocks use all of them and 8 entries of the
        // indirect block.
        ASSERT_THAT(b_.AddFile("b", std::string_view(data_).substr(0, 20 * 4096)), IsOk());
        ASSERT_THAT(b_.AddFile("c", "c"), IsOk());
        ASSERT_THAT(Write(b_, sectors), IsOk());
    }
    fscheck::Report Run(Mounted m = Mounted::No) {
        auto rep = CheckOpts(*img_, 0, m);
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. On failure
        // the caller gets an empty report and its own expectations fail in turn.
        EXPECT_TRUE(rep.ok());
        return rep.ok() ? rep.value() : fscheck::Report{};
    }
    const std::string data_ = std::string(20 * 4096, 'd');
    Builder b_ = New();
};

TEST_F(CheckTest, FreshImageIsClean) {
    WriteSample();
    fscheck::Report rep = Run();
    EXPECT_EQ(rep.FS, "ext2");
    EXPECT_THAT(rep.Errors, IsEmpty());
    EXPECT_THAT(rep.Skipped, ElementsAre(kLastSkip));
    ASSERT_EQ(rep.Facts.size(), 4u);
    // 284 blocks are in use: 260 for superblock, descriptors, two bitmaps and the 256-block inode
    // table, and 24 for the files and root. The 16100 left are 62.9 MiB, printed rounded down.
    EXPECT_EQ(rep.Facts[1], "16384 blocks of 4096 bytes (64 MiB), 16100 free (62 MiB)");
    EXPECT_EQ(rep.Facts[2], "8192 inodes, 8179 free, 1 group(s) of 32768 blocks");
    // The inodes are the root, a, b and c. The blocks are 1 for the root, 1 for a, 20 plus the
    // indirect block for b, and 1 for c, which makes 24.
    EXPECT_EQ(rep.Facts[3], "4 allocated inode(s) walked, 24 block(s) claimed");
    EXPECT_THAT(rep.Checks,
                ElementsAre("block size 4096 is a legal ext2 size",
                            "blocks per group (32768) fits one bitmap block (32768 bits)",
                            "inodes per group (8192) fits one bitmap block",
                            "free blocks (16100) \u2264 total blocks (16384)",
                            "free inodes (8179) \u2264 total inodes (8192)",
                            "inode count (8192) = groups (1) \u00d7 inodes per group (8192)",
                            "state = clean", "every group's bitmaps agree with its descriptor",
                            "group free blocks sum to the superblock's 16100 (got 16100)",
                            "group free inodes sum to the superblock's 8179 (got 8179)",
                            "root inode is a directory with 2 links and 4096 byte(s)",
                            "every block claimed by a file is in range, in use, and "
                            "claimed once"));
    EXPECT_EQ(rep.String().substr(rep.String().find("  12 check")),
              "  12 check(s) passed\n"
              "  \u2013 not checked: directory contents and link counts below the root\n"
              "  ext2: clean\n");
}

TEST_F(CheckTest, Ext4IsDescribedNotChecked) {
    WriteSample();
    Put32At(kSuper + 96, 0x42);
    fscheck::Report rep = Run();
    EXPECT_EQ(rep.FS, "ext4");
    EXPECT_EQ(rep.Facts.size(), 3u);
    // These are the superblock checks, the first seven of the clean list above; the group and
    // inode steps add nothing for ext4.
    EXPECT_EQ(rep.Checks.size(), 7u);
    EXPECT_THAT(rep.Errors, IsEmpty());
    EXPECT_THAT(rep.Skipped, ElementsAre("ext4 features (extents, 64-bit, flex groups) \u2014 this "
                                         "checker reads ext2 structures only"));
}

TEST_F(CheckTest, UncleanStateDependsOnMounted) {
    WriteSample();
    Put16At(kSuper + 58, 0);
    // The same damaged image is checked twice, so the two reports differ only through the mounted
    // argument.
    fscheck::Report mounted = Run(Mounted::Yes);
    EXPECT_TRUE(mounted.OK());
    EXPECT_THAT(mounted.Facts,
                Contains("state = 0 (the clean flag is cleared while mounted \u2014 not a fault)"));
    EXPECT_EQ(mounted.Skipped.front(),
              "the clean-unmount flag, which only means something unmounted");
    fscheck::Report unmounted = Run(Mounted::No);
    EXPECT_THAT(unmounted.Errors,
                ElementsAre("state = 0: the filesystem was not unmounted cleanly"));
}

TEST_F(CheckTest, GroupProblemsAreCapped) {
    // Ten full groups of 32768 blocks, at 8 sectors a block. Ten faults are two more than the
    // eight lines printed before the summary.
    WriteSample(uint64_t{10} * 32768 * 8);
    // Each descriptor claims one free block more than its bitmap has; the sum stays agreed.
    uint32_t sum = 0;
    std::vector<std::string> want;
    for (int k = 0; k < 10; ++k) {
        // The descriptor table starts at block 1, with 32 bytes a group and the free-block count
        // at byte 12 of each.
        uint16_t f = Get16At(4096 + 32 * k + 12);
        Put16At(4096 + 32 * k + 12, f + 1);
        sum += f + 1;
        if (k < 8) {
            want.push_back("group " + std::to_string(k) + ": bitmap has " + std::to_string(f) +
                           " free blocks, descriptor says " + std::to_string(f + 1));
        }
    }
    // The superblock must match the raised counts, or the check of the group sum would add an
    // error of its own.
    Put32At(kSuper + 12, sum);
    want.push_back("\u2026 and 2 more group-level problems");
    fscheck::Report rep = Run();
    EXPECT_EQ(rep.Errors, want);
}

TEST_F(CheckTest, BlockAccountingProblems) {
    WriteSample();
    // The first file added gets inode 11, and the others follow in order. Block pointers start at
    // byte 40 of an inode, 4 bytes each.
    const int64_t a = InodeAt(11), bIno = InodeAt(12), c = InodeAt(13);
    uint32_t blockOfA = Get32At(a + 40);
    Put32At(c + 40, blockOfA);      // c shares a's block
    Put32At(bIno + 40 + 4, 99999);  // past the end
    Put32At(a + 40 + 4, 16000);     // free in the bitmap
    Put32At(a + 40 + 13 * 4, 5);    // double indirect: not followed
    Put16At(InodeAt(2), 0100644);   // the root is not a directory
    fscheck::Report rep = Run();
    // The order matters: the root comes first, then the inodes by number, and the shared block
    // shows up only when inode 13 claims it again. The blocks that b and c no longer point to stay
    // marked in use, and no line is expected for them.
    EXPECT_THAT(
        rep.Errors,
        ElementsAre("inode 2 (root) has mode 0100644 \u2014 it is not a directory",
                    "inode 11 claims block 16000, but the block bitmap says it is free",
                    "inode 12 claims direct block 99999, past the end of the device "
                    "(16384 blocks)",
                    "block " + std::to_string(blockOfA) + " is claimed by inode 11 and inode 13"));
    EXPECT_THAT(rep.Skipped,
                ElementsAre("inode 11 uses double/triple indirect blocks, which this walk does "
                            "not follow",
                            kLastSkip));
}

TEST_F(CheckTest, WalkProblemsAreCapped) {
    WriteSample();
    // Every indirect-mapped entry of b points past the end: 8 lines and a summary.
    uint32_t ind = Get32At(InodeAt(12) + 88);
    std::vector<std::string> want;
    // Only 8 of these entries belong to b's 20 blocks. The last two count as well, so the walk
    // must follow non-zero pointers rather than the file size.
    for (int i = 0; i < 10; ++i) {
        Put32At(int64_t{ind} * 4096 + 4 * i, 20000 + i);
        if (i < 8) {
            want.push_back("inode 12 claims indirect-mapped block " + std::to_string(20000 + i) +
                           ", past the end of the device (16384 blocks)");
        }
    }
    want.push_back("\u2026 and 2 more block-accounting problems");
    EXPECT_EQ(Run().Errors, want);
}

TEST_F(CheckTest, CorruptGeometryStopsSafely) {
    // Values that would lead to a division by zero, a huge group count or an oversized read if
    // used unchecked. Shift 16 is the largest the probe accepts (1024 << 16 is 67108864), so the
    // fault must come from the check itself.
    const struct {
        int64_t at;
        int width;
        uint32_t value;
        const char* error;  // the superblock check that fails, or nullptr
    } cases[] = {
        {kSuper + 40, 4, 0, "inodes per group (0) fits one bitmap block"},
        {kSuper + 40, 4, 40000, "inodes per group (40000) fits one bitmap block"},
        {kSuper + 32, 4, 0, "blocks per group (0) fits one bitmap block (32768 bits)"},
        {kSuper + 32, 4, 1, "inode count (8192) = groups (16384) \u00d7 inodes per group (8192)"},
        {kSuper + 88, 2, 8,
         "the superblock's geometry is unusable; groups, inodes and blocks "
         "were not checked"},
        {kSuper + 4, 4, 0xFFFFFFFF,
         "the superblock's 4294967295 blocks of 4096 bytes do not fit the device; groups, "
         "inodes and blocks were not checked"},
        {kSuper + 24, 4, 16, "block size 67108864 is a legal ext2 size"},
    };
    for (const auto& c : cases) {
        // A fresh image for each case keeps one case's damage out of the next.
        WriteSample();
        if (c.width == 4) {
            Put32At(c.at, c.value);
        } else {
            Put16At(c.at, static_cast<uint16_t>(c.value));
        }
        fscheck::Report rep = Run();
        if (c.error != nullptr) {
            EXPECT_THAT(rep.Errors, Contains(c.error)) << c.at;
        }
        EXPECT_FALSE(rep.OK()) << c.at;
    }
}

TEST_F(CheckTest, MetadataOutsideTheDevice) {
    WriteSample();
    // Byte 4 of group 0's descriptor is its inode bitmap block, and 70000 lies beyond the 16384
    // blocks.
    Put32At(4096 + 4, 70000);
    fscheck::Report rep = Run();
    EXPECT_THAT(rep.Errors, Contains("group 0: metadata outside the device (bitmaps 2/70000, inode "
                                     "table 4+256, device has 16384 blocks)"));
    // A group with unusable metadata adds nothing to the sum, and as the only group it leaves 0.
    EXPECT_THAT(rep.Errors, Contains("group free blocks sum to the superblock's 16100 (got 0)"));
}

}  // namespace
}  // namespace zelko::ext2
