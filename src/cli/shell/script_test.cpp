#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/shell/shell.h"
#include "cli/shell/shell_testing.h"

namespace zelko::shell {

namespace internal {
std::string withPackagePaths(std::string_view path, std::string_view root);
}  // namespace internal

namespace {

class ScriptTest : public ::testing::Test {
  protected:
    ShellFixture fx;

    std::string script(const std::vector<std::string>& lines) {
        Shell& sh = fx.shell();
        return sh.captureOutput([&] { sh.executeScript(lines); });
    }
    void put(std::string_view path, std::string_view content) {
        ASSERT_TRUE(fx.fs().root().WriteFile(path, content, false).ok()) << path;
    }
};

TEST_F(ScriptTest, Constructs) {
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        std::string want;
    };
    const Case cases[] = {
        {"if then else", {"if true; then", "echo yes", "else", "echo no", "fi"}, "yes\n"},
        {"then on its own line",
         {"  if false  ", " then ", "echo a", "else ignored", "echo b", "fi"},
         "b\n"},
        {"then on the if line", {"if true then", "echo t", "fi"}, "t\n"},
        {"elif then", {"if false; then", "echo 1", "elif true then", "echo 2", "fi"}, "2\n"},
        {"elif; then", {"if false; then", "echo 1", "elif true; then", "echo 2", "fi"}, "2\n"},
        {"elif / then", {"if false; then", "echo 1", "elif true", "then", "echo 2", "fi"}, "2\n"},
        {"first true branch only",
         {"if true; then", "echo 1", "elif true; then", "echo 2", "else", "echo 3", "fi"},
         "1\n"},
        {"no branch, no else",
         {"if false; then", "echo 1", "elif false; then", "echo 2", "fi"},
         ""},
        {"nested if",
         {"if true; then", "if false; then", "echo in", "else", "echo inner-else", "fi",
          "echo after", "else", "echo outer-else", "fi", "echo end"},
         "inner-else\nafter\nend\n"},
        {"missing fi runs to the end", {"if true; then", "echo x"}, "x\n"},
        {"for", {"for i in a b  c; do", "echo $i", "done"}, "a\nb\nc\n"},
        {"for / do", {"for i in a b", "do", "echo $i", "done"}, "a\nb\n"},
        {"for words are not expanded", {"for i in $HOME; do", "echo $i", "done"}, "$HOME\n"},
        {"for with an if in its body",
         {"for i in 1 2; do", "if true; then", "echo in$i", "fi", "done", "echo end"},
         "in1\nin2\nend\n"},
        {"nested for",
         {"for i in a b; do", "for j in 1 2; do", "echo $i$j", "done", "done"},
         "a1\na2\nb1\nb2\n"},
        {"while false", {"while false; do", "echo never", "done", "echo end"}, "end\n"},
        {"comments and blank lines", {"# c", "", "   ", "echo a", "  # d"}, "a\n"},
        {"exit runs on", {"exit", "echo after"}, "Goodbye.\nafter\n"},
        // The syntax errors abandon the construct; the lines after it run as plain lines.
        {"if without then",
         {"if true", "echo eaten", "fi"},
         "syntax error: expected 'then'\nfi: command not found\n"},
        {"if at the end", {"if true"}, "syntax error: expected 'then'\n"},
        {"for without in",
         {"for i; do", "echo body", "done"},
         "syntax error: expected 'in'\nbody\ndone: command not found\n"},
        {"for without do",
         {"for i in a b", "echo eaten", "echo x", "done"},
         "syntax error: expected 'do'\nx\ndone: command not found\n"},
        {"while without do",
         {"while true", "echo eaten", "done"},
         "syntax error: expected 'do'\ndone: command not found\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(script(c.lines), c.want) << c.name;
}

TEST_F(ScriptTest, SyntaxErrorKeepsTheStatus) {
    fx.run("false");
    EXPECT_EQ(script({"if true"}), "syntax error: expected 'then'\n");
    EXPECT_EQ(fx.shell().LastExit(), 1);
}

TEST_F(ScriptTest, ForKeepsTheLastWordAndWhileStopsAtTenThousand) {
    script({"for i in a b c; do", "true", "done"});
    EXPECT_EQ(fx.peer().env()["i"], "c");
    fx.peer().env()["n"] = "kept";
    EXPECT_EQ(script({"for n in; do", "echo no", "done"}), "");
    EXPECT_EQ(fx.peer().env()["n"], "kept");

    const std::string out = script({"while true; do", "echo x", "done"});
    EXPECT_EQ(out.size(), 2u * 10000);
    EXPECT_EQ(out.find_first_not_of("x\n"), std::string::npos);
}

TEST(BlockDeltaTest, Table) {
    struct Case {
        std::string line;
        int delta;
    };
    const Case cases[] = {
        {"if true; then", 1}, {"  for i in a", 1}, {"while x", 1}, {"fi", -1}, {"done", -1},
        {"  done  ", -1},     {"iffy", 0},         {"echo if", 0}, {"fi;", 0}, {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Shell::blockDelta(c.line), c.delta) << c.line;
}

TEST_F(ScriptTest, Functions) {
    auto& funcs = fx.peer().funcs();
    funcs["greet"] = {"echo hello"};
    funcs["fails"] = {"echo a", "false"};
    funcs["pwd"] = {"echo mine"};
    funcs["both"] = {"greet", "fails"};
    EXPECT_EQ(fx.run("greet a b"), "hello\n");
    EXPECT_EQ(fx.shell().LastExit(), 0);
    EXPECT_EQ(fx.run("fails"), "a\n");
    EXPECT_EQ(fx.shell().LastExit(), 1);
    EXPECT_EQ(fx.run("pwd"), "mine\n");
    EXPECT_EQ(fx.run("both | cat"), "hello\na\n");
    // Variables are shared with the shell.
    funcs["setter"] = {"V=inside"};
    fx.run("setter");
    EXPECT_EQ(fx.peer().env()["V"], "inside");
}

TEST_F(ScriptTest, RecursionStopsAtTheCallDepth) {
    auto& funcs = fx.peer().funcs();
    funcs["ls"] = {"ls"};
    EXPECT_EQ(fx.run("ls"), "vez: ls: maximum call depth exceeded\n");
    EXPECT_EQ(fx.shell().LastExit(), 1);

    // Through another function; the depth counts calls that are still running.
    funcs["ping"] = {"pong"};
    funcs["pong"] = {"ping"};
    EXPECT_EQ(fx.run("ping"), "vez: ping: maximum call depth exceeded\n");
    funcs["deep"] = {"echo $(deep)"};
    EXPECT_EQ(fx.run("deep"), "$(deep)\n");

    // Sixty-four nested calls are allowed.
    for (int i = 0; i < Shell::kMaxCallDepth; ++i)
        funcs["f" + std::to_string(i)] = {i + 1 < Shell::kMaxCallDepth
                                              ? "f" + std::to_string(i + 1)
                                              : std::string("echo bottom")};
    EXPECT_EQ(fx.run("f0"), "bottom\n");
    EXPECT_EQ(fx.run("f1; f0"), "bottom\nbottom\n");

    put("/tmp/self", ". /tmp/self\n");
    EXPECT_EQ(fx.run("source /tmp/self"), "vez: source: maximum call depth exceeded\n");
    EXPECT_EQ(fx.shell().LastExit(), 1);
}

TEST_F(ScriptTest, Source) {
    EXPECT_EQ(fx.run("source"), "usage: source <file>\n");
    EXPECT_EQ(fx.shell().LastExit(), 1);

    put("/tmp/s", "echo one\r\nif true; then\necho two\nfi\nS=set\n");
    EXPECT_EQ(fx.run(". /tmp/s"), "one\ntwo\n");
    EXPECT_EQ(fx.shell().LastExit(), 0);
    EXPECT_EQ(fx.peer().env()["S"], "set");
    fx.run("cd /tmp");
    EXPECT_EQ(fx.run("source s extra"), "one\ntwo\n");

    put("/tmp/last", "echo a\nfalse\n");
    EXPECT_EQ(fx.run("source /tmp/last"), "a\n");
    EXPECT_EQ(fx.shell().LastExit(), 1);

    const std::string missing = fx.run("source /tmp/none");
    EXPECT_EQ(fx.shell().LastExit(), 1);
    ASSERT_FALSE(missing.empty());
    EXPECT_EQ(missing.find('\n'), missing.size() - 1) << missing;
}

TEST_F(ScriptTest, ProfileSetsVariablesAndRunsNothing) {
    put("/root/.profile",
        "# a comment\n"
        "A='x y'\n"
        "export B=\"$A\" D='q' E=plain F=$A G=\"\n"
        "echo hi\n"
        "  PATH=$PATH:/opt/bin  \n"
        "C=$(echo no)\n"
        "export\n"
        "write /tmp/ran yes\n");
    Shell& sh = fx.shell();
    EXPECT_EQ(sh.captureOutput([&] { sh.loadProfile(); }), "");
    auto& env = fx.peer().env();
    EXPECT_EQ(env["A"], "x y");
    EXPECT_EQ(env["B"], "x y");
    EXPECT_EQ(env["D"], "q");
    EXPECT_EQ(env["E"], "plain");
    EXPECT_EQ(env["F"], "x y");
    EXPECT_EQ(env["G"], "\"");
    EXPECT_EQ(env["C"], "$(echo no)");
    EXPECT_EQ(env["PATH"], "/bin:/usr/bin:/opt/bin");
    EXPECT_EQ(fx.file("/tmp/ran"), "<missing>");
    // Read anew each time.
    sh.loadProfile();
    EXPECT_EQ(env["PATH"], "/bin:/usr/bin:/opt/bin:/opt/bin");
}

TEST_F(ScriptTest, ProfileFollowsHomeAndMayBeMissing) {
    Shell& sh = fx.shell();
    EXPECT_EQ(sh.captureOutput([&] { sh.loadProfile(); }), "");
    put("/home/user/.profile", "WHO=user\n");
    fx.peer().env()["HOME"] = "/home/user";
    sh.loadProfile();
    EXPECT_EQ(fx.peer().env()["WHO"], "user");
}

TEST(PackagePathTest, AppendsEachPackageBinOnce) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("vez-pkg-" + std::to_string(::getpid()));
    for (const char* d : {"zeta/bin", "go/bin", ".hidden/bin", "pkg/bin", "nobin"})
        std::filesystem::create_directories(root / d);
    std::filesystem::create_directories(root / "file");
    std::ofstream(root / "file" / "bin") << "not a directory";
    const std::string r = root.string();

    EXPECT_EQ(internal::withPackagePaths("/bin", r), "/bin:" + r + "/go/bin:" + r + "/zeta/bin");
    EXPECT_EQ(internal::withPackagePaths(r + "/go/bin", r), r + "/go/bin:" + r + "/zeta/bin");
    EXPECT_EQ(internal::withPackagePaths("", r), r + "/go/bin:" + r + "/zeta/bin");
    EXPECT_EQ(internal::withPackagePaths("/bin", r + "/missing"), "/bin");
    std::filesystem::remove_all(root);

    // A state directory outside the data disk adds nothing.
    ShellFixture fx("/tmp/not-the-data-disk/.zelko");
    fx.run("true");
    EXPECT_EQ(fx.peer().env()["PATH"], "/bin:/usr/bin");
}

}  // namespace
}  // namespace zelko::shell
