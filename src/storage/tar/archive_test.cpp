/*
 * Builds small tar archives in a scratch folder, unpacks or lists them, and compares what lands on
 * disk, the count of skipped links and the error texts with what is expected. The helpers below
 * describe members, WriteTar turns them into an archive, and TreeOf reads a folder back as a map
 * from relative path to a short text: "d" for a folder, "f:" plus the data for a file, "l:" plus
 * the target for a symbolic link. Whole trees are compared in the hostile cases, so a stray entry
 * fails a case just as a missing one does.
 */
#include "storage/tar/archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/testing.h"
#include "storage/tar/archive_testing.h"

namespace zelko::tar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScratchDir;
using testing::TarFormat;
using testing::TarMember;
using testing::TreeOf;
using testing::WriteTar;
using Tree = std::map<std::string, std::string>;

// The third field holds the data here and the target in the two link helpers. The mode goes into
// the member as given, so a test can pass bits such as 04755 that extraction must drop.
TarMember file(std::string name, std::string data, unsigned mode = 0644) {
    return {std::move(name), TarMember::File, std::move(data), mode};
}
TarMember dir(std::string name) {
    return {std::move(name), TarMember::Dir, "", 0755};
}
TarMember symlink(std::string name, std::string target) {
    return {std::move(name), TarMember::Symlink, std::move(target), 0777};
}
TarMember hardlink(std::string name, std::string target) {
    return {std::move(name), TarMember::Hardlink, std::move(target), 0644};
}

TEST(SafeExtractPathTest, NamesAreRootedAndCleaned) {
    struct pathCase {
        std::string member;
        std::string want;
    };
    // A ".." at the root is dropped, not refused: in "a/../../b" the first ".." undoes "a", the
    // second has nothing left to undo, and "b" lands at /d/b.
    const std::vector<pathCase> cases = {
        {"x", "/d/x"},         {"../x", "/d/x"},
        {"/x", "/d/x"},        {"../../etc/passwd", "/d/etc/passwd"},
        {"a/../../b", "/d/b"}, {"./a//b/", "/d/a/b"},
        {"a/./b/..", "/d/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        EXPECT_THAT(SafeExtractPath("/d", c.member), base::testing::IsOkAndHolds(c.want));
    }
    EXPECT_THAT(SafeExtractPath("/d", "a\\b"),
                base::testing::HasErrorText("tar: member name is not a path on this system"));
    // Each of these cleans to no elements at all, so the path would be the destination itself;
    // that is the one case that gives the "escapes" error.
    for (const char* self : {".", "..", "/", "", "a/.."}) {
        SCOPED_TRACE(self);
        EXPECT_THAT(SafeExtractPath("/d", self),
                    base::testing::HasErrorText("tar: member escapes the destination directory"));
    }
}

// A scratch folder holding dest/ (the destination, empty), outside/secret ("keep") beside it,
// and the archive a.tar.
class ArchiveTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps gtest from running the test body, so the tests can rely on both
    // folders and the secret being there.
    void SetUp() override {
        ASSERT_FALSE(s.path().empty());
        ASSERT_THAT(base::MkdirAll(s / "dest", 0755), base::testing::IsOk());
        ASSERT_THAT(base::MkdirAll(s / "outside", 0755), base::testing::IsOk());
        ASSERT_THAT(base::WriteFile(s / "outside/secret", "keep", 0644), base::testing::IsOk());
    }

    // Everything in the scratch folder but the destination and the archive.
    Tree outside() {
        // The archive is left out because the tests rewrite it. The prefix needs its slash: a
        // sibling such as "dest-outside" still counts as outside.
        Tree all = TreeOf(s.path()), out;
        for (const auto& [path, what] : all)
            if (path != "dest" && !path.starts_with("dest/") && path != "a.tar") out[path] = what;
        return out;
    }

    std::string archive() { return s / "a.tar"; }
    std::string dest() { return s / "dest"; }

    ScratchDir s;
};

