/*
 * Drives the disk-backed tree against a real temporary directory and checks its results both
 * through the tree and directly on the host. The fixture gives each test a fresh root with a
 * neighbouring directory outside it, so a test can arrange files and links behind the tree's back,
 * call an operation, then look at names, contents and modes with plain system calls. Exact error
 * texts are part of what is checked, with the host path in some and the tree path in others. The
 * later tests aim links, and finally a racing thread, at the outside directory and then check that
 * it still holds only what the setup put there.
 */
#include "core/svc/fshost/hostfs.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/testing.h"

namespace zelko::svc {
namespace {

using base::testing::HasErrorText;
using base::testing::IsOk;
using base::testing::IsOkAndHolds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

namespace stdfs = std::filesystem;

// The value of a result that must succeed; a failure is reported and gives an empty value.
template <typename T>
T okValue(base::Result<T> r) {
    // ASSERT macros can't be used in a function that returns a value, so the failure is recorded
    // with ADD_FAILURE and the caller goes on with an empty value. This lets the call stand inside
    // an EXPECT_THAT.
    if (!r.ok()) {
        ADD_FAILURE() << "failed with \"" << r.error().Message() << "\"";
        return T{};
    }
    // Releasing from the moved result hands the value out without a copy.
    return std::move(r).release_value();
}

// State shared by the tests: a private directory with the root two levels down in it, the tree
// mounted over that root, and the process umask, which is set for the test and put back
// afterwards.
class HostFSTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/hostfs-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        tmp_ = tmpl;
        // The depth matters: a link directly in the root needs "../../outside" to reach the
        // outside directory, one step up to disk and one more to the temporary directory. Moving
        // the root means changing those link texts.
        root_ = tmp_ + "/disk/root";
        // A fixed umask makes the expected modes independent of the caller's environment. It has
        // to be set before NewHostFS, which already creates directories whose mode is checked.
        oldMask_ = ::umask(022);
        ASSERT_OK_AND_ASSIGN(fs_, NewHostFS("/home/user", root_));
        // Something outside the root that no operation may reach.
        ASSERT_OK(base::MkdirAll(tmp_ + "/outside", 0755));
        // Content and mode are both compared later, so a write or a chmod that got out through a
        // link would show.
        ASSERT_OK(base::WriteFile(tmp_ + "/outside/secret", "secret", 0640));
    }
    void TearDown() override {
        ::umask(oldMask_);
        // The error_code form does not throw on a failed removal, and remove_all deletes links
        // themselves without following them.
        std::error_code ec;
        stdfs::remove_all(tmp_, ec);
    }

