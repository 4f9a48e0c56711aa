/*
 * Exercises a service host from outside: calls to services in this process, to the same services
 * moved into child processes, and through the router's Unix socket. The binary is also its own
 * helper: two tests named Main skip unless an environment variable is set, and serve as the child
 * process or as a second instance when the binary is run again. The fixture gives each test a
 * fresh kernel and host, while the temporary directory belongs to the whole suite, so hosts of
 * successive tests use the same socket paths. Restarts, refusals and child output happen outside
 * the calling thread, so tests see them by waiting on collected reports or by polling with a time
 * limit.
 */
#include "core/svc/svchost.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/encoding.h"
#include "base/fmt.h"
#include "base/net.h"
#include "base/proc.h"
#include "base/testing.h"
#include "core/kernel/snapshot.h"
#include "core/svc/child.h"
#include "core/svc/conn_server.h"
#include "core/svc/fshost/ops.h"
#include "core/svc/initd/ops.h"
#include "core/svc/proxyd/ops.h"
#include "core/svc/proxyd/proxysvc.h"
#include "core/svc/rights.h"
#include "core/svc/service_mode.h"
#include "core/svc/sockdir.h"
#include "core/svc/sshd/sshd.h"
#include "core/svc/svc_testing.h"
#include "core/svc/svchost/client.h"
#include "core/svc/svchost/ops.h"
#include "core/svc/wire.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zelko::svc {
namespace {

using base::SpawnOptions;
using base::testing::HasErrorText;
using base::testing::IsOk;
using testing::buildTestService;
using testing::EchoService;
using testing::Reports;
using testing::request;
using namespace std::chrono_literals;

// The test binary serving one service, as a child of the host under test.
TEST(SvcChild, Main) {
    // The variable decides the role: in an ordinary run it is unset and the test skips, and in a
    // child it names the service to build.
    const char* name = ::getenv("ZELKO_SVC");
    if (name == nullptr) GTEST_SKIP() << "the child half of the service host tests";
    // A null result cannot become a string, so a missing socket path is passed on as an empty one.
    // The serving result becomes the exit status, and _exit ends the process there, without
    // gtest's summary or static destructors.
    const char* sock = ::getenv("ZELKO_SVC_SOCK");
    ::_exit(internal::runServiceMode(name, sock == nullptr ? "" : sock, buildTestService));
}

// A service that only counts its calls, for routing in process.
class CountingService final : public Service {
  public:
    explicit CountingService(std::string name) : name_(std::move(name)) {}
    // Answers any operation with the service's name, so a reply shows which service the host
    // picked. The wrong TxID is deliberate: a caller that sees its own number back knows that the
    // host restored it.
    Msg Handle(Msg request) override {
        calls_.fetch_add(1);
        Msg m;
        m.TxID = 99;  // the host puts the request's back
        m.Ordinal = request.Ordinal;
        // The quotes make the body a JSON string. Nothing is escaped, so names given to this class
        // must hold no quotes or backslashes.
        m.Data = "\"" + name_ + "\"";
        return m;
    }
    std::string Name() const override { return name_; }
    int calls() const { return calls_.load(); }

  private:
    const std::string name_;
    // Atomic because the concurrency test calls through the host from 8 threads, 40 times each,
    // and then expects exactly 320.
    std::atomic<int> calls_{0};
};

// Base of the host tests. SetUp wires a new host to a new kernel, and the helpers below ask where
// the echo service runs by calling it, not by trusting the host's own bookkeeping.
class SvcHostTest : public ::testing::Test {
  protected:
    // Entered once, before any test makes a host, because the router's socket lies under this
    // directory.
    static void SetUpTestSuite() { tmp_.Enter("svchost-test"); }
    static void TearDownTestSuite() { tmp_.Leave(); }

    // The order matters: the kernel comes first since the host is built on it, and the hooks go in
    // before a test can start a child. SIGPIPE is ignored because tests kill children and close
    // sockets, and a write to a closed socket should then fail with an error, not end the test
    // binary.
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        boot_ = kernel::Boot();
        boot_.kernel->SetEchoWriter(&quiet_);
        host_ = NewSvcHost(*boot_.kernel, boot_.root);
        // A service may move into a child if the test builder can make it. So echo can move, while
        // initd gives null here and is refused as not isolatable.
        host_->SetIsolatable(
            [](std::string_view name) { return buildTestService(name, nullptr, "") != nullptr; });
        // Only the text is kept. The hook runs on behalf of work the test is not waiting for, and
        // it uses reports_, so the host must be gone before that member is.
        host_->SetReport([this](std::string_view, std::string_view text) { reports_.Add(text); });
        // The child is this same binary. The filter makes it run the child half instead of the
        // whole suite again.
        host_->SetChildArgs({testing::kChildFilter});
    }
    // Resets the host explicitly because members are destroyed in reverse order of declaration:
    // reports_ would go before host_, while the report hook still writes to it.
    void TearDown() override { host_.reset(); }

    // The names of the kernel's live processes.
    std::vector<std::string> kernelProcesses() {
        auto r = boot_.kernel->SyscallRead(boot_.root, kernel::kSysObjectSnapshot, {});
        std::vector<std::string> names;
        // A failed read gives an empty list, so it shows up as a missing name in the caller's
        // check and not as a crash.
        if (r.Snap == nullptr) return names;
        for (const auto& p : r.Snap->Processes) names.push_back(p.Info.Name);
        return names;
    }

    // Operation 2 of echo answers with the id of the process it runs in, as a plain number. Equal
    // to getpid() means in process, anything else positive means a child, and -1 stands for a
    // failed call, which no real process id can match.
    int64_t remotePidByCall(uint32_t tx = 1) {
        CallResult r = host_->Call("echo", request(tx, 2));
        return r.reply.Err.empty() ? std::stoll(r.reply.Data.str()) : -1;
    }

    // The in-process service is registered first and the child then takes its place, which is the
    // order the tests about falling back depend on. A failed ASSERT leaves only this helper, not
    // the test that called it.
    void moveEchoIntoChild() {
        host_->Register(std::make_shared<EchoService>(nullptr));
        ASSERT_THAT(host_->RegisterRemote("echo", ""), IsOk());
    }

    static inline testing::SuiteTmpdir tmp_;
    // The kernel keeps a pointer to this writer, so it is declared before boot_ and thus destroyed
    // after it.
    base::NullWriter quiet_;
    kernel::BootResult boot_;
    std::unique_ptr<SvcHost> host_;
    Reports reports_;
};

// When no service could be reached, the host makes the reply itself: TxID and ordinal are 0
// although the request carried 7 and 100, and the error comes both as text and code in the reply
// and as a separate error value.
TEST_F(SvcHostTest, RoutingFailuresCarryTheirTextCodeAndNoTxID) {
    CallResult missing = host_->Call("nope", request(7, 100));
    EXPECT_EQ(missing.reply.Err, "service not found: nope");
    EXPECT_EQ(missing.reply.Code, -4);
    EXPECT_EQ(missing.reply.TxID, 0u);
    EXPECT_EQ(missing.reply.Ordinal, 0u);
    ASSERT_TRUE(missing.err.has_value());
    EXPECT_EQ(missing.err->Message(), "not found");

    auto svc = std::make_shared<CountingService>("fshost");
    host_->Register(svc);
    CallResult found = host_->Call("fshost", request(7, ops::fshost::kReadDir));
    EXPECT_FALSE(found.err.has_value());
    // The service answered with 99, so the 7 can only come from the host.
    EXPECT_EQ(found.reply.TxID, 7u);
    EXPECT_EQ(found.reply.Ordinal, 100u);
    EXPECT_EQ(found.reply.Data.str(), "\"fshost\"");

    // A router-only host sends everything to the router, even names registered here.
    host_->UseRouter(tmp_.path() + "/no-such.sock");
    CallResult viaRouter = host_->Call("fshost", request(7, ops::fshost::kReadDir));
    EXPECT_EQ(viaRouter.reply.Err, "router fshost: net: connect " + tmp_.path() +
                                       "/no-such.sock: no such file or directory");
    EXPECT_EQ(viaRouter.reply.Code, -15);
    EXPECT_EQ(viaRouter.reply.TxID, 0u);
    ASSERT_TRUE(viaRouter.err.has_value());
    EXPECT_EQ(viaRouter.err->Message(), "unavailable");
    // Still one, from the call before UseRouter: the failed routed call did not fall back to the
    // service registered here.
    EXPECT_EQ(svc->calls(), 1);
}

