#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/testing.h"
#include "cli/shell/shell.h"
#include "cli/shell/shell_testing.h"
#include "storage/tar/archive_testing.h"

namespace zelko::shell {
namespace {

using tar::testing::ScratchDir;
using tar::testing::TarMember;
using tar::testing::TreeOf;
using tar::testing::WriteTar;

constexpr std::string_view kUsage =
    "usage: tar -xf <archive.tar[.gz]> [-C dir]   |   tar -tf <archive>\n"
    "  paths are on the real filesystem (like `pkg install`), not the VFS\n";

// A scratch folder on the real file system with a.tar (plain: d/, d/x, ../up) and b.tar.gz
// (gzip: a file, a symbolic link pointing out).
class TarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(s.path().empty());
        ASSERT_TRUE(WriteTar(s / "a.tar", {{"d", TarMember::Dir, "", 0755},
                                           {"d/x", TarMember::File, "ex", 0644},
                                           {"../up", TarMember::File, "up", 0644}}));
        ASSERT_TRUE(WriteTar(
            s / "b.tar.gz",
            {{"f", TarMember::File, "gz", 0600}, {"etc", TarMember::Symlink, "/etc", 0777}}, true));
    }
    std::string run(const std::string& line) { return f.run(line); }
    int64_t status() { return f.shell().LastExit(); }

    ShellFixture f;
    ScratchDir s;
};

TEST_F(TarTest, UsageWithoutArchiveOrMode) {
    for (const char* line : {"tar", "tar a.tar", "tar -x", "tar -t -C /tmp", "tar -xzf a.tar.gz",
                             "tar -f", "tar -xf"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(run(line), kUsage);
        EXPECT_EQ(status(), 1);
    }
}

TEST_F(TarTest, ListPrintsNamesInArchiveOrder) {
    for (const std::string& line :
         {"tar -tf " + s / "a.tar", "tar tf " + s / "a.tar", "tar -t -f " + s / "a.tar",
          "tar -t " + s / "a.tar", "tar -x -tf " + s / "a.tar" + " -C " + s / "never"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(run(line), "d/\nd/x\n../up\n");
        EXPECT_EQ(status(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(s / "never"));
    EXPECT_EQ(run("tar -tf " + s / "b.tar.gz"), "f\netc\n");
}

TEST_F(TarTest, ListFailures) {
    ASSERT_THAT(base::WriteFile(s / "text", std::string(2048, 'x'), 0644), base::testing::IsOk());
    EXPECT_EQ(run("tar -tf " + s / "text"),
              "tar: archive: " + s / "text" + ": unrecognized archive format\n");
    EXPECT_EQ(status(), 1);
    // The names read before a failure are not printed.
    ASSERT_TRUE(WriteTar(
        s / "c.tar",
        {{"a", TarMember::File, "1", 0644}, {"b", TarMember::File, std::string(4096, 'z'), 0644}},
        false, tar::testing::TarFormat::Ustar));
    ASSERT_EQ(::truncate((s / "c.tar").c_str(), 512 * 4), 0);
    const std::string out = run("tar -tf " + s / "c.tar");
    EXPECT_THAT(out, ::testing::StartsWith("tar: archive: " + s / "c.tar" + ": "));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_EQ(status(), 1);
}

TEST_F(TarTest, HomeIsMappedToTheDataPartition) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/user", "/zelko-data/home/user"},
        {"/home/user/a.tar.gz", "/zelko-data/home/user/a.tar.gz"},
        {"/home/username/a.tar", "/home/username/a.tar"},
        {"/x/home/user/a.tar", "/x/home/user/a.tar"},
    };
    for (const auto& [given, read] : cases) {
        SCOPED_TRACE(given);
        EXPECT_EQ(run("tar -tf " + given),
                  "tar: archive: open " + read + ": no such file or directory\n");
    }
}

TEST_F(TarTest, ExtractCreatesTheDestinationAndStaysInside) {
    EXPECT_EQ(run("tar xf " + s / "a.tar" + " -C " + s / "out/deep"),
              "tar: extracted into " + s / "out/deep" + "\n");
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(TreeOf(s / "out/deep"),
              (std::map<std::string, std::string>{{"d", "d"}, {"d/x", "f:ex"}, {"up", "f:up"}}));
    EXPECT_FALSE(std::filesystem::exists(s / "out/up"));

    EXPECT_EQ(run("tar -C " + s / "gz" + " -xf " + s / "b.tar.gz"),
              "tar: extracted into " + s / "gz" +
                  "\n"
                  "tar: 1 link entr(ies) skipped \u2014 the filesystem here has no symlinks\n");
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(TreeOf(s / "gz"), (std::map<std::string, std::string>{{"f", "f:gz"}}));
}

TEST_F(TarTest, ExtractIntoTheProcessDirectory) {
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(s.path().c_str()), 0);
    const std::string out = run("tar -x -f a.tar");
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_EQ(out, "tar: extracted into .\n");
    EXPECT_EQ(TreeOf(s / "d")["x"], "f:ex");
    EXPECT_EQ(TreeOf(s.path())["up"], "f:up");
}

TEST_F(TarTest, ExtractFailures) {
    EXPECT_EQ(run("tar -xf " + s / "none.tar" + " -C " + s / "o"),
              "tar: archive: open " + s / "none.tar" + ": no such file or directory\n");
    EXPECT_EQ(status(), 1);

    ASSERT_THAT(base::WriteFile(s / "file", "", 0644), base::testing::IsOk());
    const std::string out = run("tar -xf " + s / "a.tar" + " -C " + s / "file/sub");
    EXPECT_THAT(out, ::testing::StartsWith("tar: "));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_EQ(status(), 1);
}

}  // namespace
}  // namespace zelko::shell
