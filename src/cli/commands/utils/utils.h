#pragma once

// The utility commands: date, sleep, seq, test, expr, cal, printf, read, basename, dirname,
// which, type, sha256sum, yes, true, false and sync.

#include <vector>

#include "cli/commands/command.h"

namespace zelko::commands::utils {

// The registry's rows of the utilities, in the order the help lists them.
std::vector<Command> Rows();

}  // namespace zelko::commands::utils
