#pragma once

// The coding agent's command as its parts see each other: the per-shell session record, the
// host the tools run against, and what each part of the package provides to the others.
//
// Threads: the command holds the session (its execution lock) for as long as it runs; each
// request runs on a task of its own, and the tools run there, one after another, while the
// session's thread only routes terminal lines. So the tools may use the session's context
// (runCaptured, the file service, the working folder) without a lock of their own; the
// session record's fields are touched by the request's task or by the command's thread, never
// by both at once, except `cancel`, which the interrupt watcher reads under `mu`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/dezaru/agent.h"
#include "base/error.h"
#include "base/sync.h"
#include "cli/commands/command.h"
#include "core/svc/fshost/client.h"

namespace zelko::commands::brol {

// The agent's terminal decoration, written whatever the colour switch says.
inline constexpr std::string_view kDim = "\033[2m";
inline constexpr std::string_view kRed = "\033[31m";
inline constexpr std::string_view kGreen = "\033[32m";
inline constexpr std::string_view kYellow = "\033[33m";
inline constexpr std::string_view kCyan = "\033[36m";
inline constexpr std::string_view kReset = "\033[0m";

// What one request changed: each file as it was before the request first changed it.
struct checkpoint {
    int64_t request = 0;
    std::string task;
    // Nothing: the file did not exist then.
    std::map<std::string, std::optional<std::string>> orig;
    std::vector<std::string> order;  // first-change order, each path once
    // Paths whose recorded text is not the file's exact bytes (not valid UTF-8).
    std::set<std::string> lossy;
    // Paths that could not be read when first changed, for a reason other than their absence:
    // the read's error. Such a path is in `orig` with nothing recorded, and a restore leaves it
    // in place rather than delete a file that may have existed.
    std::map<std::string, std::string> unreadable;
};

struct brolTodo {
    std::string ID;
    std::string Content;
    std::string Status;
};

struct brolRule {
    std::string name;
    std::string source;
    std::string desc;
    std::vector<std::string> globs;
    bool always = false;
    std::string body;
    std::string base;
};

struct lineResult {
    std::string text;
    bool ok = false;  // false at the end of input (text empty)
};

// The terminal's lines as a request's questions and /review read them.
class lineSource {
  public:
    virtual ~lineSource() = default;
    // Asks for one line and waits for it.
    virtual lineResult next() = 0;
};

class spinner;  // the terminal spinner (session part)

// The agent's state in one shell.
struct brolSession {
    std::string mode = "agent";
    std::string sentMode = "agent";
    bool yes = false;
    std::set<std::string> always;
    int64_t request = 0;
    std::string task;
    std::vector<checkpoint> checkpoints;
    std::vector<brolTodo> todos;
    std::vector<brolRule> rules;
    std::set<std::string> attached;
    std::vector<std::string> notes;
    std::shared_ptr<spinner> spin;
    base::Mutex mu;
    std::function<void()> cancel GUARDED_BY(mu);

