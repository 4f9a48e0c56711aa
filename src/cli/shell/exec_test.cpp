/*
 * Runs command lines through a shell fixture and compares the text they return, the exit status
 * and the files they leave in the shell's tree. The lines of one case share a fixture, so a cd, an
 * assignment, an alias or a status from one line is still in force for the next. Some cases also
 * reach into the shell to set or check its pipe fields and aliases. Others start real host
 * programs such as /bin/sh and so depend on the host, and the last test checks the PATH lookup
 * alone against a temporary directory.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/shell/shell.h"
#include "cli/shell/shell_testing.h"

namespace zelko::shell {
namespace {

class ExecTest : public ::testing::Test {
  protected:
    ShellFixture fx;

    // Read it before the next run(), which may replace the status.
    int64_t status() { return fx.shell().LastExit(); }
};

TEST_F(ExecTest, ChainOperators) {
    struct Case {
        std::string line, want;
        int64_t status;
    };
    // Operators are judged left to right against the latest status. In the first case false sets
    // 1, && skips "echo a" and leaves the 1 alone, and || then sees a nonzero status and runs
    // "echo b", which ends the line with 0.
    const Case cases[] = {
        {"false && echo a || echo b", "b\n", 0},
        {"true || echo a; echo c", "c\n", 0},
        {"true && echo a && echo b", "a\nb\n", 0},
        {"false || false && echo a", "", 1},
        {"false; echo a", "a\n", 0},
        {"echo a; false", "a\n", 1},
        {"&& echo first", "first\n", 0},
    };
    for (const auto& c : cases) {
        // Starts each case from status 0. Otherwise the 1 left by "echo a; false" could decide
        // whether "&& echo first" runs.
        fx.run("true");
        EXPECT_EQ(fx.run(c.line), c.want) << c.line;
        EXPECT_EQ(status(), c.status) << c.line;
    }
}

TEST_F(ExecTest, PipelineHandsTextToTheNextStage) {
    EXPECT_EQ(fx.run("echo a | cat"), "a\n");
    // The text "a" is captured for the second stage, which never reads it, so it is dropped rather
    // than printed.
    EXPECT_EQ(fx.run("echo a | echo b"), "b\n");
    EXPECT_EQ(fx.run("echo one | cat | cat"), "one\n");
    // The status is the last stage's.
    EXPECT_EQ(fx.run("true | false"), "");
    EXPECT_EQ(status(), 1);
    EXPECT_EQ(fx.run("false | true"), "");
    EXPECT_EQ(status(), 0);
    // A stage's error text travels down the pipe like the rest of its output.
    EXPECT_EQ(fx.run("nosuch-x | cat"), "nosuch-x: command not found\n");
    // executePipeline clears both fields on its way out; stale text here would be taken as input
    // by a later command.
    EXPECT_FALSE(fx.peer().pipeActive());
    EXPECT_EQ(fx.peer().pipeInput(), "");
}

TEST_F(ExecTest, GetInputPrefersThePipe) {
    fx.run("write /tmp/f from file");
    Shell& sh = fx.shell();
    // The second argument is the index of the file name in the list. Index 1 is past the end of
    // this one-word list, and with no pipe active there is no input at all.
    EXPECT_EQ(sh.getInput({"/tmp/f"}, 0), std::optional<std::string>("from file\n"));
    EXPECT_EQ(sh.getInput({"/tmp/f"}, 1), std::nullopt);
    fx.run("cd /tmp");
    EXPECT_EQ(sh.getInput({"f"}, 0), std::optional<std::string>("from file\n"));

    // Sets by hand what executePipeline sets for a second stage, to show that the pipe wins even
    // when a readable file is named.
    fx.peer().pipeActive() = true;
    fx.peer().pipeInput() = "from pipe\n";
    EXPECT_EQ(sh.getInput({"/tmp/f"}, 0), std::optional<std::string>("from pipe\n"));
    EXPECT_EQ(sh.getInput({}, 0), std::optional<std::string>("from pipe\n"));
    // Turning the flag off is enough: the text left in the field no longer counts, so the missing
    // file below is really looked for.
    fx.peer().pipeActive() = false;

    std::optional<std::string> missing;
    const std::string printed = sh.captureOutput([&] { missing = sh.getInput({"/nope"}, 0); });
    EXPECT_EQ(missing, std::nullopt);
    EXPECT_FALSE(printed.empty());
    // The first newline is also the last character, so the error is exactly one line.
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
}

TEST_F(ExecTest, RedirectionsWriteTheFileTree) {
    EXPECT_EQ(fx.run("echo hi > /tmp/x"), "");
    EXPECT_EQ(fx.file("/tmp/x"), "hi\n");
    EXPECT_EQ(fx.run("echo more >> /tmp/x"), "");
    EXPECT_EQ(fx.file("/tmp/x"), "hi\nmore\n");
    // ">" replaces the file even when the command printed nothing.
    EXPECT_EQ(fx.run("true > /tmp/x"), "");
    EXPECT_EQ(fx.file("/tmp/x"), "");
    // Wherever the redirection stands among the words; the last one wins.
    fx.run("> /tmp/y echo front");
    EXPECT_EQ(fx.file("/tmp/y"), "front\n");
    fx.run("echo two > /tmp/a > /tmp/b");
    EXPECT_EQ(fx.file("/tmp/a"), "<missing>");
    EXPECT_EQ(fx.file("/tmp/b"), "two\n");
    fx.run("echo a 1>/tmp/one; echo b &> /tmp/amp");
    EXPECT_EQ(fx.file("/tmp/one"), "a\n");
    EXPECT_EQ(fx.file("/tmp/amp"), "b\n");
    // Relative targets are under the working directory.
    fx.run("cd /tmp");
    fx.run("echo rel > rel");
    EXPECT_EQ(fx.file("/tmp/rel"), "rel\n");
    // A pipeline's last stage writes the file; the status is the command's.
    EXPECT_EQ(fx.run("echo a | cat > /tmp/o"), "");
    EXPECT_EQ(fx.file("/tmp/o"), "a\n");
    // The "command not found" text is ordinary command output, so the capture for the redirection
    // takes it into the file. The write itself succeeds and leaves the 127 alone.
    EXPECT_EQ(fx.run("nosuch-y > /tmp/nf"), "");
    EXPECT_EQ(status(), 127);
    EXPECT_EQ(fx.file("/tmp/nf"), "nosuch-y: command not found\n");
}

TEST_F(ExecTest, FailedRedirectionPrintsTheErrorAndFails) {
    const std::string out = fx.run("echo lost > /no/such/dir/f");
    EXPECT_EQ(status(), 1);
    ASSERT_FALSE(out.empty());
    // The captured text is not printed as a fallback when the write fails; only the error line
    // appears.
    EXPECT_EQ(out.find("lost"), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
}

TEST_F(ExecTest, ErrorRedirection) {
    // The refusal comes before the command runs, which is why "a" is missing from the output.
    EXPECT_EQ(fx.run("echo a 2>/tmp/e"),
              "vez: 2>/tmp/e: only 2>/dev/null and 2>&1 are supported\n");
    EXPECT_EQ(status(), 2);
    EXPECT_EQ(fx.file("/tmp/e"), "<missing>");
    EXPECT_EQ(fx.run("echo a 2>/dev/null"), "a\n");
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(fx.run("echo a 2>&1 | cat"), "a\n");
}

TEST_F(ExecTest, Aliases) {
    auto& aliases = fx.peer().aliases();
    // The two spaces check that the replacement is split into words: "say x y" becomes echo with
    // said, x and y, printed with single spaces.
    aliases["say"] = "echo  said";
    aliases["blank"] = "  ";
    aliases["a1"] = "a2 x";
    aliases["a2"] = "echo no";
    aliases["p"] = "pwd";

    EXPECT_EQ(fx.run("say x y"), "said x y\n");
    EXPECT_EQ(fx.run("echo q | say"), "said\n");
    EXPECT_EQ(fx.run("say > /tmp/al"), "");
    EXPECT_EQ(fx.file("/tmp/al"), "said\n");
    // The replacement's first word is not looked up again.
    EXPECT_EQ(fx.run("a1"), "a2: command not found\n");
    // A blank alias alone runs nothing and keeps the status; with arguments they run.
    fx.run("false");
    EXPECT_EQ(fx.run("blank"), "");
    EXPECT_EQ(status(), 1);
    // The alias gives no words, so the typed arguments move up and "echo" becomes the command
    // name.
    EXPECT_EQ(fx.run("blank echo hi"), "hi\n");
    // The built-in ones: ll is ls -l.
    EXPECT_EQ(fx.run("ll /etc"), fx.run("ls -l /etc"));
    EXPECT_EQ(fx.run("cd /tmp; .. ; p"), "/\n");
}

TEST_F(ExecTest, CaptureNestsAndRestores) {
    Shell& sh = fx.shell();
    std::string inner;
    // The inner capture takes "b" for itself, and the outer one goes on afterwards with "c", so
    // neither sees the other's text.
    const std::string outer = sh.captureOutput([&] {
        sh.print("a");
        inner = sh.captureOutput([&] { sh.print("b"); });
        sh.print("c");
    });
    EXPECT_EQ(outer, "ac");
    EXPECT_EQ(inner, "b");
    // An exception inside gives the writer back.
    base::Writer* before = &sh.Writer();
    EXPECT_THROW(sh.captureOutput([] { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_EQ(&sh.Writer(), before);
}

TEST_F(ExecTest, HostPrograms) {
    EXPECT_EQ(fx.run("/bin/sh -c 'exit 3'"), "");
    EXPECT_EQ(status(), 3);
    EXPECT_EQ(fx.run("/bin/echo hello  world"), "hello world\n");
    EXPECT_EQ(status(), 0);
    // The quotes leave $$ to the child shell, which kills itself. A program ended by a signal
    // reports -1, whatever the signal was.
    EXPECT_EQ(fx.run("/bin/sh -c 'kill -9 $$'"), "");
    EXPECT_EQ(status(), -1);
    EXPECT_EQ(fx.run("no-such-program-zz"), "no-such-program-zz: command not found\n");
    EXPECT_EQ(status(), 127);
    EXPECT_EQ(fx.run("./no-such-program-zz"), "./no-such-program-zz: command not found\n");
    // Found on the shell's PATH; its output goes through pipes and redirections.
    fx.run("PATH=/usr/bin:/bin");
    EXPECT_EQ(fx.run("sh -c 'exit 4'"), "");
    EXPECT_EQ(status(), 4);
    EXPECT_EQ(fx.run("sh -c 'echo piped' | cat"), "piped\n");
    fx.run("sh -c 'printf out' > /tmp/host");
    EXPECT_EQ(fx.file("/tmp/host"), "out");
    EXPECT_EQ(fx.run("echo [$(sh -c 'echo sub')]"), "[$(sh -c echo sub)]\n");
    EXPECT_EQ(fx.run("echo [$(/bin/echo sub)]"), "[sub]\n");
    // An empty PATH has no directory to search, so even a program that ran a moment ago is not
    // found.
    fx.run("PATH=");
    EXPECT_EQ(fx.run("sh -c true"), "sh: command not found\n");
}

TEST_F(ExecTest, HostProgramEnvironmentAndDirectory) {
    ::setenv("ZELKO_SHELL_TEST_VAR", "process", 1);
    ::setenv("ZELKO_SHELL_TEST_ONLY", "kept", 1);
    fx.run("ZELKO_SHELL_TEST_VAR=shell");
    EXPECT_EQ(fx.run("/bin/sh -c 'echo $ZELKO_SHELL_TEST_VAR $ZELKO_SHELL_TEST_ONLY'"),
              "shell kept\n");
    const auto env = fx.shell().buildEnv();
    // Exactly one entry: buildEnv leaves out the process's value when the shell has a variable of
    // the same name, so a program never gets the name twice.
    EXPECT_EQ(std::count(env.begin(), env.end(), "ZELKO_SHELL_TEST_VAR=shell"), 1);
    EXPECT_EQ(std::count(env.begin(), env.end(), "ZELKO_SHELL_TEST_VAR=process"), 0);
    EXPECT_EQ(std::count(env.begin(), env.end(), "PATH=/bin:/usr/bin"), 1);
    ::unsetenv("ZELKO_SHELL_TEST_VAR");
    ::unsetenv("ZELKO_SHELL_TEST_ONLY");

    // This process's secrets (make run's password) reach no host program; a value the
    // shell itself was given goes where it was asked to.
    for (const char* secret : {"ZELKO_USER_PASSWORD", "ZELKO_ROOT_PASSWORD", "DEZARU_API_KEY"}) {
        SCOPED_TRACE(secret);
        const char* const saved = std::getenv(secret);
        // Copied because the setenv below may invalidate the text getenv pointed to; afterwards
        // the pointer only tells whether the variable was set.
        const std::string kept = saved ? saved : "";
        ::setenv(secret, "hunter2", 1);
        EXPECT_EQ(fx.run(std::string("/bin/sh -c 'echo [$") + secret + "]'"), "[]\n");
        // An assignment lands among the shell's own variables, which buildEnv adds without the
        // filter it applies to the process's environment.
        fx.run(std::string(secret) + "=typed");
        EXPECT_EQ(fx.run(std::string("/bin/sh -c 'echo [$") + secret + "]'"), "[typed]\n");
        if (saved) {
            ::setenv(secret, kept.c_str(), 1);
        } else {
            ::unsetenv(secret);
        }
    }

    // The working directory when the host has it, else the process's own.
    fx.run("cd /tmp");
    EXPECT_EQ(fx.run("/bin/pwd"), "/tmp\n");
    // Made in the shell's tree only. The host has no such directory, so runExternal sets none and
    // the child inherits the test process's own.
    fx.run("mkdir /zelko-no-such-host-dir");
    fx.run("cd /zelko-no-such-host-dir");
    EXPECT_EQ(fx.run("/bin/pwd"), std::filesystem::current_path().string() + "\n");
}

TEST_F(ExecTest, DiscardedErrorStream) {
    // Standard error of the process goes to a file for the length of the test.
    char path[] = "/tmp/vez-stderr-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    // Keeps the real standard error open under another number, so that it can be put back before
    // the checks report anything.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    fx.run("/bin/sh -c 'echo shown >&2'");
    // With 2>/dev/null, runExternal leaves standard error out of the descriptors it hands to the
    // program, so nothing reaches the file.
    fx.run("/bin/sh -c 'echo hidden >&2' 2>/dev/null");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fd);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(path);
    EXPECT_EQ(text, "shown\n");
}

TEST(LookPathTest, Table) {
    // The process id keeps test runs going on at the same time out of each other's directories.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vez-look-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    std::filesystem::create_directories(dir / "a" / "isdir");
    auto make = [](const std::filesystem::path& p, mode_t mode) {
        std::ofstream(p) << "#!/bin/sh\n";
        ::chmod(p.c_str(), mode);
    };
    // Not executable in a but executable in b: the search must pass over the first match and go on
    // to the next directory.
    make(dir / "a" / "plain", 0644);
    make(dir / "b" / "plain", 0755);
    // Mode 0610 lets only the group execute. One execute bit of the three is enough, even if it is
    // not the caller's.
    make(dir / "a" / "groupx", 0610);
    make(dir / "b" / "both", 0755);
    make(dir / "a" / "both", 0700);
    std::filesystem::create_symlink(dir / "b" / "both", dir / "a" / "link");
    std::filesystem::create_symlink(dir / "a" / "plain", dir / "a" / "badlink");
    ::chmod((dir / "a" / "isdir").c_str(), 0755);

    const std::string a = (dir / "a").string(), b = (dir / "b").string();
    // The leading, doubled and trailing colons make empty entries, which are skipped and not read
    // as the current directory.
    const std::string path = "::" + a + "::" + b + ":";
    struct Case {
        std::string name, pathList, want;
    };
    const Case cases[] = {
        {"plain", path, b + "/plain"},
        {"both", path, a + "/both"},
        {"groupx", path, a + "/groupx"},
        {"link", path, a + "/link"},
        {"badlink", path, ""},
        {"isdir", path, ""},
        {"missing", path, ""},
        {"plain", "", ""},
        {a + "/plain", path, ""},
        {b + "/plain", "", b + "/plain"},
        {"", path, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Shell::lookPathExt(c.name, c.pathList), c.want) << c.name;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelko::shell
