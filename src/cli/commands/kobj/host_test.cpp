/*
 * Checks how the dmesg and linux commands read the machine beneath the shell. The line filter is
 * called directly with a fixed buffer, so its rules can be checked without a kernel log, while the
 * rest goes through a shell fixture that runs a whole command line and keeps its exit status.
 * Expected listings and errors are built from files, links and a fifo made in a scratch folder.
 * Who is logged in decides what may be read, so tests set the account before they run their lines.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "cli/commands/kobj/internal.h"
#include "cli/shell/shell_testing.h"
#include "storage/tar/archive_testing.h"

namespace zelko::commands::kobj {
namespace {

using shell::lineCase;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// A shell, and a scratch folder on the host for the host readers.
class HostTest : public ::testing::Test {
  protected:
    std::string run(const std::string& line) { return f.run(line); }
    // Holds for the last line run, so read it before running another one.
    int64_t status() { return f.shell().LastExit(); }
    void expectCases(const std::vector<lineCase>& cases) { shell::expectLines(f, cases); }

    // Declared before the shell, so it is destroyed after it and the folder outlives whatever the
    // shell still does with it.
    tar::testing::ScratchDir dir;
    shell::ShellFixture f;
};

TEST(DmesgLines, CountsAndFilters) {
    // The extra newline at the end must not turn into an empty line of output: the case without
    // arguments expects four lines.
    const std::string buf = "<6>[0.1] one\n<6>[0.2] USB two\n<4>[0.3] three usb\n<6>[0.4] four\n\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, "<6>[0.1] one\n<6>[0.2] USB two\n<4>[0.3] three usb\n<6>[0.4] four\n"},
        {{"2"}, "<4>[0.3] three usb\n<6>[0.4] four\n"},
        {{"20"}, "<6>[0.1] one\n<6>[0.2] USB two\n<4>[0.3] three usb\n<6>[0.4] four\n"},
        {{"usb"}, "<6>[0.2] USB two\n<4>[0.3] three usb\n"},
        {{"UsB", "four"}, "<6>[0.2] USB two\n<4>[0.3] three usb\n"},
        // Two arguments: the first filters even when it is a number.
        {{"2", "x"}, "<6>[0.2] USB two\n"},
        // 0 and negative numbers are filter words.
        {{"0"}, "<6>[0.1] one\n<6>[0.2] USB two\n<4>[0.3] three usb\n<6>[0.4] four\n"},
        {{"-5"}, ""},
        {{"[0.4]"}, "<6>[0.4] four\n"},
    };
    // A single positive number keeps that many last lines, and 20 of 4 gives all four. Any other
    // word is matched as a substring without regard to case, so "0" finds the timestamps of all
    // four lines, and "-5" finds nothing and gives no output at all.
    for (const auto& c : cases)
        EXPECT_EQ(internal::dmesgLines(buf, c.args), c.out) << ::testing::PrintToString(c.args);
    // An empty buffer still gives one newline, unlike a filter that matches nothing.
    EXPECT_EQ(internal::dmesgLines("", {}), "\n");
    // Trailing newlines are dropped before lines are counted, so what is left is one empty line.
    EXPECT_EQ(internal::dmesgLines("\n\n", {"1"}), "\n");
}

TEST_F(HostTest, DmesgReadsTheHostOrSaysWhyNot) {
    // Whether the kernel log may be read depends on the host and on who runs the test, so both
    // outcomes are accepted and the status picks the branch.
    const std::string out = run("dmesg 3");
    if (status() == 0) {
        EXPECT_LE(std::count(out.begin(), out.end(), '\n'), 3);
        EXPECT_EQ(run("linux dmesg 1").empty(), false);
    } else {
        // Without the privilege: the call and its error, never a crash.
        EXPECT_THAT(out, MatchesRegex("dmesg: syscall\\(103, 3, buf, 262144\\) -> n=-1 "
                                      "errno=[0-9]+ \\([a-z][^)]*\\)\n"));
    }
}

TEST_F(HostTest, LinuxSubcommands) {
    // No login is made here, yet a path that does not exist gives the open error and not the
    // permission line that WhoReadsWhatOfTheHost expects for a file that is there.
    expectCases({
        {"linux", "usage: linux <ls|cat|dmesg> [args]\n", 1},
        {"linux foo", "linux: unknown subcommand foo \u2014 want ls|cat|dmesg\n", 1},
        {"linux cat", "usage: linux cat <file>\n", 1},
        {"linux cat /nonexistent-zelko",
         "linux cat: open /nonexistent-zelko: no such file or "
         "directory\n",
         1},
        {"linux ls /nonexistent-zelko",
         "linux ls: open /nonexistent-zelko: no such file or "
         "directory\n",
         1},
    });
}

TEST_F(HostTest, LinuxLsAndCatReadTheHost) {
    // The scratch folder is ordinary host storage, which other accounts are refused.
    f.shell().LoginAs("root");
    const std::string d = dir.path();
    // Ten bytes without a final newline: the listing must show 10, and cat must not add a newline.
    ASSERT_TRUE(base::WriteFile(d + "/b.txt", "hello\nhost", 0644).ok());
    ASSERT_TRUE(base::WriteFile(d + "/empty", "", 0644).ok());
    ASSERT_EQ(::mkdir((d + "/A").c_str(), 0755), 0);
    // The target is relative and five characters long, which is the size the listing shows, since
    // ls describes the link and cat follows it.
    ASSERT_EQ(::symlink("b.txt", (d + "/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0644), 0);

    // The size of a directory depends on the file system, so the expected row takes it from lstat.
    struct stat st {};
    ASSERT_EQ(::lstat((d + "/A").c_str(), &st), 0);
    EXPECT_EQ(run("linux ls " + d), base::Sprintf("d %10d  A\n", st.st_size) +
                                        "-         10  b.txt\n"
                                        "-          0  empty\n"
                                        "-          0  fifo\n"
                                        "-          5  link\n");
    EXPECT_EQ(status(), 0);

    // Opening a fifo for reading normally blocks until a writer comes, so without the refusal the
    // test would hang here.
    expectCases({
        {"linux cat " + d + "/b.txt", "hello\nhost", 0},
        {"linux cat " + d + "/link", "hello\nhost", 0},
        {"linux cat " + d + "/empty", "", 0},
        // Neither blocks on a fifo nor reads a directory.
        {"linux cat " + d + "/fifo", "linux cat: read " + d + "/fifo: not a regular file\n", 1},
        {"linux cat " + d + "/A", "linux cat: read " + d + "/A: is a directory\n", 1},
        {"linux cat " + d + "/b.txt/x", "linux cat: open " + d + "/b.txt/x: not a directory\n", 1},
    });

    // One byte over the limit of 4 << 20 = 4194304, and the output is then the error alone, with
    // none of the content.
    ASSERT_TRUE(base::WriteFile(d + "/big", std::string((size_t{4} << 20) + 1, 'x'), 0644).ok());
    EXPECT_EQ(run("linux cat " + d + "/big"),
              "linux cat: read " + d + "/big: larger than 4194304 bytes\n");
    EXPECT_EQ(status(), 1);

    // Without a path the root of the host is listed. The match leaves out the size of proc, which
    // is the host's affair.
    EXPECT_THAT(run("linux ls"), HasSubstr("  proc\n"));
    EXPECT_EQ(status(), 0);
}

// The kernel's views are every account's; the rest of the host is root's and the owner's, and
// no one reads a process's environment, whatever path or link leads there.
TEST_F(HostTest, WhoReadsWhatOfTheHost) {
    const std::string d = dir.path();
    ASSERT_TRUE(base::WriteFile(d + "/note", "host file", 0644).ok());
    // A harmless name outside /proc, so a check of the typed path alone would miss where it leads.
    ASSERT_EQ(::symlink("/proc/self/environ", (d + "/env").c_str()), 0);
    // Leads back to the folder itself, so up/note is the same file as note: root may go through
    // links that do not end at an environment.
    ASSERT_EQ(::symlink(d.c_str(), (d + "/up").c_str()), 0);
    const std::string denied = "permission denied: only root or the machine's owner may do this\n";
    // Up from any working folder to the root: ".." at the root stays there.
    std::string up;
    for (int i = 0; i < 64; ++i) up += "../";
    struct readCase {
        std::string as;  // "" for no login
        std::string line;
        std::string want;  // the whole output, or its start when it ends in "..."
        int64_t status;
    };
    // Logs in or out anew for each case, so the cases do not depend on their order. The path under
    // task uses the process id because the main thread has the same number, which makes it another
    // name for the environment of this process.
    for (const readCase& c : std::vector<readCase>{
             {"", "linux cat " + d + "/note", "linux cat: " + denied, 1},
             {"alice", "linux cat " + d + "/note", "linux cat: " + denied, 1},
             {"alice", "linux ls " + d, "linux ls: " + denied, 1},
             {"alice", "linux ls", "linux ls: " + denied, 1},
             // Through /proc to the root of the host is still the host.
             {"alice", "linux cat /proc/self/root" + d + "/note", "linux cat: " + denied, 1},
             {"alice", "linux cat /proc/self/cwd/" + up + d + "/note", "linux cat: " + denied, 1},
             {"alice", "linux cat /proc/version", "Linux version ...", 0},
             {"alice", "linux ls /sys", "d ...", 0},
             {"alice", "linux cat /proc/self/environ",
              "linux cat: /proc/self/environ: a process's environment is not shown\n", 1},
             {"root", "linux cat /proc/self/task/" + std::to_string(::getpid()) + "/environ",
              "linux cat: /proc/self/task/" + std::to_string(::getpid()) +
                  "/environ: a process's environment is not shown\n",
              1},
             {"root", "linux cat " + d + "/env",
              "linux cat: " + d + "/env: a process's environment is not shown\n", 1},
             {"root", "linux cat " + d + "/up/note", "host file", 0},
         }) {
        if (c.as.empty())
            run("logout");
        else
            f.shell().LoginAs(c.as);
        const std::string out = run(c.line);
        // The kernel version and the entries of /sys differ between hosts, so only the text before
        // the three dots is compared: "d ..." asks for a start of "d ".
        if (c.want.ends_with("..."))
            EXPECT_TRUE(out.starts_with(c.want.substr(0, c.want.size() - 3))) << c.line << out;
        else
            EXPECT_EQ(out, c.want) << c.as << ": " << c.line;
        EXPECT_EQ(status(), c.status) << c.as << ": " << c.line;
    }
}

}  // namespace
}  // namespace zelko::commands::kobj
