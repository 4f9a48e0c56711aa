// The console's loop and dispatch, its number syntax, the processor commands (registers,
// control registers, flags, MSRs) and the host facts behind cpuid and sysinfo.

#include "cli/console/console.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "base/file.h"
#include "base/fmt.h"
#include "base/proc.h"
#include "base/strconv.h"
#include "base/unicode.h"
#include "cli/console/internal/helpers.h"
#include "core/kernel/call_numbers.h"

namespace zelko::console {

namespace {

// Bigger than any /proc/cpuinfo we expect, small enough to be safe to hold.
constexpr size_t kHostFileLimit = size_t{16} << 20;
// Longest cpuinfo line read; a longer one ends the parse as the end of the text would.
constexpr size_t kMaxInfoLine = size_t{64} << 10;

// Added to a thread count when the processor's model is unknown, since that number may then
// describe this process and not the machine.
constexpr std::string_view kUsableNote = "(logical processors usable by this process)";

// A bit's position and the name shown for it. Tables of these run from low to high bits, and that
// is the order of printing.
struct bitName {
    int bit;
    std::string_view name;
};
// The initial CR0, 0x80050033, has exactly these seven bits set, so cr prints [PE MP ET NE WP AM
// PG] until the register changes.
constexpr bitName kCR0Bits[] = {{0, "PE"},  {1, "MP"},  {4, "ET"}, {5, "NE"},
                                {16, "WP"}, {18, "AM"}, {31, "PG"}};
// Bits without an entry are not shown. The initial CR4, 0x3626E0, prints [PAE PGE OSFXSR VMXE SMEP
// SMAP]: bit 16 is clear, while bits 6, 10, 17 and 18 are set but have no name here.
constexpr bitName kCR4Bits[] = {{5, "PAE"},       {7, "PGE"},   {9, "OSFXSR"}, {13, "VMXE"},
                                {16, "FSGSBASE"}, {20, "SMEP"}, {21, "SMAP"}};
// Here a clear bit matters as well: cmdFlags prints a 0 or 1 for each entry, where printBits would
// leave the clear ones out.
constexpr bitName kFlagBits[] = {{0, "CF"},  {2, "PF"},   {4, "AF"},   {6, "ZF"},
                                 {7, "SF"},  {8, "TF"},   {9, "IF"},   {10, "DF"},
                                 {11, "OF"}, {14, "NT"},  {16, "RF"},  {17, "VM"},
                                 {18, "AC"}, {19, "VIF"}, {20, "VIP"}, {21, "ID"}};

// Built at compile time and copied into each console by initCPU. Registers not assigned here keep
// the defaults of cpuRegs.
constexpr cpuRegs kInitialRegs = [] {
    cpuRegs r;
    r.RSP = 0xFFFFFFFF80100000;
    r.RIP = 0xFFFFFFFF80001000;
    r.RFLAGS = 0x202;
    r.CS = 0x0010;
    r.DS = r.ES = r.SS = 0x0018;
    r.CR0 = 0x80050033;
    r.CR3 = 0x1000000;
    r.CR4 = 0x3626E0;
    return r;
}();

// One address and the value it starts with; initCPU copies these rows into the console's map.
struct msrSeed {
    uint32_t addr;
    uint64_t value;
};
// Being listed matters even for a value of 0: msr read then prints 0xC0000100 as a set register,
// while an absent address is marked "(not set)".
constexpr msrSeed kInitialMSRs[] = {
    {0x10, 0x1A0000000},
    {0x1B, 0xFEE00900},
    {0xCE, 0xD0800000000},
    {0x174, 0x10},
    {0x175, 0xFFFFFFFF80100000},
    {0x176, 0xFFFFFFFF80001000},
    {0xC0000080, 0xD01},
    {0xC0000081, 0x0023001000000000},
    {0xC0000082, 0xFFFFFFFF80001200},
    {0xC0000100, 0},
    {0xC0000101, 0xFFFF880000200000},
};

// A heading with pairs of synopsis and description. The views point at string literals, which live
// as long as the program.
struct helpSection {
    std::string_view heading;
    std::vector<std::pair<std::string_view, std::string_view>> lines;
};

// Built at the first call and shared by all consoles afterwards. The text is kept by hand, apart
// from the table in dispatch, so a new command has to be entered in both; the aliases regs,
// handles and quit are in the table alone.
const std::vector<helpSection>& helpSections() {
    static const std::vector<helpSection> sections = {
        {"CPU:",
         {{"reg [set <name> <val>]", "Show/set general purpose registers"},
          {"cr", "Show control registers (CR0-CR4)"},
          {"flags", "Show RFLAGS bit-by-bit"},
          {"cpuid", "CPU identification"},
          {"msr read|write <addr>", "Model-Specific Registers"}}},
        {"I/O Ports:",
         {{"inb/inw/ind <port>", "Read byte/word/dword from I/O port"},
          {"outb/outw <port> <val>", "Write to I/O port"}}},
        {"Interrupts:",
         {{"idt [n]", "Show Interrupt Descriptor Table"},
          {"irq [list|info <n>]", "IRQ information"},
          {"int <vector>", "Trigger software interrupt"}}},
        {"PCI Bus:",
         {{"lspci [-v]", "List PCI devices"},
          {"pci read <bdf> <reg>", "Read PCI config register"},
          {"pci write <bdf> <r> <v>", "Write PCI config register"}}},
        {"Hardware:",
         {{"dma", "DMA channel status"},
          {"acpi [tables|thermal]", "ACPI information"},
          {"clock", "System clock sources"},
          {"power [state]", "Power management"}}},
        {"Kernel Debug:",
         {{"kobj [list|info <koid>]", "Kernel object inspection"},
          {"handle [list|info <id>]", "Handle table dump"},
          {"trace [on|off|show]", "Syscall tracing"},
          {"vmem [dump|alloc|write]", "Virtual memory operations"},
          {"ps", "Process table"},
          {"dmesg [n]", "Kernel log"},
          {"sysinfo", "System information"}}},
        {"Navigation:",
         {{"shell", "Switch to user shell"},
          {"clear", "Clear screen"},
          {"exit", "Return to boot menu"}}},
    };
    return sections;
}

// One banner line: the text between double bars, padded to the frame's inner width.
std::string bannerLine(std::string_view text) {
    // Must equal the number of bars Run draws above and below. Padding counts bytes, which equals
    // columns for ASCII text only; "  Type 'help' for commands" has 26, so 17 blanks follow.
    // Longer text is not cut.
    constexpr size_t kInner = 43;
    std::string line = "║";
    line += text;
    if (text.size() < kInner) line.append(kInner - text.size(), ' ');
    return line + "║\n";
}

// Lists the names of the set bits in table order, one blank apart, and ends the line, so callers
// leave theirs open. With no named bit set the result is [].
void printBits(uint64_t value, std::span<const bitName> table, std::string& o) {
    std::string names;
    for (const bitName& b : table) {
        if ((value >> b.bit) & 1) {
            if (!names.empty()) names += ' ';
            names += b.name;
        }
    }
    o += base::Sprintf("[%s]\n", names);
}

}  // namespace

namespace internal {

// Accepts 0x10 and 16 alike. A number that does not fit in the given bits counts as refused, which
// lets a caller narrow the result without loss. The empty result leaves the wording of the error
// to the caller.
std::optional<uint64_t> parseNumber(std::string_view text, int bits) {
    // Base 0 reads the prefixes and underscores; an unsigned parse takes no sign.
    auto r = base::strconv::ParseUint(text, 0, bits);
    if (!r.ok()) return std::nullopt;
    return r.value();
}

// For places that go on without an error message: text that does not parse becomes 0, and the
// caller cannot tell it from a typed 0.
uint64_t numberOr(std::string_view text, int bits) {
    return base::strconv::ParseUintSaturating(text, 0, bits).value_or(0);
}

// Base 10 takes no 0x prefix, and negative values pass, so a caller that uses the result as an
// index has to check its range.
std::optional<int64_t> parseDecimal(std::string_view text) {
    auto r = base::strconv::ParseInt(text, 10, 64);
    if (!r.ok()) return std::nullopt;
    return r.value();
}

// Walks the text line by line as "key : value". It counts the processor lines of all blocks but
// takes the descriptive fields from the first block alone, so two blocks give threads 2 and the
// model of processor 0. Fields whose lines are absent keep their defaults.
hostInfo parseCPUInfo(std::string_view text) {
    hostInfo info;
    int processors = 0;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        if (line.size() > kMaxInfoLine) break;
        // Moves on before any continue below, otherwise a skipped line would be read forever. A
        // last line without a newline leaves the text empty and ends the loop.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

        const size_t colon = line.find(':');
        // The blank lines between processor blocks end up here.
        if (colon == std::string_view::npos) continue;
        const std::string_view key = base::strconv::TrimSpace(line.substr(0, colon));
        const std::string_view value = base::strconv::TrimSpace(line.substr(colon + 1));
        // Counted before the test below, so later blocks still add to the thread count.
        if (key == "processor") ++processors;
        // Only the first processor's block describes the model.
        if (processors > 1) continue;
        if (key == "vendor_id") {
            info.vendor = value;
        } else if (key == "model name") {
            info.brand = value;
        } else if (key == "cpu family") {
            info.family = value;
        } else if (key == "model") {
            info.model = value;
        } else if (key == "stepping") {
            info.stepping = value;
        } else if (key == "cpu MHz") {
            // A value that is no number becomes 0 and does not end the parse.
            info.mhz = base::strconv::ParseFloat(value).value_or(0);
        } else if (key == "cache size") {
            info.cache = value;
        } else if (key == "cpu cores") {
            info.cores = base::strconv::Atoi(value).value_or(0);
        } else if (key == "flags" || key == "Features") {
            // x86 kernels call this line "flags", ARM kernels "Features".
            info.flags = base::strconv::Fields(value);
        }
    }
    // Stays 0 when the text had no processor line; readHostInfo then puts the usable count in its
    // place.
    info.threads = processors;
    return info;
}

// Finds the MemTotal line and takes its first word: "MemTotal:  16384000 kB" gives 16384000. A
// missing line, an empty value and a bad number all give 0, which cmdSysinfo shows as unknown.
uint64_t parseMemTotalKB(std::string_view text) {
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (base::strconv::TrimSpace(line.substr(0, colon)) != "MemTotal") continue;
        const std::vector<std::string> words = base::strconv::Fields(line.substr(colon + 1));
        if (words.empty()) return 0;
        return base::strconv::ParseUint(words[0], 10, 64).value_or(0);
    }
    return 0;
}

