#include "core/svc/rights.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "base/io.h"
#include "base/proc.h"
#include "base/testing.h"
#include "core/kernel/kernel.h"
#include "core/svc/accounts/ops.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/containerd/containerd.h"
#include "core/svc/containerd/ops.h"
#include "core/svc/crond/crond.h"
#include "core/svc/crond/ops.h"
#include "core/svc/netstack/netstack.h"
#include "core/svc/netstack/ops.h"
#include "core/svc/pkgmgr/ops.h"
#include "core/svc/pkgmgr/pkgmgr.h"
#include "core/svc/proxyd/ops.h"
#include "core/svc/proxyd/proxysvc.h"
#include "core/svc/sshd/sshd.h"
#include "core/svc/svc_testing.h"
#include "core/svc/svchost.h"
#include "core/svc/svchost/ops.h"

namespace zelko::svc {
namespace {

using namespace std::chrono_literals;
using testing::request;

// Who calls: the system itself, root and the owner (both may change the machine), and an
// account that may not.
struct namedCaller {
    const char* name;
    CallerID id;
};
const std::vector<namedCaller>& callers() {
    static const std::vector<namedCaller> all = {{"system", {}},
                                                 {"root", {"root", true}},
                                                 {"owner", {"owner", true}},
                                                 {"eve", {"eve", false}}};
    return all;
}

TEST(Rights, TheOneRuleOfRootOrOwner) {
    EXPECT_TRUE(RootOrOwner("root", ""));
    EXPECT_TRUE(RootOrOwner("root", "owner"));
    EXPECT_TRUE(RootOrOwner("owner", "owner"));
    EXPECT_FALSE(RootOrOwner("eve", "owner"));
    EXPECT_FALSE(RootOrOwner("", ""));  // no owner yet: no account is it
    EXPECT_FALSE(RootOrOwner("eve", ""));
}

// Every operation that changes the machine answers an account that may not change it with
// the one refusal, before it reads its argument or does any work; the system, root and the
// owner get the operation's own answer.
TEST(Rights, TheOperationsThatChangeTheMachineRefuseEveryOtherAccount) {
    kernel::BootResult boot = kernel::Boot();
    base::NullWriter quiet;
    boot.kernel->SetEchoWriter(&quiet);
    std::unique_ptr<SvcHost> host = NewSvcHost(*boot.kernel, boot.root);
    std::vector<std::string> hostNames;
    std::unique_ptr<Service> netstack = NewNetStack([&](std::string_view name) {
        hostNames.emplace_back(name);
        return base::Result<void>{};
    });
    std::unique_ptr<SessionMgr> sessions = NewSessionMgr(TemplatePasswords{"", ""});
    ProxySvc proxyd;
    std::unique_ptr<ContainerMgr> containerd = NewContainerMgr(ContainerHooks{});
    std::unique_ptr<Service> pkgmgr = NewPkgMgr(nullptr, "/nonexistent/zelko-packages");

    struct Case {
        Service& svc;
        uint32_t op;
        std::string arg;
    };
    namespace c = ops::containerd;
    const std::vector<Case> cases = {
        {*host, ops::svchost::kShell, R"("useradd eve eve-pass-1")"},
        {*host, ops::svchost::kReboot, ""},
        {*host, ops::svchost::kHalt, ""},
        {*host, ops::svchost::kProvision, R"({"pass":"p","user":"eve"})"},
        {*sessions, ops::sessionmgr::kAddUser, R"({"name":"mallory","pass":"pw-1"})"},
        {proxyd, ops::proxyd::kAdd,
         R"({"id":"fwd","listen":"127.0.0.1:0","backend":"127.0.0.1:22"})"},
        {proxyd, ops::proxyd::kRemove, R"("fwd")"},
        {*netstack, ops::netstack::kSetHostName, R"("evil")"},
        {*containerd, c::kCreate, ""},
        {*containerd, c::kStart, ""},
        {*containerd, c::kStop, ""},
        {*containerd, c::kRemove, ""},
        {*containerd, c::kExec, ""},
        {*containerd, c::kPull, ""},
        {*pkgmgr, ops::pkgmgr::kInstall, R"({"name":"nope"})"},
        {*pkgmgr, ops::pkgmgr::kRemove, R"({"name":"nope"})"},
    };
    const std::string denied(kNotRootOrOwner);
    for (const namedCaller& who : callers()) {
        const CallerScope acting(who.id);
        for (const Case& k : cases) {
            Msg r = k.svc.Handle(request(7, k.op, k.arg));
            if (who.id.mayChangeMachine()) {
                EXPECT_NE(r.Err, denied) << who.name << " " << k.svc.Name() << " " << k.op;
            } else {
                EXPECT_EQ(r.Err, denied) << who.name << " " << k.svc.Name() << " " << k.op;
                EXPECT_EQ(r.Ordinal, 0u) << k.svc.Name() << " " << k.op;
            }
        }
    }
    // Only the three that may change the machine set the host name.
    EXPECT_EQ(hostNames, (std::vector<std::string>{"evil", "evil", "evil"}));

    // What reads the machine stays open to every account.
    const CallerScope acting(CallerID{"eve", false});
    EXPECT_EQ(proxyd.Handle(request(8, ops::proxyd::kList)).Err, "");
    EXPECT_EQ(containerd->Handle(request(8, c::kList)).Err, "");
    EXPECT_EQ(host->Handle(request(8, ops::svchost::kList)).Err, "");
}

// A job runs as its user: an account that may not change the machine adds and removes only
// its own; an empty user is that account, or root for a caller that may.
TEST(Rights, CronJobsOfAnotherAccountAreTheMachines) {
    std::unique_ptr<Service> crond = NewCronD();
    const std::string denied(kNotRootOrOwner);
    // The job's user, or the refusal.
    auto add = [&](const CallerID& as, const std::string& user) -> std::string {
        const CallerScope acting(as);
        Msg r = crond->Handle(
            request(1, ops::crond::kAdd,
                    base::Sprintf(R"({"user":%q,"schedule":"* * * * *","command":"true"})", user)));
        if (!r.Err.empty()) return r.Err;
        CronJob job;
        if (!base::json::Unmarshal(r.Data.str(), job).ok()) return "undecodable";
        return base::Sprintf("%d %s", job.ID, job.User);
    };
    const CallerID eve{"eve", false}, owner{"owner", true};
    struct Case {
        CallerID as;
        std::string user;
        std::string want;
    };
    const std::vector<Case> cases = {
        {{}, "", "8 root"},   {owner, "", "9 root"},           {owner, "bob", "10 bob"},
        {eve, "", "11 eve"},  {eve, "eve", "12 eve"},          {eve, "root", denied},
        {eve, "bob", denied}, {{"root", true}, "", "13 root"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(add(k.as, k.user), k.want) << k.as.account << " " << k.user;

    auto remove = [&](const CallerID& as, int64_t id) {
        const CallerScope acting(as);
        Msg r = crond->Handle(request(2, ops::crond::kRemove, std::to_string(id)));
        return r.Err.empty() ? r.Data.str() : r.Err;
    };
    EXPECT_EQ(remove(eve, 1), denied);  // a seeded job of root's
    EXPECT_EQ(remove(eve, 10), denied);
    EXPECT_EQ(remove(eve, 11), "\"job 11 removed\"");
    EXPECT_EQ(remove(eve, 99), "job 99 not found");
    EXPECT_EQ(remove(owner, 12), "\"job 12 removed\"");
    EXPECT_EQ(remove({}, 1), "\"job 1 removed\"");
}

// The session table names the login of each session process until it is forgotten or
// reaped, and the SSH server answers for its own sessions.
TEST(Rights, TheSessionTableNamesTheLoginOfEachSessionProcess) {
    base::SpawnOptions opts;
    opts.path = "/bin/sleep";
    opts.argv = {"sleep", "30"};
    opts.tag = "other";  // SpawnSession tags it a session in its place
    ASSERT_OK_AND_ASSIGN(base::Child child, SpawnSession(opts, "eve"));
    const pid_t pid = child.pid();
    EXPECT_TRUE(base::SpawnedByUs(pid, kSSHSessionTag));
    EXPECT_EQ(SessionAccount(pid), std::optional<std::string>("eve"));
    EXPECT_EQ(SessionAccount(::getpid()), std::nullopt);

    SSHServer sshd{SSHDConfig{}};
    auto ask = [&](int64_t p) {
        Msg r = sshd.Handle(svc::request(kSessionAccountOp, p));
        return r.Err.empty() ? r.Data.str() : r.Err;
    };
    EXPECT_EQ(ask(pid), "\"eve\"");
    EXPECT_EQ(ask(::getpid()), base::Sprintf("sshd: no session %d", ::getpid()));
    EXPECT_EQ(ask(-1), "sshd: no session -1");
    EXPECT_EQ(sshd.Handle(request(3, 1)).Err, "sshd: no control ops yet");

    // Reaped, the pid is nobody's session even before it is forgotten.
    ASSERT_TRUE(child.Kill(SIGKILL).ok());
    ASSERT_TRUE(child.WaitFor(10s).ok());
    EXPECT_EQ(SessionAccount(pid), std::nullopt);
    ForgetSession(pid);
    EXPECT_EQ(ask(pid), base::Sprintf("sshd: no session %d", pid));
}

}  // namespace
}  // namespace zelko::svc
