#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing.h"
#include "cli/shell/shell_testing.h"

namespace zelko::commands::files {
namespace {

// A shell over a root tree holding
//   /t: directory a (file x, directory sub with file y), file b ("bee\n")
//   /empty: an empty directory
class TreeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& root = f.fs().root();
        for (const char* d : {"/t", "/t/a", "/t/a/sub", "/empty"})
            ASSERT_THAT(root.Mkdir(d), base::testing::IsOk());
        ASSERT_THAT(root.WriteFile("/t/a/x", "x", false), base::testing::IsOk());
        ASSERT_THAT(root.WriteFile("/t/a/sub/y", "y", false), base::testing::IsOk());
        ASSERT_THAT(root.WriteFile("/t/b", "bee\n", false), base::testing::IsOk());
    }

    shell::ShellFixture f;
};

TEST_F(TreeTest, DrawsTheFoldersBelowAndCountsThem) {
    shell::expectLines(f, {
                              {"tree /t",
                               "/t\n"
                               "\u251c\u2500\u2500 a\n"
                               "\u2502   \u251c\u2500\u2500 sub\n"
                               "\u2502   \u2502   \u2514\u2500\u2500 y\n"
                               "\u2502   \u2514\u2500\u2500 x\n"
                               "\u2514\u2500\u2500 b\n"
                               "\n2 directories, 3 files\n",
                               0},
                              {"tree /empty", "/empty\n\n0 directories, 0 files\n", 0},
                              {"tree /missing", "/missing\n\n0 directories, 0 files\n", 0},
                          });
    f.peer().cwd() = "/t";
    EXPECT_EQ(f.run("tree a/sub"), "/t/a/sub\n\u2514\u2500\u2500 y\n\n0 directories, 1 files\n");
    EXPECT_EQ(f.run("tree"), f.run("tree /t"));
}

}  // namespace
}  // namespace zelko::commands::files
