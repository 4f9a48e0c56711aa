#pragma once

// The applications: the editor (edit), the Tarvesh language (tvlang), the SQL shell (sql),
// the manual (man), version control (git), flow pipelines (flow), containers (docker),
// file-tree sync (rsync) and the desktop's applications (app).

#include <vector>

#include "cli/commands/command.h"

namespace zelko::commands::apps {

// The registry's rows of the applications, in the order the help lists them.
std::vector<Command> Rows();

// The commands the text applications' table starts with arguments of its own: the editor on
// [path], the SQL shell, and the Tarvesh language (a script, -e code or the interactive loop).
void Edit(CommandContext& ctx, const Args& args);
void SQL(CommandContext& ctx, const Args& args);
void Tvlang(CommandContext& ctx, const Args& args);

}  // namespace zelko::commands::apps
