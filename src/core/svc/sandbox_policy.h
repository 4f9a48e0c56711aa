#pragma once

// The confinement of a child service as a record alone: the parent hands it to the child, and
// component manifests carry it on the wire.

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
