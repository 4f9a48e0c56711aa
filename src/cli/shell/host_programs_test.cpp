// Host programs the shell runs are not part of the system: they inherit none of its secrets
// and none of its sockets serve them.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/net.h"
#include "base/testing.h"
#include "cli/shell/shell_testing.h"
#include "core/svc/child.h"
#include "core/svc/conn_server.h"
#include "core/svc/service_mode.h"
#include "core/svc/svc_testing.h"
#include "core/svc/wire.h"

namespace zelko::shell {
namespace {

using base::testing::IsOk;
using namespace std::chrono_literals;

// "answered" when the socket at `path` replies to one request (a routed one for the router),
// "refused" when it closes the connection instead.
std::string probe(const std::string& path, bool routed) {
    auto c = base::ConnectUnix(path);
    if (!c.ok()) return "no connection: " + c.error().Message();
    svc::Msg m;
    m.TxID = 7;
    m.Ordinal = routed ? 900 : 1;
    const std::string body = routed ? svc::encodeRoute("svchost", m) : svc::encodeWire(m);
    if (!svc::internal::sendFrame(c.value().get(), body).ok()) return "refused";
    svc::internal::BufferedFdReader reader(c.value().get());
    reader.SetTimeout(10s);
    return svc::readFrame(reader).ok() ? "answered" : "refused";
}

// The test binary serving "echo" as a service child of the fixture's host.
TEST(SvcChild, Main) {
    const char* name = ::getenv("ZELKO_SVC");
    if (name == nullptr) GTEST_SKIP() << "the service child of the host program tests";
    const char* sock = ::getenv("ZELKO_SVC_SOCK");
    ::_exit(svc::internal::runServiceMode(name, sock == nullptr ? "" : sock,
                                          svc::testing::buildTestService));
}

// The test binary as a host program the shell runs: it tries both sockets.
TEST(HostPeer, Main) {
    const char* router = ::getenv("PEER_ROUTER");
    const char* service = ::getenv("PEER_SERVICE");
    if (router == nullptr || service == nullptr) GTEST_SKIP() << "the host program half";
    const std::string out =
        "peer router: " + probe(router, true) + "\npeer service: " + probe(service, false) + "\n";
    (void)!::write(1, out.data(), out.size());
    ::_exit(0);
}

class HostProgramTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tmp_.Enter("host-programs-test"); }
    static void TearDownTestSuite() { tmp_.Leave(); }
    void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }

    static inline svc::testing::SuiteTmpdir tmp_;
    ShellFixture fx;
};

TEST_F(HostProgramTest, TheRouterAndServiceSocketsRefuseAHostProgram) {
    fx.host().SetIsolatable([](std::string_view name) {
        return svc::testing::buildTestService(name, nullptr, "") != nullptr;
    });
    fx.host().SetChildArgs({svc::testing::kChildFilter});
    fx.host().Register(std::make_shared<svc::testing::EchoService>(nullptr));
    ASSERT_THAT(fx.host().RegisterRemote("echo", ""), IsOk());
    const std::string router = fx.host().RouterSocket();
    const std::string service = tmp_.path() + "/zelko-svc/echo.sock";

    // The probe tells answers apart: this process may route, and is the child's parent.
    EXPECT_EQ(probe(router, true), "answered");
    EXPECT_EQ(probe(service, false), "answered");

    auto self = svc::selfExecutable();
    ASSERT_THAT(self, IsOk());
    // Root's session keeps root for its programs (when the test runs as root): the sockets
    // themselves must refuse them, not their files' permissions.
    fx.shell().LoginAs("root");
    fx.peer().env()["PEER_ROUTER"] = router;
    fx.peer().env()["PEER_SERVICE"] = service;
    const std::string out = fx.run(self.value() + " --gtest_filter=HostPeer.Main");
    EXPECT_NE(out.find("peer router: refused\npeer service: refused\n"), std::string::npos) << out;
    EXPECT_GE(fx.host().RouterRefusals(), 1u);
    // The service still answers its parent afterwards.
    EXPECT_EQ(probe(service, false), "answered");
    fx.host().Shutdown();
}