// An in-process service gets a process object, channel handles and a place in the list, but none
// of the answers that belong to a child.
TEST_F(SvcHostTest, RegistrationListsNamesAndMakesKernelObjects) {
    EXPECT_EQ(host_->ListServices(), std::vector<std::string>{"svchost"});
    ServiceEntry e = host_->Register(std::make_shared<CountingService>("fshost"));
    EXPECT_EQ(e.Name, "fshost");
    EXPECT_NE(e.ProcKoid, 0u);
    EXPECT_NE(e.ChannelH, 0);
    EXPECT_NE(e.ClientH, 0);
    // The list is sorted by name, not by time of registration: fshost came later and stands first.
    EXPECT_EQ(host_->ListServices(), (std::vector<std::string>{"fshost", "svchost"}));
    EXPECT_THAT(kernelProcesses(), ::testing::Contains("fshost"));
    EXPECT_FALSE(host_->IsRemote("fshost"));
    // Zero stands for no child process, and waiting for one that does not exist gives false.
    EXPECT_EQ(host_->RemotePID("fshost"), 0);
    EXPECT_FALSE(host_->WaitRemote("fshost", 1s));
}

// One request to svchost and the reply it must give. On success wantOp repeats the operation and
// wantErr is empty; on a refusal wantOp is 0 and wantData is empty.
struct OpCase {
    uint32_t op;
    std::string data;
    uint32_t wantOp;
    std::string wantErr;
    std::string wantData;
};

// Sends each case as transaction 3 and expects 3 back even from a refusal. That differs from a
// routing failure, whose TxID is 0, because here svchost did handle the request.
void expectOps(SvcHost& host, const std::vector<OpCase>& cases) {
    for (const OpCase& c : cases) {
        SCOPED_TRACE(c.op);
        CallResult r = host.Call("svchost", request(3, c.op, c.data));
        EXPECT_EQ(r.reply.Ordinal, c.wantOp);
        EXPECT_EQ(r.reply.Err, c.wantErr);
        EXPECT_EQ(r.reply.Data.str(), c.wantData);
        EXPECT_EQ(r.reply.TxID, 3u);
    }
}

TEST_F(SvcHostTest, OperationsWithoutHooks) {
    // Without hooks, operations that need one are refused with a text of their own, while list,
    // stopping and logout work by themselves. Logging out "0123", which no session has, still
    // succeeds with 909.
    const std::vector<OpCase> cases = {
        {ops::svchost::kList, "", 900, "", "[\"svchost\"]"},
        {ops::svchost::kStopping, "\"crond\"", 901, "", ""},
        {ops::svchost::kStopping, "7", 0,
         "malformed argument: json: cannot unmarshal number into value of type string", ""},
        {ops::svchost::kShell, "\"ls\"", 0, "shell not wired (run from pid1)", ""},
        {ops::svchost::kReboot, "", 0, "reboot: pid1 has no power hook (this build cannot reboot)",
         ""},
        {ops::svchost::kHalt, "", 0,
         "shutdown: pid1 has no power hook (this build cannot shutdown)", ""},
        {ops::svchost::kProvision, "{\"user\":\"ann\",\"pass\":\"pw\"}", 0,
         "provisioning not wired (this build cannot provision over IPC)", ""},
        {ops::svchost::kDeskLogin, R"({"user":"ann","pass":"pw"})", 0, "desktop login not wired",
         ""},
        {ops::svchost::kDeskLogout, R"("0123")", 909, "", ""},
        {999, "", 0, "unknown svchost operation", ""},
    };
    expectOps(*host_, cases);
}

TEST_F(SvcHostTest, OperationsWithHooks) {
    // Atomic because the power hooks fire from a timer while the test thread sleeps or checks.
    std::atomic<int> reboots{0}, halts{0};
    // The newline in the output shows the encoding: "ls /" gives the text "ran ls /" plus a line
    // break, which the reply holds as a JSON string with the break written as an escape.
    host_->SetShellExec([](std::string_view line) { return "ran " + std::string(line) + "\n"; });
    host_->SetPowerHooks([&] { reboots++; }, [&] { halts++; });
    // Refuses one user name, so that the same hook covers both outcomes: ann is created, and for
    // root the hook's message must come back unchanged.
    host_->SetProvisionHook([](std::string_view user, std::string_view) -> base::Result<void> {
        if (user == "root") return base::Error::New("sessionmgr: owner already exists");
        return {};
    });
    // Reboot stands last because the check after the loop expects that its hook has not run yet.
    // Cases after it would use up part of the quarter second it has.
    const std::vector<OpCase> cases = {
        {ops::svchost::kShell, "\"ls /\"", 904, "", "\"ran ls /\\n\""},
        {ops::svchost::kProvision, "{\"user\":\"ann\",\"pass\":\"pw\"}", 907, "",
         "\"owner ann created and bound to this device\""},
        {ops::svchost::kProvision, "{\"user\":\"root\",\"pass\":\"pw\"}", 0,
         "sessionmgr: owner already exists", ""},
        {ops::svchost::kProvision, "", 0, "malformed argument: unexpected end of JSON input", ""},
        {ops::svchost::kReboot, "", 905, "", "\"reboot accepted by pid1\""},
    };
    expectOps(*host_, cases);
    // The reply came first; the hook runs on its timer a quarter second later.
    EXPECT_EQ(reboots.load(), 0);
    // 600 ms is more than twice the hook's delay of 250 ms, which leaves room for a loaded
    // machine.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(reboots.load(), 1);
    CallResult halt = host_->Call("svchost", request(3, ops::svchost::kHalt));
    EXPECT_EQ(halt.reply.Data.str(), "\"shutdown accepted by pid1\"");
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(halts.load(), 1);
}

TEST_F(SvcHostTest, Client) {
    boot_.kernel->Klog("init", "seen by the client");
    host_->SetShellExec([](std::string_view line) { return "ran " + std::string(line) + "\n"; });
    host_->SetProvisionHook([](std::string_view user, std::string_view) -> base::Result<void> {
        if (user == "root") return base::Error::New("sessionmgr: owner already exists");
        return {};
    });
    // The user is ignored and one password is accepted, so pw gives a session and pv the refusal.
    // The shell itself answers nothing, as the cases here run no line in it.
    host_->SetDeskLoginHook(
        [](std::string_view, std::string_view pass) -> base::Result<SvcHost::ShellHook> {
            if (pass != "pw") return base::Error::New("login incorrect");
            return SvcHost::ShellHook([](std::string_view) { return std::string(); });
        });
    // Expected from the cases that carry it as a third field. Provision, reboot and halt word an
    // undelivered request as failing to reach pid1.
    const std::string lost = "failed: cannot reach pid1: service not found: svchost";
    using testing::Outcome;
    testing::RunClientCases<SvcHostClient>(
        *host_,
        {
            {[](SvcHostClient& c) { return Outcome(c.List()); }, R"(["svchost"])"},
            {[](SvcHostClient& c) {
                 // The log holds other lines too, so it is reduced to a fixed phrase. When the
                 // line is missing the log itself is returned, and the failed comparison then
                 // prints it.
                 return Outcome(c.KernelLog(5), [](const std::string& log) {
                     return log.find("seen by the client") == std::string::npos ? log
                                                                                : "has the line";
                 });
             },
             "has the line"},
            {[](SvcHostClient& c) { return Outcome(c.MarkStopping("crond")); }, "ok"},
            {[](SvcHostClient& c) { return Outcome(c.Shell("ls /")); }, R"("ran ls /\n")"},
            {[](SvcHostClient& c) { return Outcome(c.Provision("ann", "pw")); }, "ok", lost},
            {[](SvcHostClient& c) { return Outcome(c.Provision("root", "pw")); },
             "refused: sessionmgr: owner already exists", lost},
            // Without a power hook.
            {[](SvcHostClient& c) { return Outcome(c.Reboot()); },
             "refused: reboot: pid1 has no power hook (this build cannot reboot)", lost},
            {[](SvcHostClient& c) { return Outcome(c.Halt()); },
             "refused: shutdown: pid1 has no power hook (this build cannot shutdown)", lost},
            {[](SvcHostClient& c) {
                 // A token differs from login to login, so only its length is compared. A token of
                 // another length is returned as it is and shows in the failure.
                 return Outcome(c.DeskLogin("ann", "pw"), [](const std::string& token) {
                     return token.size() == 64 ? "a token" : token;
                 });
             },
             "a token"},
            {[](SvcHostClient& c) { return Outcome(c.DeskLogin("ann", "pv")); },
             "refused: login incorrect"},
            {[](SvcHostClient& c) { return Outcome(c.DeskLogout("x")); }, "ok"},
            {[](SvcHostClient& c) { return Outcome(c.DeskShell("x", "ls")); },
             "refused: not logged in on the desktop"},
        });
}

