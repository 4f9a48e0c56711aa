#pragma once

// The coding agent's constant policy tables: what it may run and in which mode, the names
// and image references its tools accept, and its to-do markers. Every table is fixed at build
// or first use and only read afterwards, so any thread may consult them without a lock.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"

namespace zelko::brol {

// One tool call as the agent's permission gate sees it: the tool's name and its decoded
// input object.
struct ToolCall {
    std::string Name;
    base::json::Value Input;
};

// Whether the words after a command (or after a command and its subcommand) keep the command
// line read-only.
using ReadOnlyArgCheck = bool (*)(std::span<const std::string_view> words);

// The argument check for `key`, a command name ("find") or a command, one blank and a
// subcommand ("git branch"); null when the key has no check.
ReadOnlyArgCheck FindReadOnlyArgCheck(std::string_view key);

// What the classifier knows of the shell a line would run in.
struct LineShell {
    // Whether `name`, as the first word of a pipeline stage, runs the shell's own command there
    // (not a user function, an alias or a host program of that name). Empty: no name does.
    std::function<bool(std::string_view name)> ownCommand;
    // The working folder, against which relative words are checked as paths; empty: none is.
    std::string cwd;
    // Where the symbolic links on an absolute, clean path lead (the path itself when there
    // are none). Empty: links are not followed, and a word is judged by its text alone.
    std::function<std::string(std::string_view path)> resolve;
};

// True when the command line `line` only reads and may run without asking the user: fixed
// tables of read-only commands, subcommands and argument checks, each stage's command the
// shell's own, no output redirection, chain, substitution, "$", glob character or recursive
// flag, and nothing that names a key store (MentionsKey, also of each word taken as a path and
// of where the links on that path lead). Anything it cannot vouch for is not read-only.
bool CommandIsReadOnly(std::string_view line, const LineShell& shell);
// The same tables over the text alone, every first word taken as the shell's own command and
// relative words not checked as paths: for the mode rules, which see a call without its
// shell. Whether a line may run without asking is CommandIsReadOnly's to say.
bool CommandTextIsReadOnly(std::string_view line);

// True when a path or a command line names a store of secrets: the model's API keys
// ("etc/dezaru", "etc/brol", "apikey") or the state directory (".zelko") with its host key
// and saved Wi-Fi network ("ssh_host_key", "wifi.json"); "/./" and "//" are folded first.
bool MentionsKey(std::string_view text);

// True when the words after dmesg would clear the kernel ring buffer or change console
// logging.
bool DmesgWrites(std::span<const std::string_view> words);

// The name pattern of the agent's tools (services, interfaces, containers): a letter or
// digit, then letters, digits, "_", "." or "-".
bool IsToolName(std::string_view text);
// A lower-case repository path, an optional ":tag" and an optional "@sha256:" digest.
bool IsImageRef(std::string_view text);

// The twelve tools that run without asking in every mode that allows them.
bool IsAutoApprovedTool(std::string_view name);
// The read-only tools of ask mode.
bool IsAskModeTool(std::string_view name);
// write_file, edit_file and delete_file.
bool IsManualEditTool(std::string_view name);

// One mode of the agent: the summary shown to the user, the notice sent to the model after
// a switch, and the rule that says whether a call may run in the mode.
struct ModeSpec {
    std::string_view about;
    std::string_view note;
    bool (*allow)(const ToolCall& call);
};
struct ModeRow {
    std::string_view name;
    ModeSpec rule;
};
// agent, ask, manual and plan, in that (name) order.
std::span<const ModeRow> Modes();
// The mode called `name`; null for an unknown name.
const ModeSpec* FindMode(std::string_view name);

// The marker shown before a to-do item of `status` ("pending" "[ ]" ...); nothing for a
// status outside the four.
std::optional<std::string_view> TodoMarker(std::string_view status);

}  // namespace zelko::brol
