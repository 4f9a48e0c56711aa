/*
 * Checks a booted kernel from outside, through Syscall, SyscallRead and the few public getters,
 * and checks the handle table on its own. Two counters are shared by the whole program, one for
 * koids and one for handles, so exact first values can be seen just once. A test environment
 * captures them before the tests run, and BootTest compares them afterwards. The other kernel
 * tests work relative to the fixture's root handle, with the log's handle at root + 1. One test
 * moves the program-wide handle counter and must put it back for the tests that follow.
 */
#include "core/kernel/kernel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/kernel/kernel_testing.h"

namespace zelko::kernel {
namespace {

// The first Boot of the program, taken before any test runs.
struct FirstBoot {
    Koid rootJob = 0;
    Handle self = 0;
    ObjectInfo selfInfo;
    ObjectInfo logInfo;
};
// Filled once by the environment's SetUp and only read after that. The values are copies, because
// the kernel they came from is gone when SetUp returns.
FirstBoot firstBoot;

class FirstBootEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        BootResult b = Boot();
        firstBoot.rootJob = b.kernel->RootJobKoid();
        firstBoot.self = b.root;
        auto self = b.kernel->Syscall(b.root, kSysObjectInfo, SyscallArgs{.H0 = b.root});
        // Boot grants the root process its self handle first and the log second, so with nothing
        // else drawing from the counter the log is at b.root + 1. Swapping those grants in Boot
        // would break this and every root + 1 below.
        auto log = b.kernel->Syscall(b.root, kSysObjectInfo, SyscallArgs{.H0 = b.root + 1});
        // Info is null when a call fails. The defaults then stay in place and the BootTest
        // comparisons fail, instead of SetUp crashing.
        if (self.Info) firstBoot.selfInfo = *self.Info;
        if (log.Info) firstBoot.logInfo = *log.Info;
    }
};
// The variable exists so that its initializer registers the environment before main runs the
// tests. GoogleTest takes ownership and deletes the object, so nothing here may delete it.
const auto* const kFirstBootEnv = ::testing::AddGlobalTestEnvironment(new FirstBootEnvironment);

class KernelTest : public BootedKernelTest {
  protected:
    // Drops the status: a refused duplicate shows up as 0, which is never a granted handle.
    Handle dup(Handle h) { return call(kSysHandleDup, SyscallArgs{.H0 = h}).H0; }
};

// The koids follow the order in which Boot makes its objects: root job 1, log 2, root process 3.
// The handle counter starts at 0 and nextHandle returns the old value plus one, so the first
// handle is 1.
TEST(BootTest, FirstBootOfTheProgram) {
    EXPECT_EQ(firstBoot.rootJob, 1u);
    EXPECT_EQ(firstBoot.self, 1);
    EXPECT_EQ(firstBoot.selfInfo.Koid, 3u);
    EXPECT_EQ(firstBoot.selfInfo.Type, ObjectType::Process);
    EXPECT_EQ(firstBoot.selfInfo.Name, "root");
    EXPECT_EQ(Bits(firstBoot.selfInfo.Rights), 0x1FEu);
    EXPECT_EQ(firstBoot.logInfo.Koid, 2u);
    EXPECT_EQ(firstBoot.logInfo.Type, ObjectType::Log);
    EXPECT_EQ(firstBoot.logInfo.Name, "klog");
    // 0x06 is read and write, the two rights Boot grants on the log. The duplicate right is
    // absent, which a later case relies on.
    EXPECT_EQ(Bits(firstBoot.logInfo.Rights), 0x06u);
}

TEST(BootTest, LaterBootsContinueBothCounters) {
    BootResult a = Boot();
    BootResult b = Boot();
    // root job, log, root process: three koids per boot; self and log handle per boot.
    EXPECT_EQ(b.kernel->RootJobKoid(), a.kernel->RootJobKoid() + 3);
    // Kernel a took a.root and a.root + 1, so the next free value is at least a.root + 2.
    EXPECT_GT(b.root, a.root + 1);
    EXPECT_EQ(a.kernel->ProcKoid(a.root), a.kernel->RootJobKoid() + 2);
    EXPECT_EQ(b.kernel->ProcKoid(b.root), b.kernel->RootJobKoid() + 2);
    // Each kernel knows only its own handles.
    EXPECT_EQ(a.kernel->ProcKoid(b.root), 0u);
    EXPECT_EQ(b.kernel->Syscall(a.root, kSysObjectInfo, SyscallArgs{.H0 = a.root}).Status,
              Status::BadHandle);
}