// The desktop's logins: each password checked by the hook, each shell that user's own.
class DeskSessionTest : public SvcHostTest {
  protected:
    // The base SetUp must run first, since it creates the host these hooks are set on. The prefix
    // "console ran" tells pid1's shell from a session's, whose output starts with the user's name.
    void SetUp() override {
        SvcHostTest::SetUp();
        host_->SetShellExec(
            [](std::string_view line) { return "console ran " + std::string(line); });
        host_->SetDeskLoginHook([this](std::string_view user,
                                       std::string_view pass) -> base::Result<SvcHost::ShellHook> {
            // Counted before the password is looked at, so wrong passwords count too. A test can
            // thus tell a refusal by the hook from one the host made without asking it.
            logins_++;
            if (pass != std::string(user) + "-pw") return base::Error::New("login incorrect");
            // The shell outlives this call, while the view it was given need not, so the closure
            // holds a copy of the name.
            const std::string u(user);
            return SvcHost::ShellHook(
                [u](std::string_view line) { return u + " ran " + std::string(line); });
        });
    }

    // Logs in with the password the hook accepts, such as ann with ann-pw. It returns a value, so
    // it cannot use ASSERT; on failure it records the error and gives an empty string, which is
    // the token of no session.
    std::string login(std::string_view user) {
        auto token = client().DeskLogin(user, std::string(user) + "-pw");
        EXPECT_THAT(token, IsOk()) << user;
        return token.ok() ? token.value() : "";
    }

    SvcHostClient client() { return SvcHostClient(*host_); }
    std::atomic<int> logins_{0};
};

TEST_F(DeskSessionTest, EachSessionRunsItsLinesInItsUsersShell) {
    const std::string ann = login("ann"), bob = login("bob");
    for (const std::string& token : {ann, bob}) {
        // 64 lowercase hex digits, that is 32 bytes. The test below depends on the lower case, as
        // it uses the upper-case form as a wrong token.
        EXPECT_EQ(token.size(), 64u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    }
    EXPECT_NE(ann, bob);
    EXPECT_EQ(client().DeskShell(ann, "id").value_or("?"), "ann ran id");
    EXPECT_EQ(client().DeskShell(bob, "id").value_or("?"), "bob ran id");
    // The reply as the desktop's terminal gets it.
    CallResult r = host_->Call(
        "svchost", request(4, ops::svchost::kShell, R"({"session":")" + ann + R"(","line":"ls"})"));
    // The fields are TxID, ordinal, error, code and data, so this compares the whole reply at
    // once.
    EXPECT_EQ(r.reply, (Msg{4, 904, "", 0, R"("ann ran ls")"}));

    // The hook's refusal word for word, and no session for it.
    auto wrong = client().DeskLogin("ann", "bob-pw");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().Message(), "login incorrect");
    EXPECT_TRUE(wrong.error().Is(Refused()));
    EXPECT_FALSE(NotLoggedIn(wrong.error()));
    // Ann, bob and the wrong password make three, which shows that the hook was asked and that the
    // refusal is its own.
    EXPECT_EQ(logins_.load(), 3);
}

TEST_F(DeskSessionTest, ATokenOfNoLiveSessionIsNotLoggedIn) {
    const std::string ann = login("ann"), bob = login("bob");
    ASSERT_THAT(client().DeskLogout(bob), IsOk());
    // Ending a session twice, or one that never was, is no error.
    EXPECT_THAT(client().DeskLogout(bob), IsOk());
    EXPECT_THAT(client().DeskLogout("never"), IsOk());
    EXPECT_THAT(client().DeskLogout(""), IsOk());
    // The tokens tried below are near misses of ann's live one: upper case, a digit short, a digit
    // long and a leading space. Each must fail, so a token is matched exactly, with no trimming or
    // case folding. Bob's was live until he logged out.
    std::string upper = ann;
    // The cast to unsigned char is needed because toupper is undefined for a negative char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& token :
         {std::string(), bob, upper, ann.substr(1), ann + "0", " " + ann, std::string(64, '0')}) {
        SCOPED_TRACE(token);
        auto out = client().DeskShell(token, "id");
        ASSERT_FALSE(out.ok());
        EXPECT_TRUE(NotLoggedIn(out.error()));
        // Callers add context to errors on their way up, so the refusal must still be recognised
        // inside a wrapper.
        EXPECT_TRUE(NotLoggedIn(base::Error::Wrap("terminal", out.error())));
        EXPECT_EQ(out.error().Message(), ops::svchost::kNotLoggedIn);
        EXPECT_EQ(out.error().Code(), base::ErrorCode::PermissionDenied);
        EXPECT_TRUE(out.error().Is(Refused()));
        CallResult r = host_->Call(
            "svchost", request(5, ops::svchost::kShell,
                               base::json::Marshal(deskShellArg{token, "id"}).value_or("")));
        // What a terminal sees when it calls without the client: its own TxID, ordinal 0, and -6,
        // the code that the client gives back as PermissionDenied.
        EXPECT_EQ(r.reply, (Msg{5, 0, "not logged in on the desktop", -6, ""}));
    }
    // The other session goes on.
    EXPECT_EQ(client().DeskShell(ann, "id").value_or("?"), "ann ran id");
    // Other failures are not that refusal.
    testing::UndeliveredCaller nowhere;
    // A request that was not delivered says nothing about the session, so it must not send the
    // user back to the login.
    auto lost = SvcHostClient(nowhere).DeskShell(ann, "id");
    ASSERT_FALSE(lost.ok());
    EXPECT_FALSE(NotLoggedIn(lost.error()));
    // The same words in an unrelated error do not count: the check goes by more than the message.
    EXPECT_FALSE(NotLoggedIn(base::Error::New("not logged in on the desktop")));
}

// Whether a session's login may change the machine is the host's account rule applied to
// that login; without the rule nobody may, and a token of no session is not logged in.
TEST_F(DeskSessionTest, ASessionsRightsAreItsLogins) {
    const std::string root = login("root"), ann = login("ann"), bob = login("bob");
    // The fallback is the opposite of what is expected, so a failed call cannot pass for a plain
    // no.
    EXPECT_EQ(client().DeskMayChange(ann).value_or(true), false);
    // Set after the three logins, and ann's answer changes from false to true. The rule is thus
    // applied when the question is asked, not stored with the session.
    host_->SetAccountRights(
        [](std::string_view account) { return account == "root" || account == "ann"; });
    const struct {
        // Refers to the strings above without copying them, so those must outlive the table.
        const std::string& token;
        bool may;
    } cases[] = {{root, true}, {ann, true}, {bob, false}};
    for (const auto& c : cases) {
        // Falling back to the opposite of the expected value makes an error fail in both
        // directions: for bob an error would read as true.
        EXPECT_EQ(client().DeskMayChange(c.token).value_or(!c.may), c.may) << c.token;
    }
    ASSERT_THAT(client().DeskLogout(ann), IsOk());
    for (const std::string& token : {ann, std::string()}) {
        auto gone = client().DeskMayChange(token);
        ASSERT_FALSE(gone.ok());
        EXPECT_TRUE(NotLoggedIn(gone.error()));
    }
}

