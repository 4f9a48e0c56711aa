/*
 * Drives a booted kernel through its system calls and checks what the process list and the object
 * snapshot report, partly as structures and partly as exact JSON text. The fixture's helpers
 * create processes, look up koids and render a snapshot. The expected counts build on the boot
 * state, in which the root process holds two handles, one to itself and one to the log, so each
 * test adds its own objects to that base. The last test needs no kernel and checks only the JSON
 * form of ProcessInfo.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/fmt.h"
#include "core/kernel/kernel_testing.h"
#include "core/kernel/snapshot.h"

namespace zelko::kernel {
namespace {

using base::Sprintf;

class SnapshotTest : public BootedKernelTest {
  protected:
    // Takes the snapshot through SyscallRead, where the other tests use call, so both ways into
    // the kernel are exercised. A null Snap gives an empty string, which fails the caller's
    // comparison instead of being dereferenced.
    std::string snapshotJSON() {
        SyscallResult r = k->SyscallRead(root, kSysObjectSnapshot, {});
        EXPECT_EQ(r.Status, Status::OK);
        EXPECT_NE(r.Snap, nullptr);
        return r.Snap ? MUST(base::json::Marshal(*r.Snap)) : "";
    }
    Handle create(std::string name) {
        SyscallResult r = call(kSysProcessCreate, SyscallArgs{.Str = std::move(name)});
        EXPECT_EQ(r.Status, Status::OK);
        return r.H0;
    }
    // Gives 0 when the call returns no Info, so a bad handle shows up as a mismatch in the
    // caller's expectation.
    Koid koidOf(Handle h) {
        SyscallResult r = call(kSysObjectInfo, SyscallArgs{.H0 = h});
        return r.Info ? r.Info->Koid : 0;
    }
};

TEST_F(SnapshotTest, FreshKernelInJSON) {
    // Koids and handle numbers are read from the running kernel and formatted into the expected
    // text, so the test does not depend on their values. It does depend on the log's handle
    // directly following root.
    Koid self = k->ProcKoid(root);
    Koid log = koidOf(root + 1);
    // The root process appears in Processes and again through its own handle, yet "process" is 1
    // and Objects is 2: both sightings share one koid.
    EXPECT_EQ(snapshotJSON(),
              Sprintf("{\"Processes\":[{\"koid\":%d,\"name\":\"root\",\"state\":\"running\","
                      "\"threads\":0,\"handles\":2,\"mem_kb\":0,\"HandleList\":["
                      "{\"Handle\":%d,\"Koid\":%d,\"Type\":\"process\",\"Name\":\"root\","
                      "\"Rights\":510},{\"Handle\":%d,\"Koid\":%d,\"Type\":\"log\","
                      "\"Name\":\"klog\",\"Rights\":6}]}],\"ByType\":{\"log\":1,"
                      "\"process\":1},\"Objects\":2}",
                      self, root, self, root + 1, log));
    // The same through the write side.
    SyscallResult r = call(kSysObjectSnapshot);
    ASSERT_NE(r.Snap, nullptr);
    // The text must match byte for byte, which holds only because taking a snapshot creates no
    // object or handle that the next one would show.
    EXPECT_EQ(MUST(base::json::Marshal(*r.Snap)), snapshotJSON());
}

TEST_F(SnapshotTest, CountsDistinctObjectsOfLiveProcesses) {
    Handle a = create("a");
    Handle again = call(kSysHandleDup, SyscallArgs{.H0 = a}).H0;  // a second handle to one process
    Handle job1 = call(kSysJobCreate, SyscallArgs{.Str = "j1"}).H0;
    // Neither this handle nor the duplicate below is kept; both stay open in root's table, which
    // is what the snapshot has to show.
    call(kSysJobCreate, SyscallArgs{.Str = "j2"});
    call(kSysHandleDup, SyscallArgs{.H0 = job1});
    ASSERT_NE(again, 0);

    SyscallResult r = call(kSysObjectSnapshot);
    ASSERT_NE(r.Snap, nullptr);
    const KernelSnapshot& s = *r.Snap;
    ASSERT_EQ(s.Processes.size(), 2u);  // root and a, by koid
    EXPECT_EQ(s.Processes[0].Info.Name, "root");
    EXPECT_EQ(s.Processes[1].Info.Name, "a");
    // A process made by kSysProcessCreate is not started: no handles, shown running.
    EXPECT_EQ(s.Processes[1].Info.State, "running");
    EXPECT_TRUE(s.Processes[1].HandleList.empty());
    // An empty handle list is written as null, not as [], because of EmptyAsNull on the field.
    EXPECT_THAT(MUST(base::json::Marshal(s.Processes[1])),
                ::testing::EndsWith("\"HandleList\":null}"));
    const auto& list = s.Processes[0].HandleList;
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const auto& x, const auto& y) { return x.Handle < y.Handle; }));
    EXPECT_EQ(list.size(), 7u);  // self, log, a twice, j1 twice, j2
    EXPECT_EQ(s.ByType, (std::map<std::string, int64_t>{{"job", 2}, {"log", 1}, {"process", 2}}));
    // Seven handles name five objects: root, a, the log, j1 and j2. The duplicates of a and j1 add
    // handles but no koid.
    EXPECT_EQ(s.Objects, 5);
}

TEST_F(SnapshotTest, TwoHandlesToOneEndpointCountOnce) {
    // A channel has two ends, and each is an object with its own koid. Duplicating end 0 therefore
    // leaves "channel" at 2, and with the root process and the log the total is 4.
    SyscallResult ch = call(kSysChannelCreate);
    ASSERT_EQ(ch.Status, Status::OK);
    ASSERT_EQ(call(kSysHandleDup, SyscallArgs{.H0 = ch.H0}).Status, Status::OK);
    SyscallResult r = call(kSysObjectSnapshot);
    ASSERT_NE(r.Snap, nullptr);
    EXPECT_EQ(r.Snap->ByType.at("channel"), 2);
    EXPECT_EQ(r.Snap->Processes[0].HandleList.size(), 5u);  // self, log, end 0 twice, end 1
    EXPECT_EQ(r.Snap->Objects, 4);
}

TEST_F(SnapshotTest, KilledProcessLeavesTheListButStaysCountedThroughHandles) {
    Handle a = create("victim");
    // Root's handle outlives the kill, so the object still exists and can be reached although the
    // process is no longer listed.
    ASSERT_EQ(call(kSysProcessKill, SyscallArgs{.H0 = a}).Status, Status::OK);

    SyscallResult list = call(kSysProcessList);
    ASSERT_EQ(list.Status, Status::OK);
    ASSERT_EQ(list.Procs.size(), 1u);
    EXPECT_EQ(list.Procs[0].Name, "root");

    SyscallResult r = call(kSysObjectSnapshot);
    ASSERT_EQ(r.Snap->Processes.size(), 1u);
    const auto& handles = r.Snap->Processes[0].HandleList;
    EXPECT_TRUE(std::any_of(handles.begin(), handles.end(),
                            [](const HandleInfo& h) { return h.Name == "victim"; }));
    // Root is counted from the process list and the victim through root's handle, so this is 2
    // while Processes holds one entry.
    EXPECT_EQ(r.Snap->ByType.at("process"), 2);
}

TEST_F(SnapshotTest, ProcessListReportsOnlyTheBriefFields) {
    Handle a = create("worker");
    ASSERT_EQ(call(kSysProcessStart, SyscallArgs{.H0 = a}).Status, Status::OK);
    // A nonzero priority makes the check below meaningful: a Prio of 0 then shows that the list
    // leaves the field out, not that it was never set.
    ASSERT_EQ(call(kSysProcessSetPriority, SyscallArgs{.H0 = a, .U0 = 3}).Status, Status::OK);
    SyscallResult r = call(kSysProcessList);
    ASSERT_EQ(r.Status, Status::OK);
    auto it = std::find_if(r.Procs.begin(), r.Procs.end(),
                           [](const ProcessInfo& p) { return p.Name == "worker"; });
    ASSERT_NE(it, r.Procs.end());
    EXPECT_EQ(it->State, "running");
    EXPECT_EQ(it->Handles, 1);  // its handle to itself
    EXPECT_EQ(it->Prio, 0);     // not part of the list
    // The keys prio, cpu_ms, args and env are missing altogether, since fields left empty are not
    // written.
    EXPECT_EQ(MUST(base::json::Marshal(*it)),
              Sprintf("{\"koid\":%d,\"name\":\"worker\",\"state\":\"running\",\"threads\":0,"
                      "\"handles\":1,\"mem_kb\":0}",
                      it->Koid));
}

TEST(ProcessInfoTest, JSONLeavesOutEmptyOptionalFields) {
    // Every optional field is filled here, so each key must appear. Env is given with b before a,
    // and the output has them in key order.
    ProcessInfo p{.Koid = 9,
                  .Name = "sh",
                  .State = "stopped",
                  .Threads = 2,
                  .Handles = 3,
                  .MemKB = 64,
                  .Prio = 16,
                  .CPUms = 5,
                  .Args = {"-c", "ls"},
                  .Env = {{"b", "2"}, {"a", "1"}}};
    EXPECT_EQ(MUST(base::json::Marshal(p)),
              "{\"koid\":9,\"name\":\"sh\",\"state\":\"stopped\",\"threads\":2,\"handles\":3,"
              "\"mem_kb\":64,\"prio\":16,\"cpu_ms\":5,\"args\":[\"-c\",\"ls\"],"
              "\"env\":{\"a\":\"1\",\"b\":\"2\"}}");
    // The text is read back to show that the names used for writing are also understood when
    // parsing.
    auto back = base::json::Unmarshal<ProcessInfo>(MUST(base::json::Marshal(p)));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->Env.at("a"), "1");
    EXPECT_EQ(back->Args.size(), 2u);
}

}  // namespace
}  // namespace zelko::kernel
