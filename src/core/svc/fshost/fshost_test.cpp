/*
 * Exercises the filesystem service by sending it request messages and comparing the replies. A
 * request is an operation ordinal plus raw JSON. The host picks a tree by path, and the reply
 * carries either a success ordinal with JSON data, or ordinal 0 with an error text. The tests
 * cover the built-in root tree, routing between mounted trees, a disk-backed and a kernel-backed
 * mount, replacement of the root tree, and the typed client. Within a test the requests share one
 * host, so later expectations depend on the state that earlier requests left behind.
 */
#include "core/svc/fshost/fshost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "base/testing.h"
#include "core/kernel/kernel.h"
#include "core/svc/fshost/client.h"
#include "core/svc/fshost/hostfs.h"
#include "core/svc/fshost/ops.h"
#include "core/svc/procfs/procfs.h"
#include "core/svc/svc_testing.h"

namespace zelko::svc {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Hands one request straight to the host's handler and returns its reply. TxID and the other
// fields keep their defaults, which the first test relies on when it expects TxID 0 back.
Msg call(FsHost& host, uint32_t op, std::string data) {
    Msg m;
    m.Ordinal = op;
    // The text is wrapped as raw JSON instead of being marshalled, so a case can send an empty or
    // malformed argument and see how the handler rejects it.
    m.Data = base::json::RawJSON(std::move(data));
    return host.Handle(std::move(m));
}

// A tree that records which paths reached it and answers every read with its own name.
class recordingFS final : public VFS {
  public:
    explicit recordingFS(std::string name) : name_(std::move(name)) {}
    // Holds one entry per call, in call order. Single-path calls store the path, two-path calls
    // "from>to", and writes "path=data", so one string comparison checks both arguments.
    std::vector<std::string> seen;

    base::Result<void> Chmod(std::string_view p, std::string_view) override { return note(p); }
    base::Result<void> Copy(std::string_view s, std::string_view d) override {
        return note(std::string(s) + ">" + std::string(d));
    }
    base::Result<DiskUsageInfo> DiskUsage(std::string_view p) override {
        (void)note(p);
        // Fixed numbers that no real content backs. Seeing 7 bytes and 2 files in a reply proves
        // the answer came from this tree.
        return DiskUsageInfo{7, 2};
    }
    base::Result<std::vector<std::string>> Find(std::string_view p, std::string_view) override {
        (void)note(p);
        return std::vector<std::string>{};
    }
    base::Result<void> Link(std::string_view s, std::string_view d) override {
        return note(std::string(s) + ">" + std::string(d));
    }
    base::Result<void> Mkdir(std::string_view p) override { return note(p); }
    base::Result<void> Move(std::string_view s, std::string_view d) override {
        return note(std::string(s) + ">" + std::string(d));
    }
    base::Result<std::vector<DirEntry>> ReadDir(std::string_view p) override {
        (void)note(p);
        return std::vector<DirEntry>{};
    }
    base::Result<std::string> ReadFile(std::string_view p) override {
        (void)note(p);
        // Returning the tree's name as file content lets a routing test tell from the reply alone
        // which mount served the read.
        return name_;
    }
    base::Result<std::string> Readlink(std::string_view p) override {
        (void)note(p);
        return name_;
    }
    base::Result<void> Remove(std::string_view p) override { return note(p); }
    base::Result<StatInfo> Stat(std::string_view p) override {
        (void)note(p);
        return StatInfo{name_, true, 0, "r-xr-xr-x", "root", "now"};
    }
    base::Result<void> Symlink(std::string_view t, std::string_view l) override {
        return note(std::string(t) + ">" + std::string(l));
    }
    base::Result<void> Touch(std::string_view p) override { return note(p); }
    // The append flag is not recorded, so a plain write and an append leave the same entry.
    base::Result<void> WriteFile(std::string_view p, std::string_view d, bool) override {
        return note(std::string(p) + "=" + std::string(d));
    }

