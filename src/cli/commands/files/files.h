#pragma once

// The file commands: ls, cat, echo, mkdir, rm, touch, mv, cp, stat, cd, pwd, du, find, chmod,
// write, tree, ln, readlink, and tar for archives on the machine's own file system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/commands/command.h"

namespace zelko::commands::files {

// The registry's rows of the file commands, in the order the help lists them.
std::vector<Command> Rows();

// The disk-usage text: "512B", "1.5K", "10K", "980M".
std::string duHuman(int64_t bytes);
// Backslash escapes of `echo -e`: \\ \n \t, any other escaped character stands for itself.
std::string expandEscapes(std::string_view text);

// What a stat of a path found; /proc and /sys paths count as missing.
struct pathKind {
    bool isDir = false;
    bool exists = false;
    bool operator==(const pathKind&) const = default;
};
pathKind statIsDir(CommandContext& ctx, std::string_view path);
// Makes `path` and every missing directory above it; the error is "not a directory: "
// and the first part that is a file, or the file host's refusal.
base::Result<void> mkdirAll(CommandContext& ctx, std::string_view path);

// The synthetic /proc and /sys tree through "procfs": a file's text, a folder's names;
// nothing when it refuses.
std::optional<std::string> readProcFS(CommandContext& ctx, std::string_view path);
std::optional<std::vector<std::string>> listProcFS(CommandContext& ctx, std::string_view path);

}  // namespace zelko::commands::files