TEST(BootTest, BootLogsThreeKernelEntries) {
    BootResult b = Boot();
    std::string text = b.kernel->kernelLog().format(0);
    EXPECT_THAT(
        text, ::testing::HasSubstr("INFO  kernel       ZelkoKernel booting (capability-based)\n"));
    EXPECT_THAT(text, ::testing::HasSubstr(
                          "INFO  kernel       Capability-based object model initialized\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("INFO  kernel       Root process created (koid=" +
                                           std::to_string(b.kernel->ProcKoid(b.root)) +
                                           ", handle=" + std::to_string(b.root) + ")\n"));
    // An exact count, so another message logged during Boot needs a change here too.
    EXPECT_EQ(b.kernel->kernelLog().size(), 3u);
}

TEST_F(KernelTest, EntryRefusesNumbersWithoutHandlers) {
    // The number is cast to unsigned before the range check, so -1 becomes 2^64 - 1 and one
    // comparison refuses both ends. 159 is the last slot, in range but without a handler; 160 is
    // the first number past the table.
    for (int64_t n : {int64_t{0}, int64_t{4}, int64_t{5}, int64_t{6}, int64_t{7}, int64_t{8},
                      int64_t{9}, int64_t{130}, int64_t{159}, int64_t{160}, int64_t{161},
                      int64_t{-1}, int64_t{-160}, INT64_MIN, INT64_MAX}) {
        SyscallResult r = call(n);
        EXPECT_EQ(r.Status.Code(), -8) << "call " << n;
    }
    // Checked before the caller: an unknown number with a bad caller still gives -8.
    EXPECT_EQ(k->Syscall(0, 4, {}).Status.Code(), -8);
}

TEST_F(KernelTest, EntryRefusesCallersThatNameNoProcess) {
    Handle closed = dup(root);
    ASSERT_EQ(call(kSysHandleClose, SyscallArgs{.H0 = closed}).Status, Status::OK);
    // The clock call has a handler, so -1 can only come from the caller lookup. The last entry was
    // a good handle until it was closed, which also took it out of the owner index.
    for (Handle caller : {Handle{0}, Handle{-1}, Handle{-5000}, Handle{2000000000}, closed}) {
        EXPECT_EQ(k->Syscall(caller, kSysClockMono, {}).Status.Code(), -1) << "caller " << caller;
        EXPECT_EQ(k->SyscallRead(caller, kSysClockMono, {}).Status.Code(), -1)
            << "caller " << caller;
    }
}

TEST_F(KernelTest, AnyOwnedHandleIdentifiesTheCaller) {
    // The caller is found through the owner index alone. Which object the handle names and which
    // rights it carries play no part, so the log's handle serves as well as the self handle.
    Handle logHandle = root + 1;
    SyscallResult r = k->Syscall(logHandle, kSysObjectInfo, SyscallArgs{.H0 = root});
    ASSERT_EQ(r.Status, Status::OK);
    EXPECT_EQ(r.Info->Name, "root");
    EXPECT_EQ(k->ProcKoid(logHandle), k->ProcKoid(root));
}

TEST_F(KernelTest, CallTableIsDataInNumberOrder) {
    // The 58 calls of the model.
    const std::vector<int> want = {1,   2,   3,   10,  11,  12,  13,  14,  15,  20,  21,  30,
                                   31,  32,  40,  41,  42,  50,  51,  52,  53,  54,  55,  56,
                                   60,  61,  62,  70,  71,  72,  80,  81,  90,  91,  100, 101,
                                   102, 103, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119,
                                   120, 121, 122, 123, 124, 125, 126, 127, 128, 129};
    std::vector<int> got;
    std::set<std::string_view> names;
    for (const SyscallEntry& e : Kernel::CallTable()) {
        got.push_back(e.number);
        EXPECT_TRUE(e.name.starts_with("sys")) << e.name;
        EXPECT_NE(e.handler, nullptr) << e.name;
        names.insert(e.name);
    }
    EXPECT_EQ(got, want);
    // The set drops repeats, so equal sizes mean that no two rows share a name.
    EXPECT_EQ(names.size(), want.size());
    // Every slot of the table answers; every other slot gives -8.
    for (int n = 0; n < Kernel::kSyscallSlots; ++n) {
        bool listed = std::find(want.begin(), want.end(), n) != want.end();
        // -7 is never granted, so a listed call may well be refused, but not with -8, which is
        // kept for slots without a handler.
        SyscallResult r = call(n, SyscallArgs{.H0 = -7});
        EXPECT_EQ(r.Status.Code() == -8, !listed) << "call " << n;
    }
}

TEST_F(KernelTest, HandleCallsCheckHandlesAndRights) {
    Handle logHandle = root + 1;
    struct Case {
        const char* what;
        int64_t number;
        Handle h0;
        int status;
    };
    const Case cases[] = {
        {"close missing", kSysHandleClose, 999999, -1},
        {"close zero", kSysHandleClose, 0, -1},
        {"dup missing", kSysHandleDup, 999999, -1},
        {"dup without duplicate right", kSysHandleDup, logHandle, -6},
        {"info missing", kSysObjectInfo, -3, -1},
        {"dup full rights", kSysHandleDup, root, 0},
        {"info of log", kSysObjectInfo, logHandle, 0},
    };
    for (const Case& c : cases) {
        SyscallResult r = call(c.number, SyscallArgs{.H0 = c.h0});
        EXPECT_EQ(r.Status.Code(), c.status) << c.what;
        if (c.status != 0) {
            // A failed call carries the status only.
            EXPECT_EQ(r.H0, 0) << c.what;
            EXPECT_EQ(r.Info, nullptr) << c.what;
            EXPECT_EQ(r.Value, 0u) << c.what;
        }
    }
}

TEST_F(KernelTest, DuplicateKeepsRightsAndObject) {
    Handle d = dup(root);
    ASSERT_GT(d, root + 1);
    SyscallResult info = call(kSysObjectInfo, SyscallArgs{.H0 = d});
    ASSERT_EQ(info.Status, Status::OK);
    EXPECT_EQ(Bits(info.Info->Rights), 0x1FEu);
    EXPECT_EQ(info.Info->Koid, k->ProcKoid(root));
    EXPECT_TRUE(info.Info->Extra.empty());

    Handle narrow = KernelTestPeer::grant(*k, root, root, RightDuplicate | RightRead);
    Handle narrowDup = dup(narrow);
    ASSERT_NE(narrowDup, 0);
    // Read is 0x02 and duplicate is 0x10, together 0x12. The copy takes the rights of the handle
    // it was made from, not the full set of the process's self handle.
    EXPECT_EQ(Bits(call(kSysObjectInfo, SyscallArgs{.H0 = narrowDup}).Info->Rights), 0x12u);
}

TEST_F(KernelTest, CloseRemovesOnlyTheEntry) {
    Handle d = dup(root);
    ASSERT_EQ(call(kSysHandleClose, SyscallArgs{.H0 = d}).Status, Status::OK);
    // The first close removed the handle from both the process's table and the owner index. The
    // repeated close and the info call look for it as an argument, while ProcKoid asks the index.
    EXPECT_EQ(call(kSysHandleClose, SyscallArgs{.H0 = d}).Status, Status::BadHandle);
    EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = d}).Status, Status::BadHandle);
    EXPECT_EQ(k->ProcKoid(d), 0u);
    // The object and its other handles keep working.
    EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = root}).Status, Status::OK);
}