// Never fails: what cannot be read is left at its default, and source says where the facts came
// from or why there are none. The paths are parameters, so other files can stand in for those
// under /proc.
hostInfo readHostInfo(const std::string& cpuinfoPath, const std::string& meminfoPath) {
    auto cpuinfo = base::ReadFile(cpuinfoPath, kHostFileLimit);
    if (!cpuinfo.ok()) {
        hostInfo info;
        // Without cpuinfo the thread count comes from the processors this process may use. Vendor
        // and brand stay empty, which sends cmdCPUID to its short form; meminfo is not tried.
        info.threads = base::UsableCPUs();
        info.source = "unavailable: " + cpuinfo.error().Message();
        return info;
    }
    hostInfo info = parseCPUInfo(cpuinfo.value());
    info.source = cpuinfoPath;
    // The file was readable but held no processor line, so the count falls back in the same way.
    if (info.threads == 0) info.threads = base::UsableCPUs();
    auto meminfo = base::ReadFile(meminfoPath, kHostFileLimit);
    // A failed read is not reported; the memory size stays at its default and source still names
    // cpuinfo.
    if (meminfo.ok()) info.memTotalKB = parseMemTotalKB(meminfo.value());
    return info;
}

}  // namespace internal

// The console takes a share of the scanner but only refers to the kernel, the service host and the
// writer, so those have to outlive it; the destructor may still call the kernel.
std::unique_ptr<Console> Console::New(kernel::Kernel& k, kernel::Handle proc, svc::SvcHost& host,
                                      std::shared_ptr<base::LineReader> scanner,
                                      base::Writer& out) {
    return std::unique_ptr<Console>(new Console(k, proc, host, std::move(scanner), out));
}

