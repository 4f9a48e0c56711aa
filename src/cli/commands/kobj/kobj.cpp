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
#include "cli/commands/command.h"
#include "cli/commands/kobj/internal.h"
#include "cli/commands/kobj/kobj.h"
#include "core/kernel/call_numbers.h"
#include "core/kernel/syscall.h"
#include "core/svc/svchost/client.h"

namespace zelko::commands::kobj {

namespace {

// Used when the argument is missing or cannot be read: bytes for the first two, lines of the log
// for the third.
constexpr uint64_t kDefaultVMOSize = 4096, kDefaultReadSize = 64, kDefaultLogLines = 50;
// The host's /proc files are a few KiB; anything larger is not what we expect to read.
constexpr size_t kHostProcLimit = size_t{1} << 20;

// Nanoseconds, the unit formatUptime takes.
constexpr int64_t kSecond = 1'000'000'000, kMinute = 60 * kSecond, kHour = 60 * kMinute;

// Logical CPUs this program may run on, counted once as the program starts.
const int kCPUsAtStart = base::UsableCPUs();

// A decimal handle with an optional sign and nothing around it.
std::optional<kernel::Handle> parseHandle(std::string_view text) {
    // Asks for a 32-bit value, so a longer number is refused here and not cut down by the cast to
    // some other handle.
    auto r = base::strconv::ParseInt(text, 10, 32);
    if (!r.ok()) return std::nullopt;
    return static_cast<kernel::Handle>(r.value());
}

// The unsigned decimal argument at `index`, or `fallback` when it is missing or not one.
uint64_t sizeArg(const std::vector<std::string>& args, size_t index, uint64_t fallback) {
    // A bad number is no error: "vmo-read 5 abc" asks for the default 64 bytes and still succeeds.
    if (index >= args.size()) return fallback;
    auto r = base::strconv::ParseUint(args[index], 10, 64);
    return r.ok() ? r.value() : fallback;
}

std::vector<uint8_t> bytesOf(std::string_view text) {
    // The bytes go over as they are, with no terminating zero added.
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Returns nothing, so a handler can leave with "return fail(...)" and has the line and the status
// set together.
void fail(CommandContext& ctx, std::string_view line) {
    ctx.println(line);
    ctx.setExit(1);
}

// True (after the error line) when the call was refused.
bool refused(CommandContext& ctx, const kernel::SyscallResult& r) {
    // Check this before using any other field of the result. A true return means the error has
    // been reported and the handler should just stop.
    if (r.Status.IsOK()) return false;
    fail(ctx, "error: " + r.Status.Error());
    return true;
}

// The handle of args[0] for the command `name`; nothing (after the usage or error line) when
// it is missing or does not parse, or when fewer than `need` arguments were given.
std::optional<kernel::Handle> handleArg(CommandContext& ctx, const std::vector<std::string>& args,
                                        size_t need, std::string_view name,
                                        std::string_view usage) {
    // Callers pass a need of at least 1, and that is what makes args[0] below valid. The write
    // commands pass 2, so a handle without data gets the usage line.
    if (args.size() < need) {
        fail(ctx, usage);
        return std::nullopt;
    }
    auto h = parseHandle(args[0]);
    // Falls through to return the empty optional, so the caller sees one kind of failure for both
    // the usage and the parse error.
    if (!h) fail(ctx, base::Sprintf("%s: invalid handle: %s", std::string(name), args[0]));
    return h;
}

// vmo-write and channel-write: the words after the handle joined by blanks, sent without a
// newline (a VMO write goes to offset 0). The number of bytes sent, or nothing after the
// usage or error line.
std::optional<size_t> writeWords(CommandContext& ctx, const Args& args, int64_t call,
                                 std::string_view name, std::string_view usage) {
    auto h = handleArg(ctx, args, 2, name, usage);
    if (!h) return std::nullopt;
    kernel::SyscallArgs a;
    a.H0 = *h;
    // At least two arguments are certain here, so the part after the handle is not empty.
    // "vmo-write 5 a b" sends the three bytes "a b".
    a.Data = bytesOf(base::strings::Join(std::span(args).subspan(1), " "));
    // The length is that of the data handed over, not a count reported back by the kernel.
    const size_t length = a.Data.size();
    if (refused(ctx, ctx.syscall(call, a))) return std::nullopt;
    return length;
}

// The first blank-separated field of `text` after position `from`.
std::string_view firstField(std::string_view text, size_t from = 0) {
    // A start beyond the end finds nothing and gives an empty view, so callers need not check it.
    // For "MemTotal:   2048 kB" and a start after the colon the result is "2048". The view points
    // into the caller's text and must not outlive it.
    const size_t begin = text.find_first_not_of(" \t\r", from);
    if (begin == std::string_view::npos) return {};
    const size_t end = text.find_first_of(" \t\r", begin);
    return text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

void cmdPs(CommandContext& ctx) {
    kernel::SyscallResult r = ctx.syscall(kernel::kSysProcessList, {});
    if (refused(ctx, r)) return;
    // The widths match those of the rows below, so change both formats together.
    ctx.printf("%-8s %-20s %-10s %6s %6s %8s\n", "KOID", "NAME", "STATE", "THRD", "HNDL",
               "MEM(KB)");
    for (const kernel::ProcessInfo& p : r.Procs) {
        ctx.printf("%-8d %-20s %-10s %6d %6d %8d\n", p.Koid, p.Name, p.State, p.Threads, p.Handles,
                   p.MemKB);
    }
}

void cmdSpawn(CommandContext& ctx) {
    const Args& args = ctx.args();
    kernel::SyscallArgs a;
    // The name is optional, so spawn has no usage error.
    a.Str = args.empty() ? "user-process" : args[0];
    kernel::SyscallResult r = ctx.syscall(kernel::kSysProcessCreate, a);
    if (refused(ctx, r)) return;
    // The handle is what threads, handles and kill take; the koid identifies the object and is not
    // accepted in its place.
    ctx.printf("Process created: koid=%d handle=%d\n", r.Value, r.H0);
}

void cmdThreads(CommandContext& ctx) {
    const Args& args = ctx.args();
    auto h = handleArg(ctx, args, 1, "threads", "usage: threads <proc-handle>");
    if (!h) return;
    kernel::SyscallArgs a;
    a.H0 = *h;
    kernel::SyscallResult r = ctx.syscall(kernel::kSysProcessInfo, a);
    if (refused(ctx, r)) return;
    // A call can succeed and still bring no details, and the lines below would then read through
    // an empty value. It is reported as an internal error with status 1.
    if (!r.Info) return fail(ctx, "error: " + kernel::Status::InternalError.Error());
    // A key the kernel did not supply gives an empty string, so its line is printed with nothing
    // after the label.
    auto extra = [&](const std::string& key) {
        auto it = r.Info->Extra.find(key);
        return it == r.Info->Extra.end() ? std::string() : it->second;
    };
    ctx.printf("Process: %s (koid=%d)\n", r.Info->Name, r.Info->Koid);
    ctx.printf("  Threads: %s\n", extra("threads"));
    ctx.printf("  Handles: %s\n", extra("handles"));
    ctx.printf("  State:   %s\n", extra("state"));
}

void cmdHandles(CommandContext& ctx) {
    const Args& args = ctx.args();
    kernel::SyscallArgs a;
    // Without an argument the command describes the session's own process.
    a.H0 = ctx.process();
    if (!args.empty()) {
        // The usage text is empty because it cannot be reached: this branch runs only when there
        // is an argument, and one is all that is needed.
        auto h = handleArg(ctx, args, 1, "handles", "");
        if (!h) return;
        a.H0 = *h;
    }
    kernel::SyscallResult r = ctx.syscall(kernel::kSysObjectInfo, a);
    if (refused(ctx, r)) return;
    if (!r.Info) return fail(ctx, "error: " + kernel::Status::InternalError.Error());
    // Shows the handle that was asked about, which without an argument is the session's own. The
    // rights are a bit set and are printed in hexadecimal.
    ctx.printf("Handle %d: type=%s koid=%d name=%s rights=0x%x\n", a.H0,
               std::string(kernel::String(r.Info->Type)), r.Info->Koid, r.Info->Name,
               kernel::Bits(r.Info->Rights));
}

void cmdKlog(CommandContext& ctx) {
    const Args& args = ctx.args();
    const uint64_t n = sizeArg(args, 0, kDefaultLogLines);
    // PID 1's log first: from an SSH session process this is the machine's log, not the
    // session's own young kernel.
    auto text = svc::SvcHostClient(ctx.caller()).KernelLog(n);
    // An error and an empty log are treated alike, and both fall through to the session's kernel.
    // The user is not told which of the two logs is printed.
    if (text.ok() && !text->empty()) {
        ctx.print(text.value());
        return;
    }
    // The same number of lines is asked for, so the fallback keeps to the argument too.
    kernel::SyscallArgs a;
    a.U0 = n;
    kernel::SyscallResult r = ctx.syscall(kernel::kSysDebugRead, a);
    if (refused(ctx, r)) return;
    ctx.print(r.Str);
}

void cmdUptime(CommandContext& ctx) {
    auto text = base::ReadFile("/proc/uptime", kHostProcLimit);
    if (text.ok()) {
        // The file starts with the seconds since boot as a decimal fraction, followed by a second
        // number that is not needed here.
        auto seconds = base::strconv::ParseFloat(firstField(text.value()), 64);
        // Keeps the conversion below in range: 9.2e9 seconds times 1e9 is 9.2e18, just under the
        // largest int64_t of about 9.22e18, and casting a larger double would be undefined. A
        // value that is not a number fails both comparisons and takes the fallback as well.
        if (seconds.ok() && seconds.value() >= 0 && seconds.value() < 9.2e9) {
            ctx.printf("up %s\n",
                       internal::formatUptime(static_cast<int64_t>(seconds.value() * 1e9)));
            return;
        }
    }
    // Reached when the file cannot be read or its first field is unusable. The printed line says
    // that this is a different clock, so it is not taken for the uptime of the host.
    kernel::SyscallResult r = ctx.syscall(kernel::kSysClockMono, {});
    ctx.printf("up %s (this process's zelko clock \u2014 no host /proc/uptime)\n",
               internal::formatUptime(static_cast<int64_t>(r.Value)));
}

void cmdFree(CommandContext& ctx) {
    const Args& args = ctx.args();
    auto text = base::ReadFile("/proc/meminfo", kHostProcLimit);
    // There is no kernel call to fall back on here, so the command fails and prints no made-up
    // size.
    if (!text.ok()) {
        return fail(ctx,
                    "free: no host /proc/meminfo on this machine \u2014 memory size is not "
                    "observable here");
    }
    ctx.print(internal::freeTable(text.value(), args));
}

void cmdNproc(CommandContext& ctx) {
    ctx.printf("%d\n", kCPUsAtStart);
}

void cmdVMOCreate(CommandContext& ctx) {
    const Args& args = ctx.args();
    kernel::SyscallArgs a;
    // The arguments go by position, so a name needs a size before it: "vmo-create foo" makes an
    // object of 4096 bytes called "user-vmo".
    a.U0 = sizeArg(args, 0, kDefaultVMOSize);
    a.Str = args.size() > 1 ? args[1] : "user-vmo";
    kernel::SyscallResult r = ctx.syscall(kernel::kSysVMOCreate, a);
    if (refused(ctx, r)) return;
    // The size shown is the one requested, while the handle and the koid come from the kernel.
    ctx.printf("VMO created: handle=%d koid=%d size=%d\n", r.H0, r.Value, a.U0);
}

void cmdVMOWrite(CommandContext& ctx) {
    const Args& args = ctx.args();
    auto sent = writeWords(ctx, args, kernel::kSysVMOWrite, "vmo-write",
                           "usage: vmo-write <handle> <data>");
    // Nothing is printed on failure, as writeWords has already written the error and set the
    // status.
    if (sent) ctx.printf("Wrote %d bytes to VMO\n", *sent);
}

void cmdVMORead(CommandContext& ctx) {
    const Args& args = ctx.args();
    auto h = handleArg(ctx, args, 1, "vmo-read", "usage: vmo-read <handle> [size]");
    if (!h) return;
    kernel::SyscallArgs a;
    a.H0 = *h;
    // The count goes into U1, unlike the size for vmo-create, which goes into U0.
    a.U1 = sizeArg(args, 1, kDefaultReadSize);
    kernel::SyscallResult r = ctx.syscall(kernel::kSysVMORead, a);
    if (refused(ctx, r)) return;
    std::string text(r.Data.begin(), r.Data.end());
    // Drops the zero bytes at the end, which are the unused rest of the object. "hi" followed by
    // 62 zeros has its last other byte at 1, so the cut is at 2. When there are only zeros, or no
    // data, the search gives npos, and npos + 1 wraps to 0, which clears the whole string and
    // leads to "(empty)". Zeros between other bytes stay.
    text.erase(text.find_last_not_of('\0') + 1);
    ctx.println(text.empty() ? "(empty)" : text);
}

void cmdChannelCreate(CommandContext& ctx) {
    const Args& args = ctx.args();
    kernel::SyscallArgs a;
    a.Str = args.empty() ? "user-channel" : args[0];
    kernel::SyscallResult r = ctx.syscall(kernel::kSysChannelCreate, a);
    if (refused(ctx, r)) return;
    // Both ends belong to this session, and each is a handle that channel-write and channel-read
    // accept.
    ctx.printf("Channel pair created: h0=%d h1=%d\n", r.H0, r.H1);
}

void cmdChannelWrite(CommandContext& ctx) {
    const Args& args = ctx.args();
    auto sent = writeWords(ctx, args, kernel::kSysChannelWrite, "channel-write",
                           "usage: channel-write <handle> <message>");
    if (sent) ctx.printf("Sent %d bytes\n", *sent);
}

void cmdChannelRead(CommandContext& ctx) {
    const Args& args = ctx.args();
    auto h = handleArg(ctx, args, 1, "channel-read", "usage: channel-read <handle>");
    if (!h) return;
    kernel::SyscallArgs a;
    a.H0 = *h;
    kernel::SyscallResult r = ctx.syscall(kernel::kSysChannelRead, a);
    if (refused(ctx, r)) return;
    // The string is built from the whole range of bytes, so a message needs no terminating zero.
    ctx.printf("Received: %s\n", std::string(r.Data.begin(), r.Data.end()));
}

}  // namespace

// Called by cmdKill for a first word without a percent sign. A success prints nothing, so the
// output differs from that for a job, which confirms with "terminated".
void internal::cmdKillHandle(CommandContext& ctx) {
    const Args& args = ctx.args();
    auto h = handleArg(ctx, args, 1, "kill", "usage: kill <handle>");
    if (!h) return;
    kernel::SyscallArgs a;
    a.H0 = *h;
    // The result is not needed, since nothing follows: the call is here for the error line and the
    // status it sets on a refusal.
    refused(ctx, ctx.syscall(kernel::kSysProcessKill, a));
}

namespace internal {

std::string formatUptime(int64_t ns) {
    // Each is the whole time in that unit, not a remainder, so the formats below take them modulo
    // 24 or 60. At 7500 seconds, hours is 2 and minutes is 125, and 125 % 60 = 5 gives "2:05
    // hours".
    const int64_t hours = ns / kHour, minutes = ns / kMinute, seconds = ns / kSecond;
    // The larger units are tested first and the last return relies on it: what reaches it lies
    // between one minute and one hour. 73 hours and 2 minutes give 73 / 24 = 3 and 73 % 24 = 1, so
    // "3 days, 1:02".
    if (ns >= 24 * kHour)
        return base::Sprintf("%d days, %d:%02d", hours / 24, hours % 24, minutes % 60);
    if (ns >= kHour) return base::Sprintf("%d:%02d hours", hours, minutes % 60);
    // Below a minute the value is divided as a double to keep one decimal, as in "12.5 seconds".
    if (ns < kMinute)
        return base::Sprintf("%.1f seconds",
                             static_cast<double>(ns) / static_cast<double>(kSecond));
    return base::Sprintf("%d min %d sec", minutes, seconds % 60);
}

// The table of free for the text of /proc/meminfo.
std::string freeTable(std::string_view meminfo, const std::vector<std::string>& args) {
    std::string unit = "K";
    // The file counts in KiB, so these two factors are all a unit needs. "-k" and unknown options
    // leave them at 1, and only the first argument is looked at.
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
    // The transparent comparison lets get look up a string_view without making a string first.
    std::map<std::string, uint64_t, std::less<>> values;
    // The step past the newline is what ends the loop. A last line without a newline sets end to
    // the size, so start becomes size + 1. A text that ends in a newline gives one more, empty
    // line, which has no colon and is skipped.
    for (size_t start = 0; start <= meminfo.size();) {
        size_t end = meminfo.find('\n', start);
        if (end == std::string_view::npos) end = meminfo.size();
        const std::string_view line = meminfo.substr(start, end - start);
        start = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto value = base::strconv::ParseUint(firstField(line, colon + 1), 10, 64);
        // The "kB" after the number is ignored. Lines whose value is not a number are left out,
        // and a name that occurs twice keeps its last value.
        if (value.ok()) values[std::string(line.substr(0, colon))] = value.value();
    }
    auto get = [&](std::string_view key) -> uint64_t {
        // A missing name reads as 0, so an unusual file gives zeros in the table and not a
        // failure.
        auto it = values.find(key);
        return it == values.end() ? 0 : it->second;
    };
    // Whole numbers, rounded down: 1536 KiB shows as 1M with -m and as 1572864B with -b.
    auto show = [&](uint64_t kib) { return kib * times / divide; };

    const uint64_t total = get("MemTotal"), free = get("MemFree"), avail = get("MemAvailable");
    // When MemAvailable is missing or 0, the use is estimated from the other fields. With a total
    // of 1000, 300 free, 50 in buffers and 250 cached, that gives 400, the same as a total of 1000
    // with 600 available.
    const uint64_t used =
        avail != 0 ? total - avail : total - free - get("Buffers") - get("Cached");
    std::string out =
        base::Sprintf("%-10s %10s %10s %10s %10s\n", "", "total", "used", "free", "available");
    out += base::Sprintf("%-10s %9d%s %9d%s %9d%s %9d%s\n", "Mem:", show(total), unit, show(used),
                         unit, show(free), unit, show(avail), unit);
    // Tests for the name and not its value, so a machine with swap switched off still gets a row
    // of zeros. The row has no fourth column because there is no such figure for swap.
    if (values.count("SwapTotal")) {
        const uint64_t swapTotal = get("SwapTotal"), swapFree = get("SwapFree");
        out += base::Sprintf("%-10s %9d%s %9d%s %9d%s\n", "Swap:", show(swapTotal), unit,
                             show(swapTotal - swapFree), unit, show(swapFree), unit);
    }
    return out;
}

}  // namespace internal

// Two rows have no name and a null handler and carry nothing but their text, so code that walks
// the table must not call a handler unchecked. One stands for the trailing &, which is no command.
// The other describes kill for a handle: the name is bound once, in the Jobs group, to cmdKill,
// which tells jobs from handles by the percent sign.
std::vector<Command> Rows() {
    using enum Family;
    return {
        // Kernel objects
        {"ps", {}, cmdPs, KernelObjects, {Cell("ps")}},
        {"spawn", {}, cmdSpawn, KernelObjects, {Cell("spawn [name]")}},
        {{}, {}, nullptr, KernelObjects, {Cell("kill <handle>")}},
        {"threads", {}, cmdThreads, KernelObjects, {Cell("threads <handle>")}},
        {"handles", {}, cmdHandles, KernelObjects, {Cell("handles [handle]")}},
        {"dmesg", {}, internal::cmdDmesg, KernelObjects, {Cell("dmesg [filt|n]")}},
        {"klog", {}, cmdKlog, KernelObjects, {Cell("klog [n]")}},
        {"uptime", {}, cmdUptime, KernelObjects, {Cell("uptime")}},

        // Memory objects and channels
        {"vmo-create", {}, cmdVMOCreate, Channels, {Cell("vmo-create [size] [name]")}},
        {"vmo-write", {}, cmdVMOWrite, Channels, {Cell("vmo-write <h> <data>")}},
        {"vmo-read", {}, cmdVMORead, Channels, {Cell("vmo-read <h> [size]")}},
        {"channel-create", {}, cmdChannelCreate, Channels, {Cell("channel-create [name]")}},
        {"channel-write", {}, cmdChannelWrite, Channels, {Cell("channel-write <h> <msg>")}},
        {"channel-read", {}, cmdChannelRead, Channels, {Cell("channel-read <h>")}},

        // The host beneath
        {"linux",
         {},
         internal::cmdLinux,
         Display,
         {Described("linux ls|cat|dmesg [args]",
                    "Files and kernel ring of the host Linux beneath")}},

        // Jobs and processes
        {{}, {}, nullptr, Jobs, {Described("cmd &", "Run in the background")}},
        {"jobs", {}, internal::cmdJobs, Jobs, {Described("jobs", "List background jobs")}},
        {"fg", {}, internal::cmdFg, Jobs, {Described("fg [%N]", "Bring a job to the foreground")}},
        {"bg", {}, internal::cmdBg, Jobs, {Described("bg [%N]", "Resume a job in the background")}},
        {"kill",
         {},
         internal::cmdKill,
         Jobs,
         {Described("kill [%N|pid]", "Stop a job or a process")}},
        {"top", {}, internal::cmdTop, Jobs, {Described("top", "Processes by CPU use")}},
        {"free", {}, cmdFree, Jobs, {Described("free [-b|-k|-m|-g]", "Memory use")}},
        {"nproc", {}, cmdNproc, Jobs, {Described("nproc", "Number of processors")}},
        {"time", {}, internal::cmdTime, Jobs, {Described("time <cmd>", "Time a command")}},
        {"wait", {}, internal::cmdWait, Jobs, {Described("wait [%N]", "Wait for background jobs")}},
    };
}

}  // namespace zelko::commands::kobj
