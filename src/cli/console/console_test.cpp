/*
 * Pins the console's exact output and the parsers behind it. The free helpers in internal (number
 * syntax, cpuinfo and meminfo parsing) are called directly, while commands go through the
 * ConsoleTest fixture: exec runs one command line and returns its text, run feeds a whole input to
 * the interactive loop, and expectAll walks a table of commands with their output. Within a test,
 * registers and MSRs keep what earlier commands wrote, so the order of calls and of table rows
 * matters. Processor and memory facts come from fixture files in place of /proc, so those figures
 * do not depend on the machine, except in the fallback for an absent cpuinfo file.
 */
#include "cli/console/console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "base/io.h"
#include "base/proc.h"
#include "base/strconv.h"
#include "cli/console/console_testing.h"
#include "cli/console/internal/helpers.h"

namespace zelko::console {

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// ---- Number syntax ----

TEST(NumberSyntax, ParsesEveryPrefixAndRefusesSignsAndOverflow) {
    // One input run through both parsers at the same width: parseNumber must give want, and
    // numberOr must give ignored.
    struct numCase {
        std::string text;
        int bits;
        std::optional<uint64_t> want;
        // Two kinds of failure differ here. Bad syntax gives 0, while a well-formed number too
        // large for the width gives the largest value that fits: "0x100" at 8 bits gives 0xFF.
        uint64_t ignored;  // the value with the error ignored
    };
    // A bare leading zero means octal, so "017" is 15 and "08" is refused because 8 is no octal
    // digit. An underscore may stand between two digits or right after a prefix, as in "0x_FF",
    // but not first, last or doubled. A prefix with no digits after it is an error too.
    const std::vector<numCase> cases = {
        {"42", 64, 42, 42},
        {"0x1F", 64, 0x1F, 0x1F},
        {"0XfF", 8, 0xFF, 0xFF},
        {"0o17", 64, 017, 017},
        {"0O17", 64, 017, 017},
        {"017", 64, 017, 017},
        {"0b101", 64, 5, 5},
        {"0B1", 64, 1, 1},
        {"1_000", 64, 1000, 1000},
        {"0x_FF", 64, 0xFF, 0xFF},
        {"0", 64, 0, 0},
        {"1__0", 64, std::nullopt, 0},
        {"_1", 64, std::nullopt, 0},
        {"1_", 64, std::nullopt, 0},
        {"-1", 64, std::nullopt, 0},
        {"+1", 64, std::nullopt, 0},
        {"", 64, std::nullopt, 0},
        {"zz", 64, std::nullopt, 0},
        {"08", 64, std::nullopt, 0},
        {"0x", 64, std::nullopt, 0},
        {"0x100", 8, std::nullopt, 0xFF},
        {"0x10000", 16, std::nullopt, 0xFFFF},
        {"0x100000000", 32, std::nullopt, 0xFFFFFFFF},
        {"0xFFFFFFFFFFFFFFFF", 64, UINT64_MAX, UINT64_MAX},
        {"99999999999999999999", 64, std::nullopt, UINT64_MAX},
    };
    for (const numCase& c : cases) {
        EXPECT_EQ(internal::parseNumber(c.text, c.bits), c.want) << c.text << "/" << c.bits;
        EXPECT_EQ(internal::numberOr(c.text, c.bits), c.ignored) << c.text << "/" << c.bits;
    }
}

// parseDecimal is the opposite of parseNumber on signs and prefixes: it takes "-5" and "+7", but
// refuses "0x80" and the underscore in "1_0".
TEST(NumberSyntax, DecimalNumbersTakeASignAndNoPrefix) {
    EXPECT_EQ(internal::parseDecimal("-5"), -5);
    EXPECT_EQ(internal::parseDecimal("+7"), 7);
    EXPECT_EQ(internal::parseDecimal("128"), 128);
    EXPECT_EQ(internal::parseDecimal("0x80"), std::nullopt);
    EXPECT_EQ(internal::parseDecimal("1_0"), std::nullopt);
    // Twenty nines exceed the signed 64-bit range; the result is empty, not clamped as numberOr
    // does.
    EXPECT_EQ(internal::parseDecimal("99999999999999999999"), std::nullopt);
    EXPECT_EQ(internal::parseDecimal(""), std::nullopt);
}

// ---- The loop ----

TEST_F(ConsoleTest, LoopSkipsBlankAndCommentLinesAndMatchesNamesExactly) {
    // The blank line and the comment each consume one prompt and print nothing, which is why three
    // prompts come before the first error. Spaces around "clear" are trimmed, but case is kept, so
    // "QUIT" does not end the loop. The trailing "regs" must leave no output, since "exit" stops
    // the loop before that line is handled.
    const std::string got = run("   \n\t# a comment\nQUIT\nExit\nHelp\n  clear  \nexit\nregs\n");
    EXPECT_EQ(got, std::string(kBanner) +
                       "console> console> console> unknown command: QUIT (type 'help')\n"
                       "console> unknown command: Exit (type 'help')\n"
                       "console> unknown command: Help (type 'help')\n"
                       "console> \033[2J\033[H"
                       "console> ");
    EXPECT_EQ(console_->SwitchTo(), "");
}

// The "regs" after a command that ends the loop is a tripwire: if the loop went on, the register
// listing would show up in the tail.
TEST_F(ConsoleTest, LoopEndsOnEachWayOut) {
    struct exitCase {
        std::string input;
        std::string switchTo;
        std::string tail;  // what the loop printed after the banner
    };
    // The last row has two points. State names are case-sensitive, so "s5" is refused and the loop
    // goes on, and a final line without a newline is still run. The second prompt is then met by
    // the end of input, which also ends the loop.
    const std::vector<exitCase> cases = {
        {"shell\nregs\n", "shell", "console> "},
        {"quit\nregs\n", "", "console> "},
        {"power S5\nregs\n", "", "console>   Entering S5 (Soft Off)...\n"},
        {"", "", "console> "},
        {"power s5", "", "console>   Unknown power state: s5\nconsole> "},
    };
    for (const exitCase& c : cases) {
        EXPECT_EQ(run(c.input), std::string(kBanner) + c.tail) << c.input;
        EXPECT_EQ(console_->SwitchTo(), c.switchTo) << c.input;
        // Without this the "shell" from the first row could carry over into the rows that expect
        // an empty value.
        console_->ClearSwitchTo();
    }
}

TEST_F(ConsoleTest, RunStartsWithNoSwitchLeftFromExec) {
    // "shell" forwarded by the shell outside the loop has no lasting effect.
    EXPECT_EQ(exec("shell"), "");
    // The command sets the switch even though no loop is running, so the value is pending when Run
    // starts.
    EXPECT_EQ(console_->SwitchTo(), "shell");
    run("exit\n");
    // Run has to drop the pending value. Otherwise a plain "exit" would send the caller of Run to
    // the shell.
    EXPECT_EQ(console_->SwitchTo(), "");
}

TEST_F(ConsoleTest, ExecWritesOnlyToTheWriterItIsGiven) {
    EXPECT_THAT(exec("lspci"), StartsWith("00:00.0 Host bridge: Intel 440FX Host Bridge"));
    // Run writes to the writer the console was built with, Exec only to the one passed in. Text
    // here would mean that a command forwarded by the shell also printed on the console's own
    // output.
    EXPECT_EQ(out_.String(), "");
}

// ---- Processor ----

TEST_F(ConsoleTest, HelpText) {
    // The whole text is compared, so adding or rewording a command in the help means changing this
    // string too.
    EXPECT_EQ(exec("help"),
              "\n"
              "Zelko Hardware / Kernel Debug Console\n"
              "══════════════════════════════════════════════════════\n"
              "CPU:\n"
              "  reg [set <name> <val>]   Show/set general purpose registers\n"
              "  cr                       Show control registers (CR0-CR4)\n"
              "  flags                    Show RFLAGS bit-by-bit\n"
              "  cpuid                    CPU identification\n"
              "  msr read|write <addr>    Model-Specific Registers\n"
              "\n"
              "I/O Ports:\n"
              "  inb/inw/ind <port>       Read byte/word/dword from I/O port\n"
              "  outb/outw <port> <val>   Write to I/O port\n"
              "\n"
              "Interrupts:\n"
              "  idt [n]                  Show Interrupt Descriptor Table\n"
              "  irq [list|info <n>]      IRQ information\n"
              "  int <vector>             Trigger software interrupt\n"
              "\n"
              "PCI Bus:\n"
              "  lspci [-v]               List PCI devices\n"
              "  pci read <bdf> <reg>     Read PCI config register\n"
              "  pci write <bdf> <r> <v>  Write PCI config register\n"
              "\n"
              "Hardware:\n"
              "  dma                      DMA channel status\n"
              "  acpi [tables|thermal]    ACPI information\n"
              "  clock                    System clock sources\n"
              "  power [state]            Power management\n"
              "\n"
              "Kernel Debug:\n"
              "  kobj [list|info <koid>]  Kernel object inspection\n"
              "  handle [list|info <id>]  Handle table dump\n"
              "  trace [on|off|show]      Syscall tracing\n"
              "  vmem [dump|alloc|write]  Virtual memory operations\n"
              "  ps                       Process table\n"
              "  dmesg [n]                Kernel log\n"
              "  sysinfo                  System information\n"
              "\n"
              "Navigation:\n"
              "  shell                    Switch to user shell\n"
              "  clear                    Clear screen\n"
              "  exit                     Return to boot menu\n");
    // Extra arguments to help are ignored.
    EXPECT_EQ(exec("help me"), exec("help"));
}

TEST_F(ConsoleTest, RegistersListAndSet) {
    // The seeded state. RSP, RIP, RFLAGS and four segment registers start out nonzero, and this
    // same text is the answer when "set" lacks its value.
    const std::string initial =
        "─── General Purpose Registers ───────────────────────────\n"
        "  RAX=0000000000000000  RBX=0000000000000000\n"
        "  RCX=0000000000000000  RDX=0000000000000000\n"
        "  RSI=0000000000000000  RDI=0000000000000000\n"
        "  RBP=0000000000000000  RSP=FFFFFFFF80100000\n"
        "  R8 =0000000000000000  R9 =0000000000000000\n"
        "  R10=0000000000000000  R11=0000000000000000\n"
        "  R12=0000000000000000  R13=0000000000000000\n"
        "  R14=0000000000000000  R15=0000000000000000\n"
        "─── Instruction Pointer & Flags ─────────────────────────\n"
        "  RIP=FFFFFFFF80001000  RFLAGS=0000000000000202\n"
        "─── Segment Registers ──────────────────────────────────\n"
        "  CS=0010  DS=0018  ES=0018  FS=0000  GS=0000  SS=0018\n";
    // The value is parsed before the name is looked up, so "bogus zz" complains about the value.
    // Names are upper-cased first, which is why "cs" is reported as CS. Segment and control
    // registers are listed elsewhere but cannot be set. The long hex value is 2 to the 64th, one
    // more than a register holds.
    expectAll({
        {"regs", initial},
        {"reg", initial},
        {"regs set rax", initial},
        {"regs set cs 1", "unknown register: CS\n"},
        {"regs set cr0 1", "unknown register: CR0\n"},
        {"regs set bogus zz", "invalid value: zz\n"},
        {"regs set rbx -1", "invalid value: -1\n"},
        {"regs set rbx 0x1_0000_0000_0000_0000", "invalid value: 0x1_0000_0000_0000_0000\n"},
        {"regs set rax 0x10", "  RAX = 0000000000000010\n"},
        {"regs set rbx 1_000", "  RBX = 00000000000003E8\n"},
        {"regs set R15 0o17", "  R15 = 000000000000000F\n"},
        {"regs set rflags 0b1", "  RFLAGS = 0000000000000001\n"},
    });
    const std::string regs = exec("regs");
    EXPECT_THAT(regs, HasSubstr("  RAX=0000000000000010  RBX=00000000000003E8\n"));
    EXPECT_THAT(regs, HasSubstr("  R14=0000000000000000  R15=000000000000000F\n"));
    // RFLAGS is stored just as given: no bits are forced on, and RIP keeps its seed.
    EXPECT_THAT(regs, HasSubstr("  RIP=FFFFFFFF80001000  RFLAGS=0000000000000001\n"));
}

TEST_F(ConsoleTest, ControlRegistersAndFlags) {
    // The bracketed names are bits set in the value. For CR0, 80050033 has bits 0, 1, 4, 5, 16, 18
    // and 31 set, which are PE, MP, ET, NE, WP, AM and PG.
    EXPECT_EQ(exec("cr"),
              "─── Control Registers ──────────────────────────────────\n"
              "  CR0=0000000080050033  [PE MP ET NE WP AM PG]\n"
              "  CR2=0000000000000000  (Page Fault Linear Address)\n"
              "  CR3=0000000001000000  (Page Map Level 4 base)\n"
              "  CR4=00000000003626E0  [PAE PGE OSFXSR VMXE SMEP SMAP]\n");
    // 202 hex has bits 9 and 1 set. Bit 9 is IF; bit 1 is a reserved bit with no column here.
    EXPECT_EQ(exec("flags"),
              "─── RFLAGS ─────────────────────────────────────────────\n"
              "  RFLAGS=0000000000000202\n"
              "   CF=0   PF=0   AF=0   ZF=0   SF=0   TF=0   IF=1   DF=0   OF=0   NT=0   RF=0"
              "   VM=0   AC=0  VIF=0  VIP=0   ID=0\n");
    exec("regs set rflags 0");
    // The leading spaces matter: they keep the match from landing on the VIF column, which is 0 in
    // any case.
    EXPECT_THAT(exec("flags"), HasSubstr("   IF=0 "));
}

TEST_F(ConsoleTest, ModelSpecificRegisters) {
    const std::string usage = "usage: msr read <addr>  |  msr write <addr> <value>\n";
    // Rows build on each other: 0x1234 reads as "not set" until the write of 5. Being set is
    // separate from being zero, so the seeded 0xC0000100 and the 0 written to 0x10 print without
    // that note. Addresses are limited to 32 bits and may be decimal, 27 being 0x1B. The address
    // is checked before the subcommand, so "frob nope" reports the address and "frob 0x10" prints
    // nothing.
    expectAll({
        {"msr", usage},
        {"msr read", usage},
        {"msr read 0xC0000080",
         "  MSR[0xC0000080] = 0x0000000000000D01\n"
         "  (IA32_EFER — Extended Feature Enable Register)\n"},
        {"msr read 0x10", "  MSR[0x10] = 0x00000001A0000000\n  (IA32_TIME_STAMP_COUNTER)\n"},
        {"msr read 27", "  MSR[0x1B] = 0x00000000FEE00900\n  (IA32_APIC_BASE)\n"},
        {"msr read 0xC0000082",
         "  MSR[0xC0000082] = 0xFFFFFFFF80001200\n  (IA32_LSTAR — Syscall entry point)\n"},
        {"msr read 0xC0000100", "  MSR[0xC0000100] = 0x0000000000000000\n"},
        {"msr read 0x1234", "  MSR[0x1234] = 0x0000000000000000 (not set)\n"},
        {"msr read 0x100000000", "invalid MSR address: 0x100000000\n"},
        {"msr frob nope", "invalid MSR address: nope\n"},
        {"msr frob 0x10", ""},
        {"msr write 0x1234", "usage: msr write <addr> <value>\n"},
        {"msr write 0x1234 -5", "invalid value: -5\n"},
        {"msr write 0x1234 5", "  MSR[0x1234] = 0x0000000000000005\n"},
        {"msr read 0x1234", "  MSR[0x1234] = 0x0000000000000005\n"},
        {"msr write 0x10 0", "  MSR[0x10] = 0x0000000000000000\n"},
        {"msr read 0x10", "  MSR[0x10] = 0x0000000000000000\n  (IA32_TIME_STAMP_COUNTER)\n"},
    });
}

// ---- Host facts ----

constexpr std::string_view kCPUInfo =
    "processor\t: 0\n"
    "vendor_id\t: GenuineTest\n"
    "cpu family\t: 6\n"
    "model\t\t: 85\n"
    "model name\t: Test CPU @ 2.00GHz\n"
    "stepping\t: 7\n"
    "cpu MHz\t\t: 1999.6\n"
    "cache size\t: 16384 KB\n"
    "cpu cores\t: 2\n"
    "no colon on this line\n"
    "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic\n"
    "\n"
    "processor\t: 1\n"
    "vendor_id\t: SecondBlock\n"
    "model name\t: Not the first\n"
    "\n"
    "processor\t: 2\n"
    "processor\t: 3\n";

TEST(HostInfo, ParseCPUInfoTakesTheFirstBlockAndCountsProcessors) {
    // Fields stop at the first blank line, so SecondBlock must not replace GenuineTest. The line
    // without a colon is skipped.
    const internal::hostInfo h = internal::parseCPUInfo(kCPUInfo);
    EXPECT_EQ(h.vendor, "GenuineTest");
    EXPECT_EQ(h.brand, "Test CPU @ 2.00GHz");
    EXPECT_EQ(h.family, "6");
    EXPECT_EQ(h.model, "85");
    EXPECT_EQ(h.stepping, "7");
    EXPECT_DOUBLE_EQ(h.mhz, 1999.6);
    EXPECT_EQ(h.cache, "16384 KB");
    EXPECT_EQ(h.cores, 2);
    // Threads are counted over the whole text, one for each "processor" line, unlike the other
    // fields.
    EXPECT_EQ(h.threads, 4);
    EXPECT_EQ(h.flags, (std::vector<std::string>{"fpu", "vme", "de", "pse", "tsc", "msr", "pae",
                                                 "mce", "cx8", "apic"}));
}

TEST(HostInfo, ParseCPUInfoOddInput) {
    // An ARM host: no processor count before the fields, "Features", unparsable numbers.
    const internal::hostInfo arm = internal::parseCPUInfo(
        "model name : ARMv8\nFeatures : fp asimd\ncpu MHz : fast\ncpu cores : many\n"
        "model : 1\nmodel : 2\n");
    EXPECT_EQ(arm.brand, "ARMv8");
    EXPECT_EQ(arm.flags, (std::vector<std::string>{"fp", "asimd"}));
    // Numbers that do not parse leave 0 and do not stop the lines after them from being read.
    EXPECT_EQ(arm.mhz, 0);
    EXPECT_EQ(arm.cores, 0);
    EXPECT_EQ(arm.model, "2");  // a later key of the first block wins
    EXPECT_EQ(arm.threads, 0);
    // A line over 64 KiB ends the parse; what came before it stays.
    const internal::hostInfo longLine = internal::parseCPUInfo(
        "processor : 0\nvendor_id : V\nflags : " + std::string(70000, 'x') + "\nprocessor : 1\n");
    EXPECT_EQ(longLine.vendor, "V");
    EXPECT_TRUE(longLine.flags.empty());
    // The second "processor" line follows the overlong one, so it is never counted.
    EXPECT_EQ(longLine.threads, 1);
    EXPECT_EQ(internal::parseCPUInfo("").threads, 0);
}

TEST(HostInfo, ParseMemTotalKB) {
    // The first MemTotal line wins, and spaces around the key are allowed. The key must match in
    // full, so "MemTotals" does not count. A result of 0 stands for both a missing and an
    // unreadable value.
    const std::vector<std::pair<std::string, uint64_t>> cases = {
        {"MemTotal:       16318480 kB\nMemFree: 1 kB\n", 16318480},
        {"MemFree: 5 kB\n  MemTotal : 2048 kB\nMemTotal: 1 kB\n", 2048},
        {"MemTotal:\n", 0},
        {"MemTotal: lots kB\n", 0},
        {"MemTotal: -5 kB\n", 0},
        {"MemTotals: 5 kB\n", 0},
        {"", 0},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(internal::parseMemTotalKB(text), want) << text;
}

TEST_F(ConsoleTest, CPUIDAndSysinfoFromHostFiles) {
    useHostFiles(fixture("cpuinfo", std::string(kCPUInfo)),
                 fixture("meminfo", "MemTotal:       16318480 kB\n"));
    // Features wrap after eight names, so the ten flags fill one row and leave two for the next.
    // The frequency is rounded to whole MHz, 1999.6 becoming 2000.
    EXPECT_EQ(exec("cpuid"),
              "─── CPUID ──────────────────────────────────────────────\n"
              "  Vendor:     GenuineTest\n"
              "  Brand:      Test CPU @ 2.00GHz\n"
              "  Family:     6  Model: 85  Stepping: 7\n"
              "  Cores:      2  Threads: 4\n"
              "  Cache:      16384 KB\n"
              "  Features:\n"
              "              fpu vme de pse tsc msr pae mce\n"
              "              cx8 apic\n"
              "  CPU freq:   2000 MHz\n"
              "  Source:     " +
                  dir_ + "/cpuinfo\n");
    // Taken from the kernel just before sysinfo runs. The process count must not change between
    // the two, or the last lines will not match.
    const size_t procs =
        boot_.kernel->Syscall(boot_.root, kernel::kSysProcessList, {}).Procs.size();
    // Memory is worked out from the kB figure: 16318480 / 1024 gives 15936 MB, and dividing by
    // 1024 again gives 15.56, shown as 15.6 GB.
    EXPECT_EQ(exec("sysinfo"),
              "─── System Information ─────────────────────────────────\n"
              "  OS:           Zelko (capability-based)\n"
              "  Kernel:       1.2.0\n"
              "  Arch:         amd64 (linux)\n"
              "  CPU:          Test CPU @ 2.00GHz (2C/4T)\n"
              "  Memory:       15936 MB (15.6 GB)\n"
              "  Page Size:    4096 bytes\n"
              "  Source:       " +
                  dir_ + "/cpuinfo\n" + base::Sprintf("  Processes:    %d\n", procs) +
                  base::Sprintf("  Services:     %d\n", host_->ListServices().size()));
}

TEST_F(ConsoleTest, MissingCPUInfoFallsBackToUsableProcessors) {
    // /proc/meminfo is not read when /proc/cpuinfo is missing, even though it exists.
    useHostFiles(dir_ + "/absent", fixture("meminfo", "MemTotal: 2048 kB\n"));
    const std::string n = std::to_string(base::UsableCPUs());
    // Stops before the system's own error text, so the checks below match by prefix or substring
    // and do not depend on its wording.
    const std::string source = "unavailable: file: open " + dir_ + "/absent: ";
    const std::string cpuid = exec("cpuid");
    EXPECT_THAT(cpuid, StartsWith("─── CPUID ──────────────────────────────────────────────\n"
                                  "  Source:     " +
                                  source));
    EXPECT_THAT(cpuid, HasSubstr("\n  Threads:    " + n +
                                 " (logical processors usable by this process)\n"));
    // Three lines in all: heading, source and threads. The vendor, brand and feature lines are
    // left out, not printed empty.
    EXPECT_EQ(countOf(cpuid, "\n"), 3u);
    const std::string sys = exec("sysinfo");
    EXPECT_THAT(sys, HasSubstr("  CPU:          unknown model, " + n +
                               " threads (logical processors usable by this process)\n"
                               "  Memory:       unknown (/proc/meminfo unavailable)\n"
                               "  Page Size:    4096 bytes\n"
                               "  Source:       " +
                               source));
    // Rules out a fallback that would report zero processors.
    EXPECT_GE(base::UsableCPUs(), 1);
}

TEST_F(ConsoleTest, CPUInfoWithoutModelShowsTheShortForm) {
    // The file can be read but names no model, so the short form is used with the file path as the
    // source. The count of 2 comes from its two "processor" lines.
    useHostFiles(fixture("cpuinfo", "processor : 0\nprocessor : 1\n"), dir_ + "/absent");
    EXPECT_EQ(exec("cpuid"),
              "─── CPUID ──────────────────────────────────────────────\n"
              "  Source:     " +
                  dir_ +
                  "/cpuinfo\n"
                  "  Threads:    2 (logical processors usable by this process)\n");
    EXPECT_THAT(
        exec("sysinfo"),
        HasSubstr("  CPU:          unknown model, 2 threads (logical processors usable "
                  "by this process)\n  Memory:       unknown (/proc/meminfo unavailable)\n"));
}

}  // namespace
}  // namespace zelko::console
