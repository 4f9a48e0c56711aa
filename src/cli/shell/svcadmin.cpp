// Service administration (init units, cron table), the component, trace and socket
// inspectors, and the commands that look at the Linux host underneath: its kernel ring
// buffer and its files.
//
// A command that fails (a usage line, an unknown verb, a refused request, a host error) sets
// status 1. The host readers never block: directories and regular files only, opened
// non-blocking, and every read is bounded.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/io.h"
#include "base/json.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/time.h"
#include "cli/shell/shell.h"
#include "core/svc/component_mgr/client.h"
#include "core/svc/crond/client.h"
#include "core/svc/initd/client.h"
#include "core/svc/socketd/client.h"
#include "core/svc/traced/client.h"

namespace zelko::shell {

namespace internal {
// Declared ahead because systemctlStatus uses formatKB before its definition. Both stand outside
// the unnamed namespace, so another source file can declare and call them.
std::string dmesgLines(std::string_view buffer, const std::vector<std::string>& args);
std::string formatKB(int64_t kib);
}  // namespace internal

namespace {

// syslog(2): read the whole ring buffer without clearing it.
constexpr int kSyslogReadAll = 3;
// Size of the buffer handed to the kernel, in bytes. When the log is longer, the kernel fills the
// buffer with the newest part.
constexpr int kRingBufferSize = 256 * 1024;
// The most a host file read may take, and the most entries a host listing holds.
constexpr size_t kHostReadLimit = size_t{4} << 20;
// Counts entries, not bytes.
constexpr size_t kHostListLimit = 100000;

// ANSI escapes for green, red and back to the default.
constexpr std::string_view kColourRunning = "\33[32m", kColourOther = "\33[31m",
                           kColourReset = "\33[0m";

// Writes to the shell's normal output. A message of two lines prints the first with println and
// ends with this call, so the status is set as well.
void fail(Shell& sh, std::string_view line) {
    sh.println(line);
    sh.setExit(1);
}

// True (after "<command>: <text>") when the call failed.
template <typename T>
bool refused(Shell& sh, std::string_view command, const base::Result<T>& r) {
    // Callers return on true, so they reach value() only when the result holds one.
    if (r.ok()) return false;
    fail(sh, std::string(command) + ": " + r.error().Message());
    return true;
}

// A duration rounded to whole seconds, half away from zero.
base::Duration roundToSeconds(base::Duration d) {
    constexpr int64_t kSecond = 1'000'000'000;
    const int64_t ns = d.count();
    // Integer division cuts toward zero, so half a second is added first, and a negative value is
    // negated before and after. 1.5 s gives 2 s, 1.499 s gives 1 s and -1.5 s gives -2 s.
    const int64_t seconds =
        ns >= 0 ? (ns + kSecond / 2) / kSecond : -((-ns + kSecond / 2) / kSecond);
    return std::chrono::seconds(seconds);
}

void systemctlList(Shell& sh, svc::SvcHost& host) {
    auto listed = svc::InitDClient(host).List();
    if (refused(sh, "systemctl", listed)) return;
    // The rows are moved out of the result so that they can be sorted here; the display does not
    // depend on the order the service uses.
    std::vector<svc::svcInfo> rows = std::move(listed).release_value();
    std::sort(rows.begin(), rows.end(),
              [](const svc::svcInfo& a, const svc::svcInfo& b) { return a.Name < b.Name; });
    sh.printf("%-20s %-10s %-8s %s\n", "UNIT", "STATE", "ENABLED", "DESCRIPTION");
    sh.println(base::strconv::Repeat("\u2500", 72));
    int64_t active = 0;
    for (const svc::svcInfo& row : rows) {
        const bool running = row.State == "running";
        if (running) ++active;
        // The colour codes are arguments of their own, outside the %-10s. Inside it, their
        // invisible bytes would count toward the width and shift the columns after it.
        sh.printf("%-20s %s%-10s%s %-8s %s\n", row.Name,
                  std::string(running ? kColourRunning : kColourOther), row.State,
                  std::string(kColourReset), row.Enabled ? "enabled" : "disabled", row.Desc);
    }
    sh.printf("\n%d loaded units, %d active\n", rows.size(), active);
}

// Builds the "Active" line in parts, because the start time is appended to it only for a running
// unit. The PID and "After" lines appear only when there is something to show.
void systemctlStatus(Shell& sh, svc::SvcHost& host, const std::string& unit) {
    auto status = svc::InitDClient(host).Status(unit);
    if (refused(sh, "systemctl", status)) return;
    const svc::ManagedService& s = status.value();
    const bool running = s.State == svc::ServiceState::Running;
    sh.printf("\u25cf %s - %s\n", s.Name, s.Description);
    sh.printf("     Loaded: loaded (%s; %s)\n", s.ExecStart, s.Enabled ? "enabled" : "disabled");
    std::string active =
        base::Sprintf("     Active: %s%s%s", std::string(running ? kColourRunning : kColourOther),
                      running                                ? "active (running)"
                      : s.State == svc::ServiceState::Failed ? "failed"
                                                             : "inactive (dead)",
                      std::string(kColourReset));
    // Without the zero check, a unit with no recorded start would show a meaningless date and age.
    if (running && !s.StartedAt.IsZero()) {
        // The layout is written as the reference time Mon Jan 2 15:04:05 2006. Its digits name the
        // fields, so changing one changes the format and not just an example.
        const std::string since =
            base::Format(s.StartedAt, s.StartedAt.ShownZone(), "Mon 2006-01-02 15:04:05");
        active += base::Sprintf(" since %s; %s ago", since,
                                base::FormatDuration(roundToSeconds(base::Now().Sub(s.StartedAt))));
    }
    sh.println(active);
    if (s.MainPID > 0) sh.printf("   Main PID: %d (%s)\n", s.MainPID, s.Name);
    sh.println("      Tasks: 1 (limit: 4096)");
    sh.printf("     Memory: %s\n", internal::formatKB(s.Memory));
    sh.printf("        CPU: %.1f%%\n", s.CPU);
    if (!s.After.empty()) {
        std::string after;
        for (const std::string& name : s.After) after += (after.empty() ? "" : ", ") + name;
        sh.printf("      After: %s\n", after);
    }
}

// One of the client's unit actions (Start, Stop, Enable, Disable).
using unitAction = base::Result<std::string> (svc::InitDClient::*)(std::string_view);

// Calls the client method given as a member pointer, so one function serves start, stop, enable
// and disable. It prints the service's answer, or the refusal with status 1.
void systemctlAction(Shell& sh, svc::SvcHost& host, unitAction act, const std::string& unit) {
    svc::InitDClient initd(host);
    auto text = (initd.*act)(unit);
    if (refused(sh, "systemctl", text)) return;
    sh.println(text.value());
}

void cronList(Shell& sh, svc::SvcHost& host) {
    auto jobs = svc::CronClient(host).List();
    if (refused(sh, "crontab", jobs)) return;
    sh.println("# Zelko Crontab");
    sh.printf("# %-3s %-14s %-6s  %s\n", "ID", "SCHEDULE", "USER", "COMMAND");
    sh.println("#" + base::strconv::Repeat("\u2500", 65));
    for (const svc::CronJob& job : jobs.value()) {
        // A disabled job gets '#' where an enabled one gets a space, so it reads as commented out
        // and the columns of the rows still line up.
        sh.printf("%s%-3d %-14s %-6s  %s\n", job.Enabled ? " " : "#", job.ID, job.Schedule,
                  job.User, job.Command);
    }
}

void cronAdd(Shell& sh, svc::SvcHost& host, const std::vector<std::string>& args) {
    // Seven words are the verb itself, five schedule fields and at least one word of command.
    if (args.size() < 7) {
        sh.println("Usage: crontab add <min> <hour> <dom> <mon> <dow> <command...>");
        return fail(sh, "Example: crontab add 0 * * * * /usr/bin/check-health");
    }
    const std::span<const std::string> words(args);
    // Words 1 to 5 form the schedule and the rest the command: "add 0 * * * * echo hi" gives "0 *
    // * * *" and "echo hi". The job is added for user root.
    auto job = svc::CronClient(host).Add("root", base::strings::Join(words.subspan(1, 5), " "),
                                         base::strings::Join(words.subspan(6), " "));
    if (refused(sh, "crontab", job)) return;
    sh.printf("Added job %d: %s\n", job->ID, job->Command);
}

void cronRemove(Shell& sh, svc::SvcHost& host, const std::vector<std::string>& args) {
    if (args.size() < 2) return fail(sh, "Usage: crontab remove <id>");
    auto id = base::strconv::ParseInt(args[1], 10, 64);
    // An id that is not a number is sent as 0, and the user then sees the service's answer for job
    // 0.
    auto text = svc::CronClient(host).Remove(id.ok() ? id.value() : 0);
    if (refused(sh, "crontab", text)) return;
    sh.println(text.value());
}

// "pid N" above init, "init", the kernel object, or "-".
std::string runsAs(const svc::Component& c) {
    // The PID takes precedence: a component with PID 42 and KOID 7 shows "pid 42". The KOID is
    // looked at only when the PID is zero or negative.
    if (c.PID > 1) return base::Sprintf("pid %d", c.PID);
    if (c.PID == 1) return "init";
    if (c.KOID != 0) return base::Sprintf("koid %d", c.KOID);
    return "-";
}

// The path trace save writes when none is given.
std::string defaultTracePath(const std::string& stateDir) {
    // Without a state directory the file goes to the process's working directory. "/var/z" and
    // "/var/z/" both give "/var/z/trace.json".
    if (stateDir.empty()) return "trace.json";
    return stateDir.back() == '/' ? stateDir + "trace.json" : stateDir + "/trace.json";
}

// The whole regular file at `path` on the host, never blocking and never more than the limit.
base::Result<std::string> readHostFile(const std::string& path) {
    // O_NONBLOCK lets the open return at once even on a FIFO without a writer, and O_NOCTTY keeps
    // a terminal from becoming the controlling one. The file type is checked on the open
    // descriptor, so what is checked is also what is read.
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return base::Error::FromErrno("open " + path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return base::Error::FromErrno("stat " + path, errno);
    // Reported with EISDIR, the error a read of a directory gives, before the general refusal of
    // other file types.
    if (S_ISDIR(st.st_mode)) return base::Error::FromErrno("read " + path, EISDIR);
    if (!S_ISREG(st.st_mode))
        return base::Error::New("read " + path + ": not a regular file",
                                base::ErrorCode::Unsupported);
    std::string out;
    char buf[65536];
    for (;;) {
        // Reads to end of file and does not go by st_size, because files under /proc commonly
        // report size 0 and still have content.
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            // A signal that interrupts the read before any data arrived is no failure; the read is
            // tried again.
            if (errno == EINTR) continue;
            return base::Error::FromErrno("read " + path, errno);
        }
        if (n == 0) return out;
        // Checked before appending, so the text never grows past the limit. A file of exactly
        // 4194304 bytes passes; one byte more is refused as a whole, not cut.
        if (out.size() + static_cast<size_t>(n) > kHostReadLimit)
            return base::Error::New(
                base::Sprintf("read %s: larger than %d bytes", path, kHostReadLimit),
                base::ErrorCode::OutOfRange);
        out.append(buf, static_cast<size_t>(n));
    }
}

// The defaults stand for an entry whose stat failed: it is still listed, with size 0.
struct hostEntry {
    std::string name;
    bool isDir = false;
    int64_t size = 0;
};

// The entries of the host directory `path`, sorted by name in byte order; `cut` tells
// whether the listing stopped at the limit.
base::Result<std::vector<hostEntry>> listHostDir(const std::string& path, bool& cut) {
    // O_DIRECTORY makes the open itself fail on anything that is not a directory.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return base::Error::FromErrno("open " + path, errno);
    // On success the stream owns the descriptor and closedir closes it, so fd must not be closed
    // separately. On failure it still belongs to this function.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return base::Error::FromErrno("open " + path, err);
    }
    struct closer {
        DIR* d;
        ~closer() { ::closedir(d); }
    } guard{dir};
    std::vector<hostEntry> entries;
    cut = false;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared before each call because a failed fstatat in the previous round may have
        // left a value there.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) return base::Error::FromErrno("readdirent " + path, errno);
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // Tested only once a further entry has been read, so a directory with exactly 100000
        // entries is not marked as cut. "." and ".." do not count.
        if (entries.size() == kHostListLimit) {
            cut = true;
            break;
        }
        // d_type is a first answer only, since some file systems leave it unknown; the stat below
        // replaces it when it succeeds.
        hostEntry entry{std::string(name), e->d_type == DT_DIR, 0};
        struct stat st {};
        // Looks the name up relative to the open directory and does not follow links, so a link to
        // a directory is listed with "-" and the link's own size.
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.isDir = S_ISDIR(st.st_mode);
            entry.size = st.st_size;
        }
        entries.push_back(std::move(entry));
    }
    // readdir promises no order. Sorting comes after the cut, so a cut listing holds the first
    // entries read, not the first by name.
    std::sort(entries.begin(), entries.end(),
              [](const hostEntry& a, const hostEntry& b) { return a.name < b.name; });
    return entries;
}

