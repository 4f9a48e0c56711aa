// Calls on handles themselves (1-3) and the monotonic clock (80).

#include <chrono>

#include "core/kernel/kernel.h"

namespace zelko::kernel {

SyscallResult Kernel::sysHandleClose(const std::shared_ptr<process>& caller,
                                     const SyscallArgs& args) {
    // Only the entry goes; the object and its other handles stay.
    handleEntry e = dropHandle(*caller, args.H0);
    // A null object is how the table reports an absent handle, so closing the same value twice
    // fails the second time.
    if (e.obj == nullptr) return fail(Status::BadHandle);
    return {};
}

SyscallResult Kernel::sysHandleDup(const std::shared_ptr<process>& caller,
                                   const SyscallArgs& args) {
    const handleEntry* e = caller->handles.find(args.H0);
    if (e == nullptr) return fail(Status::BadHandle);
    // The copy gets exactly the rights of the source, so duplicating never widens access, and a
    // handle without the duplicate right cannot be copied at all.
    if (!Has(e->rights, RightDuplicate)) return fail(Status::AccessDenied);
    std::shared_ptr<kernelObject> obj = e->obj;  // e may move when the table grows
    Handle h = grantHandle(caller, std::move(obj), e->rights);
    // Handle values start above zero, so zero signals that nothing was granted.
    if (h == 0) return fail(Status::NoMemory);
    SyscallResult r;
    r.H0 = h;
    return r;
}

SyscallResult Kernel::sysObjectInfo(const std::shared_ptr<process>& caller,
                                    const SyscallArgs& args) {
    const handleEntry* e = caller->handles.find(args.H0);
    // Presence is the only condition; no right is needed to ask what a handle refers to and which
    // rights it has.
    if (e == nullptr) return fail(Status::BadHandle);
    auto info = std::make_shared<ObjectInfo>();
    info->Koid = e->obj->getKoid();
    info->Type = e->obj->getType();
    info->Rights = e->rights;
    info->Name = e->obj->getName();
    SyscallResult r;
    r.Info = std::move(info);
    return r;
}

SyscallResult Kernel::sysClockMono(const std::shared_ptr<process>&, const SyscallArgs&) {
    SyscallResult r;
    // Nanoseconds since the recorded boot time, taken from steady_clock, so changes to the wall
    // clock never move the value backwards.
    r.Value = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now() - bootTime_.mono)
                                        .count());
    return r;
}

}  // namespace zelko::kernel
