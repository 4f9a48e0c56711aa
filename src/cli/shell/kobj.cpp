// The kernel-object commands: every one is a call of the session's own kernel made as the
// session's process, so the handles they print are the ones the others take. uptime, free
// and nproc report the host machine instead.
//
// A command that fails (a usage line, a handle that does not parse, a kernel refusal) sets
// status 1, so that a chain never goes on after a call that did nothing.

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "base/json.h"
#include "base/proc.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "cli/shell/shell.h"
#include "core/kernel/call_numbers.h"
#include "core/svc/svchost/client.h"

namespace zelko::shell {

namespace internal {
std::string formatUptime(int64_t ns);
std::string freeTable(std::string_view meminfo, const std::vector<std::string>& args);
}  // namespace internal

namespace {

constexpr uint64_t kDefaultVMOSize = 4096, kDefaultReadSize = 64, kDefaultLogLines = 50;
// The host's /proc files are a few KiB; anything larger is not what we expect to read.
constexpr size_t kHostProcLimit = size_t{1} << 20;

constexpr int64_t kSecond = 1'000'000'000, kMinute = 60 * kSecond, kHour = 60 * kMinute;

// Logical CPUs this program may run on, counted once as the program starts.
const int kCPUsAtStart = base::UsableCPUs();

// A decimal handle with an optional sign and nothing around it.
std::optional<kernel::Handle> parseHandle(std::string_view text) {
    auto r = base::strconv::ParseInt(text, 10, 32);
    if (!r.ok()) return std::nullopt;
    return static_cast<kernel::Handle>(r.value());
}

// The unsigned decimal argument at `index`, or `fallback` when it is missing or not one.
uint64_t sizeArg(const std::vector<std::string>& args, size_t index, uint64_t fallback) {
    if (index >= args.size()) return fallback;
    auto r = base::strconv::ParseUint(args[index], 10, 64);
    return r.ok() ? r.value() : fallback;
}

std::vector<uint8_t> bytesOf(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

void fail(Shell& sh, std::string_view line) {
    sh.println(line);
    sh.setExit(1);
}

// True (after the error line) when the call was refused.
bool refused(Shell& sh, const kernel::SyscallResult& r) {
    if (r.Status.IsOK()) return false;
    fail(sh, "error: " + r.Status.Error());
    return true;
}

// The handle of args[0] for the command `name`; nothing (after the usage or error line) when
// it is missing or does not parse, or when fewer than `need` arguments were given.
std::optional<kernel::Handle> handleArg(Shell& sh, const std::vector<std::string>& args,
                                        size_t need, std::string_view name,
                                        std::string_view usage) {
    if (args.size() < need) {
        fail(sh, usage);
        return std::nullopt;
    }
    auto h = parseHandle(args[0]);
    if (!h) fail(sh, base::Sprintf("%s: invalid handle: %s", std::string(name), args[0]));
    return h;
}

// vmo-write and channel-write: the words after the handle joined by blanks, sent without a
// newline (a VMO write goes to offset 0). The number of bytes sent, or nothing after the
// usage or error line.
std::optional<size_t> writeWords(Shell& sh, kernel::Kernel& k, kernel::Handle self,
                                 const std::vector<std::string>& args, int64_t call,
                                 std::string_view name, std::string_view usage) {
    auto h = handleArg(sh, args, 2, name, usage);
    if (!h) return std::nullopt;
    kernel::SyscallArgs a;
    a.H0 = *h;
    a.Data = bytesOf(base::strings::Join(std::span(args).subspan(1), " "));
    const size_t length = a.Data.size();
    if (refused(sh, k.Syscall(self, call, a))) return std::nullopt;
    return length;
}

// The first blank-separated field of `text` after position `from`.
std::string_view firstField(std::string_view text, size_t from = 0) {
    const size_t begin = text.find_first_not_of(" \t\r", from);
    if (begin == std::string_view::npos) return {};
    const size_t end = text.find_first_of(" \t\r", begin);
    return text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

}  // namespace

namespace internal {

std::string formatUptime(int64_t ns) {
    const int64_t hours = ns / kHour, minutes = ns / kMinute, seconds = ns / kSecond;
    if (ns >= 24 * kHour)
        return base::Sprintf("%d days, %d:%02d", hours / 24, hours % 24, minutes % 60);
    if (ns >= kHour) return base::Sprintf("%d:%02d hours", hours, minutes % 60);
    if (ns < kMinute)
        return base::Sprintf("%.1f seconds",
                             static_cast<double>(ns) / static_cast<double>(kSecond));
    return base::Sprintf("%d min %d sec", minutes, seconds % 60);
}

// The table of free for the text of /proc/meminfo.
std::string freeTable(std::string_view meminfo, const std::vector<std::string>& args) {
    std::string unit = "K";
    uint64_t times = 1, divide = 1;
    if (!args.empty()) {
        if (args[0] == "-b") {
            unit = "B";
            times = 1024;
        } else if (args[0] == "-m") {
            unit = "M";
            divide = 1024;
        } else if (args[0] == "-g") {
            unit = "G";
            divide = 1024 * 1024;
        }
    }
    std::map<std::string, uint64_t, std::less<>> values;
    for (size_t start = 0; start <= meminfo.size();) {
        size_t end = meminfo.find('\n', start);
        if (end == std::string_view::npos) end = meminfo.size();
        const std::string_view line = meminfo.substr(start, end - start);
        start = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto value = base::strconv::ParseUint(firstField(line, colon + 1), 10, 64);
        if (value.ok()) values[std::string(line.substr(0, colon))] = value.value();
    }
    auto get = [&](std::string_view key) -> uint64_t {
        auto it = values.find(key);
        return it == values.end() ? 0 : it->second;
    };
    auto show = [&](uint64_t kib) { return kib * times / divide; };

    const uint64_t total = get("MemTotal"), free = get("MemFree"), avail = get("MemAvailable");
    const uint64_t used =
        avail != 0 ? total - avail : total - free - get("Buffers") - get("Cached");
    std::string out =
        base::Sprintf("%-10s %10s %10s %10s %10s\n", "", "total", "used", "free", "available");
    out += base::Sprintf("%-10s %9d%s %9d%s %9d%s %9d%s\n", "Mem:", show(total), unit, show(used),
                         unit, show(free), unit, show(avail), unit);
    if (values.count("SwapTotal")) {
        const uint64_t swapTotal = get("SwapTotal"), swapFree = get("SwapFree");
        out += base::Sprintf("%-10s %9d%s %9d%s %9d%s\n", "Swap:", show(swapTotal), unit,
                             show(swapTotal - swapFree), unit, show(swapFree), unit);
    }
    return out;
}

}  // namespace internal

void Shell::cmdPs(const std::vector<std::string>&) {
    kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysProcessList, {});
    if (refused(*this, r)) return;
    printf("%-8s %-20s %-10s %6s %6s %8s\n", "KOID", "NAME", "STATE", "THRD", "HNDL", "MEM(KB)");
    for (const kernel::ProcessInfo& p : r.Procs) {
        printf("%-8d %-20s %-10s %6d %6d %8d\n", p.Koid, p.Name, p.State, p.Threads, p.Handles,
               p.MemKB);
    }
}

void Shell::cmdSpawn(const std::vector<std::string>& args) {
    kernel::SyscallArgs a;
    a.Str = args.empty() ? "user-process" : args[0];
    kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysProcessCreate, a);
    if (refused(*this, r)) return;
    printf("Process created: koid=%d handle=%d\n", r.Value, r.H0);
}

void Shell::cmdKill(const std::vector<std::string>& args) {
    auto h = handleArg(*this, args, 1, "kill", "usage: kill <handle>");
    if (!h) return;
    kernel::SyscallArgs a;
    a.H0 = *h;
    refused(*this, k_.Syscall(proc_, kernel::kSysProcessKill, a));
}

void Shell::cmdThreads(const std::vector<std::string>& args) {
    auto h = handleArg(*this, args, 1, "threads", "usage: threads <proc-handle>");
    if (!h) return;
    kernel::SyscallArgs a;
    a.H0 = *h;
    kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysProcessInfo, a);
    if (refused(*this, r)) return;
    if (!r.Info) return fail(*this, "error: " + kernel::Status::InternalError.Error());
    auto extra = [&](const std::string& key) {
        auto it = r.Info->Extra.find(key);
        return it == r.Info->Extra.end() ? std::string() : it->second;
    };
    printf("Process: %s (koid=%d)\n", r.Info->Name, r.Info->Koid);
    printf("  Threads: %s\n", extra("threads"));
    printf("  Handles: %s\n", extra("handles"));
    printf("  State:   %s\n", extra("state"));
}