TEST_F(ArchiveTest, HostileArchivesStayInsideTheDestination) {
    // The name is 323 characters long, with a folder part of 202 and a leaf of 120. A ustar header
    // has room for 155 and 100, so the name needs the PAX or GNU extension, while each element
    // stays below the usual 255-byte limit of a file system.
    const std::string longDir(200, 'a'), longLeaf(120, 'b');
    const std::string longName = "p/" + longDir + "/" + longLeaf;
    struct hostileCase {
        std::string label;
        std::vector<TarMember> members;
        Tree want;  // the destination afterwards
        // Counts links refused for their text or that could not be made. Refused names, members
        // below an existing symbolic link and hard links to a symbolic link are dropped uncounted,
        // which is why several cases expect 0.
        int64_t skipped;
        Tree before = {};  // symbolic links already in the destination
        TarFormat format = TarFormat::Pax;
    };
    // Two cases need tracing. "deep/up" starts at depth 1: its first ".." reaches the root and the
    // second would leave it, so it is refused, while "deep/ok" climbs once and is made although
    // "x" does not exist. As "abs" was refused too, "abs/passwd" then gets a real folder. Hard
    // link targets are rooted like names: "/etc/passwd" means etc/passwd in the destination, where
    // no such folder exists, so the link is counted as skipped.
    const std::vector<hostileCase> cases = {
        {"dot-dot and absolute names land inside, in turn",
         {file("../x", "1"), file("/x", "2"), file("x", "3"), file("../../../a/b", "4")},
         {{"x", "f:3"}, {"a", "d"}, {"a/b", "f:4"}},
         0},
        {"a backslash name is skipped",
         {file("a\\b", "x"), file("..\\..\\c", "x"), file("ok", "y")},
         {{"ok", "f:y"}},
         0},
        {"a file through a symbolic link of the archive is skipped",
         {dir("sub"), symlink("l", "sub"), file("l/f", "pwn"), dir("l/d")},
         {{"sub", "d"}, {"l", "l:sub"}},
         0},
        {"symbolic links pointing out are refused and counted",
         {symlink("abs", "/etc"), symlink("up", "../outside"),
          symlink("deep/up", "../../outside/secret"), symlink("deep/ok", "../x"),
          file("abs/passwd", "pwn")},
         {{"abs", "d"}, {"abs/passwd", "f:pwn"}, {"deep", "d"}, {"deep/ok", "l:../x"}},
         3},
        {"hard links reach only members inside",
         {file("f", "data"), hardlink("h", "f"), hardlink("sub/h2", "/f"),
          hardlink("passwd", "/etc/passwd"), hardlink("up", "../../../../../etc/passwd"),
          hardlink("sec", "../outside/secret")},
         {{"f", "f:data"}, {"h", "f:data"}, {"sub", "d"}, {"sub/h2", "f:data"}},
         3},
        {"a hard link to a symbolic link is not made",
         {file("f", "data"), symlink("s", "f"), hardlink("h", "s")},
         {{"f", "f:data"}, {"s", "l:f"}},
         0},
        {"symbolic links already on disk are never followed",
         {file("out/pwn", "x"), dir("out/d"), file("leaf", "new"), hardlink("out/h", "leaf")},
         {{"out", "l:../outside"}, {"leaf", "f:new"}},
         0,
         {{"out", "../outside"}, {"leaf", "../outside/secret"}}},
        {"long PAX names",
         {file(longName, "pax"), file("../" + longName + "2", "up")},
         {{"p", "d"}, {"p/" + longDir, "d"}, {longName, "f:pax"}, {longName + "2", "f:up"}},
         0},
        {"long GNU names",
         {file(longName, "gnu"), file("/" + longName + "2", "abs")},
         {{"p", "d"}, {"p/" + longDir, "d"}, {longName, "f:gnu"}, {longName + "2", "f:abs"}},
         0,
         {},
         TarFormat::Gnu},
        {"names of the destination itself and other types are skipped",
         {dir("."),
          file("..", "z"),
          file("/", "z"),
          {"pipe", TarMember::Fifo, "", 0644},
          file("x", "1")},
         {{"x", "f:1"}},
         0,
         {},
         TarFormat::Ustar},
    };
    // Taken once, ahead of all cases, so a change made by any of them shows against the same
    // state.
    const Tree outsideBefore = outside();
    for (const auto& c : cases) {
        for (bool gzip : {false, true}) {
            SCOPED_TRACE(c.label + (gzip ? " (gzip)" : " (plain)"));
            // Leftovers of the previous round would break the comparison of whole trees.
            // remove_all deletes a symbolic link itself and not its target, so the planted "out"
            // does not cost the outside folder its contents.
            std::filesystem::remove_all(dest());
            ASSERT_THAT(base::MkdirAll(dest(), 0755), base::testing::IsOk());
            // Planted after the folder is remade and before Extract runs. "out" stops the walk to
            // members below it; "leaf" is itself unlinked and replaced by a new file, so the
            // secret keeps its data.
            for (const auto& [at, target] : c.before)
                ASSERT_EQ(::symlink(target.c_str(), (dest() + "/" + at).c_str()), 0);
            ASSERT_TRUE(WriteTar(archive(), c.members, gzip, c.format));

            const ExtractResult r = Extract(archive(), dest());
            // gtest evaluates the streamed message just on failure, when the error is set, so the
            // dereference is valid.
            EXPECT_FALSE(r.error) << r.error->Message();
            EXPECT_EQ(r.skippedLinks, c.skipped);
            EXPECT_EQ(TreeOf(dest()), c.want);
            EXPECT_EQ(outside(), outsideBefore);
        }
    }
}

