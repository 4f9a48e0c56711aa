/*
 * Checks the rsync command by running it in shell sessions and reading the resulting files back
 * from the file tree. Every test starts with the same two files under /src, and the sent and
 * skipped counts in the expected lines build on them. Most copies stay within one session; the
 * last test pairs a receiving session on a second thread with a sending one over TCP. One test
 * leaves the command out and calls the tree from NewTreeFS directly, to check how it maps paths.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/net.h"
#include "base/testing.h"
#include "cli/commands/apps/rsync_tree.h"
#include "cli/shell/shell_testing.h"

namespace zelko::commands::apps {
namespace {

using shell::ShellFixture;

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A port nothing listens on just now.
std::string freePort() {
    // Port 0 makes the system choose a free port. The listener goes away on return, so the number
    // is free again but not reserved.
    auto l = base::ListenTCP("tcp", "127.0.0.1:0");
    EXPECT_TRUE(l.ok());
    const std::string addr = base::SockAddr::FromFd(l->get(), false)->String();
    return addr.substr(addr.rfind(':') + 1);
}

class RsyncTest : public ::testing::Test {
  protected:
    RsyncTest() {
        put("/src/a.txt", "alpha");
        put("/src/sub/deep/b.txt", "beta");
    }
    // The parent directory is made first, "/src/sub/deep" for "/src/sub/deep/b.txt". The ASSERT
    // macros return from the function they stand in, so this has to be a void helper and not part
    // of the constructor.
    void put(const std::string& path, const std::string& content) {
        const std::string dir = path.substr(0, path.rfind('/'));
        ASSERT_TRUE(f_.fs().root().EnsureDir(dir).ok());
        ASSERT_TRUE(f_.fs().root().WriteFile(path, content, false).ok());
    }
    ShellFixture f_;
};

TEST_F(RsyncTest, Usage) {
    // "-d :8731" makes two arguments, enough for the general check but not for the three that -d
    // needs, so it gets the usage line of its own.
    expectLines(f_, {
                        {"rsync", "usage: rsync <src-dir> <dst-dir|host:port>\n", 1},
                        {"rsync /src", "usage: rsync <src-dir> <dst-dir|host:port>\n", 1},
                        {"rsync -d :8731", "usage: rsync -d <addr> <dst-dir>\n", 1},
                    });
}

TEST_F(RsyncTest, CopiesOnlyWhatIsMissingOrDifferentAndDeletesNothing) {
    expectLines(f_, {{"rsync /src /dst", "rsync: 2 sent, 0 skipped (identical)\n", 0}});
    EXPECT_EQ(f_.file("/dst/a.txt"), "alpha");
    EXPECT_EQ(f_.file("/dst/sub/deep/b.txt"), "beta");
    // Now a.txt differs and b.txt does not, hence 1 sent and 1 skipped. The file that exists only
    // in /dst is in neither count, since only the source's files are compared.
    put("/src/a.txt", "alpha, changed");
    put("/dst/only-here.txt", "kept");
    expectLines(f_, {
                        {"rsync /src /dst", "rsync: 1 sent, 1 skipped (identical)\n", 0},
                        {"rsync /src /dst", "rsync: 0 sent, 2 skipped (identical)\n", 0},
                        // Relative to the working directory; a name with ":" after a "/"
                        // is a directory, not a peer.
                        {"cd /", "", 0},
                        {"rsync src /data:2", "rsync: 2 sent, 0 skipped (identical)\n", 0},
                    });
    EXPECT_EQ(f_.file("/dst/a.txt"), "alpha, changed");
    EXPECT_EQ(f_.file("/dst/only-here.txt"), "kept");
    EXPECT_EQ(f_.file("/data:2/sub/deep/b.txt"), "beta");
}

TEST_F(RsyncTest, AWriteThatFailsAtTheReceiverIsReported) {
    // The destination's "sub" is a file: nothing can be written below it. The last file
    // sent is the one that fails, after the sending side has finished.
    put("/dst/sub", "a file in the way");
    // Identical to the source, so it is skipped and b.txt is the only file to send.
    put("/dst/a.txt", "alpha");
    const std::string out = f_.run("rsync /src /dst");
    EXPECT_THAT(out, StartsWith("rsync: "));
    // The summary line contains "sent", so its absence shows that the copy was not also reported
    // as done.
    EXPECT_THAT(out, Not(HasSubstr("sent")));
    EXPECT_EQ(f_.shell().LastExit(), 1);
    EXPECT_EQ(f_.file("/dst/sub"), "a file in the way");
}

TEST_F(RsyncTest, BytesThatAreNotTextArriveAsTheyAre) {
    // The explicit length is needed: without it the string would end at the zero byte, after one
    // character.
    const std::string bytes("\xff\x00\xfe\x80 end", 8);
    put("/src/blob.bin", bytes);
    expectLines(f_, {{"rsync /src /dst", "rsync: 3 sent, 0 skipped (identical)\n", 0}});
    EXPECT_EQ(f_.file("/dst/blob.bin"), bytes);
}

TEST_F(RsyncTest, ATreeNeverReachesOutsideItsRoot) {
    put("/jail/etc/passwd", "inside");
    put("/etc/passwd", "outside");
    // The trailing slash is dropped, so the root is "/jail".
    auto tree = NewTreeFS(f_.shell().fs(), "/jail/");
    // The path is cleaned as a rooted one before the root goes in front: "/../../etc/passwd"
    // becomes "/etc/passwd" and then "/jail/etc/passwd".
    EXPECT_EQ(tree->ReadFile("/../../etc/passwd").value_or(""), "inside");
    EXPECT_EQ(tree->ReadFile("etc/./passwd").value_or(""), "inside");
    // By the same rule this ends up as "/jail/x/y.txt", and the missing directory "/jail/x" is
    // created for it.
    ASSERT_TRUE(tree->WriteFile("../../../x/y.txt", "written").ok());
    EXPECT_EQ(f_.file("/jail/x/y.txt"), "written");
    EXPECT_EQ(f_.file("/x/y.txt"), "<missing>");
    EXPECT_EQ(f_.file("/etc/passwd"), "outside");
    auto missing = tree->ReadFile("/gone.txt");
    ASSERT_FALSE(missing.ok());
    // The message carries the path as the caller gave it, without the root.
    EXPECT_EQ(missing.error().Message(), "read failed: /gone.txt");
    auto listed = tree->List();
    ASSERT_TRUE(listed.ok());
    // The files etc/passwd and x/y.txt; directories are not listed.
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_THAT((*listed)[0].Path, StartsWith("/"));
}

TEST_F(RsyncTest, BetweenTwoSessionsOverTCP) {
    ShellFixture receiver;
    const std::string at = "127.0.0.1:" + freePort();
    std::string served;
    int64_t servedStatus = -1;
    // The receiver blocks until a peer arrives, so it needs its own thread. The two results it
    // writes may be read only after the join.
    std::thread serve([&] {
        served = receiver.run("rsync -d " + at + " /in");
        servedStatus = receiver.shell().LastExit();
    });
    // The receiver may not listen yet: a refused dial is tried again.
    std::string pushed;
    // Up to 200 tries 20 ms apart, about four seconds. Only a failed dial is repeated; any other
    // outcome ends the loop and is checked below.
    for (int i = 0; i < 200; ++i) {
        pushed = f_.run("rsync /src " + at);
        if (!pushed.starts_with("rsync: dial:")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    serve.join();
    EXPECT_EQ(pushed, "rsync: pushed to " + at + " — 2 sent, 0 skipped\n");
    EXPECT_EQ(f_.shell().LastExit(), 0);
    EXPECT_EQ(served, "rsync: receiving into /in, waiting for a peer on " + at +
                          " ...\nrsync: received 2, skipped 0\n");
    EXPECT_EQ(servedStatus, 0);
    EXPECT_EQ(receiver.file("/in/sub/deep/b.txt"), "beta");
    // Exactly one peer: the listener is closed.
    EXPECT_THAT(f_.run("rsync /src " + at), StartsWith("rsync: dial: "));
    EXPECT_EQ(f_.shell().LastExit(), 1);
    // 999 is not a valid octet, so listening fails and the command returns instead of waiting for
    // a peer.
    EXPECT_THAT(f_.run("rsync -d 999.1.1.1:1 /in"), StartsWith("rsync: listen: "));
    EXPECT_EQ(f_.shell().LastExit(), 1);
}

}  // namespace
}  // namespace zelko::commands::apps
