#pragma once

// The shell's command registry: one row per command (cli/commands/command.h), from which dispatch,
// the background forms, the names `which` and `type` report as the shell's own, and the help text
// are all derived.

#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/command.h"

namespace zelko::shell {

// The row of `name` or of one of its aliases; null for a name the shell does not have.
const commands::Command* FindCommand(std::string_view name);

// Every name and alias, in registry order.
std::vector<std::string_view> CommandNames();

// The text of `help`.
const std::string& HelpText();

}  // namespace zelko::shell