  private:
    // Reports success whatever it is given, which lets the operations without a result record and
    // return in one statement.
    base::Result<void> note(std::string_view what) {
        // Builds an owned string, because the view may point into a temporary such as the joined
        // "from>to" text, which is gone once the call returns.
        seen.emplace_back(what);
        return {};
    }
    std::string name_;
};

// Runs the operations on a host without mounts, so every path lands in the root tree.
TEST(FsHostTest, OperationsOverTheRootTree) {
    struct Case {
        uint32_t op;
        const char* data;
        uint32_t wantOp;   // 0: a failure
        const char* want;  // Data on success, Err on failure
    };
    // The rows are a script and their order matters. Writing "hi" and then appending "!" gives the
    // later read "hi!"; the refused base64 write to /tmp/c is followed by a stat showing that no
    // file was created. Repeated and trailing slashes are cleaned, but ".." is not resolved:
    // /etc/../etc/hostname is looked up as it stands and not found. DiskUsage of /tmp/d gives 2
    // files because this tree counts the directory itself along with t. Empty listings and
    // searches come back as null here.
    const Case cases[] = {
        {ops::fshost::kReadFile, R"("/etc/hostname")", 101, R"("zelko")"},
        {ops::fshost::kReadFile, R"("etc/hostname")", 101, R"("zelko")"},
        {ops::fshost::kReadFile, R"("//etc//hostname/")", 101, R"("zelko")"},
        {ops::fshost::kReadFile, R"("/etc/../etc/hostname")", 0, "not found: /etc/../etc/hostname"},
        {ops::fshost::kReadFile, "", 0, "malformed argument: unexpected end of JSON input"},
        {ops::fshost::kReadBinary, R"("/etc/hostname")", 115, R"("emVsa28=")"},
        {ops::fshost::kWriteFile, R"({"path":"/tmp/a","content":"hi"})", 102, ""},
        {ops::fshost::kWriteFile, R"({"path":"/tmp/a","content":"!","append":true})", 102, ""},
        {ops::fshost::kWriteFile, R"({"path":"/tmp/new","content":"x","append":true})", 102, ""},
        {ops::fshost::kReadFile, R"("/tmp/a")", 101, R"("hi!")"},
        {ops::fshost::kWriteFile, R"({"path":"/nope/a","content":"x"})", 0,
         "parent directory not found: /nope"},
        {ops::fshost::kWriteBinary, R"({"path":"/tmp/b","content":"AP8="})", 116, ""},
        {ops::fshost::kReadBinary, R"("/tmp/b")", 115, R"("AP8=")"},
        {ops::fshost::kWriteBinary, R"({"path":"/tmp/c","content":"%%%"})", 0,
         "invalid base64 content: illegal base64 data at input byte 0"},
        {ops::fshost::kStat, R"("/tmp/c")", 0, "not found: /tmp/c"},
        {ops::fshost::kMkdir, R"("/tmp/d")", 103, ""},
        {ops::fshost::kReadDir, R"("/tmp/d")", 100, "null"},
        {ops::fshost::kReadDir, R"("/missing")", 0, "not a directory: /missing"},
        {ops::fshost::kReadDir, R"("/etc/hostname")", 0, "not a directory: /etc/hostname"},
        {ops::fshost::kFind, R"({"path":"/tmp","pattern":"zzz"})", 110, "null"},
        {ops::fshost::kFind, R"({"path":"/tmp","pattern":"d"})", 110, R"(["/tmp/d"])"},
        {ops::fshost::kTouch, R"("/tmp/d/t")", 109, ""},
        {ops::fshost::kDiskUsage, R"("/tmp/d")", 108, R"({"bytes":0,"files":2})"},
        {ops::fshost::kChmod, R"({"path":"/tmp/a","perm":"rwx------"})", 111, ""},
        {ops::fshost::kSymlink, R"({"target":"/tmp/a","link":"/tmp/l"})", 112, ""},
        {ops::fshost::kReadlink, R"("/tmp/l")", 113, R"("/tmp/a")"},
        {ops::fshost::kLink, R"({"src":"/tmp/a","dst":"/tmp/h"})", 114, ""},
        {ops::fshost::kCopy, R"({"src":"/tmp/d","dst":"/tmp/e"})", 107, ""},
        {ops::fshost::kMove, R"({"src":"/tmp/e","dst":"/tmp/f"})", 106, ""},
        {ops::fshost::kMove, R"({"src":"/tmp/f","dst":"/tmp/f/g"})", 0,
         "cannot move into its own subtree: /tmp/f/g"},
        {ops::fshost::kRemove, R"("/tmp/f")", 104, ""},
        {ops::fshost::kRemove, R"("/tmp/f")", 0, "not found: /tmp/f"},
        {99, "", 0, "unknown fs operation"},
        {119, R"("/")", 0, "unknown fs operation"},
    };
    // Created once outside the loop; a fresh host per row would lose the files that later rows
    // read, move and remove.
    auto host = NewFsHost();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.op) + " " + c.data);
        Msg r = call(*host, c.op, c.data);
        EXPECT_EQ(r.Ordinal, c.wantOp);
        // Code stays 0 for refused operations too; a failure shows in ordinal 0 and the Err text.
        EXPECT_EQ(r.Code, 0);
        EXPECT_EQ(r.TxID, 0u);
        if (c.wantOp == 0) {
            EXPECT_EQ(r.Err, c.want);
            EXPECT_EQ(r.Data.str(), "");
        } else {
            EXPECT_EQ(r.Err, "");
            EXPECT_EQ(r.Data.str(), c.want);
        }
    }
    // Looks at what the table left behind: 3 bytes from "hi" plus "!", and the permissions set by
    // the chmod row. The comparison stops after perm, leaving the remaining fields open.
    Msg st = call(*host, ops::fshost::kStat, R"("/tmp/a")");
    EXPECT_THAT(st.Data.str(),
                StartsWith(R"({"name":"a","is_dir":false,"size":3,"perm":"rwx------",)"));
}

