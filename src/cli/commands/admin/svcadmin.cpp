// Service administration (init units, cron table), and the component, trace and socket
// inspectors.
//
// A command that fails (a usage line, an unknown verb, a refused request) sets status 1.

#include <algorithm>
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
#include "cli/commands/admin/admin.h"
#include "cli/commands/admin/internal.h"
#include "cli/commands/command.h"
#include "core/svc/component_mgr/client.h"
#include "core/svc/crond/client.h"
#include "core/svc/initd/client.h"
#include "core/svc/socketd/client.h"
#include "core/svc/traced/client.h"

namespace zelko::commands::admin {

namespace {

// Terminal escape sequences: green for a running unit, red for any other state, and the reset that
// ends either.
constexpr std::string_view kColourRunning = "\33[32m", kColourOther = "\33[31m",
                           kColourReset = "\33[0m";

// Returns void so that a handler can leave with "return fail(...)" in one statement.
void fail(CommandContext& ctx, std::string_view line) {
    ctx.println(line);
    ctx.setExit(1);
}

// True (after "<command>: <text>") when the call failed.
template <typename T>
bool refused(CommandContext& ctx, std::string_view command, const base::Result<T>& r) {
    // The result is only looked at, so after a false return the caller can still take or move the
    // value out of it.
    if (r.ok()) return false;
    fail(ctx, std::string(command) + ": " + r.error().Message());
    return true;
}

// A duration rounded to whole seconds, half away from zero.
base::Duration roundToSeconds(base::Duration d) {
    constexpr int64_t kSecond = 1'000'000'000;
    const int64_t ns = d.count();
    // Integer division cuts toward zero, so the half second is added to the magnitude and the sign
    // put back afterwards. -1'500'000'000 ns becomes -(2'000'000'000 / 1'000'000'000) = -2; adding
    // the half to the negative number itself would give -1.
    const int64_t seconds =
        ns >= 0 ? (ns + kSecond / 2) / kSecond : -((-ns + kSecond / 2) / kSecond);
    return std::chrono::seconds(seconds);
}

void systemctlList(CommandContext& ctx, svc::Caller& host) {
    auto listed = svc::InitDClient(host).List();
    if (refused(ctx, "systemctl", listed)) return;
    std::vector<svc::svcInfo> rows = std::move(listed).release_value();
    // The rows are moved out of the result so they can be sorted in place, by the byte order of
    // the names: upper case comes before lower case.
    std::sort(rows.begin(), rows.end(),
              [](const svc::svcInfo& a, const svc::svcInfo& b) { return a.Name < b.Name; });
    ctx.printf("%-20s %-10s %-8s %s\n", "UNIT", "STATE", "ENABLED", "DESCRIPTION");
    ctx.println(base::strconv::Repeat("\u2500", 72));
    int64_t active = 0;
    for (const svc::svcInfo& row : rows) {
        // The comparison is exact: a state spelled "Running" is shown in red and not counted as
        // active.
        const bool running = row.State == "running";
        if (running) ++active;
        // The colour codes have their own %s on either side of the padded state. Inside the %-10s
        // their invisible bytes would count toward the width and the columns after it would shift.
        ctx.printf("%-20s %s%-10s%s %-8s %s\n", row.Name,
                   std::string(running ? kColourRunning : kColourOther), row.State,
                   std::string(kColourReset), row.Enabled ? "enabled" : "disabled", row.Desc);
    }
    ctx.printf("\n%d loaded units, %d active\n", rows.size(), active);
}

// Prints one unit as a block of lines, asking the service once. Lines whose value is absent are
// left out: the start time, the main PID and the After list.
void systemctlStatus(CommandContext& ctx, svc::Caller& host, const std::string& unit) {
    auto status = svc::InitDClient(host).Status(unit);
    if (refused(ctx, "systemctl", status)) return;
    const svc::ManagedService& s = status.value();
    const bool running = s.State == svc::ServiceState::Running;
    ctx.printf("\u25cf %s - %s\n", s.Name, s.Description);
    ctx.printf("     Loaded: loaded (%s; %s)\n", s.ExecStart, s.Enabled ? "enabled" : "disabled");
    // The line is built up in a string because the start time may still be added to it. A state
    // that is neither Running nor Failed reads "inactive (dead)".
    std::string active =
        base::Sprintf("     Active: %s%s%s", std::string(running ? kColourRunning : kColourOther),
                      running                                ? "active (running)"
                      : s.State == svc::ServiceState::Failed ? "failed"
                                                             : "inactive (dead)",
                      std::string(kColourReset));
    // A running unit can have no start time recorded; without this test its age would be counted
    // from the zero time.
    if (running && !s.StartedAt.IsZero()) {
        // The layout is written as a reference date, and the time is shown in the zone the
        // timestamp carries: 10:20:30+02:00 prints as 10:20:30.
        const std::string since =
            base::Format(s.StartedAt, s.StartedAt.ShownZone(), "Mon 2006-01-02 15:04:05");
        // Rounding first keeps fractions of a second out of the age.
        active += base::Sprintf(" since %s; %s ago", since,
                                base::FormatDuration(roundToSeconds(base::Now().Sub(s.StartedAt))));
    }
    ctx.println(active);
    if (s.MainPID > 0) ctx.printf("   Main PID: %d (%s)\n", s.MainPID, s.Name);
    // Fixed text; nothing in the unit's record feeds it.
    ctx.println("      Tasks: 1 (limit: 4096)");
    ctx.printf("     Memory: %s\n", internal::formatKB(s.Memory));
    ctx.printf("        CPU: %.1f%%\n", s.CPU);
    if (!s.After.empty()) {
        std::string after;
        // The separator goes in front of every name but the first: "netstack", then "netstack,
        // fshost".
        for (const std::string& name : s.After) after += (after.empty() ? "" : ", ") + name;
        ctx.printf("      After: %s\n", after);
    }
}

// One of the client's unit actions (Start, Stop, Enable, Disable).
using unitAction = base::Result<std::string> (svc::InitDClient::*)(std::string_view);

// Runs one unit action chosen by the caller through a member pointer and prints the service's
// answer. It can be called twice in a row, as restart does: a success leaves the exit status
// alone, so it does not clear an earlier failure.
void systemctlAction(CommandContext& ctx, svc::Caller& host, unitAction act,
                     const std::string& unit) {
    svc::InitDClient initd(host);
    // The inner parentheses are required, since a call binds tighter than the .* operator.
    auto text = (initd.*act)(unit);
    if (refused(ctx, "systemctl", text)) return;
    ctx.println(text.value());
}

void cronList(CommandContext& ctx, svc::Caller& host) {
    auto jobs = svc::CronClient(host).List();
    if (refused(ctx, "crontab", jobs)) return;
    ctx.println("# Zelko Crontab");
    ctx.printf("# %-3s %-14s %-6s  %s\n", "ID", "SCHEDULE", "USER", "COMMAND");
    ctx.println("#" + base::strconv::Repeat("\u2500", 65));
    for (const svc::CronJob& job : jobs.value()) {
        // The first column is a blank for an enabled job and "#" for a disabled one, so both take
        // one character and the IDs line up: " 1  " and "#12 ".
        ctx.printf("%s%-3d %-14s %-6s  %s\n", job.Enabled ? " " : "#", job.ID, job.Schedule,
                   job.User, job.Command);
    }
}

void cronAdd(CommandContext& ctx, svc::Caller& host, const Args& args) {
    // Seven words are the least that can work: "add", the five schedule fields and one word of
    // command.
    if (args.size() < 7) {
        ctx.println("Usage: crontab add <min> <hour> <dom> <mon> <dow> <command...>");
        return fail(ctx, "Example: crontab add 0 * * * * /usr/bin/check-health");
    }
    // The span gives subspan, which picks out ranges of the words without copying them: 1 to 5 are
    // the schedule, 6 onward the command. Joining with one blank loses the original spacing, so
    // "echo   hi" typed without quotes is stored as "echo hi". Whether the schedule is valid is
    // left to the service.
    const std::span<const std::string> words(args);
    // No user: the table picks it by the session's login (root for root and the owner).
    auto job = svc::CronClient(host).Add("", base::strings::Join(words.subspan(1, 5), " "),
                                         base::strings::Join(words.subspan(6), " "));
    if (refused(ctx, "crontab", job)) return;
    ctx.printf("Added job %d: %s\n", job->ID, job->Command);
}

void cronRemove(CommandContext& ctx, svc::Caller& host, const Args& args) {
    if (args.size() < 2) return fail(ctx, "Usage: crontab remove <id>");
    // A word that is not a number is sent as ID 0, and the answer for it comes from the service:
    // "crontab rm x" on a fresh table prints "job 0 not found".
    auto id = base::strconv::ParseInt(args[1], 10, 64);
    auto text = svc::CronClient(host).Remove(id.ok() ? id.value() : 0);
    if (refused(ctx, "crontab", text)) return;
    ctx.println(text.value());
}

// "pid N" above init, "init", the kernel object, or "-".
std::string runsAs(const svc::Component& c) {
    // The PID is tested before the kernel object, so a component that has both, say PID 4242 and
    // KOID 77, shows "pid 4242".
    if (c.PID > 1) return base::Sprintf("pid %d", c.PID);
    if (c.PID == 1) return "init";
    if (c.KOID != 0) return base::Sprintf("koid %d", c.KOID);
    return "-";
}

// The path trace save writes when none is given.
std::string defaultTracePath(const std::string& stateDir) {
    // The empty case has to come first, because back() on an empty string is undefined. It yields
    // a relative name, so the trace lands in the working directory. "/s" and "/s/" both give
    // "/s/trace.json".
    if (stateDir.empty()) return "trace.json";
    return stateDir.back() == '/' ? stateDir + "trace.json" : stateDir + "/trace.json";
}

void cmdSystemctl(CommandContext& ctx) {
    const Args& args = ctx.args();
    // Without arguments the command lists, and so does "status" without a unit. Words after "list"
    // are ignored.
    const std::string verb = args.empty() ? "list" : args[0];
    if (verb == "list" || verb == "list-units" || (verb == "status" && args.size() < 2))
        return systemctlList(ctx, ctx.caller());
    // A "status" without a unit has already left through the list above, so args[1] exists here.
    if (verb == "status") return systemctlStatus(ctx, ctx.caller(), args[1]);
    struct action {
        std::string_view verb;
        unitAction act;
    };
    // Restart is entered with Stop as its action; the loop below sends the Start after it. A verb
    // added here also belongs in the help line at the end of the function.
    static constexpr action kActions[] = {{"start", &svc::InitDClient::Start},
                                          {"stop", &svc::InitDClient::Stop},
                                          {"restart", &svc::InitDClient::Stop},
                                          {"enable", &svc::InitDClient::Enable},
                                          {"disable", &svc::InitDClient::Disable}};
    for (const action& a : kActions) {
        if (verb != a.verb) continue;
        // The unit name is checked before any request is sent, so a usage error changes nothing.
        if (args.size() < 2) return fail(ctx, base::Sprintf("Usage: systemctl %s <service>", verb));
        systemctlAction(ctx, ctx.caller(), a.act, args[1]);
        // A restart starts the unit even when the stop was refused; a refusal of either
        // leaves status 1.
        if (verb == "restart")
            systemctlAction(ctx, ctx.caller(), &svc::InitDClient::Start, args[1]);
        return;
    }
    // Verbs are matched exactly, so "Start" ends up here as well.
    ctx.println("systemctl: unknown subcommand: " + verb);
    fail(ctx, "  list-units | start | stop | restart | status | enable | disable");
}

void cmdCrontab(CommandContext& ctx) {
    const Args& args = ctx.args();
    // As with systemctl, no arguments means the list. The argument counts are checked in the
    // functions called below, which get the whole list with the verb still at index 0.
    const std::string verb = args.empty() ? "list" : args[0];
    if (verb == "list" || verb == "-l") return cronList(ctx, ctx.caller());
    if (verb == "add") return cronAdd(ctx, ctx.caller(), args);
    if (verb == "remove" || verb == "rm") return cronRemove(ctx, ctx.caller(), args);
    ctx.println("crontab: unknown subcommand: " + verb);
    fail(ctx, "  list (-l) | add | remove");
}

void cmdComponent(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) {
        ctx.println(
            "component \u2014 component framework: manifests, realms and lifecycle\n"
            "\n"
            "  component list              List all components\n"
            "  component info <name>       Show component manifest\n"
            "  component start <name>      Start component\n"
            "  component stop <name>       Stop component");
        return;
    }
    const std::string& verb = args[0];
    svc::ComponentClient components(ctx.caller());
    if (verb == "list") {
        auto listed = components.List();
        if (refused(ctx, "component", listed)) return;
        // Header and rows share one format, so a change of width keeps them aligned. It works
        // because each column is text, including the one runsAs makes from the IDs.
        constexpr std::string_view kRow = "%-11s %-16s %-9s %-9s %-30s\n";
        ctx.printf(kRow, "REALM", "NAME", "STATE", "RUNS-AS", "URL");
        for (const svc::Component& c : listed.value())
            ctx.printf(kRow, c.Realm, c.Name, c.State, runsAs(c), c.URL);
        return;
    }
    const bool known = verb == "info" || verb == "start" || verb == "stop";
    // Only "info" explains itself when the name is left out, so this test must stay ahead of the
    // silent one below.
    if (verb == "info" && args.size() < 2) return fail(ctx, "usage: component info <name>");
    // A start or stop without a name, and an unknown word, do nothing: nothing to print, but
    // the command did fail.
    if (!known || args.size() < 2) return ctx.setExit(1);
    // The checks above leave only info, start and stop, each with a name in args[1].
    if (verb != "info") {
        auto said = verb == "start" ? components.Start(args[1]) : components.Stop(args[1]);
        // Failures for a named component carry the prefix "Error: ", where refused would print
        // "component: ".
        if (!said.ok()) return fail(ctx, "Error: " + said.error().Message());
        return ctx.println(said.value());
    }
    auto info = components.Info(args[1]);
    if (!info.ok()) return fail(ctx, "Error: " + info.error().Message());
    auto text = base::json::MarshalIndent(info.value(), "", "  ");
    if (!text.ok()) return fail(ctx, "Error: " + text.error().Message());
    ctx.println(text.value());
}

void cmdTrace(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) {
        ctx.println(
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
    svc::TraceClient tracer(ctx.caller());
    if (verb == "start" || verb == "stop" || verb == "clear") {
        // The three calls must return the same type for this chain to compile, which is also what
        // lets them share the handling below.
        auto said = verb == "start"  ? tracer.Start()
                    : verb == "stop" ? tracer.Stop()
                                     : tracer.Clear();
        if (refused(ctx, "trace", said)) return;
        return ctx.println(said.value());
    }
    if (verb == "dump" || verb == "save") {
        auto dumped = tracer.Dump();
        // A refused read saves nothing: an empty file would replace a good trace.
        if (refused(ctx, "trace", dumped)) return;
        const std::vector<svc::TraceEvent>& events = dumped.value();
        // The formatted text brings its own line ends, hence print and not println.
        if (verb == "dump") return ctx.print(svc::FormatTrace(events));
        const std::string path = args.size() > 1 ? args[1] : defaultTracePath(ctx.stateDir());
        // The JSON is complete before the file is touched, so a failure here leaves an earlier
        // trace at that path as it was.
        auto text = base::json::MarshalIndent(events, "", "  ");
        if (!text.ok()) return fail(ctx, "trace: marshal failed: " + text.error().Message());
        // Mode 0600 lets only the file's owner read and write it.
        auto written = base::WriteFile(path, text.value(), 0600);
        if (!written.ok()) return fail(ctx, "trace: save failed: " + written.error().Message());
        ctx.printf("trace: saved %d events to %s\n", events.size(), path);
        return;
    }
    if (verb == "stats") {
        auto stats = tracer.Stats();
        if (refused(ctx, "trace", stats)) return;
        const svc::TraceStats& s = stats.value();
        ctx.printf("Enabled: %v  Events: %d/%d  Dropped: %d  Duration: %dms\n", s.Enabled, s.Events,
                   s.MaxSize, s.Dropped, s.DurationMs);
        return;
    }
    // Reached only when no verb above matched, as each of those branches returns.
    fail(ctx, base::Sprintf("trace: unknown command '%s'", verb));
}

// Arguments are not looked at: "ss -t" prints the same table as "ss".
void cmdSs(CommandContext& ctx) {
    auto listed = svc::SocketClient(ctx.caller()).List();
    if (refused(ctx, "ss", listed)) return;
    const std::vector<svc::ConnInfo>& rows = listed.value();
    // An empty table is a normal answer, so the exit status stays 0.
    if (rows.empty()) return ctx.println("No active sockets");
    // The widths here must match those of the row format below. They are minimums: a longer value
    // is printed in full and pushes the rest of its row to the right.
    ctx.printf("%-4s %-6s %-25s %-25s %-15s %8s %8s\n", "FD", "PROTO", "LOCAL", "REMOTE", "STATE",
               "TX", "RX");
    for (const svc::ConnInfo& c : rows) {
        ctx.printf("%-4d %-6s %-25s %-25s %-15s %8d %8d\n", c.FD, c.Proto, c.Local, c.Remote,
                   c.State, c.TxBytes, c.RxBytes);
    }
}

}  // namespace

std::string internal::formatKB(int64_t kib) {
    // The unit is chosen before rounding, so a value just under the limit stays in M: 1048575 /
    // 1024 = 1023.999 prints as "1024.0M". The cast keeps the fraction: 1588 / 1024 = 1.55 prints
    // as "1.6M", where whole numbers would give 1.
    if (kib >= 1024 * 1024) return base::Sprintf("%.1fG", static_cast<double>(kib) / (1024 * 1024));
    if (kib < 1024) return base::Sprintf("%dK", kib);
    return base::Sprintf("%.1fM", static_cast<double>(kib) / 1024);
}

std::vector<Command> Rows() {
    using enum Family;
    // The handlers in the unnamed namespace are reached only through this table, so a new command
    // needs a row here. A row without a Described entry, such as ss, has no usage text.
    return {
        {"systemctl",
         {},
         cmdSystemctl,
         Admin,
         {Described("systemctl [cmd]", "Manage services (list, status, start, stop)")}},
        {"crontab",
         {},
         cmdCrontab,
         Admin,
         {Described("crontab [-l|add|rm]", "Scheduled commands")}},
        {"weather",
         {},
         internal::cmdWeather,
         Admin,
         {Described("weather [city] [-d N]", "Weather forecast")}},
        {"component", {}, cmdComponent, Admin},
        {"trace", {}, cmdTrace, Admin},
        {"ss", {}, cmdSs, Admin},
        {"product", {}, internal::cmdProduct, Admin, {}, Builtin::No},
    };
}

}  // namespace zelko::commands::admin