Console::Console(kernel::Kernel& k, kernel::Handle proc, svc::SvcHost& host,
                 std::shared_ptr<base::LineReader> scanner, base::Writer& out)
    : k_(k), proc_(proc), host_(host), scanner_(std::move(scanner)), stdout_(out) {
    // The tables are filled before the object is handed out, so the first command already finds
    // registers, ports, interrupts, PCI and DMA in place.
    initCPU();
    initIOPorts();
    initIDT();
    initPCI();
    initDMA();
}

// The console's registers are plain members: reg, cr, flags and msr work on these copies and do
// not touch the processor.
void Console::initCPU() {
    regs_ = kInitialRegs;
    // Sets the listed addresses and removes none, so calling this again would restore the seeds
    // but keep other addresses written meanwhile.
    for (const msrSeed& m : kInitialMSRs) msr_[m.addr] = m.value;
}

Console::~Console() {
    // An observer left in place could be called after the console is gone. Without tracing the
    // kernel's observer is left as it is.
    if (tracing_) k_.SetSyscallObserver(nullptr);
}

// Reads and runs lines until a command clears running_, the input ends or there is no scanner.
// Afterwards SwitchTo_ tells the caller where to go: "shell" after that command, empty in the
// other cases.
void Console::Run() {
    std::string banner = "╔" + base::strconv::Repeat("═", 43) + "╗\n";
    banner += bannerLine("  Zelko Hardware / Kernel Debug Console");
    banner += bannerLine("  Type 'help' for commands");
    banner += "╚" + base::strconv::Repeat("═", 43) + "╝\n\n";
    (void)stdout_.Write(banner);  // as in Exec: no status to report a failed write to

    running_ = true;
    // Cleared at the start, so a switch asked for in an earlier Run is not taken for the result of
    // this one.
    SwitchTo_.clear();
    while (running_) {
        (void)stdout_.Write("console> ");
        // The local share keeps the reader alive during a blocking read even if scanner_ is
        // replaced meanwhile.
        std::shared_ptr<base::LineReader> in = scanner_;
        if (in == nullptr) break;
        std::optional<std::string> line = in->ReadLine();
        if (!line) break;
        const std::string_view text = base::strconv::TrimSpace(*line);
        // Blank lines and # comments are skipped. Past this point the text has at least one word,
        // so taking words.front() below is valid.
        if (text.empty() || text[0] == '#') continue;
        std::vector<std::string> words = base::strconv::Fields(text);
        // Takes the name out before the erase, which leaves only the arguments: "reg set rax 5"
        // becomes reg with set, rax and 5.
        const std::string name = std::move(words.front());
        words.erase(words.begin());
        Exec(name, words, stdout_);
    }
}

