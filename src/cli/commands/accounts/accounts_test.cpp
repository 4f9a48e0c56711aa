/*
 * Types account command lines into a shell fixture and checks the printed text and the exit
 * status. Requests go to the fixture's service host, where a test can replace the session manager
 * with a refusing one or install a provisioning hook. Two identities matter throughout: the
 * shell's own login, set with LoginAs, and the session manager's current user, set by messages
 * sent to it directly. The tests cover which of the two a command answers for, who may change
 * accounts, and that passwords stay out of the output.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fmt.h"
#include "base/json.h"
#include "cli/shell/shell_testing.h"
#include "core/svc/accounts/ops.h"
#include "core/svc/proto.h"

namespace zelko::commands::accounts {
namespace {

using shell::lineCase;
using shell::refusingService;
using shell::ShellFixture;

using ::testing::HasSubstr;
using ::testing::Not;

class AccountsTest : public ::testing::Test {
  protected:
    std::string run(const std::string& line) { return f.run(line); }
    int64_t status() { return f.shell().LastExit(); }
    void expectCases(const std::vector<lineCase>& cases) { expectLines(f, cases); }
    // Logs in at the session manager only, leaving the shell's own login as it was. The ASSERT
    // ends just this helper, not the calling test.
    void logIn(const std::string& user, const std::string& pass) {
        svc::Msg m;
        m.Ordinal = svc::ops::sessionmgr::kLogIn;
        m.Data = base::json::RawJSON(base::Sprintf("{\"user\":%q,\"pass\":%q}", user, pass));
        ASSERT_EQ(f.host().Call("sessionmgr", m).reply.Err, "");
    }

    ShellFixture f;
};

TEST_F(AccountsTest, TooFewArgumentsPrintUsageAndSendNothing) {
    // Registering under "sessionmgr" puts the spy in the real service's place. No one is logged
    // in, so getting the usage line also shows that arguments are counted before rights are
    // checked.
    auto spy = std::make_shared<refusingService>("sessionmgr");
    f.host().Register(spy);
    expectCases({
        {"useradd bob", "usage: useradd <name> <password>\n", 1},
        {"useradd", "usage: useradd <name> <password>\n", 1},
        {"passwd bob old", "usage: passwd <user> <old> <new>\n", 1},
        {"owner bob",
         "usage: owner <name> <password>\n"
         "  creates the owner account bound to this machine, then saves state\n",
         1},
    });
    EXPECT_TRUE(spy->requests.empty());
}

TEST_F(AccountsTest, AddChangeAndShowAccounts) {
    const std::string before = run("users");
    // "users" prints one line per account, so the newlines give the number of accounts already
    // there.
    const int64_t held = std::count(before.begin(), before.end(), '\n');

    expectCases({{"whoami", "not logged in\n", 1}});
    f.shell().LoginAs("root");
    // The order matters: each line builds on the accounts and passwords left by the one before.
    // Words after the needed arguments are ignored, and the refusals are the session manager's own
    // texts.
    expectCases({
        {"useradd alice s3cret extra", "User 'alice' created\n", 0},
        {"useradd alice other", "user already exists\n", 1},
        {"passwd alice wrong next", "wrong password\n", 1},
        {"passwd nobody a b", "user not found\n", 1},
        {"passwd alice s3cret n3xt", "Password updated\n", 0},
    });
    EXPECT_EQ(f.shell().captureOutput([&] {
        // Passes the arguments directly, so an empty name arrives as a real argument and gets past
        // the count check; the session manager is what refuses it.
        f.shell().executeCmd("useradd", {"", "pw"});
    }),
              "username cannot be empty\n");
    EXPECT_EQ(status(), 1);
    // New ids follow on from the accounts held: with two present, alice gets 1002.
    const int64_t id = 1000 + held;
    // The name column is ten wide and a space follows it, hence six spaces after the five letters
    // of "alice".
    EXPECT_THAT(run("users"),
                HasSubstr(base::Sprintf("alice      uid=%d gid=%d home=/home/alice\n", id, id)));

    // The shell's own login gone, whoami asks who the session manager has.
    run("logout");
    logIn("alice", "n3xt");
    EXPECT_EQ(run("whoami"), base::Sprintf("alice (uid=%d gid=%d groups=[users])\n", id, id));
    EXPECT_EQ(status(), 0);
}

// A shell logged in without the session manager's login (an SSH session's) is still that
// user's; an account that has gone is said so.
TEST_F(AccountsTest, Id) {
    // The text has no "id: " in front, since cmdId adds that only to malformed replies.
    EXPECT_EQ(run("id"), "not logged in\n");
    EXPECT_EQ(status(), 1);

    // Sent as a message because useradd would need a shell login as root or the owner, and this
    // shell is to have none.
    svc::Msg add;
    add.Ordinal = svc::ops::sessionmgr::kAddUser;
    add.Data = base::json::RawJSON(R"({"name":"alice","pass":"a1b2"})");
    ASSERT_EQ(f.host().Call("sessionmgr", add).reply.Err, "");
    ASSERT_TRUE(f.sessions().Authenticate("alice", "a1b2"));
    // id asks the session manager for its current user and never looks at the shell's login or at
    // its arguments.
    EXPECT_EQ(run("id ignored"), "uid=1002(alice) gid=1002(alice) groups=[users]\n");
    EXPECT_EQ(status(), 0);
}

TEST_F(AccountsTest, WhoamiAnswersForTheShellsOwnLogin) {
    const std::string before = run("users");
    // Counted before carol is added, so this is the id she will get.
    const int64_t id = 1000 + std::count(before.begin(), before.end(), '\n');
    f.shell().LoginAs("root");
    run("useradd carol pw");
    f.shell().LoginAs("carol");
    EXPECT_EQ(run("whoami"), base::Sprintf("carol (uid=%d gid=%d groups=[users])\n", id, id));
    EXPECT_EQ(status(), 0);
    // LoginAs takes a name that has no account. whoami looks the login up in the user list, finds
    // no match and fails instead of falling back to the session manager's user.
    f.shell().LoginAs("ghost");
    EXPECT_EQ(run("whoami"), "user not found\n");
    EXPECT_EQ(status(), 1);
}

// Adding an account and another account's password are for root and the owner; anyone may
// change their own password.
TEST_F(AccountsTest, AccountChangesAreForRootAndTheOwner) {
    f.shell().LoginAs("root");
    ASSERT_EQ(run("useradd alice a-1"), "User 'alice' created\n");
    ASSERT_EQ(run("useradd bob b-1"), "User 'bob' created\n");
    // The command puts its own name in front, so the table adds "useradd" or "passwd" to this
    // shared ending.
    const std::string denied =
        ": permission denied: only root or the machine's owner may do this\n";
    struct rightsCase {
        std::string as;  // "" for no login
        std::string line;
        std::string want;
        int64_t status;
    };
    // The cases run in order on the same accounts. Root's change of bob's password works only if
    // both refused attempts left "b-1" in place, and root can add eve only if the earlier tries
    // did not create her.
    for (const rightsCase& c : std::vector<rightsCase>{
             {"", "useradd eve e-1", "useradd" + denied, 1},
             {"alice", "useradd eve e-1", "useradd" + denied, 1},
             {"alice", "passwd bob b-1 b-2", "passwd" + denied, 1},
             {"", "passwd bob b-1 b-2", "passwd" + denied, 1},
             {"alice", "passwd alice a-1 a-2", "Password updated\n", 0},
             {"root", "passwd bob b-1 b-2", "Password updated\n", 0},
             {"root", "useradd eve e-1", "User 'eve' created\n", 0},
         }) {
        // The login carries over from the case before, so a case without one has to log out
        // explicitly.
        if (c.as.empty())
            run("logout");
        else
            f.shell().LoginAs(c.as);
        EXPECT_EQ(run(c.line), c.want) << c.as << ": " << c.line;
        EXPECT_EQ(status(), c.status) << c.as << ": " << c.line;
    }
    // What was refused changed nothing: bob kept his password until root changed it, and eve
    // exists only since root added her.
    EXPECT_TRUE(f.sessions().Authenticate("alice", "a-2").has_value());
    EXPECT_TRUE(f.sessions().Authenticate("bob", "b-2").has_value());
    EXPECT_TRUE(f.sessions().Authenticate("eve", "e-1").has_value());
}

TEST_F(AccountsTest, LockReportsWhatTheSessionManagerSaid) {
    EXPECT_EQ(run("lock"), "Session locked\n");
    EXPECT_EQ(status(), 0);

    // Replaces the working session manager halfway through, so the same command now meets a
    // refusal. The first "lock: " comes from the command, the rest from the service.
    f.host().Register(std::make_shared<refusingService>("sessionmgr"));
    EXPECT_EQ(run("lock"), "lock: sessionmgr: store unavailable\n");
    EXPECT_EQ(status(), 1);
}

TEST_F(AccountsTest, OwnerGoesThroughTheProvisioningHook) {
    // Without a hook the service host says so.
    EXPECT_EQ(run("owner root hunter22"),
              "owner: provisioning not wired (this build cannot provision over IPC)\n");
    EXPECT_EQ(status(), 1);

    std::string gotUser, gotPass;
    // The hook receives views, so the values are copied into strings that can be checked after the
    // command has returned.
    f.host().SetProvisionHook([&](std::string_view user, std::string_view pass) {
        gotUser = user;
        gotPass = pass;
        return base::Result<void>();
    });
    const std::string out = run("owner maria hunter22");
    EXPECT_EQ(out,
              "owner: maria created and bound to this device\n"
              "owner: reboot to leave the setup wizard behind\n");
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(gotUser, "maria");
    EXPECT_EQ(gotPass, "hunter22");

    // The return type is spelled out because the body returns an Error, which has to convert to
    // the Result the hook must give.
    f.host().SetProvisionHook([](std::string_view, std::string_view) -> base::Result<void> {
        return base::Error::New("state directory is not on the data partition");
    });
    EXPECT_EQ(run("owner maria hunter22"), "owner: state directory is not on the data partition\n");
    EXPECT_EQ(status(), 1);
}

TEST_F(AccountsTest, NoOutputCarriesAPassword) {
    f.host().SetProvisionHook([](std::string_view, std::string_view) -> base::Result<void> {
        return base::Error::New("refused");
    });
    f.shell().LoginAs("root");
    // Covers successes and refusals alike: the repeated useradd meets an existing account, "bad"
    // is a wrong old password, and the hook above turns the owner request down.
    for (const char* line :
         {"useradd carol Pw-9x7", "useradd carol Pw-9x7", "passwd carol Pw-9x7 Pw-9x7",
          "passwd carol bad Pw-9x7", "owner carol Pw-9x7"}) {
        EXPECT_THAT(run(line), Not(HasSubstr("Pw-9x7"))) << line;
    }
}

}  // namespace
}  // namespace zelko::commands::accounts