// The object form is a session's, its token the credential: no account check. PID 1's own
// shell, the string form, stays the machine's.
TEST_F(DeskSessionTest, OnlyTheConsoleShellIsTheMachines) {
    // From here to the end of the test, calls are made for eve, an account without rights. She can
    // still log in and out and use her own session.
    const CallerScope acting(CallerID{"eve", false});
    const std::string eve = login("eve");
    const std::string denied(kNotRootOrOwner);
    struct Case {
        std::string data;
        std::string wantErr;
        std::string wantData;
    };
    // The first byte after white space decides: with a brace the argument is a session's line, and
    // anything else needs the rights of root or the owner. A string that merely contains an object
    // is still a string. The empty argument and the array get the denial and not a decoding error,
    // so the rights check comes before decoding.
    const std::vector<Case> cases = {
        {R"({"session":")" + eve + R"(","line":"id"})", "", R"("eve ran id")"},
        {" \t\r\n{\"line\":\"id\",\"session\":\"" + eve + "\"}", "", R"("eve ran id")"},
        {R"("id")", denied, ""},
        {R"( "{\"session\":\"x\"}")", denied, ""},
        {"", denied, ""},
        {"[]", denied, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Msg r = host_->Handle(request(6, ops::svchost::kShell, c.data));
        EXPECT_EQ(r.Err, c.wantErr);
        EXPECT_EQ(r.Data.str(), c.wantData);
    }
    EXPECT_THAT(client().DeskLogout(eve), IsOk());
    // Root's string form reaches the console's shell as before.
    const CallerScope root(CallerID{"root", true});
    // The inner scope takes the place of eve's while both are alive. Root's line runs in the
    // console's shell, as the prefix shows.
    EXPECT_EQ(client().Shell("id").value_or("?"), "console ran id");
}

TEST_F(DeskSessionTest, MalformedArgumentsAreRefusedAsTheDecoderSaysBeforeAnyLogin) {
    // The password 7-pw would satisfy the hook if the number 7 were turned into text, so the login
    // count of 0 below proves that the type was refused. Session x does not exist either, yet the
    // error is about the argument: decoding comes before the search for a session.
    const std::vector<OpCase> cases = {
        {ops::svchost::kDeskLogin, "", 0, "malformed argument: unexpected end of JSON input", ""},
        {ops::svchost::kDeskLogin, R"({"user":7,"pass":"7-pw"})", 0,
         "malformed argument: json: cannot unmarshal number into value of type string", ""},
        {ops::svchost::kDeskLogin, R"("ann")", 0,
         "malformed argument: json: cannot unmarshal string into value of type deskLoginArg", ""},
        {ops::svchost::kDeskLogout, "", 0, "malformed argument: unexpected end of JSON input", ""},
        {ops::svchost::kDeskLogout, R"({"session":"x"})", 0,
         "malformed argument: json: cannot unmarshal object into value of type string", ""},
        {ops::svchost::kShell, R"({"session":"x","line":["ls"]})", 0,
         "malformed argument: json: cannot unmarshal array into value of type string", ""},
        {ops::svchost::kShell, R"({"session":)", 0,
         "malformed argument: unexpected end of JSON input", ""},
    };
    expectOps(*host_, cases);
    EXPECT_EQ(logins_.load(), 0);
}

TEST_F(DeskSessionTest, AtMostSixtyFourSessionsAreOpen) {
    std::vector<std::string> tokens;
    // All of them belong to ann, so the limit counts sessions and not users.
    for (size_t i = 0; i < SvcHost::kMaxDeskSessions; ++i) tokens.push_back(login("ann"));
    // std::unique finds only neighbouring duplicates, hence the sort. If it returns the end, all
    // tokens differ and the vector is unchanged.
    std::sort(tokens.begin(), tokens.end());
    EXPECT_EQ(std::unique(tokens.begin(), tokens.end()), tokens.end());
    auto more = client().DeskLogin("ann", "ann-pw");
    ASSERT_FALSE(more.ok());
    EXPECT_EQ(more.error().Message(), "too many desktop sessions");
    // Refused before the password is checked.
    EXPECT_EQ(logins_.load(), 64);
    // Ending one session frees exactly one place: bob's first login takes it and his second is
    // refused.
    ASSERT_THAT(client().DeskLogout(tokens[7]), IsOk());
    const std::string again = login("bob");
    EXPECT_EQ(client().DeskShell(again, "id").value_or("?"), "bob ran id");
    EXPECT_FALSE(client().DeskLogin("bob", "bob-pw").ok());
}

// A session's slow line holds up only that session's next line, never another session's.
TEST_F(DeskSessionTest, ASlowLineHoldsUpOnlyItsOwnSession) {
    // The tokens serve as one-time signals between threads: Cancel raises one, and WaitFor gives
    // true once it is raised or false when the time runs out.
    base::CancelToken entered, overlapped, release;
    std::atomic<int> inSlow{0};
    host_->SetDeskLoginHook(
        [&](std::string_view user, std::string_view) -> base::Result<SvcHost::ShellHook> {
            if (user != "slow")
                return SvcHost::ShellHook([](std::string_view) { return std::string("fast"); });
            // The closure uses the test's locals by reference, which holds because the threads
            // that run it are joined before the test returns.
            return SvcHost::ShellHook([&](std::string_view) {
                // A count of 2 means that a second line entered while the first was still inside,
                // which is the overlap the test forbids.
                if (++inSlow > 1) overlapped.Cancel();
                entered.Cancel();
                // The limit keeps a failing test from hanging. The text returned then differs from
                // the expected one, so the timeout is visible.
                const bool released = release.WaitFor(base::Duration(10s));
                --inSlow;
                return std::string(released ? "slow" : "never released");
            });
        });
    const std::string slow = client().DeskLogin("slow", "").value_or("");
    const std::string fast = client().DeskLogin("fast", "").value_or("");
    std::string first, second, other;
    base::CancelToken otherDone;
    std::thread t1([&] { first = client().DeskShell(slow, "1").value_or("?"); });
    // The second line may start only when the first is surely inside the shell. Otherwise either
    // could come first and the overlap check would prove nothing.
    EXPECT_TRUE(entered.WaitFor(base::Duration(10s)));
    std::thread t2([&] { second = client().DeskShell(slow, "2").value_or("?"); });
    std::thread t3([&] {
        other = client().DeskShell(fast, "3").value_or("?");
        otherDone.Cancel();
    });
    // The slow line is still held here, since release comes later. The 5 s limit is shorter than
    // the line's own 10 s, so the other session cannot pass just because the slow line gave up.
    EXPECT_TRUE(otherDone.WaitFor(base::Duration(5s)));
    // The session's second line waits for its first however long it is given.
    EXPECT_FALSE(overlapped.WaitFor(base::Duration(300ms)));
    // Lets the first line finish. The second then enters, finds the signal already raised and
    // returns at once, so both give "slow".
    release.Cancel();
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(other, "fast");
    EXPECT_EQ(first, "slow");
    EXPECT_EQ(second, "slow");
    EXPECT_FALSE(overlapped.IsCanceled());
}

TEST_F(SvcHostTest, KernelLogAndSnapshotOperations) {
    boot_.kernel->Klog("init", "hello from the test");
    CallResult log = host_->Call("svchost", request(1, ops::svchost::kKlog, "5"));
    ASSERT_EQ(log.reply.Err, "");
    EXPECT_EQ(log.reply.Ordinal, 902u);
    EXPECT_THAT(log.reply.Data.str(), ::testing::HasSubstr("hello from the test"));
    // rfind with position 0 looks only at the start, so this checks the prefix and leaves the
    // decoder's wording open.
    EXPECT_EQ(host_->Call("svchost", request(1, ops::svchost::kKlog, "\"x\""))
                  .reply.Err.rfind("malformed argument: ", 0),
              0u);

    host_->Register(std::make_shared<CountingService>("fshost"));
    CallResult snap = host_->Call("svchost", request(1, ops::svchost::kSnapshot));
    ASSERT_EQ(snap.reply.Err, "");
    EXPECT_EQ(snap.reply.Ordinal, 903u);
    EXPECT_THAT(snap.reply.Data.str(), ::testing::HasSubstr("\"name\":\"fshost\""));
    EXPECT_THAT(snap.reply.Data.str(), ::testing::StartsWith("{\"Processes\":["));
}

// A service that may not be isolated is refused before anything is started: it goes on answering
// in process, and the router's socket does not even exist.
TEST_F(SvcHostTest, NotIsolatableLeavesTheInProcessService) {
    auto initd = std::make_shared<CountingService>("initd");
    host_->Register(initd);
    EXPECT_THAT(host_->RegisterRemote("initd", ""), HasErrorText("not isolatable: initd"));
    EXPECT_FALSE(host_->IsRemote("initd"));
    EXPECT_EQ(host_->Call("initd", request(1, ops::initd::kList)).reply.Data.str(), "\"initd\"");
    EXPECT_EQ(host_->RouterSocket(), "");
}

TEST_F(SvcHostTest, AServiceAnswersTheSameInProcessAndInAChild) {
    host_->Register(std::make_shared<EchoService>(nullptr));
    // Taken while echo is still in process, to be compared field by field with the child's reply
    // below.
    CallResult local = host_->Call("echo", request(7, 1, "{\"a\":[1,2]}"));
    EXPECT_EQ(remotePidByCall(), ::getpid());

    ASSERT_THAT(host_->RegisterRemote("echo", ""), IsOk());
    EXPECT_TRUE(host_->IsRemote("echo"));
    CallResult remote = host_->Call("echo", request(7, 1, "{\"a\":[1,2]}"));
    EXPECT_FALSE(remote.err.has_value());
    EXPECT_EQ(remote.reply, local.reply);
    EXPECT_EQ(remote.reply.TxID, 7u);
    const pid_t pid = host_->RemotePID("echo");
    // The host's record and the child's own answer must agree on a process that is not this one.
    EXPECT_NE(pid, ::getpid());
    EXPECT_EQ(remotePidByCall(), pid);
    // Failures come back from the child as it gave them.
    EXPECT_EQ(host_->Call("echo", request(8, 77)).reply.Err, "echo: unknown operation");

    // The in-process object's kernel process went; the child's took its place.
    auto procs = kernelProcesses();
    // Exactly one: two would mean that the in-process object was left behind, and none that the
    // child has no kernel process.
    EXPECT_EQ(std::count(procs.begin(), procs.end(), "echo"), 1);
    EXPECT_EQ(host_->ListServices(), (std::vector<std::string>{"echo", "svchost"}));
    const std::string router = host_->RouterSocket();
    EXPECT_EQ(router, tmp_.path() + "/zelko-svc/router.sock");
    // Moving echo into a child already started the router, so this call must change nothing.
    EXPECT_THAT(host_->EnsureRouter(), IsOk());
    EXPECT_EQ(host_->RouterSocket(), router);
}

TEST_F(SvcHostTest, AChildReachesOtherServicesThroughTheRouter) {
    host_->Register(std::make_shared<CountingService>("fshost"));
    moveEchoIntoChild();
    // Operation 3 makes echo ask svchost for its list from inside the child. Ordinal 900 and the
    // names come from that inner reply, while the TxID is the outer request's.
    CallResult r = host_->Call("echo", request(5, 3));
    EXPECT_EQ(r.reply.Err, "");
    EXPECT_EQ(r.reply.TxID, 5u);  // the child answers with the request's own
    EXPECT_EQ(r.reply.Ordinal, 900u);
    EXPECT_EQ(r.reply.Data.str(), "[\"echo\",\"fshost\",\"svchost\"]");
}

TEST_F(SvcHostTest, AKilledChildIsRestartedAndAnswersAgain) {
    moveEchoIntoChild();
    const pid_t first = host_->RemotePID("echo");
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // The report marks the restart as under way. The call that follows has no wait of its own and
    // must still be answered by the new child.
    EXPECT_TRUE(reports_.WaitFor("echo exited (signal: killed) — restarting (#1)"));
    const int64_t second = remotePidByCall();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(host_->RemotePID("echo"), second);

    // A child that ends while it handles a request: the reply is lost and not re-sent.
    CallResult lost = host_->Call("echo", request(9, 5));
    // Operation 5 ends the child without an answer. Sending it again would end the next child too,
    // so the caller gets code -15 and must decide for itself. The exit was clean, but it had not
    // been announced, so the child is restarted all the same.
    EXPECT_EQ(lost.reply.Err, "remote echo: no reply: svc: read frame: end of stream");
    EXPECT_EQ(lost.reply.Code, -15);
    EXPECT_EQ(lost.reply.TxID, 0u);
    EXPECT_TRUE(reports_.WaitFor("echo exited (ok) — restarting (#2)"));
    EXPECT_GT(remotePidByCall(), 0);
}

TEST_F(SvcHostTest, ARestartedChildIsPutBackInTheStateItWasStartedIn) {
    // Operation 10 starts echo's work, 11 stops it and 12 tells whether it is started. The pair is
    // made known before the child exists, so no start can be missed.
    host_->KeepAcrossRestarts("echo", 10, 11);
    moveEchoIntoChild();
    const auto started = [&] { return host_->Call("echo", request(1, 12)).reply.Data.str(); };
    // The state of a fresh child, once it answers: the replay follows the restart at once.
    const auto settlesAt = [&](const std::string& want) {
        // Polls for about 5 s, 500 times 10 ms. A call that fails during the restart has no
        // matching data and counts as not yet.
        for (int i = 0; i < 500 && started() != want; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Reads once more, so a failure shows the real state and not just that time ran out.
        return started();
    };
    EXPECT_EQ(started(), "false");
    EXPECT_EQ(host_->Call("echo", request(2, 10)).reply.Err, "");
    ASSERT_EQ(::kill(host_->RemotePID("echo"), SIGKILL), 0);
    EXPECT_TRUE(reports_.WaitFor("echo exited (signal: killed) — restarting (#1)"));
    EXPECT_EQ(settlesAt("true"), "true");

    // Once stopped, a restarted child stays stopped.
    EXPECT_EQ(host_->Call("echo", request(3, 11)).reply.Err, "");
    const pid_t second = host_->RemotePID("echo");
    ASSERT_EQ(::kill(second, SIGKILL), 0);
    EXPECT_TRUE(reports_.WaitFor("echo exited (signal: killed) — restarting (#2)"));
    // A different process answers, so the state read below belongs to the restarted child.
    EXPECT_NE(remotePidByCall(), second);
    // A fresh child says false in any case, so the test waits to give a mistaken replay of the
    // start time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(started(), "false");
}

TEST_F(SvcHostTest, ErrorOutputIsReportedLineByLine) {
    moveEchoIntoChild();
    EXPECT_EQ(host_->Call("echo", request(1, 4)).reply.Err, "");
    // One child's lines arrive in order, so once line two is in, the copy taken next holds line
    // one as well. The empty line and the unfinished one must not be in it.
    EXPECT_TRUE(reports_.WaitFor("echo: line two"));
    auto lines = reports_.Lines();
    EXPECT_THAT(lines, ::testing::Contains("echo: line one"));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains("echo: ")));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains("echo: partial")));
}

