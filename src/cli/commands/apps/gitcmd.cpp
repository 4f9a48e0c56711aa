// The git command: the repository library over the session's file service, with the
// session's working directory as the work tree, and the sync protocol over TCP (serve, push,
// pull, clone).

#include <poll.h>

#include "base/fmt.h"
#include "base/io.h"
#include "base/net.h"
#include "base/time.h"
#include "cli/commands/apps/internal.h"
#include "cli/commands/command.h"
#include "graphics/style/style.h"
#include "platform/vcs/repo.h"
#include "platform/vcs/sync.h"

namespace zelko::commands::apps {

namespace {

using namespace std::chrono_literals;

// Limits the connecting of push, pull and clone.
constexpr auto kDialLimit = 10s;
// How often serve looks for the session's interrupt while no connection arrives.
constexpr auto kAcceptPoll = 100ms;

// The repository's FS over the session's file service. Contents travel as base64, so any
// bytes arrive unchanged. The file service applies each write whole under its own lock, so
// a replace is a plain write.
class gitVFS final : public vcs::FS {
  public:
    // Keeps only a reference to the context, so the object must not outlive the command that made
    // it.
    explicit gitVFS(CommandContext& ctx) : sh_(ctx) {}

    // Any failure of Stat counts as absent, not just a missing path.
    bool Exists(std::string_view path) override { return sh_.fs().Stat(path).ok(); }
    base::Result<void> MkdirAll(std::string_view path) override { return sh_.fs().Mkdir(path); }
    base::Result<std::string> ReadFile(std::string_view path) override {
        return sh_.fs().ReadBinary(path);
    }
    base::Result<void> WriteFile(std::string_view path, std::string_view bytes) override {
        // The parent first, so that a checkout can write into a directory that is new.
        const size_t slash = path.rfind('/');
        // For "/w/.git/HEAD" the parent is "/w/.git". For "/a", and for a name without a slash, it
        // is "/", since cutting at position 0 would leave an empty path.
        const std::string_view parent = slash == std::string_view::npos || slash == 0
                                            ? std::string_view("/")
                                            : path.substr(0, slash);
        (void)sh_.fs().Mkdir(parent);
        // The outcome of Mkdir is dropped, so this write alone decides what the caller is told.
        return sh_.fs().WriteBinary(path, bytes);
    }
    base::Result<void> ReplaceFile(std::string_view path, std::string_view bytes) override {
        return WriteFile(path, bytes);
    }