// Runs one command and writes its output in one piece. The lock covers the dispatch but is
// released before the write, so a slow writer does not hold up other callers.
void Console::Exec(std::string_view name, const std::vector<std::string>& args, base::Writer& out) {
    // The console keeps no status, so a writer that fails only loses the text.
    std::string o;
    // When memory runs out, the text gathered so far is dropped and a short line is written in its
    // place. Changes the command had already made to the console remain.
    try {
        base::MutexLock lock(mu_);
        dispatch(name, args, o);
    } catch (const std::bad_alloc&) {
        (void)out.Write("  error: out of memory\n");
        return;
    }
    (void)out.Write(o);
}

// Looks the name up in a fixed table and calls the matching method, which appends to o and writes
// nothing itself. The caller has to hold mu_, as Exec does.
void Console::dispatch(std::string_view name, const args& a, std::string& o) {
    // The lambdas capture nothing, so they convert to plain function pointers and the table can be
    // a compile-time constant. The console is passed in as c for that reason.
    struct entry {
        std::string_view name;
        void (*run)(Console& c, const args& a, std::string& o);
    };
    // Names match exactly; commands that take no arguments ignore any that are given.
    static constexpr entry kTable[] = {
        {"help", [](Console& c, const args&, std::string& o) { c.cmdHelp(o); }},
        {"reg", [](Console& c, const args& a, std::string& o) { c.cmdRegs(a, o); }},
        {"regs", [](Console& c, const args& a, std::string& o) { c.cmdRegs(a, o); }},
        {"cr", [](Console& c, const args&, std::string& o) { c.cmdCR(o); }},
        {"flags", [](Console& c, const args&, std::string& o) { c.cmdFlags(o); }},
        {"cpuid", [](Console& c, const args&, std::string& o) { c.cmdCPUID(o); }},
        {"msr", [](Console& c, const args& a, std::string& o) { c.cmdMSR(a, o); }},
        {"sysinfo", [](Console& c, const args&, std::string& o) { c.cmdSysinfo(o); }},
        {"kobj", [](Console& c, const args& a, std::string& o) { c.cmdKobj(a, o); }},
        {"handle", [](Console& c, const args& a, std::string& o) { c.cmdHandle(a, o); }},
        {"handles", [](Console& c, const args& a, std::string& o) { c.cmdHandle(a, o); }},
        {"trace", [](Console& c, const args& a, std::string& o) { c.cmdTrace(a, o); }},
        {"vmem", [](Console& c, const args& a, std::string& o) { c.cmdVmem(a, o); }},
        {"ps", [](Console& c, const args&, std::string& o) { c.cmdPs(o); }},
        {"dmesg", [](Console& c, const args& a, std::string& o) { c.cmdDmesg(a, o); }},
        {"inb", [](Console& c, const args& a, std::string& o) { c.cmdInb(a, o); }},
        {"inw", [](Console& c, const args& a, std::string& o) { c.cmdInw(a, o); }},
        {"ind", [](Console& c, const args& a, std::string& o) { c.cmdInd(a, o); }},
        {"outb", [](Console& c, const args& a, std::string& o) { c.cmdOutb(a, o); }},
        {"outw", [](Console& c, const args& a, std::string& o) { c.cmdOutw(a, o); }},
        {"idt", [](Console& c, const args& a, std::string& o) { c.cmdIDT(a, o); }},
        {"irq", [](Console& c, const args& a, std::string& o) { c.cmdIRQ(a, o); }},
        {"int", [](Console& c, const args& a, std::string& o) { c.cmdINT(a, o); }},
        {"lspci", [](Console& c, const args& a, std::string& o) { c.cmdLspci(a, o); }},
        {"pci", [](Console& c, const args& a, std::string& o) { c.cmdPCI(a, o); }},
        {"dma", [](Console& c, const args&, std::string& o) { c.cmdDMA(o); }},
        {"acpi", [](Console& c, const args& a, std::string& o) { c.cmdACPI(a, o); }},
        {"clock", [](Console& c, const args&, std::string& o) { c.cmdClock(o); }},
        {"power", [](Console& c, const args& a, std::string& o) { c.cmdPower(a, o); }},
        {"clear", [](Console&, const args&, std::string& o) { o += "\033[2J\033[H"; }},
        {"shell",
         [](Console& c, const args&, std::string&) {
             // Names the next place for the caller of Run. exit and quit leave it empty, which is
             // the whole difference between them and shell.
             c.SwitchTo_ = "shell";
             // Does not cut the current command short: Run sees the flag when it comes back to its
             // loop condition.
             c.running_ = false;
         }},
        {"exit", [](Console& c, const args&, std::string&) { c.running_ = false; }},
        {"quit", [](Console& c, const args&, std::string&) { c.running_ = false; }},
    };
    // A linear search is enough for a table this small, and the first match wins, so a second
    // entry with the same name would never run.
    for (const entry& e : kTable) {
        if (e.name == name) {
            e.run(*this, a, o);
            return;
        }
    }
    o += base::Sprintf("unknown command: %s (type 'help')\n", name);
}

