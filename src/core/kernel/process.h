#pragma once

// Processes, threads and jobs of the kernel model: records whose state only the calls set
// (nothing is scheduled). All of their fields are guarded by the kernel lock.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/kernel/handle_table.h"
#include "core/kernel/object.h"

namespace zelko::kernel {

class channel;
class job;
class thread;

enum processState : int32_t {
    ProcessCreated = 0,  // made by kSysProcessCreate, not yet started
    ProcessRunning = 1,
    ProcessStopped = 2,  // exited, killed, or stopped by a job kill
};

// "stopped" for a stopped process, "running" for every other state.
std::string_view String(processState state);

enum class threadState : int32_t {
    Ready = 0,
    Running = 1,
    Blocked = 2,
    Suspended = 3,
    Dead = 4,
};

// "ready", "running", "blocked", "suspended", "dead", or "?" for any other value.
std::string_view String(threadState state);

class process final : public kernelObject {
  public:
    static constexpr ObjectType kType = ObjectType::Process;
    process(std::string name, std::weak_ptr<process> parent)
        : kernelObject(kType, std::move(name)), parent(std::move(parent)) {}

    processState state = ProcessCreated;
    handleTable handles;
    std::vector<std::shared_ptr<thread>> threads;
    std::weak_ptr<process> parent;
    std::weak_ptr<class job> job;  // none for the root process
    int64_t memUsed = 0;           // KiB charged by virtual memory objects
    std::chrono::system_clock::time_point created = std::chrono::system_clock::now();
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    int64_t prio = 16;
    std::chrono::nanoseconds cpuTime{0};
    // The kernel's end of the exception channel (sysExcChannelCreate), none until one is attached.
    std::shared_ptr<channel> excCh;

    // 0x01 once stopped.
    uint32_t objectSignals() const override { return state == ProcessStopped ? 0x01 : 0; }
};

class thread final : public kernelObject {
  public:
    static constexpr ObjectType kType = ObjectType::Thread;
    thread(std::string name, std::weak_ptr<process> proc, int64_t prio)
        : kernelObject(kType, std::move(name)), proc(std::move(proc)), prio(prio) {}

    std::weak_ptr<process> proc;
    threadState state = threadState::Ready;
    int64_t prio;
    std::chrono::nanoseconds cpuTime{0};
    std::chrono::system_clock::time_point created = std::chrono::system_clock::now();
};

// Conditions a job policy rules on (indexes into JobPolicy::Actions).
enum policyCondition : int32_t {
    PolicyNewProcess = 0,  // kSysProcessCreate
    PolicyNewVMO = 1,      // kSysVMOCreate
    PolicyNewChannel = 2,  // kSysChannelCreate
};

enum PolicyAction : int32_t {
    PolicyAllow = 0,
    PolicyDeny = 1,
    PolicyKill = 2,
};

// Only Actions is set and consulted; the limits are carried and enforced by nothing.
struct JobPolicy {
    int64_t MaxProcesses = 0;
    int64_t MaxMemoryKB = 0;
    int64_t MaxHandles = 0;
    bool AllowNewJobs = false;
    std::array<PolicyAction, 3> Actions{PolicyAllow, PolicyAllow, PolicyAllow};
};

enum jobState : int32_t {
    JobActive = 0,
    JobKilled = 1,
};

// "active" or "killed".
std::string_view String(jobState state);

class job final : public kernelObject {
  public:
    static constexpr ObjectType kType = ObjectType::Job;
    job(std::string name, std::weak_ptr<job> parent)
        : kernelObject(kType, std::move(name)), parent(std::move(parent)) {}

    std::weak_ptr<job> parent;  // none for the root job
    std::vector<std::shared_ptr<job>> children;
    std::vector<std::shared_ptr<process>> processes;
    JobPolicy policy;
    jobState state = JobActive;
    std::chrono::system_clock::time_point created = std::chrono::system_clock::now();
    int64_t maxProcs = 1024;
    int64_t maxMem = 1048576;
};

// Resolves `h` in `holder`'s table as a T carrying `want`: -1 when it is missing or names
// another type, then -6 when a right is missing.
template <typename T>
Status lookupHandle(const process& holder, Handle h, Rights want, std::shared_ptr<T>& out) {
    const handleEntry* e = holder.handles.find(h);
    if (e == nullptr) return Status::BadHandle;
    std::shared_ptr<T> obj = DownCast<T>(e->obj);
    if (obj == nullptr) return Status::BadHandle;
    if (!Has(e->rights, want)) return Status::AccessDenied;
    out = std::move(obj);
    return Status::OK;
}

}  // namespace zelko::kernel
