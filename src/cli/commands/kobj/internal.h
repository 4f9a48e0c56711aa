#pragma once

// What the package's files share: the handlers of the rows of Rows() (kobj.cpp) that live in
// other files, and the text forms the tests check.

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/commands/command.h"

namespace zelko::commands::kobj::internal {

// kobj.cpp
void cmdKillHandle(CommandContext& ctx);
// "up" time: "12.5 seconds", "3 min 4 sec", "2:05 hours", "3 days, 1:02".
std::string formatUptime(int64_t ns);
// The table of free for the text of /proc/meminfo.
std::string freeTable(std::string_view meminfo, const Args& args);

// jobcmds.cpp
void cmdJobs(CommandContext& ctx);
void cmdFg(CommandContext& ctx);
void cmdBg(CommandContext& ctx);
void cmdKill(CommandContext& ctx);
void cmdWait(CommandContext& ctx);
void cmdTime(CommandContext& ctx);
void cmdTop(CommandContext& ctx);

// host.cpp
void cmdDmesg(CommandContext& ctx);
void cmdLinux(CommandContext& ctx);
// The lines of the ring buffer that dmesg prints for `args`.
std::string dmesgLines(std::string_view buffer, const Args& args);

}  // namespace zelko::commands::kobj::internal
