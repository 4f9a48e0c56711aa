// The app command: the graphical applications the desktop declares in its manifests, listed,
// opened, and their isolated processes shown and killed. Every answer comes from the service
// "compositor"; the shell never reads a manifest itself.
//
// Every failure prints one line indented by two blanks (usage lines excepted) and sets
// status 1; the desktop's own refusals reach the user as they are.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fmt.h"
#include "base/json.h"
#include "cli/commands/apps/internal.h"
#include "cli/commands/command.h"
#include "core/svc/compositor/ops.h"
#include "core/svc/proto.h"

namespace zelko::commands::apps {

namespace {

namespace compositorop = svc::ops::compositor;

constexpr std::string_view kUsage =
    "app \u2014 GUI apps declared in an app manifest (KIV-260)\n"
    "  app list                 declared catalog (isolated apps marked)\n"
    "  app launch <name>        open an app window (name or service, e.g. kivcraft)\n"
    "  app ps                   app processes owned by the desktop compositor\n"
    "  app kill <instance>      kill an app process (its window says \"stopped\")\n"
    "\n"
    "Needs a running desktop session \u2014 the compositor is what answers these.\n";

// One declared application of the catalogue.
struct appSummary {
    std::string Name;
    std::string Service;
    std::string Desc;
    std::string Category;
    bool Isolate = false;
    int64_t Running = 0;  // live processes of an isolated application
};
ZELKO_JSON_FIELDS(appSummary, (Name, "name"), (Service, "service"), (Desc, "desc"),
                  (Category, "category", OmitEmpty), (Isolate, "isolate"), (Running, "running"))

// One process of an isolated application.
struct appProcInfo {
    std::string Instance;
    std::string App;
    int64_t PID = 0;
    int64_t Restarts = 0;
    bool Alive = false;
    uint32_t Frames = 0;
    std::string Surface;  // decoded, never shown
    int64_t RSSKB = 0;
    double CPUPct = 0;
    double FPS = 0;
    int64_t SurfaceKB = 0;
};
ZELKO_JSON_FIELDS(appProcInfo, (Instance, "instance"), (App, "app"), (PID, "pid"),
                  (Restarts, "restarts"), (Alive, "alive"), (Frames, "frames"),
                  (Surface, "surface"), (RSSKB, "rss_kb"), (CPUPct, "cpu_pct"), (FPS, "fps"),
                  (SurfaceKB, "surface_kb"))

void fail(CommandContext& ctx, std::string_view line) {
    ctx.printf("  %s\n", line);
    ctx.setExit(1);
}

// One request to "compositor"; nothing after printing why it failed.
std::optional<svc::Msg> appManifestQuery(CommandContext& ctx, svc::Caller& host, uint32_t op,
                                         const std::optional<std::string>& arg) {
    svc::Msg request = svc::request(op);
    if (arg) {
        auto data = base::json::Marshal(*arg);
        if (!data.ok()) {
            ctx.printf("  error: %v\n", data.error());
            ctx.setExit(1);
            return std::nullopt;
        }
        request.Data = base::json::RawJSON(std::move(data).release_value());
    }
    svc::CallResult result = host.Call("compositor", std::move(request));
    if (result.err) {
        ctx.printf("  no desktop session: %v\n", *result.err);
        ctx.setExit(1);
        return std::nullopt;
    }
    if (!result.reply.Err.empty()) {
        fail(ctx, result.reply.Err);
        return std::nullopt;
    }
    return std::move(result.reply);
}

// A launch or kill: prints the message the desktop answers with, if any.
void appManifestCall(CommandContext& ctx, svc::Caller& host, uint32_t op, const std::string& arg) {
    const auto reply = appManifestQuery(ctx, host, op, arg);
    if (!reply) return;
    const auto text = svc::decodeReply<std::string>(*reply);
    if (text.ok() && !text->empty()) ctx.printf("  %s\n", text.value());
}

// The rows of a list reply; nothing after "malformed reply".
template <typename Row>
std::optional<std::vector<Row>> queryRows(CommandContext& ctx, svc::Caller& host, uint32_t op) {
    const auto reply = appManifestQuery(ctx, host, op, std::nullopt);
    if (!reply) return std::nullopt;
    auto rows = svc::decodeReply<std::vector<Row>>(*reply);
    if (!rows.ok()) {
        fail(ctx, "malformed reply");
        return std::nullopt;
    }
    return std::move(rows).release_value();
}

std::string processColumn(const appSummary& row) {
    if (!row.Isolate) return "in-process";
    if (row.Running <= 0) return "own-proc";
    return base::Sprintf("own-proc x%d", row.Running);
}

void appManifestList(CommandContext& ctx, svc::Caller& host) {
    const auto rows = queryRows<appSummary>(ctx, host, compositorop::kCatalogue);
    if (!rows) return;
    constexpr std::string_view kRow = "  %-14s %-12s %-9s %-11s %s\n";
    ctx.printf(kRow, "APP", "SERVICE", "CATEGORY", "PROCESS", "DESCRIPTION");
    for (const appSummary& row : *rows)
        ctx.printf(kRow, row.Name, row.Service, row.Category.empty() ? "-" : row.Category,
                   processColumn(row), row.Desc);
    ctx.printf("  %d apps declared\n", rows->size());
}

void appManifestProcs(CommandContext& ctx, svc::Caller& host) {
    const auto rows = queryRows<appProcInfo>(ctx, host, compositorop::kProcesses);
    if (!rows) return;
    if (rows->empty()) {
        ctx.println("  no app processes (open an isolated app: app launch kivcraft)");
        return;
    }
    ctx.printf("  %-12s %-11s %-6s %-8s %-4s %-8s %-6s %-6s %s\n", "INSTANCE", "APP", "PID",
               "STATE", "RST", "RSS", "CPU%", "FPS", "FRAMES");
    int64_t total = 0;
    for (const appProcInfo& p : *rows) {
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
    if (verb == "list" || verb == "ls") return appManifestList(ctx, ctx.caller());
    if (verb == "ps" || verb == "procs") return appManifestProcs(ctx, ctx.caller());
    if (verb == "launch" || verb == "open" || verb == "start") {
        if (args.size() < 2) {
            ctx.println("usage: app launch <name>");
            ctx.setExit(1);
            return;
        }
        std::string name = args[1];
        for (size_t i = 2; i < args.size(); ++i) name += " " + args[i];
        return appManifestCall(ctx, ctx.caller(), compositorop::kLaunch, name);
    }
    if (verb == "kill" || verb == "stop") {
        if (args.size() < 2) {
            ctx.println("usage: app kill <instance>   (see: app ps)");
            ctx.setExit(1);
            return;
        }
        return appManifestCall(ctx, ctx.caller(), compositorop::kKill, args[1]);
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