TEST(FsHostTest, RoutesByTheDeepestMount) {
    auto host = NewFsHost();
    auto data = std::make_shared<recordingFS>("data");
    auto home = std::make_shared<recordingFS>("home");
    auto proc = std::make_shared<recordingFS>("proc");
    // Mounted in a different order from the one expected below, and the next prefix has a trailing
    // slash, so the check covers both sorting and cleaning.
    host->Mount("/home/user", home);
    host->Mount("/zelko-data/", data);
    host->SetProcFS(proc);
    // Longer prefixes come first: 11, 10, 5 and 4 characters. One SetProcFS call accounts for both
    // /proc and /sys.
    EXPECT_THAT(host->mountPrefixes(), ElementsAre("/zelko-data", "/home/user", "/proc", "/sys"));

    struct Case {
        const char* path;
        const char* tree;
    };
    // A prefix counts only at the start of the path, so /zelko-data/home/user/x goes to data
    // although it contains /home/user. The relative path with doubled slashes must be cleaned
    // before it can match home.
    const Case cases[] = {
        {"/proc", "proc"},
        {"/proc/cpuinfo", "proc"},
        {"/sys/kernel/ostype", "proc"},
        {"/zelko-data/home/user/x", "data"},
        {"home/user//notes/", "home"},
        {"/home/user", "home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Msg r =
            call(*host, ops::fshost::kReadFile, base::json::Marshal(std::string(c.path)).value());
        EXPECT_EQ(r.Data.str(), std::string("\"") + c.tree + "\"");
    }
    // Same leading letters, but not below the prefix: the root tree.
    EXPECT_EQ(call(*host, ops::fshost::kReadFile, R"("/system")").Err, "not found: /system");
    EXPECT_EQ(call(*host, ops::fshost::kReadFile, R"("/home/userx")").Err,
              "not found: /home/userx");
    // Cleaned paths reach the tree; a mounted tree's empty listing stays an array.
    EXPECT_EQ(call(*host, ops::fshost::kReadDir, R"("/home/user/")").Data.str(), "[]");
    // The first two entries come from the table's reads and the third from the listing.
    // /home/userx is absent, which confirms that it never reached this tree.
    EXPECT_THAT(home->seen, ElementsAre("/home/user/notes", "/home/user", "/home/user"));

    // Two-path operations go by their source (a symlink by its link) and hand over both
    // paths cleaned, the symlink target unchanged.
    home->seen.clear();
    // The destination /tmp/b lies outside the mount, yet the whole move is handed to home;
    // refusing such a path is up to the mounted tree.
    EXPECT_EQ(call(*host, ops::fshost::kMove, R"({"src":"home/user/a/","dst":"/tmp//b"})").Err, "");
    EXPECT_EQ(
        call(*host, ops::fshost::kSymlink, R"({"target":"../x//y","link":"/home/user/l/"})").Err,
        "");
    EXPECT_EQ(call(*host, ops::fshost::kDiskUsage, R"("/home/user")").Data.str(),
              R"({"bytes":7,"files":2})");
    EXPECT_THAT(home->seen,
                ElementsAre("/home/user/a>/tmp/b", "../x//y>/home/user/l", "/home/user"));

    // A move from the root tree into a mounted prefix stays in the root tree, hidden.
    ASSERT_EQ(
        call(*host, ops::fshost::kMove, R"({"src":"/etc/hostname","dst":"/home/user/h"})").Err, "");
    // Reads the root tree directly, bypassing the routing, to show that the file arrived there.
    // The next request asks the host for the same path and gets the mounted tree's answer instead.
    EXPECT_EQ(host->root().ReadFile("/home/user/h").value(), "zelko");
    EXPECT_EQ(call(*host, ops::fshost::kReadFile, R"("/home/user/h")").Data.str(), R"("home")");

    // Export covers the root tree only.
    Msg exp = call(*host, ops::fshost::kExport, "garbage");
    // The request's argument was not valid JSON, and the export still succeeds, so the argument
    // plays no part.
    EXPECT_EQ(exp.Ordinal, 117u);
    EXPECT_EQ(exp.Data.str().find("/proc/cpuinfo"), std::string::npos);
    EXPECT_NE(exp.Data.str().find(R"("/home/user/h":)"), std::string::npos);

    // After sealing, a further mount is ignored without an error, and the prefix list stays as it
    // was.
    host->Seal();
    host->Mount("/tmp", std::make_shared<recordingFS>("late"));
    EXPECT_THAT(host->mountPrefixes(), ElementsAre("/zelko-data", "/home/user", "/proc", "/sys"));
}

// Uses a real directory and a booted kernel in place of recording trees, so the replies carry the
// errors those trees produce themselves.
TEST(FsHostTest, OperationsReachTheMountedTrees) {
    // Must be a writable array, since mkdtemp replaces the X characters in place; dir is copied
    // from it afterwards.
    char tmpl[] = "/tmp/zelko-fshost-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    auto host = NewFsHost();
    // The home directory does not exist yet; NewHostFS creates it along with any missing parents.
    auto home = NewHostFS("/home/user", dir + "/home");
    ASSERT_TRUE(home.ok());
    host->Mount("/home/user", std::move(home).release_value());
    auto k = kernel::Boot();
    host->SetProcFS(NewProcFS(*k.kernel, k.root));

    struct Case {
        uint32_t op;
        const char* data;
        uint32_t wantOp;
        const char* want;
    };
    // Writing a/n.txt also creates the directory a. The move is routed by its source to the disk
    // mount, whose diskPath refuses /tmp/n.txt for lying outside the prefix. Unlike the root tree,
    // both an empty listing and a search without matches give [].
    const Case cases[] = {
        {ops::fshost::kReadDir, R"("/home/user")", 100, "[]"},
        {ops::fshost::kWriteFile, R"({"path":"/home/user/a/n.txt","content":"hi"})", 102, ""},
        {ops::fshost::kReadFile, R"("home/user/a//n.txt")", 101, R"("hi")"},
        {ops::fshost::kFind, R"({"path":"/home/user","pattern":"zz"})", 110, "[]"},
        {ops::fshost::kMove, R"({"src":"/home/user/a/n.txt","dst":"/tmp/n.txt"})", 0,
         "path outside mount /home/user: /tmp/n.txt"},
        {ops::fshost::kRemove, R"("/home/user")", 0, "cannot remove mount root"},
        {ops::fshost::kReadFile, R"("/sys/kernel/ostype")", 101, R"("Zelko\n")"},
        {ops::fshost::kWriteFile, R"({"path":"/proc/x","content":"x"})", 0,
         "read-only file system"},
        {ops::fshost::kReadDir, R"("/proc/net")", 100,
         R"([{"name":"tcp","is_dir":false,"size":110},{"name":"udp","is_dir":false,"size":110},)"
         R"({"name":"unix","is_dir":true,"size":0},{"name":"arp","is_dir":false,"size":156},)"
         R"({"name":"route","is_dir":false,"size":123},{"name":"dev","is_dir":false,"size":446},)"
         R"({"name":"if_inet6","is_dir":true,"size":0}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.op) + " " + c.data);
        Msg r = call(*host, c.op, c.data);
        EXPECT_EQ(r.Ordinal, c.wantOp);
        if (c.wantOp == 0)
            EXPECT_EQ(r.Err, c.want);
        else
            EXPECT_EQ(r.Data.str(), c.want);
    }
    // The loop uses EXPECT, which does not leave the test on a mismatch, so this cleanup is still
    // reached after a failed row.
    std::filesystem::remove_all(dir);
}

TEST(FsHostTest, ImportReplacesTheRootTree) {
    auto host = NewFsHost();
    // Makes one change first, so the counter and undo ring are compared after real activity.
    ASSERT_EQ(call(*host, ops::fshost::kWriteFile, R"({"path":"/tmp/a","content":"x"})").Err, "");
    const uint64_t tid = host->root().lastTid();
    const int held = host->root().undo().size();

    Msg r = call(*host, ops::fshost::kImport,
                 R"({"/":{"name":"/","is_dir":true,"perm":"rwxr-xr-x"},)"
                 R"("/x":{"name":"x","content":"one"},"/gone":null})");
    EXPECT_EQ(r.Ordinal, 118u);
    // The reply counts the entries received, including the null one, while the tree keeps two
    // nodes: "/" and "/x".
    EXPECT_EQ(r.Data.str(), "3");
    EXPECT_EQ(host->root().exportNodes().size(), 2u);  // the null entry is dropped
    EXPECT_EQ(host->root().ReadFile("/x").value(), "one");
    EXPECT_EQ(call(*host, ops::fshost::kReadFile, R"("/etc/hostname")").Err,
              "not found: /etc/hostname");
    // The counter and the ring stay; the journal is marked as no longer replaying the tree.
    EXPECT_EQ(host->root().lastTid(), tid);
    EXPECT_EQ(host->root().undo().size(), held);
    EXPECT_GT(host->root().undo().lost(), 0u);

    // An array is valid JSON but not the path-to-node object that import takes. Only the start is
    // compared, as the rest is the decoder's wording.
    EXPECT_THAT(call(*host, ops::fshost::kImport, "[1]").Err, StartsWith("malformed argument: "));
}

TEST(FsHostTest, Client) {
    auto host = NewFsHost();
    using testing::Outcome;
    // Runs the rows in order against one host and compares each outcome as text: "ok", "refused: "
    // plus the host's error, or the result as JSON. The DiskUsage row expects 5 bytes from a (3),
    // b (2) and the empty t, and 4 files because /tmp/c counts itself.
    testing::RunClientCases<FsClient>(
        *host,
        {
            {[](FsClient& c) { return Outcome(c.Mkdir("/tmp/c")); }, "ok"},
            {[](FsClient& c) { return Outcome(c.WriteFile("/tmp/c/a", "hi")); }, "ok"},
            {[](FsClient& c) { return Outcome(c.WriteFile("/tmp/c/a", "!", Append::Yes)); }, "ok"},
            {[](FsClient& c) { return Outcome(c.WriteFile("/nope/a", "x")); },
             "refused: parent directory not found: /nope"},
            {[](FsClient& c) { return Outcome(c.ReadFile("/tmp/c/a")); }, R"("hi!")"},
            {[](FsClient& c) { return Outcome(c.ReadFile("/tmp/x")); },
             "refused: not found: /tmp/x"},
            {[](FsClient& c) {
                 // The explicit length keeps both bytes; built from the literal alone, the string
                 // would end at the leading NUL and be empty.
                 return Outcome(c.WriteBinary("/tmp/c/b", std::string("\0\xff", 2)));
             },
             "ok"},
            {[](FsClient& c) {
                 // The formatter turns the comparison into a word, so unprintable bytes never
                 // appear in the expected text.
                 return Outcome(c.ReadBinary("/tmp/c/b"), [](const std::string& bytes) {
                     return bytes == std::string("\0\xff", 2) ? "as written" : "changed";
                 });
             },
             "as written"},
            {[](FsClient& c) {
                 // Picks out the name, kind and size, leaving fields such as the modification time
                 // out of the expected text.
                 return Outcome(c.Stat("/tmp/c/a"), [](const StatInfo& st) {
                     return base::Sprintf("%s %t %d", st.Name, st.IsDir, st.Size);
                 });
             },
             "a false 3"},
            {[](FsClient& c) { return Outcome(c.List("/tmp/c")); },
             R"([{"name":"a","is_dir":false,"size":3},{"name":"b","is_dir":false,"size":2}])"},
            {[](FsClient& c) { return Outcome(c.List("/tmp/c/a")); },
             "refused: not a directory: /tmp/c/a"},
            {[](FsClient& c) { return Outcome(c.Touch("/tmp/c/t")); }, "ok"},
            {[](FsClient& c) { return Outcome(c.Find("/tmp/c", "t")); }, R"(["/tmp/c/t"])"},
            {[](FsClient& c) { return Outcome(c.DiskUsage("/tmp/c")); },
             R"({"bytes":5,"files":4})"},
            {[](FsClient& c) { return Outcome(c.Chmod("/tmp/c/a", "rwx------")); }, "ok"},
            {[](FsClient& c) { return Outcome(c.Symlink("/tmp/c/a", "/tmp/c/l")); }, "ok"},
            {[](FsClient& c) { return Outcome(c.Readlink("/tmp/c/l")); }, R"("/tmp/c/a")"},
            {[](FsClient& c) { return Outcome(c.Link("/tmp/c/a", "/tmp/c/h")); }, "ok"},
            {[](FsClient& c) { return Outcome(c.Copy("/tmp/c", "/tmp/e")); }, "ok"},
            {[](FsClient& c) { return Outcome(c.Move("/tmp/e", "/tmp/f")); }, "ok"},
            {[](FsClient& c) { return Outcome(c.Move("/tmp/f", "/tmp/f/g")); },
             "refused: cannot move into its own subtree: /tmp/f/g"},
            {[](FsClient& c) { return Outcome(c.Remove("/tmp/f")); }, "ok"},
            {[](FsClient& c) { return Outcome(c.Remove("/tmp/f")); }, "refused: not found: /tmp/f"},
        });
}

}  // namespace
}  // namespace zelko::svc
