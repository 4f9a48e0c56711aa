/*
 * The tests check that a path is made absolute against the working folder and cleaned as text, and
 * that the agent's reads and writes go through the shell's file service.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/commands/brol/internal/brol.h"
#include "cli/shell/shell_testing.h"

namespace zelko::commands::brol {
namespace {

TEST(BrolFiles, PathsResolveAgainstTheWorkingFolderAndAreCleaned) {
    shell::ShellFixture fx;
    shell::ShellPeer peer(fx.shell());
    struct row {
        std::string cwd, path, want;
    };
    // The fifth row climbs to the root through a sibling folder before it descends, so a relative
    // path may leave the working folder. The sixth has more ".." than there are folders and stops
    // at "/".
    const row rows[] = {
        {"/home/ann", "", "/home/ann"},
        {"/home/ann", "a.txt", "/home/ann/a.txt"},
        {"/", "a.txt", "/a.txt"},
        {"/home/ann", "/etc//x/./y/", "/etc/x/y"},
        {"/home/ann", "../bob/../../etc/dezaru/apikey", "/etc/dezaru/apikey"},
        {"/home/ann", "../../../..", "/"},
        {"/home/ann", "src/./a/../b.go", "/home/ann/src/b.go"},
    };
    for (const row& r : rows) {
        peer.cwd() = r.cwd;
        EXPECT_EQ(resolvePath(fx.shell(), r.path), r.want) << r.cwd << " " << r.path;
    }
}

TEST(BrolFiles, ReadAndWriteGoThroughTheFileService) {
    shell::ShellFixture fx;
    shell::Shell& sh = fx.shell();
    ASSERT_TRUE(agentWriteFile(sh, "/tmp/agent.txt", "one\ntwo\n").ok());
    EXPECT_EQ(agentReadFile(sh, "/tmp/agent.txt").value(), "one\ntwo\n");
    const auto missing = agentReadFile(sh, "/tmp/none.txt");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().Message(), "");
}

}  // namespace
}  // namespace zelko::commands::brol
