#pragma once

// The handlers of the package's other files, for the rows of Rows() (files.cpp).

#include "cli/shell/command.h"

namespace zelko::commands::files::internal {

void cmdTree(shell::CommandContext& ctx);  // tree.cpp
void cmdTar(shell::CommandContext& ctx);   // tar.cpp

}  // namespace zelko::commands::files::internal
