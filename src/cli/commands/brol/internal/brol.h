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

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apps/dezaru/agent.h"
#include "base/error.h"
#include "base/sync.h"
#include "cli/commands/command.h"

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

// --- The base tools (tools_base.cpp, sandbox.cpp) ------------------------------------------

// The eighteen tools: the twelve base tools, then brolCursorTools.
std::vector<dezaru::Tool> dezaruTools(Env env);

// --- The file tools and the to-do list (tools_search.cpp, tools_files.cpp, todo.cpp) -------

std::vector<dezaru::Tool> brolCursorTools(Env env);
std::string renderTodos(const std::vector<brolTodo>& todos);

// --- Checkpoints (checkpoint.cpp) ---------------------------------------------------------

void brolSnapshot(Env env, std::string_view path);
void brolListCheckpoints(Env env);
void brolRestore(Env env, int64_t n);
void brolReview(Env env, lineSource& lines);

// --- The line diff (linediff.cpp) ---------------------------------------------------------

std::vector<std::string> splitLines(std::string_view text);
std::vector<std::string> unifiedDiff(std::string_view oldText, std::string_view newText,
                                     int context);
std::string colorHunks(const std::vector<std::string>& hunks, size_t maxLines);

// --- Rules and the system prompt (rules.cpp) ----------------------------------------------

std::vector<brolRule> loadBrolRules(CommandContext& sh);
brolRule parseRule(std::string_view text);
std::string brolSystemPrompt(const std::vector<brolRule>& rules);
std::string brolGlobRules(Env env, std::string_view path);
std::string brolMentionedRules(Env env, std::string_view message);
dezaru::ToolResult brolFetchRules(Env env, const std::vector<std::string>& names);
void brolShowRules(Env env);

// --- The gate (gate.cpp) -------------------------------------------------------------------

std::string toolSummary(std::string_view name, const base::json::Value& input);
std::string indentPreview(std::string_view text, int n);

}  // namespace zelko::commands::brol
