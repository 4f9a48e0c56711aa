// The system-call table: every call number that has a handler. Slots not listed answer -8
// ("not supported").

#include "core/kernel/call_numbers.h"
#include "core/kernel/kernel.h"

namespace zelko::kernel {

// Each row ties a call number to a printable name and a pointer to a Kernel member function. The
// handlers share one signature, taking the calling process and the SyscallArgs and returning a
// SyscallResult, so the compiler accepts a row whose pointer belongs to another call. The three
// columns must therefore be kept in step by hand. A new handler can be reached by number only once
// it has a row here. The pointers are bound to no object, so whoever calls through one must supply
// the Kernel to run it on.
std::span<const SyscallEntry> Kernel::CallTable() {
    // The array is static because the function hands out a view of it, and a plain local array
    // would be gone when the caller looked. Being constexpr, it is built at compile time and is
    // read-only afterwards, so nothing has to be initialised at start-up, threads may read it
    // without a lock, and several Kernel objects can share it. Each row carries its own number, so
    // a row's position does not say which call it serves.
    static constexpr SyscallEntry kTable[] = {
        {kSysHandleClose, "sysHandleClose", &Kernel::sysHandleClose},
        {kSysHandleDup, "sysHandleDup", &Kernel::sysHandleDup},
        {kSysObjectInfo, "sysObjectInfo", &Kernel::sysObjectInfo},
        {kSysProcessCreate, "sysProcessCreate", &Kernel::sysProcessCreate},
        {kSysProcessStart, "sysProcessStart", &Kernel::sysProcessStart},
        {kSysProcessExit, "sysProcessExit", &Kernel::sysProcessExit},
        {kSysProcessInfo, "sysProcessInfo", &Kernel::sysProcessInfo},
        {kSysProcessList, "sysProcessList", &Kernel::sysProcessList},
        {kSysProcessKill, "sysProcessKill", &Kernel::sysProcessKill},
        {kSysThreadCreate, "sysThreadCreate", &Kernel::sysThreadCreate},
        {kSysThreadExit, "sysThreadExit", &Kernel::sysThreadExit},
        {kSysChannelCreate, "sysChannelCreate", &Kernel::sysChannelCreate},
        {kSysChannelWrite, "sysChannelWrite", &Kernel::sysChannelWrite},
        {kSysChannelRead, "sysChannelRead", &Kernel::sysChannelRead},
        {kSysPortCreate, "sysPortCreate", &Kernel::sysPortCreate},
        {kSysPortQueue, "sysPortQueue", &Kernel::sysPortQueue},
        {kSysPortWait, "sysPortWait", &Kernel::sysPortWait},
        {kSysVMOCreate, "sysVMOCreate", &Kernel::sysVMOCreate},
        {kSysVMORead, "sysVMORead", &Kernel::sysVMORead},
        {kSysVMOWrite, "sysVMOWrite", &Kernel::sysVMOWrite},
        {kSysVMOGetSize, "sysVMOGetSize", &Kernel::sysVMOGetSize},
        {kSysVMOResize, "sysVMOResize", &Kernel::sysVMOResize},
        {kSysVMOClone, "sysVMOClone", &Kernel::sysVMOClone},
        {kSysVMOCommit, "sysVMOCommit", &Kernel::sysVMOCommit},
        {kSysTimerCreate, "sysTimerCreate", &Kernel::sysTimerCreate},
        {kSysTimerSet, "sysTimerSet", &Kernel::sysTimerSet},
        {kSysTimerCancel, "sysTimerCancel", &Kernel::sysTimerCancel},
        {kSysInterruptCreate, "sysInterruptCreate", &Kernel::sysInterruptCreate},
        {kSysInterruptTrigger, "sysInterruptTrigger", &Kernel::sysInterruptTrigger},
        {kSysInterruptWait, "sysInterruptWait", &Kernel::sysInterruptWait},
        {kSysClockMono, "sysClockMono", &Kernel::sysClockMono},
        {kSysClockUTC, "sysClockUTC", &Kernel::sysClockUTC},
        {kSysDebugLog, "sysDebugLog", &Kernel::sysDebugLog},
        {kSysDebugRead, "sysDebugRead", &Kernel::sysDebugRead},
        {kSysJobCreate, "sysJobCreate", &Kernel::sysJobCreate},
        {kSysJobKill, "sysJobKill", &Kernel::sysJobKill},
        {kSysJobInfo, "sysJobInfo", &Kernel::sysJobInfo},
        {kSysJobList, "sysJobList", &Kernel::sysJobList},
        {kSysEventCreate, "sysEventCreate", &Kernel::sysEventCreate},
        {kSysObjectSignal, "sysObjectSignal", &Kernel::sysObjectSignal},
        {kSysObjectWaitOne, "sysObjectWaitOne", &Kernel::sysObjectWaitOne},
        {kSysExcChannelCreate, "sysExcChannelCreate", &Kernel::sysExcChannelCreate},
        {kSysExcChannelRead, "sysExcChannelRead", &Kernel::sysExcChannelRead},
        {kSysJobSetPolicy, "sysJobSetPolicy", &Kernel::sysJobSetPolicy},
        {kSysSocketCreate, "sysSocketCreate", &Kernel::sysSocketCreate},
        {kSysSocketWrite, "sysSocketWrite", &Kernel::sysSocketWrite},
        {kSysSocketRead, "sysSocketRead", &Kernel::sysSocketRead},
        {kSysVMARAllocate, "sysVMARAllocate", &Kernel::sysVMARAllocate},
        {kSysVMARMap, "sysVMARMap", &Kernel::sysVMARMap},
        {kSysVMARUnmap, "sysVMARUnmap", &Kernel::sysVMARUnmap},
        {kSysVMARProtect, "sysVMARProtect", &Kernel::sysVMARProtect},
        {kSysWaitMany, "sysWaitMany", &Kernel::sysWaitMany},
        {kSysThreadSuspend, "sysThreadSuspend", &Kernel::sysThreadSuspend},
        {kSysThreadResume, "sysThreadResume", &Kernel::sysThreadResume},
        {kSysWaitAsync, "sysWaitAsync", &Kernel::sysWaitAsync},
        {kSysObjectSnapshot, "sysObjectSnapshot", &Kernel::sysObjectSnapshot},
        {kSysProcessSetPriority, "sysProcessSetPriority", &Kernel::sysProcessSetPriority},
        {kSysProcessGetInfoV2, "sysProcessGetInfoV2", &Kernel::sysProcessGetInfoV2},
    };
    // The array converts to a span that takes its length from the array type, so adding or
    // removing a row needs no separate count. Only a pointer and that length are returned; no row
    // is copied, and the view stays valid for as long as the program runs.
    return kTable;
}

}  // namespace zelko::kernel