TEST_F(KernelTest, HandleValuesNeverRepeatAcrossKernels) {
    std::set<Handle> seen = {root, root + 1};
    BootResult other = Boot();
    // A fatal ASSERT inside the lambda returns from the lambda only; the test itself goes on.
    auto note = [&](Handle h) {
        ASSERT_GT(h, 0);
        EXPECT_TRUE(seen.insert(h).second) << "handle " << h << " reused";
    };
    note(other.root);
    note(other.root + 1);
    // Alternating between two kernels would expose a counter kept per kernel, since both would
    // then hand out the same numbers.
    for (int i = 0; i < 200; ++i) {
        Handle a = dup(root);
        Handle b =
            other.kernel->Syscall(other.root, kSysHandleDup, SyscallArgs{.H0 = other.root}).H0;
        note(a);
        note(b);
        // Closing frees nothing for reuse.
        ASSERT_EQ(call(kSysHandleClose, SyscallArgs{.H0 = a}).Status, Status::OK);
        ASSERT_EQ(other.kernel->Syscall(other.root, kSysHandleClose, SyscallArgs{.H0 = b}).Status,
                  Status::OK);
    }
}

TEST_F(KernelTest, OwnerIndexFreesPagesOfClosedHandles) {
    size_t before = k->ownerIndexPages();
    std::vector<Handle> held;
    for (size_t i = 0; i < 3 * ownerIndex::kPageSize; ++i) held.push_back(dup(root));
    // The new handles are consecutive. If they start on a page boundary they fill three new pages;
    // if they start inside a page they reach into four, of which the first may already be counted
    // in `before`.
    EXPECT_GE(k->ownerIndexPages(), before + 3);
    for (Handle h : held) ASSERT_EQ(call(kSysHandleClose, SyscallArgs{.H0 = h}).Status, Status::OK);
    // Only the pages of the handles still live remain, and the page new handles land on.
    EXPECT_LE(k->ownerIndexPages(), before + 1);
    EXPECT_EQ(k->ProcKoid(held.front()), 0u);
    EXPECT_EQ(k->ProcKoid(held.back()), 0u);
    EXPECT_NE(k->ProcKoid(root), 0u);
}

