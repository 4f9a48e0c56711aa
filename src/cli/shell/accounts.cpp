// The account and session commands: requests to the session manager, the owner request to
// PID 1's service host, and the list of the session's own services.
//
// Passwords typed on the command line travel only inside the one request that needs them:
// no line printed here holds one. A command that fails (a usage line, a refused request) sets
// status 1.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fmt.h"
#include "cli/shell/shell.h"
#include "core/svc/accounts/client.h"
#include "core/svc/svchost/client.h"

namespace zelko::shell {

namespace {

void fail(Shell& sh, std::string_view line) {
    sh.println(line);
    sh.setExit(1);
}

// The session manager's replies share one shape: a refusal is its text as the whole line.
template <typename T>
bool refused(Shell& sh, const base::Result<T>& r) {
    if (r.ok()) return false;
    fail(sh, r.error().Message());
    return true;
}
}  // namespace

void Shell::cmdWhoami(const std::vector<std::string>&) {
    // A shell logged in as someone answers for that account, whoever the session manager's
    // current user is: an SSH login leaves the console's alone.
    if (loggedIn_ && !loginUser_.empty()) {
        auto users = svc::SessionClient(host_).ListUsers();
        if (refused(*this, users)) return;
        for (const svc::UserInfo& u : users.value()) {
            if (u.Name != loginUser_) continue;
            printf("%s (uid=%d gid=%d groups=%v)\n", u.Name, u.UID, u.GID, u.Groups);
            return;
        }
        return fail(*this, "user not found");
    }
    auto who = svc::SessionClient(host_).WhoAmI();
    if (refused(*this, who)) return;
    const svc::UserInfo& u = who.value();
    printf("%s (uid=%d gid=%d groups=%v)\n", u.Name, u.UID, u.GID, u.Groups);
}

void Shell::cmdUsers(const std::vector<std::string>&) {
    auto users = svc::SessionClient(host_).ListUsers();
    if (refused(*this, users)) return;
    for (const svc::UserInfo& u : users.value())
        printf("%-10s uid=%d gid=%d home=%s\n", u.Name, u.UID, u.GID, u.Home);
}

bool Shell::requireRootOrOwner(std::string_view cmd) {
    if (loggedIn_ && !loginUser_.empty() &&
        (loginUser_ == "root" || loginUser_ == sessMgr_.OwnerUser()))
        return true;
    printf("%s: permission denied: only root or the machine's owner may do this\n",
           std::string(cmd));
    lastExit_ = 1;
    return false;
}

void Shell::cmdUseradd(const std::vector<std::string>& args) {
    if (args.size() < 2) return fail(*this, "usage: useradd <name> <password>");
    if (refused(*this, svc::SessionClient(host_).AddUser(args[0], args[1]))) return;
    printf("User '%s' created\n", args[0]);
}

void Shell::cmdPasswd(const std::vector<std::string>& args) {
    if (args.size() < 3) return fail(*this, "usage: passwd <user> <old> <new>");
    if (refused(*this, svc::SessionClient(host_).ChangePassword(args[0], args[1], args[2]))) return;
    println("Password updated");
}

void Shell::cmdLock(const std::vector<std::string>&) {
    // NOTE: a refused lock is reported: claiming "locked" for a session that is not would
    // mislead whoever walks away from the terminal.
    if (auto locked = svc::SessionClient(host_).Lock(); !locked.ok())
        return fail(*this, "lock: " + locked.error().Message());
    println("Session locked");
}

void Shell::cmdOwner(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        println("usage: owner <name> <password>");
        return fail(*this, "  creates the owner account bound to this machine, then saves state");
    }
    if (auto made = svc::SvcHostClient(host_).Provision(args[0], args[1]); !made.ok())
        return fail(*this, "owner: " + made.error().Message());
    printf("owner: %s created and bound to this device\n", args[0]);
    println("owner: reboot to leave the setup wizard behind");
}

void Shell::cmdSvcList(const std::vector<std::string>&) {
    std::vector<std::string> names = host_.ListServices();
    std::sort(names.begin(), names.end());
    println("Registered services:");
    for (const std::string& name : names) printf("  - %s\n", name);
}

}  // namespace zelko::shell
