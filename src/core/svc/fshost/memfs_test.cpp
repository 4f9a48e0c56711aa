/*
 * Tests the tree through its public operations, together with the path helpers, the JSON form of
 * nodes and journal records, and the journal ring. Most tree tests start from a fresh seeded tree,
 * make a few changes, then check both what reads return and which records and transaction ids the
 * changes left behind. Draining or resetting the ring after the setup steps separates the records
 * under test from those of the setup. The JSON tests compare exact bytes in both directions, so a
 * change in field order or in which fields are omitted fails them.
 */
#include "core/svc/fshost/memfs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing.h"
#include "core/svc/fshost/paths.h"
#include "core/svc/fshost/undo.h"

namespace zelko::svc {
namespace {

using base::testing::HasErrorText;
using base::testing::IsOk;
using base::testing::IsOkAndHolds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Seeding pushes no records and takes no ids, so a test's first change gets id 1.
std::unique_ptr<MemFS> seeded() {
    auto fs = newMemFS();
    fs->seed();
    return fs;
}

// IsOkAndHolds for container matchers, which cannot be compared as matcher parameters.
template <typename M>
auto IsOkAndHoldsThat(M inner) {
    // AllOf reports a failed result through IsOk. The lambda still has to return something in that
    // case, so it gives an empty container instead of calling value() on an error.
    return ::testing::AllOf(
        IsOk(),
        ::testing::ResultOf(
            [](const auto& r) { return r.ok() ? r.value() : decltype(r.value()){}; }, inner));
}

// Sorted here so that the expectations do not depend on the order of a listing.
std::vector<std::string> names(const std::vector<DirEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.Name);
    std::sort(out.begin(), out.end());
    return out;
}

// cleanPath adds the leading slash and drops empty segments but keeps "." and ".." as written.
// pathBase and pathDir work on the raw text: for "/etc//hostname/" the directory is "/etc/", with
// one of the doubled slashes left over. Callers that need a key therefore clean first.
TEST(PathsTest, Functions) {
    struct Case {
        const char* in;
        const char* clean;
        const char* base;
        const char* dir;
    };
    const Case cases[] = {
        {"", "/", "", "/"},
        {"/", "/", "/", "/"},
        {"///", "/", "", "/"},
        {"etc/hostname", "/etc/hostname", "hostname", "etc"},
        {"/etc//hostname/", "/etc/hostname", "hostname", "/etc/"},
        {"//a///b//", "/a/b", "b", "//a//"},
        {"/a", "/a", "a", "/"},
        {"/a/../b/.", "/a/../b/.", ".", "/a/../b"},
        {"a", "/a", "a", "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cleanPath(c.in), c.clean) << c.in;
        EXPECT_EQ(pathBase(c.in), c.base) << c.in;
        EXPECT_EQ(pathDir(c.in), c.dir) << c.in;
    }
}

TEST(MemFSTest, SeedTree) {
    auto fs = seeded();
    ASSERT_OK_AND_ASSIGN(auto root, fs->ReadDir("/"));
    EXPECT_THAT(names(root), ElementsAre("bin", "boot", "dev", "etc", "home", "proc", "root", "svc",
                                         "sys", "tmp", "usr", "var"));
    for (const auto& e : root) EXPECT_TRUE(e.IsDir) << e.Name;
    ASSERT_OK_AND_ASSIGN(auto dev, fs->ReadDir("/dev"));
    // One entry per seeded device; the listing covers direct children only.
    EXPECT_EQ(dev.size(), 9u);
    ASSERT_OK_AND_ASSIGN(auto all, fs->DiskUsage("/"));
    // 17 directories (the root among them), 9 devices and 6 files, 32 nodes in all.
    EXPECT_EQ(all.Files, 17 + 9 + 6);
    ASSERT_OK_AND_ASSIGN(auto osRelease, fs->ReadFile("/etc/os-release"));
    // Directories and devices add no bytes, so the total is the sum of the six file sizes. The
    // size of os-release comes from the read above; the other five are fixed numbers and are
    // checked one by one below.
    EXPECT_EQ(all.Bytes, static_cast<int64_t>(5 + osRelease.size() + 71 + 310 + 26 + 48));

    struct File {
        const char* path;
        size_t size;
    };
    for (const File& f :
         {File{"/etc/hostname", 5}, File{"/etc/passwd", 71}, File{"/etc/fstab", 310},
          File{"/var/log/syslog", 26}, File{"/root/.profile", 48}}) {
        ASSERT_OK_AND_ASSIGN(auto st, fs->Stat(f.path));
        EXPECT_EQ(st.Size, static_cast<int64_t>(f.size)) << f.path;
        EXPECT_EQ(st.Perm, "rw-r--r--");
        EXPECT_EQ(st.Owner, "root");
    }
    EXPECT_THAT(fs->ReadFile("/etc/hostname"), IsOkAndHolds(std::string("zelko")));
    ASSERT_OK_AND_ASSIGN(auto release, fs->ReadFile("/etc/os-release"));
    EXPECT_TRUE(release.starts_with("NAME=Zelko\nVERSION=1.0\nID=zelko\nARCH="));
    EXPECT_TRUE(release.ends_with("\nKIVLINUX=1\nPRETTY_NAME=\"Zelko (KivLinux)\"\n"));
    ASSERT_OK_AND_ASSIGN(auto null, fs->Stat("/dev/null"));
    EXPECT_EQ(null.Perm, "crw-rw-rw-");
    // Seeding goes around the journal, so a new tree has nothing to flush and its counter has not
    // moved.
    EXPECT_EQ(fs->lastTid(), 0u);
    EXPECT_THAT(fs->undo().drain(), IsEmpty());
}

TEST(MemFSTest, Devices) {
    auto fs = seeded();
    // Built with an explicit count, because a literal of zero bytes would end at the first one.
    EXPECT_THAT(fs->ReadFile("/dev/zero"), IsOkAndHolds(std::string(64, '\0')));
    EXPECT_THAT(fs->ReadFile("/dev/null"), IsOkAndHolds(std::string()));
    EXPECT_THAT(fs->ReadFile("/dev/tty"), IsOkAndHolds(std::string()));
    ASSERT_OK_AND_ASSIGN(auto r1, fs->ReadFile("/dev/random"));
    ASSERT_OK_AND_ASSIGN(auto r2, fs->ReadFile("/dev/urandom"));
    EXPECT_EQ(r1.size(), 32u);
    // Each read draws 32 new bytes, so two equal results are practically impossible.
    EXPECT_NE(r1, r2);
    // A write replaces the device node by a plain file.
    ASSERT_THAT(fs->WriteFile("/dev/null", "kept", false), IsOk());
    EXPECT_THAT(fs->ReadFile("/dev/null"), IsOkAndHolds(std::string("kept")));
    EXPECT_THAT(fs->Stat("/dev/null")->Perm, "rw-r--r--");
}

TEST(MemFSTest, Symlinks) {
    auto fs = seeded();
    // The relative target is resolved from /etc, where the link lives. Reading /tmp/abs then takes
    // two hops: /etc/rel, then /etc/hostname.
    ASSERT_THAT(fs->Symlink("hostname", "/etc/rel"), IsOk());
    ASSERT_THAT(fs->Symlink("/etc/rel", "/tmp/abs"), IsOk());
    EXPECT_THAT(fs->ReadFile("/tmp/abs"), IsOkAndHolds(std::string("zelko")));
    EXPECT_THAT(fs->Readlink("/etc/rel"), IsOkAndHolds(std::string("hostname")));
    // Stat describes the link itself, while ReadFile above went through it.
    EXPECT_THAT(fs->Stat("/tmp/abs")->Perm, "lrwxrwxrwx");
    // Joined to /tmp this gives "/tmp/missing//x/", cleaned to "/tmp/missing/x", and the error
    // names that reached path instead of the link.
    ASSERT_THAT(fs->Symlink("missing//x/", "/tmp/dangling"), IsOk());
    EXPECT_THAT(fs->ReadFile("/tmp/dangling"), HasErrorText("not found: /tmp/missing/x"));
    // Loops and long chains stop after ten links and read as empty.
    ASSERT_THAT(fs->Symlink("/tmp/loop2", "/tmp/loop1"), IsOk());
    ASSERT_THAT(fs->Symlink("/tmp/loop1", "/tmp/loop2"), IsOk());
    // Ten hops between two links end on /tmp/loop1 again, a link node with no content of its own.
    EXPECT_THAT(fs->ReadFile("/tmp/loop1"), IsOkAndHolds(std::string()));
    // Builds c0 -> c1 -> ... -> c11. From c1 the file is exactly ten hops away and is read; from
    // c0 it is eleven, so following stops at the link c10, which reads as empty. The links are
    // made before their targets exist, which Symlink allows.
    for (int i = 0; i < 11; ++i)
        ASSERT_THAT(fs->Symlink("c" + std::to_string(i + 1), "/tmp/c" + std::to_string(i)), IsOk());
    ASSERT_THAT(fs->WriteFile("/tmp/c11", "end", false), IsOk());
    EXPECT_THAT(fs->ReadFile("/tmp/c1"), IsOkAndHolds(std::string("end")));
    EXPECT_THAT(fs->ReadFile("/tmp/c0"), IsOkAndHolds(std::string()));
    // Writing through a link replaces the link.
    ASSERT_THAT(fs->WriteFile("/etc/rel", "own", false), IsOk());
    EXPECT_THAT(fs->ReadFile("/etc/hostname"), IsOkAndHolds(std::string("zelko")));
    EXPECT_THAT(fs->Readlink("/etc/rel"), HasErrorText("not a symlink: /etc/rel"));
}

// ScanFile hands over what ReadFile gives (links followed, devices read) and fails as it does.
TEST(MemFSTest, ScanFileSeesWhatReadFileGives) {
    auto fs = seeded();
    // The length is given so that the zero byte inside the literal does not cut the string short:
    // six bytes, among them a newline, a byte that is not valid UTF-8 and a zero.
    ASSERT_THAT(fs->WriteFile("/tmp/f", std::string("a\nb\xff\0c", 6), false), IsOk());
    ASSERT_THAT(fs->Symlink("/tmp/f", "/tmp/l"), IsOk());
    // Copies the view into `seen`, as it is valid only during the callback. An error leaves
    // through TRY before the call count is checked, so the count of one applies to successful
    // scans.
    auto scan = [&](std::string_view path) -> base::Result<std::string> {
        std::string seen;
        int calls = 0;
        TRY(fs->ScanFile(path, [&](std::string_view bytes) {
            seen = bytes;
            ++calls;
        }));
        EXPECT_EQ(calls, 1) << path;
        return seen;
    };
    // The two fallback texts differ, so a path that failed in both calls would not compare as
    // equal. The random devices are left out because two reads of them never have to agree.
    for (const char* path : {"/tmp/f", "/tmp/l", "/dev/zero", "/dev/null", "/etc/hostname"})
        EXPECT_EQ(scan(path).value_or("<error>"), fs->ReadFile(path).value_or("<none>")) << path;
    EXPECT_THAT(scan("/nope"), HasErrorText("not found: /nope"));
    EXPECT_THAT(scan("/tmp"), HasErrorText("is a directory: /tmp"));
}

// Each failing call and the exact text it gives, on a fresh seeded tree.
TEST(MemFSTest, ErrorTexts) {
    // The setup gives one file, /tmp/f, and the directories /tmp/d and /tmp/d/e, which the cases
    // below use as obstacles.
    auto fs = seeded();
    ASSERT_THAT(fs->WriteFile("/tmp/f", "x", false), IsOk());
    ASSERT_THAT(fs->Mkdir("/tmp/d/e"), IsOk());
    struct Case {
        const char* name;
        std::function<base::Result<void>()> call;
        const char* text;
    };
    // Turns a result of any type into Result<void>, keeping the error, so that reads and changes
    // fit in one table.
    auto drop = [](auto r) -> base::Result<void> {
        if (!r.ok()) return r.error();
        return {};
    };
    // The cases share one tree, which works because each of them is expected to fail without
    // changing it. Several need a particular order of checks: "move into itself" has a destination
    // that does not exist, so it passes the directory check and reaches the subtree check.
    const Case cases[] = {
        {"read missing", [&] { return drop(fs->ReadFile("/nope")); }, "not found: /nope"},
        {"read dir", [&] { return drop(fs->ReadFile("/tmp")); }, "is a directory: /tmp"},
        {"readdir file", [&] { return drop(fs->ReadDir("/tmp/f")); }, "not a directory: /tmp/f"},
        {"readdir missing", [&] { return drop(fs->ReadDir("/x")); }, "not a directory: /x"},
        {"stat missing", [&] { return drop(fs->Stat("/x")); }, "not found: /x"},
        {"readlink missing", [&] { return drop(fs->Readlink("/x")); }, "not found: /x"},
        {"readlink file", [&] { return drop(fs->Readlink("/tmp/f")); }, "not a symlink: /tmp/f"},
        {"write no parent", [&] { return fs->WriteFile("/no/f", "", false); },
         "parent directory not found: /no"},
        {"write dir", [&] { return fs->WriteFile("/tmp", "", true); }, "is a directory: /tmp"},
        {"write under a file", [&] { return fs->WriteFile("/tmp/f/g", "", false); },
         "not a directory: /tmp/f"},
        {"remove root", [&] { return fs->Remove("/"); }, "cannot remove root"},
        {"remove missing", [&] { return fs->Remove("/x"); }, "not found: /x"},
        {"move missing", [&] { return fs->Move("/x", "/y"); }, "not found: /x"},
        {"move onto dir", [&] { return fs->Move("/tmp/f", "/etc"); }, "is a directory: /etc"},
        {"move into itself", [&] { return fs->Move("/tmp", "/tmp/d/in"); },
         "cannot move into its own subtree: /tmp/d/in"},
        {"move root", [&] { return fs->Move("/", "/r"); }, "cannot move root"},
        {"copy missing", [&] { return fs->Copy("/x", "/y"); }, "not found: /x"},
        {"copy onto dir", [&] { return fs->Copy("/tmp/f", "/tmp/d"); }, "is a directory: /tmp/d"},
        {"copy into itself", [&] { return fs->Copy("/tmp", "/tmp/copy"); },
         "cannot copy into its own subtree: /tmp/copy"},
        {"touch no parent", [&] { return fs->Touch("/no/f"); }, "parent not found: /no"},
        {"touch under a file", [&] { return fs->Touch("/tmp/f/g"); }, "not a directory: /tmp/f"},
        {"chmod missing", [&] { return fs->Chmod("/x", "rwx"); }, "not found: /x"},
        {"symlink exists", [&] { return fs->Symlink("a", "/tmp/f"); }, "already exists: /tmp/f"},
        {"link missing", [&] { return fs->Link("/x", "/y"); }, "not found: /x"},
        {"link dir", [&] { return fs->Link("/tmp", "/y"); }, "cannot hard link directory"},
        {"link onto dir", [&] { return fs->Link("/tmp/f", "/tmp/d"); }, "is a directory: /tmp/d"},
        {"ensuredir through file", [&] { return fs->EnsureDir("tmp/f/g"); },
         "/tmp/f exists and is not a directory"},
        {"ensurefile dir", [&] { return fs->EnsureFile("/tmp/d/", ""); }, "is a directory: /tmp/d"},
        {"ensurefile no parent", [&] { return fs->EnsureFile("/no/f", ""); },
         "parent directory not found: /no"},
        {"ensurefile under a file", [&] { return fs->EnsureFile("/tmp/f/g", ""); },
         "not a directory: /tmp/f"},
    };
    // An empty pattern matches every name, so this lists all paths of the tree, in key order.
    ASSERT_OK_AND_ASSIGN(auto before, fs->Find("/", ""));
    for (const Case& c : cases) EXPECT_THAT(c.call(), HasErrorText(c.text)) << c.name;
    // No failure changed the tree.
    EXPECT_THAT(fs->Find("/", ""), IsOkAndHolds(before));
}

TEST(MemFSTest, WriteAppendTouchChmod) {
    auto fs = seeded();
    // Appending to a missing file creates it.
    ASSERT_THAT(fs->WriteFile("/tmp/a", "one", true), IsOk());
    ASSERT_THAT(fs->WriteFile("/tmp/a", "two", true), IsOk());
    EXPECT_THAT(fs->ReadFile("/tmp/a"), IsOkAndHolds(std::string("onetwo")));
    // The size follows the whole content after an append, 3 + 3 bytes, not the last piece written.
    EXPECT_EQ(fs->Stat("/tmp/a")->Size, 6);
    ASSERT_THAT(fs->WriteFile("/tmp/a", "z", false), IsOk());
    EXPECT_THAT(fs->ReadFile("/tmp/a"), IsOkAndHolds(std::string("z")));

    ASSERT_THAT(fs->Touch("/tmp/new"), IsOk());
    EXPECT_THAT(fs->ReadFile("/tmp/new"), IsOkAndHolds(std::string()));
    // Touching an existing file changes its time and id and leaves the content alone.
    ASSERT_THAT(fs->Touch("/tmp/a"), IsOk());
    EXPECT_THAT(fs->ReadFile("/tmp/a"), IsOkAndHolds(std::string("z")));
    // A failed touch still uses up its id.
    const uint64_t before = fs->lastTid();
    ASSERT_THAT(fs->Touch("/missing/x"), HasErrorText("parent not found: /missing"));
    ASSERT_THAT(fs->Touch("/tmp/b"), IsOk());
    // One id for the failed touch and one for the touch that created /tmp/b.
    EXPECT_EQ(fs->lastTid(), before + 2);

    // The permission text is stored as given, without a check of its form.
    ASSERT_THAT(fs->Chmod("/tmp/a", "not-a-mode"), IsOk());
    ASSERT_OK_AND_ASSIGN(auto st, fs->Stat("/tmp/a"));
    EXPECT_EQ(st.Perm, "not-a-mode");
    // The drain returns records oldest first, so the last one belongs to the Chmod just made.
    auto records = fs->undo().drain();
    ASSERT_FALSE(records.empty());
    const undoRecord& chmod = records.back();
    EXPECT_EQ(chmod.Op, undoOp::Chmod);
    // The record's node holds the new permission and nothing else: name and owner are empty and
    // the time is 0. A reader of the journal must merge it into the existing node, not store it
    // over that node.
    EXPECT_EQ(
        base::json::Marshal(chmod).value(),
        R"({"t":)" + std::to_string(chmod.Tid) +
            R"(,"op":5,"p":"/tmp/a","n":{"name":"","is_dir":false,"perm":"not-a-mode","owner":"","size":0,"mtime":0}})");
    // Only the length is compared, because the text depends on the clock and the local time zone.
    EXPECT_EQ(st.ModTime.size(), std::string("2006-01-02 15:04:05").size());
}

TEST(MemFSTest, MkdirAndEnsure) {
    // Not seeded: Mkdir creates each segment from the first one down and does not ask for a root
    // node, so the tree may start with nothing in it.
    auto fs = newMemFS();
    ASSERT_THAT(fs->Mkdir("/a/b/c"), IsOk());
    auto records = fs->undo().drain();
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Each directory made by one Mkdir takes its own id, here 1, 2 and 3, unlike a removal,
        // move or copy.
        EXPECT_EQ(records[i].Tid, i + 1);
        EXPECT_EQ(records[i].Op, undoOp::Mkdir);
    }
    EXPECT_EQ(records[2].Path, "/a/b/c");
    EXPECT_EQ(records[2].Node->Name, "c");

    ASSERT_THAT(fs->WriteFile("/a/f", "x", false), IsOk());
    // A file stops Mkdir both as the last segment and as a parent of it.
    EXPECT_THAT(fs->Mkdir("/a/f"), HasErrorText("/a/f exists and is not a directory"));
    EXPECT_THAT(fs->Mkdir("/a/f/x"), HasErrorText("/a/f exists and is not a directory"));
    EXPECT_FALSE(fs->Stat("/a/f/x").ok());
    EXPECT_THAT(fs->ReadFile("/a/f"), IsOkAndHolds(std::string("x")));
    // Three directories and one write. The two refused calls took no id, as nothing was created
    // before the file stopped them.
    EXPECT_EQ(fs->lastTid(), 4u);

    // Cleaned to "/a/g/h"; /a exists already, so g and h are created.
    ASSERT_THAT(fs->EnsureDir("a//g/h/"), IsOk());
    EXPECT_THAT(fs->Stat("/a/g/h")->IsDir, true);
    ASSERT_THAT(fs->EnsureFile("a/g/p", "hello"), IsOk());
    // The second call finds the file and leaves it, so the first content remains.
    ASSERT_THAT(fs->EnsureFile("/a/g/p", "other"), IsOk());
    EXPECT_THAT(fs->ReadFile("/a/g/p"), IsOkAndHolds(std::string("hello")));
}

TEST(MemFSTest, RemoveSharesOneTid) {
    auto fs = seeded();
    ASSERT_THAT(fs->Mkdir("/tmp/d/sub"), IsOk());
    ASSERT_THAT(fs->WriteFile("/tmp/d/f", "1", false), IsOk());
    // Shares the text "/tmp/d" with the removed directory but is not below it, so it has to
    // survive.
    ASSERT_THAT(fs->WriteFile("/tmp/dx", "sibling", false), IsOk());
    // Drops the records of the setup, so that the drain below sees the removal alone.
    fs->undo().reset();
    ASSERT_THAT(fs->Remove("/tmp/d"), IsOk());
    auto records = fs->undo().drain();
    // One record for /tmp/d, one for its subdirectory and one for its file.
    ASSERT_EQ(records.size(), 3u);
    std::set<std::string> paths;
    for (const auto& r : records) {
        EXPECT_EQ(r.Tid, fs->lastTid());
        EXPECT_EQ(r.Op, undoOp::Delete);
        EXPECT_FALSE(r.Node.has_value());
        // A delete record is written without the node and destination fields, since it holds
        // neither.
        EXPECT_EQ(base::json::Marshal(r).value(),
                  R"({"t":)" + std::to_string(r.Tid) + R"(,"op":3,"p":")" + r.Path + R"("})");
        paths.insert(r.Path);
    }
    EXPECT_THAT(paths, UnorderedElementsAre("/tmp/d", "/tmp/d/sub", "/tmp/d/f"));
    EXPECT_THAT(fs->ReadFile("/tmp/dx"), IsOkAndHolds(std::string("sibling")));
    // Searching a removed directory gives an empty list and no error; leftover keys below it would
    // show up here.
    EXPECT_THAT(fs->Find("/tmp/d", "").value(), IsEmpty());
}

TEST(MemFSTest, MoveAndCopySubtrees) {
    auto fs = seeded();
    ASSERT_THAT(fs->Mkdir("/tmp/src/sub"), IsOk());
    ASSERT_THAT(fs->WriteFile("/tmp/src/sub/f", "data", false), IsOk());
    // A plain file at the destination may be replaced, even by a directory, as the move below
    // shows.
    ASSERT_THAT(fs->WriteFile("/tmp/target", "old file", false), IsOk());
    fs->undo().reset();

    ASSERT_THAT(fs->Copy("/tmp/src", "/tmp/copy"), IsOk());
    const uint64_t copyTid = fs->lastTid();
    ASSERT_THAT(fs->Move("/tmp/src", "/tmp/target"), IsOk());
    const uint64_t moveTid = fs->lastTid();
    // The copy handles three nodes under one id, so the move gets the very next one.
    EXPECT_EQ(moveTid, copyTid + 1);
    // Moving a path onto itself succeeds without an id or a record. This target is a directory by
    // now, so the check for equal paths has to come before the one that refuses directories.
    ASSERT_THAT(fs->Move("/tmp/target", "/tmp/target"), IsOk());
    EXPECT_EQ(fs->lastTid(), moveTid);

    EXPECT_THAT(fs->Stat("/tmp/src"), HasErrorText("not found: /tmp/src"));
    EXPECT_THAT(fs->ReadFile("/tmp/target/sub/f"), IsOkAndHolds(std::string("data")));
    EXPECT_THAT(fs->ReadFile("/tmp/copy/sub/f"), IsOkAndHolds(std::string("data")));
    // The moved node is renamed after its new key.
    EXPECT_EQ(fs->Stat("/tmp/target")->Name, "target");
    ASSERT_OK_AND_ASSIGN(auto listing, fs->ReadDir("/tmp"));
    EXPECT_THAT(names(listing), ElementsAre("copy", "target"));

    auto records = fs->undo().drain();
    // Three writes from the copy and three moves from the move. The move onto itself adds none.
    ASSERT_EQ(records.size(), 6u);
    // A copy is journalled as plain writes of the new paths, so replaying it does not need the
    // source.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].Tid, copyTid);
        EXPECT_EQ(records[i].Op, undoOp::Write);
        EXPECT_EQ(records[i].Node->ModifyTid, copyTid);
        EXPECT_TRUE(records[i].Path.starts_with("/tmp/copy")) << records[i].Path;
    }
    const char* moved[][2] = {{"/tmp/src", "/tmp/target"},
                              {"/tmp/src/sub", "/tmp/target/sub"},
                              {"/tmp/src/sub/f", "/tmp/target/sub/f"}};
    // The move's records follow the copy's three, hence the offset. Each pairs an old path with
    // its new one, and the node inside already bears the new name.
    for (int i = 0; i < 3; ++i) {
        const undoRecord& r = records[3 + i];
        EXPECT_EQ(r.Tid, moveTid);
        EXPECT_EQ(r.Op, undoOp::Move);
        EXPECT_EQ(r.Path, moved[i][0]);
        EXPECT_EQ(r.Dst, moved[i][1]);
        EXPECT_EQ(r.Node->Name, pathBase(moved[i][1]));
    }
}

