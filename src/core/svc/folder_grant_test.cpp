/*
 * Holds three tables of cases for the folder-grant rules, from the plain question whether a folder
 * covers a path, through the paths a request names, to the decision over a set of grants. A
 * decision rests on the first two answers, so when several tests fail, the cover table is the one
 * to read first. No file host runs here: a request is just an operation number and JSON text. Rows
 * are independent, and a failed expectation prints its inputs and lets the loop go on.
 */
#include "core/svc/folder_grant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/svc/fshost/ops.h"

namespace zelko::svc {
namespace {

namespace fsops = ops::fshost;
using base::json::RawJSON;

// A path must pass twice, with ".." kept as a name and with ".." resolved. "/etc/nuvel/../passwd"
// begins with the right names but resolves to "/etc/passwd", so it fails.
// "/etc/nuvel/a/../../nuvel/b" begins with "etc", "nuvel" and resolves to "/etc/nuvel/b", so it
// passes although it leaves the folder midway.
TEST(FolderCovers, WholeElementsInBothReadings) {
    struct Case {
        // Views suffice because the rows are string literals, which live as long as the program.
        std::string_view dir;
        std::string_view path;
        bool covered;
    };
    // Repeated and trailing slashes add no element: "//etc///nuvel//a" counts as "etc", "nuvel",
    // "a". The root folder has no elements to match, so it covers each absolute path listed, yet
    // still refuses "relative".
    const std::vector<Case> cases = {
        {"/etc/nuvel", "/etc/nuvel", true},
        {"/etc/nuvel", "/etc/nuvel/", true},
        {"/etc/nuvel", "/etc/nuvel/a/b", true},
        {"/etc/nuvel", "//etc///nuvel//a", true},
        {"/etc/nuvel", "/etc/nuvel/./a", true},
        {"/etc/nuvel", "/etc/nuvel/a/../b", true},
        {"/etc/nuvel", "/etc/nuvel/a/../../nuvel/b", true},
        {"/etc/nuvel", "/etc/nuvelx", false},
        {"/etc/nuvel", "/etc/nuvelx/a", false},
        {"/etc/nuvel", "/etc/nuve", false},
        {"/etc/nuvel", "/etc", false},
        {"/etc/nuvel", "/", false},
        // ".." climbing out, however deep.
        {"/etc/nuvel", "/etc/nuvel/..", false},
        {"/etc/nuvel", "/etc/nuvel/../passwd", false},
        {"/etc/nuvel", "/etc/nuvel/a/../../../etc/passwd", false},
        // Inside once ".." is resolved, but the file host's own tree takes "." and ".." as
        // names: it would act on a node below "/x", "/.." or "/etc/.".
        {"/etc/nuvel", "/x/../etc/nuvel/a", false},
        {"/etc/nuvel", "/../etc/nuvel/a", false},
        {"/etc/nuvel", "/etc/./nuvel/a", false},
        {"/etc/nuvel", "etc/nuvel/a", false},
        {"/etc/nuvel", "", false},
        {"/", "/", true},
        {"/", "/anything/at/all", true},
        {"/", "relative", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FolderCovers(c.dir, c.path), c.covered) << c.dir << " " << c.path;
}

// Compares the whole list, so order counts too: a move or copy yields the source first, then the
// destination.
TEST(FsRequestPaths, EachOperationsArgument) {
    using Paths = std::optional<std::vector<std::string>>;
    struct Case {
        uint32_t op;
        std::string data;
        Paths want;
    };
    // An empty optional, which is not the same as an optional holding an empty list. The
    // difference matters because a check that every path is covered would pass on an empty list,
    // while no value means refusal.
    const Paths none;
    const std::vector<Case> cases = {
        {fsops::kReadFile, R"("/etc/nuvel/a")", Paths({"/etc/nuvel/a"})},
        {fsops::kRemove, R"("/a/../b")", Paths({"/a/../b"})},  // as sent
        {fsops::kWriteFile, R"({"path":"/a","content":"x","append":true})", Paths({"/a"})},
        {fsops::kWriteBinary, R"({"path":"/a","content":"eA=="})", Paths({"/a"})},
        {fsops::kMove, R"({"src":"/a","dst":"/b"})", Paths({"/a", "/b"})},
        {fsops::kCopy, R"({"src":"/a","dst":"/b"})", Paths({"/a", "/b"})},
        {fsops::kFind, R"({"path":"/a","pattern":"*.png"})", Paths({"/a"})},
        {fsops::kChmod, R"({"path":"/a","perm":"644"})", Paths({"/a"})},
        // Not decodable as the operation's argument.
        {fsops::kReadFile, R"({"path":"/a"})", none},
        {fsops::kReadFile, R"("/a)", none},
        {fsops::kReadFile, "", none},
        {fsops::kWriteFile, R"("/a")", none},
        {fsops::kMove, R"(["/a","/b"])", none},
        // A path missing, relative or with a NUL byte.
        {fsops::kWriteFile, R"({"content":"x"})", none},
        {fsops::kCopy, R"({"src":"/a"})", none},
        {fsops::kStat, R"("")", none},
        {fsops::kStat, R"("a/b")", none},
        {fsops::kStat, R"("/a\u0000/b")", none},
        // Nothing a folder can confine.
        {fsops::kSymlink, R"({"target":"/a","link":"/b"})", none},
        {fsops::kLink, R"({"src":"/a","dst":"/b"})", none},
        {fsops::kExport, "", none},
        {fsops::kImport, "{}", none},
        {99, R"("/a")", none},
        {119, R"("/a")", none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FsRequestPaths(c.op, RawJSON(c.data)), c.want) << c.op << " " << c.data;
}

// The folders a web browser holds: its settings and the downloads read-write, the home folder
// read-only.
const std::vector<FolderGrant> kBrowser = {
    {"/etc/nuvel", true}, {"/home/user/Downloads", true}, {"/home/user", false}};

// Downloads lies inside the read-only home folder, so two grants cover it; the read-write one is
// enough for a write, and the wider read-only one takes nothing away.
TEST(FoldersAllow, ReadsAnywhereGrantedWritesOnlyInReadWriteFolders) {
    struct Case {
        uint32_t op;
        std::string data;
        bool allowed;
    };
    // Read or write is decided per operation, not per path: copying "/home/user/a" into Downloads
    // is refused although the source would only be read, because a copy needs read-write cover for
    // both paths. "/home/user/Downloads/../notes.txt" shows the two readings meeting two grants:
    // by names it is in Downloads, resolved it is "/home/user/notes.txt", which only the read-only
    // grant covers, so the write fails.
    const std::vector<Case> cases = {
        // Reads: any grant covers them.
        {fsops::kReadFile, R"("/etc/nuvel/bookmarks.json")", true},
        {fsops::kReadFile, R"("/etc/nuvel")", true},
        {fsops::kReadFile, R"("/etc/nuvel/a/../b")", true},
        {fsops::kReadFile, R"("/etc//nuvel///a/")", true},
        {fsops::kReadFile, R"("/etc/passwd")", false},
        {fsops::kReadFile, R"("/etc/nuvelx/a")", false},
        {fsops::kReadFile, R"("/etc/nuvel/../passwd")", false},
        {fsops::kReadFile, R"("/home/user/../../etc/passwd")", false},
        {fsops::kReadFile, R"("etc/nuvel/a")", false},
        {fsops::kReadFile, R"({"path":"/etc/nuvel/a"})", false},
        {fsops::kReadBinary, R"("/home/user/Music/a.ogg")", true},
        {fsops::kReadDir, R"("/home/user")", true},
        {fsops::kReadDir, R"("/home")", false},
        {fsops::kReadDir, R"("/home/userx")", false},
        {fsops::kStat, R"("/home/user/Downloads/a.png")", true},
        {fsops::kDiskUsage, R"("/home/user")", true},
        {fsops::kReadlink, R"("/home/user/link")", true},
        {fsops::kFind, R"({"path":"/home/user","pattern":"*.ogg"})", true},
        {fsops::kFind, R"({"path":"/","pattern":"*"})", false},
        // Writes: a read-write grant must cover every path.
        {fsops::kWriteFile, R"({"path":"/etc/nuvel/settings.json","content":"{}"})", true},
        {fsops::kWriteFile, R"({"path":"/etc/passwd","content":"x"})", false},
        {fsops::kWriteFile, R"({"path":"/home/user/notes.txt","content":"x"})", false},
        {fsops::kWriteFile, R"({"path":"/home/user/Downloads/../notes.txt","content":"x"})", false},
        {fsops::kWriteFile, R"({"path":"/home/user/Downloadsx/a","content":"x"})", false},
        {fsops::kWriteFile, R"({"path":"/etc/nuvel/a\u0000b","content":"x"})", false},
        {fsops::kWriteBinary, R"({"path":"/home/user/Downloads/a.png","content":"eA=="})", true},
        {fsops::kMkdir, R"("/etc/nuvel/cache")", true},
        {fsops::kMkdir, R"("/home/user/Downloads/new")", true},
        {fsops::kMkdir, R"("/home/user/new")", false},
        // The file host makes every missing parent: this would make /bin/x.
        {fsops::kMkdir, R"("/bin/x/../../etc/nuvel/cache")", false},
        {fsops::kRemove, R"("/home/user/Downloads/a.png")", true},
        {fsops::kRemove, R"("/home/user/a.png")", false},
        {fsops::kRemove, R"("/etc/nuvel/..")", false},
        {fsops::kTouch, R"("/home/user/Downloads/a")", true},
        {fsops::kTouch, R"("/home/user/a")", false},
        {fsops::kChmod, R"({"path":"/home/user/Downloads/a","perm":"644"})", true},
        {fsops::kChmod, R"({"path":"/home/user/a","perm":"644"})", false},
        {fsops::kMove, R"({"src":"/home/user/Downloads/a","dst":"/etc/nuvel/a"})", true},
        {fsops::kMove, R"({"src":"/home/user/a","dst":"/home/user/Downloads/a"})", false},
        {fsops::kMove, R"({"src":"/home/user/Downloads/a","dst":"/tmp/a"})", false},
        {fsops::kCopy, R"({"src":"/home/user/Downloads/a","dst":"/home/user/Downloads/b"})", true},
        {fsops::kCopy, R"({"src":"/home/user/a","dst":"/home/user/Downloads/a"})", false},
        {fsops::kCopy, R"({"src":"/home/user/Downloads/a"})", false},
        // Never under folder grants, whatever the paths.
        {fsops::kSymlink, R"({"target":"/etc/passwd","link":"/etc/nuvel/l"})", false},
        {fsops::kSymlink, R"({"target":"a","link":"/etc/nuvel/l"})", false},
        {fsops::kLink, R"({"src":"/etc/nuvel/a","dst":"/etc/nuvel/b"})", false},
        {fsops::kExport, "", false},
        {fsops::kImport, "{}", false},
        {119, R"("/etc/nuvel/a")", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FoldersAllow(kBrowser, c.op, RawJSON(c.data)), c.allowed)
            << c.op << " " << c.data;
    // With no grants nothing is covered, so even a read is refused.
    EXPECT_FALSE(FoldersAllow({}, fsops::kReadFile, RawJSON(R"("/etc/nuvel/a")")));
    // A grant of the root still refuses what a folder cannot confine.
    const std::vector<FolderGrant> root = {{"/", true}};
    // The body has no content field and is still allowed: the decision looks at the path alone.
    EXPECT_TRUE(FoldersAllow(root, fsops::kWriteFile, RawJSON(R"({"path":"/etc/passwd"})")));
    EXPECT_FALSE(FoldersAllow(root, fsops::kExport, RawJSON("")));
    // Both the target and the link lie under "/", so the refusal can only come from the operation.
    EXPECT_FALSE(FoldersAllow(root, fsops::kSymlink, RawJSON(R"({"target":"/","link":"/l"})")));
}

}  // namespace
}  // namespace zelko::svc
