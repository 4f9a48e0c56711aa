#pragma once

// One instance of the simulated capability kernel: objects reached through per-process
// handle tables with rights, and the numbered system calls that act on them.
//
// Lock order: the kernel lock (mu_), then the owner index's lock, then an object's own
// locks (the kernel log's, an object header's, a port's); a header's mutex and a port's lock
// are never held together. Nothing else blocks under the kernel lock but the echo of Klog,
// which writes its line while holding it; the blocking port wait sleeps with the kernel
// lock released (unlockedWhile).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/io.h"
#include "base/thread_annotations.h"
#include "core/kernel/call_numbers.h"
#include "core/kernel/klog.h"
#include "core/kernel/owner_index.h"
#include "core/kernel/port.h"
#include "core/kernel/process.h"
#include "core/kernel/syscall.h"
#include "core/kernel/types.h"

namespace zelko::kernel {

class Kernel;
struct SyscallEntry;

// The kernel's version text, "1.2.0".
std::string Version();
inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 2;
inline constexpr int kVersionPatch = 0;
inline constexpr std::string_view kCodename = "Vashmoor";

struct BootResult {
    std::unique_ptr<Kernel> kernel;
    Handle root = 0;  // the root process's handle to itself
};

// Makes a kernel with its root job, kernel log and root process.
BootResult Boot();

class Kernel {
  public:
    using syscallFn = SyscallResult (Kernel::*)(const std::shared_ptr<process>& caller,
                                                const SyscallArgs& args);
    static constexpr int kSyscallSlots = 160;

    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // Runs call `number` for the process that owns `caller`, under the kernel's write lock.
    // -8 for a number without a handler, -1 for a caller that names no process, -5 when
    // memory runs out; never throws.
    SyscallResult Syscall(Handle caller, int64_t number, const SyscallArgs& args) EXCLUDES(mu_);
    // The same under the read side of the lock, for calls that only read the model.
    SyscallResult SyscallRead(Handle caller, int64_t number, const SyscallArgs& args) EXCLUDES(mu_);

    // Sees every call after it returns, on the caller's thread and outside the kernel lock:
    // the caller's handle, the call number and its status. Empty removes it. For tracing.
    using SyscallObserver = std::function<void(Handle caller, int64_t number, Status status)>;
    void SetSyscallObserver(SyscallObserver observer) EXCLUDES(observerMu_);

    // The process that owns handle `h`, or null; needs no kernel lock.
    std::shared_ptr<process> slabLookup(Handle h) const;
    // The koid of the process that owns `h`, 0 when none does.
    Koid ProcKoid(Handle h) const;
    Koid RootJobKoid() const;

    // Appends an INFO entry under `subsys` and echoes it to the echo writer as one Write of
    // plain text: "  [%7.3f] %-12s %s\n" with the seconds since boot, the subsystem and the
    // message. An echo writer that styles the console parses that form.
    void Klog(std::string_view subsys, std::string_view message) EXCLUDES(mu_);
    // Where Klog echoes; standard output unless replaced. Borrowed: it must outlive its use.
    void SetEchoWriter(base::Writer* writer) EXCLUDES(mu_);

    // The kernel log (rendering and counts need no kernel lock).
    const klog& kernelLog() const { return *log_; }
    // Pages the owner index holds now.
    size_t ownerIndexPages() const { return slab_.pageCount(); }

    // The call table: every slot that has a handler, by number.
    static std::span<const SyscallEntry> CallTable();

    // Makes a channel pair named `name` + ":0" and ":1" and grants both ends with every
    // right to the process with koid `koid`, end 0 first. Two zero handles, and nothing
    // made, when no process has that koid or memory or handle numbers run out.
    std::pair<Handle, Handle> CreateServiceChannel(Koid koid, std::string_view name) EXCLUDES(mu_);

  private:
    friend BootResult Boot();
    friend class KernelTestPeer;
    Kernel();

    template <typename Lock>
    SyscallResult dispatch(Handle caller, int64_t number, const SyscallArgs& args);
    void observe(Handle caller, int64_t number, const Status& status) EXCLUDES(observerMu_);

