#pragma once

// The records of the system-call entry: what a call takes and what it gives.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/kernel/process_info.h"
#include "core/kernel/types.h"

namespace zelko::kernel {

struct KernelSnapshot;

// Fields a call does not read stay zero.
struct SyscallArgs {
    Handle H0 = 0;
    Handle H1 = 0;
    uint64_t U0 = 0;
    uint64_t U1 = 0;
    std::vector<uint8_t> Data{};
    std::vector<Handle> Hdls{};
    std::string Str{};
};

struct ObjectInfo {
    kernel::Koid Koid = 0;
    ObjectType Type = ObjectType::None;
    kernel::Rights Rights = RightNone;
    std::string Name;
    std::map<std::string, std::string> Extra;
};

// A failed call carries its status and nothing else.
struct SyscallResult {
    kernel::Status Status;
    uint64_t Value = 0;
    Handle H0 = 0;
    Handle H1 = 0;
    std::vector<uint8_t> Data{};
    std::vector<Handle> Hdls{};
    std::string Str{};
    std::shared_ptr<ObjectInfo> Info;
    std::vector<ProcessInfo> Procs;
    std::shared_ptr<KernelSnapshot> Snap;
};

}  // namespace zelko::kernel
