// The kernel-debug commands: each is one or two system calls of the console's kernel made as
// the console's process (the root process), printed. Only "vmem map" is a fixed picture.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/fmt.h"
#include "cli/console/console.h"
#include "cli/console/internal/helpers.h"
#include "core/kernel/call_numbers.h"

namespace zelko::console {

namespace {

constexpr uint64_t kDefaultDumpLength = 256, kDefaultVMOSize = 4096;
constexpr int64_t kDefaultLogEntries = 20;
// The trace log keeps the newest lines only, so a long trace cannot eat the memory.
constexpr size_t kTraceMax = 1000;

struct memRegion {
    uint64_t start, end;
    std::string_view description;
};
constexpr memRegion kMemoryMap[] = {
    {0x0000000000000000, 0x0000000000001000, "Null page (unmapped)"},
    {0x0000000000001000, 0x0000000000400000, "User code"},
    {0x0000000000400000, 0x0000000000800000, "User heap"},
    {0x00007FFE00000000, 0x00007FFF00000000, "User stack"},
    {0xFFFF800000000000, 0xFFFF880000000000, "Direct physical map"},
    {0xFFFFFFFF80000000, 0xFFFFFFFF80200000, "Kernel .text"},
    {0xFFFFFFFF80200000, 0xFFFFFFFF80400000, "Kernel .data/.bss"},
    {0xFFFFFFFF80400000, 0xFFFFFFFF81000000, "Kernel heap"},
    {0xFFFFFFFF81000000, 0xFFFFFFFF82000000, "Kernel stacks"},
    {0xFFFFFFFFFEC00000, 0xFFFFFFFFFED00000, "APIC MMIO"},
    {0xFFFFFFFFFEE00000, 0xFFFFFFFFFEF00000, "IO-APIC MMIO"},
};

// A handle typed as a decimal number. One that is none, or does not fit a handle, is 0,
// which names nothing: the kernel answers it with its bad-handle status.
kernel::Handle handleOf(std::string_view text) {
    const int64_t n = internal::parseDecimal(text).value_or(0);
    if (n < std::numeric_limits<kernel::Handle>::min() ||
        n > std::numeric_limits<kernel::Handle>::max())
        return 0;
    return static_cast<kernel::Handle>(n);
}

// A 64-bit number argument at `index`, or `fallback` when there is no such word.
uint64_t numberAt(const std::vector<std::string>& a, size_t index, uint64_t fallback) {
    return index < a.size() ? internal::numberOr(a[index], 64) : fallback;
}

// True (after the error line) when the kernel refused the call.
bool refused(const kernel::SyscallResult& r, std::string& o) {
    if (r.Status.IsOK()) return false;
    o += base::Sprintf("  error: %s\n", r.Status.Error());
    return true;
}

std::string sizeText(uint64_t n) {
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    if (n < kMiB) return base::Sprintf("%4d%s", n / 1024, "KB");
    const uint64_t m = n / kMiB;
    if (m < 1024) return base::Sprintf("%4d%s", m, "MB");
    return base::Sprintf("%4d%s", m / 1024, "GB");
}

}  // namespace

namespace internal {

std::string hexDump(const std::vector<uint8_t>& bytes, uint64_t base) {
    constexpr size_t kRow = 16;
    std::string o;
    for (size_t r = 0; r < bytes.size(); r += kRow) {
        o += base::Sprintf("  %08X: ", base + r);
        const size_t n = std::min(kRow, bytes.size() - r);
        for (size_t i = 0; i < kRow; ++i) {
            o += i < n ? base::Sprintf("%02X ", bytes[r + i]) : std::string("   ");
            if (i == 7) o += ' ';
        }
        o += " |";
        for (size_t i = 0; i < n; ++i) {
            const uint8_t c = bytes[r + i];
            o += c >= 32 && c <= 126 ? static_cast<char>(c) : '.';
        }
        o += "|\n";
    }
    return o;
}

std::vector<uint8_t> parseHexBytes(std::string_view text) {
    std::string compact;
    for (const char c : text)
        if (c != ' ') compact += c;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < compact.size(); i += 2) {
        const int hi = digit(compact[i]), lo = digit(compact[i + 1]);
        if (hi >= 0 && lo >= 0) out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    // A word with no hex pair at all is written as text.
    if (out.empty()) out.assign(compact.begin(), compact.end());
    return out;
}

}  // namespace internal

void Console::cmdKobj(const args& a, std::string& o) {
    const std::string_view form = a.empty() ? "list" : std::string_view(a[0]);
    if (form == "list") {
        o += "─── Kernel Objects ─────────────────────────────────────\n";
        const kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysProcessList, {});
        size_t total = 0;
        if (r.Status.IsOK()) {
            o += base::Sprintf("  %-6s %-8s %-22s %-8s %s\n", "KOID", "TYPE", "NAME", "STATE",
                               "HANDLES");
            for (const kernel::ProcessInfo& p : r.Procs)
                o += base::Sprintf("  %-6d %-8s %-22s %-8s %d\n", p.Koid, "process", p.Name,
                                   p.State, p.Handles);
            total = r.Procs.size();
        }
        o += base::Sprintf("\n  Total processes: %d\n", total);
    } else if (form == "info") {
        if (a.size() < 2) {
            o += "usage: kobj info <koid>\n";
            return;
        }
        const uint64_t koid = internal::numberOr(a[1], 64);
        const kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysProcessList, {});
        if (!r.Status.IsOK()) {
            o += "  error reading process list\n";
            return;
        }
        for (const kernel::ProcessInfo& p : r.Procs) {
            if (p.Koid != koid) continue;
            o +=
                base::Sprintf("─── Object KOID=%d ─────────────────────────────────────\n", p.Koid);
            o += "  Type:     process\n";
            o += base::Sprintf("  Name:     %s\n", p.Name);
            o += base::Sprintf("  State:    %s\n", p.State);
            o += base::Sprintf("  Threads:  %d\n", p.Threads);
            o += base::Sprintf("  Handles:  %d\n", p.Handles);
            o += base::Sprintf("  Memory:   %d KB\n", p.MemKB);
            return;
        }
        o += base::Sprintf("  koid %d not found\n", koid);
    }
}

