#pragma once

// The shell's constant policy tables: what the coding agent may run and in which mode, the
// names and image references its tools accept, its to-do markers, and the device pattern and
// fill patterns of the secure-erase command. Every table is fixed at build or first use and
// only read afterwards, so any thread may consult them without a lock.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"

namespace zelko::shell {

// One tool call as the agent's permission gate sees it: the tool's name and its decoded
// input object.
struct ToolCall {
    std::string Name;
    base::json::Value Input;
};

// Whether the words after a command (or after a command and its subcommand) keep the command
// line read-only.
using readOnlyArgCheck = bool (*)(std::span<const std::string_view> words);

// The argument check for `key`, a command name ("find") or a command, one blank and a
// subcommand ("git branch"); null when the key has no check.
readOnlyArgCheck findReadOnlyArgCheck(std::string_view key);

// True when the command line `line` only reads. It refuses every line for now: nothing is
// vouched for until the agent's classifier takes this over.
bool commandIsReadOnly(std::string_view line);

// The name pattern of the agent's tools (services, interfaces, containers): a letter or
// digit, then letters, digits, "_", "." or "-".
bool isToolName(std::string_view text);
// A lower-case repository path, an optional ":tag" and an optional "@sha256:" digest.
bool isImageRef(std::string_view text);
// An NVMe namespace device such as "/dev/nvme0n1".
bool isNVMeNamespace(std::string_view path);

// The read-only tools of ask mode.
bool isAskModeTool(std::string_view name);
// write_file, edit_file and delete_file.
bool isManualEditTool(std::string_view name);

// One mode of the agent: the summary shown to the user, the notice sent to the model after
// a switch, and the rule that says whether a call may run in the mode.
struct brolModeSpec {
    std::string_view about;
    std::string_view note;
    bool (*allow)(const ToolCall& call);
};
struct brolModeRow {
    std::string_view name;
    brolModeSpec rule;
};
// agent, ask, manual and plan, in that (name) order.
std::span<const brolModeRow> brolModes();
// The mode called `name`; null for an unknown name.
const brolModeSpec* findBrolMode(std::string_view name);

// The marker shown before a to-do item of `status` ("pending" "[ ]" ...); nothing for a
// status outside the four.
std::optional<std::string_view> todoMarker(std::string_view status);

// A pattern of the secure-erase command. `fill` fills the whole buffer whose first byte lies
// at device offset `offset`; each byte depends on its own offset only, so a verifying pass
// can compute any stretch again.
struct erasePattern {
    std::string_view name;
    void (*fill)(uint64_t offset, std::span<uint8_t> buffer);
};
// "zeros", "ones (0xFF)" and "random", in that order.
std::span<const erasePattern> erasePatterns();

}  // namespace zelko::shell
