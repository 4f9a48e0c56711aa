// Calls on processes and threads (10-13, 15, 20, 21, 124, 125, 128, 129).

#include <algorithm>
#include <utility>

#include "base/fmt.h"
#include "base/json.h"
#include "core/kernel/channel.h"
#include "core/kernel/exception.h"
#include "core/kernel/kernel.h"

namespace zelko::kernel {

std::string_view String(processState state) {
    return state == ProcessStopped ? "stopped" : "running";
}

// The switch names each enumerator and has no default, so a number cast from outside the enum
// falls through to the last return.
std::string_view String(threadState state) {
    switch (state) {
        case threadState::Ready:
            return "ready";
        case threadState::Running:
            return "running";
        case threadState::Blocked:
            return "blocked";
        case threadState::Suspended:
            return "suspended";
        case threadState::Dead:
            return "dead";
    }
    return "?";
}

// Reports the end of a process on its exception channel as a JSON packet. Delivery is best effort:
// with no channel attached nothing is sent, and a packet that fails to marshal is logged and
// dropped, so the exit or kill that called this goes on in either case.
void Kernel::deliverException(process& proc, std::string_view reason, int64_t code) {
    if (proc.excCh == nullptr) return;
    auto text = base::json::Marshal(
        ExceptionPacket{proc.getKoid(), proc.getName(), std::string(reason), code});
    if (!text.ok()) {
        log_->log(logLevel::Warn, "kernel", "exception packet: " + text.error().Message());
        return;
    }
    channelMsg msg;
    msg.data.assign(text->begin(), text->end());
    // A reader that let 4096 packets pile up loses this one, unreported.
    Status written = proc.excCh->write(std::move(msg));
    static_cast<void>(written);
}

// Makes a process under a job and records it in three places: the kernel's map, the job's list and
// the caller's handle table. The first two are undone when the handle cannot be granted, so a
// failed call leaves no process that nobody can name.
SyscallResult Kernel::sysProcessCreate(const std::shared_ptr<process>& caller,
                                       const SyscallArgs& args) {
    // Any H0 that is not a job handle falls back without error; no right is needed.
    std::shared_ptr<job> j;
    if (const handleEntry* e = caller->handles.find(args.H0)) j = DownCast<job>(e->obj);
    // The caller's job is a weak pointer: lock() gives null for the root process, which has none,
    // and for a job that is gone. The root job then takes the new process.
    if (j == nullptr) j = caller->job.lock();
    if (j == nullptr) j = rootJob_;
    if (Status s = checkPolicy(PolicyNewProcess, *j); !s.IsOK()) return fail(s);

    // The default name counts the map before this process is added, so with one entry it is
    // "proc-1". Names are labels and may repeat: with root, proc-1 and proc-2 present, killing
    // proc-1 brings the size back to 2 and the next process is "proc-2" again. The koid tells them
    // apart.
    std::string name = args.Str.empty() ? base::Sprintf("proc-%d", procs_.size()) : args.Str;
    auto p = std::make_shared<process>(std::move(name), caller);
    p->job = j;
    // Making room first means the later push_back cannot throw. If this line or the emplace
    // throws, neither the map nor the list has gained an entry.
    j->processes.reserve(j->processes.size() + 1);
    auto [it, inserted] = procs_.emplace(p->getKoid(), p);
    j->processes.push_back(p);  // room reserved
    Handle h = 0;
    // grantHandle can fail by throwing or by returning 0, and both ways need the same undoing. The
    // process is still the last entry of the job's list, so pop_back removes exactly it.
    try {
        h = grantHandle(caller, p, RightsAll);
    } catch (...) {
        j->processes.pop_back();
        procs_.erase(it);
        throw;
    }
    if (h == 0) {
        j->processes.pop_back();
        procs_.erase(it);
        return fail(Status::NoMemory);
    }
    logDebug(base::Sprintf("Process created: %s (koid=%d)", p->getName(), p->getKoid()));
    SyscallResult r;
    r.H0 = h;
    r.Value = p->getKoid();
    return r;
}

// Starts a process and hands it a channel (H1) and bootstrap handles (Hdls) out of the caller's
// table. It works in two phases: checks and reservation, which may fail and change no handle of
// the caller, then the moves, which may not fail. A new check belongs in the first phase.
SyscallResult Kernel::sysProcessStart(const std::shared_ptr<process>& caller,
                                      const SyscallArgs& args) {
    // 1-3: every check passes before anything moves.
    std::shared_ptr<process> target;
    if (Status s = lookupHandle(*caller, args.H0, RightNone, target); !s.IsOK()) return fail(s);
    // Only a running target is refused. A stopped one may start again, and what its table already
    // holds stays there beside the new handles.
    if (target->state == ProcessRunning) return fail(Status::BadState);
    for (Handle h : args.Hdls) {
        const handleEntry* e = caller->handles.find(h);
        if (e == nullptr) return fail(Status::BadHandle);
        if (!Has(e->rights, RightTransfer)) return fail(Status::AccessDenied);
    }
    if (args.H1 != 0) {
        const handleEntry* e = caller->handles.find(args.H1);
        if (e == nullptr || e->obj->getType() != ObjectType::Channel)
            return fail(Status::BadHandle);
        if (!Has(e->rights, RightTransfer)) return fail(Status::AccessDenied);
    }
    // A handle named twice could move only once; refuse the list rather than move part of it.
    std::vector<Handle> moving = args.Hdls;
    // The channel joins the list before the duplicate check, so a handle passed both as H1 and in
    // Hdls is refused as well.
    if (args.H1 != 0) moving.push_back(args.H1);
    if (namesTwice(moving)) return fail(Status::InvalidArgs);

    // Target numbers rise in the order channel, bootstrap handles, self handle.
    size_t count = moving.size() + 1;
    // One number for each moved handle and one for the self handle: a channel and two bootstrap
    // handles make count 4, used as fresh[0] to fresh[3].
    std::vector<Handle> fresh;
    if (Status s = reserveHandles(target, count, fresh); !s.IsOK()) return fail(s);

    // 4-6: nothing below allocates.
    size_t next = 0;
    // Moves one entry with its rights unchanged. The old number is also cleared in slab_, so that
    // it stops identifying the caller. The calls below must keep the order in which the numbers
    // are handed out.
    auto move = [&](Handle from) {
        handleEntry e = caller->handles.take(from);
        slab_.clear(from);
        target->handles.insert(fresh[next++], std::move(e));
    };
    if (args.H1 != 0) move(args.H1);
    for (Handle h : args.Hdls) move(h);
    // After the moves, next equals moving.size(), which is the index of the one number left.
    target->handles.insert(fresh[next], handleEntry{target, RightsAll});
    target->state = ProcessRunning;

    logDebug(base::Sprintf("Process started: %s (koid=%d, bootstrap_handles=%d)", target->getName(),
                           target->getKoid(), args.Hdls.size()));
    SyscallResult r;
    // This is the caller's own handle to the target; the number of the self handle is not
    // returned.
    r.H0 = args.H0;
    r.Value = target->getKoid();
    return r;
}

// Stops the caller. Its handles, threads and map entry stay, unlike after a kill, which drops the
// map entry. The packet carries U0 as signed and the log prints it unsigned, so an exit with -1 is
// logged as 18446744073709551615.
SyscallResult Kernel::sysProcessExit(const std::shared_ptr<process>& caller,
                                     const SyscallArgs& args) {
    deliverException(*caller, "exited", static_cast<int64_t>(args.U0));
    caller->state = ProcessStopped;
    logDebug(base::Sprintf("Process exited: %s (code=%d)", caller->getName(), args.U0));
    return {};
}

SyscallResult Kernel::sysProcessInfo(const std::shared_ptr<process>& caller,
                                     const SyscallArgs& args) {
    std::shared_ptr<process> p;
    if (Status s = lookupHandle(*caller, args.H0, RightNone, p); !s.IsOK()) return fail(s);
    auto info = std::make_shared<ObjectInfo>();
    info->Koid = p->getKoid();
    info->Type = ObjectType::Process;
    // The rights are those of the handle used, not of the process. The entry must exist, because
    // lookupHandle has just found it in the same table.
    info->Rights = caller->handles.find(args.H0)->rights;
    info->Name = p->getName();
    info->Extra["state"] = std::string(String(p->state));
    info->Extra["threads"] = std::to_string(p->threads.size());
    info->Extra["handles"] = std::to_string(p->handles.size());
    SyscallResult r;
    r.Info = std::move(info);
    return r;
}

// Works again on a process already stopped: the handle still resolves, and erasing a koid that the
// map no longer has does nothing.
SyscallResult Kernel::sysProcessKill(const std::shared_ptr<process>& caller,
                                     const SyscallArgs& args) {
    std::shared_ptr<process> p;
    if (Status s = lookupHandle(*caller, args.H0, RightNone, p); !s.IsOK()) return fail(s);
    deliverException(*p, "killed", -1);
    p->state = ProcessStopped;
    // Its table, its threads and the handles that name it stay.
    procs_.erase(p->getKoid());
    logDebug(base::Sprintf("Process killed: %s (koid=%d)", p->getName(), p->getKoid()));
    return {};
}

// Makes a thread record in the caller. The default name counts the threads before this one, so the
// first of "sh" is "sh:t0". U0 is the priority, read as signed.
SyscallResult Kernel::sysThreadCreate(const std::shared_ptr<process>& caller,
                                      const SyscallArgs& args) {
    std::string name = args.Str.empty()
                           ? base::Sprintf("%s:t%d", caller->getName(), caller->threads.size())
                           : args.Str;
    auto t = std::make_shared<thread>(std::move(name), caller, static_cast<int64_t>(args.U0));
    // Both lists get their room before the handle is granted. Once the handle exists nothing can
    // fail any more, so there is nothing to undo, and a failed grant leaves both lists as they
    // were.
    caller->threads.reserve(caller->threads.size() + 1);
    threads_.reserve(threads_.size() + 1);
    Handle h = grantHandle(caller, t, RightsAll);
    if (h == 0) return fail(Status::NoMemory);
    caller->threads.push_back(t);  // room reserved
    threads_.push_back(t);
    SyscallResult r;
    r.H0 = h;
    r.Value = t->getKoid();
    return r;
}

// Accepts a thread in any state, a dead one included. The record stays in the process's list, so
// the thread count does not fall.
SyscallResult Kernel::sysThreadExit(const std::shared_ptr<process>& caller,
                                    const SyscallArgs& args) {
    std::shared_ptr<thread> t;
    if (Status s = lookupHandle(*caller, args.H0, RightNone, t); !s.IsOK()) return fail(s);
    t->state = threadState::Dead;
    return {};
}

// Any state but Dead may be suspended, and suspending twice succeeds.
SyscallResult Kernel::sysThreadSuspend(const std::shared_ptr<process>& caller,
                                       const SyscallArgs& args) {
    std::shared_ptr<thread> t;
    if (Status s = lookupHandle(*caller, args.H0, RightManage, t); !s.IsOK()) return fail(s);
    if (t->state == threadState::Dead) return fail(Status::BadState);
    t->state = threadState::Suspended;
    logDebug(base::Sprintf("Thread suspended: %s", t->getName()));
    return {};
}

// The state before the suspension is not kept: a thread suspended while Ready comes back as
// Running.
SyscallResult Kernel::sysThreadResume(const std::shared_ptr<process>& caller,
                                      const SyscallArgs& args) {
    std::shared_ptr<thread> t;
    if (Status s = lookupHandle(*caller, args.H0, RightManage, t); !s.IsOK()) return fail(s);
    if (t->state != threadState::Suspended) return fail(Status::BadState);
    t->state = threadState::Running;
    logDebug(base::Sprintf("Thread resumed: %s", t->getName()));
    return {};
}

SyscallResult Kernel::sysProcessSetPriority(const std::shared_ptr<process>& caller,
                                            const SyscallArgs& args) {
    std::shared_ptr<process> p;
    if (Status s = lookupHandle(*caller, args.H0, RightManage, p); !s.IsOK()) return fail(s);
    // The cast to signed has to come before the clamp: -5 arrives as a huge unsigned number, which
    // would clamp to 31 instead of 0.
    p->prio = std::clamp<int64_t>(static_cast<int64_t>(args.U0), 0, 31);
    SyscallResult r;
    r.Value = static_cast<uint64_t>(p->prio);
    return r;
}

SyscallResult Kernel::sysProcessGetInfoV2(const std::shared_ptr<process>& caller,
                                          const SyscallArgs& args) {
    std::shared_ptr<process> p;
    if (Status s = lookupHandle(*caller, args.H0, RightNone, p); !s.IsOK()) return fail(s);
    ProcessInfo info;
    info.Koid = p->getKoid();
    info.Name = p->getName();
    info.State = String(p->state);
    info.Threads = static_cast<int64_t>(p->threads.size());
    info.Handles = static_cast<int64_t>(p->handles.size());
    info.MemKB = p->memUsed;
    info.Prio = p->prio;
    // The cast drops the fraction: 1,999,999 ns is reported as 1 ms.
    info.CPUms = std::chrono::duration_cast<std::chrono::milliseconds>(p->cpuTime).count();
    info.Args = p->args;
    info.Env = p->env;
    SyscallResult r;
    r.Procs.push_back(std::move(info));
    return r;
}

}  // namespace zelko::kernel
