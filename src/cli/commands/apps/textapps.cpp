// The browse command with its file adapter over "fshost", and the table of full-screen text
// applications with the commands that list and start them.

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/games/games.h"
#include "cli/browser/browser.h"
#include "cli/commands/apps/apps.h"
#include "cli/commands/apps/internal.h"
#include "cli/commands/command.h"
#include "core/kernel/call_numbers.h"
#include "core/kernel/syscall.h"
#include "core/svc/fshost/vfs.h"

namespace zelko::commands::apps {

namespace {

// The browser's file system: lists and reads through the session's file host, nothing
// else. The session is shared, not owned.
class browseFS final : public browser::FS {
  public:
    explicit browseFS(CommandContext& ctx) : ctx_(ctx) {}

    base::Result<std::vector<browser::Entry>> ReadDir(std::string_view path) override {
        std::vector<svc::DirEntry> listed = TRY(ctx_.fs().List(path));
        std::vector<browser::Entry> entries;
        entries.reserve(listed.size());
        for (auto& e : listed)
            entries.push_back(browser::Entry{std::move(e.Name), e.IsDir, e.Size});
        return entries;
    }

    base::Result<std::string> ReadFile(std::string_view path) override {
        return ctx_.fs().ReadFile(path);
    }

  private:
    CommandContext& ctx_;
};

// A game plays on the session's line source and writer, and stops at its interrupt.
template <void (*kPlay)(games::Console, games::Rand&)>
void playGame(CommandContext& ctx, const Args&) {
    kPlay(games::Console{ctx.lineInput(), ctx.Writer(), [&ctx] { return ctx.stopRequested(); }},
          games::ProcessRand());
}

struct textApp {
    std::string_view name;
    std::string_view desc;
    void (*run)(CommandContext&, const Args&);
};

constexpr textApp kTextApps[] = {
    {"2048", "Sliding-tile puzzle", playGame<games::Play2048>},
    {"wordle", "Guess the 5-letter word", playGame<games::PlayWordle>},
    {"mines", "Minesweeper (9x9, 10 mines)", playGame<games::PlayMines>},
    {"sudoku", "9x9 Sudoku puzzle", playGame<games::PlaySudoku>},
    {"editor", "Vi-like text editor", Edit},
    {"sql", "In-memory SQL database", SQL},
    {"tarvend", "Tarvesh interpreter / REPL", Tvlang},
};

// Exact match: case matters, no abbreviation.
const textApp* findApp(std::string_view name) {
    for (const textApp& app : kTextApps)
        if (app.name == name) return &app;
    return nullptr;
}

void printAppList(CommandContext& ctx) {
    ctx.println("Zelko apps (launch with: open <name>):");
    for (const textApp& app : kTextApps) ctx.printf("  %-9s %s\n", app.name, app.desc);
}

}  // namespace

void internal::cmdBrowse(CommandContext& ctx) {
    const Args& args = ctx.args();
    const std::string start = !args.empty() && !args[0].empty() ? ctx.absPath(args[0]) : ctx.cwd();
    browseFS fs(ctx);
    browser::Browser view(fs, ctx.lineInput(), ctx.Writer());
    view.Run(start);
}

// Not a row of the table: it runs in the session's own process.
void internal::cmdWerewolf(CommandContext& ctx) {
    playGame<games::PlayWerewolf>(ctx, ctx.args());
}

void internal::cmdApps(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty() || args[0].empty() || args[0] == "list") {
        printAppList(ctx);
        return;
    }
    const bool verb = args[0] == "run" || args[0] == "open";
    const size_t at = verb ? 1 : 0;
    const std::string name = at < args.size() ? args[at] : std::string();
    const Args rest(args.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1, args.size())),
                    args.end());
    if (!launchApp(ctx, name, rest)) ctx.printf("apps: no app named %q\n", name);
}

void internal::cmdOpen(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) {
        printAppList(ctx);
        return;
    }
    if (!launchApp(ctx, args[0], Args(args.begin() + 1, args.end())))
        ctx.printf("open: no app named %q (try 'apps')\n", args[0]);
}

bool OpenApp(CommandContext& ctx, std::string_view app) {
    return internal::launchApp(ctx, app, {});
}

std::vector<std::pair<std::string_view, std::string_view>> AppCatalog() {
    std::vector<std::pair<std::string_view, std::string_view>> rows;
    rows.reserve(std::size(kTextApps));
    for (const textApp& app : kTextApps) rows.emplace_back(app.name, app.desc);
    return rows;
}

bool internal::launchApp(CommandContext& ctx, std::string_view app, const Args& args) {
    const textApp* row = findApp(app);
    if (row == nullptr) return false;

    kernel::SyscallArgs create;
    create.H0 = 0;  // the caller's own job, or the root job
    create.Str = "app:" + std::string(row->name);
    const kernel::SyscallResult made = ctx.syscall(kernel::kSysProcessCreate, create);
    // The process object goes when the application returns, an exception included; the
    // handle is closed too, so repeated launches leave nothing in the session's table. A
    // refused creation is not reported: the application runs without an object.
    struct reap {
        CommandContext& ctx;
        const kernel::Handle h;
        ~reap() {
            if (h == 0) return;
            kernel::SyscallArgs kill;
            kill.H0 = h;
            (void)ctx.syscall(kernel::kSysProcessKill, kill);
            (void)ctx.syscall(kernel::kSysHandleClose, kill);
        }
    } reaping{ctx, made.Status.IsOK() ? made.H0 : 0};
    row->run(ctx, args);
    return true;
}

}  // namespace zelko::commands::apps
