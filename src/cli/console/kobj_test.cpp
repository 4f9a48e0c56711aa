#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "base/strconv.h"
#include "cli/console/console_testing.h"
#include "cli/console/internal/helpers.h"

namespace zelko::console {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The number after `key` in `text`; -1 when there is none.
int64_t numberAfter(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    const size_t begin = at + key.size();
    const size_t end = text.find_first_not_of("0123456789", begin);
    return base::strconv::ParseInt(text.substr(begin, end - begin)).value_or(-1);
}

TEST(HexDump, RowsOfSixteen) {
    EXPECT_EQ(internal::hexDump({}, 0), "");
    EXPECT_EQ(internal::hexDump({'H', 'e', 'l', 'l', 'o'}, 0),
              "  00000000: 48 65 6C 6C 6F                                    |Hello|\n");
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 17; ++i) bytes.push_back(static_cast<uint8_t>(i == 16 ? 0x7F : 0x41 + i));
    bytes[3] = 0x1F;
    bytes[4] = 0x20;
    bytes[5] = 0x7E;
    EXPECT_EQ(internal::hexDump(bytes, 0x1FF0),
              "  00001FF0: 41 42 43 1F 20 7E 47 48  49 4A 4B 4C 4D 4E 4F 50  |ABC. ~GHIJKLMNOP|\n"
              "  00002000: 7F                                                |.|\n");
    // A base past eight digits grows the address column.
    EXPECT_THAT(internal::hexDump({0}, 0x123456789), StartsWith("  123456789: 00 "));
}

