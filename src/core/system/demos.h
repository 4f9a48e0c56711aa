#pragma once

// The boot demos: two kernels joined over TCP by the kernel bridge, machines joined through
// the mesh relay hub with their messages passing through kernel channels, and a directory
// tree pushed to another machine with the file-tree sync. Each is switched on by one
// variable; each body runs until its exchange is over (or, for the listening roles, until
// `stop`) and writes one line per event to `out`.

#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/sync.h"
#include "core/kernel/kernel.h"

namespace zelko::system::internal {

struct bootState;

// Where the demos listen and dial; the kernel bridge and the mesh hub share a port.
struct demoPorts {
    int bridge = 9099;
    int rsync = 8731;
};

// The two trees of the sync demo.
struct syncTrees {
    std::string in = "/sync-in";
    std::string out = "/sync-out";
};

// ZELKO_KBRIDGE: "listen", or "dial:" and a host.
void kbridgeDemo(kernel::Kernel& k, kernel::Handle proc, std::string_view setting,
                 base::Writer& out, base::CancelToken& stop, demoPorts ports = {});
// ZELKO_MESH: "hub", or "<word>:<id>:<hub host>[:to:<destination>]".
void meshDemo(kernel::Kernel& k, kernel::Handle proc, std::string_view setting, base::Writer& out,
              base::CancelToken& stop, demoPorts ports = {});
// ZELKO_RSYNC: "serve", or "push:" and a host; anything else does nothing.
void rsyncDemo(std::string_view setting, base::Writer& out, base::CancelToken& stop,
               demoPorts ports = {}, const syncTrees& trees = {});

// Starts, each in a task of its own, the demos whose variables are set; the caller owns the
// tasks (a start that fails is logged).
std::vector<base::Task> startDemos(bootState& st);

}  // namespace zelko::system::internal
