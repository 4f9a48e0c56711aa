#pragma once

// Who a host program started from a session runs as. A launcher running as root keeps root
// for the sessions of root and of the machine's owner alone; every other session's programs
// leave root before they start, so that neither a set-uid program such as su nor the
// launcher's capabilities give it back.

#include <sys/types.h>

#include <optional>

#include "base/error.h"
#include "base/proc.h"
#include "core/svc/accounts/ops.h"

namespace zelko::shell {

// Whose numbers the accounts' ids are: the machine's own (the init process, its worker and
// their sessions), or, on a developer's host, numbers of the host's own users, which no
// session's program may take.
enum class HostKind { Machine, Developer };

// The identity that owns nothing of a developer's host: nobody, with the group nogroup.
inline constexpr uid_t kNobodyUID = 65534;
inline constexpr gid_t kNobodyGID = 65534;

// What the choice looks at.
struct ProgramSession {
    bool launcherIsRoot = false;  // this process's effective uid is 0
    HostKind host = HostKind::Developer;
    bool privileged = false;  // root or the machine's owner is logged in
    // The logged-in account; nothing when nobody is logged in.
    std::optional<svc::UserInfo> account;
};

// Nothing: the program keeps this process's identity (the launcher is not root, or the
// session is privileged). Otherwise the identity it takes, with its group as its only
// supplementary one: the account's own uid and gid on the machine; nobody's on a developer's
// host, or when nobody is logged in. An account of the machine whose uid or gid is root's or
// no valid id is refused (PermissionDenied): its program does not run.
base::Result<std::optional<base::RunAs>> HostProgramIdentity(const ProgramSession& session);

}  // namespace zelko::shell
