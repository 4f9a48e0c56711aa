#include "base/net.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "base/proc.h"
#include "base/testing.h"

namespace zelko::base {
namespace {

using testing::HasError;
using testing::IsOk;

TEST(NetTest, ConnectAcceptAndPeerCredentials) {
    std::string dir =
        std::filesystem::temp_directory_path() / ("zelko-net-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string path = dir + "/s.sock";
    ASSERT_OK_AND_ASSIGN(Fd listener, ListenUnix(path));
    // A stale socket file is replaced.
    ASSERT_OK_AND_ASSIGN(listener, ListenUnix(path));

    Fd client;
    std::thread t([&] { client = MUST(ConnectUnix(path)); });
    ASSERT_OK_AND_ASSIGN(Fd conn, AcceptUnix(listener));
    t.join();
    ASSERT_OK_AND_ASSIGN(PeerCred peer, PeerCredentials(conn));
    EXPECT_EQ(peer.pid, getpid());
    EXPECT_EQ(peer.uid, getuid());
    ASSERT_EQ(::write(client.get(), "hi", 2), 2);
    char buf[2];
    ASSERT_EQ(::read(conn.get(), buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "hi");
    // Our own pid was not started by Spawn.
    EXPECT_FALSE(SpawnedByUs(getpid()));
    std::filesystem::remove_all(dir);
}

TEST(NetTest, Errors) {
    EXPECT_THAT(ConnectUnix("/nonexistent-dir/x.sock"), HasError(ErrorCode::NotFound));
    EXPECT_THAT(ListenUnix(std::string(200, 'a')), HasError(ErrorCode::InvalidArgument));
    EXPECT_THAT(ConnectUnix(""), HasError(ErrorCode::InvalidArgument));
}

TEST(NetTest, SpawnedChildrenAreKnownUntilReaped) {
    SpawnOptions o;
    o.path = "/bin/sleep";
    o.argv = {"sleep", "5"};
    ASSERT_OK_AND_ASSIGN(Child c, Spawn(o));
    EXPECT_TRUE(SpawnedByUs(c.pid()));
    pid_t pid = c.pid();
    ASSERT_THAT(c.Kill(SIGKILL), IsOk());
    ASSERT_THAT(c.Wait(), IsOk());
    EXPECT_FALSE(SpawnedByUs(pid));
}

}  // namespace
}  // namespace zelko::base
