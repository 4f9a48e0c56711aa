#include "core/svc/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "base/file.h"
#include "base/fmt.h"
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
        "ZELKO_SVC_APP=1",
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

// The test binary as an isolated application: EchoService under whatever name it is given.
TEST(SvcAppChild, Main) {
    const char* name = ::getenv("ZELKO_SVC");
    if (name == nullptr) GTEST_SKIP() << "the child half of the isolated application tests";
    const char* sock = ::getenv("ZELKO_SVC_SOCK");
    ::_exit(internal::runServiceMode(name, sock == nullptr ? "" : sock,
                                     [](std::string_view, Caller* caller, std::string_view) {
                                         return std::make_unique<testing::EchoService>(caller);
                                     }));
}

// The value of the field `key` of /proc/<pid>/status; empty when there is none.
std::string statusField(pid_t pid, std::string_view key) {
    std::ifstream status(base::Sprintf("/proc/%d/status", pid));
    const std::string want = std::string(key) + ":\t";
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(want)) return line.substr(want.size());
    return "";
}

// A process that is not (or no longer) a child of this one, held by a pidfd: killed and
// waited for when the test ends, however it ends.
class HeldProcess {
  public:
    explicit HeldProcess(pid_t pid)
        : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~HeldProcess() {
        if (!pidfd_.valid()) return;
        (void)::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
        (void)Gone(10s);
        // This process is its reaper (a subreaper): nothing is left behind.
        siginfo_t info{};
        (void)::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG);
    }
    bool valid() const { return pidfd_.valid(); }
    pid_t pid() const { return pid_; }
    void Kill() { (void)::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0); }
    // Waits up to `limit` for the process to end; true when it has.
    bool Gone(std::chrono::milliseconds limit) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
    }

  private:
    const pid_t pid_;
    base::Fd pidfd_;
};

// Isolated applications in a socket directory of their own (TMPDIR is set to a temporary
// directory for each test).
class AppChildTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ::signal(SIGPIPE, SIG_IGN);
        const char* old = ::getenv("TMPDIR");
        oldTmp_ = old == nullptr ? std::nullopt : std::optional<std::string>(old);
        ::setenv("TMPDIR", dir_.c_str(), 1);
        auto sockDir = SockDir();
        ASSERT_THAT(sockDir, IsOk());
        sockDir_ = sockDir.value();
    }
    void TearDown() override {
        if (subreaper_) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        if (oldTmp_)
            ::setenv("TMPDIR", oldTmp_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        TempDirTest::TearDown();
    }

    base::Result<std::unique_ptr<RemoteSvc>> spawn(std::string_view name,
                                                   std::string_view router = "") {
        auto rec = TRY(internal::spawnApp(name, "", router, 1,
                                          [this](std::string_view l) { reports_.Add(l); },
                                          SandboxPolicy{}, {testing::kAppChildFilter}));
        TRY(rec->awaitReady(20s));
        return rec;
    }

    // An application "app" whose parent (a shell) has exited, as after a compositor's crash:
    // this process, a subreaper, became its parent, and nobody reads its error output.
    std::unique_ptr<HeldProcess> orphan() {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return nullptr;
        subreaper_ = true;
        auto exe = selfExecutable();
        if (!exe.ok()) return nullptr;
        int errPipe[2], pidPipe[2];
        if (::pipe2(errPipe, O_CLOEXEC) != 0) return nullptr;
        base::Fd errRd(errPipe[0]), errWr(errPipe[1]);
        if (::pipe2(pidPipe, O_CLOEXEC) != 0) return nullptr;
        base::Fd pidRd(pidPipe[0]), pidWr(pidPipe[1]);
        base::SpawnOptions cmd;
        cmd.path = "/bin/sh";
        // The shell is the application's starter, as SpawnChildSandboxed's process would be.
        cmd.argv = {"/bin/sh", "-c", R"(ZELKO_SVC_APP=$$ "$0" "$1" 3>&- & echo $! >&3)",
                    exe.value(), testing::kAppChildFilter};
        cmd.env = internal::childEnv(internal::currentEnv(), "app", sockDir_ + "/app.sock", "", "");
        cmd.fds = {{errWr.get(), 2}, {pidWr.get(), 3}};
        auto sh = base::Spawn(cmd);
        if (!sh.ok()) return nullptr;
        errWr.reset();
        pidWr.reset();
        std::string line;
        pollfd p{pidRd.get(), POLLIN, 0};
        char buf[32];
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) == 1) {
            ssize_t n = ::read(pidRd.get(), buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        (void)sh->WaitFor(10s);
        if (line.find('\n') == std::string::npos) return nullptr;
        auto held = std::make_unique<HeldProcess>(static_cast<pid_t>(std::stol(line)));
        // Its parent is gone, and with it the reader of its error output.
        errRd.reset();
        return held;
    }

    // Adopts "app" once it serves, trying for up to 20 s.
    base::Result<std::unique_ptr<RemoteSvc>> adoptWhenServing(pid_t pid) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            auto rec = AdoptChild("app", pid);
            if (rec.ok() || std::chrono::steady_clock::now() > until) return rec;
            std::this_thread::sleep_for(20ms);
        }
    }

    std::string sockDir_;
    testing::Reports reports_;

  private:
    std::optional<std::string> oldTmp_;
    bool subreaper_ = false;
};