  private:
    CommandContext& sh_;
};

// Prints the table without touching the exit status. A form longer than 25 characters would push
// its description out of the column.
void gitUsage(CommandContext& ctx) {
    static const std::pair<const char*, const char*> rows[] = {
        {"git init", "create a repository"},
        {"git add <file>...", "stage files"},
        {"git commit -m <msg>", "record a snapshot"},
        {"git log", "show history"},
        {"git status", "show staged/modified files"},
        {"git diff [file]", "changes vs the last commit"},
        {"git branch [name]", "list or create branches"},
        {"git checkout <branch>", "switch branch (or a commit hash)"},
        {"git merge <branch>", "merge a branch into the current one"},
        {"git serve [port]", "serve this repo over the network"},
        {"git push <host> <port>", "push the current branch to a remote"},
        {"git clone <host> <port>", "copy a remote repo into ./clone"},
        {"git pull <host> <port>", "fetch a remote and fast-forward/merge"},
    };
    ctx.println("git — version control (written in C++)");
    // Every description begins in column 28.
    for (const auto& [form, what] : rows) ctx.printf("  %-25s%s\n", form, what);
}

// A failure line "git: <text>" and status 1.
void fail(CommandContext& ctx, std::string_view text) {
    ctx.printf("git: %s\n", text);
    ctx.setExit(1);
}

// Sets status 1 like fail, but prints the line as it is, without the "git: " prefix.
void usage(CommandContext& ctx, std::string_view line) {
    ctx.println(line);
    ctx.setExit(1);
}

// Colours a diff line by line. Trailing newlines are cut first and one is put back after each
// line, so the result ends in exactly one newline; an empty diff gives a single blank line.
std::string colorDiff(std::string_view diff) {
    while (!diff.empty() && diff.back() == '\n') diff.remove_suffix(1);
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t nl = diff.find('\n', start);
        const std::string_view line =
            diff.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // The first character alone decides, so a header line starting with +++ or --- would be
        // coloured like a change.
        if (!line.empty() && line[0] == '+') {
            out += style::Ok(line);
        } else if (!line.empty() && line[0] == '-') {
            out += style::Danger(line);
        } else {
            out += line;
        }
        out += '\n';
        // After the trimming the last line has no newline behind it, so the loop must end here,
        // once that line has been added.
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// The full id of the newest commit of the log whose id begins with `prefix`; empty for none.
std::string resolveCommit(const vcs::Repo& repo, std::string_view prefix) {
    // A log that cannot be read looks the same to the caller as no match. Commits that the log
    // does not list are not found either.
    auto log = repo.Log();
    if (!log.ok()) return {};
    // rfind with position 0 tests only the start of the id. The first hit wins, so an ambiguous
    // prefix takes the earliest entry in the log's order instead of failing.
    for (const vcs::LogEntry& e : log.value())
        if (e.Hash.rfind(prefix, 0) == 0) return e.Hash;
    return {};
}

// The merge results of merge and pull; `label` is the merged branch, empty for pull.
void printMerge(CommandContext& ctx, const base::Result<vcs::MergeOutcome>& got,
                std::string_view label) {
    if (!got.ok()) return fail(ctx, got.error().Message());
    const vcs::MergeOutcome& m = got.value();
    // The outcomes are tested in this order, and the first that applies is the only one printed;
    // the "merged" lines at the end are reached only without conflicts.
    if (m.UpToDate) return ctx.println("already up to date");
    if (m.FastForward) return ctx.println("fast-forward → " + style::Accent(vcs::Short(m.Head)));
    if (!m.Conflicts.empty()) {
        ctx.println(style::Danger("merge conflict in:"));
        for (const std::string& path : m.Conflicts) ctx.println("  " + path);
        ctx.println(style::Muted("resolve the markers, then: git add <file> && git commit -m ..."));
        // Conflicts are a result and not an error of the library, so they do not pass through fail
        // and the status has to be set here.
        return ctx.setExit(1);
    }
    if (label.empty())
        return ctx.println("merged remote → [" + style::Accent(vcs::Short(m.Head)) + "]");
    ctx.printf("merged %s → [%s]\n", label, style::Accent(vcs::Short(m.Head)));
}

// The TCP connection of push, pull and clone; none after the failure line.
std::optional<base::Fd> dialRemote(CommandContext& ctx, const std::string& host,
                                   const std::string& port) {
    // A colon in the host marks an IPv6 address, which needs brackets to keep it apart from the
    // port: "::1" and "9418" give "[::1]:9418", while "box" gives "box:9418".
    const std::string address =
        host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
    auto conn = base::DialTCP("tcp", address, kDialLimit);
    if (!conn.ok()) {
        fail(ctx, conn.error().Message());
        return std::nullopt;
    }
    // Ownership of the descriptor passes to the caller, which moves it on into the sync call.
    return std::move(conn).release_value();
}

// Prints the failure and sets the status itself, so callers just return on false.
bool requireRepo(CommandContext& ctx, const vcs::Repo& repo) {
    if (repo.Initialized()) return true;
    fail(ctx, "not a git repository (run 'git init')");
    return false;
}

void gitStatus(CommandContext& ctx, const vcs::Repo& repo) {
    if (!requireRepo(ctx, repo)) return;
    auto rows = repo.Status();
    if (!rows.ok()) return fail(ctx, rows.error().Message());
    bool any = false;
    for (const vcs::FileState& f : rows.value()) {
        std::string word;
        // The case with both flags must come first, or a file changed again after staging would
        // show as merely staged. Files with neither flag are skipped and do not count as output.
        if (f.Staged && f.Modified) {
            word = style::Warn("staged, then modified");
        } else if (f.Staged) {
            word = style::Ok("staged");
        } else if (f.Modified) {
            word = style::Danger("modified");
        } else {
            continue;
        }
        ctx.printf("  %-24s %s\n", f.Path, word);
        any = true;
    }
    if (!any) ctx.println(style::Muted("clean — nothing to commit"));
}

// Files named on the command line are diffed whether or not they are modified; without names, the
// modified files of the status are taken. args[0] is the word "diff", so the range from begin() +
// 1 is valid even when nothing follows.
void gitDiff(CommandContext& ctx, const vcs::Repo& repo, const Args& args) {
    std::vector<std::string> paths(args.begin() + 1, args.end());
    if (paths.empty()) {
        if (auto rows = repo.Status(); rows.ok())
            for (const vcs::FileState& f : rows.value())
                if (f.Modified) paths.push_back(f.Path);
    }
    if (paths.empty()) return ctx.println(style::Muted("no changes"));
    for (const std::string& path : paths) {
        auto diff = repo.Diff(path);
        if (!diff.ok()) {
            // One bad path does not stop the others. The status stays 1 afterwards, since nothing
            // in the loop sets it back.
            fail(ctx, diff.error().Message());
            continue;
        }
        ctx.println(style::Bold("diff " + path));
        ctx.print(colorDiff(diff.value()));
    }
}

void gitBranch(CommandContext& ctx, vcs::Repo& repo, const Args& args) {
    if (!requireRepo(ctx, repo)) return;
    if (args.size() < 2) {
        const vcs::Repo::BranchList list = repo.Branches();
        // The names keep the order the repository gives; the current branch gets a star in place
        // of the two-blank indent.
        for (const std::string& name : list.Names)
            ctx.println(name == list.Current ? style::Ok("* " + name) : "  " + name);
        return;
    }
    if (auto made = repo.CreateBranch(args[1]); !made.ok())
        return fail(ctx, made.error().Message());
    ctx.println("created branch " + style::Accent(args[1]));
}

void gitCheckout(CommandContext& ctx, vcs::Repo& repo, const Args& args) {
    if (args.size() < 2) return usage(ctx, "usage: git checkout <branch|hash>");
    const std::string& target = args[1];
    const std::vector<std::string> names = repo.readBranches();
    // Branch names are tried before commit ids, so a branch called "abc" hides a commit whose id
    // starts with abc.
    if (std::find(names.begin(), names.end(), target) != names.end()) {
        if (auto done = repo.CheckoutBranch(target); !done.ok())
            return fail(ctx, done.error().Message());
        return ctx.println("switched to branch " + style::Accent(target));
    }
    // The target may be a shortened id, and CheckoutCommit is given the full one found in the log.
    const std::string id = resolveCommit(repo, target);
    if (id.empty()) return fail(ctx, "no branch or commit matches " + target);
    if (auto done = repo.CheckoutCommit(id); !done.ok()) return fail(ctx, done.error().Message());
    ctx.println("HEAD detached at " + style::Accent(vcs::Short(id)));
}

// Accepts and serves one connection at a time until the session asks to stop. Serve runs inside
// the loop, so a second client waits until the first is done.
void gitServe(CommandContext& ctx, vcs::Repo& repo, const Args& args) {
    if (!requireRepo(ctx, repo)) return;
    const std::string port = args.size() > 1 ? args[1] : "9418";
    auto ln = base::ListenTCP("tcp", ":" + port);
    if (!ln.ok()) return fail(ctx, ln.error().Message());
    ctx.printf("git: serving %s on :%s (Ctrl-C to stop)\n", ctx.cwd(), port);
    // The owner serves this repository from their own session: it takes pushes, but never
    // moves a branch back.
    vcs::ServeOptions options;
    options.pushes = vcs::Pushes::Accepted;
    // While idle the loop comes back here about every 100 ms, which is how an interrupt is noticed
    // without any connection arriving.
    while (!ctx.stopRequested()) {
        pollfd p{ln.value().get(), POLLIN, 0};
        // poll takes milliseconds, and count() gives them only because kAcceptPoll is written in
        // ms. Written as 1s it would pass 1, not 1000.
        const int r = ::poll(&p, 1, static_cast<int>(kAcceptPoll.count()));
        // A signal that breaks into the wait is no failure; the loop goes round and checks for a
        // stop first.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return;
        if (r == 0) continue;
        // The callback lets the retries end on an interrupt too.
        auto conn = base::AcceptRetrying(ln.value(), [&ctx] { return ctx.stopRequested(); });
        if (!conn.ok()) return;
        // The address is read before the descriptor is moved into Serve below; after that, conn no
        // longer owns it.
        auto peer = base::SockAddr::FromFd(conn.value().get(), true);
        (void)base::Stderr().Write(base::Sprintf(
            "git: connection from %s\n", peer.ok() ? peer.value().String() : std::string("?")));
        // A failed exchange is logged to the process's standard error, not the session's output,
        // and the loop goes on to the next client.
        if (auto served = vcs::Serve(repo, std::move(conn).release_value(), options); !served.ok())
            (void)base::Stderr().Write(base::Sprintf("git: serve: %v\n", served.error()));
    }
}

// The arguments and the repository are checked before dialling, so a mistake on this side never
// opens a connection.
void gitPush(CommandContext& ctx, vcs::Repo& repo, const Args& args) {
    if (args.size() < 3) return usage(ctx, "usage: git push <host> <port> [branch]");
    if (!requireRepo(ctx, repo)) return;
    auto conn = dialRemote(ctx, args[1], args[2]);
    if (!conn) return;
    // A missing branch argument is passed on as an empty name.
    auto msg = vcs::Push(repo, std::move(*conn), args.size() > 3 ? args[3] : "");
    if (!msg.ok()) return fail(ctx, msg.error().Message());
    ctx.println(msg.value());
}

void gitPull(CommandContext& ctx, vcs::Repo& repo, const Args& args) {
    if (args.size() < 3) return usage(ctx, "usage: git pull <host> <port> [branch]");
    if (!requireRepo(ctx, repo)) return;
    auto conn = dialRemote(ctx, args[1], args[2]);
    if (!conn) return;
    // The empty label makes printMerge word a true merge as "merged remote".
    printMerge(ctx, vcs::Pull(repo, std::move(*conn), args.size() > 3 ? args[3] : "", base::Now()),
               "");
}

// Takes the file service and not the command's repository, because the clone gets a Repo of its
// own, opened on the target directory.
void gitClone(CommandContext& ctx, gitVFS& fs, const Args& args) {
    if (args.size() < 3) return usage(ctx, "usage: git clone <host> <port> [dir]");
    const std::string dir = args.size() > 3 ? args[3] : "clone";
    std::string target;
    // An explicitly empty directory argument means the working directory itself, while leaving the
    // argument out means "clone".
    if (dir.empty()) {
        target = ctx.cwd();
    } else if (dir[0] == '/') {
        target = dir;
    } else {
        // The root is a case of its own to avoid a double slash: "/" gives "/clone", "/home" gives
        // "/home/clone".
        target = ctx.cwd() == "/" ? "/" + dir : ctx.cwd() + "/" + dir;
    }
    vcs::Repo repo = vcs::Repo::Open(fs, target);
    // Checked before dialling, so an existing repository is left as it is and the remote is not
    // contacted.
    if (repo.Initialized()) return fail(ctx, dir + " is already a repository");
    auto conn = dialRemote(ctx, args[1], args[2]);
    if (!conn) return;
    auto branch = vcs::Clone(repo, std::move(*conn));
    if (!branch.ok()) return fail(ctx, branch.error().Message());
    ctx.printf("cloned into %s (branch %s)\n", dir, style::Accent(branch.value()));
}

}  // namespace

void internal::cmdGit(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) return gitUsage(ctx);
    // Declared before repo, so that it is destroyed after the repository opened over it.
    gitVFS fs(ctx);
    // Opening works without a repository in place, as init and clone need; subcommands that
    // require one check for it with requireRepo.
    vcs::Repo repo = vcs::Repo::Open(fs, ctx.cwd());
    const std::string& sub = args[0];
    if (sub == "init") {
        if (auto made = repo.Init(); !made.ok()) return fail(ctx, made.error().Message());
        ctx.println("Initialized empty git repository in " + ctx.cwd() + "/.git");
    } else if (sub == "add") {
        if (args.size() < 2) return usage(ctx, "usage: git add <file>...");
        if (auto added = repo.Add(Args(args.begin() + 1, args.end())); !added.ok())
            return fail(ctx, added.error().Message());
    } else if (sub == "commit") {
        std::string message;
        // The bound i + 1 < size guarantees a word after -m, and ++i steps over it. In "commit -m
        // a -m b" the last one wins, giving b; a lone "commit -m" never enters the loop and ends
        // in the usage line.
        for (size_t i = 1; i + 1 < args.size(); ++i)
            if (args[i] == "-m") message = args[++i];
        if (message.empty()) return usage(ctx, "usage: git commit -m <message>");
        auto id = repo.Commit(message, base::Now());
        if (!id.ok()) return fail(ctx, id.error().Message());
        ctx.printf("[%s] %s\n", style::Accent(vcs::Short(id.value())), message);
    } else if (sub == "log") {
        auto log = repo.Log();
        if (!log.ok()) return fail(ctx, log.error().Message());
        // An empty history is an ordinary answer and leaves the status alone.
        if (log.value().empty()) return ctx.println("no commits yet");
        // Looked up once for all entries. The layout below is written as Go's reference time, so
        // it stands for year, month, day, hour and minute.
        const base::Zone zone = base::LocalZone();
        for (const vcs::LogEntry& e : log.value())
            ctx.printf(
                "%s  %s  %s\n", style::Accent(vcs::Short(e.Hash)),
                style::Muted(base::Format(base::Time::Unix(e.Time), zone, "2006-01-02 15:04")),
                e.Message);
    } else if (sub == "status") {
        gitStatus(ctx, repo);
    } else if (sub == "diff") {
        gitDiff(ctx, repo, args);
    } else if (sub == "branch") {
        gitBranch(ctx, repo, args);
    } else if (sub == "checkout") {
        gitCheckout(ctx, repo, args);
    } else if (sub == "merge") {
        if (args.size() < 2) return usage(ctx, "usage: git merge <branch>");
        // The clock is read here and handed in as a parameter, as for commit and pull.
        printMerge(ctx, repo.Merge(args[1], base::Now()), args[1]);
    } else if (sub == "serve") {
        gitServe(ctx, repo, args);
    } else if (sub == "push") {
        gitPush(ctx, repo, args);
    } else if (sub == "pull") {
        gitPull(ctx, repo, args);
    } else if (sub == "clone") {
        gitClone(ctx, fs, args);
    } else {
        ctx.println("git: unknown subcommand: " + sub);
        gitUsage(ctx);
    }
}

}  // namespace zelko::commands::apps
