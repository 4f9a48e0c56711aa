#pragma once

// The coding agent's command, as the shell's registry sees it.

#include <vector>

#include "cli/commands/command.h"

namespace zelko::commands::brol {

// The family's rows: brol.
std::vector<Command> Rows();

}  // namespace zelko::commands::brol
