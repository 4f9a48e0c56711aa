#pragma once

// What the package's files share: the handlers of the rows of Rows() (kobj.cpp) that live in
// other files, and the text forms the tests check.

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/shell/command.h"

namespace zelko::commands::kobj::internal {

// kobj.cpp
void cmdKillHandle(shell::CommandContext& ctx);
// "up" time: "12.5 seconds", "3 min 4 sec", "2:05 hours", "3 days, 1:02".
std::string formatUptime(int64_t ns);
// The table of free for the text of /proc/meminfo.
std::string freeTable(std::string_view meminfo, const shell::Args& args);

// jobcmds.cpp
void cmdJobs(shell::CommandContext& ctx);
void cmdFg(shell::CommandContext& ctx);
void cmdBg(shell::CommandContext& ctx);
void cmdKill(shell::CommandContext& ctx);
void cmdWait(shell::CommandContext& ctx);
void cmdTime(shell::CommandContext& ctx);
void cmdTop(shell::CommandContext& ctx);

// host.cpp
void cmdDmesg(shell::CommandContext& ctx);
void cmdLinux(shell::CommandContext& ctx);
// The lines of the ring buffer that dmesg prints for `args`.
std::string dmesgLines(std::string_view buffer, const shell::Args& args);

}  // namespace zelko::commands::kobj::internal
