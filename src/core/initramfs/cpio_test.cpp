/*
 * Checks the archive writer and reader against each other and against bytes written out by hand.
 * The helpers file, archive and readBytes cover the usual path from entries to bytes and back,
 * while header builds records that the writer would not produce, such as false sizes or names with
 * "..". Error tests mostly compare the full message, so rewording an error in the reader or its
 * gzip layer breaks them.
 */
#include "core/initramfs/cpio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/testing.h"

namespace zelko::initramfs {
namespace {

using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;

// A regular file with mode 0644; entries given the same non-zero ino form one link group.
Entry file(std::string name, std::string data, uint32_t ino = 0) {
    Entry e;
    e.Name = std::move(name);
    e.Mode = 0100644;
    e.Data = std::move(data);
    e.Ino = ino;
    return e;
}

// Every test that builds its input here also checks that a second Close adds nothing and that the
// byte count matches the output.
std::string archive(const std::vector<Entry>& entries) {
    base::StringWriter out;
    Writer w = NewWriter(out);
    EXPECT_THAT(w.WriteAll(entries), IsOk());
    EXPECT_THAT(w.Close(), IsOk());
    EXPECT_THAT(w.Close(), IsOk());  // the trailer is written once
    EXPECT_EQ(w.BytesWritten(), static_cast<int64_t>(out.String().size()));
    return out.Take();
}

// The reader lives only for this call, which is enough because the entries hold their own strings.
base::Result<std::vector<Entry>> readBytes(std::string_view bytes) {
    BytesReader r(bytes);
    return Read(r);
}

// One newc header as the format lays it out, for hand-made archives.
std::string header(uint32_t ino, uint32_t mode, uint32_t nlink, uint32_t size,
                   std::string_view name) {
    // 110 header characters plus the NUL that snprintf adds; the string below takes only the 110.
    char buf[111];
    snprintf(buf, sizeof buf, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", ino,
             mode, 0, 0, nlink, 0, size, 0, 0, 0, 0, static_cast<uint32_t>(name.size() + 1), 0);
    std::string h(buf, 110);
    h.append(name);
    h.push_back('\0');
    while (h.size() % 4) h.push_back('\0');
    return h;
}

TEST(WriterTest, ExactBytesOfOneFile) {
    Entry init = file("./bin/init", "hello");
    init.Mode = 0100755;
    init.Mtime = (uint64_t{1} << 32) + 0x10;  // only the low 32 bits are stored
    std::string got = archive({init});
    // Mode 0100755 is 0x81ED, and the time 2^32 + 16 is stored as 0x10. The name size 9 includes
    // the NUL: 110 + 9 = 119, so one zero follows. The data ends at 125 and gets three zeros to
    // reach 128. The trailer's name ends at 249 and is filled up to 252.
    const char want[] =
        "070701"
        "00000001000081ED000000000000000000000001000000100000000500000000"
        "0000000000000000000000000000000900000000"
        "bin/init\0"
        "\0"
        "hello\0\0\0"
        "070701"
        "00000000000000000000000000000000000000010000000000000000"
        "000000000000000000000000000000000000000B00000000"
        "TRAILER!!!\0"
        "\0\0\0";  // to the 4-byte boundary after the trailer's name
    // The array's size also counts the literal's own closing NUL, which is not part of the
    // archive.
    EXPECT_EQ(got, std::string(want, sizeof want - 1));
    EXPECT_EQ(got.size() % 4, 0u);
}

TEST(WriterTest, LinkCountsByType) {
    struct Case {
        uint32_t mode;
        const char* nlink;
    } cases[] = {
        {040755, "00000002"},   // directory
        {060600, "00000002"},   // block device: its type has the directory bit
        {020600, "00000001"},   // character device
        {0120777, "00000001"},  // symbolic link
    };
    for (const Case& c : cases) {
        Entry e;
        e.Name = "n";
        e.Mode = c.mode;
        e.Major = 8;
        e.Minor = 1;
        std::string a = archive({e});
        // Field 4, the link count, starts at 6 + 32 = 38; the 16 characters from 78 cover fields 9
        // and 10.
        EXPECT_EQ(a.substr(6 + 8 * 4, 8), c.nlink) << std::oct << c.mode;
        EXPECT_EQ(a.substr(6 + 8 * 9, 16), "0000000800000001");  // rdev major and minor
    }
}

TEST(WriterTest, RefusesEmptyNamesAndNormalizesOthers) {
    // Each of these is empty once the leading "./" and slashes are gone.
    for (const char* name : {"/", "./", ""}) {
        base::StringWriter out;
        Writer w(out);
        EXPECT_THAT(w.WriteAll({file(name, "")}),
                    HasErrorText("initramfs: entry with an empty name"));
    }
    // Three spellings of one path must give identical bytes.
    std::string a = archive({file("/etc/passwd", "x")});
    EXPECT_EQ(archive({file("./etc/passwd", "x")}), a);
    EXPECT_EQ(archive({file("etc/passwd", "x")}), a);
}

TEST(RoundTripTest, EntriesAndLinkGroups) {
    Entry dir;
    dir.Name = "etc";
    dir.Mode = 040755;
    dir.UID = 1000;
    dir.GID = 100;
    dir.Mtime = 1700000000;
    Entry link;
    link.Name = "sh";
    link.Mode = 0120777;
    link.Data = "busybox";
    // The group's data sits on its last member, as WriteAll needs. The 70000 bytes exceed the 64
    // KiB read buffer, so one read has to span a refill.
    std::vector<Entry> in = {dir, file("a", "", 7), file("b", "shared", 7), link,
                             file("etc/big", std::string(70000, 'z'))};
    std::string bytes = archive(in);
    // Both links share inode 2 and count 2; only the second carries the data.
    std::string first = bytes.substr(bytes.find("070701", 110));
    EXPECT_EQ(first.substr(6, 8), "00000002");
    EXPECT_EQ(first.substr(6 + 8 * 4, 8), "00000002");
    EXPECT_EQ(first.substr(6 + 8 * 6, 8), "00000000");

    ASSERT_OK_AND_ASSIGN(auto out, readBytes(bytes));
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].Name, "etc");
    EXPECT_EQ(out[0].Mode, 040755u);
    EXPECT_EQ(out[0].UID, 1000u);
    EXPECT_EQ(out[0].GID, 100u);
    EXPECT_EQ(out[0].Mtime, 1700000000u);
    // The directory was written as inode 1, but Ino is reported only for regular files with more
    // than one link.
    EXPECT_EQ(out[0].Ino, 0u);
    // The record for "a" had size 0; its content was copied from "b" after parsing.
    EXPECT_EQ(out[1].Data, "shared");
    EXPECT_EQ(out[2].Data, "shared");
    EXPECT_NE(out[1].Ino, 0u);
    EXPECT_EQ(out[1].Ino, out[2].Ino);
    EXPECT_EQ(out[3].Data, "busybox");
    EXPECT_EQ(out[4].Data.size(), 70000u);

