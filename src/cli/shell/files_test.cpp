/*
 * Runs the shell's file commands against a fresh root tree and pins the exact text they print and
 * the exit status they leave. Tables of command rows go through one helper that captures the
 * output, compares it and then reads the status of the command just run. Other checks read the
 * tree directly, or set the working directory, pipe and environment through the test peer. A
 * service that refuses its requests and a swap of descriptor 0 cover a remote file host and real
 * standard input.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing.h"
#include "core/svc/procfs/procfs.h"
#include "cli/shell/shell.h"
#include "cli/shell/shell_testing.h"

namespace zelko::shell {
namespace {

using ::testing::Optional;

// One command with its arguments, what it prints and the status it leaves.
struct cmdCase {
    std::string name;
    std::vector<std::string> args;
    std::string out;
    int64_t status;
};

// A shell over a fresh root tree holding a small fixture:
//   /t: files b ("bee\n") and C ("sea", no final newline), directory a, empty file e
//   /empty: an empty directory
class FilesTest : public ::testing::Test {
  protected:
    // Builds the tree straight through the root, so the fixture does not depend on the `mkdir` and
    // `write` commands under test. The sizes matter later: 4 + 3 + 0 bytes give the 7 that `du /t`
    // expects.
    void SetUp() override {
        auto& root = f.fs().root();
        ASSERT_THAT(root.Mkdir("/t"), base::testing::IsOk());
        ASSERT_THAT(root.Mkdir("/t/a"), base::testing::IsOk());
        ASSERT_THAT(root.WriteFile("/t/b", "bee\n", false), base::testing::IsOk());
        ASSERT_THAT(root.WriteFile("/t/C", "sea", false), base::testing::IsOk());
        ASSERT_THAT(root.WriteFile("/t/e", "", false), base::testing::IsOk());
        ASSERT_THAT(root.Mkdir("/empty"), base::testing::IsOk());
    }

    // Runs one command through the dispatch and gives what it printed.
    std::string run(const std::string& name, const std::vector<std::string>& args = {}) {
        return sh().captureOutput([&] { sh().executeCmd(name, args); });
    }
    Shell& sh() { return f.shell(); }
    int64_t status() { return sh().LastExit(); }
    // Output is compared before the status because run() executes the command and so sets the
    // status. Nothing is reset between rows: `mkdir -p /p/q` meets an existing directory only
    // because the row before it made /p/q/r.
    void expectCases(const std::vector<cmdCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + " " + ::testing::PrintToString(c.args));
            EXPECT_EQ(run(c.name, c.args), c.out);
            EXPECT_EQ(status(), c.status);
        }
    }

    // Registers a synthetic tree whose host side is missing, so every text is built in.
    void registerProcFS() {
        svc::ProcFSHost host;
        host.root = "/nonexistent-zelko-procfs-root";
        f.host().Register(std::shared_ptr<svc::Service>(svc::NewProcFS(f.kernel(), 0, host)));
    }

    ShellFixture f;
};

// Option words do not count as operands: `mkdir -p -v` names no directory and `ln -s a` has a
// target but no link, so both get the usage line. `move` and `copy` print the usage of `mv` and
// `cp`.
TEST_F(FilesTest, UsageLinesFailTheCommand) {
    // Status 1 after every usage line: a chain must not go on after a command that did nothing.
    const std::vector<cmdCase> cases = {
        {"write", {}, "usage: write <file> <content...>\n", 1},
        {"write", {"/t/x"}, "usage: write <file> <content...>\n", 1},
        {"mkdir", {}, "usage: mkdir [-p] <dir>...\n", 1},
        {"mkdir", {"-p", "-v"}, "usage: mkdir [-p] <dir>...\n", 1},
        {"rm", {}, "usage: rm <path>\n", 1},
        {"touch", {}, "usage: touch <file>\n", 1},
        {"mv", {"/t/b"}, "usage: mv <src> <dst>\n", 1},
        {"move", {}, "usage: mv <src> <dst>\n", 1},
        {"cp", {"/t/b"}, "usage: cp <src> <dst>\n", 1},
        {"copy", {}, "usage: cp <src> <dst>\n", 1},
        {"stat", {}, "usage: stat <path>\n", 1},
        {"find", {"/t"}, "usage: find <path> <pattern>\n", 1},
        {"chmod", {"rwx------"}, "usage: chmod <perm> <path>\n", 1},
        {"ln", {"a"}, "usage: ln [-s] <target> <link>\n", 1},
        {"ln", {"-s", "a"}, "usage: ln [-s] <target> <link>\n", 1},
        {"readlink", {}, "usage: readlink <path>\n", 1},
    };
    expectCases(cases);
}

// `ls` knows `-l` but not `-la`, which it takes as a path and resolves against the working
// directory, giving /-la. In the same way `rm -r /t` looks for /-r and leaves /t alone.
TEST_F(FilesTest, FileHostErrorsArePrintedAndFailTheCommand) {
    const std::vector<cmdCase> cases = {
        {"ls", {"/nope"}, "not a directory: /nope\n", 1},
        {"ls", {"-la"}, "not a directory: /-la\n", 1},
        {"cat", {"/nope"}, "not found: /nope\n", 1},
        {"rm", {"-r", "/t"}, "not found: /-r\n", 1},
        {"touch", {"/nope/x"}, "parent not found: /nope\n", 1},
        {"mv", {"/nope", "/t/x"}, "not found: /nope\n", 1},
        {"cp", {"/nope", "/t/x"}, "not found: /nope\n", 1},
        {"copy", {"/nope", "/t/x"}, "not found: /nope\n", 1},
        {"stat", {"/nope"}, "not found: /nope\n", 1},
        {"chmod", {"rwx------", "/nope"}, "not found: /nope\n", 1},
        {"readlink", {"/t/b"}, "not a symlink: /t/b\n", 1},
        {"ln", {"/nope", "/t/h"}, "not found: /nope\n", 1},
        {"ln", {"-s", "x", "/t/b"}, "already exists: /t/b\n", 1},
        {"write", {"/nope/f", "x"}, "parent directory not found: /nope\n", 1},
    };
    expectCases(cases);
    // The failed cp left the source where it was and made nothing.
    EXPECT_EQ(f.file("/t/x"), "<missing>");
    EXPECT_EQ(run("ls", {"/t"}), "C  a/  b  e\n");
}

// A file host that refuses every request, with the operation in its text.
class refusingFsHost : public svc::Service {
  public:
    svc::Msg Handle(svc::Msg request) override {
        svc::Msg m;
        m.Err = "refused " + std::to_string(request.Ordinal);
        return m;
    }
    std::string Name() const override { return "fshost"; }
};

// The numbers show which request a command sent. `cat /x /y` asks twice, because one failed file
// does not stop the next. Both forms of `mkdir` send 103, `cd` checks its target with the same 105
// as `stat`, and symbolic and hard links differ, 112 against 114.
TEST(FilesRefusalTest, EveryRefusalIsPrintedAndFailsTheCommand) {
    // A shell that reaches the file host only through its service, which refuses everything.
    ShellFixture remote("", nullptr, false);
    Shell& sh = remote.shell();
    remote.host().Register(std::make_shared<refusingFsHost>());
    // Status 1 after each, so "cp a b && rm a" stops after a failed copy.
    const std::vector<cmdCase> cases = {
        {"ls", {"/x"}, "refused 100\n", 1},
        {"ls", {"-l"}, "refused 100\n", 1},
        {"cat", {"/x", "/y"}, "refused 101\nrefused 101\n", 1},
        {"write", {"/x", "a"}, "refused 102\n", 1},
        {"mkdir", {"/x"}, "refused 103\n", 1},
        {"mkdir", {"-p", "/x/y"}, "refused 103\n", 1},
        {"rm", {"/x"}, "refused 104\n", 1},
        {"stat", {"/x"}, "refused 105\n", 1},
        {"cd", {"/x"}, "cd: refused 105\n", 1},
        {"mv", {"/x", "/y"}, "refused 106\n", 1},
        {"cp", {"/x", "/y"}, "refused 107\n", 1},
        {"du", {"-h", "/x"}, "refused 108\n", 1},
        {"touch", {"/x"}, "refused 109\n", 1},
        {"find", {"/x", "y"}, "refused 110\n", 1},
        {"chmod", {"rwx------", "/x"}, "refused 111\n", 1},
        {"ln", {"-s", "/x", "/y"}, "refused 112\n", 1},
        {"readlink", {"/x"}, "refused 113\n", 1},
        {"ln", {"/x", "/y"}, "refused 114\n", 1},
    };
    // Repeats the loop of expectCases, which belongs to FilesTest and would run the rows in that
    // fixture's own shell.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + ::testing::PrintToString(c.args));
        EXPECT_EQ(sh.captureOutput([&] { sh.executeCmd(c.name, c.args); }), c.out);
        EXPECT_EQ(sh.LastExit(), c.status);
    }
    EXPECT_EQ(sh.cwd(), "/");
}

// The long form is a type letter, the size right-aligned to the ninth column, two spaces and the
// name, without the slash of the short form. `-l` may stand before or after the path. An empty
// directory prints nothing and leaves status 0, unlike a missing one.
TEST_F(FilesTest, LsShortLongAndSingleFile) {
    const std::vector<cmdCase> cases = {
        // Byte order puts capitals first; directories carry "/" in the short form.
        {"ls", {"/t"}, "C  a/  b  e\n", 0},
        {"ls",
         {"-l", "/t"},
         "-       3  C\n"
         "d       0  a\n"
         "-       4  b\n"
         "-       0  e\n",
         0},
        {"ls", {"/t", "-l"}, "-       3  C\nd       0  a\n-       4  b\n-       0  e\n", 0},
        // The last path word wins.
        {"ls", {"/nope", "/t/a"}, "", 0},
        {"ls", {"/empty"}, "", 0},
        {"ls", {"-l", "/empty"}, "", 0},
        {"ls", {"/t/b"}, "b\n", 0},
        {"ls", {"-l", "/t/b"}, "-       4  b\n", 0},
    };
    expectCases(cases);

    ShellPeer(sh()).cwd() = "/t";
    EXPECT_EQ(run("ls"), "C  a/  b  e\n");
    EXPECT_EQ(run("ls", {"b"}), "b\n");
    EXPECT_EQ(run("ls", {""}), "C  a/  b  e\n");
}

// A terminal would act on raw control bytes in a name, so `ls` makes them visible. The caret form
// shows the byte with bit 0x40 flipped: 0x1b becomes `^[`, 0x07 `^G` and 0x7f `^?`. The bytes c2
// 9b encode the control character U+009B, which turns into U+FFFD. Other UTF-8 such as c3 a9
// passes through, and so does the tab.
TEST_F(FilesTest, LsShowsControlCharactersOfNamesEscaped) {
    auto& root = f.fs().root();
    ASSERT_THAT(root.Mkdir("/odd"), base::testing::IsOk());
    ASSERT_THAT(root.Mkdir("/odd/d\x1b]0;owned\x07"), base::testing::IsOk());
    ASSERT_THAT(root.WriteFile("/odd/x\x1b[2J", "", false), base::testing::IsOk());
    // The literal is split because a hex escape takes in every hex digit that follows: `\x9b1`
    // would be read as one number.
    ASSERT_THAT(root.WriteFile("/odd/y\xc2\x9b"
                               "1m\x7f",
                               "12", false),
                base::testing::IsOk());
    ASSERT_THAT(root.WriteFile("/odd/z\xc3\xa9\tok", "", false), base::testing::IsOk());
    expectCases({
        {"ls",
         {"/odd"},
         "d^[]0;owned^G/  x^[[2J  y\xEF\xBF\xBD"
         "1m^?  z\xc3\xa9\tok\n",
         0},
        {"ls",
         {"-l", "/odd"},
         "d       0  d^[]0;owned^G\n"
         "-       0  x^[[2J\n"
         "-       2  y\xEF\xBF\xBD"
         "1m^?\n"
         "-       0  z\xc3\xa9\tok\n",
         0},
        {"ls", {"/odd/x\x1b[2J"}, "x^[[2J\n", 0},
        {"ls", {"-l", "/odd/x\x1b[2J"}, "-       0  x^[[2J\n", 0},
    });
}

// The synthetic tree is asked first and the file host second. Entries list with size 0 although
// reading them gives text, so that column says nothing about their content.
TEST_F(FilesTest, LsAndCatReadTheSyntheticTree) {
    registerProcFS();
    const std::vector<cmdCase> cases = {
        {"ls", {"/sys/power"}, "mem_sleep  pm_async  state  wakeup_count\n", 0},
        {"ls",
         {"-l", "/sys/power"},
         "-       0  mem_sleep\n"
         "-       0  pm_async\n"
         "-       0  state\n"
         "-       0  wakeup_count\n",
         0},
        {"cat", {"/proc/loadavg"}, "0.12 0.08 0.05 1/142 1834\n", 0},
        // Not in the synthetic tree: the file host answers for it.
        {"cat", {"/proc/nope"}, "not found: /proc/nope\n", 1},
    };
    expectCases(cases);

    EXPECT_THAT(sh().readProcFS("/proc/loadavg"),
                Optional(std::string("0.12 0.08 0.05 1/142 1834\n")));
    EXPECT_EQ(sh().listProcFS("/sys/power")->size(), 4u);
    // A miss must be silent: nullopt is the only sign of it, so a caller can go on to the file
    // host without a stray message in the output. Listing a file, here /proc/loadavg, counts as a
    // miss too.
    std::string printed = sh().captureOutput([&] {
        EXPECT_EQ(sh().readProcFS("/proc/nope"), std::nullopt);
        EXPECT_EQ(sh().listProcFS("/proc/loadavg"), std::nullopt);
    });
    EXPECT_EQ(printed, "");
}

TEST_F(FilesTest, WithoutTheSyntheticServiceTheFileHostAnswers) {
    // No "procfs" registered: the readers do not answer and the root tree's /proc is listed.
    EXPECT_EQ(sh().readProcFS("/proc/loadavg"), std::nullopt);
    EXPECT_EQ(sh().listProcFS("/proc"), std::nullopt);
    // Empty output here means that /proc exists and holds nothing; a missing path would have
    // printed `not a directory`.
    EXPECT_EQ(run("ls", {"/proc"}), "");
    EXPECT_EQ(run("cat", {"/proc/loadavg"}), "not found: /proc/loadavg\n");
    EXPECT_EQ(status(), 1);
}

// `cat` adds a final newline when the content lacks one, so `sea` gains one and `bee` does not.
// Empty input differs by source: an empty file prints a bare newline, an empty pipe prints
// nothing.
TEST_F(FilesTest, CatFilesAndPipes) {
    const std::vector<cmdCase> cases = {
        {"cat", {"/t/b"}, "bee\n", 0},
        {"cat", {"/t/C"}, "sea\n", 0},
        {"cat", {"/t/e"}, "\n", 0},
        // A failed file does not stop the others, and fails the command.
        {"cat", {"/t/b", "/nope", "/t/C"}, "bee\nnot found: /nope\nsea\n", 1},
    };
    expectCases(cases);

    ShellPeer peer(sh());
    peer.pipeActive() = true;
    const std::pair<std::string, std::string> pipes[] = {
        {"a\nb", "a\nb\n"}, {"x\n", "x\n"}, {"", ""}};
    for (const auto& [in, want] : pipes) {
        peer.pipeInput() = in;
        EXPECT_EQ(run("cat"), want) << in;
        EXPECT_EQ(status(), 0);
    }
    // A named file wins over the pipe.
    peer.pipeInput() = "piped";
    EXPECT_EQ(run("cat", {"/t/b"}), "bee\n");
}

// Puts `fd` in place of standard input for its lifetime.
class stdinSwap {
  public:
    // dup2 gives descriptor 0 its own reference to the open file, so the caller may close `fd`
    // right after construction.
    explicit stdinSwap(int fd) : saved_(::dup(0)) { ::dup2(fd, 0); }
    // The order matters: `saved_` must still be open when dup2 copies it back to 0, and is closed
    // afterwards so that a swap leaks no descriptor.
    ~stdinSwap() {
        ::dup2(saved_, 0);
        ::close(saved_);
    }

  private:
    const int saved_;
};

TEST_F(FilesTest, CatWithoutArgumentsReadsStandardInputUnlessATerminal) {
    {
        // A character device stands for the terminal: nothing to read, so the usage line.
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(null, 0);
        // Lives only in this block, so the real standard input is back before the second swap
        // saves it.
        stdinSwap swap(null);
        ::close(null);
        EXPECT_EQ(run("cat"), "usage: cat <file>\n");
        EXPECT_EQ(status(), 1);
    }
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Ten bytes fit in the pipe buffer, so this returns with no reader. The write end is closed
    // next, which gives `cat` an end of file; left open, the read would wait forever.
    ASSERT_EQ(::write(fds[1], "from stdin", 10), 10);
    ::close(fds[1]);
    stdinSwap swap(fds[0]);
    ::close(fds[0]);
    EXPECT_EQ(run("cat"), "from stdin\n");
    EXPECT_EQ(status(), 0);
}

// Options are read only from the leading words: in `-n a -e` the `-e` is text, and the unknown
// `-x` is printed. Escapes work only under `-e`, where `a\\b\qc\` becomes `a\bqc\`: the pair gives
// one backslash, `\q` loses its own and the lone one at the end stays.
TEST_F(FilesTest, EchoOptionsAndEscapes) {
    const std::vector<cmdCase> cases = {
        {"echo", {}, "\n", 0},
        {"echo", {"a", "b"}, "a b\n", 0},
        {"echo", {"-n", "a"}, "a", 0},
        {"echo", {"-n", "-e", "a\\tb"}, "a\tb", 0},
        {"echo", {"-en", "x\\ny"}, "x\ny", 0},
        {"echo", {"-ne", "x"}, "x", 0},
        {"echo", {"-e", "a\\\\b\\qc\\"}, "a\\bqc\\\n", 0},
        {"echo", {"a\\tb"}, "a\\tb\n", 0},
        {"echo", {"-x"}, "-x\n", 0},
        {"echo", {"a", "-n"}, "a -n\n", 0},
        {"echo", {"-n", "a", "-e"}, "a -e", 0},
    };
    expectCases(cases);
}

// The input is read left to right and a backslash pair is used up together. So `\\n` gives a
// backslash and the letter n, not a newline, which replacing one escape after another over the
// whole text could get wrong.
TEST(FilesExpandEscapesTest, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"plain", "plain"}, {"a\\nb", "a\nb"},  {"a\\tb", "a\tb"}, {"\\\\", "\\"},
        {"\\\\n", "\\n"}, {"\\x", "x"},       {"end\\", "end\\"}, {"\\", "\\"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(expandEscapes(in), want) << in;
}

// Units go up in steps of 1024, with one decimal below 10 and none from there on. The choice is
// made before rounding: 10199 / 1024 is 9.96, so it keeps its decimal and prints 10.0K, while
// 10240 is exactly 10 and prints 10K. P is the largest unit, so 1 << 60 stays at 1024P.
TEST(FilesDuHumanTest, Table) {
    const std::pair<int64_t, std::string> cases[] = {
        {0, "0B"},
        {512, "512B"},
        {-5, "-5B"},
        {1023, "1023B"},
        {1024, "1.0K"},
        {1536, "1.5K"},
        {10199, "10.0K"},  // 9.96K rounds up to 10.0
        {10239, "10.0K"},
        {10240, "10K"},
        {10752, "10K"},  // 10.5K: a tie goes to the even 10
        {1048576, "1.0M"},
        {int64_t{980} << 20, "980M"},
        {int64_t{1} << 30, "1.0G"},
        {int64_t{1} << 40, "1.0T"},
        {int64_t{1} << 50, "1.0P"},
        {int64_t{1} << 60, "1024P"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(duHuman(in), want) << in;
}

// The words are joined with blanks and a newline is added. The second text is shorter, so
// leftovers of the first would show if the file were not cut.
TEST_F(FilesTest, WriteReplacesTheFile) {
    EXPECT_EQ(run("write", {"/t/w", "hello", "world"}), "");
    EXPECT_EQ(f.file("/t/w"), "hello world\n");
    EXPECT_EQ(run("write", {"/t/w", "again"}), "");
    EXPECT_EQ(f.file("/t/w"), "again\n");
    EXPECT_EQ(status(), 0);
}

// With `-p` an existing directory is no error, but a plain file on the way or at the end of the
// path is. `//p//s/` is cleaned to /p/s. `-v` and `--verbose` are accepted and print nothing.
TEST_F(FilesTest, MkdirPlainAndWithParents) {
    const std::vector<cmdCase> cases = {
        {"mkdir", {"-p", "/p/q/r"}, "", 0},
        {"mkdir", {"-p", "/p/q"}, "", 0},
        {"mkdir", {"--parents", "-v", "//p//s/"}, "", 0},
        {"mkdir", {"-p", "/t/b/c"}, "not a directory: /t/b\n", 1},
        {"mkdir", {"-p", "/t/b"}, "not a directory: /t/b\n", 1},
        // The failed first directory does not stop the second.
        {"mkdir", {"-p", "/t/b/x", "/y"}, "not a directory: /t/b\n", 1},
        {"mkdir", {"--verbose", "/z"}, "", 0},
    };
    expectCases(cases);
    // A successful `mkdir` prints nothing, so the tree itself has to be asked. /y also proves that
    // the second directory was made although its row failed.
    for (const char* dir : {"/p/q/r", "/p/s", "/y", "/z"})
        EXPECT_EQ(sh().statIsDir(dir), (Shell::pathKind{.isDir = true, .exists = true})) << dir;
}

TEST_F(FilesTest, StatIsDir) {
    const std::pair<std::string, Shell::pathKind> cases[] = {
        {"/t", {.isDir = true, .exists = true}},
        {"/t/b", {.isDir = false, .exists = true}},
        {"/nope", {}},
        // The synthetic tree is never asked.
        {"/proc", {}},
        {"/system", {}},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(sh().statIsDir(path), want) << path;
}

TEST_F(FilesTest, StatPrintsSixLines) {
    ASSERT_THAT(run("chmod", {"rwx------", "/t/b"}), "");
    // Read from the tree after the `chmod`, because the owner and the modification time are not
    // fixed values the test could spell out.
    ASSERT_OK_AND_ASSIGN(svc::StatInfo file, f.fs().root().Stat("/t/b"));
    EXPECT_EQ(run("stat", {"/t/b"}),
              "  File: b\n"
              "  Type: regular file\n"
              "  Size: 4\n"
              "  Perm: rwx------\n"
              " Owner: " +
                  file.Owner +
                  "\n"
                  "  Mod:  " +
                  file.ModTime + "\n");
    ASSERT_OK_AND_ASSIGN(svc::StatInfo dir, f.fs().root().Stat("/t/a"));
    ShellPeer(sh()).cwd() = "/t";
    EXPECT_EQ(run("stat", {"a"}),
              "  File: a\n"
              "  Type: directory\n"
              "  Size: 0\n"
              "  Perm: " +
                  dir.Perm +
                  "\n"
                  " Owner: " +
                  dir.Owner +
                  "\n"
                  "  Mod:  " +
                  dir.ModTime + "\n");
}

// The file count includes directories and the starting point itself: /t, a, b, C and e make 5, and
// /empty with `big` makes 2. Option letters can be bundled and can follow the path. In `-hxz` the
// `z` is never reported. A path that does not exist, here /-, counts as nothing and is no error.
TEST_F(FilesTest, DuPlainHumanAndOptions) {
    ASSERT_THAT(f.fs().root().WriteFile("/empty/big", std::string(1536, 'x'), false),
                base::testing::IsOk());
    const std::vector<cmdCase> cases = {
        {"du", {"/t"}, "7 bytes, 5 files\n", 0},
        {"du", {"-h", "/empty"}, "1.5K\t/empty (2 files)\n", 0},
        {"du", {"/empty", "-sh"}, "1.5K\t/empty (2 files)\n", 0},
        {"du", {"-s", "/t/b"}, "4 bytes, 1 files\n", 0},
        {"du", {"-q", "/t"}, "du: unknown option: -q\n", 1},
        // The first unknown letter stops the command.
        {"du", {"-hxz"}, "du: unknown option: -x\n", 1},
        // A lone "-" is a path.
        {"du", {"-"}, "0 bytes, 0 files\n", 0},
    };
    expectCases(cases);
    ShellPeer(sh()).cwd() = "/t";
    EXPECT_EQ(run("du"), "7 bytes, 5 files\n");
}

// Whole paths are sorted by byte: `Z` comes before `a`, and /t/a.txt before /t/a/b.txt because `.`
// (0x2e) is lower than `/` (0x2f). Finding nothing still leaves status 0.
TEST_F(FilesTest, FindPrintsSortedPaths) {
    ASSERT_THAT(f.fs().root().WriteFile("/t/a/b.txt", "", false), base::testing::IsOk());
    ASSERT_THAT(f.fs().root().WriteFile("/t/Z.txt", "", false), base::testing::IsOk());
    ASSERT_THAT(f.fs().root().WriteFile("/t/a.txt", "", false), base::testing::IsOk());
    const std::vector<cmdCase> cases = {
        {"find", {"/t", ".txt"}, "/t/Z.txt\n/t/a.txt\n/t/a/b.txt\n", 0},
        {"find", {"/t", "nomatch"}, "", 0},
    };
    expectCases(cases);
}

TEST_F(FilesTest, MoveCopyRemoveTouchChmod) {
    const std::vector<cmdCase> cases = {
        {"cp", {"/t/b", "/t/b2"}, "", 0},          {"mv", {"/t/C", "/t/D"}, "", 0},
        {"rm", {"/t/e", "ignored"}, "", 0},        {"touch", {"/t/new"}, "", 0},
        {"chmod", {"r--r--r--", "/t/new"}, "", 0},
    };
    expectCases(cases);
    EXPECT_EQ(f.file("/t/b2"), "bee\n");
    EXPECT_EQ(f.file("/t/D"), "sea");
    EXPECT_EQ(f.file("/t/C"), "<missing>");
    EXPECT_EQ(f.file("/t/e"), "<missing>");
    EXPECT_EQ(f.file("/t/new"), "");
    ASSERT_OK_AND_ASSIGN(svc::StatInfo info, f.fs().root().Stat("/t/new"));
    EXPECT_EQ(info.Perm, "r--r--r--");

    // Relative paths are taken against the working directory.
    ShellPeer(sh()).cwd() = "/t";
    EXPECT_EQ(run("move", {"D", "E"}), "");
    EXPECT_EQ(run("copy", {"E", "F"}), "");
    // The two steps form a chain, D to E and then E to F, so the content of F proves both.
    EXPECT_EQ(f.file("/t/F"), "sea");
}

// A symbolic link keeps its target as typed, so `readlink` gives `../lib` back unresolved. A hard
// link needs a real source, and its relative `b` is resolved against the working directory, /t.
TEST_F(FilesTest, SymbolicAndHardLinks) {
    EXPECT_EQ(run("ln", {"-s", "../lib", "/tmp/l"}), "");
    EXPECT_EQ(run("readlink", {"/tmp/l"}), "../lib\n");
    ShellPeer(sh()).cwd() = "/t";
    EXPECT_EQ(run("ln", {"b", "hard"}), "");
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(f.file("/t/hard"), "bee\n");
    EXPECT_EQ(run("ln", {"-s", "b", "soft"}), "");
    EXPECT_EQ(run("readlink", {"soft"}), "b\n");
    EXPECT_EQ(run("cat", {"soft"}), "bee\n");
}

TEST_F(FilesTest, Cd) {
    ShellPeer peer(sh());
    struct cdCase {
        std::string from;
        std::vector<std::string> args;
        std::string out;
        std::string cwd;
        int64_t status;
    };
    // `..` drops the last part of the path and stops at `/`, even from a directory that is not
    // absolute. `~` and `-` are looked up as plain names. On failure the directory stays as it
    // was. Without arguments `cd` goes to HOME, which is /root here.
    const cdCase cases[] = {
        {"/", {"t"}, "", "/t", 0},
        {"/t", {"a"}, "", "/t/a", 0},
        {"/t/a", {".."}, "", "/t", 0},
        {"/home", {".."}, "", "/", 0},
        {"/", {".."}, "", "/", 0},
        {"relative", {".."}, "", "/", 0},
        {"/t", {}, "", "/root", 0},
        // Not cleaned: the file host cleans it on every later use.
        {"/", {"t//a/"}, "", "/t//a/", 0},
        {"/t", {"b"}, "cd: not a directory: /t/b\n", "/t", 1},
        {"/t", {"~"}, "cd: not found: /t/~\n", "/t", 1},
        {"/t", {"-"}, "cd: not found: /t/-\n", "/t", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " " + ::testing::PrintToString(c.args));
        peer.cwd() = c.from;
        EXPECT_EQ(run("cd", c.args), c.out);
        EXPECT_EQ(sh().cwd(), c.cwd);
        EXPECT_EQ(status(), c.status);
    }
    // Erased only after the table, whose row without arguments needs HOME.
    peer.env().erase("HOME");
    EXPECT_EQ(run("cd"), "");
    EXPECT_EQ(sh().cwd(), "");
}

}  // namespace
}  // namespace zelko::shell