void Console::cmdHelp(std::string& o) {
    o += "\nZelko Hardware / Kernel Debug Console\n" + base::strconv::Repeat("═", 54) + "\n";
    // Puts the blank line between sections without leaving one before the first.
    bool first = true;
    for (const helpSection& s : helpSections()) {
        if (!first) o += "\n";
        first = false;
        o += s.heading;
        o += "\n";
        // The synopsis is padded to 25 columns. The longest ones have 23 characters, which keeps
        // two blanks before the description; a synopsis of more than 25 would push its description
        // out of line.
        for (const auto& [synopsis, description] : s.lines)
            o += base::Sprintf("  %-25s%s\n", synopsis, description);
    }
}

void Console::cmdRegs(const args& a, std::string& o) {
    // Needs the name and the value as well: "reg set rax" is too short and prints the dump like a
    // plain reg. Words after the value are ignored.
    if (a.size() >= 3 && a[0] == "set") {
        setReg(a[1], a[2], o);
        return;
    }
    const cpuRegs& r = regs_;
    o += "─── General Purpose Registers ───────────────────────────\n";
    o += base::Sprintf("  RAX=%016X  RBX=%016X\n", r.RAX, r.RBX);
    o += base::Sprintf("  RCX=%016X  RDX=%016X\n", r.RCX, r.RDX);
    o += base::Sprintf("  RSI=%016X  RDI=%016X\n", r.RSI, r.RDI);
    o += base::Sprintf("  RBP=%016X  RSP=%016X\n", r.RBP, r.RSP);
    o += base::Sprintf("  R8 =%016X  R9 =%016X\n", r.R8, r.R9);
    o += base::Sprintf("  R10=%016X  R11=%016X\n", r.R10, r.R11);
    o += base::Sprintf("  R12=%016X  R13=%016X\n", r.R12, r.R13);
    o += base::Sprintf("  R14=%016X  R15=%016X\n", r.R14, r.R15);
    o += "─── Instruction Pointer & Flags ─────────────────────────\n";
    o += base::Sprintf("  RIP=%016X  RFLAGS=%016X\n", r.RIP, r.RFLAGS);
    o += "─── Segment Registers ──────────────────────────────────\n";
    o += base::Sprintf("  CS=%04X  DS=%04X  ES=%04X  FS=%04X  GS=%04X  SS=%04X\n", r.CS, r.DS, r.ES,
                       r.FS, r.GS, r.SS);
}

