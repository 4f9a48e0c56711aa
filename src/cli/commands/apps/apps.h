#pragma once

// The applications: the editor (edit), the Tarvesh language (tvlang), the SQL shell (sql),
// the manual (man), version control (git), flow pipelines (flow), containers (docker),
// file-tree sync (rsync), the desktop's applications (app), the file browser (browse), the
// werewolf game, and the full-screen text applications with the commands that list and
// start them (apps, open).

#include <string_view>
#include <utility>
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

// The text desktop's way in: runs the text application `app` without arguments inside a
// kernel process object "app:<name>"; false when no application has that exact name.
bool OpenApp(CommandContext& ctx, std::string_view app);
// The text applications' (name, description) pairs, in table order.
std::vector<std::pair<std::string_view, std::string_view>> AppCatalog();

}  // namespace zelko::commands::apps
