// The job commands: jobs, fg, bg, kill %N (kill of a handle otherwise), wait, time and top,
// over the session's jobs (CommandContext::jobs and the calls beside it).

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/fmt.h"
#include "base/io.h"
#include "base/strconv.h"
#include "cli/commands/command.h"
#include "cli/commands/kobj/internal.h"
#include "core/kernel/call_numbers.h"
#include "core/kernel/syscall.h"

namespace zelko::commands::kobj {

namespace {

// A decimal word; anything unreadable is 0.
int64_t decimalOr0(std::string_view word) {
    auto n = base::strconv::ParseInt(word, 10);
    return n.ok() ? n.value() : 0;
}

int64_t parseJobID(std::string_view word) {
    if (word.starts_with('%')) word.remove_prefix(1);
    return decimalOr0(word);
}

std::string joinWords(const Args& words, size_t from) {
    std::string line;
    for (size_t i = from; i < words.size(); ++i) {
        if (!line.empty()) line += ' ';
        line += words[i];
    }
    return line;
}

// The elapsed time of a job in whole seconds: "0s", "45s", "1m0s".
std::string sinceText(std::chrono::steady_clock::time_point started) {
    return base::FormatDuration(
        std::chrono::round<std::chrono::seconds>(std::chrono::steady_clock::now() - started));
}

std::optional<JobInfo> findJob(CommandContext& ctx, int64_t id) {
    for (JobInfo& job : ctx.jobs())
        if (job.id == id) return std::move(job);
    return std::nullopt;
}

// The job `word` names; none after "<cmd>: %N: no such job" with status 1.
std::optional<JobInfo> namedJob(CommandContext& ctx, std::string_view cmd, std::string_view word) {
    const int64_t id = parseJobID(word);
    auto job = findJob(ctx, id);
    if (!job) {
        ctx.printf("%s: %%%d: no such job\n", std::string(cmd), id);
        ctx.setExit(1);
    }
    return job;
}

// True (and a line saying why, status 1) when `job` runs until killed, so waiting on it
// would never end; false when waiting will end.
bool refuseWait(CommandContext& ctx, std::string_view cmd, const JobInfo& job) {
    if (job.end != JobEnd::WhenKilled) return false;
    // A killed one ends at its next wait, unless it needs the session's lock, which the
    // waiter holds.
    if (job.state == "Running") {
        ctx.printf("%s: %%%d runs until killed (kill %%%d ends it)\n", std::string(cmd), job.id,
                   job.id);
        ctx.setExit(1);
    }
    return true;
}

}  // namespace

void internal::cmdJobs(CommandContext& ctx) {
    for (const JobInfo& job : ctx.jobs())
        ctx.printf("[%d]  %-10s %s\t(%s)\n", job.id, job.state, job.cmd, sinceText(job.started));
}

void internal::cmdFg(CommandContext& ctx) {
    const Args& args = ctx.args();
    std::optional<JobInfo> job;
    if (args.empty()) {
        std::vector<JobInfo> all = ctx.jobs();
        if (all.empty()) {
            ctx.println("fg: no current job");
            ctx.setExit(1);
            return;
        }
        job = std::move(all.back());
    } else {
        job = namedJob(ctx, "fg", args[0]);
        if (!job) return;
    }
    ctx.printf("[%d] %s\n", job->id, job->cmd);
    if (!refuseWait(ctx, "fg", *job)) (void)ctx.waitJob(job->id);
}

void internal::cmdBg(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) {
        ctx.println("bg: no job specified");
        ctx.setExit(1);
        return;
    }
    auto job = namedJob(ctx, "bg", args[0]);
    if (!job) return;
    // Jobs never stop, so there is nothing to resume.
    ctx.printf("[%d] %s &\n", job->id, job->cmd);
}

void internal::cmdKill(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) {
        ctx.println("usage: kill <handle|%job>");
        ctx.setExit(1);
        return;
    }
    if (!args[0].starts_with('%')) {
        cmdKillHandle(ctx);
        return;
    }
    auto job = namedJob(ctx, "kill", args[0]);
    if (!job) return;
    ctx.killJob(job->id);
    ctx.printf("[%d] terminated\n", job->id);
}

void internal::cmdWait(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (!args.empty()) {
        // An unknown number returns silently.
        auto job = findJob(ctx, parseJobID(args[0]));
        if (job && !refuseWait(ctx, "wait", *job)) (void)ctx.waitJob(job->id);
        return;
    }
    // Jobs that end only when killed would keep the session waiting for ever.
    for (const JobInfo& job : ctx.jobs())
        if (job.end != JobEnd::WhenKilled && !ctx.waitJob(job.id)) return;
}

void internal::cmdTime(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) {
        ctx.println("usage: time <command>");
        ctx.setExit(1);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    // An alias such as "t" for "time t" would otherwise recurse until the stack ends.
    ctx.runNestedLine("time", joinWords(args, 0));
    const auto elapsed =
        std::chrono::round<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Standard error, so the report is neither piped nor redirected with the output.
    if (!ctx.stderrDiscarded())
        (void)base::Stderr().Write(base::Sprintf("\nreal\t%s\n", base::FormatDuration(elapsed)));
}

void internal::cmdTop(CommandContext& ctx) {
    ctx.print("  PID  JOB CMD                      STATUS     ELAPSED\n");
    ctx.print(
        "  \u2500\u2500\u2500  \u2500\u2500\u2500 "
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500  "
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500  "
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\n");
    const kernel::SyscallResult procs = ctx.syscallRead(kernel::kSysProcessList, {});
    if (procs.Status.IsOK()) {
        for (const auto& p : procs.Procs)
            ctx.printf("%5d   -  %-24s %-10s       -\n", p.Koid, p.Name.substr(0, 24), p.State);
    }
    for (const JobInfo& job : ctx.jobs()) {
        ctx.printf("    -  [%d] %-24s %-10s %7s\n", job.id, job.cmd.substr(0, 24), job.state,
                   sinceText(job.started));
    }
}

}  // namespace zelko::commands::kobj