// Changes one of the console's registers and echoes it. With both a bad value and a bad name, the
// value is the one reported.
void Console::setReg(std::string_view name, std::string_view value, std::string& o) {
    // The value is checked before the name.
    const std::optional<uint64_t> v = internal::parseNumber(value, 64);
    if (!v) {
        o += base::Sprintf("invalid value: %s\n", value);
        return;
    }
    // Names match in any case, and the upper-case form is what gets printed: "reg set rax 0x10"
    // answers RAX = 0000000000000010.
    const std::string reg = base::unicode::ToUpper(name);
    cpuRegs& r = regs_;
    // Built at each call because it holds the addresses of this console's own fields. Segment and
    // control registers are not in it, so "reg set cr0 1" ends as an unknown register.
    const std::pair<std::string_view, uint64_t*> settable[] = {
        {"RAX", &r.RAX}, {"RBX", &r.RBX}, {"RCX", &r.RCX},       {"RDX", &r.RDX}, {"RSI", &r.RSI},
        {"RDI", &r.RDI}, {"RBP", &r.RBP}, {"RSP", &r.RSP},       {"R8", &r.R8},   {"R9", &r.R9},
        {"R10", &r.R10}, {"R11", &r.R11}, {"R12", &r.R12},       {"R13", &r.R13}, {"R14", &r.R14},
        {"R15", &r.R15}, {"RIP", &r.RIP}, {"RFLAGS", &r.RFLAGS},
    };
    for (const auto& [n, slot] : settable) {
        if (n == reg) {
            *slot = *v;
            o += base::Sprintf("  %s = %016X\n", reg, *v);
            return;
        }
    }
    o += base::Sprintf("unknown register: %s\n", reg);
}

