// The system-call table: every call number that has a handler. Slots not listed answer -8
// ("not supported"); the calls of channels, ports, sockets, waits, virtual memory, timers,
// interrupts, exception channels and snapshots join as they are built.

#include "core/kernel/kernel.h"

namespace zelko::kernel {

std::span<const SyscallEntry> Kernel::CallTable() {
    static constexpr SyscallEntry kTable[] = {
        {1, "sysHandleClose", &Kernel::sysHandleClose},
        {2, "sysHandleDup", &Kernel::sysHandleDup},
        {3, "sysObjectInfo", &Kernel::sysObjectInfo},
        {10, "sysProcessCreate", &Kernel::sysProcessCreate},
        {11, "sysProcessStart", &Kernel::sysProcessStart},
        {12, "sysProcessExit", &Kernel::sysProcessExit},
        {13, "sysProcessInfo", &Kernel::sysProcessInfo},
        {15, "sysProcessKill", &Kernel::sysProcessKill},
        {20, "sysThreadCreate", &Kernel::sysThreadCreate},
        {21, "sysThreadExit", &Kernel::sysThreadExit},
        {80, "sysClockMono", &Kernel::sysClockMono},
        {90, "sysDebugLog", &Kernel::sysDebugLog},
        {91, "sysDebugRead", &Kernel::sysDebugRead},
        {100, "sysJobCreate", &Kernel::sysJobCreate},
        {101, "sysJobKill", &Kernel::sysJobKill},
        {102, "sysJobInfo", &Kernel::sysJobInfo},
        {103, "sysJobList", &Kernel::sysJobList},
        {115, "sysJobSetPolicy", &Kernel::sysJobSetPolicy},
        {124, "sysThreadSuspend", &Kernel::sysThreadSuspend},
        {125, "sysThreadResume", &Kernel::sysThreadResume},
        {128, "sysProcessSetPriority", &Kernel::sysProcessSetPriority},
        {129, "sysProcessGetInfoV2", &Kernel::sysProcessGetInfoV2},
    };
    return kTable;
}

}  // namespace zelko::kernel
