#pragma once

// The power, update and self-build commands (reboot, shutdown, ota, selfbuild) and the
// self-test of an installed machine (selftest); root or the owner for all but selftest.

#include <vector>

#include "cli/commands/command.h"

namespace zelko::commands::update {

// The registry's rows of the package.
std::vector<Command> Rows();

}  // namespace zelko::commands::update
