#pragma once

// The handlers of the package's other files, for the rows of Rows() (diskcmds.cpp).

#include "cli/commands/command.h"

namespace zelko::commands::storage::internal {

void cmdSetup(CommandContext& ctx);     // setup.cpp
void cmdSecErase(CommandContext& ctx);  // erase.cpp

}  // namespace zelko::commands::storage::internal