void linuxLS(Shell& sh, const std::vector<std::string>& args) {
    const std::string path = args.empty() ? "/" : args[0];
    bool cut = false;
    auto entries = listHostDir(path, cut);
    if (!entries.ok()) return fail(sh, "linux ls: " + entries.error().Message());
    for (const hostEntry& e : entries.value())
        sh.printf("%s %10d  %s\n", e.isDir ? "d" : "-", e.size, e.name);
    // The note follows the entries and does not change the status: a cut listing counts as
    // success.
    if (cut) sh.printf("linux ls: listing cut at %d entries\n", kHostListLimit);
}

void linuxCat(Shell& sh, const std::vector<std::string>& args) {
    if (args.empty()) return fail(sh, "usage: linux cat <file>");
    auto text = readHostFile(args[0]);
    if (!text.ok()) return fail(sh, "linux cat: " + text.error().Message());
    // Printed as it is, with no newline added at the end.
    sh.print(text.value());
}

}  // namespace

namespace internal {

// The lines of the ring buffer that dmesg prints for `args`.
std::string dmesgLines(std::string_view buffer, const std::vector<std::string>& args) {
    while (!buffer.empty() && buffer.back() == '\n') buffer.remove_suffix(1);
    // The views point into `buffer`, so nothing is copied until the output is built. With the
    // trailing newlines gone, the last line is not an empty one.
    std::vector<std::string_view> lines;
    for (size_t start = 0;;) {
        const size_t end = buffer.find('\n', start);
        // For the last line the length is npos, which substr takes as "up to the end".
        lines.push_back(buffer.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    size_t first = 0;
    std::string filter;
    // A single positive number asks for that many last lines: "20" with 300 lines starts at index
    // 280. Any other single word is a filter, and that includes "0" and "-5".
    if (args.size() == 1) {
        auto count = base::strconv::ParseInt(args[0], 10, 64);
        if (count.ok() && count.value() > 0) {
            const auto n = static_cast<uint64_t>(count.value());
            // Compared before subtracting, since the unsigned difference would wrap when more
            // lines are asked for than exist.
            first = n >= lines.size() ? 0 : lines.size() - n;
        } else {
            filter = base::strings::ToLowerASCII(args[0]);
        }
    } else if (!args.empty()) {
        // With several words the first is the filter, even when it is a number, and the others are
        // ignored: "10 usb" looks for "10".
        filter = base::strings::ToLowerASCII(args[0]);
    }
    std::string out;
    for (size_t i = first; i < lines.size(); ++i) {
        // Both sides are lowered, so the match ignores ASCII case. An empty filter lets each line
        // through.
        if (!filter.empty() &&
            base::strings::ToLowerASCII(lines[i]).find(filter) == std::string::npos)
            continue;
        out.append(lines[i]).append("\n");
    }
    return out;
}

// Takes KiB and moves up a unit at 1024: 1023 gives "1023K", 1536 gives "1.5M" and 1048576 gives
// "1.0G".
std::string formatKB(int64_t kib) {
    if (kib >= 1024 * 1024) return base::Sprintf("%.1fG", static_cast<double>(kib) / (1024 * 1024));
    if (kib < 1024) return base::Sprintf("%dK", kib);
    return base::Sprintf("%.1fM", static_cast<double>(kib) / 1024);
}

}  // namespace internal

void Shell::cmdSystemctl(const std::vector<std::string>& args) {
    // No verb means the list, and so does "status" without a unit.
    const std::string verb = args.empty() ? "list" : args[0];
    if (verb == "list" || verb == "list-units" || (verb == "status" && args.size() < 2))
        return systemctlList(*this, host_);
    if (verb == "status") return systemctlStatus(*this, host_, args[1]);
    struct action {
        std::string_view verb;
        unitAction act;
    };
    // The table maps a verb to one client call. "restart" is entered as Stop, and the Start that
    // completes it follows after the table lookup.
    static constexpr action kActions[] = {{"start", &svc::InitDClient::Start},
                                          {"stop", &svc::InitDClient::Stop},
                                          {"restart", &svc::InitDClient::Stop},
                                          {"enable", &svc::InitDClient::Enable},
                                          {"disable", &svc::InitDClient::Disable}};
    for (const action& a : kActions) {
        if (verb != a.verb) continue;
        // Checked after the verb has matched, so an unknown verb without a unit gets the "unknown
        // subcommand" text and not a usage line.
        if (args.size() < 2)
            return fail(*this, base::Sprintf("Usage: systemctl %s <service>", verb));
        systemctlAction(*this, host_, a.act, args[1]);
        // A restart starts the unit even when the stop was refused; a refusal of either
        // leaves status 1.
        if (verb == "restart") systemctlAction(*this, host_, &svc::InitDClient::Start, args[1]);
        return;
    }
    println("systemctl: unknown subcommand: " + verb);
    fail(*this, "  list-units | start | stop | restart | status | enable | disable");
}

void Shell::cmdCrontab(const std::vector<std::string>& args) {
    const std::string verb = args.empty() ? "list" : args[0];
    if (verb == "list" || verb == "-l") return cronList(*this, host_);
    if (verb == "add") return cronAdd(*this, host_, args);
    if (verb == "remove" || verb == "rm") return cronRemove(*this, host_, args);
    // Two lines, of which the second goes through fail to set the status.
    println("crontab: unknown subcommand: " + verb);
    fail(*this, "  list (-l) | add | remove");
}

void Shell::cmdComponent(const std::vector<std::string>& args) {
    // The help text is a normal answer here and leaves the status alone.
    if (args.empty()) {
        println(
            "component \u2014 component framework: manifests, realms and lifecycle\n"
            "\n"
            "  component list              List all components\n"
            "  component info <name>       Show component manifest\n"
            "  component start <name>      Start component\n"
            "  component stop <name>       Stop component");
        return;
    }
    const std::string& verb = args[0];
    svc::ComponentClient components(host_);
    if (verb == "list") {
        auto listed = components.List();
        if (refused(*this, "component", listed)) return;
        // One format serves the header and the rows, so their columns cannot drift apart.
        constexpr std::string_view kRow = "%-11s %-16s %-9s %-9s %-30s\n";
        printf(kRow, "REALM", "NAME", "STATE", "RUNS-AS", "URL");
        for (const svc::Component& c : listed.value())
            printf(kRow, c.Realm, c.Name, c.State, runsAs(c), c.URL);
        return;
    }
    const bool known = verb == "info" || verb == "start" || verb == "stop";
    // This test must precede the silent one below, which would otherwise swallow an "info" without
    // a name.
    if (verb == "info" && args.size() < 2) return fail(*this, "usage: component info <name>");
    // A start or stop without a name, and an unknown word, do nothing: nothing to print, but
    // the command did fail.
    if (!known || args.size() < 2) return setExit(1);
    if (verb != "info") {
        // By now the verb is "start" or "stop" and a name is present. Failures in this part are
        // prefixed "Error:", so they do not go through refused, which would put the command name
        // there.
        auto said = verb == "start" ? components.Start(args[1]) : components.Stop(args[1]);
        if (!said.ok()) return fail(*this, "Error: " + said.error().Message());
        return println(said.value());
    }
    auto info = components.Info(args[1]);
    if (!info.ok()) return fail(*this, "Error: " + info.error().Message());
    // The component is printed as JSON, indented by two spaces.
    auto text = base::json::MarshalIndent(info.value(), "", "  ");
    if (!text.ok()) return fail(*this, "Error: " + text.error().Message());
    println(text.value());
}

void Shell::cmdTrace(const std::vector<std::string>& args) {
    if (args.empty()) {
        println(
            "trace \u2014 syscall/event tracing\n"
            "\n"
            "  trace start       Start recording\n"
            "  trace stop        Stop recording\n"
            "  trace dump        Print recorded events\n"
            "  trace save [path] Save recorded events as JSON\n"
            "  trace clear       Clear events\n"
            "  trace stats       Show trace statistics");
        return;
    }
    const std::string& verb = args[0];
    svc::TraceClient tracer(host_);
    // These three verbs return a line of text from the service, so they share one path for
    // printing and refusal.
    if (verb == "start" || verb == "stop" || verb == "clear") {
        auto said = verb == "start"  ? tracer.Start()
                    : verb == "stop" ? tracer.Stop()
                                     : tracer.Clear();
        if (refused(*this, "trace", said)) return;
        return println(said.value());
    }
    if (verb == "dump" || verb == "save") {
        auto dumped = tracer.Dump();
        // A refused read saves nothing: an empty file would replace a good trace.
        if (refused(*this, "trace", dumped)) return;
        const std::vector<svc::TraceEvent>& events = dumped.value();
        // dump prints the events as text, while save goes on to write the same events as JSON.
        if (verb == "dump") return print(svc::FormatTrace(events));
        // A path given by the user wins over the default in the state directory.
        const std::string path = args.size() > 1 ? args[1] : defaultTracePath(stateDir_);
        auto text = base::json::MarshalIndent(events, "", "  ");
        if (!text.ok()) return fail(*this, "trace: marshal failed: " + text.error().Message());
        // The mode 0600 gives read and write permission to the owner alone.
        auto written = base::WriteFile(path, text.value(), 0600);
        if (!written.ok()) return fail(*this, "trace: save failed: " + written.error().Message());
        printf("trace: saved %d events to %s\n", events.size(), path);
        return;
    }
    if (verb == "stats") {
        auto stats = tracer.Stats();
        if (refused(*this, "trace", stats)) return;
        const svc::TraceStats& s = stats.value();
        printf("Enabled: %v  Events: %d/%d  Dropped: %d  Duration: %dms\n", s.Enabled, s.Events,
               s.MaxSize, s.Dropped, s.DurationMs);
        return;
    }
    fail(*this, base::Sprintf("trace: unknown command '%s'", verb));
}

void Shell::cmdSs(const std::vector<std::string>&) {
    auto listed = svc::SocketClient(host_).List();
    if (refused(*this, "ss", listed)) return;
    const std::vector<svc::ConnInfo>& rows = listed.value();
    // No sockets is a normal answer, so the status stays as it is.
    if (rows.empty()) return println("No active sockets");
    // The widths are repeated in the row format below; a change to one must be made in both.
    printf("%-4s %-6s %-25s %-25s %-15s %8s %8s\n", "FD", "PROTO", "LOCAL", "REMOTE", "STATE", "TX",
           "RX");
    for (const svc::ConnInfo& c : rows) {
        printf("%-4d %-6s %-25s %-25s %-15s %8d %8d\n", c.FD, c.Proto, c.Local, c.Remote, c.State,
               c.TxBytes, c.RxBytes);
    }
}

void Shell::cmdRealDmesg(const std::vector<std::string>& args) {
    // Allocated at full size first, because the kernel writes straight into the string's storage.
    std::string buf(kRingBufferSize, '\0');
    // Called by number because the C library's syslog() is a different function, the one that
    // writes log messages. On hosts that restrict the kernel log, an unprivileged caller gets an
    // error here.
    const long n = ::syscall(SYS_syslog, kSyslogReadAll, buf.data(), kRingBufferSize);
    if (n < 0) {
        // Kept before anything is printed, since output calls may change errno.
        const int err = errno;
        printf("dmesg: syscall(%d, %d, buf, %d) -> n=%d errno=%d (%s)\n", SYS_syslog,
               kSyslogReadAll, kRingBufferSize, n, err, errnoText(err));
        return setExit(1);
    }
    // n is the number of bytes written. Shrinking to it removes the zero bytes left over from the
    // allocation, which would otherwise be printed.
    buf.resize(static_cast<size_t>(std::min<long>(n, kRingBufferSize)));
    print(internal::dmesgLines(buf, args));
}

void Shell::cmdLinux(const std::vector<std::string>& args) {
    if (args.empty()) return fail(*this, "usage: linux <ls|cat|dmesg> [args]");
    // Drops the subcommand word, so each handler finds its own first argument at index 0. The
    // check above guarantees that there is a word to drop.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "ls") return linuxLS(*this, rest);
    if (args[0] == "cat") return linuxCat(*this, rest);
    if (args[0] == "dmesg") return cmdRealDmesg(rest);
    fail(*this, "linux: unknown subcommand " + args[0] + " \u2014 want ls|cat|dmesg");
}

}  // namespace zelko::shell