TEST_F(HostProgramTest, AHostProgramInheritsNoSecrets) {
    const char* secrets[] = {"ZELKO_ROOT_PASSWORD", "ZELKO_USER_PASSWORD", "DEZARU_API_KEY",
                             "BROL_API_KEY"};
    for (const char* key : secrets) ::setenv(key, "hunter2", 1);
    ::setenv("ZELKO_HOST_PROGRAM_TEST", "kept", 1);
    const std::string out = fx.run("/usr/bin/env");
    for (const char* key : secrets) {
        ::unsetenv(key);
        EXPECT_EQ(out.find(std::string(key) + "="), std::string::npos) << key;
    }
    ::unsetenv("ZELKO_HOST_PROGRAM_TEST");
    EXPECT_EQ(out.find("hunter2"), std::string::npos);
    EXPECT_NE(out.find("ZELKO_HOST_PROGRAM_TEST=kept\n"), std::string::npos);
}

// A launcher running as root: which identity a session's host program gets. The test process
// keeps its own; skipped when it is not root, since then nothing changes.
class SessionIdentityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: a launcher that is not root hands on no identity";
    }
    ShellFixture fx;
};

TEST_F(SessionIdentityTest, HostProgramsRunAsTheSessionsAccountUnlessItIsRootOrTheOwner) {
    struct sessionCase {
        const char* login;  // "": nobody logged in
        HostKind host;
        std::string uidAndGid;  // what id -u and id -g print
        bool dropped;
    };
    const std::vector<sessionCase> cases = {
        {"root", HostKind::Machine, "0\n0\n", false},
        {"root", HostKind::Developer, "0\n0\n", false},
        {"ann", HostKind::Machine, "0\n0\n", false},
        {"ann", HostKind::Developer, "0\n0\n", false},
        {"user", HostKind::Machine, "1000\n1000\n", true},
        {"user", HostKind::Developer, "65534\n65534\n", true},
        {"", HostKind::Machine, "65534\n65534\n", true},
        {"", HostKind::Developer, "65534\n65534\n", true},
    };
    for (const sessionCase& c : cases) {
        ShellFixture session;
        session.sessions().SetMachineBinding("machine-1", "ann");
        session.shell().SetHostKind(c.host);
        if (*c.login != '\0') session.shell().LoginAs(c.login);
        const std::string what =
            std::string(c.login) + (c.host == HostKind::Machine ? " machine" : " developer");
        EXPECT_EQ(session.run("/usr/bin/id -u; /usr/bin/id -g"), c.uidAndGid) << what;
        EXPECT_EQ(session.shell().LastExit(), 0) << what;
        if (!c.dropped) continue;
        EXPECT_EQ(session.run("/usr/bin/id -G"), c.uidAndGid.substr(c.uidAndGid.find('\n') + 1))
            << what;
        // No capability is left to use, and a set-uid program such as su cannot gain one.
        EXPECT_EQ(session.run(
                      "/bin/grep CapEff /proc/self/status; /bin/grep NoNewPrivs /proc/self/status"),
                  "CapEff:\t0000000000000000\nNoNewPrivs:\t1\n")
            << what;
    }
}

TEST_F(SessionIdentityTest, AnAccountWithRootsIdsRunsNoHostProgram) {
    fx.sessions().ImportUsers(
        {{"mallory", svc::UserInfo{"mallory", 0, 0, "/home/mallory", "/bin/sh", {"users"}, ""}}});
    fx.shell().SetHostKind(HostKind::Machine);
    fx.shell().LoginAs("mallory");
    EXPECT_EQ(fx.run("/usr/bin/id -u"),
              "vez: /usr/bin/id: cannot run host programs as mallory: uid 0 gid 0 is not an "
              "unprivileged identity\n");
    EXPECT_EQ(fx.shell().LastExit(), 1);
}

}  // namespace
}  // namespace zelko::shell
