#pragma once

// The package command, pkg, over "pkgmgr".

#include <vector>

#include "cli/commands/command.h"

namespace zelko::commands::pkg {

// The registry's rows of the package, in the order the help lists them.
std::vector<Command> Rows();

}  // namespace zelko::commands::pkg
