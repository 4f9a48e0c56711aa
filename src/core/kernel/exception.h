#pragma once

// The record the kernel writes on a process's exception channel when the process exits or
// is killed.

#include <cstdint>
#include <string>

#include "base/json.h"

namespace zelko::kernel {

struct ExceptionPacket {
    uint64_t ProcessKoid = 0;
    std::string ProcessName;
    std::string Reason;  // "exited" or "killed"
    int64_t ExitCode = 0;
};
ZELKO_JSON_FIELDS(ExceptionPacket, (ProcessKoid, "proc_koid"), (ProcessName, "proc_name"),
                  (Reason, "reason"), (ExitCode, "exit_code", OmitEmpty))

}  // namespace zelko::kernel
