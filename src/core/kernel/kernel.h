#pragma once

// One instance of the simulated capability kernel: objects reached through per-process
// handle tables with rights, and the numbered system calls that act on them.
//
// Lock order: the kernel lock (mu_), then the owner index's lock, then an object's own
// locks (the kernel log's, an object header's). Nothing else blocks under the kernel lock
// but the echo of Klog, which writes its line while holding it.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/io.h"
#include "core/kernel/klog.h"
#include "core/kernel/owner_index.h"
#include "core/kernel/process.h"
#include "core/kernel/syscall.h"
#include "core/kernel/thread_annotations.h"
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

    // The process that owns handle `h`, or null; needs no kernel lock.
    std::shared_ptr<process> slabLookup(Handle h) const;
    // The koid of the process that owns `h`, 0 when none does.
    Koid ProcKoid(Handle h) const;
    Koid RootJobKoid() const;

    // Appends an INFO entry under `subsys` and echoes "  [stamp] subsys message" to the
    // echo writer, coloured when console colours are on.
    void Klog(std::string_view subsys, std::string_view message) EXCLUDES(mu_);
    // Where Klog echoes; standard output unless replaced. Borrowed: it must outlive its use.
    void SetEchoWriter(base::Writer* writer) EXCLUDES(mu_);

    // The kernel log (rendering and counts need no kernel lock).
    const klog& kernelLog() const { return *log_; }
    // Pages the owner index holds now.
    size_t ownerIndexPages() const { return slab_.pageCount(); }

    // The call table: every slot that has a handler, by number.
    static std::span<const SyscallEntry> CallTable();

  private:
    friend BootResult Boot();
    friend class KernelTestPeer;
    Kernel();

    template <typename Lock>
    SyscallResult dispatch(Handle caller, int64_t number, const SyscallArgs& args);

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

    // The effective action of condition `cond` over `j` and its ancestors: OK, or -6 after
    // a deny, or -6 after killing `j` for a kill.
    Status checkPolicy(int cond, job& j) REQUIRES(mu_);
    // Marks the job and every job below it killed and stops their running processes; gives
    // how many it stopped.
    uint64_t killJob(job& j) REQUIRES(mu_);
    // Reports a process's exit or kill on its exception channel; a process without one gets
    // nothing (none has one yet).
    void deliverException(process& proc, std::string_view reason, int64_t code) REQUIRES(mu_);

    mutable SharedMutex mu_;
    std::unordered_map<Koid, std::shared_ptr<process>> procs_ GUARDED_BY(mu_);
    std::shared_ptr<klog> log_;  // set by Boot, never replaced
    logTime bootTime_;
    std::array<syscallFn, kSyscallSlots> handlers_{};
    ownerIndex slab_;
    std::vector<std::shared_ptr<thread>> threads_ GUARDED_BY(mu_);
    std::shared_ptr<job> rootJob_;  // set by Boot, never replaced
    std::unordered_map<Koid, std::shared_ptr<job>> jobs_ GUARDED_BY(mu_);
    base::Writer* echo_ GUARDED_BY(mu_);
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
