/*
 * Exercises the process, thread and job calls of a booted kernel through its system call entry.
 * Most steps act as the root process; to act as another process, a test passes a handle which that
 * process holds as the caller. Results are mostly read back through the info calls and the debug
 * log, so the checks rest on what a caller can see. Several tests work out a new handle by adding
 * to the last one granted, so an extra grant placed in between would break them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/kernel/kernel.h"
#include "core/kernel/kernel_testing.h"

namespace zelko::kernel {
namespace {

// Copies the characters without a terminating zero, so an empty string becomes an empty vector.
std::vector<uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// The helpers that return a value use EXPECT, since ASSERT works only in functions returning void.
// After a failure inside one of them the test goes on with whatever was returned, such as handle
// 0.
class ProcessTest : public BootedKernelTest {
  protected:
    // The kernel finds the calling process by the handle given as caller, so any live handle in
    // that process's table will do, not just its self handle.
    SyscallResult callAs(Handle caller, int64_t number, const SyscallArgs& args = {}) {
        return k->Syscall(caller, number, args);
    }
    // With no job given, H0 is 0, which names nothing, and the process lands in the job the kernel
    // falls back to.
    Handle create(std::string name, Handle jobHandle = 0) {
        SyscallResult r =
            call(kSysProcessCreate, SyscallArgs{.H0 = jobHandle, .Str = std::move(name)});
        EXPECT_EQ(r.Status, Status::OK);
        return r.H0;
    }
    Handle newJob(Handle parent, std::string name = "") {
        SyscallResult r = call(kSysJobCreate, SyscallArgs{.H0 = parent, .Str = std::move(name)});
        EXPECT_EQ(r.Status, Status::OK);
        return r.H0;
    }
    // Returns the status unchecked, because many of the policies passed in are meant to be
    // refused.
    Status setPolicy(Handle j, std::string_view json) {
        return call(kSysJobSetPolicy, SyscallArgs{.H0 = j, .Data = bytes(json)}).Status;
    }
    ObjectInfo info(int64_t number, Handle h) {
        SyscallResult r = call(number, SyscallArgs{.H0 = h});
        EXPECT_EQ(r.Status, Status::OK);
        // An empty record stands in for a missing one, so a failed call shows up as a failed check
        // and not as a null dereference.
        return r.Info ? *r.Info : ObjectInfo{};
    }
    ProcessInfo infoV2(Handle h) {
        SyscallResult r = call(kSysProcessGetInfoV2, SyscallArgs{.H0 = h});
        EXPECT_EQ(r.Status, Status::OK);
        return r.Procs.empty() ? ProcessInfo{} : r.Procs[0];
    }
    std::string debugLog() { return k->kernelLog().format(0); }
};

// Pins the order of the checks in lookupHandle: a missing handle and one of the wrong type both
// give -1, and rights are looked at only once the type fits.
TEST_F(ProcessTest, WrongHandlesAndRights) {
    // The handle after root is already in use after boot, and it names neither a process nor a
    // thread.
    Handle logHandle = root + 1;
    Handle proc = create("p");
    Handle thr = call(kSysThreadCreate).H0;
    Handle j = newJob(0);
    // These are second handles to the same process and thread with the read right alone. The type
    // check passes, so a call that wants RightManage must fail with -6, and one that wants no
    // right must succeed.
    Handle procNoManage = KernelTestPeer::grant(*k, root, proc, RightRead);
    Handle thrNoManage = KernelTestPeer::grant(*k, root, thr, RightRead);
    struct Case {
        int64_t number;
        Handle h0;
        int status;
    };
    const Case cases[] = {
        // Missing handle, then wrong type: both -1.
        {kSysProcessStart, 424242, -1},
        {kSysProcessStart, logHandle, -1},
        {kSysProcessInfo, 424242, -1},
        {kSysProcessInfo, thr, -1},
        {kSysProcessKill, 424242, -1},
        {kSysProcessKill, j, -1},
        {kSysThreadExit, 424242, -1},
        {kSysThreadExit, proc, -1},
        {kSysThreadSuspend, proc, -1},
        {kSysThreadResume, logHandle, -1},
        {kSysProcessSetPriority, thr, -1},
        {kSysProcessGetInfoV2, 424242, -1},
        {kSysProcessGetInfoV2, j, -1},
        {kSysJobKill, proc, -1},
        {kSysJobInfo, 424242, -1},
        {kSysJobSetPolicy, thr, -1},
        // Missing right after a correct type: -6.
        {kSysThreadSuspend, thrNoManage, -6},
        {kSysThreadResume, thrNoManage, -6},
        {kSysProcessSetPriority, procNoManage, -6},
        // No right needed.
        {kSysProcessInfo, procNoManage, 0},
        {kSysThreadExit, thrNoManage, 0},
        {kSysProcessGetInfoV2, procNoManage, 0},
    };
    for (const Case& c : cases) {
        // Every call carries "[]", a policy list that is accepted on a good job handle, so
        // kSysJobSetPolicy can fail here only because of its handle.
        SyscallResult r = call(c.number, SyscallArgs{.H0 = c.h0, .Data = bytes("[]")});
        EXPECT_EQ(r.Status.Code(), c.status) << "call " << c.number << " h0 " << c.h0;
        // A refused call must not hand out any part of the record.
        if (c.status != 0) {
            EXPECT_EQ(r.Info, nullptr);
            EXPECT_TRUE(r.Procs.empty());
        }
    }
}

TEST_F(ProcessTest, CreateNamesAndJobs) {
    // The first process after Boot is named after the map's one entry.
    SyscallResult r = call(kSysProcessCreate);
    ASSERT_EQ(r.Status, Status::OK);
    EXPECT_EQ(info(kSysObjectInfo, r.H0).Name, "proc-1");
    EXPECT_EQ(r.Value, info(kSysObjectInfo, r.H0).Koid);
    // sysProcessCreate grants RightsAll, and these are its bits.
    EXPECT_EQ(Bits(info(kSysObjectInfo, r.H0).Rights), 0x1FEu);
    // The map now holds the root process and proc-1, hence the 2.
    EXPECT_EQ(info(kSysObjectInfo, call(kSysProcessCreate).H0).Name, "proc-2");
    EXPECT_EQ(info(kSysObjectInfo, create("svc:fshost")).Name, "svc:fshost");

    // H0 naming an event-like other object or a closed handle falls back to the root job.
    Handle closed = call(kSysHandleDup, SyscallArgs{.H0 = root}).H0;
    // Handle values are never reused, so once closed this number cannot come to name another
    // object later in the test.
    call(kSysHandleClose, SyscallArgs{.H0 = closed});
    create("a", closed);
    create("b", root + 1);
    Handle j = newJob(0, "apps");
    create("c", j);
    // Only "c" counts: the processes made with the closed handle and with root + 1 went to the
    // fallback job.
    EXPECT_EQ(info(kSysJobInfo, j).Extra.at("processes"), "1");
    EXPECT_THAT(debugLog(), ::testing::HasSubstr("DEBUG kernel       Process created: c (koid="));
}

// Takes one process through its life: created, started, exited, started again, killed, and killed
// once more.
TEST_F(ProcessTest, ProcessInfoAndStates) {
    Handle p = create("sh");
    ObjectInfo i = info(kSysProcessInfo, p);
    EXPECT_EQ(i.Type, ObjectType::Process);
    // The handle count is 0 because a new process has an empty table; its self handle arrives with
    // the start.
    EXPECT_EQ(i.Extra, (std::map<std::string, std::string>{
                           {"state", "running"}, {"threads", "0"}, {"handles", "0"}}));
    ProcessInfo v2 = infoV2(p);
    EXPECT_EQ(v2.Name, "sh");
    EXPECT_EQ(v2.State, "running");  // created shows as running
    EXPECT_EQ(v2.Prio, 16);
    EXPECT_EQ(v2.MemKB, 0);
    EXPECT_EQ(v2.CPUms, 0);
    EXPECT_TRUE(v2.Env.empty());

    ASSERT_EQ(call(kSysProcessStart, SyscallArgs{.H0 = p}).Status, Status::OK);
    EXPECT_EQ(info(kSysProcessInfo, p).Extra.at("handles"), "1");
    Handle self = p + 1;  // nothing else was granted between
    // Confirms that the computed number belongs to the new process before the test acts through
    // it; otherwise the exit below could stop another one.
    ASSERT_EQ(k->ProcKoid(self), info(kSysProcessInfo, p).Koid);
    // The code -1 travels as an unsigned U0, which is why the log line below shows 2^64 - 1.
    ASSERT_EQ(callAs(self, kSysProcessExit, SyscallArgs{.U0 = static_cast<uint64_t>(-1)}).Status,
              Status::OK);
    EXPECT_EQ(info(kSysProcessInfo, p).Extra.at("state"), "stopped");
    EXPECT_THAT(debugLog(),
                ::testing::HasSubstr("Process exited: sh (code=18446744073709551615)\n"));
    // A stopped process may be started again.
    EXPECT_EQ(call(kSysProcessStart, SyscallArgs{.H0 = p}).Status, Status::OK);
    EXPECT_EQ(call(kSysProcessStart, SyscallArgs{.H0 = p}).Status, Status::BadState);

    // The kill removes the process from the kernel's map, yet p still resolves in the calls below,
    // because the handle's entry refers to the object itself.
    ASSERT_EQ(call(kSysProcessKill, SyscallArgs{.H0 = p}).Status, Status::OK);
    EXPECT_EQ(info(kSysProcessInfo, p).Extra.at("state"), "stopped");
    EXPECT_THAT(debugLog(), ::testing::HasSubstr("Process killed: sh (koid="));
    // Killing again through the same handle still succeeds.
    EXPECT_EQ(call(kSysProcessKill, SyscallArgs{.H0 = p}).Status, Status::OK);
}

TEST_F(ProcessTest, PriorityIsClamped) {
    Handle p = create("p");
    struct Case {
        int64_t in;
        int64_t stored;
    };
    // The values lie below, on, inside and above the range 0 to 31. -5 is sent as 2^64 - 5 and
    // must be read as signed again to end at 0. Both the returned value and the stored one are
    // checked.
    for (Case c : {Case{99, 31}, Case{-5, 0}, Case{7, 7}, Case{0, 0}, Case{31, 31}}) {
        SyscallResult r =
            call(kSysProcessSetPriority, SyscallArgs{.H0 = p, .U0 = static_cast<uint64_t>(c.in)});
        ASSERT_EQ(r.Status, Status::OK);
        EXPECT_EQ(r.Value, static_cast<uint64_t>(c.stored)) << c.in;
        EXPECT_EQ(infoV2(p).Prio, c.stored);
    }
}

// The threads are made as "sh" and not as root, because the default name takes the caller's name
// and the length of the caller's thread list.
TEST_F(ProcessTest, ThreadNamesAndStates) {
    Handle sh = create("sh");
    ASSERT_EQ(call(kSysProcessStart, SyscallArgs{.H0 = sh}).Status, Status::OK);
    Handle shSelf = sh + 1;
    SyscallResult t0 = callAs(shSelf, kSysThreadCreate);
    SyscallResult t1 =
        callAs(shSelf, kSysThreadCreate, SyscallArgs{.U0 = static_cast<uint64_t>(-3)});
    SyscallResult named = callAs(shSelf, kSysThreadCreate, SyscallArgs{.Str = "worker"});
    ASSERT_EQ(t0.Status, Status::OK);
    // The thread handles live in the table of "sh", so the lookup has to be made as that process.
    auto nameOf = [&](Handle h) {
        return callAs(shSelf, kSysObjectInfo, SyscallArgs{.H0 = h}).Info->Name;
    };
    EXPECT_EQ(nameOf(t0.H0), "sh:t0");
    EXPECT_EQ(nameOf(t1.H0), "sh:t1");
    EXPECT_EQ(nameOf(named.H0), "worker");
    EXPECT_EQ(infoV2(sh).Threads, 3);

    // ready -> suspended -> running -> suspended; resume of a running one is -2; dead is final.
    Handle t = t0.H0;
    struct Step {
        int64_t number;
        int status;
    };
    // The steps run on one thread and depend on their order. It starts Ready, so the first resume
    // gives -2. A second suspend succeeds, a second resume does not, and after the exit only
    // another exit is accepted.
    const Step steps[] = {{kSysThreadResume, -2}, {kSysThreadSuspend, 0},  {kSysThreadSuspend, 0},
                          {kSysThreadResume, 0},  {kSysThreadResume, -2},  {kSysThreadSuspend, 0},
                          {kSysThreadExit, 0},    {kSysThreadSuspend, -2}, {kSysThreadResume, -2},
                          {kSysThreadExit, 0}};
    for (const Step& s : steps)
        EXPECT_EQ(callAs(shSelf, s.number, SyscallArgs{.H0 = t}).Status.Code(), s.status)
            << "call " << s.number;
    EXPECT_THAT(debugLog(), ::testing::HasSubstr("Thread suspended: sh:t0\n"));
    EXPECT_THAT(debugLog(), ::testing::HasSubstr("Thread resumed: sh:t0\n"));
}

TEST_F(ProcessTest, StartMovesHandlesAndTheirOwnership) {
    Handle target = create("svc");
    Handle a = call(kSysHandleDup, SyscallArgs{.H0 = root}).H0;
    // This must stay the last grant before the start, as the target's new numbers are counted from
    // b.
    Handle b = call(kSysThreadCreate, SyscallArgs{.Str = "boot-thread"}).H0;
    Koid rootKoid = k->ProcKoid(root);
    Koid targetKoid = info(kSysObjectInfo, target).Koid;

    SyscallResult r = call(kSysProcessStart, SyscallArgs{.H0 = target, .Hdls = {a, b}});
    ASSERT_EQ(r.Status, Status::OK);
    EXPECT_EQ(r.H0, target);
    EXPECT_EQ(r.Value, targetKoid);
    // The moved handles left the caller and no longer identify it.
    EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = a}).Status, Status::BadHandle);
    EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = b}).Status, Status::BadHandle);
    // 0 means that no process holds the number any more, and so the number is also refused as a
    // caller below.
    EXPECT_EQ(k->ProcKoid(a), 0u);
    EXPECT_EQ(k->Syscall(a, kSysClockMono, {}).Status, Status::BadHandle);
    // The target's new numbers rise: bootstrap handles in order, then its self handle.
    EXPECT_EQ(info(kSysProcessInfo, target).Extra.at("handles"), "3");
    // No channel was passed, so the bootstrap handles take the first two new numbers and the self
    // handle the third.
    Handle movedA = b + 1, movedB = b + 2, self = b + 3;
    for (Handle h : {movedA, movedB, self}) EXPECT_EQ(k->ProcKoid(h), targetKoid) << h;
    // Holder and object differ here: ProcKoid of movedA gives the target, which now holds the
    // handle, while the object it names is still the root process.
    EXPECT_EQ(callAs(movedA, kSysObjectInfo, SyscallArgs{.H0 = movedA}).Info->Koid, rootKoid);
    SyscallResult thr = callAs(movedA, kSysObjectInfo, SyscallArgs{.H0 = movedB});
    EXPECT_EQ(thr.Info->Name, "boot-thread");
    // The full rights of the thread handle came through the move unchanged.
    EXPECT_EQ(Bits(thr.Info->Rights), 0x1FEu);
    EXPECT_EQ(callAs(self, kSysObjectInfo, SyscallArgs{.H0 = self}).Info->Koid, targetKoid);
    EXPECT_THAT(debugLog(),
                ::testing::HasSubstr("Process started: svc (koid=" + std::to_string(targetKoid) +
                                     ", bootstrap_handles=2)\n"));
}

// Gives the start one reason to fail at a time and checks after each that neither the caller's
// handle nor the target has changed.
TEST_F(ProcessTest, FailedStartMovesNothing) {
    Handle target = create("svc");
    Handle a = call(kSysHandleDup, SyscallArgs{.H0 = root}).H0;
    // Lacks only what matters here, RightTransfer; the handle itself is live and resolves.
    Handle noTransfer = KernelTestPeer::grant(*k, root, root, RightRead | RightDuplicate);
    Handle running = create("running");
    ASSERT_EQ(call(kSysProcessStart, SyscallArgs{.H0 = running}).Status, Status::OK);
    struct Case {
        const char* what;
        SyscallArgs args;
        int status;
    };
    // In the lists with a bad entry, the good handle a comes first. A start that moved handles
    // while still checking them would have lost a by the time it met the bad one. In the channel
    // case a is a process handle, so its type is what fails.
    const Case cases[] = {
        {"running target", SyscallArgs{.H0 = running, .Hdls = {a}}, -2},
        {"missing bootstrap", SyscallArgs{.H0 = target, .Hdls = {a, 777777}}, -1},
        {"bootstrap without transfer", SyscallArgs{.H0 = target, .Hdls = {a, noTransfer}}, -6},
        {"channel that is not one", SyscallArgs{.H0 = target, .H1 = a, .Hdls = {}}, -1},
        {"handle named twice", SyscallArgs{.H0 = target, .Hdls = {a, a}}, -3},
    };
    for (const Case& c : cases) {
        SyscallResult r = call(kSysProcessStart, c.args);
        EXPECT_EQ(r.Status.Code(), c.status) << c.what;
        // The handle still belongs to root, and the next check shows that it still resolves there.
        EXPECT_EQ(k->ProcKoid(a), k->ProcKoid(root)) << c.what;
        EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = a}).Status, Status::OK) << c.what;
        EXPECT_EQ(info(kSysProcessInfo, target).Extra.at("handles"), "0") << c.what;
        // A created process also reads "running", so this line alone cannot tell that the start
        // failed. The handle count of 0 above does, since a start would have added a self handle.
        EXPECT_EQ(info(kSysProcessInfo, target).Extra.at("state"), "running") << c.what;  // state 0
    }
    EXPECT_EQ(infoV2(target).Handles, 0);
}

// Job rows use the fields of a process record for other counts: Threads holds the direct child
// jobs, and Handles the processes in the job and below it.
TEST_F(ProcessTest, JobInfoAndList) {
    // Right after Boot: the root job alone.
    SyscallResult list = call(kSysJobList);
    ASSERT_EQ(list.Status, Status::OK);
    ASSERT_EQ(list.Procs.size(), 1u);
    EXPECT_EQ(list.Procs[0].Koid, k->RootJobKoid());
    EXPECT_EQ(list.Procs[0].Name, "root");
    EXPECT_EQ(list.Procs[0].State, "active");
    EXPECT_EQ(list.Procs[0].Threads, 0);
    EXPECT_EQ(list.Procs[0].Handles, 0);

    Handle a = newJob(0);
    Handle a1 = newJob(a, "a1");
    Handle b = newJob(root, "b");  // not a job handle: the root job
    Handle a2 = newJob(a, "a2");
    create("p1", a1);
    create("p2", a1);
    create("p3", a);
    create("p4");  // root job
    EXPECT_EQ(info(kSysObjectInfo, a).Name, "job");

    list = call(kSysJobList);
    std::vector<std::string> names;
    for (const ProcessInfo& row : list.Procs) names.push_back(row.Name);
    // Each job is followed by what lies below it before its next sibling comes, so a2 stands
    // before b although b was made first.
    EXPECT_EQ(names, (std::vector<std::string>{"root", "job", "a1", "a2", "b"}));
    // p1 to p4 make 4. The root process belongs to no job and is not counted.
    EXPECT_EQ(list.Procs[0].Handles, 4);  // processes in the job and below
    EXPECT_EQ(list.Procs[0].Threads, 2);  // direct child jobs
    // p3 in the job itself, and p1 and p2 in a1 below it.
    EXPECT_EQ(list.Procs[1].Handles, 3);
    EXPECT_EQ(list.Procs[1].Threads, 2);
    EXPECT_EQ(list.Procs[2].Handles, 2);
    EXPECT_EQ(list.Procs[4].Handles, 0);

    ObjectInfo ia = info(kSysJobInfo, a);
    EXPECT_EQ(ia.Type, ObjectType::Job);
    // Unlike sysProcessInfo, the job call does not report the rights of the handle used.
    EXPECT_EQ(Bits(ia.Rights), 0u);
    EXPECT_EQ(ia.Extra, (std::map<std::string, std::string>{
                            {"state", "active"}, {"children", "2"}, {"processes", "3"}}));
    (void)a2;
    (void)b;
}

TEST_F(ProcessTest, JobKillStopsRunningProcessesBelow) {
    Handle j = newJob(0);
    Handle child = newJob(j);
    Handle created = create("created", j);
    Handle run1 = create("run1", j);
    Handle run2 = create("run2", child);
    for (Handle p : {run1, run2})
        ASSERT_EQ(call(kSysProcessStart, SyscallArgs{.H0 = p}).Status, Status::OK);

    // The job holds a process that was never started. The kill finds nothing running and returns
    // 0, but the job is marked killed all the same.
    Handle idle = newJob(0);
    create("idle-p", idle);
    SyscallResult none = call(kSysJobKill, SyscallArgs{.H0 = idle});
    EXPECT_EQ(none.Value, 0u);
    EXPECT_EQ(info(kSysJobInfo, idle).Extra.at("state"), "killed");

    SyscallResult r = call(kSysJobKill, SyscallArgs{.H0 = j});
    ASSERT_EQ(r.Status, Status::OK);
    // run1 in the job and run2 in its child; "created" was never started and is not counted.
    EXPECT_EQ(r.Value, 2u);
    EXPECT_EQ(info(kSysProcessInfo, run1).Extra.at("state"), "stopped");
    EXPECT_EQ(info(kSysProcessInfo, run2).Extra.at("state"), "stopped");
    // This process was left in its created state, which reads as "running"; a stopped one would
    // read "stopped".
    EXPECT_EQ(info(kSysProcessInfo, created).Extra.at("state"), "running");
    EXPECT_EQ(info(kSysJobInfo, child).Extra.at("state"), "killed");
    // A killed job still takes new processes and jobs.
    create("late", j);
    // There is no separate check here, because create and newJob each expect Status::OK
    // themselves.
    newJob(j);
}

// The jobs form one chain, grand, parent, leaf, below, so a policy can be set above the job that
// is asked to create.
TEST_F(ProcessTest, PolicyDenyAndKill) {
    Handle grand = newJob(0, "grand");
    Handle parent = newJob(grand, "parent");
    Handle leaf = newJob(parent, "leaf");
    Handle below = newJob(leaf, "below");

    // Deny on the parent refuses creation below it, not beside it.
    ASSERT_EQ(setPolicy(parent, R"([{"cond":0,"action":1}])"), Status::OK);
    // The leaf has no policy of its own; the refusal comes from its parent. A deny leaves the job
    // active, as the next line shows.
    EXPECT_EQ(call(kSysProcessCreate, SyscallArgs{.H0 = leaf}).Status, Status::AccessDenied);
    EXPECT_EQ(info(kSysJobInfo, leaf).Extra.at("state"), "active");
    EXPECT_EQ(call(kSysProcessCreate, SyscallArgs{.H0 = grand}).Status, Status::OK);

    // Kill on the grandparent and deny on the parent: the larger wins and the job asked to
    // create is killed (with everything below it), not the grandparent.
    ASSERT_EQ(setPolicy(grand, R"([{"cond":0,"action":2}])"), Status::OK);
    // Along the chain the actions are 2 for grand, 1 for parent and 0 for leaf, so 2, the kill,
    // applies. The caller gets the same -6 as for a deny; only the job states tell the two apart.
    EXPECT_EQ(call(kSysProcessCreate, SyscallArgs{.H0 = leaf}).Status, Status::AccessDenied);
    EXPECT_EQ(info(kSysJobInfo, leaf).Extra.at("state"), "killed");
    EXPECT_EQ(info(kSysJobInfo, below).Extra.at("state"), "killed");
    EXPECT_EQ(info(kSysJobInfo, parent).Extra.at("state"), "active");
    EXPECT_EQ(info(kSysJobInfo, grand).Extra.at("state"), "active");
    // Both refused calls left no process behind in the job.
    EXPECT_EQ(info(kSysJobInfo, leaf).Extra.at("processes"), "0");

    // Other conditions do not govern processes.
    Handle other = newJob(0);
    // Conditions 1 and 2 rule on memory objects and channels, so creating a process is still
    // allowed.
    ASSERT_EQ(setPolicy(other, R"([{"cond":1,"action":1},{"cond":2,"action":2}])"), Status::OK);
    EXPECT_EQ(call(kSysProcessCreate, SyscallArgs{.H0 = other}).Status, Status::OK);
}

// Checks the status of each policy text and also what it left behind, because a refused list may
// still have taken effect in part. Entries are applied in order: in the third case the deny for
// condition 0 stands although condition 5 then gives -3. A text that does not have the right shape
// is refused before any entry is applied.
TEST_F(ProcessTest, PolicyArrays) {
    struct Case {
        const char* json;
        int status;
        bool deniesAfter;  // whether process creation is refused afterwards
    };
    const Case cases[] = {
        {"[]", 0, false},
        {R"([{"cond":0,"action":1}])", 0, true},
        {R"([{"cond":0,"action":1},{"cond":5,"action":1}])", -3, true},  // partial
        {R"([{"cond":0,"action":3}])", -3, false},
        {R"([{"cond":-1,"action":1}])", -3, false},
        {R"([{"cond":0,"action":-1}])", -3, false},
        {R"([{"cond":1,"action":1},{"cond":0,"action":1}])", 0, true},
        {R"([{"action":1}])", 0, true},  // a missing cond is 0
        {R"({"cond":0,"action":1})", -3, false},
        {R"([{"cond":0,"action":1},7])", -3, false},  // not such an array: nothing applied
        {R"([{"cond":"0","action":1}])", -3, false},
        {R"([{"cond":0,"action":1.5}])", -3, false},
        {R"([{"cond":0,"action":1}])"
         "garbage",
         -3, false},
        {"", -3, false},
    };
    for (const Case& c : cases) {
        // A new job for each case keeps the policy of one case from reaching the next.
        Handle j = newJob(0);
        EXPECT_EQ(setPolicy(j, c.json).Code(), c.status) << c.json;
        // Creating a process serves as the probe: -6 shows that the deny is in force, 0 that it is
        // not.
        EXPECT_EQ(call(kSysProcessCreate, SyscallArgs{.H0 = j}).Status.Code(),
                  c.deniesAfter ? -6 : 0)
            << c.json;
    }
}

}  // namespace
}  // namespace zelko::kernel
