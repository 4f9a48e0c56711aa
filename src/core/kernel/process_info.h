#pragma once

// The record of one process as the kernel reports it (sysProcessList, sysJobList,
// sysObjectSnapshot, sysProcessGetInfoV2), shared by the shell, the synthetic /proc tree, the
// debug console and the system monitor.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"

namespace zelko::kernel {

struct ProcessInfo {
    uint64_t Koid = 0;
    std::string Name;
    std::string State;  // "running" or "stopped" ("active"/"killed" for a job row)
    int64_t Threads = 0;
    int64_t Handles = 0;
    int64_t MemKB = 0;
    int64_t Prio = 0;
    int64_t CPUms = 0;
    std::vector<std::string> Args;
    std::map<std::string, std::string> Env;
};
ZELKO_JSON_FIELDS(ProcessInfo, (Koid, "koid"), (Name, "name"), (State, "state"),
                  (Threads, "threads"), (Handles, "handles"), (MemKB, "mem_kb"),
                  (Prio, "prio", OmitEmpty), (CPUms, "cpu_ms", OmitEmpty),
                  (Args, "args", OmitEmpty), (Env, "env", OmitEmpty))

}  // namespace zelko::kernel