    // The checkpoint of the current request, or null.
    checkpoint* current() {
        if (checkpoints.empty() || checkpoints.back().request != request) return nullptr;
        return &checkpoints.back();
    }
};

// What the tools, checkpoints and rules run against: the session's context and its record.
struct Env {
    CommandContext& sh;
    brolSession& s;
};

// --- Files (files.cpp) -------------------------------------------------------------------

// The tools' path rule: empty is the working folder, a relative path is joined to it, and the
// result is cleaned lexically.
std::string resolvePath(const CommandContext& sh, std::string_view path);
// A file's text through the file service (the service's error text unchanged).
base::Result<std::string> agentReadFile(CommandContext& sh, std::string_view path);
base::Result<void> agentWriteFile(CommandContext& sh, std::string_view path,
                                  std::string_view content);
// `path` (absolute and clean) with every symbolic link on it followed through the file
// service, at most 40 of them; a part that is no link, or cannot be read, stays as it is. The
// key guards check this beside the path asked for, so that a link (one that a cloned
// repository brings, say) cannot lead a read to the key.
std::string followLinks(CommandContext& sh, std::string_view path);

// --- The base tools (tools_base.cpp, sandbox.cpp) ------------------------------------------

// The eighteen tools: the twelve base tools, then brolCursorTools.
std::vector<dezaru::Tool> dezaruTools(Env env);

// Whether `name` as a command word runs the shell's own command in this session: no function
// or alias of that name, and a command the shell answers itself.
bool ownCommand(const CommandContext& sh, std::string_view name);
// brol::CommandIsReadOnly of `line` in this session (its own commands, its working folder,
// the links of its file tree): what decides that a command line may run without asking.
bool lineIsReadOnly(CommandContext& sh, std::string_view line);

// The numbered-line view of a file: `limit` lines (250 for 0 or less, at most 750) from line
// `offset` (1 for less), a header, and a note when lines are left.
base::Result<std::string> agentReadRange(CommandContext& sh, std::string_view path, int64_t offset,
                                         int64_t limit);
// Each line run captured, its output as a "$ <line>" block; the text holds every block, and
// the error names each line that failed.
dezaru::ToolResult runFixed(CommandContext& sh, const std::vector<std::string>& lines);
// The last `n` lines of `text`, trailing line breaks cut.
std::string lastLines(std::string_view text, int64_t n);

// How a sandbox run waits: the poll period, the run deadline and the grace after the stop.
struct sandboxTimes {
    std::chrono::milliseconds poll{100};
    std::chrono::milliseconds deadline{120000};
    std::chrono::milliseconds grace{10000};
};
struct sandboxRun {
    std::string output;
    int64_t status = 0;
    std::optional<base::Error> err;
};
// The image a sandbox run uses: `image`, else ZELKO_SANDBOX_IMAGE, else "alpine:latest".
std::string sandboxImage(std::string_view image);
// Runs `command` with /bin/sh -c in a throwaway container of `image` and removes it. Without
// `network` the container has a network namespace of its own with loopback only.
sandboxRun runInSandbox(CommandContext& sh, std::string_view image, std::string_view command,
                        bool network, const sandboxTimes& times = {});
// Whether the user lets one sandbox run reach the network: the approve-all flag, else a
// question on the terminal (none: no).
bool approveSandboxNetwork(Env env, std::string_view command);
// The run operation of container_run.
dezaru::ToolResult agentContainerRun(CommandContext& sh, const base::json::Value& input);

// --- The file tools and the to-do list (tools_search.cpp, tools_files.cpp, todo.cpp) -------

std::vector<dezaru::Tool> brolCursorTools(Env env);
std::string renderTodos(const std::vector<brolTodo>& todos);

// The entries a walk visits at most, files and directories together.
inline constexpr int64_t kWalkLimit = 20000;
// Refuses ("refused: <path> holds the API key") a resolved path that names the key store,
// itself or where the links on it lead.
std::optional<base::Error> keyGuard(CommandContext& sh, std::string_view path);
// Whether a walk must not enter the directory `path`.
bool walkSkip(std::string_view path);
// A directory's entries through the file service, sorted by name in byte order.
base::Result<std::vector<svc::DirEntry>> readDir(CommandContext& sh, std::string_view path);
// A depth-first walk of `root` in name order that calls `visit` for each file until it says
// stop. Directories that cannot be listed are passed over; the root is entered even where
// walkSkip holds. True when the walk was cut at kWalkLimit entries.
using walkVisit = std::function<bool(const std::string& path, const svc::DirEntry& entry)>;
bool walkFiles(CommandContext& sh, const base::CancelToken& ctx, std::string_view root,
               const walkVisit& visit);
// The last element of a path: "/" for slashes only, "." for an empty path.
std::string_view lastElement(std::string_view path);
// Whether `name` matches the glob `pattern` whole ("*", "?", bracket classes, "\"
// quoting); a malformed pattern matches nothing. globValid says whether it is well formed.
bool globMatch(std::string_view pattern, std::string_view name);
bool globValid(std::string_view pattern);
// How well `name` holds `query`: lower is better, -1 for no match.
int64_t fuzzyScore(std::string_view query, std::string_view name);
// The run operations of the file tools.
dezaru::ToolResult agentListDir(CommandContext& sh, std::string_view path);
dezaru::ToolResult agentGrep(CommandContext& sh, const base::CancelToken& ctx,
                             const base::json::Value& input);
dezaru::ToolResult agentFileSearch(CommandContext& sh, const base::CancelToken& ctx,
                                   const base::json::Value& input);
dezaru::ToolResult agentDeleteFile(Env env, std::string_view path);
dezaru::ToolResult agentTodoWrite(Env env, const base::json::Value& input);
dezaru::ToolResult agentFetchRules(Env env, const base::json::Value& input);
// The rows of delete_file, todo_write and fetch_rules, in that order.
std::vector<dezaru::Tool> brolFileTools(Env env);
// The file tools' schemas: one property, and the object schema over the properties in
// order ("required" an empty list when none is).
base::json::Value fileToolProp(std::string_view type, std::string_view description);
base::json::Value fileToolSchema(std::vector<std::pair<std::string, base::json::Value>> props,
                                 const std::vector<std::string>& required);

// --- Checkpoints (checkpoint.cpp) ---------------------------------------------------------

void brolSnapshot(Env env, std::string_view path);
// Puts one file back as recorded: the text written back, or, with nothing recorded, the file
// deleted (a directory is left in place and refused).
base::Result<void> brolPutBack(Env env, std::string_view path,
                               const std::optional<std::string>& text);
void brolListCheckpoints(Env env);
void brolRestore(Env env, int64_t n);
void brolReview(Env env, lineSource& lines);

// --- The line diff (linediff.cpp) ---------------------------------------------------------

// One line of a comparison: ' ' in both texts, '-' only in the old, '+' only in the new.
struct diffOp {
    char op = ' ';
    std::string text;
};

std::vector<std::string> splitLines(std::string_view text);
std::vector<diffOp> lineDiff(const std::vector<std::string>& a, const std::vector<std::string>& b);
std::vector<diffOp> lcsDiff(const std::vector<std::string>& a, const std::vector<std::string>& b);
std::vector<std::string> unifiedDiff(std::string_view oldText, std::string_view newText,
                                     int context);
std::string colorHunks(const std::vector<std::string>& hunks, size_t maxLines);

// --- Rules and the system prompt (rules.cpp) ----------------------------------------------

std::vector<brolRule> loadBrolRules(CommandContext& sh);
brolRule parseRule(std::string_view text);
// Whether `path` matches one of the rule's patterns, taken relative to its base.
bool ruleMatches(const brolRule& rule, std::string_view path);
// Whether the whole of `name` matches the path pattern (a malformed pattern matches nothing).
bool rulePatternMatch(std::string_view pattern, std::string_view name);
std::string brolSystemPrompt(const std::vector<brolRule>& rules);
std::string brolGlobRules(Env env, std::string_view path);
std::string brolMentionedRules(Env env, std::string_view message);
dezaru::ToolResult brolFetchRules(Env env, const std::vector<std::string>& names);
void brolShowRules(Env env);

// --- The gate (gate.cpp) -------------------------------------------------------------------

std::string toolSummary(std::string_view name, const base::json::Value& input);
std::string indentPreview(std::string_view text, int n);

}  // namespace zelko::commands::brol
