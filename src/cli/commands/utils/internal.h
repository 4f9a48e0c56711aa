#pragma once

// The handlers of the package's other files, for the rows of Rows() (utils.cpp).

#include "cli/shell/command.h"

namespace zelko::commands::utils::internal {

// testexpr.cpp
void cmdTest(shell::CommandContext& ctx);
void cmdExpr(shell::CommandContext& ctx);
void cmdPrintf(shell::CommandContext& ctx);

}  // namespace zelko::commands::utils::internal