TEST_F(SvcHostTest, AnUnbuildableChildExitsWithThreeAndTheServiceStaysInProcess) {
    host_->Register(std::make_shared<EchoService>(nullptr));
    // The argument makes the build fail inside the child, and RegisterRemote waits until the child
    // serves or ends, so the exit comes back as its error. The service in this process is given up
    // only for a child that serves.
    EXPECT_THAT(host_->RegisterRemote("echo", "unbuildable"),
                HasErrorText("echo exited (exit status 3) before serving"));
    EXPECT_TRUE(reports_.WaitFor("echo exited (exit status 3) before serving"));
    // The child's own error output, reported with the service's name in front.
    EXPECT_TRUE(reports_.WaitFor("echo: zelko: cannot build service echo"));
    EXPECT_FALSE(host_->IsRemote("echo"));
    EXPECT_EQ(remotePidByCall(), ::getpid());

    // Re-registering a running child with a bad argument forgets the killed child too.
    ASSERT_THAT(host_->RegisterRemote("echo", ""), IsOk());
    EXPECT_NE(remotePidByCall(), ::getpid());
    // The running child is not kept when its replacement fails. The service registered in this
    // process answers again.
    EXPECT_FALSE(host_->RegisterRemote("echo", "unbuildable").ok());
    EXPECT_FALSE(host_->IsRemote("echo"));
    EXPECT_EQ(remotePidByCall(), ::getpid());
}

TEST_F(SvcHostTest, StoppingAndShutdown) {
    moveEchoIntoChild();
    // Gives false because the time ran out while the child is alive.
    EXPECT_FALSE(host_->WaitRemote("echo", 50ms));
    // The child announces its own stop: its exit is not restarted.
    EXPECT_EQ(host_->Call("svchost", request(1, ops::svchost::kStopping, "\"echo\"")).reply.Ordinal,
              901u);
    (void)host_->Call("echo", request(1, 5));
    // Operation 5 ended the child just after its stop was announced, so it stays gone and no
    // restart may be reported.
    EXPECT_TRUE(host_->WaitRemote("echo", 10s));
    for (const auto& l : reports_.Lines()) EXPECT_EQ(l.find("restarting"), std::string::npos) << l;

    // An announced stop does not bar the name: echo can be registered and moved again.
    moveEchoIntoChild();
    const std::string router = host_->RouterSocket();
    host_->Shutdown();
    EXPECT_TRUE(host_->WaitRemote("echo", 10s));
    // Shutdown ends the children and the router too, so nothing accepts connections on the old
    // path.
    EXPECT_FALSE(base::ConnectUnix(router).ok());
}

