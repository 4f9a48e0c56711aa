#pragma once

// The handlers of the package's other files, for the rows of Rows() (files.cpp).

#include "cli/commands/command.h"

namespace zelko::commands::files::internal {

void cmdTree(CommandContext& ctx);  // tree.cpp
void cmdTar(CommandContext& ctx);   // tar.cpp

}  // namespace zelko::commands::files::internal
