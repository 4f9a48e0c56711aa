#pragma once

// The machine diagnostics and the kernel summary the monitor prints, and the process-wide
// facts about the running desktop the package's windows read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/radere/radere.h"
#include "core/kernel/snapshot.h"
#include "core/kernel/types.h"
#include "core/svc/proto.h"

namespace zelko::kernel {
class Kernel;
}

namespace zelko::sysmon::internal {

// What SetKernel and SetDisplay recorded.
struct hostFacts {
    kernel::Kernel* k = nullptr;  // not owned; null outside the init process
    kernel::Handle root = 0;
    std::vector<radere::InputDeviceInfo> devices;
    std::string backend;
};
// A copy of the recorded facts; safe from any task.
hostFacts Host();

// The five texts the diagnostics lines show, as the desktop's readers give them.
struct diagSources {
    std::string release;  // the running Linux kernel's release
    std::string uptime;
    std::string mem;
    std::string cpu;
    std::string net;  // the primary network address, "no link" or "n/a"
};
// The sources read from this machine now.
diagSources readDiagSources();
// The diagnostics lines: OS and kernel always, then each of release, uptime, memory and
// processor only when its text is not empty, and the network line always.
std::vector<std::string> diagLinesOf(const diagSources& src);
// diagLinesOf over readDiagSources.
std::vector<std::string> diagLines();

// The kernel summary of `snap` for a panel `width` characters wide: the live object count,
// the counts by type packed into lines, and the four processes with the most handles.
std::vector<std::string> kernelObjLinesOf(const kernel::KernelSnapshot& snap, int width);

// The kernel's object snapshot: from `k` itself when it is set (the init process), else
// through svchost's operation 903 on `caller`, else nothing. A failed call, a refusal or a
// reply that does not decode gives nothing. The service call may block: callers off the
// drawing path only.
std::optional<kernel::KernelSnapshot> fetchKernelSnapshot(kernel::Kernel* k, kernel::Handle root,
                                                          svc::Caller* caller);

}  // namespace zelko::sysmon::internal
