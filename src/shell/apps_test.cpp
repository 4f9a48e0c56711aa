/*
 * Checks the app commands and the file browser at three levels. AppsTest feeds command lines to a
 * shell and then looks at its output, process table and kernel log. BrowserTest drives a Browser
 * directly over an in-memory FS that logs each request, so both the screens and the calls can be
 * compared. BrowseTest goes through the browse command and the shell's own file tree. Typed input
 * is a prepared string, and a browsing loop ends at a quit word or when that string runs out.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/testing.h"
#include "core/kernel/snapshot.h"
#include "shell/browser.h"
#include "shell/jobs_testing.h"
#include "shell/shell.h"
#include "shell/shell_testing.h"

namespace zelko::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The terminal sequence for cursor home and erase screen. This and kFooter repeat text that
// browser.cpp writes, so a change there must be made here too.
constexpr char kClear[] = "\x1b[H\x1b[2J";
constexpr char kFooter[] = "\n[number or name] open  [..] up  [q] quit\nbrowse> ";

// Expected from plain "apps", "apps list" and plain "open" alike, so a new app or a changed column
// width alters this one text.
constexpr char kAppList[] =
    "Zelko apps (launch with: open <name>):\n"
    "  2048      Sliding-tile puzzle\n"
    "  wordle    Guess the 5-letter word\n"
    "  mines     Minesweeper (9x9, 10 mines)\n"
    "  sudoku    9x9 Sudoku puzzle\n"
    "  editor    Vi-like text editor\n"
    "  sql       In-memory SQL database\n"
    "  tarvend   Tarvesh interpreter / REPL\n";

class AppsTest : public ::testing::Test {
  protected:
    void expectCases(const std::vector<lineCase>& cases) { expectLines(f, cases); }
    // Handles in the session's process table.
    size_t sessionHandles() {
        // The peer gives a handle while the snapshot identifies processes by Koid, so the handle
        // is translated before the rows are compared. Without a matching row the count is 0.
        const kernel::Handle self = jobsPeer::proc(f.shell());
        const auto r = f.kernel().SyscallRead(self, 127, {});
        for (const auto& p : r.Snap->Processes)
            if (p.Info.Koid == f.kernel().ProcKoid(self)) return p.HandleList.size();
        return 0;
    }
    std::vector<std::string> processNames() {
        std::vector<std::string> names;
        for (const auto& p : f.kernel().SyscallRead(jobsPeer::proc(f.shell()), 14, {}).Procs)
            names.push_back(p.Name);
        return names;
    }

    ShellFixture f;
};

// Names match by exact case, so "Sql" and "Wordle" miss. "apps open" without a name looks up the
// empty name, whereas plain "open" prints the list. In the last row the shell quotes are stripped
// and the inner quote comes back escaped in the message.
TEST_F(AppsTest, ListsAndUnknownNames) {
    expectCases({
        {"apps", kAppList, 0},
        {"apps list", kAppList, 0},
        {"open", kAppList, 0},
        {"apps open", "apps: no app named \"\"\n", 0},
        {"apps run", "apps: no app named \"\"\n", 0},
        {"apps foo", "apps: no app named \"foo\"\n", 0},
        {"apps run Sql", "apps: no app named \"Sql\"\n", 0},
        {"open Wordle", "open: no app named \"Wordle\" (try 'apps')\n", 0},
        {"open 'a\"b'", "open: no app named \"a\\\"b\" (try 'apps')\n", 0},
    });
}

// A row is reached through "open", through "apps" with or without a verb, or by its own command.
// "game" and "minesweeper" are second names, so the output says "2048" and "mines", not the word
// typed.
TEST_F(AppsTest, EveryWayInReachesTheRow) {
    // The applications come later; each row's stand-in names its row.
    expectCases({
        {"open wordle", "wordle: not available\n", 1},
        {"open editor /tmp/a.txt", "editor: not available\n", 1},
        {"apps run sql -e 'select 1'", "sql: not available\n", 1},
        {"apps open tarvend", "tarvend: not available\n", 1},
        {"apps sudoku", "sudoku: not available\n", 1},
        {"2048", "2048: not available\n", 1},
        {"game", "2048: not available\n", 1},
        {"mines", "mines: not available\n", 1},
        {"minesweeper", "mines: not available\n", 1},
        {"wordle", "wordle: not available\n", 1},
        {"sudoku", "sudoku: not available\n", 1},
    });
}

TEST_F(AppsTest, ALaunchLeavesNoProcessNorHandleBehind) {
    f.run("open sudoku");  // the first launch may grow the table's storage
    const size_t handles = sessionHandles();
    // Three launches make a leak of one handle each show up as a difference of three.
    for (int i = 0; i < 3; ++i) f.run("game");
    EXPECT_EQ(sessionHandles(), handles);
    EXPECT_THAT(processNames(), Not(testing::Contains(StartsWith("app:"))));

    // The log proves that the processes did exist, since their absence from the table would also
    // hold if no launch had created one.
    const std::string log = f.kernel().kernelLog().format(0);
    EXPECT_THAT(log, HasSubstr("Process created: app:2048 (koid="));
    EXPECT_THAT(log, HasSubstr("Process killed: app:2048 (koid="));
    EXPECT_THAT(log, HasSubstr("Process created: app:sudoku (koid="));
}

// A file system of fixed directories and files that records what it was asked.
class fakeFS final : public FS {
  public:
    // Keyed by cleaned absolute path. A path left out makes ReadDir fail, which is how a test gets
    // a listing error.
    std::map<std::string, std::vector<Entry>> dirs;
    std::map<std::string, std::string> files;
    // Requests in call order, such as "dir /b". They are noted before the lookup, so failed ones
    // appear as well.
    std::vector<std::string> asked;

    base::Result<std::vector<Entry>> ReadDir(std::string_view path) override {
        asked.push_back("dir " + std::string(path));
        auto it = dirs.find(std::string(path));
        if (it == dirs.end()) return base::Error::New("no such dir");
        // Returns a copy, so the browser can sort and move its list while the same directory can
        // be listed again later.
        return it->second;
    }
    base::Result<std::string> ReadFile(std::string_view path) override {
        asked.push_back("file " + std::string(path));
        auto it = files.find(std::string(path));
        if (it == files.end()) return base::Error::New("boom");
        return it->second;
    }
};

class BrowserTest : public ::testing::Test {
  protected:
    BrowserTest() {
        // The root is out of order, which makes sorting visible. "a" is listed but has no entry in
        // files, so opening it fails with "boom".
        fs.dirs["/"] = {{"zeta", false, 3}, {"b", true, 0}, {"a", false, 12}, {"c", true, 0}};
        fs.dirs["/b"] = {};
        fs.files["/zeta"] = "one\ntwo\n";
    }
    // Gives everything written in one run, from the first screen to the final clear. Input without
    // a quit word is fine, as the run stops at its end.
    std::string browse(std::string_view start, std::string input) {
        auto lines = LineReader::FromString(std::move(input));
        base::StringWriter out;
        Browser b(fs, *lines, out);
        b.Run(start);
        return out.Take();
    }
    fakeFS fs;
};

// The empty start path is browsed as "/". Comparing the whole output also fixes the columns: a
// two-character marker, a number three wide and a file name padded to 30.
TEST_F(BrowserTest, DrawsDirectoriesFirstThenByName) {
    EXPECT_EQ(browse("", "q\n"), std::string(kClear) +
                                     "Browse: /\n\n"
                                     "    1  b/\n"
                                     "    2  c/\n"
                                     "    3  a                              12\n"
                                     "    4  zeta                           3\n" +
                                     kFooter + kClear);
}

// After sorting, 1 is b/ and 4 is zeta. The 9 lies past the four entries and is refused without a
// request, so the first listing and the five typed lines make five requests, not six.
TEST_F(BrowserTest, OpensPreviewsAndGoesUp) {
    const std::string out = browse("/", "1\n..\nzeta\n9\na\n");
    // Directories are joined and cleaned; ".." leads back; a name opens as its number does.
    EXPECT_THAT(fs.asked, ElementsAre("dir /", "dir /b", "dir /", "file /zeta", "file /a"));
    EXPECT_THAT(out, HasSubstr("Browse: /b\n\n  (empty)\n"));
    // The marker takes the place of the row's two leading spaces, and the preview follows on the
    // same screen.
    EXPECT_THAT(out,
                HasSubstr(">   4  zeta                           3\n\n--- zeta ---\none\ntwo\n"));
    EXPECT_THAT(out, HasSubstr("\nno such entry: 9\n"));
    EXPECT_THAT(out, HasSubstr("--- a ---\n(cannot read: boom)\n"));
    EXPECT_THAT(out, EndsWith(std::string(kFooter) + kClear)) << "the end of input ends it";
}

TEST_F(BrowserTest, AListingFailureIsShownAsItStands) {
    // The trailing slash is gone before ReadDir is asked. "quit" ends the run, so the line after
    // it causes no second screen.
    const std::string out = browse("/nope/", "quit\nnever read\n");
    EXPECT_THAT(fs.asked, ElementsAre("dir /nope"));
    EXPECT_EQ(out, std::string(kClear) + "Browse: /nope\n\nno such dir\n" + kFooter + kClear);
}

class BrowseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& root = f.fs().root();
        ASSERT_THAT(root.Mkdir("/tmp"), base::testing::IsOk());
        ASSERT_THAT(root.Mkdir("/tmp/docs"), base::testing::IsOk());
        ASSERT_THAT(root.Mkdir("/etc"), base::testing::IsOk());
        ASSERT_THAT(root.WriteFile("/tmp/docs/z", "zed\n", false), base::testing::IsOk());
        ASSERT_THAT(root.Mkdir("/tmp/docs/y"), base::testing::IsOk());
        ASSERT_THAT(root.WriteFile("/tmp/docs/a", "", false), base::testing::IsOk());
        // Relative arguments, and a missing or empty one, are resolved from here.
        ShellPeer(f.shell()).cwd() = "/tmp";
    }
    // Runs the browse command with `input` as the typed lines.
    std::string browse(const std::vector<std::string>& args, std::string input = "q\n") {
        // The browser reads its lines from the shell's scanner, so the scanner must be replaced
        // before the command runs. The default "q" leaves after one screen.
        f.shell().SetScanner(LineReader::FromString(std::move(input)));
        return f.shell().captureOutput([&] { f.shell().executeCmd("browse", args); });
    }
    // Cuts out the first "Browse: " line without its newline; the output must contain one.
    std::string header(std::string_view out) {
        const size_t start = out.find("Browse: ");
        return std::string(out.substr(start, out.find('\n', start) - start));
    }
    ShellFixture f;
};

TEST_F(BrowseTest, StartsWhereTheArgumentSays) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "Browse: /tmp"},
        {{""}, "Browse: /tmp"},
        {{"/etc"}, "Browse: /etc"},
        {{"docs"}, "Browse: /tmp/docs"},
        {{"docs", "ignored"}, "Browse: /tmp/docs"},
    };
    for (const auto& [args, want] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(header(browse(args)), want);
        EXPECT_EQ(f.shell().LastExit(), 0);
    }
}

TEST_F(BrowseTest, ReadsThroughTheFileHost) {
    const std::string out = browse({"docs"}, "z\n");
    EXPECT_THAT(out, HasSubstr("    1  y/\n"
                               "    2  a                              0\n"
                               ">   3  z                              4\n\n"
                               "--- z ---\nzed\n"));

    // The expected error text is fetched from the shell for the same path, so the test does not
    // depend on its wording. It must not be empty, or the match below would no longer check that a
    // message is shown.
    const std::string missing = f.shell().fsCall(100, std::string("/tmp/none")).Err;
    ASSERT_FALSE(missing.empty());
    EXPECT_THAT(browse({"none"}), HasSubstr("Browse: /tmp/none\n\n" + missing + "\n"));
}

}  // namespace
}  // namespace zelko::shell
