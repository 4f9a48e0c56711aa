// The system-call table: every call number that has a handler. Slots not listed answer -8
// ("not supported").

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
        {14, "sysProcessList", &Kernel::sysProcessList},
        {15, "sysProcessKill", &Kernel::sysProcessKill},
        {20, "sysThreadCreate", &Kernel::sysThreadCreate},
        {21, "sysThreadExit", &Kernel::sysThreadExit},
        {30, "sysChannelCreate", &Kernel::sysChannelCreate},
        {31, "sysChannelWrite", &Kernel::sysChannelWrite},
        {32, "sysChannelRead", &Kernel::sysChannelRead},
        {40, "sysPortCreate", &Kernel::sysPortCreate},
        {41, "sysPortQueue", &Kernel::sysPortQueue},
        {42, "sysPortWait", &Kernel::sysPortWait},
        {50, "sysVMOCreate", &Kernel::sysVMOCreate},
        {51, "sysVMORead", &Kernel::sysVMORead},
        {52, "sysVMOWrite", &Kernel::sysVMOWrite},
        {53, "sysVMOGetSize", &Kernel::sysVMOGetSize},
        {54, "sysVMOResize", &Kernel::sysVMOResize},
        {55, "sysVMOClone", &Kernel::sysVMOClone},
        {56, "sysVMOCommit", &Kernel::sysVMOCommit},
        {60, "sysTimerCreate", &Kernel::sysTimerCreate},
        {61, "sysTimerSet", &Kernel::sysTimerSet},
        {62, "sysTimerCancel", &Kernel::sysTimerCancel},
        {70, "sysInterruptCreate", &Kernel::sysInterruptCreate},
        {71, "sysInterruptTrigger", &Kernel::sysInterruptTrigger},
        {72, "sysInterruptWait", &Kernel::sysInterruptWait},
        {80, "sysClockMono", &Kernel::sysClockMono},
        {81, "sysClockUTC", &Kernel::sysClockUTC},
        {90, "sysDebugLog", &Kernel::sysDebugLog},
        {91, "sysDebugRead", &Kernel::sysDebugRead},
        {100, "sysJobCreate", &Kernel::sysJobCreate},
        {101, "sysJobKill", &Kernel::sysJobKill},
        {102, "sysJobInfo", &Kernel::sysJobInfo},
        {103, "sysJobList", &Kernel::sysJobList},
        {110, "sysEventCreate", &Kernel::sysEventCreate},
        {111, "sysObjectSignal", &Kernel::sysObjectSignal},
        {112, "sysObjectWaitOne", &Kernel::sysObjectWaitOne},
        {113, "sysExcChannelCreate", &Kernel::sysExcChannelCreate},
        {114, "sysExcChannelRead", &Kernel::sysExcChannelRead},
        {115, "sysJobSetPolicy", &Kernel::sysJobSetPolicy},
        {116, "sysSocketCreate", &Kernel::sysSocketCreate},
        {117, "sysSocketWrite", &Kernel::sysSocketWrite},
        {118, "sysSocketRead", &Kernel::sysSocketRead},
        {119, "sysVMARAllocate", &Kernel::sysVMARAllocate},
        {120, "sysVMARMap", &Kernel::sysVMARMap},
        {121, "sysVMARUnmap", &Kernel::sysVMARUnmap},
        {122, "sysVMARProtect", &Kernel::sysVMARProtect},
        {123, "sysWaitMany", &Kernel::sysWaitMany},
        {124, "sysThreadSuspend", &Kernel::sysThreadSuspend},
        {125, "sysThreadResume", &Kernel::sysThreadResume},
        {126, "sysWaitAsync", &Kernel::sysWaitAsync},
        {127, "sysObjectSnapshot", &Kernel::sysObjectSnapshot},
        {128, "sysProcessSetPriority", &Kernel::sysProcessSetPriority},
        {129, "sysProcessGetInfoV2", &Kernel::sysProcessGetInfoV2},
    };
    return kTable;
}

}  // namespace zelko::kernel
