#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io.h"
#include "cli/shell/shell_testing.h"
#include "platform/man/man.h"

namespace zelko::shell {

namespace internal {
std::string manListing(std::vector<std::string> names);
}  // namespace internal

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ManListing, FourNamesToALine) {
    EXPECT_EQ(internal::manListing({"tar", "cat", "ls", "cd", "echo", "pwd", "rm", "mv", "cp"}),
              "Available man pages (9):\n"
              "  cat               cd                cp                echo            \n"
              "  ls                mv                pwd               rm              \n"
              "  tar             \n");
    // A full last line gets no empty line after it.
    EXPECT_EQ(internal::manListing({"d", "c", "b", "a"}),
              "Available man pages (4):\n"
              "  a                 b                 c                 d               \n");
    EXPECT_EQ(internal::manListing({}), "Available man pages (0):\n");
    // A name longer than the column pushes the next one along.
    EXPECT_EQ(internal::manListing({"channel-create-x1", "b"}),
              "Available man pages (2):\n  b                 channel-create-x1\n");
}

// The page as the manual package lays it out.
std::string page(std::string_view name) {
    base::StringWriter out;
    man::Display(name, out);
    return out.Take();
}

TEST(ManCommand, Lines) {
    ShellFixture f;
    const std::string ls = page("ls");
    ASSERT_THAT(ls, HasSubstr("ls [-l] [path]"));
    expectLines(f, {
                       {"man", "Usage: man <command> | man -k <keyword> | man -l\n", 0},
                       {"man ls", ls, 0},
                       {"man ls extra", ls, 0},
                       {"man LS", ls, 0},
                       {"man zelko-no-page", "No manual entry for zelko-no-page\n", 0},
                       {"man -k zzqqxx", "No results for 'zzqqxx'\n", 0},
                       // A lone -k is a page name.
                       {"man -k", "No manual entry for -k\n", 0},
                       {"man -l", internal::manListing(man::List()), 0},
                       {"man --list", internal::manListing(man::List()), 0},
                   });
}

TEST(ManCommand, KeywordSearch) {
    ShellFixture f;
    const std::string out = f.run("man -k 'directory contents'");
    EXPECT_EQ(f.shell().LastExit(), 0);
    EXPECT_THAT(out, HasSubstr("  ls               List directory contents.\n"));
    for (const man::Page& p : man::Search("directory contents"))
        EXPECT_THAT(out, HasSubstr("  " + p.Name)) << p.Name;
    EXPECT_THAT(f.run("man -k LIST"), StartsWith("  "));
}

TEST(ManCommand, WritesToTheSessionWriter) {
    ShellFixture f;
    f.run("man cat > /tmp/cat.txt");
    EXPECT_EQ(f.file("/tmp/cat.txt"), page("cat"));
}

}  // namespace
}  // namespace zelko::shell