void Console::cmdHandle(const args& a, std::string& o) {
    const std::string_view form = a.empty() ? "list" : std::string_view(a[0]);
    if (form == "list") {
        kernel::SyscallArgs self;
        self.H0 = proc_;
        const kernel::SyscallResult info = k_.Syscall(proc_, kernel::kSysObjectInfo, self);
        o += "─── Handle Table (root process) ────────────────────────\n";
        if (info.Status.IsOK() && info.Info != nullptr)
            o += base::Sprintf("  Self handle %d → KOID=%d Type=%s Rights=%08X\n", proc_,
                               info.Info->Koid, kernel::String(info.Info->Type),
                               static_cast<uint32_t>(info.Info->Rights));
        const kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysProcessList, {});
        if (!r.Status.IsOK()) return;
        o += base::Sprintf("\n  %-6s %-8s %-22s %-6s\n", "KOID", "TYPE", "NAME", "HNDL");
        for (const kernel::ProcessInfo& p : r.Procs)
            o += base::Sprintf("  %-6d %-8s %-22s %-6d\n", p.Koid, "process", p.Name, p.Handles);
    } else if (form == "info") {
        if (a.size() < 2) {
            o += "usage: handle info <handle_id>\n";
            return;
        }
        kernel::SyscallArgs q;
        q.H0 = handleOf(a[1]);
        const kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysObjectInfo, q);
        if (refused(r, o) || r.Info == nullptr) return;
        o += base::Sprintf("  Handle:  %d\n", q.H0);
        o += base::Sprintf("  KOID:    %d\n", r.Info->Koid);
        o += base::Sprintf("  Type:    %s\n", kernel::String(r.Info->Type));
        o += base::Sprintf("  Rights:  0x%08X\n", static_cast<uint32_t>(r.Info->Rights));
        o += base::Sprintf("  Name:    %s\n", r.Info->Name);
    }
}

// While tracing is on, every system call of the process (the shell's and the services' as
// well as the console's own) leaves one line here.
void Console::cmdTrace(const args& a, std::string& o) {
    const std::string_view form = a.empty() ? "show" : std::string_view(a[0]);
    if (form == "on") {
        tracing_ = true;
        k_.SetSyscallObserver([this](kernel::Handle caller, int64_t number, kernel::Status status) {
            record(caller, number, status);
        });
        o += "  Syscall tracing: ON\n"
             "  Run commands in shell, then 'trace show' to see log\n";
    } else if (form == "off") {
        tracing_ = false;
        k_.SetSyscallObserver(nullptr);
        o += "  Syscall tracing: OFF\n";
    } else if (form == "show") {
        base::MutexLock lock(traceMu_);
        if (traceLog_.empty()) {
            o += "  (trace log empty)\n";
            return;
        }
        o += "─── Syscall Trace ──────────────────────────────────────\n";
        for (size_t i = 0; i < traceLog_.size(); ++i)
            o += base::Sprintf("  [%3d] %s\n", i + 1, traceLog_[i]);
    } else if (form == "clear") {
        base::MutexLock lock(traceMu_);
        traceLog_.clear();
        o += "  Trace log cleared\n";
    }
}