TEST(MemFSTest, MoveOntoAncestorFileKeepsNestedNode) {
    // Before the second move the keys are /tmp/a (a file), /tmp/a/b, /tmp/a/b/b and /tmp/a/b/b/f.
    // Moving /tmp/a/b onto /tmp/a has to leave /tmp/a, /tmp/a/b and /tmp/a/b/f, so /tmp/a/b is
    // both an old key and a new one.
    auto fs = seeded();
    ASSERT_THAT(fs->WriteFile("/tmp/a", "file", false), IsOk());
    ASSERT_THAT(fs->Mkdir("/tmp/x/b/b"), IsOk());
    ASSERT_THAT(fs->WriteFile("/tmp/x/b/b/f", "deep", false), IsOk());
    // A move needs no parent, so it can put a directory below the file.
    ASSERT_THAT(fs->Move("/tmp/x/b", "/tmp/a/b"), IsOk());
    // "/tmp/a/b/b" lands on the old key "/tmp/a/b" and must not be deleted with it.
    ASSERT_THAT(fs->Move("/tmp/a/b", "/tmp/a"), IsOk());
    EXPECT_TRUE(fs->Stat("/tmp/a")->IsDir);
    EXPECT_TRUE(fs->Stat("/tmp/a/b")->IsDir);
    EXPECT_THAT(fs->ReadFile("/tmp/a/b/f"), IsOkAndHolds(std::string("deep")));
    // This old key is not reused by the move, so it must be gone.
    EXPECT_THAT(fs->Stat("/tmp/a/b/b"), HasErrorText("not found: /tmp/a/b/b"));
}