    base::StringWriter gz;
    ASSERT_THAT(WriteGz(gz, in), IsOk());
    std::string gzBytes = gz.Take();
    EXPECT_EQ(gzBytes.substr(0, 2), "\x1f\x8b");
    BytesReader r(gzBytes);
    ASSERT_OK_AND_ASSIGN(auto fromGz, ReadGz(r));
    ASSERT_EQ(fromGz.size(), 5u);
    EXPECT_EQ(fromGz[4].Data, in[4].Data);
}

TEST(ReadTest, ConcatenatedArchivesKeepGroupsApart) {
    // Both archives number their group 1, so without a base per archive the four files would merge
    // into one group.
    std::string one = archive({file("x1", "", 1), file("x2", "first", 1)});
    std::string two = archive({file("y1", "", 1), file("y2", "second", 1)});
    // The zeros stand for filler between and after archives. Their lengths are multiples of 4,
    // which keeps the second archive aligned.
    std::string both = one + std::string(512, '\0') + two + std::string(8, '\0');
    ASSERT_OK_AND_ASSIGN(auto out, readBytes(both));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].Data, "first");
    EXPECT_EQ(out[2].Data, "second");
    // The inodes are 1 for the first pair and 0x1000001 for the second.
    EXPECT_EQ(out[0].Ino, out[1].Ino);
    EXPECT_NE(out[0].Ino, out[2].Ino);

    // Two gzip members of the same stream read as one.
    base::StringWriter gz;
    ASSERT_THAT(WriteGz(gz, {file("p", "1")}), IsOk());
    // Each call writes a complete archive with its trailer into its own gzip member, so this
    // covers joined members and joined archives at once.
    ASSERT_THAT(WriteGz(gz, {file("q", "2")}), IsOk());
    std::string members = gz.Take();
    BytesReader r(members);
    ASSERT_OK_AND_ASSIGN(out, ReadGz(r));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].Name, "q");
}