TEST_F(ArchiveTest, HardLinkSharesTheMembersFile) {
    ASSERT_TRUE(WriteTar(archive(), {file("f", "data"), hardlink("h", "f")}));
    ASSERT_FALSE(Extract(archive(), dest()).error);
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat((dest() + "/f").c_str(), &a), 0);
    ASSERT_EQ(::stat((dest() + "/h").c_str(), &b), 0);
    // Equal contents would also fit a copy; the same inode proves a real link.
    EXPECT_EQ(a.st_ino, b.st_ino);
}

TEST_F(ArchiveTest, PermissionBitsWithoutSpecialBits) {
    // The kernel takes the umask off the modes given to openat and mkdirat. At 0 the results are
    // exactly what the extractor asked for; under 077 a 0755 would come out as 0700.
    const mode_t saved = ::umask(0);
    ASSERT_TRUE(
        WriteTar(archive(), {file("suid", "x", 04755), file("private", "y", 0640), dir("folder")}));
    const ExtractResult r = Extract(archive(), dest());
    ::umask(saved);
    ASSERT_FALSE(r.error);
    auto modeOf = [&](const char* name) {
        struct stat st {};
        EXPECT_EQ(::stat((dest() + "/" + name).c_str(), &st), 0);
        // The mask keeps the set-user-ID, set-group-ID and sticky bits, so a surviving 04000 would
        // show as 04755.
        return st.st_mode & 07777;
    };
    EXPECT_EQ(modeOf("suid"), 0755u);
    EXPECT_EQ(modeOf("private"), 0640u);
    EXPECT_EQ(modeOf("folder"), 0755u);
}

TEST_F(ArchiveTest, FailuresEndTheExtraction) {
    // Not an archive, a missing one, a missing destination.
    ASSERT_THAT(base::WriteFile(archive(), std::string(1024, 'x'), 0644), base::testing::IsOk());
    ExtractResult r = Extract(archive(), dest());
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->Message(), "archive: " + archive() + ": unrecognized archive format");

    r = Extract(s / "none.tar", dest());
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->Message(),
              "archive: open " + s / "none.tar" + ": no such file or directory");

    ASSERT_TRUE(WriteTar(archive(), {file("x", "1")}));
    // The archive is opened before the destination, so it must be readable for this error to be
    // reached. Extract does not create the destination.
    r = Extract(archive(), s / "nodest");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->Message(), "archive: open " + s / "nodest" + ": no such file or directory");

    // A file where a folder must go.
    ASSERT_TRUE(WriteTar(archive(), {symlink("l", "x"), file("x", "1"), file("x/y", "2")}));
    r = Extract(archive(), dest());
    ASSERT_TRUE(r.error);
    // For "x/y" the walk's mkdirat finds the file "x" and accepts EEXIST; openat with O_DIRECTORY
    // then fails. As "x" is no symbolic link, this is an error and not a silent skip.
    EXPECT_EQ(r.error->Message(), "archive: open " + dest() + "/x: not a directory");
    EXPECT_EQ(r.skippedLinks, 0);
    EXPECT_EQ(TreeOf(dest()), (Tree{{"l", "l:x"}, {"x", "f:1"}}));
}

