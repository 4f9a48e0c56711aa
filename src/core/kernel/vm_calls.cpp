// Virtual memory objects and address regions (the VMO and VMAR calls of call_numbers.h).

#include <algorithm>
#include <memory>
#include <utility>

#include "base/fmt.h"
#include "core/kernel/kernel.h"
#include "core/kernel/vmar.h"
#include "core/kernel/vmo.h"

namespace zelko::kernel {

// The kernel's share of memory-object state: the page budget that all its objects draw on.
struct Kernel::vmState {
    std::shared_ptr<vmBudget> budget = std::make_shared<vmBudget>();

    // Runs at the first sysVMOCreate and hands back the same state afterwards, so later objects
    // draw on the same budget. It takes no lock; callers must not race on the slot.
    static vmState& Ensure(std::shared_ptr<vmState>& slot) {
        if (slot == nullptr) slot = std::make_shared<vmState>();
        return *slot;
    }
};

namespace {

// Rounds down: 4096 bytes count as 4, and anything under 1024 counts as 0.
int64_t kiB(uint64_t bytes) {
    return static_cast<int64_t>(bytes / 1024);
}

}  // namespace

SyscallResult Kernel::sysVMOCreate(const std::shared_ptr<process>& caller,
                                   const SyscallArgs& args) {
    // The process refers to its job weakly, so lock() keeps the job alive for the check; when it
    // yields null there is no policy to consult. Checking first means that a refused call creates
    // nothing.
    if (std::shared_ptr<job> j = caller->job.lock())
        if (Status s = checkPolicy(PolicyNewVMO, *j); !s.IsOK()) return fail(s);
    // A size of 0 means one page, and sizes over the maximum are cut to it instead of being
    // refused.
    uint64_t size = args.U0 == 0 ? vmo::kPageSize : std::min(args.U0, vmo::kMaxSize);
    std::string name = args.Str.empty() ? std::string("vmo") : args.Str;
    auto obj = std::make_shared<vmo>(std::move(name), size, vmState::Ensure(vm_).budget);
    Handle h = grantHandle(caller, obj, RightsAll);
    if (h == 0) return fail(Status::NoMemory);
    // Charged only once the handle exists, so a failed grant leaves the caller's count unchanged.
    caller->memUsed += kiB(size);
    logDebug(base::Sprintf("VMO created: %s (%d KB, koid=%d) by %s", obj->getName(), kiB(size),
                           obj->getKoid(), caller->getName()));
    SyscallResult r;
    r.H0 = h;
    r.Value = obj->getKoid();
    return r;
}

SyscallResult Kernel::sysVMORead(const std::shared_ptr<process>& caller, const SyscallArgs& args) {
    std::shared_ptr<vmo> obj;
    if (Status s = lookupHandle(*caller, args.H0, RightRead, obj); !s.IsOK()) return fail(s);
    SyscallResult r;
    // A length of 0 stands for the object's full size, so a call with both words at 0 reads all of
    // it.
    uint64_t length = args.U1 == 0 ? obj->size() : args.U1;
    if (Status s = obj->read(args.U0, length, r.Data); !s.IsOK()) return fail(s);
    return r;
}

SyscallResult Kernel::sysVMOWrite(const std::shared_ptr<process>& caller, const SyscallArgs& args) {
    std::shared_ptr<vmo> obj;
    if (Status s = lookupHandle(*caller, args.H0, RightWrite, obj); !s.IsOK()) return fail(s);
    if (Status s = obj->write(args.U0, args.Data); !s.IsOK()) return fail(s);
    return {};
}

SyscallResult Kernel::sysVMOGetSize(const std::shared_ptr<process>& caller,
                                    const SyscallArgs& args) {
    std::shared_ptr<vmo> obj;
    // RightNone asks for no bit, so the handle only has to name an object of this type.
    if (Status s = lookupHandle(*caller, args.H0, RightNone, obj); !s.IsOK()) return fail(s);
    SyscallResult r;
    r.Value = obj->size();
    return r;
}

SyscallResult Kernel::sysVMOResize(const std::shared_ptr<process>& caller,
                                   const SyscallArgs& args) {
    std::shared_ptr<vmo> obj;
    if (Status s = lookupHandle(*caller, args.H0, RightWrite, obj); !s.IsOK()) return fail(s);
    // Must be read before resize(), which replaces it.
    uint64_t oldSize = obj->size();
    if (Status s = obj->resize(args.U0); !s.IsOK()) return fail(s);
    // Each size is rounded by itself before subtracting, so successive changes add up without
    // drift: 1000 to 1030 bytes counts as 0 to 1, a change of 1. Shrinking gives a negative
    // change.
    int64_t oldKB = kiB(oldSize);
    int64_t newKB = kiB(args.U0);
    caller->memUsed += newKB - oldKB;
    if (newKB > oldKB)
        logDebug(base::Sprintf("VMO grown: %s (%d → %d KB, koid=%d)", obj->getName(), oldKB, newKB,
                               obj->getKoid()));
    SyscallResult r;
    r.Value = obj->size();
    return r;
}

SyscallResult Kernel::sysVMOClone(const std::shared_ptr<process>& caller, const SyscallArgs& args) {
    // The entry may be null here. It is read only after lookupHandle has accepted the same handle
    // number.
    const handleEntry* e = caller->handles.find(args.H0);
    std::shared_ptr<vmo> src;
    if (Status s = lookupHandle(*caller, args.H0, RightRead, src); !s.IsOK()) return fail(s);
    // The clone's handle gets the source handle's rights, not the full set, minus duplication:
    // 0x1FE becomes 0x1EE. They are copied out before grantHandle adds to the table, so nothing
    // later relies on `e`.
    Rights rights = e->rights & ~RightDuplicate;
    std::shared_ptr<vmo> copy = src->clone(args.Str.empty() ? src->getName() + "-clone" : args.Str);
    Handle h = grantHandle(caller, copy, rights);
    if (h == 0) return fail(Status::NoMemory);
    // The clone is charged to the caller at its full size.
    caller->memUsed += kiB(copy->size());
    SyscallResult r;
    r.H0 = h;
    r.Value = copy->getKoid();
    return r;
}

SyscallResult Kernel::sysVMOCommit(const std::shared_ptr<process>& caller,
                                   const SyscallArgs& args) {
    std::shared_ptr<vmo> obj;
    if (Status s = lookupHandle(*caller, args.H0, RightWrite, obj); !s.IsOK()) return fail(s);
    // Committing leaves the caller's memUsed alone, since the whole size was charged at creation.
    if (Status s = obj->commitRange(args.U0, args.U1); !s.IsOK()) return fail(s);
    return {};
}

SyscallResult Kernel::sysVMARAllocate(const std::shared_ptr<process>& caller,
                                      const SyscallArgs& args) {
    std::shared_ptr<vmar> parent;
    // Searched directly instead of through lookupHandle, because a missing handle or another type
    // of object is not an error here; both leave `parent` null.
    if (const handleEntry* e = caller->handles.find(args.H0); e != nullptr)
        parent = DownCast<vmar>(e->obj);
    std::shared_ptr<vmar> region;
    if (parent == nullptr) {
        // Anything but a region in the caller's table asks for a new root region.
        region = vmar::newRoot(args.Str);
    } else {
        std::string name = args.Str.empty() ? std::string("vmar") : args.Str;
        if (Status s = vmar::allocate(parent, std::move(name), args.U0, region); !s.IsOK())
            return fail(s);
    }
    Handle h = grantHandle(caller, region, RightsAll);
    if (h == 0) {
        // allocate() has already recorded the region in its parent, so that must be undone. The
        // call removes the newest child, so nothing else may be allocated under this parent in
        // between.
        if (parent != nullptr) parent->dropLastSub();
        return fail(Status::NoMemory);
    }
    SyscallResult r;
    r.H0 = h;
    // Value carries the region's base address, whereas the VMO creation calls return a koid there.
    r.Value = region->base();
    return r;
}

SyscallResult Kernel::sysVMARMap(const std::shared_ptr<process>& caller, const SyscallArgs& args) {
    std::shared_ptr<vmar> region;
    if (Status s = lookupHandle(*caller, args.H0, RightNone, region); !s.IsOK()) return fail(s);
    std::shared_ptr<vmo> obj;
    // The region is looked up first, so when both handles are bad the status is that of the
    // region's handle.
    if (Status s = lookupHandle(*caller, args.H1, RightNone, obj); !s.IsOK()) return fail(s);
    SyscallResult r;
    // The reference to the object moves to the region, so `obj` must not be used afterwards.
    // mapVMO writes its result straight into r.Value, and on failure `r` is dropped.
    if (Status s = region->mapVMO(std::move(obj), args.U0, args.U1, r.Value); !s.IsOK())
        return fail(s);
    return r;
}

SyscallResult Kernel::sysVMARUnmap(const std::shared_ptr<process>& caller,
                                   const SyscallArgs& args) {
    std::shared_ptr<vmar> region;
    if (Status s = lookupHandle(*caller, args.H0, RightNone, region); !s.IsOK()) return fail(s);
    if (Status s = region->unmap(args.U0); !s.IsOK()) return fail(s);
    return {};
}

SyscallResult Kernel::sysVMARProtect(const std::shared_ptr<process>& caller,
                                     const SyscallArgs& args) {
    std::shared_ptr<vmar> region;
    if (Status s = lookupHandle(*caller, args.H0, RightNone, region); !s.IsOK()) return fail(s);
    // Only the low 32 bits of U1 are passed on: 0x100000003 arrives as 3.
    if (Status s = region->protect(args.U0, static_cast<uint32_t>(args.U1)); !s.IsOK())
        return fail(s);
    return {};
}

}  // namespace zelko::kernel
