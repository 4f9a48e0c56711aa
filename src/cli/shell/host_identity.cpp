/*
 * Tests a session in a fixed order: keep the launcher's identity, fall back to nobody, refuse, or
 * take the account's own ids. The refusal has to come before the casts to uid_t and gid_t, which
 * would wrap a 64-bit id.
 */
#include "cli/shell/host_identity.h"

#include <cstdint>
#include <limits>

#include "base/fmt.h"

namespace zelko::shell {

namespace {

// 0 is root's; the kernel reads -1 as "leave this id as it is", which would keep root's.
bool unprivilegedID(int64_t id) {
    // The strict bound shuts out 4294967295, which is -1 as a 32-bit id; 4294967294 still passes.
    return id > 0 && id < int64_t{std::numeric_limits<uint32_t>::max()};
}

base::RunAs withOwnGroup(uid_t uid, gid_t gid) {
    return base::RunAs{uid, gid, {gid}};
}

}  // namespace

base::Result<std::optional<base::RunAs>> HostProgramIdentity(const ProgramSession& session) {
    if (!session.launcherIsRoot || session.privileged) return std::optional<base::RunAs>();
    // Decided before the ids are checked, so a uid 0 account here becomes nobody and is not
    // refused.
    if (session.host == HostKind::Developer || !session.account)
        return std::optional<base::RunAs>(withOwnGroup(kNobodyUID, kNobodyGID));
    const svc::UserInfo& account = *session.account;
    if (!unprivilegedID(account.UID) || !unprivilegedID(account.GID))
        return base::Error::New(
            base::Sprintf("cannot run host programs as %s: uid %d gid %d is not an "
                          "unprivileged identity",
                          account.Name, account.UID, account.GID),
            base::ErrorCode::PermissionDenied);
    return std::optional<base::RunAs>(
        withOwnGroup(static_cast<uid_t>(account.UID), static_cast<gid_t>(account.GID)));
}

}  // namespace zelko::shell