TEST(ReadTest, SkipsDotAndEmpty) {
    // The first two names stand for the top directory and are dropped; the third only loses its
    // prefix.
    std::string a = header(1, 040755, 2, 0, ".") + header(2, 040755, 2, 0, "./") +
                    header(3, 0100644, 1, 0, "./bin") + header(0, 0, 1, 0, "TRAILER!!!");
    ASSERT_OK_AND_ASSIGN(auto out, readBytes(a));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Name, "bin");
    // An input without any bytes is an empty list, not an error.
    ASSERT_OK_AND_ASSIGN(out, readBytes(""));
    EXPECT_TRUE(out.empty());
}

TEST(ReadTest, HostileArchives) {
    // The name ends at 115 and is padded to 116, so the data takes bytes 116 to 125; a cut at 124
    // leaves 8 of the 10. Field k starts at 6 + 8k, which puts the name size at 94. The oversized
    // entry declares more than the cap allows, yet must report the missing data first.
    std::string good = archive({file("init", "0123456789")});
    struct Case {
        const char* what;
        std::string bytes;
        const char* want;
    } cases[] = {
        {"cut in data", good.substr(0, 124), "initramfs: data of \"init\": unexpected EOF"},
        {"cut in header", good.substr(0, 50), "initramfs: header at 0: unexpected EOF"},
        {"cut in name", good.substr(0, 112), "initramfs: name at 110: unexpected EOF"},
        {"crc variant", "070702" + good.substr(6),
         "initramfs: bad magic \"070702\" at 0 (not newc)"},
        {"odc", std::string("070707") + std::string(200, '0'),
         "initramfs: bad magic \"070707\" at 0 (not newc)"},
        {"bad hex", good.substr(0, 6 + 8 * 3) + "0000000G" + good.substr(6 + 8 * 4),
         "initramfs: header field 3 at 0: invalid hexadecimal digit \"G\""},
        {"size past end", header(1, 0100644, 1, 0xFFFFFFFF, "big") + "abc",
         "initramfs: data of \"big\": unexpected EOF"},
        {"huge name", header(1, 0100644, 1, 0, "x").replace(94, 8, "FFFFFFFF"),
         "initramfs: name of 4294967295 bytes at 0 is too long"},
        {"dot-dot", header(1, 0100644, 1, 0, "a/../../etc/shadow"),
         "initramfs: name \"a/../../etc/shadow\" at 0 leads outside the archive"},
        {"bare dot-dot", header(1, 0100644, 1, 0, ".."),
         "initramfs: name \"..\" at 0 leads outside the archive"},
    };
    for (const Case& c : cases) {
        // The label is printed on a mismatch to tell the cases apart.
        EXPECT_THAT(readBytes(c.bytes), HasErrorText(c.want)) << c.what;
    }
    // An absolute name is taken beneath the archive's top.
    ASSERT_OK_AND_ASSIGN(auto out, readBytes(header(1, 0100644, 1, 0, "//etc/x")));
    EXPECT_EQ(out[0].Name, "etc/x");
    // Names that only look like "..": kept.
    ASSERT_OK_AND_ASSIGN(out, readBytes(header(1, 0100644, 1, 0, "a/..b/c..")));
    EXPECT_EQ(out[0].Name, "a/..b/c..");
}

TEST(ReadTest, LinkCopiesAreBounded) {
    // One 1 MiB file and thousands of 120-byte links to it would expand to gigabytes.
    std::string a = header(5, 0100644, 2, 1 << 20, "data") + std::string(1 << 20, 'd');
    // 2100 copies of 1 MiB pass the 2048 MiB cap, although the archive itself is small. The
    // refusal comes while the sizes are added up, before any copy is made.
    for (int i = 0; i < 2100; ++i) a += header(5, 0100644, 2, 0, "l" + std::to_string(i));
    EXPECT_THAT(readBytes(a), HasError(base::ErrorCode::OutOfRange));
}

TEST(ReadGzTest, Errors) {
    BytesReader empty("");
    // Both of these fail in Open: the first has no bytes, the second starts with '0' instead of
    // 0x1f.
    EXPECT_THAT(ReadGz(empty), HasErrorText("initramfs: gzip: empty input"));
    BytesReader plain("070701");
    EXPECT_THAT(ReadGz(plain), HasErrorText("initramfs: gzip: invalid header"));
    base::StringWriter gz;
    ASSERT_THAT(WriteGz(gz, {file("f", std::string(5000, 'x'))}), IsOk());
    std::string cut = gz.Take();
    // Half a stream still starts correctly, so Open succeeds and the error comes from a later
    // read. Only the code is checked, not the text.
    cut.resize(cut.size() / 2);
    BytesReader r(cut);
    EXPECT_THAT(ReadGz(r), HasError(base::ErrorCode::Malformed));
}

}  // namespace
}  // namespace zelko::initramfs