void Shell::cmdHandles(const std::vector<std::string>& args) {
    kernel::SyscallArgs a;
    a.H0 = proc_;
    if (!args.empty()) {
        auto h = handleArg(*this, args, 1, "handles", "");
        if (!h) return;
        a.H0 = *h;
    }
    kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysObjectInfo, a);
    if (refused(*this, r)) return;
    if (!r.Info) return fail(*this, "error: " + kernel::Status::InternalError.Error());
    printf("Handle %d: type=%s koid=%d name=%s rights=0x%x\n", a.H0,
           std::string(kernel::String(r.Info->Type)), r.Info->Koid, r.Info->Name,
           kernel::Bits(r.Info->Rights));
}

void Shell::cmdDmesg(const std::vector<std::string>& args) {
    const uint64_t n = sizeArg(args, 0, kDefaultLogLines);
    // PID 1's log first: from an SSH session process this is the machine's log, not the
    // session's own young kernel.
    auto text = svc::SvcHostClient(host_).KernelLog(n);
    if (text.ok() && !text->empty()) {
        print(text.value());
        return;
    }
    kernel::SyscallArgs a;
    a.U0 = n;
    kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysDebugRead, a);
    if (refused(*this, r)) return;
    print(r.Str);
}

void Shell::cmdUptime(const std::vector<std::string>&) {
    auto text = base::ReadFile("/proc/uptime", kHostProcLimit);
    if (text.ok()) {
        auto seconds = base::strconv::ParseFloat(firstField(text.value()), 64);
        if (seconds.ok() && seconds.value() >= 0 && seconds.value() < 9.2e9) {
            printf("up %s\n", internal::formatUptime(static_cast<int64_t>(seconds.value() * 1e9)));
            return;
        }
    }
    kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysClockMono, {});
    printf("up %s (this process's zelko clock \u2014 no host /proc/uptime)\n",
           internal::formatUptime(static_cast<int64_t>(r.Value)));
}

