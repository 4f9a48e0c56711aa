#pragma once

// Confinement of a child process of the program: no network, a minimal /dev and the user's
// home tree hidden. The parent clones the child into new namespaces and hands it the policy
// in ZELKO_SANDBOX; the child rebuilds its own view of the file system before it serves.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/proc.h"
#include "core/svc/sandbox_policy.h"

namespace zelko::svc {

// The environment variable that carries the policy to the child.
inline constexpr std::string_view kSandboxEnv = "ZELKO_SANDBOX";
// The user-data root that FsAccess protects.
inline constexpr std::string_view kUserDataRoot = "/home/user";
// The exit status of a child whose sandbox cannot be applied.
inline constexpr int kSandboxExitStatus = 5;

// A character device that a child without device access keeps in its fresh /dev (mode 0666).
struct DevNode {
    std::string_view name;
    unsigned major;
    unsigned minor;
};
// null, zero, full, random, urandom and tty, in the order they are made.
const std::vector<DevNode>& sandboxDevNodes();

// Parent side, while the child's command is built: adds the clone flags (CLONE_NEWNET
// without network access; CLONE_NEWNS when the child has work to do) and, for that work,
// "ZELKO_SANDBOX=" + the policy's JSON at the end of the environment. Gives the parts of
// the policy that cannot be enforced, for the parent to report; fails only when the policy
// cannot be encoded, and then leaves `cmd` unchanged.
base::Result<std::vector<std::string>> applySandbox(base::SpawnOptions& cmd,
                                                    const SandboxPolicy& policy);
// The gaps applySandbox reports for `policy`.
std::vector<std::string> sandboxGaps(const SandboxPolicy& policy);
// Whether `path` is `allowed` itself or below one of its entries ("/home" and "" cover
// "/home/user"; "/" and "/home/" do not).
bool pathAllowed(const std::vector<std::string>& allowed, std::string_view path);

// Whether a child drops its privileges only when its policy is enforced, or always (an
// isolated application: it needs none, whatever its policy confines).
enum class DropPrivileges { IfEnforced, Always };

// Child side, first thing in service mode: applies the policy in ZELKO_SANDBOX to this
// process: buildJail, then dropPrivileges, which `drop` Always runs without a policy too.
// Returns when that is done or there is nothing to do; otherwise writes "zelko: sandbox
// enforcement failed, refusing to start: " and the error to standard error and ends the
// process with status 5.
void enforceSandboxSelf(DropPrivileges drop = DropPrivileges::IfEnforced);
// Rebuilds the file-system view for `policy`; must run in a mount namespace of the child's
// own (it refuses to run in its parent's): every mount made private, then hideDev and
// hideUserData as the policy asks.
base::Result<void> buildJail(const SandboxPolicy& policy);
// Drops every capability of this process (bounding set when it may, then the effective,
// permitted and inheritable sets) and sets no_new_privs, so nothing it runs regains any.
// Fails as "capset: <cause>", "no_new_privs: <cause>", "drop capability 21 from the
// bounding set: <cause>".
base::Result<void> dropPrivileges();
// A fresh tmpfs over /dev holding only sandboxDevNodes().
base::Result<void> hideDev();
// An empty tmpfs over /home/user unless `allowed` covers it or it does not exist.
base::Result<void> hideUserData(const std::vector<std::string>& allowed);

namespace internal {
// enforceSandboxSelf's work for one value of ZELKO_SANDBOX; an empty value is no policy, a
// value that does not decode is an error.
base::Result<void> enforceSandbox(std::string_view value,
                                  DropPrivileges drop = DropPrivileges::IfEnforced);
}  // namespace internal

}  // namespace zelko::svc
