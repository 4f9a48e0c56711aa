#pragma once

// The applications: the editor (edit), the Tarvesh language (tvlang), the SQL shell (sql),
// the manual (man), version control (git), flow pipelines (flow), containers (docker),
// file-tree sync (rsync) and the desktop's applications (app).

#include <vector>

#include "cli/shell/command.h"

namespace zelko::commands::apps {

// The registry's rows of the applications, in the order the help lists them.
std::vector<shell::Command> Rows();

// The commands the text applications' table starts with arguments of its own: the editor on
// [path], the SQL shell, and the Tarvesh language (a script, -e code or the interactive loop).
void Edit(shell::CommandContext& ctx, const shell::Args& args);
void SQL(shell::CommandContext& ctx, const shell::Args& args);
void Tvlang(shell::CommandContext& ctx, const shell::Args& args);

}  // namespace zelko::commands::apps