void Shell::cmdFree(const std::vector<std::string>& args) {
    auto text = base::ReadFile("/proc/meminfo", kHostProcLimit);
    if (!text.ok()) {
        return fail(*this,
                    "free: no host /proc/meminfo on this machine \u2014 memory size is not "
                    "observable here");
    }
    print(internal::freeTable(text.value(), args));
}

void Shell::cmdNproc(const std::vector<std::string>&) {
    printf("%d\n", kCPUsAtStart);
}

void Shell::cmdVMOCreate(const std::vector<std::string>& args) {
    kernel::SyscallArgs a;
    a.U0 = sizeArg(args, 0, kDefaultVMOSize);
    a.Str = args.size() > 1 ? args[1] : "user-vmo";
    kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysVMOCreate, a);
    if (refused(*this, r)) return;
    printf("VMO created: handle=%d koid=%d size=%d\n", r.H0, r.Value, a.U0);
}

void Shell::cmdVMOWrite(const std::vector<std::string>& args) {
    auto sent = writeWords(*this, k_, proc_, args, kernel::kSysVMOWrite, "vmo-write",
                           "usage: vmo-write <handle> <data>");
    if (sent) printf("Wrote %d bytes to VMO\n", *sent);
}

void Shell::cmdVMORead(const std::vector<std::string>& args) {
    auto h = handleArg(*this, args, 1, "vmo-read", "usage: vmo-read <handle> [size]");
    if (!h) return;
    kernel::SyscallArgs a;
    a.H0 = *h;
    a.U1 = sizeArg(args, 1, kDefaultReadSize);
    kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysVMORead, a);
    if (refused(*this, r)) return;
    std::string text(r.Data.begin(), r.Data.end());
    text.erase(text.find_last_not_of('\0') + 1);
    println(text.empty() ? "(empty)" : text);
}

void Shell::cmdChannelCreate(const std::vector<std::string>& args) {
    kernel::SyscallArgs a;
    a.Str = args.empty() ? "user-channel" : args[0];
    kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysChannelCreate, a);
    if (refused(*this, r)) return;
    printf("Channel pair created: h0=%d h1=%d\n", r.H0, r.H1);
}

void Shell::cmdChannelWrite(const std::vector<std::string>& args) {
    auto sent = writeWords(*this, k_, proc_, args, kernel::kSysChannelWrite, "channel-write",
                           "usage: channel-write <handle> <message>");
    if (sent) printf("Sent %d bytes\n", *sent);
}

void Shell::cmdChannelRead(const std::vector<std::string>& args) {
    auto h = handleArg(*this, args, 1, "channel-read", "usage: channel-read <handle>");
    if (!h) return;
    kernel::SyscallArgs a;
    a.H0 = *h;
    kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysChannelRead, a);
    if (refused(*this, r)) return;
    printf("Received: %s\n", std::string(r.Data.begin(), r.Data.end()));
}

}  // namespace zelko::shell
