// Process list and kernel snapshot (kSysProcessList, kSysObjectSnapshot).

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/kernel/kernel.h"
#include "core/kernel/snapshot.h"

namespace zelko::kernel {

namespace {

// The fields that the list and the snapshot report; the others stay empty.
ProcessInfo brief(const process& p) {
    ProcessInfo info;
    info.Koid = p.getKoid();
    info.Name = p.getName();
    info.State = std::string(String(p.state));
    info.Threads = static_cast<int64_t>(p.threads.size());
    info.Handles = static_cast<int64_t>(p.handles.size());
    info.MemKB = p.memUsed;
    return info;
}

}  // namespace

SyscallResult Kernel::sysProcessList(const std::shared_ptr<process>&, const SyscallArgs&) {
    SyscallResult r;
    r.Procs.reserve(procs_.size());
    // Rows follow the iteration order of procs_; unlike the snapshot, this list is not sorted by
    // koid.
    for (const auto& [koid, p] : procs_) r.Procs.push_back(brief(*p));
    return r;
}

SyscallResult Kernel::sysObjectSnapshot(const std::shared_ptr<process>&, const SyscallArgs&) {
    // Runs beside other snapshots under the read side of the lock: everything it changes is
    // its own.
    std::vector<const process*> order;
    order.reserve(procs_.size());
    for (const auto& [koid, p] : procs_) order.push_back(p.get());
    // Processes must come out by koid, so the order is fixed here and does not depend on procs_.
    std::sort(order.begin(), order.end(),
              [](const process* a, const process* b) { return a->getKoid() < b->getKoid(); });

    auto snap = std::make_shared<KernelSnapshot>();
    // One set of koids spans the whole snapshot, so an object named by several handles, or from
    // several processes, counts once.
    std::unordered_set<Koid> counted;
    snap->Processes.reserve(order.size());
    for (const process* p : order) {
        ProcessSnapshot ps{brief(*p), {}};
        // A process counts even when no handle names it. insert().second is true only for a new
        // koid, so a handle to itself met below adds nothing more.
        if (counted.insert(p->getKoid()).second) ++snap->ByType[std::string(String(p->getType()))];
        ps.HandleList.reserve(p->handles.size());
        p->handles.forEach([&](Handle h, const handleEntry& e) {
            ps.HandleList.push_back(HandleInfo{h, e.obj->getKoid(),
                                               std::string(String(e.obj->getType())),
                                               e.obj->getName(), static_cast<uint32_t>(e.rights)});
            // This also counts objects that have no entry in Processes, such as a killed process
            // that a handle still names.
            if (counted.insert(e.obj->getKoid()).second)
                ++snap->ByType[std::string(String(e.obj->getType()))];
        });
        std::sort(ps.HandleList.begin(), ps.HandleList.end(),
                  [](const HandleInfo& a, const HandleInfo& b) { return a.Handle < b.Handle; });
        snap->Processes.push_back(std::move(ps));
    }
    // Each new koid raised exactly one ByType count, so Objects equals their sum: two processes,
    // two jobs and one log give 5.
    snap->Objects = static_cast<int64_t>(counted.size());
    SyscallResult r;
    r.Snap = std::move(snap);
    return r;
}

}  // namespace zelko::kernel
