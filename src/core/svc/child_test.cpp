#include "core/svc/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/file.h"
#include "base/net.h"
#include "base/proc.h"
#include "base/testing.h"
#include "core/svc/fshost/ops.h"
#include "core/svc/router.h"
#include "core/svc/service_mode.h"
#include "core/svc/sockdir.h"
#include "core/svc/svc_testing.h"
#include "core/svc/wire.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zelko::svc {
namespace {

using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;
using testing::request;
using namespace std::chrono_literals;

TEST(LineWriter, ReportsCompleteLinesOnly) {
    struct Case {
        std::vector<std::string> writes;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {{"hello\n"}, {"svc: hello"}},
        {{"crlf\r\r\n"}, {"svc: crlf"}},
        {{"\n", "\r\n"}, {}},
        {{"spl", "it\nnext"}, {"svc: split"}},
        {{"a\nb\nc"}, {"svc: a", "svc: b"}},
        {{std::string(2 << 20, 'x'), "tail\n"}, {"svc: tail"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        lineWriter w("svc", [&](std::string_view line) { got.emplace_back(line); });
        for (const auto& bytes : c.writes) EXPECT_THAT(w.Write(bytes), IsOk());
        EXPECT_EQ(got, c.want);
    }
}

TEST(ChildEnv, DropsSecretsAndInheritedServiceEntries) {
    const std::vector<std::string> parent = {
        "PATH=/bin",
        "ZELKO_SVC=old",
        "ZELKO_SVC_SOCK=/old.sock",
        "ZELKO_SVC_ROUTER=/old-router.sock",
        "ZELKO_SVC_ARG=old",
        "ZELKO_SANDBOX={}",
        "ZELKO_ROOT_PASSWORD=hunter2",
        "ZELKO_USER_PASSWORD=hunter3",
        "DEZARU_API_KEY=k1",
        "BROL_API_KEY=k2",
        "ZELKO_MORV_TOKEN=t1",
        "ZELKO_MORV_TOKENX=kept",
        "ZELKO_STATE_DIR=/s",
    };
    EXPECT_EQ(internal::childEnv(parent, "crond", "/d/crond.sock", "/d/router.sock", "x y"),
              (std::vector<std::string>{"PATH=/bin", "ZELKO_MORV_TOKENX=kept", "ZELKO_STATE_DIR=/s",
                                        "ZELKO_SVC=crond", "ZELKO_SVC_SOCK=/d/crond.sock",
                                        "ZELKO_SVC_ROUTER=/d/router.sock", "ZELKO_SVC_ARG=x y"}));
    // The object store's child keeps its own credential and no other secret.
    EXPECT_EQ(internal::childEnv(parent, "morv", "/d/morv.sock", "", ""),
              (std::vector<std::string>{"PATH=/bin", "ZELKO_MORV_TOKEN=t1",
                                        "ZELKO_MORV_TOKENX=kept", "ZELKO_STATE_DIR=/s",
                                        "ZELKO_SVC=morv", "ZELKO_SVC_SOCK=/d/morv.sock"}));
    EXPECT_EQ(internal::childEnv({}, "crond", "/d/crond.sock", "", ""),
              (std::vector<std::string>{"ZELKO_SVC=crond", "ZELKO_SVC_SOCK=/d/crond.sock"}));
}

// What a service's own programs inherit: not the service identity, not the secrets; other
// ZELKO_SVC-prefixed names and the sandbox stay.
TEST(ChildEnv, StripServiceEnvKeepsAllButIdentityAndSecrets) {
    const std::vector<std::string> env = {
        "PATH=/bin",
        "ZELKO_SVC=sshd",
        "ZELKO_SVC_SOCK=/d/sshd.sock",
        "ZELKO_SVC_ARG=/s",
        "ZELKO_SVC_ROUTER=/d/r.sock",
        "ZELKO_SVCX=1",
        "ZELKO_SVC_OTHER=2",
        "ZELKO_SANDBOX={}",
        "ZELKO_ROOT_PASSWORD=hunter2",
        "ZELKO_MORV_TOKEN=t1",
        "HOME=/root",
    };
    EXPECT_EQ(StripServiceEnv(env),
              (std::vector<std::string>{"PATH=/bin", "ZELKO_SVCX=1", "ZELKO_SVC_OTHER=2",
                                        "ZELKO_SANDBOX={}", "HOME=/root"}));
    EXPECT_EQ(StripServiceEnv({}), std::vector<std::string>{});
}

class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/svc-child-test-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override {
        std::string rm = "rm -rf '" + dir_ + "'";
        (void)!std::system(rm.c_str());
    }
    std::string dir_;
};

using SockDirTest = TempDirTest;

TEST_F(SockDirTest, CreatesAPrivateDirectoryAndRefusesPlantedOnes) {
    ASSERT_OK_AND_ASSIGN(std::string dir, internal::sockDirUnder(dir_ + "/base/"));
    EXPECT_EQ(dir, dir_ + "/base/zelko-svc");
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // One of ours that was widened is narrowed again.
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    EXPECT_THAT(internal::sockDirUnder(dir_ + "/base"), base::testing::IsOkAndHolds(dir));
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A symlink planted in its place is never followed, nor a file used.
    ASSERT_EQ(::mkdir((dir_ + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir_ + "/link").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir_ + "/elsewhere").c_str(), (dir_ + "/link/zelko-svc").c_str()), 0);
    EXPECT_THAT(
        internal::sockDirUnder(dir_ + "/link"),
        HasErrorText("svc: socket directory " + dir_ + "/link/zelko-svc: not a directory of ours"));
    ASSERT_EQ(::mkdir((dir_ + "/file").c_str(), 0755), 0);
    ASSERT_THAT(base::WriteFile(dir_ + "/file/zelko-svc", "x", 0600), IsOk());
    EXPECT_THAT(internal::sockDirUnder(dir_ + "/file"),
                HasError(base::ErrorCode::PermissionDenied));
}

// A stand-in child: answers each request with its TxID after `answer` of them, counting
// what it read; a connection it does not answer is closed after the request was read.
class FakeChild {
  public:
    FakeChild(const std::string& sock, bool routed, int answerAfter)
        : routed_(routed), answerAfter_(answerAfter) {
        auto ln = base::ListenUnix(sock);
        EXPECT_TRUE(ln.ok());
        auto server = internal::ConnServer::Start("fake-child", std::move(ln).release_value(),
                                                  nullptr, [this](int fd) { serve(fd); });
        EXPECT_TRUE(server.ok());
        server_ = std::move(server).release_value();
    }
    int requests() const { return requests_.load(); }