TEST_F(ArchiveTest, TruncatedArchiveKeepsWhatCameBefore) {
    const std::string big(10240, 'z');
    // Ustar gives each member a single header block, which the offset used for the cut relies on.
    ASSERT_TRUE(WriteTar(archive(), {file("a", "first"), file("b", big)}, false, TarFormat::Ustar));
    // a: header and one block; b: its header and part of its data.
    ASSERT_EQ(::truncate(archive().c_str(), 512 + 512 + 512 + 100), 0);
    const ExtractResult r = Extract(archive(), dest());
    ASSERT_TRUE(r.error);
    EXPECT_THAT(r.error->Message(), ::testing::StartsWith("archive: " + archive() + ": "));
    EXPECT_EQ(TreeOf(dest())["a"], "f:first");

    const Listing l = List(archive());
    EXPECT_TRUE(l.error);
    // "b" is listed because its header is whole; the missing data is noticed when the reader moves
    // on to the next entry.
    EXPECT_THAT(l.names, ElementsAre("a", "b"));
}

TEST_F(ArchiveTest, ExtractionLimit) {
    ASSERT_TRUE(WriteTar(archive(), {file("a", "123456"), file("b", "123456")}));
    // "a" brings the total to 6 and "b" would bring it to 12. The charge comes before the write,
    // so the block that passes 10 never reaches the disk, and "a" stays.
    const ExtractResult r = Extract(archive(), dest(), 10);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->Message(),
              "archive: " + archive() + ": extraction exceeds the limit of 10 bytes");
    EXPECT_EQ(TreeOf(dest())["a"], "f:123456");
}

TEST_F(ArchiveTest, WhatStandsAtAMembersPathIsReplacedNotWrittenThrough) {
    // A FIFO would hang the writer; a hard link would carry the data to another name's file.
    ASSERT_EQ(::mkfifo((dest() + "/p").c_str(), 0644), 0);
    // Beside the destination, on the same file system, as a hard link requires.
    const std::string outside = dest() + "-outside";
    ASSERT_TRUE(base::WriteFile(outside, "keep", 0644).ok());
    ASSERT_EQ(::link(outside.c_str(), (dest() + "/h").c_str()), 0);
    ASSERT_TRUE(WriteTar(archive(), {file("p", "data"), file("h", "new")}));
    const ExtractResult r = Extract(archive(), dest());
    EXPECT_FALSE(r.error);
    EXPECT_EQ(TreeOf(dest())["p"], "f:data");
    EXPECT_EQ(TreeOf(dest())["h"], "f:new");
    // Extraction unlinks the name "h" and creates a new inode, so the old one, still held by this
    // name, is unchanged.
    EXPECT_EQ(base::ReadFile(outside).value(), "keep");
    ::unlink(outside.c_str());
}

TEST_F(ArchiveTest, ListGivesNamesAsStored) {
    const std::vector<TarMember> members = {dir("d"), file("d/x", "1"), file("../up", "2"),
                                            symlink("l", "/etc")};
    for (bool gzip : {false, true}) {
        SCOPED_TRACE(gzip);
        ASSERT_TRUE(WriteTar(archive(), members, gzip));
        const Listing l = List(archive());
        EXPECT_FALSE(l.error);
        // Listing neither cleans nor refuses names: "../up" stays as it is, and the folder shows
        // its stored trailing slash.
        EXPECT_THAT(l.names, ElementsAre("d/", "d/x", "../up", "l"));
    }
    ASSERT_THAT(base::WriteFile(archive(), "", 0644), base::testing::IsOk());
    const Listing empty = List(archive());
    // A file of zero bytes reads as an archive without members, unlike the 1024 bytes of "x" in
    // the failure test.
    EXPECT_FALSE(empty.error);
    EXPECT_THAT(empty.names, IsEmpty());

    const Listing missing = List(s / "none.tar");
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->Message(),
              "archive: open " + s / "none.tar" + ": no such file or directory");
}

}  // namespace
}  // namespace zelko::tar