void Console::record(kernel::Handle caller, int64_t number, const kernel::Status& status) {
    std::string_view name = "unknown";
    for (const kernel::SyscallEntry& e : kernel::Kernel::CallTable())
        if (e.number == number) name = e.name;
    // The kernel promises callers that a call never throws: a line that finds no memory is
    // dropped.
    try {
        std::string line = base::Sprintf("handle %d  %s (%d) -> %s", caller, name, number,
                                         status.IsOK() ? std::string("ok") : status.Error());
        base::MutexLock lock(traceMu_);
        if (traceLog_.size() == kTraceMax) traceLog_.pop_front();
        traceLog_.push_back(std::move(line));
    } catch (const std::bad_alloc&) {
    }
}

void Console::cmdVmem(const args& a, std::string& o) {
    if (a.empty()) {
        o += "usage: vmem dump <handle> [offset] [len]\n"
             "       vmem alloc <size>\n"
             "       vmem write <handle> <offset> <hex>\n"
             "       vmem map\n";
        return;
    }
    const std::string& form = a[0];
    if (form == "map") {
        o += "─── Virtual Memory Map ─────────────────────────────────\n";
        o += base::Sprintf("  %-20s %-20s %-6s %s\n", "START", "END", "SIZE", "DESCRIPTION");
        for (const memRegion& m : kMemoryMap)
            o += base::Sprintf("  %016X - %016X %s  %s\n", m.start, m.end,
                               sizeText(m.end - m.start), m.description);
    } else if (form == "dump") {
        if (a.size() < 2) {
            o += "usage: vmem dump <handle> [offset] [len]\n";
            return;
        }
        kernel::SyscallArgs q;
        q.H0 = handleOf(a[1]);
        q.U0 = numberAt(a, 2, 0);
        q.U1 = numberAt(a, 3, kDefaultDumpLength);
        const kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysVMORead, q);
        if (refused(r, o)) return;
        o += internal::hexDump(r.Data, q.U0);
    } else if (form == "alloc") {
        kernel::SyscallArgs q;
        q.U0 = numberAt(a, 1, kDefaultVMOSize);
        q.Str = "console-vmo";
        const kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysVMOCreate, q);
        if (refused(r, o)) return;
        o += base::Sprintf("  VMO created: handle=%d size=%d\n", r.H0, q.U0);
    } else if (form == "write") {
        if (a.size() < 4) {
            o += "usage: vmem write <handle> <offset> <hex-bytes>\n";
            return;
        }
        kernel::SyscallArgs q;
        q.H0 = handleOf(a[1]);
        q.U0 = internal::numberOr(a[2], 64);
        q.Data = internal::parseHexBytes(a[3]);
        const kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysVMOWrite, q);
        if (refused(r, o)) return;
        o += base::Sprintf("  Wrote %d bytes to VMO handle %d at offset 0x%X\n", q.Data.size(),
                           q.H0, q.U0);
    }
}

void Console::cmdPs(std::string& o) {
    const kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysProcessList, {});
    if (refused(r, o)) return;
    o += "─── Process Table ──────────────────────────────────────\n";
    o += base::Sprintf("  %-6s %-22s %-10s %-6s %-6s %-8s\n", "KOID", "NAME", "STATE", "THRD",
                       "HNDL", "MEM(KB)");
    for (const kernel::ProcessInfo& p : r.Procs)
        o += base::Sprintf("  %-6d %-22s %-10s %-6d %-6d %-8d\n", p.Koid, p.Name, p.State,
                           p.Threads, p.Handles, p.MemKB);
    o += base::Sprintf("\n  Total: %d processes\n", r.Procs.size());
}

void Console::cmdDmesg(const args& a, std::string& o) {
    // A count of 0 or below (also no number) gets the kernel's default.
    const int64_t count = a.empty() ? kDefaultLogEntries : internal::parseDecimal(a[0]).value_or(0);
    kernel::SyscallArgs q;
    q.U0 = static_cast<uint64_t>(count);
    const kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysDebugRead, q);
    if (refused(r, o)) return;
    o += "─── Kernel Log ─────────────────────────────────────────\n";
    o += r.Str;
    o += "\n";
}

}  // namespace zelko::console
