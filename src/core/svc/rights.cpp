#include "core/svc/rights.h"

#include <map>
#include <set>
#include <utility>

#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/proxyd/ops.h"

namespace zelko::svc {

namespace {

// The operations a child service may call only when its name is granted them here.
struct guardedOps {
    std::set<uint32_t> ops;
    std::set<std::string_view> granted;  // service names
};

const std::map<std::string_view, guardedOps>& guarded() {
    static const std::map<std::string_view, guardedOps> table = {
        // No service of the system changes forwarding rules; the shell and the settings
        // application do, from the owner's sessions.
        {"proxyd", {{ops::proxyd::kMutating.begin(), ops::proxyd::kMutating.end()}, {}}},
    };
    return table;
}

// The account of each session process SpawnSession started.
struct sessionTable {
    base::Mutex mu;
    std::map<pid_t, std::string> accounts GUARDED_BY(mu);
};

sessionTable& sessions() {
    static sessionTable* table = new sessionTable;  // never destroyed: children outlive main
    return *table;
}

}  // namespace

std::optional<Msg> RefuseUnlessRootOrOwner() {
    if (CurrentCaller().mayChangeMachine()) return std::nullopt;
    return errorReply(std::string(kNotRootOrOwner));
}

base::Result<base::Child> SpawnSession(base::SpawnOptions options, std::string account) {
    options.tag = std::string(kSSHSessionTag);
    sessionTable& t = sessions();
    // Held across the start: the router may see the new process connect before Spawn returns,
    // and must then find its account.
    base::MutexLock lock(t.mu);
    base::Child child = TRY(base::Spawn(options));
    t.accounts[child.pid()] = std::move(account);
    return child;
}

std::optional<std::string> SessionAccount(pid_t pid) {
    sessionTable& t = sessions();
    base::MutexLock lock(t.mu);
    auto it = t.accounts.find(pid);
    // A pid reused by a process this program did not start for the session is nobody's.
    if (it == t.accounts.end() || !base::SpawnedByUs(pid, kSSHSessionTag)) return std::nullopt;
    return it->second;
}

void ForgetSession(pid_t pid) {
    sessionTable& t = sessions();
    base::MutexLock lock(t.mu);
    t.accounts.erase(pid);
}

bool ServiceMayCall(std::string_view caller, std::string_view service, uint32_t op) {
    auto it = guarded().find(service);
    if (it == guarded().end() || it->second.ops.count(op) == 0) return true;
    return it->second.granted.count(caller) != 0;
}

}  // namespace zelko::svc