TEST(ParseHexBytes, PairsOrTheTextItself) {
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
        {"48656c6c6f", {0x48, 0x65, 0x6C, 0x6C, 0x6F}},
        {"DEADbeef", {0xDE, 0xAD, 0xBE, 0xEF}},
        {"de ad be e", {0xDE, 0xAD, 0xBE}},  // blanks removed, a last single digit dropped
        {"zz41", {0x41}},
        {"4", {'4'}},
        {"hello", {'h', 'e', 'l', 'l', 'o'}},
        {"a b", {0xAB}},
        {"x y", {'x', 'y'}},
        {"", {}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(internal::parseHexBytes(text), want) << text;
}

TEST_F(ConsoleTest, VmemAllocWriteDump) {
    const std::string alloc = exec("vmem alloc 100");
    ASSERT_THAT(alloc, MatchesRegex("  VMO created: handle=[0-9]+ size=100\n"));
    const std::string h = std::to_string(numberAfter(alloc, "handle="));

    expectAll({
        {"vmem write " + h + " 0 48656c6c6f",
         "  Wrote 5 bytes to VMO handle " + h + " at offset 0x0\n"},
        {"vmem dump " + h + " 0 5",
         "  00000000: 48 65 6C 6C 6F                                    |Hello|\n"},
        {"vmem write " + h + " 0x10 zz41",
         "  Wrote 1 bytes to VMO handle " + h + " at offset 0x10\n"},
        {"vmem write " + h + " 20 hello extra",
         "  Wrote 5 bytes to VMO handle " + h + " at offset 0x14\n"},
        {"vmem dump " + h + " 16 9",
         "  00000010: 41 00 00 00 68 65 6C 6C  6F                       |A...hello|\n"},
        {"vmem dump " + h + " 0 0x11",
         "  00000000: 48 65 6C 6C 6F 00 00 00  00 00 00 00 00 00 00 00  |Hello...........|\n"
         "  00000010: 41                                                |A|\n"},
    });
    // The default length of 256 bytes is more than this object holds: the kernel refuses.
    EXPECT_THAT(exec("vmem dump " + h), MatchesRegex("  error: [a-z ]+\n"));

    const std::string page = exec("vmem alloc");
    ASSERT_THAT(page, MatchesRegex("  VMO created: handle=[0-9]+ size=4096\n"));
    const std::string p = std::to_string(numberAfter(page, "handle="));
    EXPECT_EQ(countOf(exec("vmem dump " + p), "\n"), 256u / 16);
    EXPECT_THAT(exec("vmem dump " + p + " 0xFF0 16"), StartsWith("  00000FF0: 00 "));
}

TEST_F(ConsoleTest, VmemUsageErrorsAndMap) {
    const std::string usage =
        "usage: vmem dump <handle> [offset] [len]\n"
        "       vmem alloc <size>\n"
        "       vmem write <handle> <offset> <hex>\n"
        "       vmem map\n";
    expectAll({
        {"vmem", usage},
        {"vmem frob", ""},
        {"vmem dump", "usage: vmem dump <handle> [offset] [len]\n"},
        {"vmem write 1 0", "usage: vmem write <handle> <offset> <hex-bytes>\n"},
        {"vmem dump x", "  error: bad handle\n"},
        {"vmem dump 99999999999", "  error: bad handle\n"},
        {"vmem write -3 0 41", "  error: bad handle\n"},
        {"vmem map",
         "─── Virtual Memory Map ─────────────────────────────────\n"
         "  START                END                  SIZE   DESCRIPTION\n"
         "  0000000000000000 - 0000000000001000    4KB  Null page (unmapped)\n"
         "  0000000000001000 - 0000000000400000    3MB  User code\n"
         "  0000000000400000 - 0000000000800000    4MB  User heap\n"
         "  00007FFE00000000 - 00007FFF00000000    4GB  User stack\n"
         "  FFFF800000000000 - FFFF880000000000 8192GB  Direct physical map\n"
         "  FFFFFFFF80000000 - FFFFFFFF80200000    2MB  Kernel .text\n"
         "  FFFFFFFF80200000 - FFFFFFFF80400000    2MB  Kernel .data/.bss\n"
         "  FFFFFFFF80400000 - FFFFFFFF81000000   12MB  Kernel heap\n"
         "  FFFFFFFF81000000 - FFFFFFFF82000000   16MB  Kernel stacks\n"
         "  FFFFFFFFFEC00000 - FFFFFFFFFED00000    1MB  APIC MMIO\n"
         "  FFFFFFFFFEE00000 - FFFFFFFFFEF00000    1MB  IO-APIC MMIO\n"},
    });
    // Reading past the object is the kernel's refusal.
    const std::string h = std::to_string(numberAfter(exec("vmem alloc 16"), "handle="));
    EXPECT_THAT(exec("vmem dump " + h + " 0x1000 4"), StartsWith("  error: "));
}

TEST_F(ConsoleTest, KobjListsAndFindsProcesses) {
    const std::string list = exec("kobj");
    EXPECT_EQ(list, exec("kobj list"));
    const kernel::SyscallResult procs =
        boot_.kernel->Syscall(boot_.root, kernel::kSysProcessList, {});
    ASSERT_TRUE(procs.Status.IsOK());
    ASSERT_FALSE(procs.Procs.empty());
    std::string want =
        "─── Kernel Objects ─────────────────────────────────────\n"
        "  KOID   TYPE     NAME                   STATE    HANDLES\n";
    for (const kernel::ProcessInfo& p : procs.Procs)
        want +=
            base::Sprintf("  %-6d process  %-22s %-8s %d\n", p.Koid, p.Name, p.State, p.Handles);
    want += base::Sprintf("\n  Total processes: %d\n", procs.Procs.size());
    EXPECT_EQ(list, want);

    const kernel::ProcessInfo& root = procs.Procs.front();
    const std::string info = base::Sprintf(
        "─── Object KOID=%d ─────────────────────────────────────\n"
        "  Type:     process\n"
        "  Name:     %s\n"
        "  State:    %s\n"
        "  Threads:  %d\n"
        "  Handles:  %d\n"
        "  Memory:   %d KB\n",
        root.Koid, root.Name, root.State, root.Threads, root.Handles, root.MemKB);
    EXPECT_EQ(exec(base::Sprintf("kobj info %d", root.Koid)), info);
    EXPECT_EQ(exec(base::Sprintf("kobj info 0x%x", root.Koid)), info);
    expectAll({
        {"kobj foo", ""},
        {"kobj info", "usage: kobj info <koid>\n"},
        {"kobj info abc", "  koid 0 not found\n"},
        {"kobj info 99999999999999999999", "  koid 18446744073709551615 not found\n"},
    });
}

TEST_F(ConsoleTest, HandleTableAndInfo) {
    const std::string list = exec("handle");
    EXPECT_EQ(list, exec("handles"));
    EXPECT_EQ(list, exec("handle list"));
    const kernel::SyscallResult procs =
        boot_.kernel->Syscall(boot_.root, kernel::kSysProcessList, {});
    const uint64_t rootKoid = boot_.kernel->ProcKoid(boot_.root);
    EXPECT_THAT(
        list, StartsWith(base::Sprintf("─── Handle Table (root process) ────────────────────────\n"
                                       "  Self handle %d → KOID=%d Type=process Rights=000001FE\n"
                                       "\n"
                                       "  KOID   TYPE     NAME                   HNDL  \n",
                                       boot_.root, rootKoid)));
    EXPECT_EQ(countOf(list, " process  "), procs.Procs.size());

    EXPECT_EQ(exec(base::Sprintf("handle info %d", boot_.root)),
              base::Sprintf("  Handle:  %d\n"
                            "  KOID:    %d\n"
                            "  Type:    process\n"
                            "  Rights:  0x000001FE\n"
                            "  Name:    root\n",
                            boot_.root, rootKoid));
    // A handle that another process owns is not in the console's table.
    const kernel::BootResult other = kernel::Boot();
    EXPECT_EQ(exec(base::Sprintf("handle info %d", other.root)), "  error: bad handle\n");
    expectAll({
        {"handle info", "usage: handle info <handle_id>\n"},
        {"handle info x", "  error: bad handle\n"},
        {"handle info 99999999999", "  error: bad handle\n"},
        {"handle frob", ""},
    });
}

TEST_F(ConsoleTest, ProcessTable) {
    const kernel::SyscallResult procs =
        boot_.kernel->Syscall(boot_.root, kernel::kSysProcessList, {});
    std::string want =
        "─── Process Table ──────────────────────────────────────\n"
        "  KOID   NAME                   STATE      THRD   HNDL   MEM(KB) \n";
    for (const kernel::ProcessInfo& p : procs.Procs)
        want += base::Sprintf("  %-6d %-22s %-10s %-6d %-6d %-8d\n", p.Koid, p.Name, p.State,
                              p.Threads, p.Handles, p.MemKB);
    want += base::Sprintf("\n  Total: %d processes\n", procs.Procs.size());
    EXPECT_EQ(exec("ps"), want);
    EXPECT_EQ(exec("ps -ef"), want);
}

TEST_F(ConsoleTest, DmesgCountsEntries) {
    base::NullWriter quiet;
    boot_.kernel->SetEchoWriter(&quiet);
    for (int i = 0; i < 30; ++i) boot_.kernel->Klog("test", base::Sprintf("entry %d", i));
    constexpr std::string_view kHead = "─── Kernel Log ─────────────────────────────────────────\n";
    const std::string five = exec("dmesg 5");
    ASSERT_THAT(five, StartsWith(std::string(kHead)));
    EXPECT_EQ(five, std::string(kHead) + boot_.kernel->kernelLog().format(5) + "\n");
    EXPECT_THAT(five, HasSubstr("entry 29"));
    EXPECT_THAT(five, testing::Not(HasSubstr("entry 24")));
    EXPECT_EQ(exec("dmesg"), std::string(kHead) + boot_.kernel->kernelLog().format(20) + "\n");
    const std::string hundred = std::string(kHead) + boot_.kernel->kernelLog().format(100) + "\n";
    EXPECT_EQ(exec("dmesg -1"), hundred);
    EXPECT_EQ(exec("dmesg x"), hundred);
    EXPECT_EQ(exec("dmesg 0"), hundred);
}

TEST_F(ConsoleTest, TraceRecordsCallsWhileOn) {
    expectAll({
        {"trace", "  (trace log empty)\n"},
        {"trace on",
         "  Syscall tracing: ON\n"
         "  Run commands in shell, then 'trace show' to see log\n"},
        {"trace show", "  (trace log empty)\n"},
        {"trace bogus", ""},
    });
    // Calls of any caller are recorded, failed ones with the kernel's text.
    kernel::SyscallArgs none;
    (void)boot_.kernel->Syscall(boot_.root, kernel::kSysClockMono, none);
    (void)boot_.kernel->Syscall(999999, kernel::kSysProcessList, none);
    const std::string badHandle = kernel::Status::BadHandle.Error();
    const std::string shown = exec("trace show");
    EXPECT_EQ(shown, base::Sprintf("─── Syscall Trace ──────────────────────────────────────\n"
                                   "  [  1] handle %d  sysClockMono (80) -> ok\n"
                                   "  [  2] handle 999999  sysProcessList (14) -> %s\n",
                                   boot_.root, badHandle));
    expectAll({{"trace off", "  Syscall tracing: OFF\n"}});
    (void)boot_.kernel->Syscall(boot_.root, kernel::kSysClockMono, none);
    EXPECT_EQ(exec("trace show"), shown);  // nothing more once off
    expectAll({
        {"trace clear", "  Trace log cleared\n"},
        {"trace show", "  (trace log empty)\n"},
    });

    // A long trace keeps its newest lines only.
    expectAll({{"trace on",
                "  Syscall tracing: ON\n"
                "  Run commands in shell, then 'trace show' to see log\n"}});
    for (int i = 0; i < 1005; ++i)
        (void)boot_.kernel->Syscall(boot_.root, kernel::kSysClockMono, none);
    const std::string full = exec("trace show");
    EXPECT_THAT(full, HasSubstr("  [1000] handle"));
    EXPECT_THAT(full, testing::Not(HasSubstr("[1001]")));
}

}  // namespace
}  // namespace zelko::console
