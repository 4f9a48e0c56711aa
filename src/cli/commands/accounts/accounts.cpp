// The account and session commands: requests to the session manager and the owner request
// to PID 1's service host.
//
// Passwords typed on the command line travel only inside the one request that needs them:
// no line printed here holds one. A command that fails (a usage line, a refused request) sets
// status 1.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fmt.h"
#include "cli/commands/accounts/accounts.h"
#include "cli/commands/command.h"
#include "core/svc/accounts/client.h"
#include "core/svc/svchost/client.h"

namespace zelko::commands::accounts {

namespace {

void fail(CommandContext& ctx, std::string_view line) {
    ctx.println(line);
    ctx.setExit(1);
}

// The session manager's replies share one shape: a refusal is its text as the whole line.
template <typename T>
bool refused(CommandContext& ctx, const base::Result<T>& r) {
    if (r.ok()) return false;
    fail(ctx, r.error().Message());
    return true;
}

void cmdWhoami(CommandContext& ctx) {
    // A shell logged in as someone answers for that account, whoever the session manager's
    // current user is: an SSH login leaves the console's alone.
    if (const std::string login = ctx.loginUser(); !login.empty()) {
        auto users = svc::SessionClient(ctx.caller()).ListUsers();
        if (refused(ctx, users)) return;
        for (const svc::UserInfo& u : users.value()) {
            if (u.Name != login) continue;
            ctx.printf("%s (uid=%d gid=%d groups=%v)\n", u.Name, u.UID, u.GID, u.Groups);
            return;
        }
        return fail(ctx, "user not found");
    }
    auto who = svc::SessionClient(ctx.caller()).WhoAmI();
    if (refused(ctx, who)) return;
    const svc::UserInfo& u = who.value();
    ctx.printf("%s (uid=%d gid=%d groups=%v)\n", u.Name, u.UID, u.GID, u.Groups);
}

void cmdId(CommandContext& ctx) {
    auto who = svc::SessionClient(ctx.caller()).WhoAmI();
    if (!who.ok()) {
        const bool malformed = who.error().Code() == base::ErrorCode::Malformed;
        ctx.println((malformed ? "id: " : "") + who.error().Message());
        ctx.setExit(1);
        return;
    }
    const svc::UserInfo& u = who.value();
    ctx.printf("uid=%d(%s) gid=%d(%s) groups=%v\n", u.UID, u.Name, u.GID, u.Name, u.Groups);
}

void cmdUsers(CommandContext& ctx) {
    auto users = svc::SessionClient(ctx.caller()).ListUsers();
    if (refused(ctx, users)) return;
    for (const svc::UserInfo& u : users.value())
        ctx.printf("%-10s uid=%d gid=%d home=%s\n", u.Name, u.UID, u.GID, u.Home);
}

void cmdUseradd(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.size() < 2) return fail(ctx, "usage: useradd <name> <password>");
    if (!ctx.requireRootOrOwner("useradd")) return;
    if (refused(ctx, svc::SessionClient(ctx.caller()).AddUser(args[0], args[1]))) return;
    ctx.printf("User '%s' created\n", args[0]);
}

void cmdPasswd(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.size() < 3) return fail(ctx, "usage: passwd <user> <old> <new>");
    // Anyone may change their own password; another account's is for root and the owner.
    if (args[0] != ctx.loginUser() && !ctx.requireRootOrOwner("passwd")) return;
    if (refused(ctx, svc::SessionClient(ctx.caller()).ChangePassword(args[0], args[1], args[2])))
        return;
    ctx.println("Password updated");
}

void cmdLock(CommandContext& ctx) {
    // NOTE: a refused lock is reported: claiming "locked" for a session that is not would
    // mislead whoever walks away from the terminal.
    if (auto locked = svc::SessionClient(ctx.caller()).Lock(); !locked.ok())
        return fail(ctx, "lock: " + locked.error().Message());
    ctx.println("Session locked");
}

void cmdOwner(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.size() < 2) {
        ctx.println("usage: owner <name> <password>");
        return fail(ctx, "  creates the owner account bound to this machine, then saves state");
    }
    if (auto made = svc::SvcHostClient(ctx.caller()).Provision(args[0], args[1]); !made.ok())
        return fail(ctx, "owner: " + made.error().Message());
    ctx.printf("owner: %s created and bound to this device\n", args[0]);
    ctx.println("owner: reboot to leave the setup wizard behind");
}

}  // namespace

std::vector<Command> Rows() {
    using enum Family;
    return {
        {"whoami", {}, cmdWhoami, Session, {Cell("whoami")}},
        {"id", {}, cmdId, Session, {Cell("id")}},
        {"users", {}, cmdUsers, Session, {Cell("users")}},
        {"useradd", {}, cmdUseradd, Session, {Cell("useradd <u> <p>")}},
        {"passwd", {}, cmdPasswd, Session, {Cell("passwd <u> <o> <n>")}},
        {"lock", {}, cmdLock, Session, {Cell("lock")}},
        {"owner", {}, cmdOwner, Session, {}, Builtin::No},
    };
}

}  // namespace zelko::commands::accounts
