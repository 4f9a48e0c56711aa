#pragma once

// The handlers of the package's files, for the rows of Rows() (apps.cpp), and the text forms
// the tests check.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/commands/command.h"

namespace zelko::commands::apps::internal {

void cmdEdit(CommandContext& ctx);         // editcmd.cpp
void cmdTvlang(CommandContext& ctx);       // tvlang.cpp
void cmdSQL(CommandContext& ctx);          // sqlcmd.cpp
void cmdMan(CommandContext& ctx);          // mancmd.cpp
void cmdGit(CommandContext& ctx);          // gitcmd.cpp
void cmdFlow(CommandContext& ctx);         // flowcmd.cpp
void cmdDocker(CommandContext& ctx);       // docker.cpp
void cmdRsync(CommandContext& ctx);        // rsynccmd.cpp
void cmdAppManifest(CommandContext& ctx);  // appmanifest.cpp

// mancmd.cpp: "Available man pages (N):" and the names, sorted, in columns.
std::string manListing(std::vector<std::string> names);
// appmanifest.cpp: a KiB count as the process table shows it.
std::string fmtKB(int64_t kib);

}  // namespace zelko::commands::apps::internal
