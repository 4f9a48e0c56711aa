#pragma once

// The handlers of the package's files, for the rows of Rows() (apps.cpp), and the text forms
// the tests check.

#include <cstdint>
#include <string>
#include <string_view>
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
void cmdBrowse(CommandContext& ctx);       // textapps.cpp
void cmdApps(CommandContext& ctx);         // textapps.cpp
void cmdOpen(CommandContext& ctx);         // textapps.cpp
void cmdWerewolf(CommandContext& ctx);     // textapps.cpp

// textapps.cpp: runs the text application `app` inside a kernel process object
// "app:<name>"; false when no application has that exact name.
bool launchApp(CommandContext& ctx, std::string_view app, const Args& args);

// mancmd.cpp: "Available man pages (N):" and the names, sorted, in columns.
std::string manListing(std::vector<std::string> names);
// appmanifest.cpp: a KiB count as the process table shows it.
std::string fmtKB(int64_t kib);

}  // namespace zelko::commands::apps::internal
