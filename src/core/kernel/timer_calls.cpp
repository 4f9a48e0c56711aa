// Timers, virtual interrupts and the wall clock (the kSysTimer* and kSysInterrupt* calls,
// kSysClockUTC).

#include <chrono>
#include <memory>
#include <string>

#include "base/fmt.h"
#include "core/kernel/interrupt.h"
#include "core/kernel/kernel.h"
#include "core/kernel/timer.h"

namespace zelko::kernel {

// The kernel's timer thread. Declared last in Kernel, so it is stopped and joined before
// anything else of the kernel goes.
struct Kernel::timerState {
    timerQueue queue;

    // The slot is filled on the first call and reused after that. The null test and the assignment
    // are separate steps with no lock here, so two threads must not call this on the same slot at
    // once.
    static timerState& Ensure(std::shared_ptr<timerState>& slot) {
        if (slot == nullptr) slot = std::make_shared<timerState>();
        return *slot;
    }
};

namespace {

// Durations travel as unsigned words that are read as signed nanoseconds.
std::chrono::nanoseconds signedNanos(uint64_t v) {
    // A word above the signed maximum comes out negative: 0xFFFFFFFFFFFFFFFF is read as -1 ns,
    // which the queue treats as already due.
    return std::chrono::nanoseconds(static_cast<int64_t>(v));
}

}  // namespace

SyscallResult Kernel::sysTimerCreate(const std::shared_ptr<process>& caller,
                                     const SyscallArgs& args) {
    auto t = std::make_shared<timer>(args.Str.empty() ? std::string("timer") : args.Str);
    Handle h = grantHandle(caller, t, RightsAll);
    // Handle 0 names nothing, so it serves as the failure mark of grantHandle.
    if (h == 0) return fail(Status::NoMemory);
    SyscallResult r;
    r.H0 = h;
    r.Value = t->getKoid();
    return r;
}

SyscallResult Kernel::sysTimerSet(const std::shared_ptr<process>& caller, const SyscallArgs& args) {
    std::shared_ptr<timer> t;
    if (Status s = lookupHandle(*caller, args.H0, RightWrite, t); !s.IsOK()) return fail(s);
    // The queue is first needed here, so a kernel whose timers are never set builds none. The
    // handle is checked beforehand, so a refused call does not build one either.
    timerQueue& queue = timerState::Ensure(timers_).queue;
    if (Status s = queue.arm(t, signedNanos(args.U0), signedNanos(args.U1)); !s.IsOK())
        return fail(s);
    return {};
}

SyscallResult Kernel::sysTimerCancel(const std::shared_ptr<process>& caller,
                                     const SyscallArgs& args) {
    std::shared_ptr<timer> t;
    if (Status s = lookupHandle(*caller, args.H0, RightWrite, t); !s.IsOK()) return fail(s);
    std::chrono::nanoseconds left{0};
    // Canceling acts on the timer alone and leaves the queue untouched. An entry still queued for
    // it stays there until its time and then finds the timer canceled.
    if (Status s = t->cancel(left); !s.IsOK()) return fail(s);
    SyscallResult r;
    r.Value = static_cast<uint64_t>(left.count());
    return r;
}

SyscallResult Kernel::sysInterruptCreate(const std::shared_ptr<process>& caller,
                                         const SyscallArgs& args) {
    auto irq = std::make_shared<interrupt>(args.Str.empty() ? std::string("interrupt") : args.Str);
    Handle h = grantHandle(caller, irq, RightsAll);
    if (h == 0) return fail(Status::NoMemory);
    logDebug(base::Sprintf("Interrupt created: %s (koid=%d)", irq->getName(), irq->getKoid()));
    SyscallResult r;
    r.H0 = h;
    r.Value = irq->getKoid();
    return r;
}

SyscallResult Kernel::sysInterruptTrigger(const std::shared_ptr<process>& caller,
                                          const SyscallArgs& args) {
    std::shared_ptr<interrupt> irq;
    if (Status s = lookupHandle(*caller, args.H0, RightSignal, irq); !s.IsOK()) return fail(s);
    // A trigger that finds the previous one not yet consumed fails with AlreadyExists, so triggers
    // do not add up.
    if (Status s = irq->trigger(); !s.IsOK()) return fail(s);
    return {};
}

SyscallResult Kernel::sysInterruptWait(const std::shared_ptr<process>& caller,
                                       const SyscallArgs& args) {
    std::shared_ptr<interrupt> irq;
    if (Status s = lookupHandle(*caller, args.H0, RightWait, irq); !s.IsOK()) return fail(s);
    // A test, not a sleep: a caller that wants to sleep waits on a port instead.
    if (Status s = irq->consume(); !s.IsOK()) return fail(s);
    SyscallResult r;
    r.Value = 1;
    return r;
}

SyscallResult Kernel::sysClockUTC(const std::shared_ptr<process>&, const SyscallArgs&) {
    // The system clock can be set or adjusted while the program runs, so two results may not
    // differ by the time really elapsed. Timer deadlines do not depend on this call.
    auto since = std::chrono::system_clock::now().time_since_epoch();
    SyscallResult r;
    r.Value =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    return r;
}

}  // namespace zelko::kernel
