#pragma once

// Reaches the job state and the session's process from the job and application tests.

#include "cli/shell/shell.h"

namespace zelko::shell {

class jobsPeer {
  public:
    // What the interrupt watcher does for each interrupt.
    static void interrupt(Shell& sh) { sh.interruptJobWaits(); }
    // The process the session acts as.
    static kernel::Handle proc(const Shell& sh) { return sh.proc_; }
};

}  // namespace zelko::shell