  private:
    void serve(int fd) {
        internal::BufferedFdReader reader(fd);
        for (;;) {
            auto frame = readBytes(reader);
            if (!frame.ok()) return;
            Msg in;
            if (routed_) {
                auto r = decodeRoute(frame.value());
                if (!r.ok()) return;
                in = r.value().msg;
            } else {
                auto r = decodeWire(frame.value());
                if (!r.ok()) return;
                in = r.value();
            }
            if (requests_.fetch_add(1) < answerAfter_) return;  // read, never answered
            Msg out = in;
            if (!internal::sendMsg(fd, out).ok()) return;
        }
    }

    const bool routed_;
    const int answerAfter_;
    std::atomic<int> requests_{0};
    std::unique_ptr<internal::ConnServer> server_;
};

using RemoteCallTest = TempDirTest;

TEST_F(RemoteCallTest, ARequestIsNeverSentAgainOnceTheChildMayHaveRunIt) {
    ::signal(SIGPIPE, SIG_IGN);
    auto rec = newRemoteSvc("fake", dir_, "", "", "");
    FakeChild child(rec->Sock(), false, 1);
    EXPECT_THAT(rec->Call(request(1, 5)), HasErrorText("no reply: svc: read frame: end of stream"));
    EXPECT_EQ(child.requests(), 1);
    // The next exchange connects anew and is answered.
    ASSERT_OK_AND_ASSIGN(Msg reply, rec->Call(request(2, 5)));
    EXPECT_EQ(reply.TxID, 2u);
    EXPECT_EQ(child.requests(), 2);
}

TEST_F(RemoteCallTest, AStaleConnectionIsReplacedWithoutAnErrorReachingTheCaller) {
    ::signal(SIGPIPE, SIG_IGN);
    auto rec = newRemoteSvc("fake", dir_, "", "", "");
    {
        FakeChild first(rec->Sock(), false, 0);
        ASSERT_THAT(rec->Call(request(1, 5)), IsOk());
    }  // the child goes away with the connection open: a restarted child comes up
    FakeChild second(rec->Sock(), false, 0);
    ASSERT_OK_AND_ASSIGN(Msg reply, rec->Call(request(2, 6)));
    EXPECT_EQ(reply.Ordinal, 6u);
    EXPECT_EQ(second.requests(), 1);
}

TEST_F(RemoteCallTest, ALateReplyIsAnErrorNotAWaitForever) {
    auto rec = newRemoteSvc("fake", dir_, "", "", "");
    rec->SetReplyTimeout(100ms);
    auto ln = base::ListenUnix(rec->Sock());  // accepts in the backlog, never answers
    ASSERT_TRUE(ln.ok());
    EXPECT_THAT(rec->Call(request(1, 5)), HasErrorText("no reply: svc: read: timed out"));
}

using RouterClientTest = TempDirTest;

TEST_F(RouterClientTest, PooledConnectionsAreReusedAndStaleOnesReplaced) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string sock = dir_ + "/router.sock";
    routerClient client(sock);
    std::vector<std::thread> threads;
    {
        FakeChild router(sock, true, 0);
        // Ten calls at once leave the most the pool keeps.
        std::atomic<int> ok{0};
        for (int i = 0; i < 10; ++i)
            threads.emplace_back([&, i] {
                ok +=
                    client.Send("fshost", request(static_cast<uint32_t>(i), ops::fshost::kReadDir))
                        .ok();
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(ok.load(), 10);
        EXPECT_LE(client.idleCount(), routerClient::kMaxIdle);
        EXPECT_GE(client.idleCount(), 1u);
    }  // the router closes every connection
    FakeChild again(sock, true, 0);
    ASSERT_OK_AND_ASSIGN(Msg reply, client.Send("fshost", request(42, ops::fshost::kReadDir)));
    EXPECT_EQ(reply.TxID, 42u);
    EXPECT_EQ(client.idleCount(), 1u);
}

TEST_F(RouterClientTest, FailuresComeBackInTheReplyAndAreNotResent) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string sock = dir_ + "/router.sock";
    routerClient client(sock);
    CallResult none = client.Call("fshost", request(3, ops::fshost::kReadDir));
    EXPECT_EQ(none.reply.Err,
              "router fshost: net: connect " + sock + ": no such file or directory");
    EXPECT_EQ(none.reply.Code, -15);
    EXPECT_EQ(none.reply.TxID, 0u);
    ASSERT_TRUE(none.err.has_value());

    FakeChild router(sock, true, 1);
    CallResult lost = client.Call("fshost", request(3, ops::fshost::kReadDir));
    EXPECT_EQ(lost.reply.Err, "router fshost: no reply: svc: read frame: end of stream");
    EXPECT_EQ(router.requests(), 1);
}

// The test binary run as a service child with `env` laid over this process's environment.
base::Result<base::ExitStatus> runChild(std::vector<std::string> env) {
    base::SpawnOptions cmd;
    cmd.path = TRY(selfExecutable());
    cmd.argv = {cmd.path, testing::kChildFilter};
    cmd.env = std::move(env);
    cmd.inherit_env = base::InheritEnv::Yes;
    base::Child child = TRY(base::Spawn(cmd));
    return child.WaitFor(30s);
}

using ServiceModeTest = TempDirTest;

TEST_F(ServiceModeTest, ExitStatuses) {
    EXPECT_THAT(runChild({"ZELKO_SVC=echo", "ZELKO_SVC_SOCK=" + dir_ + "/missing/echo.sock"}),
                base::testing::IsOkAndHolds(base::ExitStatus{base::ExitStatus::Kind::Exited, 4}));
    EXPECT_THAT(runChild({"ZELKO_SVC=echo", "ZELKO_SVC_SOCK=" + dir_ + "/echo.sock",
                          "ZELKO_SVC_ARG=unbuildable"}),
                base::testing::IsOkAndHolds(base::ExitStatus{base::ExitStatus::Kind::Exited, 3}));
    EXPECT_THAT(runChild({"ZELKO_SVC=nosuch", "ZELKO_SVC_SOCK=" + dir_ + "/nosuch.sock"}),
                base::testing::IsOkAndHolds(base::ExitStatus{base::ExitStatus::Kind::Exited, 3}));
}

// A service child whose parent is gone ends: its error output's reader (the parent's end of
// the pipe) closing is what it watches, so a parent ended by SIGKILL leaves no orphan.
TEST_F(ServiceModeTest, AChildEndsWhenNoOneReadsItsErrorOutput) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    base::Fd rd(fds[0]), wr(fds[1]);
    base::SpawnOptions cmd;
    ASSERT_OK_AND_ASSIGN(cmd.path, selfExecutable());
    cmd.argv = {cmd.path, testing::kChildFilter};
    cmd.env = {"ZELKO_SVC=echo", "ZELKO_SVC_SOCK=" + dir_ + "/echo.sock"};
    cmd.inherit_env = base::InheritEnv::Yes;
    cmd.fds = {{wr.get(), 2}};
    ASSERT_OK_AND_ASSIGN(base::Child child, base::Spawn(cmd));
    wr.reset();
    // Serving while its reader is there.
    auto early = child.WaitFor(500ms);
    ASSERT_FALSE(early.ok());
    rd.reset();
    EXPECT_THAT(child.WaitFor(10s),
                base::testing::IsOkAndHolds(base::ExitStatus{base::ExitStatus::Kind::Exited, 0}));
    (void)child.Kill(SIGKILL);  // one that failed to end is no orphan of the test run either
}

TEST(HandleSafely, AnExceptionBecomesAFailureReply) {
    class Throwing final : public Service {
      public:
        Msg Handle(Msg) override { throw std::runtime_error("boom"); }
        std::string Name() const override { return "thrower"; }
    } svc;
    EXPECT_EQ(handleSafely(svc, request(1, 2)).Err, "thrower: boom");
}

}  // namespace
}  // namespace zelko::svc
