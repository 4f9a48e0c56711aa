/*
 * Drives the app launcher and the file browser through a shell fixture and checks what they print
 * and the status they leave. The AppsTest cases cover name lookup, the typed ways into an app, the
 * catalogue used by callers other than the command line, and what a launch leaves in the kernel's
 * tables. The BrowseTest cases build a small tree, feed typed lines to the browse command and
 * search the captured screen. Each test owns a new ShellFixture, so cases within one test share a
 * session but tests do not.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/testing.h"
#include "cli/commands/apps/apps.h"
#include "cli/shell/jobs_testing.h"
#include "cli/shell/shell.h"
#include "cli/shell/shell_testing.h"
#include "core/kernel/snapshot.h"

namespace zelko::commands::apps {
namespace {

using shell::jobsPeer;
using shell::lineCase;
using shell::ShellFixture;
using shell::ShellPeer;

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Ends with the escape that opens the coloured path, so the text right after a match is the
// directory on show; header() relies on that.
constexpr char kBrowserTitle[] = "\33[1mcode browser\33[0m  \33[94m";

// Names are padded to ten columns, so "2048" is followed by six blanks. The typed listings and the
// catalogue test compare against this same text.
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
        // The shell process's own handle is used twice: to ask for the snapshot, and through its
        // koid to pick the shell's row out of all the processes in it.
        const kernel::Handle self = jobsPeer::proc(f.shell());
        const auto r = f.kernel().SyscallRead(self, kernel::kSysObjectSnapshot, {});
        for (const auto& p : r.Snap->Processes)
            if (p.Info.Koid == f.kernel().ProcKoid(self)) return p.HandleList.size();
        return 0;
    }
    // Asks the kernel and not the shell, so a test sees what the process list still holds once a
    // command has ended.
    std::vector<std::string> processNames() {
        std::vector<std::string> names;
        for (const auto& p :
             f.kernel().SyscallRead(jobsPeer::proc(f.shell()), kernel::kSysProcessList, {}).Procs)
            names.push_back(p.Name);
        return names;
    }

    ShellFixture f;
};

// Names match with their case: "Sql" and "Wordle" are unknown. "open" without a name lists the
// apps, while "apps open" and "apps run" without one report an empty name. An unknown name still
// ends with status 0, and a quote inside it is escaped in the message.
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

// Words after the app's name reach the app, and its own status comes back: sql ends with 1 because
// it finds no dbd service in this fixture.
TEST_F(AppsTest, EveryWayInReachesTheRow) {
    expectCases({
        {"apps run sql -e 'SHOW TABLES'", "sql: service not found: dbd\n", 1},
        {"apps open tarvend -e 'print(6 * 7)'", "42\n", 0},
    });
    // The games play: with no input they draw their board once and end, status 0.
    const std::pair<std::string_view, std::string_view> games[] = {
        {"2048", "2048"},
        {"game", "2048"},
        {"open 2048", "2048"},
        {"sudoku", "SUDOKU"},
        {"apps sudoku", "SUDOKU"},
        {"mines", "MINESWEEPER"},
        {"minesweeper", "MINESWEEPER"},
        {"wordle", "WORDLE"},
        {"open wordle", "WORDLE"},
    };
    for (const auto& [line, title] : games) {
        SCOPED_TRACE(line);
        const std::string out = f.run(std::string(line));
        // The two escapes clear the screen and home the cursor, so matching them at the very start
        // also shows that nothing was printed before the board.
        EXPECT_THAT(out, ::testing::StartsWith("\x1b[2J\x1b[H  ── " + std::string(title) + " ──"));
        EXPECT_EQ(f.shell().LastExit(), 0);
    }
}

// The catalogue must give the same rows in the same order as the printed list. OpenApp answers
// through its result alone: an unknown name prints nothing, unlike the typed commands.
TEST_F(AppsTest, CatalogueAndOpenAppForTheDesktop) {
    const auto rows = AppCatalog();
    std::string listed = "Zelko apps (launch with: open <name>):\n";
    // Ten columns less the name: "wordle" gets four blanks. The subtraction is unsigned, so a
    // catalogue name must not be longer than ten characters.
    for (const auto& [name, desc] : rows)
        listed += "  " + std::string(name) + std::string(10 - name.size(), ' ') +
                  std::string(desc) + "\n";
    EXPECT_EQ(listed, kAppList);

    std::string out;
    bool opened = false;
    out = f.shell().captureOutput([&] { opened = OpenApp(f.shell(), "wordle"); });
    EXPECT_TRUE(opened);
    EXPECT_THAT(out, ::testing::StartsWith("\x1b[2J\x1b[H  ── WORDLE ──"));
    // Near misses: a wrong case, no name, the start of "editor", and a word that only the apps
    // command understands.
    for (std::string_view name : {"Editor", "", "edit", "list"}) {
        out = f.shell().captureOutput([&] { opened = OpenApp(f.shell(), name); });
        EXPECT_FALSE(opened) << name;
        EXPECT_EQ(out, "") << name;
    }
    // A refused name must not get as far as a process, whose creation would be logged under "app:"
    // and the name.
    EXPECT_THAT(f.kernel().kernelLog().format(0), Not(HasSubstr("app:Editor")));
}

TEST_F(AppsTest, ALaunchLeavesNoProcessNorHandleBehind) {
    f.run("open sudoku");  // the first launch may grow the table's storage
    // Counted after the first launch, so storage that grows once is not taken for a leak; three
    // more launches must end on the same count.
    const size_t handles = sessionHandles();
    for (int i = 0; i < 3; ++i) f.run("game");
    EXPECT_EQ(sessionHandles(), handles);
    EXPECT_THAT(processNames(), Not(testing::Contains(StartsWith("app:"))));

    // The list shows that the processes are gone, the log that they existed. The alias "game" is
    // logged under the app's own name, 2048.
    const std::string log = f.kernel().kernelLog().format(0);
    EXPECT_THAT(log, HasSubstr("Process created: app:2048 (koid="));
    EXPECT_THAT(log, HasSubstr("Process killed: app:2048 (koid="));
    EXPECT_THAT(log, HasSubstr("Process created: app:sudoku (koid="));
}

class BrowseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& root = f.fs().root();
        ASSERT_THAT(root.Mkdir("/tmp"), base::testing::IsOk());
        ASSERT_THAT(root.Mkdir("/tmp/docs"), base::testing::IsOk());
        ASSERT_THAT(root.Mkdir("/etc"), base::testing::IsOk());
        // Created in the order z, y, a, with y a directory, so neither creation order nor plain
        // name order gives the expected listing of y/, a, z.
        ASSERT_THAT(root.WriteFile("/tmp/docs/z", "zed\n", false), base::testing::IsOk());
        ASSERT_THAT(root.Mkdir("/tmp/docs/y"), base::testing::IsOk());
        ASSERT_THAT(root.WriteFile("/tmp/docs/a", "", false), base::testing::IsOk());
        ShellPeer(f.shell()).cwd() = "/tmp";
    }
    // Runs the browse command with `input` as the typed lines.
    std::string browse(const std::vector<std::string>& args, std::string input = "q\n") {
        // Installed before the command starts, because it takes its typed lines from the shell's
        // scanner.
        f.shell().SetScanner(base::LineReader::FromString(std::move(input)));
        return f.shell().captureOutput([&] { f.shell().executeCmd("browse", args); });
    }
    // Cuts the path out between the first title and the next colour reset, so only the first
    // screen counts. The title must be present in `out`.
    std::string header(std::string_view out) {
        const size_t start = out.find(kBrowserTitle) + std::string_view(kBrowserTitle).size();
        return std::string(out.substr(start, out.find("\33[0m", start) - start));
    }
    ShellFixture f;
};

TEST_F(BrowseTest, StartsWhereTheArgumentSays) {
    // No argument and an empty one both mean the working directory, a relative one is joined to
    // /tmp, and words after the first are ignored.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "/tmp"},
        {{""}, "/tmp"},
        {{"/etc"}, "/etc"},
        {{"docs"}, "/tmp/docs"},
        {{"docs", "ignored"}, "/tmp/docs"},
    };
    for (const auto& [args, want] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(header(browse(args)), want);
        EXPECT_EQ(f.shell().LastExit(), 0);
    }
}

TEST_F(BrowseTest, ReadsThroughTheFileHost) {
    const std::string out = browse({"docs"}, "z\n");
    // The directory comes first, then the files with their sizes in bytes: "zed\n" is 4.
    EXPECT_THAT(out, HasSubstr("\33[94m\xe2\x80\xba\33[0m \33[94my/\33[0m\n"
                               "  a  \33[90m0\33[0m\n"
                               "  z  \33[90m4\33[0m\n"));
    // The text ends in a newline, so an empty second line is numbered too.
    EXPECT_THAT(out, HasSubstr("\xe2\x94\x80 /tmp/docs/z \xe2\x94\x80\xe2\x94\x80\33[0m\n\n"
                               "\33[90m1\33[0m  zed\n\33[90m2\33[0m  \n"));

    // The wording is taken from the file service itself, so the test holds browse to passing the
    // message on unchanged.
    const auto listed = f.shell().fs().List("/tmp/none");
    ASSERT_FALSE(listed.ok());
    const std::string missing = listed.error().Message();
    EXPECT_THAT(browse({"none"}), HasSubstr("/tmp/none\33[0m\n\n\33[31m" + missing + "\33[0m\n"));
}

}  // namespace
}  // namespace zelko::commands::apps