TEST(MemFSTest, HardLinksAreIndependentCopies) {
    auto fs = seeded();
    ASSERT_THAT(fs->WriteFile("/tmp/a", "same", false), IsOk());
    ASSERT_THAT(fs->Link("/tmp/a", "/tmp/b"), IsOk());
    EXPECT_THAT(fs->ReadFile("/tmp/b"), IsOkAndHolds(std::string("same")));
    auto records = fs->undo().drain();
    // Links counts the extra names, not all of them: the first hard link makes it 1.
    EXPECT_EQ(records.back().Node->Links, 1);
    EXPECT_EQ(records.back().Node->Name, "b");
    // The write replaces the node at /tmp/a alone; /tmp/b holds its own copy of the old content.
    ASSERT_THAT(fs->WriteFile("/tmp/a", "changed", false), IsOk());
    EXPECT_THAT(fs->ReadFile("/tmp/b"), IsOkAndHolds(std::string("same")));
}

TEST(MemFSTest, FindAndDiskUsage) {
    auto fs = seeded();
    // The starting directory is part of the result, next to its four files.
    EXPECT_THAT(fs->Find("/etc", ""),
                IsOkAndHoldsThat(UnorderedElementsAre("/etc", "/etc/hostname", "/etc/os-release",
                                                      "/etc/passwd", "/etc/fstab")));
    // The pattern is compared with node names, and "hostname" is the only seeded one containing
    // "host".
    EXPECT_THAT(fs->Find("/", "host"), IsOkAndHoldsThat(ElementsAre("/etc/hostname")));
    EXPECT_THAT(fs->Find("/", "HOST"), IsOkAndHoldsThat(IsEmpty()));
    EXPECT_THAT(fs->Find("/missing", ""), IsOkAndHoldsThat(IsEmpty()));
    ASSERT_OK_AND_ASSIGN(auto du, fs->DiskUsage("/var"));
    // /var, /var/log and the log file: directories count as well, while the 26 bytes come from the
    // file alone.
    EXPECT_EQ(du.Files, 3);
    EXPECT_EQ(du.Bytes, 26);
    // A missing path has zero usage and is not an error, unlike Stat or ReadDir on the same path.
    ASSERT_OK_AND_ASSIGN(auto none, fs->DiskUsage("/missing"));
    EXPECT_EQ(none.Files, 0);
    EXPECT_EQ(none.Bytes, 0);
    ASSERT_OK_AND_ASSIGN(auto empty, fs->ReadDir("/tmp"));
    EXPECT_THAT(empty, IsEmpty());
}

