#pragma once

// First-boot owner set-up: the owner account, the machine binding of the saved state, and the
// owner's home directory with its start-up profile.

#include <string_view>

#include "base/error.h"
#include "core/svc/accounts/sessionmgr.h"

namespace zelko::svc {

class FsHost;

// Creates (or completes) the owner account `name` (trimmed of white space) on the machine
// `machineID`, takes the passwords away from root and user, and logs the owner in. With a
// file host, also makes "/home/<name>" and its ".profile" unless one exists. Refuses a second
// owner once one is provisioned on this machine. The caller saves the state.
base::Result<void> ProvisionOwner(SessionMgr& m, FsHost* host, std::string_view machineID,
                                  std::string_view name, std::string_view password,
                                  std::string_view confirm);

// The owner-name rules: 2-32 bytes, not "root", a letter first, then letters, decimal digits,
// "_" and "-" of any script.
base::Result<void> validateUsername(std::string_view name);

}  // namespace zelko::svc
