// The app command: the graphical applications the desktop declares in its manifests, listed,
// opened, and their isolated processes shown and killed. Every answer comes from the service
// "compositor"; the shell never reads a manifest itself.
//
// Every failure prints one line indented by two blanks (usage lines excepted) and sets
// status 1; the desktop's own refusals reach the user as they are.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fmt.h"
#include "cli/commands/apps/internal.h"
#include "cli/commands/command.h"
#include "core/svc/compositor/client.h"
#include "core/svc/proto.h"

namespace zelko::commands::apps {

namespace {

constexpr std::string_view kUsage =
    "app \u2014 GUI apps declared in an app manifest (KIV-260)\n"
    "  app list                 declared catalog (isolated apps marked)\n"
    "  app launch <name>        open an app window (name or service, e.g. kivcraft)\n"
    "  app ps                   app processes owned by the desktop compositor\n"
    "  app kill <instance>      kill an app process (its window says \"stopped\")\n"
    "\n"
    "Needs a running desktop session \u2014 the compositor is what answers these.\n";

void fail(CommandContext& ctx, std::string_view line) {
    ctx.printf("  %s\n", line);
    ctx.setExit(1);
}

// A reply that came back and does not decode, told apart from a refusal and from a request
// the desktop never got (which say why themselves).
bool malformedReply(const base::Error& err) {
    return err.Code() == base::ErrorCode::Malformed && !err.Is(svc::Refused());
}

// A launch or kill: prints the message the desktop answers with, if any; a reply that is no
// text says nothing.
void printAnswer(CommandContext& ctx, const base::Result<std::string>& text) {
    if (text.ok()) {
        if (!text->empty()) ctx.printf("  %s\n", text.value());
        return;
    }
    if (!malformedReply(text.error())) fail(ctx, text.error().Message());
}

// The rows of a list reply; null after printing why there are none.
template <typename Row>
const std::vector<Row>* rowsOrFail(CommandContext& ctx,
                                   const base::Result<std::vector<Row>>& rows) {
    if (rows.ok()) return &rows.value();
    fail(ctx, malformedReply(rows.error()) ? "malformed reply" : rows.error().Message());
    return nullptr;
}

std::string processColumn(const svc::AppInfo& row) {
    if (!row.Isolate) return "in-process";
    if (row.Running <= 0) return "own-proc";
    return base::Sprintf("own-proc x%d", row.Running);
}

void appManifestList(CommandContext& ctx, svc::CompositorClient& desktop) {
    const auto catalogue = desktop.Catalogue();
    const std::vector<svc::AppInfo>* rows = rowsOrFail(ctx, catalogue);
    if (rows == nullptr) return;
    constexpr std::string_view kRow = "  %-14s %-12s %-9s %-11s %s\n";
    ctx.printf(kRow, "APP", "SERVICE", "CATEGORY", "PROCESS", "DESCRIPTION");
    for (const svc::AppInfo& row : *rows)
        ctx.printf(kRow, row.Name, row.Service, row.Category.empty() ? "-" : row.Category,
                   processColumn(row), row.Desc);
    ctx.printf("  %d apps declared\n", rows->size());
}

void appManifestProcs(CommandContext& ctx, svc::CompositorClient& desktop) {
    const auto processes = desktop.Processes();
    const std::vector<svc::AppProcess>* rows = rowsOrFail(ctx, processes);
    if (rows == nullptr) return;
    if (rows->empty()) {
        ctx.println("  no app processes (open an isolated app: app launch kivcraft)");
        return;
    }
    ctx.printf("  %-12s %-11s %-6s %-8s %-4s %-8s %-6s %-6s %s\n", "INSTANCE", "APP", "PID",
               "STATE", "RST", "RSS", "CPU%", "FPS", "FRAMES");
    int64_t total = 0;
    for (const svc::AppProcess& p : *rows) {
        ctx.printf("  %-12s %-11s %-6d %-8s %-4d %-8s %-6.1f %-6.1f %d\n", p.Instance, p.App, p.PID,
                   p.Alive ? "running" : "stopped", p.Restarts, internal::fmtKB(p.RSSKB), p.CPUPct,
                   p.FPS, p.Frames);
        // The reply is outside input: a sum past the range stops at its end, never wraps.
        if (__builtin_add_overflow(total, p.RSSKB, &total))
            total = p.RSSKB < 0 ? std::numeric_limits<int64_t>::min()
                                : std::numeric_limits<int64_t>::max();
    }
    ctx.printf(
        "  %d process(es), %s resident total; surface %s each (shared with the compositor)\n",
        rows->size(), internal::fmtKB(total), internal::fmtKB(rows->back().SurfaceKB));
}

}  // namespace

void internal::cmdAppManifest(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) {
        ctx.print(kUsage);
        return;
    }
    const std::string& verb = args[0];
    svc::CompositorClient desktop(ctx.caller());
    if (verb == "list" || verb == "ls") return appManifestList(ctx, desktop);
    if (verb == "ps" || verb == "procs") return appManifestProcs(ctx, desktop);
    if (verb == "launch" || verb == "open" || verb == "start") {
        if (args.size() < 2) {
            ctx.println("usage: app launch <name>");
            ctx.setExit(1);
            return;
        }
        std::string name = args[1];
        for (size_t i = 2; i < args.size(); ++i) name += " " + args[i];
        return printAnswer(ctx, desktop.Launch(name));
    }
    if (verb == "kill" || verb == "stop") {
        if (args.size() < 2) {
            ctx.println("usage: app kill <instance>   (see: app ps)");
            ctx.setExit(1);
            return;
        }
        return printAnswer(ctx, desktop.Kill(args[1]));
    }
    ctx.printf("app: unknown subcommand %q (try: app)\n", verb);
    ctx.setExit(1);
}

std::string internal::fmtKB(int64_t kib) {
    if (kib < 1024) return base::Sprintf("%dK", kib);
    const double mib = static_cast<double>(kib) / 1024;
    return base::Sprintf(kib < 10240 ? "%.2fM" : "%.1fM", mib);
}

}  // namespace zelko::commands::apps
