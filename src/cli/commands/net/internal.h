#pragma once

// The handlers of the package's other files, for the rows of Rows() (netcmds.cpp).

#include "cli/shell/command.h"

namespace zelko::commands::net::internal {

// wificmd.cpp
void cmdWifi(shell::CommandContext& ctx);
void cmdConn(shell::CommandContext& ctx);
void cmdBT(shell::CommandContext& ctx);

}  // namespace zelko::commands::net::internal
