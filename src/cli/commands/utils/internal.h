#pragma once

// The handlers of the package's other files, for the rows of Rows() (utils.cpp).

#include "cli/commands/command.h"

namespace zelko::commands::utils::internal {

// testexpr.cpp
void cmdTest(CommandContext& ctx);
void cmdExpr(CommandContext& ctx);
void cmdPrintf(CommandContext& ctx);

}  // namespace zelko::commands::utils::internal