TEST(NodeJSONTest, ByteExact) {
    struct Case {
        const char* name;
        fsNode node;
        const char* json;
    };
    // The nodes are filled by position, so these rows depend on the order of the fields in fsNode.
    // Content, link, link count, device type and id are left out of the JSON when empty or zero,
    // while name, is_dir, perm, owner, size and mtime are written even then.
    fsNode file{"a", false, "hi", "", "rw-r--r--", "root", 2, 1700000000, "", 0, "", 12};
    fsNode link{"l", false, "", "", "lrwxrwxrwx", "root", 0, 5, "../t", 2, "", 0};
    fsNode dev{"zero", false, "", "", "crw-rw-rw-", "root", 0, 1, "", 0, "zero", 0};
    // These two bytes are not valid UTF-8 and could not stand in a JSON string unchanged, so they
    // travel as base64 under a key of their own.
    fsNode binary{"b", false, "\xff\xfe", "", "rw-r--r--", "root", 2, 1, "", 0, "", 3};
    fsNode dir{"/", true, "", "", "rwxr-xr-x", "root", 0, 1, "", 0, "", 0};
    const Case cases[] = {
        {"file", file,
         R"({"name":"a","is_dir":false,"content":"hi","perm":"rw-r--r--","owner":"root","size":2,"mtime":1700000000,"modify_tid":12})"},
        {"link", link,
         R"({"name":"l","is_dir":false,"perm":"lrwxrwxrwx","owner":"root","size":0,"mtime":5,"link":"../t","links":2})"},
        {"device", dev,
         R"({"name":"zero","is_dir":false,"perm":"crw-rw-rw-","owner":"root","size":0,"mtime":1,"devtype":"zero"})"},
        {"binary", binary,
         R"({"name":"b","is_dir":false,"content_b64":"//4=","perm":"rw-r--r--","owner":"root","size":2,"mtime":1,"modify_tid":3})"},
        {"dir", dir,
         R"({"name":"/","is_dir":true,"perm":"rwxr-xr-x","owner":"root","size":0,"mtime":1})"},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(base::json::Marshal(c.node), IsOkAndHolds(std::string(c.json))) << c.name;
        // Reading back must give an equal node, which also shows that omitted fields return to
        // their defaults.
        EXPECT_THAT(base::json::Unmarshal<fsNode>(c.json), IsOkAndHolds(c.node)) << c.name;
    }
    // "content_b64" wins over "content".
    EXPECT_THAT(base::json::Unmarshal<fsNode>(R"({"content":"x","content_b64":"//4="})")->Content,
                "\xff\xfe");
    EXPECT_THAT(base::json::Unmarshal<fsNode>(R"({"size":"x"})"),
                HasErrorText("json: cannot unmarshal string into value of type int64"));
}

TEST(UndoRecordJSONTest, ByteExact) {
    undoRecord write{12, undoOp::Write, "/tmp/a",
                     fsNode{"a", false, "hi", "", "rw-r--r--", "root", 2, 99, "", 0, "", 12}, ""};
    undoRecord move{4, undoOp::Move, "/a",
                    fsNode{"b", true, "", "", "rwxr-xr-x", "root", 0, 1, "", 0, "", 4}, "/b"};
    // A write carries its node, a move its node and destination, and a delete neither; an empty
    // destination is omitted. The numbers under "op" are part of the stored form, so renumbering
    // undoOp would change the meaning of saved journals.
    const std::pair<undoRecord, const char*> cases[] = {
        {write,
         R"({"t":12,"op":1,"p":"/tmp/a","n":{"name":"a","is_dir":false,"content":"hi","perm":"rw-r--r--","owner":"root","size":2,"mtime":99,"modify_tid":12}})"},
        {move,
         R"({"t":4,"op":4,"p":"/a","n":{"name":"b","is_dir":true,"perm":"rwxr-xr-x","owner":"root","size":0,"mtime":1,"modify_tid":4},"dst":"/b"})"},
        {undoRecord{13, undoOp::Delete, "/tmp", std::nullopt, ""}, R"({"t":13,"op":3,"p":"/tmp"})"},
    };
    for (const auto& [record, json] : cases) {
        EXPECT_THAT(base::json::Marshal(record), IsOkAndHolds(std::string(json)));
        EXPECT_THAT(base::json::Unmarshal<undoRecord>(json), IsOkAndHolds(record));
    }
}

TEST(UndoFIFOTest, DrainAndOverflow) {
    undoFIFO ring;
    // push returns whether it overwrote a record, so filling the ring exactly must give false each
    // time.
    for (uint64_t i = 1; i <= undoFIFO::kSlots; ++i)
        EXPECT_FALSE(ring.push(i, undoOp::Delete, "/p", std::nullopt, ""));
    // One push too many overwrites the oldest record, id 1. The ring then holds ids 2 to kSlots +
    // 1 and counts one loss.
    EXPECT_TRUE(ring.push(undoFIFO::kSlots + 1, undoOp::Delete, "/p", std::nullopt, ""));
    auto held = ring.drain();
    ASSERT_EQ(held.size(), static_cast<size_t>(undoFIFO::kSlots));
    EXPECT_EQ(held.front().Tid, 2u);
    EXPECT_EQ(held.back().Tid, undoFIFO::kSlots + 1u);
    EXPECT_EQ(ring.lost(), 1u);
    // drain only looks, so a second call gives the same records; drainConsume returns them and
    // empties the ring.
    EXPECT_EQ(ring.drain(), held);
    EXPECT_EQ(ring.drainConsume(), held);
    EXPECT_THAT(ring.drain(), IsEmpty());
    // The loss stays visible until the state is saved whole.
    EXPECT_EQ(ring.lost(), 1u);
    // A record is added first so that reset has both a held record and a loss to clear.
    ring.push(1, undoOp::Write, "/q", fsNode{}, "");
    ring.reset();
    EXPECT_EQ(ring.lost(), 0u);
    EXPECT_EQ(ring.size(), 0);
}

TEST(MemFSTest, JournalFullHookRunsOutsideTheLock) {
    auto fs = seeded();
    int calls = 0;
    // Stat takes the tree's read lock, so the hook can only work if the touch that triggered it
    // has released the write lock.
    fs->setJournalFullHook([&] {
        ++calls;
        // The flusher drains, and may read the tree, from inside the hook.
        EXPECT_THAT(fs->Stat("/tmp"), IsOk());
        fs->undo().drainConsume();
    });
    // The seeded tree starts with an empty ring, so touch number kSlots fills it and runs the
    // hook, which empties it. The last ten touches leave ten records, and nothing is overwritten.
    for (int i = 0; i < undoFIFO::kSlots + 10; ++i) ASSERT_THAT(fs->Touch("/tmp"), IsOk());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(fs->undo().size(), 10);
    EXPECT_EQ(fs->undo().lost(), 0u);
}

}  // namespace
}  // namespace zelko::svc
