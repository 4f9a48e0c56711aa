/*
 * Checks memory objects and address regions at two levels. The VMTest cases go through system
 * calls on a booted kernel, so they cover handle lookup, rights, job policy, the charge in KB and
 * the kernel log along with the storage itself. The VMRegion and VMOStorage cases build the
 * objects directly, with budgets of their own, to look at mapping records, commit bits and shared
 * pages. Within a case the steps build on each other: later sizes, addresses and charges follow
 * from earlier calls, so adding or moving a call shifts the expected values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "core/kernel/kernel.h"
#include "core/kernel/kernel_testing.h"
#include "core/kernel/vmar.h"
#include "core/kernel/vmo.h"

namespace zelko::kernel {
namespace {

using ::testing::EndsWith;

// Follows the class, but some expected values below are literals that fit only a limit of
// 268435456 bytes: 262144 KB in the create table and page 65535 in the storage test.
constexpr uint64_t kMax = vmo::kMaxSize;
constexpr uint64_t kRoot = vmar::kRootBase;
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// An offset and length, and the status the call gives for them.
struct rangeCase {
    uint64_t offset;
    uint64_t length;
    int status;
};

// Copies the characters alone; no terminating zero is added, so sizes in the tests match the
// visible text.
std::vector<uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// The helpers make their calls as the root process. Those that use EXPECT record a failure but
// still return, so the test goes on with whatever handle or data the result held.
class VMTest : public BootedKernelTest {
  protected:
    Handle newVMO(uint64_t size, std::string name = "") {
        SyscallResult r = call(kSysVMOCreate, SyscallArgs{.U0 = size, .Str = std::move(name)});
        EXPECT_EQ(r.Status, Status::OK);
        return r.H0;
    }
    Handle newRoot() {
        SyscallResult r = call(kSysVMARAllocate);
        EXPECT_EQ(r.Status, Status::OK);
        return r.H0;
    }
    // Does not check the status. A failed call is expected to leave Value at 0, so a bad handle
    // would read as size 0.
    uint64_t sizeOf(Handle h) { return call(kSysVMOGetSize, SyscallArgs{.H0 = h}).Value; }
    // Offset and length stay 0, which asks for the whole object, so the length of the returned
    // vector also shows the object's size.
    std::vector<uint8_t> readAll(Handle h) {
        SyscallResult r = call(kSysVMORead, SyscallArgs{.H0 = h});
        EXPECT_EQ(r.Status, Status::OK);
        return r.Data;
    }
    Status write(Handle h, uint64_t offset, std::string_view data) {
        return call(kSysVMOWrite, SyscallArgs{.H0 = h, .U0 = offset, .Data = bytes(data)}).Status;
    }
    // The -1 keeps an empty process list from passing as a charge of zero. Tests compare the
    // result with an earlier reading, not with an absolute figure.
    int64_t memKB() {
        SyscallResult r = call(kSysProcessGetInfoV2, SyscallArgs{.H0 = root});
        return r.Procs.empty() ? -1 : r.Procs[0].MemKB;
    }
    std::string lastLog() { return k->kernelLog().format(1); }
    // A result without Info gives the same empty string as an object without a name.
    std::string nameOf(Handle h) {
        SyscallResult r = call(kSysObjectInfo, SyscallArgs{.H0 = h});
        return r.Info ? r.Info->Name : "";
    }
    Rights rightsOf(Handle h) {
        SyscallResult r = call(kSysObjectInfo, SyscallArgs{.H0 = h});
        return r.Info ? r.Info->Rights : RightNone;
    }
    // Makes a job with a running process in it, whose own handle `member` then calls as,
    // and sets the job's policy.
    Status policy(std::string_view json) {
        SyscallResult j = call(kSysJobCreate);
        EXPECT_EQ(j.Status, Status::OK);
        SyscallResult p = call(kSysProcessCreate, SyscallArgs{.H0 = j.H0});
        EXPECT_EQ(p.Status, Status::OK);
        EXPECT_EQ(call(kSysProcessStart, SyscallArgs{.H0 = p.H0}).Status, Status::OK);
        // The sum relies on handle numbers being given out in sequence. A grant slipped in between
        // would make it name something else, which the koid comparison on the next line catches.
        member = p.H0 + 1;  // its self handle: nothing else was granted between
        EXPECT_EQ(k->ProcKoid(member), p.Value);
        jobHandle = j.H0;
        return call(kSysJobSetPolicy, SyscallArgs{.H0 = j.H0, .Data = bytes(json)}).Status;
    }

    // Both fields are set by policy() and overwritten by the next call of it, so they refer to the
    // job and process made last.
    Handle jobHandle = 0;
    Handle member = 0;
};

// Every row is called with the same U0 = 0 and U1 = 1, so the call number and the handles alone
// decide the status.
TEST_F(VMTest, WrongHandlesAndRights) {
    Handle v = newVMO(4096);
    Handle region = newRoot();
    Handle ev = call(kSysEventCreate).H0;
    // This handle and the next reach the same object as v, so a refusal through them comes from
    // the missing right and not from the object.
    Handle noRights = KernelTestPeer::grant(*k, root, v, RightDuplicate);
    Handle readOnly = KernelTestPeer::grant(*k, root, v, RightRead);
    struct Case {
        int64_t number;
        Handle h0;
        Handle h1;
        int status;
    };
    const Case cases[] = {
        // Missing, then wrong type: -1, before any right is looked at.
        {kSysVMORead, 424242, 0, -1},
        {kSysVMORead, ev, 0, -1},
        {kSysVMOWrite, region, 0, -1},
        {kSysVMOGetSize, 424242, 0, -1},
        {kSysVMOResize, ev, 0, -1},
        {kSysVMOClone, region, 0, -1},
        {kSysVMOCommit, 424242, 0, -1},
        {kSysVMARMap, v, v, -1},
        {kSysVMARMap, region, region, -1},
        {kSysVMARMap, region, 424242, -1},
        {kSysVMARUnmap, v, 0, -1},
        {kSysVMARProtect, 424242, 0, -1},
        // The right each memory-object call needs.
        {kSysVMORead, noRights, 0, -6},
        {kSysVMOWrite, readOnly, 0, -6},
        {kSysVMOResize, readOnly, 0, -6},
        {kSysVMOClone, noRights, 0, -6},
        {kSysVMOCommit, readOnly, 0, -6},
        // Size and mapping need none.
        {kSysVMOGetSize, noRights, 0, 0},
        {kSysVMARMap, region, noRights, 0},
    };
    for (const Case& c : cases) {
        SyscallArgs args{.H0 = c.h0, .H1 = c.h1, .U0 = 0, .U1 = 1};
        SyscallResult r = call(c.number, args);
        EXPECT_EQ(r.Status.Code(), c.status) << "call " << c.number << " h0 " << c.h0;
        // A refused call must leave its outputs empty, so that a caller cannot pick up a handle or
        // data from it.
        if (c.status != 0) {
            EXPECT_EQ(r.Value, 0u);
            EXPECT_EQ(r.H0, 0);
            EXPECT_TRUE(r.Data.empty());
        }
    }
    // The refused resize rows passed U0 = 0; had one of them run anyway, the object would now be
    // empty.
    EXPECT_EQ(sizeOf(v), 4096u);
}

// The kb column is what a create adds to the charge: the whole KiB of the final size. A request of
// 0 becomes 4096 bytes and adds 4, 100 / 1024 adds 0, and 300000000 is cut to 268435456, which
// adds 262144.
TEST_F(VMTest, CreateSizesNamesAccountingAndLog) {
    struct Case {
        uint64_t requested;
        uint64_t size;
        int64_t kb;
    };
    const Case cases[] = {
        {0, 4096, 4}, {100, 100, 0}, {300000000, kMax, 262144}, {kMax, kMax, 262144}};
    // A running total: the handles of earlier rows stay open, so their charges remain and each row
    // adds to the last.
    int64_t kb = memKB();
    for (const Case& c : cases) {
        SyscallResult r = call(kSysVMOCreate, SyscallArgs{.U0 = c.requested, .Str = "buf"});
        ASSERT_EQ(r.Status, Status::OK);
        EXPECT_EQ(sizeOf(r.H0), c.size) << c.requested;
        EXPECT_EQ(rightsOf(r.H0), RightsAll);
        kb += c.kb;
        EXPECT_EQ(memKB(), kb);
        EXPECT_THAT(lastLog(), EndsWith(base::Sprintf("DEBUG kernel       VMO created: buf (%d "
                                                      "KB, koid=%d) by root\n",
                                                      c.kb, r.Value)));
    }
    // newVMO passes an empty name here, which the create call replaces with a default.
    EXPECT_EQ(nameOf(newVMO(1)), "vmo");
    // Never-written bytes read as zeros, also at the far end of the largest object.
    SyscallResult tail =
        call(kSysVMORead, SyscallArgs{.H0 = newVMO(kMax), .U0 = kMax - 8, .U1 = 8});
    EXPECT_EQ(tail.Data, std::vector<uint8_t>(8, 0));
}

TEST_F(VMTest, CreateFollowsTheCallersJobPolicy) {
    // Both actions refuse the create; action 2 must also leave the job killed. policy() makes a
    // new job and process each time, so the second rule is tried on a process that the first one
    // never touched.
    ASSERT_EQ(policy(R"([{"cond":1,"action":1}])"), Status::OK);
    EXPECT_EQ(k->Syscall(member, kSysVMOCreate, SyscallArgs{}).Status, Status::AccessDenied);
    EXPECT_EQ(call(kSysVMOCreate).Status, Status::OK);  // the root process has no job

    ASSERT_EQ(policy(R"([{"cond":1,"action":2}])"), Status::OK);
    EXPECT_EQ(k->Syscall(member, kSysVMOCreate, SyscallArgs{}).Status, Status::AccessDenied);
    SyscallResult info = call(kSysJobInfo, SyscallArgs{.H0 = jobHandle});
    ASSERT_EQ(info.Status, Status::OK);
    ASSERT_NE(info.Info, nullptr);
    EXPECT_EQ(info.Info->Extra["state"], "killed");
}

// The six bytes sit at the very end of the object, so a range that ends at 4096 succeeds and one
// byte more fails. The wrapping rows would get past a plain check of offset + length: 1 + (2^64 -
// 1) gives 0 and (2^64 - 1) + 2 gives 1, both below 4096.
TEST_F(VMTest, ReadRanges) {
    Handle v = newVMO(4096);
    ASSERT_EQ(write(v, 4090, "abcdef"), Status::OK);
    struct Case {
        uint64_t offset;
        uint64_t length;
        int status;
        std::string data;
    };
    const Case cases[] = {
        {4090, 6, 0, "abcdef"}, {4093, 3, 0, "def"},
        {0, 0, 0, ""},                              // length 0 means the whole size
        {4096, 0, -9, ""},                          // ... from the offset on, which passes the end
        {4096, 1, -9, ""},      {4090, 7, -9, ""},  // one byte past the end
        {4097, 1, -9, ""},                          // offset past the end
        {1, kU64Max, -9, ""},                       // offset + length wraps
        {kU64Max, 2, -9, ""},
    };
    for (const Case& c : cases) {
        SyscallResult r = call(kSysVMORead, SyscallArgs{.H0 = v, .U0 = c.offset, .U1 = c.length});
        EXPECT_EQ(r.Status.Code(), c.status) << c.offset << "+" << c.length;
        // The row {0, 0} succeeds with all 4096 bytes, not with the empty text in its data column,
        // so the whole read is checked by its size after the loop.
        if (c.length != 0) {
            EXPECT_EQ(std::string(r.Data.begin(), r.Data.end()), c.data);
        }
    }
    EXPECT_EQ(readAll(v).size(), 4096u);
}

TEST_F(VMTest, WriteGrowsCommitsAndRefusesPastTheLimit) {
    Handle v = newVMO(4096);
    int64_t kb = memKB();
    // Starts 904 bytes past the old end. The size becomes 5000 + 10 = 5010, and the gap that was
    // never written must read as zeros.
    ASSERT_EQ(write(v, 5000, "0123456789"), Status::OK);
    EXPECT_EQ(sizeOf(v), 5010u);
    EXPECT_EQ(memKB(), kb);  // growth by a write is not charged
    std::vector<uint8_t> all = readAll(v);
    ASSERT_EQ(all.size(), 5010u);
    EXPECT_EQ(std::count(all.begin(), all.begin() + 5000, 0), 5000);
    EXPECT_EQ(std::string(all.begin() + 5000, all.end()), "0123456789");

    // The limit applies to the end of the write, not to its start: from kMax - 1 two bytes are
    // refused, while one byte ends exactly at kMax and is accepted below. A refusal must leave the
    // size at 5010.
    EXPECT_EQ(write(v, kMax - 1, "ab"), Status::NoMemory);  // end 268435457
    EXPECT_EQ(write(v, kU64Max, "ab"), Status::NoMemory);   // end wraps
    EXPECT_EQ(write(v, 0, ""), Status::OK);                 // nothing to write still succeeds
    EXPECT_EQ(sizeOf(v), 5010u);
    EXPECT_EQ(write(v, kMax - 1, "a"), Status::OK);  // the last byte there can be
    EXPECT_EQ(sizeOf(v), kMax);
    EXPECT_EQ(call(kSysVMORead, SyscallArgs{.H0 = v, .U0 = kMax - 1, .U1 = 1}).Data, bytes("a"));
}

// The charge follows the whole KiB of the size. It starts with 4 KiB included in kb; 8192 bytes
// make that 8, so kb + 4, and 1000 bytes make it 0, so kb - 4. At 1020 bytes it is still 0.
TEST_F(VMTest, ResizeAccountsLogsAndClearsWhatItDrops) {
    Handle v = newVMO(4096, "buf");
    Koid koid = call(kSysObjectInfo, SyscallArgs{.H0 = v}).Info->Koid;
    int64_t kb = memKB();
    std::string before = lastLog();

    SyscallResult r = call(kSysVMOResize, SyscallArgs{.H0 = v, .U0 = 8192});
    ASSERT_EQ(r.Status, Status::OK);
    EXPECT_EQ(r.Value, 8192u);
    EXPECT_EQ(memKB(), kb + 4);
    EXPECT_THAT(lastLog(), EndsWith(base::Sprintf(
                               "DEBUG kernel       VMO grown: buf (4 → 8 KB, koid=%d)\n", koid)));

    // Fills both pages with nonzero bytes, so that anything stale would show after the shrink to
    // 1000 and the growth back to 8192.
    ASSERT_EQ(write(v, 0, std::string(8192, 'x')), Status::OK);
    // Shrinking lowers the charge and logs nothing.
    before = lastLog();
    ASSERT_EQ(call(kSysVMOResize, SyscallArgs{.H0 = v, .U0 = 1000}).Status, Status::OK);
    EXPECT_EQ(memKB(), kb - 4);  // 8 KiB down to 0 KiB
    EXPECT_EQ(lastLog(), before);
    // Growing within the same KiB is neither charged nor logged.
    ASSERT_EQ(call(kSysVMOResize, SyscallArgs{.H0 = v, .U0 = 1020}).Status, Status::OK);
    EXPECT_EQ(memKB(), kb - 4);
    EXPECT_EQ(lastLog(), before);
    // What the shrink dropped reads as zeros.
    ASSERT_EQ(call(kSysVMOResize, SyscallArgs{.H0 = v, .U0 = 8192}).Status, Status::OK);
    // Covers both ways a shrink drops data: page 0 is kept with its tail cleared from byte 1000
    // on, and page 1 is removed whole. The 7192 bytes after the first 1000 must be zero.
    std::vector<uint8_t> all = readAll(v);
    EXPECT_EQ(std::count(all.begin(), all.begin() + 1000, 'x'), 1000);
    EXPECT_EQ(std::count(all.begin() + 1000, all.end(), 0), 8192 - 1000);

    // Resize takes sizes literally, unlike create: 0 really empties the object instead of meaning
    // 4096, and kMax + 1 is refused instead of being cut to the limit.
    EXPECT_EQ(call(kSysVMOResize, SyscallArgs{.H0 = v, .U0 = 0}).Status, Status::OK);
    EXPECT_EQ(sizeOf(v), 0u);
    EXPECT_EQ(call(kSysVMOResize, SyscallArgs{.H0 = v, .U0 = kMax + 1}).Status, Status::NoMemory);
    EXPECT_EQ(sizeOf(v), 0u);
    EXPECT_EQ(call(kSysVMOResize, SyscallArgs{.H0 = v, .U0 = kMax}).Status, Status::OK);
}

TEST_F(VMTest, CloneCopiesAndStaysApart) {
    Handle v = newVMO(8192, "buf");
    ASSERT_EQ(write(v, 0, "original"), Status::OK);
    int64_t kb = memKB();
    SyscallResult c = call(kSysVMOClone, SyscallArgs{.H0 = v});
    ASSERT_EQ(c.Status, Status::OK);
    EXPECT_EQ(nameOf(c.H0), "buf-clone");
    EXPECT_EQ(c.Value, call(kSysObjectInfo, SyscallArgs{.H0 = c.H0}).Info->Koid);
    EXPECT_EQ(rightsOf(c.H0), RightsAll & ~RightDuplicate);
    EXPECT_EQ(call(kSysHandleDup, SyscallArgs{.H0 = c.H0}).Status, Status::AccessDenied);
    // The clone is charged its full 8 KiB although it still shares its pages with the source. This
    // charge goes by object size, while the page budget tested further down goes by pages held.
    EXPECT_EQ(memKB(), kb + 8);
    EXPECT_EQ(sizeOf(c.H0), 8192u);

    // Writes on either side do not show on the other.
    ASSERT_EQ(write(c.H0, 0, "CLONE"), Status::OK);
    ASSERT_EQ(write(v, 4, "INAL"), Status::OK);
    // "INAL" at offset 4 leaves "orig" before it, and "CLONE" replaces five of the eight bytes and
    // leaves "nal". Seeing either write in the other object would mean a shared page was changed
    // in place.
    EXPECT_EQ(call(kSysVMORead, SyscallArgs{.H0 = v, .U1 = 8}).Data, bytes("origINAL"));
    EXPECT_EQ(call(kSysVMORead, SyscallArgs{.H0 = c.H0, .U1 = 8}).Data, bytes("CLONEnal"));
    // Neither does a shrink of the source.
    ASSERT_EQ(call(kSysVMOResize, SyscallArgs{.H0 = v, .U0 = 2}).Status, Status::OK);
    // Shrinking the source to 2 bytes clears the rest of its page 0. The clone keeps its text
    // because the earlier write gave it a page 0 of its own.
    EXPECT_EQ(call(kSysVMORead, SyscallArgs{.H0 = c.H0, .U1 = 8}).Data, bytes("CLONEnal"));

    // A clone through a narrower handle keeps that handle's rights, less duplicate.
    Handle narrow = KernelTestPeer::grant(*k, root, v, RightRead | RightDuplicate);
    SyscallResult n = call(kSysVMOClone, SyscallArgs{.H0 = narrow, .Str = "named"});
    ASSERT_EQ(n.Status, Status::OK);
    EXPECT_EQ(nameOf(n.H0), "named");
    EXPECT_EQ(rightsOf(n.H0), RightRead);
}

// Commit differs from read in two ways: a range that runs past the size is cut instead of refused,
// and length 0 is an error instead of standing for the whole object.
TEST_F(VMTest, CommitRanges) {
    Handle v = newVMO(4096);
    const rangeCase cases[] = {
        {0, 1, 0},        {4096, 1, 0},  // at the size: succeeds and marks nothing
        {4097, 1, -3},                   // beyond the size
        {0, 0, -3},                      // zero length
        {10, kU64Max, 0},                // the end is cut at the size, without wrapping
        {kU64Max, 1, -3},
    };
    for (const rangeCase& c : cases)
        EXPECT_EQ(
            call(kSysVMOCommit, SyscallArgs{.H0 = v, .U0 = c.offset, .U1 = c.length}).Status.Code(),
            c.status)
            << c.offset << "+" << c.length;
}

TEST_F(VMTest, RootRegionsAreIndependent) {
    SyscallResult a = call(kSysVMARAllocate, SyscallArgs{.Str = ""});
    // A memory-object handle in H0 does not make this a sub-region: the call gives a root, as it
    // does with no handle. The size of 0 is accepted too, though a sub-region of size 0 is refused
    // in MappingRangesAndFit.
    SyscallResult b = call(kSysVMARAllocate, SyscallArgs{.H0 = newVMO(1), .U0 = 0, .Str = "r"});
    ASSERT_EQ(a.Status, Status::OK);
    ASSERT_EQ(b.Status, Status::OK);
    EXPECT_EQ(a.Value, kRoot);
    EXPECT_EQ(b.Value, kRoot);
    EXPECT_NE(a.H0, b.H0);
    // A root keeps its empty name, while an unnamed memory object becomes "vmo" and an unnamed
    // sub-region "vmar".
    EXPECT_EQ(nameOf(a.H0), "");
    EXPECT_EQ(nameOf(b.H0), "r");
    EXPECT_EQ(rightsOf(a.H0), RightsAll);
    // Each root hands out its own addresses.
    EXPECT_EQ(call(kSysVMARAllocate, SyscallArgs{.H0 = a.H0, .U0 = 1}).Value, kRoot);
    EXPECT_EQ(call(kSysVMARAllocate, SyscallArgs{.H0 = b.H0, .U0 = 1}).Value, kRoot);
}

// Addresses advance from kRoot in whole pages: the sub-region of size 1 takes the first, the
// 100-byte object the second, and the last half of the 8192-byte object the third.
TEST_F(VMTest, PlacementMapUnmapProtect) {
    Handle region = newRoot();
    Handle small = newVMO(100);
    SyscallResult sub = call(kSysVMARAllocate, SyscallArgs{.H0 = region, .U0 = 1});
    ASSERT_EQ(sub.Status, Status::OK);
    EXPECT_EQ(sub.Value, kRoot);
    EXPECT_EQ(nameOf(sub.H0), "vmar");

    auto map = [&](Handle r, Handle v, uint64_t off = 0, uint64_t len = 0) {
        return call(kSysVMARMap, SyscallArgs{.H0 = r, .H1 = v, .U0 = off, .U1 = len});
    };
    SyscallResult m1 = map(region, small);
    ASSERT_EQ(m1.Status, Status::OK);
    EXPECT_EQ(m1.Value, kRoot + 0x1000);
    SyscallResult m2 = map(region, newVMO(8192), 4096);  // the rest of the object: one page
    EXPECT_EQ(m2.Value, kRoot + 0x2000);
    // Freed space in the middle is never handed out again.
    ASSERT_EQ(call(kSysVMARUnmap, SyscallArgs{.H0 = region, .U0 = m1.Value}).Status, Status::OK);
    // The second mapping ends at kRoot + 0x3000, the highest end in use, so that is the next
    // address in spite of the hole at kRoot + 0x1000.
    EXPECT_EQ(map(region, small).Value, kRoot + 0x3000);
    // Freeing the highest mapping lets its address come back.
    ASSERT_EQ(call(kSysVMARUnmap, SyscallArgs{.H0 = region, .U0 = kRoot + 0x3000}).Status,
              Status::OK);
    EXPECT_EQ(map(region, small).Value, kRoot + 0x3000);

    struct Case {
        int64_t number;
        uint64_t addr;
        int status;
    };
    // The rows run in order on one region, so the unmap of kRoot + 0x2000 has to stand after the
    // protect that succeeds and before the one that fails. An address must equal the start of a
    // mapping: 0x2001 and 0x2800 lie inside that page and still find nothing.
    const Case cases[] = {
        {kSysVMARProtect, kRoot + 0x2000, 0},
        {kSysVMARProtect, kRoot + 0x2001, -4},
        {kSysVMARUnmap, kRoot + 0x2800, -4},
        {kSysVMARUnmap, kRoot + 0x1000, -4},  // already unmapped
        {kSysVMARUnmap, kRoot, -4},           // a sub-region is not a mapping
        {kSysVMARUnmap, kRoot + 0x2000, 0},
        {kSysVMARProtect, kRoot + 0x2000, -4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.number, SyscallArgs{.H0 = region, .U0 = c.addr, .U1 = 7}).Status.Code(),
                  c.status)
            << c.number << " " << std::hex << c.addr;
}

TEST_F(VMTest, MappingRangesAndFit) {
    Handle region = newRoot();
    Handle v = newVMO(8192);
    // The first two rows succeed and leave records behind. {0, 8192} takes two pages, and {8192,
    // 0} maps the empty rest of the object, which takes no room, so the next free address
    // afterwards is kRoot + 0x2000.
    const rangeCase cases[] = {
        {0, 8192, 0},  {8192, 0, 0},     {8192, 1, -3},    {8193, 0, -3},
        {1, 8192, -3}, {1, kU64Max, -3}, {kU64Max, 2, -3},
    };
    for (const rangeCase& c : cases)
        EXPECT_EQ(
            call(kSysVMARMap, SyscallArgs{.H0 = region, .H1 = v, .U0 = c.offset, .U1 = c.length})
                .Status.Code(),
            c.status)
            << c.offset << "+" << c.length;

    // A sub-region holds its own mappings, up to its own end; the parent places after it.
    SyscallResult sub = call(kSysVMARAllocate, SyscallArgs{.H0 = region, .U0 = 8192});
    ASSERT_EQ(sub.Status, Status::OK);
    EXPECT_EQ(call(kSysVMARMap, SyscallArgs{.H0 = sub.H0, .H1 = v, .U1 = 4096}).Value, sub.Value);
    EXPECT_EQ(call(kSysVMARMap, SyscallArgs{.H0 = sub.H0, .H1 = v, .U1 = 4096}).Value,
              sub.Value + 4096);
    // Two pages have filled the 8192-byte sub-region. One more byte rounds up to a page and is
    // refused, although the parent still has room behind it.
    EXPECT_EQ(call(kSysVMARMap, SyscallArgs{.H0 = sub.H0, .H1 = v, .U1 = 1}).Status,
              Status::NoMemory);
    EXPECT_EQ(call(kSysVMARAllocate, SyscallArgs{.H0 = sub.H0, .U0 = 1}).Status, Status::NoMemory);
    EXPECT_EQ(call(kSysVMARMap, SyscallArgs{.H0 = region, .H1 = v, .U1 = 1}).Value,
              sub.Value + 8192);

    EXPECT_EQ(call(kSysVMARAllocate, SyscallArgs{.H0 = region, .U0 = 0}).Status,
              Status::InvalidArgs);
    // The full root size would fit only in an empty root, and this one already has placements. The
    // kU64Max request below fails sooner, because rounding it up to a page would pass 2^64.
    EXPECT_EQ(call(kSysVMARAllocate, SyscallArgs{.H0 = region, .U0 = vmar::kRootSize}).Status,
              Status::NoMemory);
    EXPECT_EQ(call(kSysVMARAllocate, SyscallArgs{.H0 = region, .U0 = kU64Max}).Status,
              Status::NoMemory);
    // A region filled to its end takes nothing more, however small.
    Handle fresh = newRoot();
    // Leaves exactly one page, so the next sub-region ends flush with the root. After that the
    // next free address equals the root's end, and even one byte finds no room.
    ASSERT_EQ(call(kSysVMARAllocate, SyscallArgs{.H0 = fresh, .U0 = vmar::kRootSize - 4096}).Status,
              Status::OK);
    EXPECT_EQ(call(kSysVMARAllocate, SyscallArgs{.H0 = fresh, .U0 = 4096}).Value,
              kRoot + vmar::kRootSize - 4096);
    EXPECT_EQ(call(kSysVMARMap, SyscallArgs{.H0 = fresh, .H1 = v, .U1 = 1}).Status,
              Status::NoMemory);
}

TEST(VMRegion, MappingRecordKeepsItsObjectAndProtection) {
    auto budget = std::make_shared<vmBudget>();
    std::shared_ptr<vmar> root = vmar::newRoot("r");
    // Watches the object without owning it. Once the block below ends, the mapping record is the
    // sole owner, so the object must live until unmap and be gone right after it.
    std::weak_ptr<vmo> watch;
    uint64_t addr = 0;
    {
        auto obj = std::make_shared<vmo>("v", 100, budget);
        watch = obj;
        ASSERT_EQ(root->mapVMO(obj, 0, 0, addr), Status::OK);
    }
    ASSERT_EQ(root->mappings().size(), 1u);
    // The object's 100 bytes are recorded as one full page, and 3 is the protection a new mapping
    // starts with.
    EXPECT_EQ(root->mappings()[0].size, 4096u);
    EXPECT_EQ(root->mappings()[0].prot, 3u);
    EXPECT_FALSE(watch.expired());
    ASSERT_EQ(root->protect(addr, 0xFFFFFFFF), Status::OK);
    EXPECT_EQ(root->mappings()[0].prot, 0xFFFFFFFFu);
    ASSERT_EQ(root->unmap(addr), Status::OK);
    EXPECT_TRUE(watch.expired());

    std::shared_ptr<vmar> sub;
    ASSERT_EQ(vmar::allocate(root, "s", 1, sub), Status::OK);
    // The link to the parent is weak, so this holds only while the test keeps root alive.
    EXPECT_EQ(sub->parent(), root);
    EXPECT_EQ(root->parent(), nullptr);
}

// The page budget and the sparse, shared storage behind it.
class VMOStorage : public ::testing::Test {
  protected:
    static constexpr uint64_t kPage = vmo::kPageSize;
    // Three pages hold two pages of data and one private copy, so a test can spend the budget in a
    // few writes. The fixture is built anew for each test, which therefore starts with nothing
    // used.
    std::shared_ptr<vmBudget> budget = std::make_shared<vmBudget>(3 * kPage);

    // Reading takes no pages, so this check leaves the budget figures under test as they were.
    static std::string contents(const vmo& v) {
        std::vector<uint8_t> out;
        EXPECT_EQ(v.read(0, v.size(), out), Status::OK);
        return {out.begin(), out.end()};
    }
};

TEST_F(VMOStorage, PagesTakeMemoryOnlyWhenWritten) {
    vmo v("v", vmo::kMaxSize, budget);
    EXPECT_EQ(v.residentPages(), 0u);
    ASSERT_EQ(v.commitRange(0, vmo::kMaxSize), Status::OK);
    // The last page of the largest object: 268435456 / 4096 = 65536 pages, numbered from 0.
    EXPECT_TRUE(v.committed(65535));
    EXPECT_EQ(budget->used(), 0u);  // committing marks, it does not allocate
    // The two bytes lie on either side of the first page boundary, so this small write takes two
    // pages.
    ASSERT_EQ(v.write(kPage - 1, std::vector<uint8_t>{1, 2}), Status::OK);
    EXPECT_EQ(v.residentPages(), 2u);
    EXPECT_EQ(budget->used(), 2 * kPage);
}

TEST_F(VMOStorage, CommitBitsFollowWritesAndShrinks) {
    vmo v("v", 4096, budget);
    // Byte 5000 lies in page 1 (5000 / 4096), so page 1 alone is marked.
    ASSERT_EQ(v.write(5000, std::vector<uint8_t>(10, 1)), Status::OK);
    EXPECT_FALSE(v.committed(0));
    EXPECT_TRUE(v.committed(1));
    ASSERT_EQ(v.commitRange(0, 1), Status::OK);
    EXPECT_TRUE(v.committed(0));
    // One page is kept. Bits 0 and 1 share a word, so the shrink has to clear bit 1 inside a word
    // that stays.
    ASSERT_EQ(v.resize(4096), Status::OK);
    EXPECT_TRUE(v.committed(0));
    EXPECT_FALSE(v.committed(1));
    ASSERT_EQ(v.resize(8192), Status::OK);
    EXPECT_FALSE(v.committed(1));  // a growth does not bring the bit back
}

TEST_F(VMOStorage, SpentBudgetRefusesAndChangesNothing) {
    vmo v("v", 4096, budget);
    ASSERT_EQ(v.write(0, std::vector<uint8_t>(2 * kPage, 'a')), Status::OK);
    // Two new pages are needed and one is left: nothing is written, nothing grows.
    EXPECT_EQ(v.write(2 * kPage - 1, std::vector<uint8_t>(kPage + 2, 'b')), Status::NoMemory);
    // The refused write covered bytes 8191 to 12288, which are pages 1 to 3. Page 1 was there,
    // page 2 got the last page of the budget and page 3 got none, so the one taken for page 2 has
    // to go back for used() to match below.
    EXPECT_EQ(v.size(), 2 * kPage);
    EXPECT_EQ(contents(v), std::string(2 * kPage, 'a'));
    EXPECT_FALSE(v.committed(2));
    EXPECT_EQ(budget->used(), 2 * kPage);
    // Growth by resize takes no pages.
    EXPECT_EQ(v.resize(vmo::kMaxSize), Status::OK);
    EXPECT_EQ(budget->used(), 2 * kPage);
}

TEST_F(VMOStorage, ClonesSharePagesUntilWritten) {
    auto v = std::make_shared<vmo>("v", 2 * kPage, budget);
    ASSERT_EQ(v->write(0, std::vector<uint8_t>(2 * kPage, 'a')), Status::OK);
    std::shared_ptr<vmo> c = v->clone("c");
    // A clone takes no pages of its own at first; the budget counts a shared page once.
    EXPECT_EQ(budget->used(), 2 * kPage);
    ASSERT_EQ(c->write(0, std::vector<uint8_t>{'b'}), Status::OK);  // copies page 0 only
    EXPECT_EQ(budget->used(), 3 * kPage);
    // The budget is spent: the source cannot take its own copy of page 1 ...
    EXPECT_EQ(v->write(kPage, std::vector<uint8_t>{'c'}), Status::NoMemory);
    // ... nor clear the dirty tail of a shared page that a shrink cuts into.
    EXPECT_EQ(v->resize(kPage + 1), Status::NoMemory);
    // Shrinking to kPage + 1 would keep one byte of page 1 and clear the rest, which needs a
    // private copy that the budget cannot supply. The refusal must come before any change, so both
    // objects still read as they did.
    EXPECT_EQ(v->size(), 2 * kPage);
    EXPECT_EQ(contents(*v), std::string(2 * kPage, 'a'));
    EXPECT_EQ(contents(*c), "b" + std::string(2 * kPage - 1, 'a'));
    // Page 0 is the source's own now, so writing it needs nothing new.
    EXPECT_EQ(v->write(0, std::vector<uint8_t>{'d'}), Status::OK);
    // Pages go back to the budget when the last sharer lets go.
    c.reset();
    // The clone's own page 0 is returned, while page 1 stays because the source still holds it.
    EXPECT_EQ(budget->used(), 2 * kPage);
    v.reset();
    EXPECT_EQ(budget->used(), 0u);
}

TEST_F(VMOStorage, TextForm) {
    EXPECT_EQ(vmo("buf", 100, budget).String(), "VMO(buf, 100 bytes)");
}

}  // namespace
}  // namespace zelko::kernel