// An isolated application may reach other services only through its broker: neither the
// router nor a service child's own socket serves it, though it is a child of this program.
TEST_F(SvcHostTest, AnIsolatedApplicationReachesNeitherTheRouterNorAServiceChild) {
    ASSERT_THAT(host_->EnsureRouter(), IsOk());
    moveEchoIntoChild();
    ASSERT_OK_AND_ASSIGN(const std::string dir, SockDir());
    struct Case {
        std::string name;
        std::string router;   // where the application's calls go
        std::string refusal;  // reported with the application's pid
    };
    // Both applications take their path for a router. The first is given the real one and the
    // second echo's own socket, which is refused because the connecting process is not the parent
    // of that child.
    const std::vector<Case> cases = {
        {"app", host_->RouterSocket(),
         "router: refused pid %d: an isolated application reaches services through its broker"},
        {"app2", dir + "/echo.sock", "echo: zelko: refused pid %d: not this service's parent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_OK_AND_ASSIGN(auto app,
                             internal::spawnApp(c.name, "", c.router, 1,
                                                [this](std::string_view l) { reports_.Add(l); },
                                                SandboxPolicy{}, {testing::kAppChildFilter}));
        // The application starts and serves its parent normally; only its outgoing calls are
        // refused.
        ASSERT_THAT(app->awaitReady(20s), IsOk());
        const pid_t pid = app->PID();
        // The two kinds of child are told apart by process id, although this program started both.
        EXPECT_TRUE(IsAppChild(pid));
        EXPECT_FALSE(IsServiceChild(pid));
        // Operation 3 lists the services through the application's caller.
        ASSERT_OK_AND_ASSIGN(Msg listed, app->Call(request(1, 3)));
        // The application words its failure as one of the router, even for echo's socket, since
        // that is what it was told the path is.
        EXPECT_THAT(listed.Err, ::testing::StartsWith("router svchost: "));
        EXPECT_EQ(listed.Data.str(), "");
        EXPECT_TRUE(reports_.WaitFor(base::Sprintf(c.refusal, pid)));
    }
}

