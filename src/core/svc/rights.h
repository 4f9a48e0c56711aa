#pragma once

// What the router lets a caller that is not PID 1 itself do: which processes may use it, for
// which login each SSH session process acts, which operations a child service may call, and
// the refusal of the operations that change the machine.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/proc.h"
#include "core/svc/proto.h"

namespace zelko::svc {

// What a session process is to this program (base::SpawnOptions::tag): such a process may
// use the router.
inline constexpr std::string_view kSSHSessionTag = "ssh-session";

// Whether the service `caller` (a child service process of that name) may call operation `op`
// of `service`. Rule changes of "proxyd" open listening ports on the machine, so only the
// owner's sessions and the services granted it make them; every other operation is open.
bool ServiceMayCall(std::string_view caller, std::string_view service, uint32_t op);

// The refusal (Err kNotRootOrOwner) that an operation changing the machine answers when the
// current caller may not change it; nothing when it may.
std::optional<Msg> RefuseUnlessRootOrOwner();

// The operation of "sshd" that gives the account a session process of its own serves: a
// pid (JSON integer) in, the account (JSON string) out; "sshd: no session <pid>" for any
// other process.
inline constexpr uint32_t kSessionAccountOp = 990;

// Starts an SSH login's session process for `account` (the options' tag becomes
// kSSHSessionTag) and records which account it serves until ForgetSession. Fails as
// base::Spawn does.
base::Result<base::Child> SpawnSession(base::SpawnOptions options, std::string account);
// The account of the session process `pid`: one SpawnSession started, that is not reaped
// yet and not forgotten.
std::optional<std::string> SessionAccount(pid_t pid);
// Forgets the session process `pid`, once it is waited for.
void ForgetSession(pid_t pid);

}  // namespace zelko::svc