    // The next value of the program-wide handle counter, or 0 once it has left the range
    // of a Handle (a wrapped value would alias a live handle).
    static Handle nextHandle();
    // A result that carries only `status`.
    static SyscallResult fail(Status status);
    void initHandlers();
    // Enters a new handle into the process's table and the owner index; 0 when the handle
    // space is used up. May throw std::bad_alloc, changing nothing.
    Handle grantHandle(const std::shared_ptr<process>& proc, std::shared_ptr<kernelObject> obj,
                       Rights rights) REQUIRES(mu_);
    // Removes a handle from its table and the owner index, giving its entry.
    handleEntry dropHandle(process& proc, Handle h) REQUIRES(mu_);
    // Takes `n` new handle numbers for `proc`, records them in the owner index and makes
    // room for them in its table, so that inserting them cannot fail: -5 when the handle
    // space is used up. May throw std::bad_alloc; on any failure nothing is recorded.
    Status reserveHandles(const std::shared_ptr<process>& proc, size_t n,
                          std::vector<Handle>& fresh) REQUIRES(mu_);
    // Grants one handle per entry, in order, all or none (see reserveHandles).
    Status grantHandles(const std::shared_ptr<process>& proc, std::vector<handleEntry> entries,
                        std::vector<Handle>& granted) REQUIRES(mu_);
    // Grants both ends of a new pair with every right to `proc`, end 0 first, into H0 and
    // H1 of the result; -5 when the handle space is used up. May throw std::bad_alloc,
    // granting nothing.
    SyscallResult grantPair(const std::shared_ptr<process>& proc,
                            std::shared_ptr<kernelObject> end0, std::shared_ptr<kernelObject> end1)
        REQUIRES(mu_);
    // True when `list` names some handle twice (a handle moves once; sending it twice
    // would copy it without the duplicate right).
    static bool namesTwice(std::span<const Handle> list);
    // Remembers an object that can end up in a reference cycle (a channel endpoint whose
    // queue names itself, ports registered on each other), so that teardown can cut it.
    // May throw std::bad_alloc.
    void trackCyclic(const std::shared_ptr<kernelObject>& obj) REQUIRES(mu_);
    void logDebug(std::string_view message);

