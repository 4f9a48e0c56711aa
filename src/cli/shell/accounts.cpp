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
#include "base/json.h"
#include "core/svc/sessionmgr.h"
#include "cli/shell/shell.h"

namespace zelko::shell {

namespace {

constexpr uint32_t kOpWhoAmI = 500, kOpListUsers = 501, kOpAddUser = 502, kOpChangePassword = 503,
                   kOpLock = 505, kOpProvisionOwner = 907;

// The request arguments, keys in byte order.
struct addUserArg {
    std::string name;
    std::string pass;
};
ZELKO_JSON_FIELDS(addUserArg, (name, "name"), (pass, "pass"))

struct changePasswordArg {
    std::string newPass;
    std::string oldPass;
    std::string user;
};
ZELKO_JSON_FIELDS(changePasswordArg, (newPass, "new"), (oldPass, "old"), (user, "user"))

struct provisionArg {
    std::string pass;
    std::string user;
};
ZELKO_JSON_FIELDS(provisionArg, (pass, "pass"), (user, "user"))

// One request with `value` as its JSON argument; no argument when `value` is empty.
template <typename T>
svc::Msg request(uint32_t op, const T& value) {
    svc::Msg m;
    m.Ordinal = op;
    auto data = base::json::Marshal(value);
    if (data.ok()) m.Data = base::json::RawJSON(std::move(data).release_value());
    return m;
}
svc::Msg request(uint32_t op) {
    svc::Msg m;
    m.Ordinal = op;
    return m;
}

void fail(Shell& sh, std::string_view line) {
    sh.println(line);
    sh.setExit(1);
}

// The session manager's replies share one shape: a refusal is its text as the whole line.
bool refused(Shell& sh, const svc::Msg& reply) {
    if (reply.Err.empty()) return false;
    fail(sh, reply.Err);
    return true;
}
}  // namespace

void Shell::cmdWhoami(const std::vector<std::string>&) {
    svc::Msg reply = host_.Call("sessionmgr", request(kOpWhoAmI)).reply;
    if (refused(*this, reply)) return;
    svc::UserInfo u;
    if (!base::json::Unmarshal(reply.Data.str(), u).ok()) u = svc::UserInfo{};
    printf("%s (uid=%d gid=%d groups=%v)\n", u.Name, u.UID, u.GID, u.Groups);
}

void Shell::cmdUsers(const std::vector<std::string>&) {
    svc::Msg reply = host_.Call("sessionmgr", request(kOpListUsers)).reply;
    if (refused(*this, reply)) return;
    std::vector<svc::UserInfo> users;
    if (!base::json::Unmarshal(reply.Data.str(), users).ok()) users.clear();
    for (const svc::UserInfo& u : users)
        printf("%-10s uid=%d gid=%d home=%s\n", u.Name, u.UID, u.GID, u.Home);
}

void Shell::cmdUseradd(const std::vector<std::string>& args) {
    if (args.size() < 2) return fail(*this, "usage: useradd <name> <password>");
    svc::Msg reply =
        host_.Call("sessionmgr", request(kOpAddUser, addUserArg{args[0], args[1]})).reply;
    if (refused(*this, reply)) return;
    printf("User '%s' created\n", args[0]);
}

void Shell::cmdPasswd(const std::vector<std::string>& args) {
    if (args.size() < 3) return fail(*this, "usage: passwd <user> <old> <new>");
    svc::Msg reply = host_
                         .Call("sessionmgr", request(kOpChangePassword,
                                                     changePasswordArg{args[2], args[1], args[0]}))
                         .reply;
    if (refused(*this, reply)) return;
    println("Password updated");
}

void Shell::cmdLock(const std::vector<std::string>&) {
    // NOTE: a refused lock is reported: claiming "locked" for a session that is not would
    // mislead whoever walks away from the terminal.
    svc::Msg reply = host_.Call("sessionmgr", request(kOpLock)).reply;
    if (!reply.Err.empty()) return fail(*this, "lock: " + reply.Err);
    println("Session locked");
}

void Shell::cmdOwner(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        println("usage: owner <name> <password>");
        return fail(*this, "  creates the owner account bound to this machine, then saves state");
    }
    svc::CallResult call =
        host_.Call("svchost", request(kOpProvisionOwner, provisionArg{args[1], args[0]}));
    if (call.err) return fail(*this, "owner: cannot reach pid1: " + call.err->Message());
    if (!call.reply.Err.empty()) return fail(*this, "owner: " + call.reply.Err);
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