// Shows CR0 and CR4 with the names of their set bits. Those two lines are left open on purpose,
// because printBits supplies the bracketed list and the newline.
void Console::cmdCR(std::string& o) {
    o += "─── Control Registers ──────────────────────────────────\n";
    o += base::Sprintf("  CR0=%016X  ", regs_.CR0);
    printBits(regs_.CR0, kCR0Bits, o);
    o += base::Sprintf("  CR2=%016X  (Page Fault Linear Address)\n", regs_.CR2);
    o += base::Sprintf("  CR3=%016X  (Page Map Level 4 base)\n", regs_.CR3);
    o += base::Sprintf("  CR4=%016X  ", regs_.CR4);
    printBits(regs_.CR4, kCR4Bits, o);
}

// Prints each named flag with its state, all on one line. The initial 0x202 has bits 1 and 9 set:
// IF=1 appears, every other flag is 0, and bit 1 has no entry in the table.
void Console::cmdFlags(std::string& o) {
    o += "─── RFLAGS ─────────────────────────────────────────────\n";
    o += base::Sprintf("  RFLAGS=%016X\n", regs_.RFLAGS);
    for (const bitName& b : kFlagBits)
        o += base::Sprintf("  %3s=%s", b.name, ((regs_.RFLAGS >> b.bit) & 1) ? "1" : "0");
    o += "\n";
}

// Reads the host's files afresh at each call, so it describes the real machine, unlike reg and cr,
// which show the console's own registers.
void Console::cmdCPUID(std::string& o) {
    const internal::hostInfo h = internal::readHostInfo(cpuinfoPath_, meminfoPath_);
    o += "─── CPUID ──────────────────────────────────────────────\n";
    // Reached when cpuinfo could not be read and also when it names neither vendor nor brand.
    // Source then carries the reason or the path.
    if (h.vendor.empty() && h.brand.empty()) {
        o += base::Sprintf("  Source:     %s\n", h.source);
        o += base::Sprintf("  Threads:    %d %s\n", h.threads, kUsableNote);
        return;
    }
    o += base::Sprintf("  Vendor:     %s\n", h.vendor);
    o += base::Sprintf("  Brand:      %s\n", h.brand);
    o +=
        base::Sprintf("  Family:     %s  Model: %s  Stepping: %s\n", h.family, h.model, h.stepping);
    o += base::Sprintf("  Cores:      %d  Threads: %d\n", h.cores, h.threads);
    o += base::Sprintf("  Cache:      %s\n", h.cache);
    if (!h.flags.empty()) {
        o += "  Features:\n";
        constexpr size_t kPerLine = 8;
        // Eight features to a line: 20 of them give lines of 8, 8 and 4. The inner bound stops at
        // the end of the list for the last, shorter line.
        for (size_t i = 0; i < h.flags.size(); i += kPerLine) {
            std::string line;
            for (size_t j = i; j < std::min(i + kPerLine, h.flags.size()); ++j) {
                if (j > i) line += ' ';
                line += h.flags[j];
            }
            o += base::Sprintf("              %s\n", line);
        }
    }
    o += base::Sprintf("  CPU freq:   %.0f MHz\n", h.mhz);
    o += base::Sprintf("  Source:     %s\n", h.source);
}