TEST_F(KernelTest, ExhaustedHandleSpaceRefusesInsteadOfWrapping) {
    // The next handle is 0x7FFFFFFE + 1 = 0x7FFFFFFF, the largest Handle. The one after would be
    // 0x80000000, which nextHandle turns into 0 and the calls report as NoMemory.
    uint64_t saved = internal::exchangeHandleCounterForTest(0x7FFFFFFEu);
    Handle last = dup(root);
    SyscallResult over = call(kSysHandleDup, SyscallArgs{.H0 = root});
    SyscallResult create = call(kSysProcessCreate);
    // Restored before any check, so a failed expectation cannot leave later tests without handles.
    internal::exchangeHandleCounterForTest(saved);
    EXPECT_EQ(last, 0x7FFFFFFF);
    EXPECT_EQ(k->ProcKoid(last), k->ProcKoid(root));
    EXPECT_EQ(over.Status, Status::NoMemory);
    EXPECT_EQ(create.Status, Status::NoMemory);
    // The refused creation left no process behind.
    EXPECT_EQ(call(kSysProcessGetInfoV2, SyscallArgs{.H0 = root}).Procs.at(0).Handles, 3);
}

TEST_F(KernelTest, MonotonicClockCountsFromBoot) {
    SyscallResult a = call(kSysClockMono);
    SyscallResult b = call(kSysClockMono);
    ASSERT_EQ(a.Status, Status::OK);
    EXPECT_GT(a.Value, 0u);
    // Equal readings are allowed, as two calls can fall within one clock tick.
    EXPECT_GE(b.Value, a.Value);
    EXPECT_LT(a.Value, uint64_t{60} * 1000 * 1000 * 1000);
}

TEST(HandleTableTest, AgreesWithAReferenceMapUnderChurn) {
    handleTable t;
    std::map<Handle, uint32_t> ref;
    auto obj = std::shared_ptr<kernelObject>();
    // A fixed seed makes a failure repeatable. The arithmetic is unsigned, so its overflow wraps
    // by definition.
    uint32_t seed = 12345;
    auto rnd = [&] { return seed = seed * 1103515245u + 12345u; };
    Handle next = 1;
    for (int step = 0; step < 20000; ++step) {
        // About two steps in three insert, so the table keeps growing while entries leave it. The
        // empty test comes first because the other branch takes a remainder by ref.size().
        if (ref.empty() || rnd() % 3 != 0) {
            Handle h = next++;
            uint32_t bits = rnd() & 0x1FE;
            t.insert(h, handleEntry{nullptr, Rights{bits}});
            ref[h] = bits;
        } else {
            auto it = ref.begin();
            // Picks a victim anywhere among the live handles, so removals leave gaps instead of
            // following insertion order.
            std::advance(it, rnd() % ref.size());
            handleEntry e = t.take(it->first);
            EXPECT_EQ(Bits(e.rights), it->second);
            ref.erase(it);
        }
        ASSERT_EQ(t.size(), ref.size());
    }
    for (const auto& [h, bits] : ref) {
        const handleEntry* e = t.find(h);
        ASSERT_NE(e, nullptr) << h;
        EXPECT_EQ(Bits(e->rights), bits);
    }
    // `next` is one past the last handle inserted, so it was never in the table.
    EXPECT_EQ(t.find(next), nullptr);
    EXPECT_EQ(t.find(0), nullptr);
    EXPECT_EQ(t.take(next).obj, nullptr);
}

}  // namespace
}  // namespace zelko::kernel