TEST_F(AppChildTest, IsNoServiceChildAndDropsEveryPrivilegeWithoutAnEnforcedPolicy) {
    const std::string parentCaps = statusField(::getpid(), "CapEff");
    ASSERT_OK_AND_ASSIGN(auto rec, spawn("app"));
    const pid_t pid = rec->PID();
    EXPECT_TRUE(IsAppChild(pid));
    EXPECT_FALSE(IsServiceChild(pid));
    // Its parent is served; another process of the same user is not while the parent lives.
    ASSERT_OK_AND_ASSIGN(Msg pong, rec->Call(request(1, 2)));
    EXPECT_EQ(pong.Data.str(), std::to_string(pid));
    base::SpawnOptions peer;
    peer.path = "/usr/bin/python3";
    peer.argv = {"python3", "-c",
                 "import socket, sys\n"
                 "s = socket.socket(socket.AF_UNIX)\n"
                 "s.settimeout(10)\n"
                 "s.connect(sys.argv[1])\n"
                 "sys.exit(0 if s.recv(1) == b'' else 1)\n",
                 rec->Sock()};
    ASSERT_OK_AND_ASSIGN(base::Child other, base::Spawn(peer));
    const pid_t otherPid = other.pid();
    EXPECT_THAT(other.WaitFor(30s),
                base::testing::IsOkAndHolds(base::ExitStatus{base::ExitStatus::Kind::Exited, 0}));
    (void)other.Kill(SIGKILL);
    EXPECT_TRUE(reports_.WaitFor(
        base::Sprintf("app: zelko: refused pid %d: not this application's parent", otherPid)));
    if (parentCaps == "0000000000000000")
        std::cerr << "note: this process holds no capabilities; only no_new_privs is shown\n";
    EXPECT_EQ(statusField(pid, "CapEff"), "0000000000000000");
    EXPECT_EQ(statusField(pid, "CapPrm"), "0000000000000000");
    EXPECT_EQ(statusField(pid, "NoNewPrivs"), "1");
}

TEST_F(AppChildTest, OutlivesItsParentAndIsAdoptedAndStoppedThroughItsPidfd) {
    auto app = orphan();
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(app->valid());
    ASSERT_OK_AND_ASSIGN(auto rec, adoptWhenServing(app->pid()));
    EXPECT_EQ(rec->PID(), app->pid());
    // Served though this process is not the one that started it, and still serving after it
    // wrote to error output that nobody reads.
    ASSERT_OK_AND_ASSIGN(Msg wrote, rec->Call(request(1, 4)));
    EXPECT_EQ(wrote.Err, "");
    ASSERT_OK_AND_ASSIGN(Msg pong, rec->Call(request(2, 2)));
    EXPECT_EQ(pong.Data.str(), std::to_string(app->pid()));
    EXPECT_FALSE(app->Gone(300ms));
    EXPECT_TRUE(rec->Alive());

    rec->Stop();
    EXPECT_TRUE(app->Gone(10s));
    EXPECT_FALSE(rec->Alive());
}

TEST_F(AppChildTest, AnAdoptedChildIsNotAliveOnceItsProcessEnds) {
    auto app = orphan();
    ASSERT_NE(app, nullptr);
    ASSERT_OK_AND_ASSIGN(auto rec, adoptWhenServing(app->pid()));
    EXPECT_TRUE(rec->Alive());
    app->Kill();
    ASSERT_TRUE(app->Gone(10s));
    EXPECT_FALSE(rec->Alive());
}

TEST_F(AppChildTest, AdoptionRefusesAPidThatDoesNotServeTheSocket) {
    ASSERT_OK_AND_ASSIGN(auto rec, spawn("app"));
    const pid_t app = rec->PID();
    const pid_t self = ::getpid();
    ASSERT_OK_AND_ASSIGN(base::Fd mine, base::ListenUnix(sockDir_ + "/mine.sock"));
    struct Case {
        std::string name;
        pid_t pid;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"app", self,
         base::Sprintf("svc: adopt app: %s/app.sock is served by pid %d (uid %d), not by pid %d "
                       "(uid %d)",
                       sockDir_, app, ::geteuid(), self, ::geteuid())},
        {"mine", app,
         base::Sprintf("svc: adopt mine: %s/mine.sock is served by pid %d (uid %d), not by pid %d "
                       "(uid %d)",
                       sockDir_, self, ::geteuid(), app, ::geteuid())},
        {"ghost", app,
         "svc: adopt ghost: net: connect " + sockDir_ + "/ghost.sock: no such file or directory"},
    };
    for (const Case& c : cases)
        EXPECT_THAT(AdoptChild(c.name, c.pid), HasErrorText(c.err)) << c.name;
    EXPECT_THAT(AdoptChild("app", self), HasError(base::ErrorCode::PermissionDenied));
    // A refused adoption leaves the process it named and the socket alone.
    EXPECT_TRUE(rec->Alive());
    EXPECT_EQ(rec->Restarts(), 0);
    ASSERT_OK_AND_ASSIGN(Msg pong, rec->Call(request(1, 2)));
    EXPECT_EQ(pong.Data.str(), std::to_string(app));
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