    // Joins the text only. The result is a host path and skips the tree's own path checks, which
    // is what the checks behind its back need.
    std::string host(const std::string& rel) const { return root_ + "/" + rel; }
    // Creates or overwrites a file directly on the host, parents included. The ASSERTs inside
    // leave only this helper, so a failure is reported while the calling test runs on.
    void put(const std::string& rel, const std::string& content, mode_t mode = 0644) {
        ASSERT_OK(base::MkdirAll(stdfs::path(host(rel)).parent_path().string(), 0755));
        ASSERT_OK(base::WriteFile(host(rel), content, mode));
        // The umask cuts the mode given at creation, 0664 to 0644 for example, and an existing
        // file keeps its old one. The explicit chmod gives exactly the bits asked for in both
        // cases.
        ASSERT_EQ(::chmod(host(rel).c_str(), mode), 0);
    }
    // The target is stored as given and need not exist, but the directory that will hold the link
    // must already be there.
    void link(const std::string& target, const std::string& rel) {
        ASSERT_EQ(::symlink(target.c_str(), host(rel).c_str()), 0) << rel;
    }
    // Uses lstat, so a link is looked at itself and not its target. The mask drops the file type
    // and keeps the permission, setuid, setgid and sticky bits. When lstat fails the zeroed struct
    // gives 0, beside the reported failure.
    mode_t modeOf(const std::string& path) const {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    // Because of lstat a dangling link counts as existing, which the tests on removed and dangling
    // links depend on.
    bool exists(const std::string& path) const {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    }
    // A read failure comes back as text in angle brackets, so a comparison fails with the cause
    // visible and the test can go on.
    std::string contentOf(const std::string& path) const {
        auto r = base::ReadFile(path);
        return r.ok() ? *r : "<" + r.error().Message() + ">";
    }
    // Names in the host directory, ".put-" temporaries included.
    std::vector<std::string> hostNames(const std::string& dir) const {
        // Directory order is unspecified, so the names are sorted before they are compared with a
        // literal list.
        std::vector<std::string> names;
        for (const auto& e : stdfs::directory_iterator(dir)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string tmp_, root_;
    // The initial value is what TearDown restores if SetUp stops before it has read the real mask.
    mode_t oldMask_ = 022;
    std::shared_ptr<HostFS> fs_;
};

TEST_F(HostFSTest, NewHostFSCleansAndCreates) {
    // The second spelling shows that the prefix is cleaned before it is compared: "//" becomes "/"
    // and is refused the same way.
    EXPECT_THAT(NewHostFS("/", root_), HasErrorText("hostfs: mount prefix must not be /"));
    EXPECT_THAT(NewHostFS("//", root_), HasErrorText("hostfs: mount prefix must not be /"));
    EXPECT_EQ(fs_->prefix(), "/home/user");
    EXPECT_EQ(fs_->diskRoot(), root_);
    // The parent directory did not exist either, so its mode shows that created parents get 0755
    // and not only the root.
    EXPECT_EQ(modeOf(tmp_ + "/disk"), 0755u);

    // Both arguments are cleaned, and mounting over a directory that already exists succeeds.
    ASSERT_OK_AND_ASSIGN(auto slashed, NewHostFS("/home/user/", tmp_ + "/./disk//root/"));
    EXPECT_EQ(slashed->prefix(), "/home/user");
    EXPECT_EQ(slashed->diskRoot(), root_);

    // A relative directory is taken against the working directory.
    char cwd[4096];
    // The working directory belongs to the whole process, so it is saved here and restored before
    // the result is examined. A failed assertion in between would otherwise leave later tests in a
    // directory that TearDown removes.
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(tmp_.c_str()), 0);
    auto relative = NewHostFS("/data", "rel/dir");
    ASSERT_EQ(::chdir(cwd), 0);
    ASSERT_TRUE(relative.ok()) << relative.error().Message();
    // The root was made absolute when the tree was created, so it still names the right directory
    // after the change back.
    EXPECT_EQ((*relative)->diskRoot(), tmp_ + "/rel/dir");
    EXPECT_TRUE(exists(tmp_ + "/rel/dir"));

    // A plain file in the middle of the path stops the creation of parents. The text names the
    // requested directory first and then the part that was in the way.
    put("file", "x");
    EXPECT_THAT(NewHostFS("/x", host("file") + "/sub"),
                HasErrorText("hostfs: mkdir " + host("file") + "/sub: file: mkdir " + host("file") +
                             ": not a directory"));
}

TEST_F(HostFSTest, DiskPathMapsAndRefuses) {
    // An empty error marks a row that must succeed with the wanted path.
    struct Case {
        std::string path, want, error;
    };
    // Dots and doubled slashes are resolved lexically first, so "/home/user/a/../b" maps to b
    // below the root. "/home/userx/a" shares the prefix's letters but not its last component and
    // counts as outside. A path that starts under the mount and climbs out, as "/home/user/.."
    // does, gets the escape text instead of the outside one.
    const std::vector<Case> cases = {
        {"/home/user", root_, ""},
        {"/home/user/", root_, ""},
        {"/home/user/a//b", root_ + "/a/b", ""},
        {"/home/user/a/../b", root_ + "/b", ""},
        {"/home/user/a/..", root_, ""},
        {"/home/userx/a", "", "path outside mount /home/user: /home/userx/a"},
        {"/tmp/a", "", "path outside mount /home/user: /tmp/a"},
        {"/home", "", "path outside mount /home/user: /home"},
        {"/home/user/../../x", "", "path escapes hostfs root"},
        {"/home/user/..", "", "path escapes hostfs root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.error.empty()) {
            EXPECT_THAT(fs_->diskPath(c.path), IsOkAndHolds(c.want));
        } else {
            EXPECT_THAT(fs_->diskPath(c.path), HasErrorText(c.error));
        }
    }
}

TEST_F(HostFSTest, PermissionTexts) {
    // An empty error marks a row that must parse. The mode is unused in the other rows.
    struct Case {
        std::string perm;
        mode_t mode;
        std::string error;
    };
    // Each group of three letters is one octal digit: "rwxr-x---" is 7, 5, 0. The length is
    // checked before the letters and counts bytes. The last row has seven letters and one two-byte
    // character, nine bytes in all, so it passes the length check and fails on the character,
    // which the error quotes whole.
    const std::vector<Case> cases = {
        {"rwxr-xr-x", 0755, ""},
        {"rwxr-x---", 0750, ""},
        {"xxxxxxxxx", 0777, ""},
        {"---------", 0, ""},
        {"rw-------", 0600, ""},
        {"rwxr-xr-", 0, "invalid perm: \"rwxr-xr-\""},
        {"", 0, "invalid perm: \"\""},
        {"rwxr-xr-xx", 0, "invalid perm: \"rwxr-xr-xx\""},
        {"rwxr-xrqx", 0, "invalid perm char: q"},
        {"rwxr-xr\xc3\xa9", 0, "invalid perm char: \xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.perm);
        if (c.error.empty()) {
            EXPECT_THAT(parsePerm(c.perm), IsOkAndHolds(c.mode));
            if (c.perm.find('x') == 0) continue;  // "xxx..." does not read back as itself
            EXPECT_EQ(formatMode(c.mode), c.perm);
        } else {
            EXPECT_THAT(parsePerm(c.perm), HasErrorText(c.error));
        }
    }
    // File type and setuid bit are ignored: of 04751 only 0751 is formatted, 7 as "rwx", 5 as
    // "r-x" and 1 as "--x".
    EXPECT_EQ(formatMode(S_IFREG | 04751), "rwxr-x--x");

    put("f", "x");
    ASSERT_OK(fs_->Chmod("/home/user/f", "rwxr-x---"));
    EXPECT_EQ(modeOf(host("f")), 0750u);
    // The text is rejected before the file is touched, so the earlier 0750 must still stand.
    EXPECT_THAT(fs_->Chmod("/home/user/f", "rwx"), HasErrorText("invalid perm: \"rwx\""));
    EXPECT_EQ(modeOf(host("f")), 0750u);
    // Chmod follows a link inside the root.
    link("f", "lf");
    ASSERT_OK(fs_->Chmod("/home/user/lf", "rw-r-----"));
    // The mode is read from the target, because lstat on the link would not show the change.
    EXPECT_EQ(modeOf(host("f")), 0640u);
}

// Every failure of every operation, byte for byte.
TEST_F(HostFSTest, ErrorTexts) {
    // The cases below share these two entries and are all meant to fail, so their order does not
    // matter. The checks at the end depend on both being unchanged.
    put("f", "data");
    put("d/inner", "x");
    const std::string R = root_;
    struct Case {
        std::string name;
        std::function<base::Result<void>()> run;
        std::string want;
    };
    // Operations return different value types. This keeps only the error or success, so that all
    // of them fit the one signature in the table.
    auto v = [](auto r) -> base::Result<void> {
        if (!r.ok()) return r.error();
        return {};
    };
    auto& fs = *fs_;
    // Conditions the tree detects itself, such as "is a directory", name the tree path, while
    // failed system calls name the host path. Which call is named is fixed too: a missing entry
    // gives "lstat" from ReadFile but "stat" from ReadDir. "/home/user/d/.." cleans to the mount
    // root and is refused just like the root itself. Writing over a directory gets as far as the
    // rename, so that text contains the temporary's name.
    const std::vector<Case> cases = {
        {"stat missing", [&] { return v(fs.Stat("/home/user/missing")); },
         "lstat " + R + "/missing: no such file or directory"},
        {"stat below a file", [&] { return v(fs.Stat("/home/user/f/x")); },
         "lstat " + R + "/f/x: not a directory"},
        {"read missing", [&] { return v(fs.ReadFile("/home/user/missing")); },
         "lstat " + R + "/missing: no such file or directory"},
        {"read directory", [&] { return v(fs.ReadFile("/home/user/d")); },
         "is a directory: /home/user/d"},
        {"readdir file", [&] { return v(fs.ReadDir("/home/user/f")); },
         "not a directory: /home/user/f"},
        {"readdir missing", [&] { return v(fs.ReadDir("/home/user/missing")); },
         "stat " + R + "/missing: no such file or directory"},
        {"readlink file", [&] { return v(fs.Readlink("/home/user/f")); },
         "not a symlink: /home/user/f"},
        {"readlink missing", [&] { return v(fs.Readlink("/home/user/missing")); },
         "lstat " + R + "/missing: no such file or directory"},
        {"remove root", [&] { return fs.Remove("/home/user"); }, "cannot remove mount root"},
        {"remove root dot", [&] { return fs.Remove("/home/user/d/.."); },
         "cannot remove mount root"},
        {"remove missing", [&] { return fs.Remove("/home/user/missing"); },
         "lstat " + R + "/missing: no such file or directory"},
        {"symlink over file", [&] { return fs.Symlink("x", "/home/user/f"); },
         "already exists: /home/user/f"},
        {"symlink below file", [&] { return fs.Symlink("x", "/home/user/f/l"); },
         "lstat " + R + "/f/l: not a directory"},
        {"copy out of mount", [&] { return fs.Copy("/home/user/f", "/tmp/a"); },
         "path outside mount /home/user: /tmp/a"},
        {"copy missing", [&] { return fs.Copy("/home/user/missing", "/home/user/b"); },
         "stat " + R + "/missing: no such file or directory"},
        {"copy into itself", [&] { return fs.Copy("/home/user/d", "/home/user/d/sub"); },
         "cannot copy a directory into itself: /home/user/d/sub"},
        {"copy root", [&] { return fs.Copy("/home/user", "/home/user/backup"); },
         "cannot copy a directory into itself: /home/user/backup"},
        {"copy onto itself", [&] { return fs.Copy("/home/user/f", "/home/user/f"); },
         "copy " + R + "/f " + R + "/f: invalid argument"},
        {"move out of mount", [&] { return fs.Move("/home/user/f", "/home/other/f"); },
         "path outside mount /home/user: /home/other/f"},
        {"move missing", [&] { return fs.Move("/home/user/missing", "/home/user/b"); },
         "rename " + R + "/missing " + R + "/b: no such file or directory"},
        {"link missing", [&] { return fs.Link("/home/user/missing", "/home/user/new"); },
         "link " + R + "/missing " + R + "/new: no such file or directory"},
        {"link over file", [&] { return fs.Link("/home/user/d/inner", "/home/user/f"); },
         "link " + R + "/d/inner " + R + "/f: file exists"},
        {"mkdir over file", [&] { return fs.Mkdir("/home/user/f"); },
         "mkdir " + R + "/f: not a directory"},
        {"write below file", [&] { return fs.WriteFile("/home/user/f/x", "y", false); },
         "mkdir " + R + "/f: not a directory"},
        {"write directory", [&] { return fs.WriteFile("/home/user/d", "y", false); },
         "rename " + R + "/.put-N " + R + "/d: is a directory"},
        {"append directory", [&] { return fs.WriteFile("/home/user/d", "y", true); },
         "open " + R + "/d: is a directory"},
        {"chmod missing", [&] { return fs.Chmod("/home/user/missing", "rwxrwxrwx"); },
         "chmod " + R + "/missing: no such file or directory"},
        {"chmod bad char", [&] { return fs.Chmod("/home/user/f", "rwxrwxrw?"); },
         "invalid perm char: ?"},
        {"touch below file", [&] { return fs.Touch("/home/user/f/x"); },
         "lstat " + R + "/f/x: not a directory"},
        {"find missing", [&] { return v(fs.Find("/home/user/missing", "")); },
         "lstat " + R + "/missing: no such file or directory"},
        {"du outside", [&] { return v(fs.DiskUsage("/home/user/../../etc")); },
         "path escapes hostfs root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base::Result<void> r = c.run();
        // Must stay an ASSERT: reading the error of a result that succeeded would make no sense.
        ASSERT_FALSE(r.ok());
        std::string text = r.error().Message();
        // The temporary's digits are random.
        size_t put = text.find("/.put-");
        // The six characters of "/.put-" are kept and the digits up to the next space become "N",
        // so "/.put-123 " turns into "/.put-N ". This needs a temporary path without spaces, which
        // the fixture's template gives.
        if (put != std::string::npos) {
            size_t end = text.find(' ', put);
            text.replace(put + 6, end - put - 6, "N");
        }
        EXPECT_EQ(text, c.want);
    }
    // Nothing failed on the way changed what was there.
    EXPECT_EQ(contentOf(host("f")), "data");
    // The failed write over a directory had created a temporary here, so the exact list also shows
    // that it was removed.
    EXPECT_EQ(hostNames(root_), (std::vector<std::string>{"d", "f"}));
    EXPECT_EQ(hostNames(host("d")), (std::vector<std::string>{"inner"}));
}

TEST_F(HostFSTest, CopiesTakeRegularFilesOnly) {
    // A FIFO stands for every node without an end: read, it could feed a copy for ever.
    put("f", "data");
    put("d/inner", "x");
    // One FIFO lies directly in the root and one inside a directory, so both a plain copy and a
    // recursive one meet such a node.
    ASSERT_EQ(::mkfifo(host("p").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(host("d/q").c_str(), 0600), 0);
    // A reader, so that the FIFO can be opened for writing.
    base::Fd reader(::open(host("p").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // With O_NONBLOCK the open for reading returns at once though no writer exists, where a
    // blocking open would hang the test.
    ASSERT_TRUE(reader.valid());
    const std::string R = root_;
    struct Case {
        std::string src, dst, want;
    };
    // The FIFO is tried as source, as destination and as an entry found during a recursive copy.
    // The error names the node at fault, so the second row shows the destination and the third the
    // nested path. The vector is not const because a device row may be added.
    std::vector<Case> cases = {
        {"/home/user/p", "/home/user/copy", "copy " + R + "/p: not a regular file"},
        {"/home/user/f", "/home/user/p", "copy " + R + "/p: not a regular file"},
        {"/home/user/d", "/home/user/d2", "copy " + R + "/d/q: not a regular file"},
    };
    // The zero device itself where the process may make device nodes (as root).
    if (::mknod(host("zero").c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0)
        cases.push_back(
            {"/home/user/zero", "/home/user/copy", "copy " + R + "/zero: not a regular file"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src + " " + c.dst);
        auto r = fs_->Copy(c.src, c.dst);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Message(), c.want);
        // The code is compared as well as the text, so callers can tell an unsupported node from
        // an ordinary I/O failure.
        EXPECT_EQ(r.error().Code(), base::ErrorCode::Unsupported);
    }
    EXPECT_FALSE(exists(host("copy")));
    char buf[8];
    // Either outcome of an empty FIFO is accepted: 0 when no writer has it open, -1 when one has
    // but sent nothing. Only a positive count would mean that data had arrived.
    EXPECT_LE(::read(reader.get(), buf, sizeof buf), 0) << "nothing was written into the FIFO";
}

TEST_F(HostFSTest, WholeWritesAndAppends) {
    // A new file written whole is owner-only; its missing parents are made.
    ASSERT_OK(fs_->WriteFile("/home/user/a/b/c.txt", "one", false));
    // Read on the host and not through the tree, so that a mistake shared by the tree's reading
    // and writing could not hide itself.
    EXPECT_EQ(contentOf(host("a/b/c.txt")), "one");
    EXPECT_EQ(modeOf(host("a")), 0755u);
    ASSERT_OK_AND_ASSIGN(StatInfo st, fs_->Stat("/home/user/a/b/c.txt"));
    EXPECT_EQ(st.Perm, "rw-------");

    // A rewrite keeps the file's own mode, exec bits and wider modes included.
    put("run.sh", "old", 0755);
    ASSERT_OK(fs_->WriteFile("/home/user/run.sh", "new", false));
    EXPECT_EQ(contentOf(host("run.sh")), "new");
    EXPECT_EQ(modeOf(host("run.sh")), 0755u);
    // Under the fixture's umask a file created with 0664 would end up as 0644. The check below
    // therefore fails if the replacement merely passes the old mode at creation and does not set
    // it afterwards.
    put("shared", "old", 0664);
    // Empty data is a real write: the file stays and its content goes.
    ASSERT_OK(fs_->WriteFile("/home/user/shared", "", false));
    EXPECT_EQ(contentOf(host("shared")), "");
    EXPECT_EQ(modeOf(host("shared")), 0664u);

    // A whole write replaces a link by a file and leaves the link's target alone.
    link("run.sh", "alias");
    ASSERT_OK(fs_->WriteFile("/home/user/alias", "own", false));
    // symlink_status does not follow links, so this tells a link that was replaced from one that
    // was written through.
    EXPECT_EQ(stdfs::symlink_status(host("alias")).type(), stdfs::file_type::regular);
    EXPECT_EQ(contentOf(host("run.sh")), "new");

    // Appending creates a missing file as rw-r--r--, then adds to it.
    ASSERT_OK(fs_->WriteFile("/home/user/log/x.log", "1\n", true));
    // The second call finds the file in place and must add to it. The mode checked below is the
    // one from creation, and it differs from the 0600 of a whole write.
    ASSERT_OK(fs_->WriteFile("/home/user/log/x.log", "2\n", true));
    EXPECT_EQ(contentOf(host("log/x.log")), "1\n2\n");
    ASSERT_OK_AND_ASSIGN(st, fs_->Stat("/home/user/log/x.log"));
    EXPECT_EQ(st.Perm, "rw-r--r--");
    // An append follows a link inside the root.
    link("log/x.log", "l.log");
    ASSERT_OK(fs_->WriteFile("/home/user/l.log", "3\n", true));
    // The log is read under its own name, which shows that the append went to the target. A whole
    // write would have replaced the link, as with alias above.
    EXPECT_EQ(contentOf(host("log/x.log")), "1\n2\n3\n");

    // No temporary stays behind.
    EXPECT_EQ(hostNames(root_),
              (std::vector<std::string>{"a", "alias", "l.log", "log", "run.sh", "shared"}));
    EXPECT_EQ(hostNames(host("a/b")), (std::vector<std::string>{"c.txt"}));
}

TEST_F(HostFSTest, WriteLeafDurableByHostPath) {
    ASSERT_OK(writeLeafDurable(host("w"), "abc"));
    EXPECT_EQ(contentOf(host("w")), "abc");
    EXPECT_EQ(modeOf(host("w")), 0600u);
    // Unlike WriteFile on the tree this function makes no parents: opening the directory is what
    // fails, before a temporary could exist.
    EXPECT_THAT(writeLeafDurable(host("nodir/w"), "abc"),
                HasErrorText("open " + root_ + "/nodir: no such file or directory"));
    EXPECT_EQ(hostNames(root_), (std::vector<std::string>{"w"}));
}

TEST_F(HostFSTest, StatListAndRead) {
    put("b.txt", "hello", 0640);
    put("a/inner", "x");
    // Links are put in before some of their targets exist: "rel" dangles until sub/c is written
    // below.
    link("a", "dirlink");
    link("sub/c", "rel");
    put("sub/c", "through a link");
    ASSERT_EQ(::chmod(host("a").c_str(), 0750), 0);

    // Entries come sorted by name. Directories report size 0, and a link is no directory even when
    // it names one. Its size is the length of its target text, 1 for "a" and 5 for "sub/c".
    EXPECT_THAT(okValue(fs_->ReadDir("/home/user")),
                ElementsAre(DirEntry{"a", true, 0}, DirEntry{"b.txt", false, 5},
                            DirEntry{"dirlink", false, 1}, DirEntry{"rel", false, 5},
                            DirEntry{"sub", true, 0}));
    // A listing follows a link to a directory; an empty directory is an empty list.
    EXPECT_THAT(okValue(fs_->ReadDir("/home/user/dirlink")),
                ElementsAre(DirEntry{"inner", false, 1}));
    ASSERT_OK(fs_->Mkdir("/home/user/empty"));
    EXPECT_THAT(okValue(fs_->ReadDir("/home/user/empty")), IsEmpty());

    ASSERT_OK_AND_ASSIGN(StatInfo st, fs_->Stat("/home/user/b.txt"));
    EXPECT_EQ(st.Name, "b.txt");
    EXPECT_FALSE(st.IsDir);
    EXPECT_EQ(st.Size, 5);
    EXPECT_EQ(st.Perm, "rw-r-----");
    EXPECT_EQ(st.Owner, "root");
    EXPECT_THAT(st.ModTime, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    ASSERT_OK_AND_ASSIGN(st, fs_->Stat("/home/user/a"));
    // The size of a directory depends on the host file system and the time on the clock, so both
    // are taken from the result itself and only the other fields are really compared.
    EXPECT_EQ(st, (StatInfo{"a", true, st.Size, "rwxr-x---", "root", st.ModTime}));
    // A link is reported as itself.
    ASSERT_OK_AND_ASSIGN(st, fs_->Stat("/home/user/dirlink"));
    EXPECT_EQ(st.Perm, "lrwxrwxrwx");
    EXPECT_FALSE(st.IsDir);
    EXPECT_EQ(st.Size, 1);
    // The mount root is named after the disk root's last part.
    ASSERT_OK_AND_ASSIGN(st, fs_->Stat("/home/user"));
    // The name comes from the last part of root_, not from the "user" of the mount prefix.
    EXPECT_EQ(st.Name, "root");
    EXPECT_TRUE(st.IsDir);

    EXPECT_THAT(fs_->ReadFile("/home/user/b.txt"), IsOkAndHolds(std::string("hello")));
    EXPECT_THAT(fs_->ReadFile("/home/user/rel"), IsOkAndHolds(std::string("through a link")));
    // ReadFile follows the link and then finds a directory. The message still names the path as
    // the caller gave it.
    EXPECT_THAT(fs_->ReadFile("/home/user/dirlink"),
                HasErrorText("is a directory: /home/user/dirlink"));
    // A link in the middle of a path is followed as long as it stays below the root.
    EXPECT_THAT(fs_->ReadFile("/home/user/dirlink/inner"), IsOkAndHolds(std::string("x")));
    EXPECT_THAT(fs_->Readlink("/home/user/rel"), IsOkAndHolds(std::string("sub/c")));
}

TEST_F(HostFSTest, FindAndDiskUsage) {
    put("docs/note.txt", "12345");
    put("docs/old/note.md", "123");
    link("docs/note.txt", "notelink");
    link(tmp_ + "/outside", "out");  // a walk never follows it
    ASSERT_OK(fs_->Mkdir("/home/user/empty"));

    // An empty pattern matches everything, the starting directory included. A directory comes
    // before its content and names are in order, while the links are listed but not entered.
    EXPECT_THAT(okValue(fs_->Find("/home/user", "")),
                ElementsAre("/home/user", "/home/user/docs", "/home/user/docs/note.txt",
                            "/home/user/docs/old", "/home/user/docs/old/note.md",
                            "/home/user/empty", "/home/user/notelink", "/home/user/out"));
    // The pattern is looked for anywhere in an entry's name, so "note" also finds "notelink".
    EXPECT_THAT(okValue(fs_->Find("/home/user", "note")),
                ElementsAre("/home/user/docs/note.txt", "/home/user/docs/old/note.md",
                            "/home/user/notelink"));
    // Only the last component is compared: note.md lies below "old" but is not listed. The
    // starting point itself can match.
    EXPECT_THAT(okValue(fs_->Find("/home/user/docs/old", "old")),
                ElementsAre("/home/user/docs/old"));
    // Matching is case-sensitive.
    EXPECT_THAT(okValue(fs_->Find("/home/user", "Note")), IsEmpty());

    ASSERT_OK_AND_ASSIGN(DiskUsageInfo du, fs_->DiskUsage("/home/user/empty"));
    // The directory asked about counts neither as an entry nor with a size of its own.
    EXPECT_EQ(du.Bytes, 0);
    EXPECT_EQ(du.Files, 0);
    ASSERT_OK_AND_ASSIGN(du, fs_->DiskUsage("/home/user/docs"));
    // 5 bytes of note.txt and 3 of note.md. The three entries are those two files and the
    // directory "old", so directories below the start are counted but add no bytes.
    EXPECT_EQ(du.Bytes, 8);
    EXPECT_EQ(du.Files, 3);
    // Links count with their own size, never their target's.
    const int64_t linkSizes =
        static_cast<int64_t>(std::string("docs/note.txt").size() + (tmp_ + "/outside").size());
    ASSERT_OK_AND_ASSIGN(du, fs_->DiskUsage("/home/user"));
    EXPECT_EQ(du.Bytes, 8 + linkSizes);
    // Seven entries: docs, note.txt, old, note.md, empty and the two links.
    EXPECT_EQ(du.Files, 7);
}

TEST_F(HostFSTest, ChangingOperations) {
    put("a/one", "1", 0640);
    put("a/sub/two", "22", 0700);
    // 0711 differs from the 0755 that new directories get, so the copy below can only show it if
    // the mode was really carried over.
    ASSERT_EQ(::chmod(host("a/sub").c_str(), 0711), 0);

    // Copy: recursive, permission bits kept, parents made.
    ASSERT_OK(fs_->Copy("/home/user/a", "/home/user/x/copy"));
    EXPECT_EQ(contentOf(host("x/copy/one")), "1");
    EXPECT_EQ(contentOf(host("x/copy/sub/two")), "22");
    EXPECT_EQ(modeOf(host("x/copy/one")), 0640u);
    EXPECT_EQ(modeOf(host("x/copy/sub")), 0711u);
    EXPECT_EQ(modeOf(host("x/copy/sub/two")), 0700u);
    // A file copied over an existing one keeps the destination's mode.
    put("dst", "long old content", 0604);
    ASSERT_OK(fs_->Copy("/home/user/a/one", "/home/user/dst"));
    EXPECT_EQ(contentOf(host("dst")), "1");
    EXPECT_EQ(modeOf(host("dst")), 0604u);

    // Move makes the destination's parents.
    ASSERT_OK(fs_->Move("/home/user/x/copy", "/home/user/y/z/moved"));
    EXPECT_FALSE(exists(host("x/copy")));
    EXPECT_EQ(contentOf(host("y/z/moved/sub/two")), "22");

    // A hard link shares the inode; a hard link to a link links the link.
    ASSERT_OK(fs_->Link("/home/user/a/one", "/home/user/h/one"));
    // A count of two proves a second name for the same inode and rules out a copy.
    EXPECT_EQ(stdfs::hard_link_count(host("a/one")), 2u);
    link("missing-target", "dangling");
    // The target does not exist, so this could not succeed if the source link were followed.
    ASSERT_OK(fs_->Link("/home/user/dangling", "/home/user/dangling2"));
    EXPECT_EQ(stdfs::read_symlink(host("dangling2")), "missing-target");

    // Symlink keeps its target text unchanged and makes parents.
    ASSERT_OK(fs_->Symlink("../a/one", "/home/user/s/l"));
    EXPECT_THAT(fs_->Readlink("/home/user/s/l"), IsOkAndHolds(std::string("../a/one")));
    EXPECT_THAT(fs_->ReadFile("/home/user/s/l"), IsOkAndHolds(std::string("1")));
    // A dangling link occupies its name: existence is judged without following it.
    EXPECT_THAT(fs_->Symlink("x", "/home/user/dangling"),
                HasErrorText("already exists: /home/user/dangling"));

    // Touch creates an empty rw-r--r-- file with its parents, and refreshes an old one.
    ASSERT_OK(fs_->Touch("/home/user/t/new"));
    EXPECT_EQ(contentOf(host("t/new")), "");
    EXPECT_EQ(modeOf(host("t/new")), 0644u);
    // Access and modification time are both set to 1000 seconds after the epoch, far enough back
    // that a refreshed time is certain to be greater.
    const struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, host("a/one").c_str(), old, 0), 0);
    ASSERT_OK(fs_->Touch("/home/user/a/one"));
    struct stat st {};
    ASSERT_EQ(::stat(host("a/one").c_str(), &st), 0);
    EXPECT_GT(st.st_mtim.tv_sec, 1000);
    // An existing file only gets new times; its content must not be cut.
    EXPECT_EQ(contentOf(host("a/one")), "1");

    // Mkdir makes parents and accepts an existing directory.
    ASSERT_OK(fs_->Mkdir("/home/user/m/n/o"));
    // The repeat must succeed as well, since an existing directory is no error.
    ASSERT_OK(fs_->Mkdir("/home/user/m/n/o"));
    EXPECT_EQ(modeOf(host("m/n/o")), 0755u);

    // Remove: a directory with everything below, a file, a dangling link.
    ASSERT_OK(fs_->Remove("/home/user/y"));
    EXPECT_FALSE(exists(host("y")));
    ASSERT_OK(fs_->Remove("/home/user/h/one"));
    // Removing one hard link takes away a name only; the inode lives on under the other.
    EXPECT_TRUE(exists(host("a/one")));
    ASSERT_OK(fs_->Remove("/home/user/dangling"));
    EXPECT_FALSE(exists(host("dangling")));
    // A link to a directory goes alone, its target stays.
    link("a", "alink");
    // If the link were followed, the whole of "a" would be deleted.
    ASSERT_OK(fs_->Remove("/home/user/alink"));
    EXPECT_FALSE(exists(host("alink")));
    EXPECT_TRUE(exists(host("a/sub/two")));
}

TEST_F(HostFSTest, DefaultProfile) {
    ASSERT_OK(fs_->EnsureDefaultProfile());
    // The exact bytes matter, including the newline after the second line.
    EXPECT_EQ(contentOf(host(".profile")), "export PS1='$ '\nexport PATH=/bin:/usr/bin\n");
    EXPECT_EQ(modeOf(host(".profile")), 0644u);

    // Content and mode both differ from the default, so a rewrite would show in either.
    put(".profile", "mine\n", 0600);
    ASSERT_OK(fs_->EnsureDefaultProfile());
    EXPECT_EQ(contentOf(host(".profile")), "mine\n");
    EXPECT_EQ(modeOf(host(".profile")), 0600u);
    // A link, even a dangling one, counts as a profile: nothing is written through it.
    ASSERT_EQ(::unlink(host(".profile").c_str()), 0);
    // The target is deliberately missing: opening it for creation through the link would make a
    // new file outside, which the next check would find.
    link(tmp_ + "/outside/profile", ".profile");
    ASSERT_OK(fs_->EnsureDefaultProfile());
    EXPECT_FALSE(exists(tmp_ + "/outside/profile"));
}

// No link, wherever it stands and however it was made, lets an operation leave the root.
TEST_F(HostFSTest, LinksNeverLeadOut) {
    const std::string outside = tmp_ + "/outside";
    // The four links cover the different shapes of an escape. The last begins with the root's own
    // path and then climbs out, so comparing the start of the target text would not be enough to
    // catch it.
    link("../../outside/secret", "rel");     // relative, up and out
    link(outside + "/secret", "abs");        // absolute
    link("../../outside", "dir");            // a directory part
    link(root_ + "/../../outside", "abs2");  // absolute, naming the root's surroundings
    const std::string kEscape = "symlink escapes hostfs root";
    struct Case {
        std::string name;
        std::function<base::Result<void>()> run;
    };
    auto v = [](auto r) -> base::Result<void> {
        if (!r.ok()) return r.error();
        return {};
    };
    auto& fs = *fs_;
    // Some rows have the link as the last component and use operations that follow it, others have
    // it as a directory on the way. For a directory part even operations that don't follow a final
    // link, such as Stat, Readlink and Remove, must refuse.
    const std::vector<Case> cases = {
        {"read relative", [&] { return v(fs.ReadFile("/home/user/rel")); }},
        {"read absolute", [&] { return v(fs.ReadFile("/home/user/abs")); }},
        {"read through dir", [&] { return v(fs.ReadFile("/home/user/dir/secret")); }},
        {"stat through dir", [&] { return v(fs.Stat("/home/user/dir/secret")); }},
        {"readdir link", [&] { return v(fs.ReadDir("/home/user/dir")); }},
        {"readdir absolute", [&] { return v(fs.ReadDir("/home/user/abs2")); }},
        {"readlink through dir", [&] { return v(fs.Readlink("/home/user/dir/secret")); }},
        {"find below dir", [&] { return v(fs.Find("/home/user/dir/secret", "")); }},
        {"du below dir", [&] { return v(fs.DiskUsage("/home/user/dir/secret")); }},
        {"write through dir", [&] { return fs.WriteFile("/home/user/dir/new", "x", false); }},
        {"write deep through dir", [&] { return fs.WriteFile("/home/user/dir/a/b", "x", false); }},
        {"append through link", [&] { return fs.WriteFile("/home/user/rel", "x", true); }},
        {"append through dir", [&] { return fs.WriteFile("/home/user/dir/secret", "x", true); }},
        {"chmod link", [&] { return fs.Chmod("/home/user/abs", "rwxrwxrwx"); }},
        {"chmod through dir", [&] { return fs.Chmod("/home/user/dir/secret", "rwxrwxrwx"); }},
        {"touch link", [&] { return fs.Touch("/home/user/rel"); }},
        {"touch through dir", [&] { return fs.Touch("/home/user/dir/new"); }},
        {"mkdir through dir", [&] { return fs.Mkdir("/home/user/dir/newdir"); }},
        {"remove through dir", [&] { return fs.Remove("/home/user/dir/secret"); }},
        {"move from dir", [&] { return fs.Move("/home/user/dir/secret", "/home/user/got"); }},
        {"move into dir", [&] { return fs.Move("/home/user/rel", "/home/user/dir/moved"); }},
        {"copy source link", [&] { return fs.Copy("/home/user/abs", "/home/user/got"); }},
        {"copy into dir", [&] { return fs.Copy("/home/user/rel", "/home/user/dir/got"); }},
        {"link from dir", [&] { return fs.Link("/home/user/dir/secret", "/home/user/got"); }},
        {"link into dir", [&] { return fs.Link("/home/user/rel", "/home/user/dir/l"); }},
        {"symlink into dir", [&] { return fs.Symlink("x", "/home/user/dir/l"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One text for all operations, with no path and no system call in it, whichever way the
        // link was met.
        EXPECT_THAT(c.run(), HasErrorText(kEscape));
    }
    // Outside stayed as it was.
    EXPECT_EQ(hostNames(outside), (std::vector<std::string>{"secret"}));
    EXPECT_EQ(contentOf(outside + "/secret"), "secret");
    // Shows that neither the chmod through the link nor the one through the directory reached the
    // file.
    EXPECT_EQ(modeOf(outside + "/secret"), 0640u);
    EXPECT_FALSE(exists(root_ + "/got"));

    // The links themselves are still handled as links: stat, read, remove.
    ASSERT_OK_AND_ASSIGN(StatInfo st, fs.Stat("/home/user/rel"));
    EXPECT_EQ(st.Perm, "lrwxrwxrwx");
    // Readlink gives the target text even where following it is refused, since nothing outside is
    // opened for that.
    EXPECT_THAT(fs.Readlink("/home/user/abs"), IsOkAndHolds(outside + "/secret"));
    // A whole write replaces the link by a file, never writing through it.
    ASSERT_OK(fs.WriteFile("/home/user/abs", "mine", false));
    // Checked together with the unchanged secret below: the data has to be in the root and not at
    // the link's old target.
    EXPECT_EQ(contentOf(host("abs")), "mine");
    ASSERT_OK(fs.Remove("/home/user/rel"));
    EXPECT_FALSE(exists(host("rel")));
    EXPECT_EQ(contentOf(outside + "/secret"), "secret");
}

TEST_F(HostFSTest, AbsoluteLinkNamingTreePath) {
    // The target is a host path: /home/user/x on the host, not the tree's /home/user/x.
    put("x", "inside");
    // Symlink accepts any target text. The refusal comes only when something follows the link.
    ASSERT_OK(fs_->Symlink("/home/user/x", "/home/user/l"));
    EXPECT_THAT(fs_->ReadFile("/home/user/l"), HasErrorText("symlink escapes hostfs root"));
}

TEST_F(HostFSTest, WalksDoNotLeave) {
    const std::string outside = tmp_ + "/outside";
    put("tree/a", "a");
    // This link lies one directory deeper than those in the test before, hence three steps up.
    link("../../../outside", "tree/out");
    link("a", "tree/in");

    EXPECT_THAT(fs_->Copy("/home/user/tree", "/home/user/copy"),
                HasErrorText("symlink escapes hostfs root"));
    // The entries before the link were copied; nothing from outside was.
    EXPECT_EQ(contentOf(host("copy/a")), "a");
    EXPECT_FALSE(exists(host("copy/out")));

    // A link inside the root is copied as what it names.
    ASSERT_EQ(::unlink(host("tree/out").c_str()), 0);
    ASSERT_OK(fs_->Copy("/home/user/tree", "/home/user/copy2"));
    EXPECT_EQ(contentOf(host("copy2/in")), "a");
    EXPECT_EQ(stdfs::symlink_status(host("copy2/in")).type(), stdfs::file_type::regular);

    // Removing a tree removes the links in it, never what they name.
    link(outside, "tree/out");
    // The tree again holds a link to the outside and one to its own file, so a removal that
    // followed links would delete the secret.
    ASSERT_OK(fs_->Remove("/home/user/tree"));
    EXPECT_FALSE(exists(host("tree")));
    EXPECT_EQ(contentOf(outside + "/secret"), "secret");
}

TEST_F(HostFSTest, DirectorySwappedForLink) {
    const std::string outside = tmp_ + "/outside";
    put("d/file", "mine");
    // The listing before the swap shows that the directory is usable and gives the tree a chance
    // to remember it. The refusals afterwards show that paths are resolved anew.
    ASSERT_OK_AND_ASSIGN(auto entries, fs_->ReadDir("/home/user/d"));
    ASSERT_EQ(entries.size(), 1u);

    // Between two operations the directory becomes a link to the outside.
    stdfs::remove_all(host("d"));
    link(outside, "d");
    EXPECT_THAT(fs_->ReadDir("/home/user/d"), HasErrorText("symlink escapes hostfs root"));
    EXPECT_THAT(fs_->WriteFile("/home/user/d/file", "x", false),
                HasErrorText("symlink escapes hostfs root"));
    EXPECT_THAT(fs_->Remove("/home/user/d/secret"), HasErrorText("symlink escapes hostfs root"));
    EXPECT_EQ(hostNames(outside), (std::vector<std::string>{"secret"}));

    // A walk starting at the link reports the link alone.
    EXPECT_THAT(okValue(fs_->Find("/home/user/d", "")), ElementsAre("/home/user/d"));
}

// The directory and a link to the outside trade places while writes run: the check and the
// use cannot be split, so nothing ever lands outside.
TEST_F(HostFSTest, SwapRaceStaysInside) {
    const std::string outside = tmp_ + "/outside";
    ASSERT_OK(fs_->Mkdir("/home/user/d"));
    // The link needs its own name in the root, because the exchange swaps two existing entries.
    link(outside, "alt");
    std::atomic<bool> stop{false};
    // RENAME_EXCHANGE swaps both names in one atomic step, so "d" exists at every moment, now as
    // directory, now as link. With two plain renames it would be missing in between and the writes
    // would fail for another reason.
    std::thread swapper([&] {
        while (!stop.load())
            ::renameat2(AT_FDCWD, host("d").c_str(), AT_FDCWD, host("alt").c_str(),
                        RENAME_EXCHANGE);
    });
    // Even rounds append and odd ones write whole, so both ways of writing meet the swap. Only
    // EXPECT is used in the loop, since leaving the test here would destroy a thread that is still
    // running.
    for (int i = 0; i < 300; ++i) {
        auto wrote = fs_->WriteFile("/home/user/d/f", "x", i % 2 == 0);
        if (!wrote.ok()) {
            // A write may succeed, when it met the directory, or be refused with this text.
            // Anything else is a failure of the test.
            EXPECT_EQ(wrote.error().Message(), "symlink escapes hostfs root");
        }
        (void)fs_->Touch("/home/user/d/t");
        (void)fs_->Mkdir("/home/user/d/m");
        (void)fs_->Symlink("x", "/home/user/d/s");
    }
    // The thread is stopped and joined before the outside is listed, so that nothing moves during
    // the check or during the cleanup.
    stop.store(true);
    swapper.join();
    // None of the names f, t, m and s may have appeared. The outcomes of the individual calls
    // depend on timing, but this holds for each interleaving.
    EXPECT_EQ(hostNames(outside), (std::vector<std::string>{"secret"}));
}

}  // namespace
}  // namespace zelko::svc
