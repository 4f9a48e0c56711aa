#pragma once

// The confinement a child service asks for: a record of its own, as component manifests carry
// it on the wire as well as the parent hands it to the child.

#include <string>
#include <vector>

#include "base/json.h"

namespace zelko::svc {

struct SandboxPolicy {
    // The child may see the host's device nodes.
    bool DevAccess = false;
    // The child may use the host's network.
    bool NetAccess = false;
    // Paths the child may reach; empty places no file restriction.
    std::vector<std::string> FsAccess;
    // The policy is applied at all; false changes nothing.
    bool Enforce = false;

    bool operator==(const SandboxPolicy&) const = default;
};
ZELKO_JSON_FIELDS(SandboxPolicy, (DevAccess, "dev_access"), (NetAccess, "net_access"),
                  (FsAccess, "fs_access", EmptyAsNull), (Enforce, "enforce", OmitEmpty))

}  // namespace zelko::svc
