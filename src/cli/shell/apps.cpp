// The browse command with its file adapter over "fshost", and the table of full-screen text
// applications with the commands that list and start them.

#include <algorithm>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/games/games.h"
#include "base/json.h"
#include "cli/browser/browser.h"
#include "cli/commands/apps/apps.h"
#include "cli/shell/shell.h"
#include "core/kernel/call_numbers.h"
#include "core/kernel/syscall.h"
#include "core/svc/fshost/vfs.h"

namespace zelko::shell {

namespace {

// The browser's file system: lists and reads through the session's file host, nothing
// else. The session is shared, not owned.
class browseFS final : public browser::FS {
  public:
    explicit browseFS(Shell& sh) : sh_(sh) {}

    base::Result<std::vector<browser::Entry>> ReadDir(std::string_view path) override {
        std::vector<svc::DirEntry> listed = TRY(sh_.fs().List(path));
        std::vector<browser::Entry> entries;
        entries.reserve(listed.size());
        for (auto& e : listed)
            entries.push_back(browser::Entry{std::move(e.Name), e.IsDir, e.Size});
        return entries;
    }

    base::Result<std::string> ReadFile(std::string_view path) override {
        return sh_.fs().ReadFile(path);
    }

  private:
    Shell& sh_;
};

// A game plays on the session's line source and writer, and stops at its interrupt.
template <void (*kPlay)(games::Console, games::Rand&)>
void playGame(Shell& sh, const std::vector<std::string>&) {
    std::shared_ptr<base::LineReader> none = base::LineReader::FromString("");
    base::LineReader* in = sh.scanner() ? sh.scanner() : none.get();
    kPlay(games::Console{*in, sh.Writer(), [&sh] { return sh.stopRequested(); }},
          games::ProcessRand());
}

struct textApp {
    std::string_view name;
    std::string_view desc;
    void (*run)(Shell&, const std::vector<std::string>&);
};

constexpr textApp kTextApps[] = {
    {"2048", "Sliding-tile puzzle", playGame<games::Play2048>},
    {"wordle", "Guess the 5-letter word", playGame<games::PlayWordle>},
    {"mines", "Minesweeper (9x9, 10 mines)", playGame<games::PlayMines>},
    {"sudoku", "9x9 Sudoku puzzle", playGame<games::PlaySudoku>},
    {"editor", "Vi-like text editor",
     [](Shell& sh, const std::vector<std::string>& args) { commands::apps::Edit(sh, args); }},
    {"sql", "In-memory SQL database",
     [](Shell& sh, const std::vector<std::string>& args) { commands::apps::SQL(sh, args); }},
    {"tarvend", "Tarvesh interpreter / REPL",
     [](Shell& sh, const std::vector<std::string>& args) { commands::apps::Tvlang(sh, args); }},
};

// Exact match: case matters, no abbreviation.
const textApp* findApp(std::string_view name) {
    for (const textApp& app : kTextApps)
        if (app.name == name) return &app;
    return nullptr;
}

void printAppList(Shell& sh) {
    sh.println("Zelko apps (launch with: open <name>):");
    for (const textApp& app : kTextApps) sh.printf("  %-9s %s\n", app.name, app.desc);
}

}  // namespace

void Shell::cmdBrowse(const std::vector<std::string>& args) {
    const std::string start = !args.empty() && !args[0].empty() ? absPath(args[0]) : cwd_;
    browseFS fs(*this);
    // Exec and jobs swap in an empty reader; only a shell that never read has none.
    std::shared_ptr<base::LineReader> lines =
        scanner_ ? scanner_ : base::LineReader::FromString("");
    browser::Browser view(fs, *lines, Writer());
    view.Run(start);
}

// Not a row of the table: it runs in the session's own process.
void Shell::cmdWerewolf(const std::vector<std::string>& args) {
    playGame<games::PlayWerewolf>(*this, args);
}

void Shell::cmdApps(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty() || args[0] == "list") {
        printAppList(*this);
        return;
    }
    const bool verb = args[0] == "run" || args[0] == "open";
    const size_t at = verb ? 1 : 0;
    const std::string name = at < args.size() ? args[at] : std::string();
    const std::vector<std::string> rest(
        args.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1, args.size())), args.end());
    if (!launchApp(name, rest)) printf("apps: no app named %q\n", name);
}

void Shell::cmdOpen(const std::vector<std::string>& args) {
    if (args.empty()) {
        printAppList(*this);
        return;
    }
    if (!launchApp(args[0], std::vector<std::string>(args.begin() + 1, args.end())))
        printf("open: no app named %q (try 'apps')\n", args[0]);
}

bool Shell::OpenApp(std::string_view app) {
    return launchApp(app, {});
}

std::vector<std::pair<std::string_view, std::string_view>> Shell::AppCatalog() {
    std::vector<std::pair<std::string_view, std::string_view>> rows;
    rows.reserve(std::size(kTextApps));
    for (const textApp& app : kTextApps) rows.emplace_back(app.name, app.desc);
    return rows;
}

bool Shell::launchApp(std::string_view app, const std::vector<std::string>& args) {
    const textApp* row = findApp(app);
    if (row == nullptr) return false;

    kernel::SyscallArgs create;
    create.H0 = 0;  // the caller's own job, or the root job
    create.Str = "app:" + std::string(row->name);
    const kernel::SyscallResult made = k_.Syscall(proc_, kernel::kSysProcessCreate, create);
    // The process object goes when the application returns, an exception included; the
    // handle is closed too, so repeated launches leave nothing in the session's table. A
    // refused creation is not reported: the application runs without an object.
    struct reap {
        kernel::Kernel& k;
        const kernel::Handle caller;
        const kernel::Handle h;
        ~reap() {
            if (h == 0) return;
            kernel::SyscallArgs kill;
            kill.H0 = h;
            (void)k.Syscall(caller, kernel::kSysProcessKill, kill);
            (void)k.Syscall(caller, kernel::kSysHandleClose, kill);
        }
    } reaping{k_, proc_, made.Status.IsOK() ? made.H0 : 0};
    row->run(*this, args);
    return true;
}

}  // namespace zelko::shell