    // Handle calls.
    SyscallResult sysHandleClose(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysHandleDup(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysObjectInfo(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysClockMono(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    // Processes and threads.
    SyscallResult sysProcessCreate(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);
    SyscallResult sysProcessStart(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);
    SyscallResult sysProcessExit(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysProcessInfo(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysProcessKill(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysThreadCreate(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);
    SyscallResult sysThreadExit(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysThreadSuspend(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);
    SyscallResult sysThreadResume(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);
    SyscallResult sysProcessSetPriority(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);
    SyscallResult sysProcessGetInfoV2(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);
    // Jobs and policies.
    SyscallResult sysJobCreate(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysJobKill(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysJobInfo(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysJobList(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysJobSetPolicy(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);
    // Kernel log.
    SyscallResult sysDebugLog(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysDebugRead(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);

    // Channels, sockets and ports (ipc_calls.cpp).
    SyscallResult sysChannelCreate(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);
    SyscallResult sysChannelWrite(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);
    SyscallResult sysChannelRead(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysSocketCreate(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);
    SyscallResult sysSocketWrite(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysSocketRead(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysPortCreate(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysPortQueue(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    // The blocking form sleeps with the kernel lock released.
    SyscallResult sysPortWait(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    // Events, signals and waits (wait_calls.cpp).
    SyscallResult sysEventCreate(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysObjectSignal(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);
    SyscallResult sysObjectWaitOne(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);
    SyscallResult sysWaitMany(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysWaitAsync(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    // Exception channels (exception_calls.cpp).
    SyscallResult sysExcChannelCreate(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);
    SyscallResult sysExcChannelRead(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);

    // Introspection (snapshot_calls.cpp). kSysObjectSnapshot only reads the model and also runs
    // under the read side of the lock.
    SyscallResult sysProcessList(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysObjectSnapshot(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES_SHARED(mu_);
    // Virtual memory objects and address regions (vm_calls.cpp).
    SyscallResult sysVMOCreate(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysVMORead(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysVMOWrite(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysVMOGetSize(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysVMOResize(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysVMOClone(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysVMOCommit(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysVMARAllocate(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);
    SyscallResult sysVMARMap(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysVMARUnmap(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysVMARProtect(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    // Timers, virtual interrupts and the wall clock (timer_calls.cpp).
    SyscallResult sysTimerCreate(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysTimerSet(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysTimerCancel(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);
    SyscallResult sysInterruptCreate(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);
    SyscallResult sysInterruptTrigger(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);
    SyscallResult sysInterruptWait(const std::shared_ptr<process>&, const SyscallArgs&)
        REQUIRES(mu_);
    SyscallResult sysClockUTC(const std::shared_ptr<process>&, const SyscallArgs&) REQUIRES(mu_);

    // Runs `wait` with the kernel lock released: the one designed exception to "every call
    // runs under the lock", for calls that sleep (a blocking port or interrupt wait). The
    // caller holds the write side; `wait` touches no state the kernel lock guards, only
    // objects that it keeps alive itself and that guard themselves.
    // Wake-ups that the call held back (wakeHold) are given first: the caller is about to
    // sleep.
    // NOTE: only calls issued through Syscall may use it (the write side is what it lets go).
    template <typename F>
    auto unlockedWhile(F&& wait) REQUIRES(mu_) NO_THREAD_SAFETY_ANALYSIS {
        struct relock {
            base::SharedMutex& mu;
            ~relock() { mu.lock(); }
        };
        mu_.unlock();
        relock again{mu_};
        wakeHold::Flush();
        return wait();
    }

    // The effective action of condition `cond` over `j` and its ancestors: OK, or -6 after
    // a deny, or -6 after killing `j` for a kill.
    Status checkPolicy(int cond, job& j) REQUIRES(mu_);
    // Marks the job and every job below it killed and stops their running processes; gives
    // how many it stopped.
    uint64_t killJob(job& j) REQUIRES(mu_);
    // Reports a process's exit or kill on its exception channel; a process without one gets
    // nothing (none has one yet).
    void deliverException(process& proc, std::string_view reason, int64_t code) REQUIRES(mu_);

    mutable base::SharedMutex mu_;
    // Checked on every call without a lock; the observer itself is copied under its own.
    std::atomic<bool> observed_{false};
    base::Mutex observerMu_;
    std::shared_ptr<const SyscallObserver> observer_ GUARDED_BY(observerMu_);
    std::unordered_map<Koid, std::shared_ptr<process>> procs_ GUARDED_BY(mu_);
    std::shared_ptr<klog> log_;  // set by Boot, never replaced
    logTime bootTime_;
    std::array<syscallFn, kSyscallSlots> handlers_{};
    ownerIndex slab_;
    std::vector<std::shared_ptr<thread>> threads_ GUARDED_BY(mu_);
    std::shared_ptr<job> rootJob_;  // set by Boot, never replaced
    std::unordered_map<Koid, std::shared_ptr<job>> jobs_ GUARDED_BY(mu_);
    base::Writer* echo_ GUARDED_BY(mu_);
    // Channel endpoints and ports ever made, for teardown (trackCyclic); expired entries
    // are swept out as the list doubles.
    std::vector<std::weak_ptr<kernelObject>> cyclic_ GUARDED_BY(mu_);
    size_t cyclicSweepAt_ GUARDED_BY(mu_) = 64;
    // State of the virtual-memory and timer calls, defined and made by their own files.
    // Declared last so they go first: a timer thread must stop before the kernel's objects.
    struct vmState;
    std::shared_ptr<vmState> vm_ GUARDED_BY(mu_);
    struct timerState;
    std::shared_ptr<timerState> timers_ GUARDED_BY(mu_);
};

// One row of the call table.
struct SyscallEntry {
    int number;
    std::string_view name;
    Kernel::syscallFn handler;
};

namespace internal {
// Moves the program-wide handle counter (tests of an exhausted handle space only).
uint64_t exchangeHandleCounterForTest(uint64_t value);
}  // namespace internal

}  // namespace zelko::kernel
