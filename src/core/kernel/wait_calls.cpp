// Events, signals and waits (sysEventCreate, sysObjectSignal, sysObjectWaitOne, sysWaitMany,
// sysWaitAsync). None of them sleeps: a caller that wants to sleep registers a port
// (sysWaitAsync) and waits on it (sysPortWait).

#include "base/fmt.h"
#include "core/kernel/event.h"
#include "core/kernel/kernel.h"
#include "core/kernel/port.h"

namespace zelko::kernel {

namespace {

// Types whose waiter lists take registrations.
bool takesWaiters(ObjectType type) {
    switch (type) {
        case ObjectType::Event:
        case ObjectType::Socket:
        case ObjectType::Process:
        case ObjectType::Channel:
        case ObjectType::Port:
            return true;
        default:
            return false;
    }
}

// The handle's entry when it carries `want`, with the status of the signal calls: -1 when
// missing, -6 without the right, -8 for an object without a signal word.
Status findSignalable(const process& caller, Handle h, Rights want, signalable*& out) {
    const handleEntry* e = caller.handles.find(h);
    if (e == nullptr) return Status::BadHandle;
    if (!Has(e->rights, want)) return Status::AccessDenied;
    out = e->obj->asSignalable();
    return out == nullptr ? Status::NotSupported : Status::OK;
}

}  // namespace

SyscallResult Kernel::sysEventCreate(const std::shared_ptr<process>& caller,
                                     const SyscallArgs& args) {
    auto ev = std::make_shared<event>(args.Str.empty() ? std::string("event") : args.Str);
    Handle h = grantHandle(caller, ev, RightsAll);
    if (h == 0) return fail(Status::NoMemory);
    logDebug(base::Sprintf("Event created: %s (koid=%d) by %s", ev->getName(), ev->getKoid(),
                           caller->getName()));
    SyscallResult r;
    r.H0 = h;
    r.Value = ev->getKoid();
    return r;
}

SyscallResult Kernel::sysObjectSignal(const std::shared_ptr<process>& caller,
                                      const SyscallArgs& args) {
    signalable* sig = nullptr;
    if (Status s = findSignalable(*caller, args.H0, RightSignal, sig); !s.IsOK()) return fail(s);
    sig->assertSignals(static_cast<uint32_t>(args.U0), static_cast<uint32_t>(args.U1));
    SyscallResult r;
    r.Value = sig->signalState();
    return r;
}

SyscallResult Kernel::sysObjectWaitOne(const std::shared_ptr<process>& caller,
                                       const SyscallArgs& args) {
    signalable* sig = nullptr;
    if (Status s = findSignalable(*caller, args.H0, RightWait, sig); !s.IsOK()) return fail(s);
    uint32_t word = sig->signalState();
    SyscallResult r;
    // The word is reported with the timeout too, so the caller sees what was set.
    if ((word & static_cast<uint32_t>(args.U0)) == 0) r.Status = Status::TimedOut;
    r.Value = word;
    return r;
}

SyscallResult Kernel::sysWaitMany(const std::shared_ptr<process>& caller, const SyscallArgs& args) {
    if (args.Hdls.empty()) return fail(Status::InvalidArgs);
    uint32_t mask = static_cast<uint32_t>(args.U0);
    if (mask == 0) mask = ~uint32_t{0};
    for (size_t i = 0; i < args.Hdls.size(); ++i) {
        const handleEntry* e = caller->handles.find(args.Hdls[i]);
        if (e == nullptr) return fail(Status::BadHandle);
        uint32_t ready = e->obj->objectSignals() & mask;
        if (ready == 0) continue;
        SyscallResult r;
        r.Value = i;
        r.Data = {static_cast<uint8_t>(ready), static_cast<uint8_t>(ready >> 8),
                  static_cast<uint8_t>(ready >> 16), static_cast<uint8_t>(ready >> 24)};
        return r;
    }
    return fail(Status::ShouldWait);
}

SyscallResult Kernel::sysWaitAsync(const std::shared_ptr<process>& caller,
                                   const SyscallArgs& args) {
    const handleEntry* e = caller->handles.find(args.H0);
    if (e == nullptr) return fail(Status::BadHandle);
    std::shared_ptr<kernelObject> obj = e->obj;
    std::shared_ptr<port> p;
    if (Status s = lookupHandle(*caller, args.H1, RightNone, p); !s.IsOK()) return fail(s);
    if (!takesWaiters(obj->getType())) return fail(Status::NotSupported);
    obj->addWaiter(std::move(p), args.U0, static_cast<uint32_t>(args.U1));
    return {};
}

}  // namespace zelko::kernel
