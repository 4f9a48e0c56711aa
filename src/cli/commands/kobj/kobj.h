#pragma once

// The kernel-object commands (ps, spawn, threads, handles, klog, uptime, the VMO and channel
// calls), the job and process commands beside them (jobs, fg, bg, kill, top, free, nproc,
// time, wait), and the Linux host underneath (dmesg, linux).

#include <vector>

#include "cli/commands/command.h"

namespace zelko::commands::kobj {

// The registry's rows of the package, in the order the help lists them.
std::vector<Command> Rows();

}  // namespace zelko::commands::kobj
