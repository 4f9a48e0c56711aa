#pragma once

// The handlers of the package's files, for the rows of Rows() (apps.cpp), and the text forms
// the tests check.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/shell/command.h"

namespace zelko::commands::apps::internal {

void cmdEdit(shell::CommandContext& ctx);         // editcmd.cpp
void cmdTvlang(shell::CommandContext& ctx);       // tvlang.cpp
void cmdSQL(shell::CommandContext& ctx);          // sqlcmd.cpp
void cmdMan(shell::CommandContext& ctx);          // mancmd.cpp
void cmdGit(shell::CommandContext& ctx);          // gitcmd.cpp
void cmdFlow(shell::CommandContext& ctx);         // flowcmd.cpp
void cmdDocker(shell::CommandContext& ctx);       // docker.cpp
void cmdRsync(shell::CommandContext& ctx);        // rsynccmd.cpp
void cmdAppManifest(shell::CommandContext& ctx);  // appmanifest.cpp

// mancmd.cpp: "Available man pages (N):" and the names, sorted, in columns.
std::string manListing(std::vector<std::string> names);
// appmanifest.cpp: a KiB count as the process table shows it.
std::string fmtKB(int64_t kib);

}  // namespace zelko::commands::apps::internal
