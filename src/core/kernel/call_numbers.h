/*
 * Fixes the numbers by which kernel calls are requested, as 64-bit compile-time constants. No two
 * are equal, and a new one must keep it so. The values are compiled into each user, so after a
 * change all of them have to be rebuilt together.
 */
#pragma once

// The number of every system call: callers and the call table name them here.

#include <cstdint>

namespace zelko::kernel {

inline constexpr int64_t kSysHandleClose = 1;
inline constexpr int64_t kSysHandleDup = 2;
inline constexpr int64_t kSysObjectInfo = 3;
// Up to 103, each family starts at a multiple of ten and leaves a gap for later calls: processes
// take 10 to 15, threads start at 20.
inline constexpr int64_t kSysProcessCreate = 10;
inline constexpr int64_t kSysProcessStart = 11;
inline constexpr int64_t kSysProcessExit = 12;
inline constexpr int64_t kSysProcessInfo = 13;
inline constexpr int64_t kSysProcessList = 14;
inline constexpr int64_t kSysProcessKill = 15;
inline constexpr int64_t kSysThreadCreate = 20;
inline constexpr int64_t kSysThreadExit = 21;
inline constexpr int64_t kSysChannelCreate = 30;
inline constexpr int64_t kSysChannelWrite = 31;
inline constexpr int64_t kSysChannelRead = 32;
inline constexpr int64_t kSysPortCreate = 40;
inline constexpr int64_t kSysPortQueue = 41;
inline constexpr int64_t kSysPortWait = 42;
inline constexpr int64_t kSysVMOCreate = 50;
inline constexpr int64_t kSysVMORead = 51;
inline constexpr int64_t kSysVMOWrite = 52;
inline constexpr int64_t kSysVMOGetSize = 53;
inline constexpr int64_t kSysVMOResize = 54;
inline constexpr int64_t kSysVMOClone = 55;
inline constexpr int64_t kSysVMOCommit = 56;
inline constexpr int64_t kSysTimerCreate = 60;
inline constexpr int64_t kSysTimerSet = 61;
inline constexpr int64_t kSysTimerCancel = 62;
inline constexpr int64_t kSysInterruptCreate = 70;
inline constexpr int64_t kSysInterruptTrigger = 71;
inline constexpr int64_t kSysInterruptWait = 72;
inline constexpr int64_t kSysClockMono = 80;
inline constexpr int64_t kSysClockUTC = 81;
inline constexpr int64_t kSysDebugLog = 90;
inline constexpr int64_t kSysDebugRead = 91;
inline constexpr int64_t kSysJobCreate = 100;
inline constexpr int64_t kSysJobKill = 101;
inline constexpr int64_t kSysJobInfo = 102;
inline constexpr int64_t kSysJobList = 103;
// From here to 129 the numbers run on without gaps, so families are no longer kept together:
// thread calls appear at 20 and 21 and again at 124 and 125.
inline constexpr int64_t kSysEventCreate = 110;
inline constexpr int64_t kSysObjectSignal = 111;
inline constexpr int64_t kSysObjectWaitOne = 112;
inline constexpr int64_t kSysExcChannelCreate = 113;
inline constexpr int64_t kSysExcChannelRead = 114;
inline constexpr int64_t kSysJobSetPolicy = 115;
inline constexpr int64_t kSysSocketCreate = 116;
inline constexpr int64_t kSysSocketWrite = 117;
inline constexpr int64_t kSysSocketRead = 118;
inline constexpr int64_t kSysVMARAllocate = 119;
inline constexpr int64_t kSysVMARMap = 120;
inline constexpr int64_t kSysVMARUnmap = 121;
inline constexpr int64_t kSysVMARProtect = 122;
inline constexpr int64_t kSysWaitMany = 123;
inline constexpr int64_t kSysThreadSuspend = 124;
inline constexpr int64_t kSysThreadResume = 125;
inline constexpr int64_t kSysWaitAsync = 126;
inline constexpr int64_t kSysObjectSnapshot = 127;
inline constexpr int64_t kSysProcessSetPriority = 128;
// Separate from kSysProcessInfo (13), so both can be requested. This is the highest number; a
// table indexed directly by number needs 130 slots.
inline constexpr int64_t kSysProcessGetInfoV2 = 129;

}  // namespace zelko::kernel
