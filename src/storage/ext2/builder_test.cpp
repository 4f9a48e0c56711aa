/*
 * Drives the ext2 builder through a fixture that holds an image in memory, and compares the result
 * with exact bytes of the on-disk format. Tests of the layout add files, write a region of a
 * chosen size, then read superblock, descriptor and inode fields at fixed offsets; most of them
 * also run the checker over the image as an independent second opinion. Tests of refusal and
 * ordering use small writers of their own that count calls or fail on purpose. Each case makes a
 * new builder, because names added earlier would change the result.
 */
#include "storage/ext2/builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/testing.h"
#include "storage/ext2/check.h"
#include "storage/ext2/internal/image_fixture.h"

namespace zelko::ext2 {
namespace {

using base::ErrorCode;
using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;
using internal::ImageFixture;

using namespace std::string_literals;

constexpr uint64_t kMiB64 = 131072;  // sectors in 64 MiB: one group of 16384 blocks

TEST(AddFileTest, RefusesWhatItCannotWrite) {
    // One byte over the limit: 12 direct blocks plus 1024 mapped by the indirect block are 1036
    // blocks, or 4,243,456 bytes. The cases below take a prefix of this string, so it must outlive
    // every builder that keeps a view of it.
    const std::string big(4243457, 'x');
    const std::string longName(256, 'n');
    // Leading and trailing slashes are ignored, so "/etc/a/" collides with "etc/a", while a double
    // slash inside a path is an error. Each message repeats the path as the caller spelled it. The
    // name with a zero byte needs the string suffix, since a plain literal would end at that byte.
    const struct {
        std::string path;
        size_t size;
        std::string want;
    } cases[] = {
        {"", 0, "ext2: empty path"},
        {"///", 0, "ext2: empty path"},
        {"big", big.size(), "ext2: big is 4243457 bytes; this writer handles up to 4243456"},
        {"etc/a", 0, "ext2: etc/a already exists"},
        {"/etc/a/", 0, "ext2: /etc/a/ already exists"},
        {"etc/a/b", 0, "ext2: etc/a/b: etc/a is a file, not a directory"},
        {"a//b", 0, "ext2: a//b has an empty path component"},
        {"d/" + longName, 0, "ext2: d/" + longName + ": a name is longer than 255 bytes"},
        {"x/../y", 0, "ext2: x/../y: \"..\" is not a valid name"},
        {"./y", 0, "ext2: ./y: \".\" is not a valid name"},
        {"n\0l"s, 0, "ext2: n\0l: \"n\\x00l\" is not a valid name"s},
    };
    for (const auto& c : cases) {
        Builder b = New();
        // Gives the "already exists" and "is a file" cases something to collide with; the other
        // cases fail whether or not it is there.
        ASSERT_THAT(b.AddFile("etc/a", "first"), IsOk());
        EXPECT_THAT(b.AddFile(c.path, std::string_view(big).substr(0, c.size)),
                    HasErrorText(c.want))
            << c.path;
    }
    // The accepting side of both limits: a name of exactly 255 bytes and a file of exactly
    // 4,243,456 bytes.
    Builder b = New();
    EXPECT_THAT(b.AddFile(std::string(255, 'n'), ""), IsOk());
    EXPECT_THAT(b.AddFile("ok", std::string_view(big).substr(0, 4243456)), IsOk());
}

class BuilderTest : public ImageFixture {};

// A region counts in whole 4096-byte blocks, 8 sectors each, and a partial block is dropped:
// 262150 sectors give 32768 blocks. An empty tree needs 261: superblock, descriptors, two bitmaps,
// 256 blocks of inode table (8192 inodes of 128 bytes) and the root directory. That is why 2080
// sectors fail and 2088 succeed.
TEST_F(BuilderTest, RegionSizes) {
    const struct {
        uint64_t sectors;
        const char* err;  // nullptr: succeeds
        uint32_t blocks;
        uint32_t groups;
    } cases[] = {
        {511, "ext2: region too small", 0, 0},
        {512, "ext2: contents do not fit in the first group", 0, 0},
        {2080, "ext2: contents do not fit in the first group", 0, 0},  // 260 blocks
        {2088, nullptr, 261, 1},
        {kMiB64, nullptr, 16384, 1},
        {262150, nullptr, 32768, 1},
        {262160, nullptr, 32768, 1},  // the 2-block tail group is dropped
        {33100 * 8, nullptr, 33100, 2},
        {(uint64_t{1} << 32) * 8,
         "ext2: region of 34359738368 sectors is too large; ext2 holds "
         "at most 4294967295 blocks of 4096 bytes",
         0, 0},
    };
    for (const auto& c : cases) {
        Builder b = New();
        if (c.err != nullptr) {
            // Refused before anything is written: no image is needed.
            fscheck::BytesReader none("");
            // Fails the test on any call, which proves that the size is judged before the first
            // write and that a refused region is not synced either.
            struct refuse : fscheck::WriterAt {
                base::Result<void> WriteAt(std::string_view, int64_t) override {
                    ADD_FAILURE() << "wrote";
                    return {};
                }
                base::Result<void> Sync() override {
                    ADD_FAILURE() << "synced";
                    return {};
                }
            } w;
            EXPECT_THAT(b.WriteTo(w, 0, c.sectors), HasErrorText(std::string(c.err))) << c.sectors;
            continue;
        }
        ASSERT_THAT(Write(b, c.sectors), IsOk()) << c.sectors;
        // The superblock starts at byte 1024 of the region whatever the block size; its first word
        // is the inode count and the second the block count. Each group adds 8192 inodes, so 33100
        // blocks in two groups give 16384.
        EXPECT_EQ(Get32At(1024 + 4), c.blocks) << c.sectors;
        EXPECT_EQ(Get32At(1024 + 0), c.groups * 8192) << c.sectors;
        ASSERT_OK_AND_ASSIGN(auto rep, Check(*img_, 0));
        EXPECT_TRUE(rep.OK()) << c.sectors << "\n" << rep.String();
    }
    // The kept 332-block tail group holds a superblock backup naming group 1.
    EXPECT_EQ(Get16At(32768 * 4096 + 56), 0xEF53);
    EXPECT_EQ(Get16At(32768 * 4096 + 90), 1);
}

// The region starts at byte 8192 of the image, so a position computed without the base would read
// the wrong bytes. Block numbers stored in the file system stay relative to the region, which is
// why every read below adds the base to block * 4096.
TEST_F(BuilderTest, LayoutOfOneGroup) {
    Builder b = New();
    const std::string big(4243456, 'b');
    const std::string twelve(49152, 't');
    ASSERT_THAT(b.AddFile("b", "bee"), IsOk());
    ASSERT_THAT(b.AddFile("a", ""), IsOk());
    ASSERT_THAT(b.AddFile("dir/bin/x", "x"), IsOk());
    ASSERT_THAT(b.AddFile("dir/y", twelve), IsOk());
    ASSERT_THAT(b.AddFile("big", big), IsOk());
    ASSERT_THAT(Write(b, kMiB64, 8192), IsOk());
    const int64_t base = 8192;
    // Field offsets used below: 0 mode, 4 size, 26 links, 28 space used in 512-byte sectors, 40
    // the first block pointer, and 88 the indirect pointer, which is 40 + 4 * 12.
    auto inode = [&](uint32_t n, int field) { return base + ImageFixture::InodeAt(n) + field; };

    // Descriptor 0: bitmaps at 2 and 3, inode table at 4.
    EXPECT_EQ(Get32At(base + 4096 + 0), 2u);
    EXPECT_EQ(Get32At(base + 4096 + 4), 3u);
    EXPECT_EQ(Get32At(base + 4096 + 8), 4u);
    EXPECT_EQ(Get16At(base + 4096 + 16), 3u);  // root, dir, dir/bin
    // Root: block 260, links 2 + dir, lists . .. a b big dir in byte order.
    EXPECT_EQ(Get16At(inode(2, 0)), 040755);
    EXPECT_EQ(Get16At(inode(2, 26)), 3u);
    EXPECT_EQ(Get32At(inode(2, 4)), 4096u);
    EXPECT_EQ(Get32At(inode(2, 40)), 260u);
    const std::string root = Bytes(base + 260 * 4096, 4096);
    std::string names;
    // Walks the directory by record length. Each record has the inode at 0, its own length at 4,
    // the name length at 6, the type at 7 (1 file, 2 directory) and the name at 8. The name length
    // is read as unsigned because names may exceed 127 bytes.
    for (size_t off = 0; off < 4096;) {
        uint16_t rec = internal::Get16(root.data() + off + 4);
        names += std::string(root.data() + off + 8, static_cast<uint8_t>(root[off + 6])) + "=" +
                 std::to_string(internal::Get32(root.data() + off)) + ":" +
                 std::to_string(root[off + 7]) + " ";
        // A zero length would leave the offset where it is and loop forever, so it ends the test
        // here.
        ASSERT_GT(rec, 0);
        off += rec;
        if (off == 4096) {
            EXPECT_GT(rec, 8u);  // the last record reaches the block's end
        }
    }
    // Inodes in pre-order of adding: b 11, a 12, dir 13, bin 14, x 15, y 16, big 17.
    EXPECT_EQ(names, ".=2:2 ..=2:2 a=12:1 b=11:1 big=17:1 dir=13:2 ");
    // dir has the child directory bin and the file y.
    EXPECT_EQ(Get16At(inode(13, 26)), 3u);
    // A directory has two links plus one for the ".." of each child directory: dir has bin and
    // gets 3, bin has only a file and gets 2.
    EXPECT_EQ(Get16At(inode(14, 26)), 2u);
    EXPECT_EQ(Get16At(inode(11, 0)), 0100644);
    EXPECT_EQ(Get32At(inode(11, 4)), 3u);
    // Space is counted in 512-byte sectors, so three bytes in one 4096-byte block count as 8.
    EXPECT_EQ(Get32At(inode(11, 28)), 8u);
    EXPECT_EQ(Bytes(base + int64_t{Get32At(inode(11, 40))} * 4096, 4096),
              std::string("bee") + std::string(4093, '\0'));
    // An empty file: no blocks.
    EXPECT_EQ(Get32At(inode(12, 4)), 0u);
    EXPECT_EQ(Get32At(inode(12, 28)), 0u);
    EXPECT_EQ(Get32At(inode(12, 40)), 0u);
    // Twelve blocks: no indirect block.
    EXPECT_EQ(Get32At(inode(16, 28)), 96u);
    EXPECT_EQ(Get32At(inode(16, 88)), 0u);
    // The largest file: 1036 blocks from b, indirect block b + 1036 mapping b + 12 on.
    uint32_t first = Get32At(inode(17, 40));
    EXPECT_EQ(Get32At(inode(17, 4)), 4243456u);
    // 1036 data blocks and the indirect block make 1037, times 8 sectors is 8296.
    EXPECT_EQ(Get32At(inode(17, 28)), 8296u);
    EXPECT_EQ(Get32At(inode(17, 88)), first + 1036);
    const std::string ind = Bytes(base + int64_t{first + 1036} * 4096, 4096);
    // Entry i of the indirect block maps file block 12 + i, so entry 0 is first + 12 and the last
    // one, 1023, is first + 1035.
    EXPECT_EQ(internal::Get32(ind.data()), first + 12);
    EXPECT_EQ(internal::Get32(ind.data() + 4 * 1023), first + 1035);
    EXPECT_EQ(Bytes(base + int64_t{first + 1035} * 4096, 4096), std::string(4096, 'b'));

    // Superblock fields a mount depends on.
    const int64_t sb = base + 1024;
    EXPECT_EQ(Get16At(sb + 56), 0xEF53);
    // Offset 8 is the count of reserved blocks: 163 is one percent of 16384, rounded down.
    EXPECT_EQ(Get32At(sb + 8), 163u);
    EXPECT_EQ(Get32At(sb + 96), 2u);
    EXPECT_EQ(Get32At(sb + 100), 1u);
    EXPECT_EQ(Bytes(sb + 120, 16), std::string("VUZORURAV") + std::string(7, '\0'));

    ASSERT_OK_AND_ASSIGN(auto rep, Check(*img_, base));
    EXPECT_TRUE(rep.OK()) << rep.String();
}

// With sparse superblocks, copies lie in group 1 and in groups that are powers of 3, 5 or 7. Each
// copy names its own group at offset 90 and is followed by the descriptor table in the next block.
// The 64-bit factor is needed because group 27 starts past 3 GiB.
TEST_F(BuilderTest, BackupsCarryTheirGroupNumber) {
    Builder b = New();
    ASSERT_THAT(Write(b, uint64_t{28} * 32768 * 8), IsOk());
    EXPECT_EQ(Get16At(1024 + 90), 0u);
    for (uint32_t g : {1, 3, 5, 7, 9, 25, 27}) {
        EXPECT_EQ(Get16At(int64_t{g} * 32768 * 4096 + 90), g) << g;
        EXPECT_EQ(Get32At(int64_t{g} * 32768 * 4096 + 4096), Get32At(4096)) << g;
    }
    for (uint32_t g : {2, 4, 6, 8, 10, 26}) EXPECT_EQ(Get16At(int64_t{g} * 32768 * 4096 + 56), 0u);
    // Only the metadata reaches the disk.
    EXPECT_LT(img_->BytesWritten(), 1u << 20);
    ASSERT_OK_AND_ASSIGN(auto rep, Check(*img_, 0));
    EXPECT_TRUE(rep.OK()) << rep.String();
}

TEST_F(BuilderTest, RefusesContentsBeyondTheFirstGroup) {
    {
        // 400 entries of 264 bytes need 27 blocks; a directory has 12 at most.
        Builder b = New();
        // A 255-byte name and its 8-byte header round up to 264 bytes. Records may not cross a
        // block, so 15 fit in each and 400 need 27 blocks. The number in front keeps the names
        // distinct.
        for (int i = 0; i < 400; ++i) {
            std::string name = std::to_string(i);
            ASSERT_THAT(b.AddFile("d/" + name + std::string(255 - name.size(), '.'), ""), IsOk());
        }
        EXPECT_THAT(
            Write(b, kMiB64),
            HasErrorText("ext2: directory /d needs 27 blocks; this writer handles up to 12"));
    }
    {
        // Empty files take an inode but no block: the inodes of group 0 run out first.
        Builder b = New();
        for (int i = 0; i < 8200; ++i) {
            ASSERT_THAT(b.AddFile("d" + std::to_string(i / 100) + "/" + std::to_string(i), ""),
                        IsOk());
        }
        EXPECT_THAT(Write(b, kMiB64), HasErrorText("ext2: contents do not fit in the first group"));
    }
    {
        // 32 files of 1037 blocks do not fit 32,768 blocks.
        const std::string big(4243456, 'z');
        // The region has 65536 blocks, so space is not short overall; 32 * 1037 = 33184 blocks
        // exceed the first group alone.
        Builder b = New();
        for (int i = 0; i < 32; ++i) ASSERT_THAT(b.AddFile("f" + std::to_string(i), big), IsOk());
        EXPECT_THAT(Write(b, kMiB64 * 4),
                    HasErrorText("ext2: contents do not fit in the first group"));
    }
}

TEST_F(BuilderTest, DeepTreeNeedsNoDeepStack) {
    Builder b = New();
    std::string path;
    // 8000 directories, the leaf, the root and the reserved inodes stay below the 8192 inodes of
    // group 0, so depth is what this tests, not capacity.
    for (int i = 0; i < 8000; ++i) path += "d/";
    ASSERT_THAT(b.AddFile(path + "leaf", "x"), IsOk());
    ASSERT_THAT(Write(b, kMiB64 * 2), IsOk());
    ASSERT_OK_AND_ASSIGN(auto rep, Check(*img_, 0));
    EXPECT_TRUE(rep.OK()) << rep.String();
}

TEST(BuilderWriteTest, WriterErrorEndsTheWrite) {
    const base::Error full = base::Error::New("disk: full", ErrorCode::Io);
    struct failing : fscheck::WriterAt {
        explicit failing(base::Error e) : err(std::move(e)) {}
        base::Result<void> WriteAt(std::string_view, int64_t) override {
            ++calls;
            return err;
        }
        base::Result<void> Sync() override {
            ADD_FAILURE() << "a failed image was synced as if written";
            return {};
        }
        base::Error err;
        int calls = 0;
    } w(full);
    Builder b = New();
    ASSERT_THAT(b.AddFile("a", "x"), IsOk());
    auto r = b.WriteTo(w, 0, kMiB64);
    ASSERT_FALSE(r.ok());
    // The writer's own error must come back, and the single call shows that nothing is written
    // after the first failure. The negative offset below has its own code, which tells it from the
    // Io error of the writer.
    EXPECT_TRUE(r.error().Is(full));
    EXPECT_EQ(w.calls, 1);
    EXPECT_THAT(b.WriteTo(w, -4096, kMiB64), HasError(ErrorCode::InvalidArgument));
}

TEST(BuilderWriteTest, SyncsAfterTheLastWriteBeforeItReportsSuccess) {
    struct recording : fscheck::WriterAt {
        base::Result<void> WriteAt(std::string_view, int64_t) override {
            ++writes;
            return {};
        }
        base::Result<void> Sync() override {
            ++syncs;
            writesAtSync = writes;
            if (syncFails) return base::Error::New("disk: sync failed", ErrorCode::Io);
            return {};
        }
        // Starting at -1 keeps a sync that never came from looking like a sync after zero writes.
        int writes = 0, syncs = 0, writesAtSync = -1;
        bool syncFails = false;
    };
    // Both outcomes must show one sync after the last write; a failing sync must become the result
    // of WriteTo, since the writes alone do not prove that the data is stored.
    for (const bool syncFails : {false, true}) {
        SCOPED_TRACE(syncFails ? "the sync fails" : "the sync succeeds");
        recording w;
        w.syncFails = syncFails;
        Builder b = New();
        ASSERT_THAT(b.AddFile("etc/a", "x"), IsOk());
        auto r = b.WriteTo(w, 0, kMiB64);
        if (syncFails) {
            EXPECT_THAT(r, HasErrorText("disk: sync failed"));
        } else {
            EXPECT_THAT(r, IsOk());
        }
        EXPECT_EQ(w.syncs, 1);
        EXPECT_GT(w.writes, 0);
        EXPECT_EQ(w.writesAtSync, w.writes) << "a write came after the sync";
    }
}

}  // namespace
}  // namespace zelko::ext2
