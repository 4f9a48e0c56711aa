#pragma once

// The kernel snapshot (kSysObjectSnapshot): every live process with its handles, and how many
// distinct objects those name, by type. Its JSON form is what clients without a kernel of
// their own receive.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/kernel/process_info.h"
#include "core/kernel/types.h"

namespace zelko::kernel {

struct HandleInfo {
    kernel::Handle Handle = 0;
    kernel::Koid Koid = 0;
    std::string Type;  // the object type's name, "none" for an unnamed type
    std::string Name;
    uint32_t Rights = 0;
};
ZELKO_JSON_FIELDS(HandleInfo, (Handle, "Handle"), (Koid, "Koid"), (Type, "Type"), (Name, "Name"),
                  (Rights, "Rights"))

struct ProcessSnapshot {
    ProcessInfo Info;                    // its fields stand at the top level
    std::vector<HandleInfo> HandleList;  // by handle number; null when there are none
};
ZELKO_JSON_FIELDS(ProcessSnapshot, (Info, Embed), (HandleList, "HandleList", EmptyAsNull))

struct KernelSnapshot {
    std::vector<ProcessSnapshot> Processes;  // by koid
    std::map<std::string, int64_t> ByType;
    int64_t Objects = 0;
};
ZELKO_JSON_FIELDS(KernelSnapshot, (Processes, "Processes", EmptyAsNull), (ByType, "ByType"),
                  (Objects, "Objects"))

}  // namespace zelko::kernel