// Reads or writes the console's own map of registers. A bad address is reported whatever the
// subcommand is, since it is parsed first.
void Console::cmdMSR(const args& a, std::string& o) {
    if (a.size() < 2) {
        o += "usage: msr read <addr>  |  msr write <addr> <value>\n";
        return;
    }
    // The address is tested before the subcommand.
    const std::optional<uint64_t> addr64 = internal::parseNumber(a[1], 32);
    if (!addr64) {
        o += base::Sprintf("invalid MSR address: %s\n", a[1]);
        return;
    }
    // Loses nothing, because the parse above already refused anything wider than 32 bits.
    const auto addr = static_cast<uint32_t>(*addr64);
    if (a[0] == "read") {
        // Uses find, since the index operator would create the entry, and a second read would then
        // no longer say "(not set)".
        const auto it = msr_.find(addr);
        if (it == msr_.end()) {
            o += base::Sprintf("  MSR[0x%X] = 0x0000000000000000 (not set)\n", addr);
            return;
        }
        o += base::Sprintf("  MSR[0x%X] = 0x%016X\n", addr, it->second);
        // Adds a name for four well-known addresses; the others print their value alone.
        switch (addr) {
            case 0x10:
                o += "  (IA32_TIME_STAMP_COUNTER)\n";
                break;
            case 0x1B:
                o += "  (IA32_APIC_BASE)\n";
                break;
            case 0xC0000080:
                o += "  (IA32_EFER — Extended Feature Enable Register)\n";
                break;
            case 0xC0000082:
                o += "  (IA32_LSTAR — Syscall entry point)\n";
                break;
            default:
                break;
        }
    } else if (a[0] == "write") {
        // The check at the top asks for two words, which is enough for read; write needs the value
        // as a third.
        if (a.size() < 3) {
            o += "usage: msr write <addr> <value>\n";
            return;
        }
        const std::optional<uint64_t> v = internal::parseNumber(a[2], 64);
        if (!v) {
            o += base::Sprintf("invalid value: %s\n", a[2]);
            return;
        }
        // Creates the entry or replaces its value; no address is reserved. Writing 0 to a new
        // address makes it count as set from then on.
        msr_[addr] = *v;
        o += base::Sprintf("  MSR[0x%X] = 0x%016X\n", addr, *v);
    }
}

// Joins facts of the host with counts from the kernel and the service host. Parts that cannot be
// found are shown as unknown or left out; the rest is still printed.
void Console::cmdSysinfo(std::string& o) {
    const internal::hostInfo h = internal::readHostInfo(cpuinfoPath_, meminfoPath_);
    o += "─── System Information ─────────────────────────────────\n";
    o += "  OS:           Zelko (capability-based)\n";
    o += base::Sprintf("  Kernel:       %s\n", kernel::Version());
    o += base::Sprintf("  Arch:         %s (%s)\n", "amd64", "linux");
    // Tests the brand alone, where cmdCPUID accepts either name, so a host with just a vendor gets
    // the "unknown model" line here.
    if (!h.brand.empty())
        o += base::Sprintf("  CPU:          %s (%dC/%dT)\n", h.brand, h.cores, h.threads);
    else
        o +=
            base::Sprintf("  CPU:          unknown model, %d threads %s\n", h.threads, kUsableNote);
    // The size is in kB, so 0 stands for unknown. 16384000 kB print as 16000 MB, a whole-number
    // division by 1024, and as 15.6 GB, a division by 1024 squared.
    if (h.memTotalKB > 0)
        o += base::Sprintf("  Memory:       %d MB (%.1f GB)\n", h.memTotalKB / 1024,
                           static_cast<double>(h.memTotalKB) / 1048576.0);
    else
        o += "  Memory:       unknown (/proc/meminfo unavailable)\n";
    o += "  Page Size:    4096 bytes\n";
    o += base::Sprintf("  Source:       %s\n", h.source);
    // The process list is asked for through a system call made with the console's process handle.
    // If the kernel refuses, the line is left out, so no false count of 0 is shown.
    const kernel::SyscallResult procs = k_.Syscall(proc_, kernel::kSysProcessList, {});
    if (procs.Status.IsOK()) o += base::Sprintf("  Processes:    %d\n", procs.Procs.size());
    o += base::Sprintf("  Services:     %d\n", host_.ListServices().size());
}

}  // namespace zelko::console