// A helper forked from this process (not started by Spawn) that sends one routed request
// to `sock` and reports how many reply bytes it got before the router hung up.
int forkedPeerReplyBytes(const std::string& sock) {
    // The frame and the address are built before the fork, because allocating memory in the child
    // is not async-signal-safe.
    std::string frame;
    const std::string body = encodeRoute("svchost", request(1, ops::svchost::kList));
    internal::putU32(frame, static_cast<uint32_t>(body.size()));
    frame += body;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies the terminating zero as well. The path must fit in sun_path.
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls here: this process has other threads.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Status 100 means that no connection was made, and 101 below a read error other than a
        // reset. Both differ from the 0 that stands for a hang-up without a reply.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(100);
        (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        char buf[256];
        ssize_t got = ::read(fd, buf, sizeof buf);
        // A hang-up with the request unread arrives as a reset.
        if (got < 0) ::_exit(errno == ECONNRESET ? 0 : 101);
        ::_exit(static_cast<int>(got));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A helper ended by a signal has no exit status and gives -1, which cannot pass for zero
    // bytes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `body` with the 4-byte length in front: one frame as a peer sends it.
std::string routedFrame(const std::string& body) {
    std::string frame;
    // The length counts the body alone, not the four bytes in front: a body of 300 bytes is
    // announced as 300 and takes 304.
    internal::putU32(frame, static_cast<uint32_t>(body.size()));
    return frame + body;
}

// A peer that sends the frame in argv[2] to the router at argv[1] and ends with status 0
// when the reply holds the bytes argv[3] names in hex, 4 when it does not, 3 without a reply.
constexpr const char* kPythonPeer =
    "import socket, sys\n"
    "s = socket.socket(socket.AF_UNIX)\n"
    "try:\n"
    "    s.connect(sys.argv[1])\n"
    "    s.sendall(bytes.fromhex(sys.argv[2]))\n"
    "    got = s.recv(4096)\n"
    "except OSError:\n"  // a refused peer may see the hang-up at any step
    "    got = b''\n"
    "sys.exit(3 if not got else 0 if bytes.fromhex(sys.argv[3]) in got else 4)\n";

// Only describes the process; the caller picks how to start it, which is what the router's
// decision turns on. The frame goes in hex because its length bytes may include zeros, which an
// argument cannot carry.
SpawnOptions pythonPeer(const std::string& sock, const std::string& body, std::string_view want) {
    SpawnOptions opts;
    opts.path = "/usr/bin/python3";
    opts.argv = {"python3",
                 "-c",
                 kPythonPeer,
                 sock,
                 base::HexEncode(routedFrame(body)),
                 base::HexEncode(want)};
    return opts;
}

// An SSH login's session process reaches the services through the router; a program this
// process started for anything else does not, nor one that looks like a session but serves
// no login.
TEST_F(SvcHostTest, TheRouterServesSSHSessionProcesses) {
    ASSERT_THAT(host_->EnsureRouter(), IsOk());
    const std::string body = encodeRoute("svchost", request(1, ops::svchost::kList));
    // Takes over the child and waits for it. Not started, not finished in 30 s and ended by a
    // signal all give -1, apart from the script's own 0, 3 and 4.
    auto status = [](base::Result<base::Child> child) {
        if (!child.ok()) return -1;
        auto st = child->WaitFor(30s);
        return st.ok() && st->kind == base::ExitStatus::Kind::Exited ? st->code : -1;
    };
    const SpawnOptions peer = pythonPeer(host_->RouterSocket(), body, "svchost");
    ASSERT_OK_AND_ASSIGN(base::Child session, SpawnSession(peer, "eve"));
    EXPECT_EQ(status(std::move(session)), 0);

    SpawnOptions tagged = peer;
    // Carries the same tag as a session but is started by plain Spawn, so no login is recorded for
    // it. The tag alone must not be enough.
    tagged.tag = std::string(kSSHSessionTag);
    ASSERT_OK_AND_ASSIGN(base::Child unlisted, base::Spawn(tagged));
    // Read before the child is moved away, since the report below names it.
    const pid_t unlistedPID = unlisted.pid();
    EXPECT_EQ(status(std::move(unlisted)), 3);
    EXPECT_TRUE(reports_.WaitFor(
        base::Sprintf("router: refused pid %d: no login session acts for it", unlistedPID)));

    SpawnOptions other = peer;
    other.tag = "other";
    EXPECT_EQ(status(base::Spawn(other)), 3);
}

// A service that answers op 13 in this process with whom the request is made for.
class WhomService final : public Service {
  public:
    // The word names the account the host acts for, with + when it may change the machine and -
    // when it may not, as in owner+ and eve-. A call made for no account gives system.
    Msg Handle(Msg request) override {
        return reply(request.Ordinal, testing::CallerWord(CurrentCaller()));
    }
    std::string Name() const override { return "whom"; }
};

// The requests of a session process are made for its login, whatever account the peer names
// itself; a service child names the caller it serves, and the services see it.
TEST_F(SvcHostTest, TheRouterActsForTheLoginOfEachSession) {
    host_->Register(std::make_shared<WhomService>());
    moveEchoIntoChild();
    // The rights seen by a service come from this rule applied to the login. A peer that claims
    // them in its envelope gains nothing.
    host_->SetAccountRights([](std::string_view a) { return a == "root" || a == "owner"; });
    ASSERT_THAT(host_->EnsureRouter(), IsOk());
    struct Case {
        std::string login;
        CallerID named;  // what the peer's envelope claims
        std::string service;
        uint32_t op;
        std::string want;  // bytes the reply holds
    };
    const std::string denied(kNotRootOrOwner);
    // The second row claims root and stays eve, and the fourth names eve and stays root, so the
    // claim counts neither upwards nor downwards.
    const std::vector<Case> cases = {
        {"eve", {}, "whom", 13, "\"eve-\""},
        {"eve", {"root", true}, "whom", 13, "\"eve-\""},
        {"owner", {}, "whom", 13, "\"owner+\""},
        {"root", {"eve", false}, "whom", 13, "\"root+\""},
        // Through a child: the host passes the login on with the request.
        {"eve", {}, "echo", 13, "\"eve-\""},
        {"owner", {}, "echo", 13, "\"owner+\""},
        // The halt a session of another account asked for.
        {"eve", {"owner", true}, "svchost", ops::svchost::kHalt, denied},
    };
    for (const Case& c : cases) {
        const std::string body = encodeRoute(c.service, request(1, c.op), c.named);
        ASSERT_OK_AND_ASSIGN(
            base::Child peer,
            SpawnSession(pythonPeer(host_->RouterSocket(), body, c.want), c.login));
        ASSERT_OK_AND_ASSIGN(base::ExitStatus st, peer.WaitFor(30s));
        // The process has ended and its id may be given to another one, which would then be taken
        // for this login.
        ForgetSession(peer.pid());
        // Status 0 means that a reply came and held the wanted bytes.
        EXPECT_EQ(st, (base::ExitStatus{base::ExitStatus::Kind::Exited, 0}))
            << c.login << " " << c.service << " " << c.op;
    }

    // A child relays the caller it serves (a call made in this process is the system's).
    auto relayed = [&] {
        // Operation 6 makes the child call the service and operation named in its data, here whom
        // through the router, so the answer tells whom the child acted for.
        return host_->Call("echo", request(1, 6, R"({"service":"whom","op":13})")).reply;
    };
    EXPECT_EQ(relayed().Data.str(), "\"system\"");
    {
        // Holds for this block only. The check after it expects system again, so the caller
        // travels with each request and does not stick to the child.
        const CallerScope acting(CallerID{"eve", false});
        EXPECT_EQ(relayed().Data.str(), "\"eve-\"");
        EXPECT_EQ(host_->Call("echo", request(2, 13)).reply.Data.str(), "\"eve-\"");
    }
    EXPECT_EQ(host_->Call("echo", request(3, 13)).reply.Data.str(), "\"system\"");
}

TEST_F(SvcHostTest, TheRouterServesOnlyProcessesThisProgramStarted) {
    ASSERT_THAT(host_->EnsureRouter(), IsOk());
    const std::string sock = host_->RouterSocket();
    EXPECT_EQ(forkedPeerReplyBytes(sock), 0);
    bool refused = false;
    // The parent does not learn the helper's process id, so the line is matched by its start and
    // its reason.
    for (const auto& l : reports_.Lines())
        refused |= l.rfind("router: refused pid ", 0) == 0 &&
                   l.find(": not started by this program") != std::string::npos;
    EXPECT_TRUE(refused);

    // This process itself may route: a router-only host reaches the registry through it.
    host_->Register(std::make_shared<CountingService>("fshost"));
    // A second host on the same kernel that only routes. Its fshost answer must come from the
    // first host's registry.
    auto viaRouter = NewSvcHost(*boot_.kernel, boot_.root);
    viaRouter->UseRouter(sock);
    CallResult r = viaRouter->Call("fshost", request(4, ops::fshost::kReadDir));
    EXPECT_EQ(r.reply.Data.str(), "\"fshost\"");
    EXPECT_EQ(r.reply.TxID, 4u);
    CallResult missing = viaRouter->Call("nope", request(4, 100));
    // A failure on the far side comes back with the text and code of a direct call, without the
    // router prefix that a failed connection gets.
    EXPECT_EQ(missing.reply.Err, "service not found: nope");
    EXPECT_EQ(missing.reply.Code, -4);

    // A plain message envelope is not a routed one: closed without a reply.
    ASSERT_OK_AND_ASSIGN(base::Fd c, base::ConnectUnix(sock));
    ASSERT_THAT(internal::sendMsg(c.get(), request(1, ops::svchost::kList)), IsOk());
    internal::BufferedFdReader reader(c.get());
    EXPECT_THAT(readFrame(reader), HasErrorText("svc: read frame: end of stream"));
}

// Connects `n` times to `sock` from a process forked from this one (not started by Spawn),
// closing each connection at once; gives the helper's exit status.
int forkedFlood(const std::string& sock, int n) {
    // Filled in before the fork, so that the child makes nothing but system calls.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls here: this process has other threads.
        for (int i = 0; i < n; ++i) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(100);
            ::close(fd);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One routed request on a connection of its own: "tx <n>" of the reply, "no reply" when the
// router hung up (before or after the request went out), "timed out" after 10 s.
std::string routedCall(const std::string& sock) {
    auto c = base::ConnectUnix(sock);
    // The connection error is returned as text, so a failed comparison prints the cause.
    if (!c.ok()) return c.error().Message();
    // The router may hang up before the request is out, so a failed send means the same as a
    // missing reply.
    if (!internal::sendFrame(c.value().get(),
                             encodeRoute("svchost", request(5, ops::svchost::kList)))
             .ok())
        return "no reply";
    internal::BufferedFdReader reader(c.value().get());
    reader.SetTimeout(10s);
    auto reply = readFrame(reader);
    if (reply.ok()) return "tx " + std::to_string(reply.value().TxID);
    // Keeps a router that is stuck apart from one that refuses.
    return base::IsTimeout(reply.error()) ? "timed out" : "no reply";
}

// Whether routedCall comes to give `want` within 4 s: the router reads on its own tasks.
bool routesAs(const std::string& sock, const std::string& want) {
    // 200 tries 20 ms apart make the 4 s, plus the time of the calls. Each try has a connection of
    // its own, closed before the next.
    for (int i = 0; i < 200; ++i) {
        if (routedCall(sock) == want) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(RefusalLog, ReportsTheFirstThenAtMostOneLinePerInterval) {
    // The test moves this clock by hand, so it can check the edge of the interval to the
    // millisecond without sleeping.
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    std::vector<std::string> lines;
    internal::RefusalLog log([&](std::string_view l) { lines.emplace_back(l); },
                             [&] { return now; });
    // The first line goes out at once. Five b and one c follow within the interval and are only
    // counted, so d, at exactly one interval, reports 6 more. Then e is held back and f reports 1.
    // The interval runs from the last line reported.
    log.Refused("refused a");
    for (int i = 0; i < 5; ++i) log.Refused("refused b");
    now += internal::RefusalLog::kInterval - 1ms;
    log.Refused("refused c");
    now += 1ms;
    log.Refused("refused d");
    log.Refused("refused e");
    now += internal::RefusalLog::kInterval;
    log.Refused("refused f");
    EXPECT_EQ(lines, (std::vector<std::string>{"refused a", "refused d (and 6 more unreported)",
                                               "refused f (and 1 more unreported)"}));
    // Reported or not, each refusal counts: a, five b, c, d, e and f make 10.
    EXPECT_EQ(log.Count(), 10u);
}

TEST_F(SvcHostTest, AFloodOfRefusedPeersNeitherFloodsNorBlocksAnUnreadConsole) {
    // The console: a pipe nobody reads, small enough that a line per refusal fills it.
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    base::Fd rd(p[0]), wr(p[1]);
    // At some 50 bytes a line, fewer than a hundred refusals would fill this pipe, and the flood
    // makes a thousand.
    ASSERT_GT(::fcntl(wr.get(), F_SETPIPE_SZ, 4096), 0);
    // Replaces the fixture's collector before the router starts, so a report that blocks would
    // hold up whoever makes it.
    host_->SetReport([&](std::string_view, std::string_view text) {
        const std::string line = std::string(text) + "\n";
        (void)!::write(wr.get(), line.data(), line.size());  // blocks once the pipe is full
    });
    ASSERT_THAT(host_->EnsureRouter(), IsOk());
    const std::string sock = host_->RouterSocket();

    constexpr int kFlood = 1000;
    EXPECT_EQ(forkedFlood(sock, kFlood), 0);
    EXPECT_EQ(routedCall(sock), "tx 5");  // routing goes on
    // The helper is done before the router has dealt with all its connections, so the count is
    // polled for about 5 s.
    for (int i = 0; i < 500 && host_->RouterRefusals() < kFlood; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(host_->RouterRefusals(), static_cast<uint64_t>(kFlood));

    ::fcntl(rd.get(), F_SETFL, O_NONBLOCK);
    char buf[8192];
    // The read end was just made non-blocking, so an empty pipe fails here instead of hanging the
    // test.
    const ssize_t n = ::read(rd.get(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    const std::string console(buf, static_cast<size_t>(n));
    // One line for the thousand: the first refusal is reported and the others, within its
    // interval, are only counted.
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;
    EXPECT_THAT(console, ::testing::StartsWith("router: refused pid "));
    // The report hook writes to wr, which ends with this function, so the host must stop here.
    // TearDown would come too late.
    host_->Shutdown();
}

TEST_F(SvcHostTest, TheRouterCapsItsConnections) {
    ASSERT_THAT(host_->EnsureRouter(), IsOk());
    const std::string sock = host_->RouterSocket();
    // Holds the connections open, so that they go on counting against the limit.
    std::vector<base::Fd> open;
    for (size_t i = 0; i < SvcHost::kMaxRouterConns; ++i) {
        ASSERT_OK_AND_ASSIGN(base::Fd c, base::ConnectUnix(sock));
        open.push_back(std::move(c));
    }
    // Each of them is served...
    ASSERT_THAT(internal::sendFrame(open.back().get(),
                                    encodeRoute("svchost", request(3, ops::svchost::kList))),
                IsOk());
    internal::BufferedFdReader reader(open.back().get());
    // The last connection let in gets an answer, so the limit includes it.
    ASSERT_OK_AND_ASSIGN(Msg reply, readFrame(reader));
    EXPECT_EQ(reply.TxID, 3u);
    // ...and one more is closed unread.
    EXPECT_EQ(routedCall(sock), "no reply");
    EXPECT_TRUE(reports_.WaitFor("router: refused a connection: 256 already open"));
    EXPECT_EQ(host_->RouterRefusals(), 1u);

    // Frees one place. The router notices the close in its own time, hence the polling below.
    open.pop_back();
    EXPECT_TRUE(routesAs(sock, "tx 5"));
}

TEST_F(SvcHostTest, TheRouterBoundsTheBytesItBuffers) {
    ASSERT_THAT(host_->EnsureRouter(), IsOk());
    const std::string sock = host_->RouterSocket();
    // Two frames of the largest size, half sent: enough that each holds a full frame's
    // worth of the budget.
    const std::string half((kMaxFrame / 2) + 1, 'x');
    std::vector<base::Fd> big;
    for (int i = 0; i < 2; ++i) {
        ASSERT_OK_AND_ASSIGN(base::Fd c, base::ConnectUnix(sock));
        std::string header;
        // Announces a full frame that is not completed, so the router goes on waiting and holds
        // the memory for it.
        internal::putU32(header, kMaxFrame);
        ASSERT_EQ(::send(c.get(), header.data(), header.size(), MSG_NOSIGNAL), 4);
        size_t sent = 0;
        // A stream socket may take only part of the data, so the rest is sent until all of it is
        // out.
        while (sent < half.size()) {
            ssize_t k = ::send(c.get(), half.data() + sent, half.size() - sent, MSG_NOSIGNAL);
            ASSERT_GT(k, 0);
            sent += static_cast<size_t>(k);
        }
        big.push_back(std::move(c));
    }
    // A third request is dropped however small it is, once the router has read that far.
    EXPECT_TRUE(routesAs(sock, "no reply"));
    EXPECT_TRUE(reports_.WaitFor("router: dropped a connection: frame over the memory budget"));

    // What a closed connection held is given back.
    big.clear();
    // Polled because the router must first see that both connections are closed.
    EXPECT_TRUE(routesAs(sock, "tx 5"));
}

// The test binary as a second instance over the first one's TMPDIR.
TEST(SvcSecondInstance, Main) {
    // Skips in an ordinary run. The test below sets the variable when it runs the binary again.
    if (::getenv("ZELKO_TEST_SECOND_INSTANCE") == nullptr) GTEST_SKIP() << "the second instance";
    kernel::BootResult boot = kernel::Boot();
    base::NullWriter quiet;
    boot.kernel->SetEchoWriter(&quiet);
    auto host = NewSvcHost(*boot.kernel, boot.root);
    auto started = host->EnsureRouter();
    // The outcome goes out as one line written straight to the descriptor, because _exit does not
    // flush stdio's buffers.
    const std::string out = started.ok() ? "started\n" : started.error().Message() + "\n";
    (void)!::write(1, out.data(), out.size());
    ::_exit(0);
}

TEST_F(SvcHostTest, ASecondInstanceOverOneTmpdirIsRefused) {
    ASSERT_THAT(host_->EnsureRouter(), IsOk());
    const std::string sock = host_->RouterSocket();
    const std::string refused = "svc: router " + sock + ": in use by another instance";

    // Another process...
    ASSERT_OK_AND_ASSIGN(std::string self, selfExecutable());
    // The same TMPDIR leads both processes to the same socket path, which is what they must
    // quarrel over.
    auto out = base::RunCapture({self, "--gtest_filter=SvcSecondInstance.Main"},
                                {"TMPDIR=" + tmp_.path(), "ZELKO_TEST_SECOND_INSTANCE=1"}, 60s);
    ASSERT_THAT(out, IsOk());
    // Searched as a whole line, since gtest prints lines of its own around it.
    EXPECT_NE(out.value().find("\n" + refused + "\n"), std::string::npos) << out.value();
    // ...and another host of this one.
    auto second = NewSvcHost(*boot_.kernel, boot_.root);
    auto started = second->EnsureRouter();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().Message(), refused);
    EXPECT_TRUE(base::IsAlreadyExists(started.error()));
    // A refused start leaves no socket path behind, and the same host can try again, as it does
    // below.
    EXPECT_EQ(second->RouterSocket(), "");

    // The first still serves its socket; once it is gone, the next may start.
    EXPECT_EQ(routedCall(sock), "tx 5");
    // Destroying the first host gives up its claim on the socket.
    host_.reset();
    EXPECT_THAT(second->EnsureRouter(), IsOk());
    EXPECT_EQ(routedCall(sock), "tx 5");
}

TEST_F(SvcHostTest, ConcurrentCallsInProcessAndToAChild) {
    auto counting = std::make_shared<CountingService>("fshost");
    host_->Register(counting);
    moveEchoIntoChild();
    constexpr int kThreads = 8, kCalls = 40;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // Unique across threads: call 7 of thread 3 is 3007, and with 40 calls a thread
                // the ranges do not meet. The data is the same number, so a reply handed to the
                // wrong caller is noticed.
                const uint32_t tx = static_cast<uint32_t>(t * 1000 + i);
                const std::string data = std::to_string(tx);
                CallResult e = host_->Call("echo", request(tx, 1, data));
                if (e.reply.TxID != tx || e.reply.Data.str() != data) wrong++;
                CallResult f = host_->Call("fshost", request(tx, ops::fshost::kReadDir));
                if (f.reply.TxID != tx) wrong++;
                // Reads the registry while other threads are calling through it.
                if (i % 10 == 0) (void)host_->ListServices();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // 8 times 40 is 320: no call was lost and none was delivered twice.
    EXPECT_EQ(counting->calls(), kThreads * kCalls);
}

// A child service reaches proxyd through the router, but only to list: rule changes open
// ports on the machine and belong to the owner's sessions, which call in process.
TEST_F(SvcHostTest, ChildServicesMayNotChangeForwardingRules) {
    host_->Register(std::make_shared<ProxySvc>());
    moveEchoIntoChild();
    const std::string rule = R"({"id":"web","listen":"127.0.0.1:0","backend":"10.0.0.1:80"})";
    // Wraps the request for echo's operation 6, for instance service proxyd with op 910 and the
    // rule under d. Without data the key is left out.
    auto relay = [&](uint32_t op, const std::string& data) {
        return host_
            ->Call("echo", request(1, 6,
                                   R"({"service":"proxyd","op":)" + std::to_string(op) +
                                       (data.empty() ? "" : R"(,"d":)" + data) + "}"))
            .reply;
    };
    // The refusal names the child as the one not allowed, not the account it serves.
    EXPECT_EQ(relay(ops::proxyd::kAdd, rule).Err, "not permitted: echo may not call proxyd op 910");
    EXPECT_EQ(relay(ops::proxyd::kRemove, R"("web")").Err,
              "not permitted: echo may not call proxyd op 911");
    Msg listed = relay(ops::proxyd::kList, "");
    EXPECT_EQ(listed.Err, "");
    // An empty list also shows that the refused rule was not added.
    EXPECT_EQ(listed.Data.str(), "[]");

    // The same request from this process is served.
    EXPECT_EQ(host_->Call("proxyd", request(2, ops::proxyd::kAdd, rule)).reply.Err, "");
    // The child may still list, and it sees the rule that was added from this process.
    EXPECT_THAT(relay(ops::proxyd::kList, "").Data.str(), ::testing::HasSubstr(R"("id":"web")"));
}

}  // namespace
}  // namespace zelko::svc
