#pragma once

// The handlers of the package's other files, for the rows of Rows() (netcmds.cpp).

#include "cli/commands/command.h"

namespace zelko::commands::net::internal {

// wificmd.cpp
void cmdWifi(CommandContext& ctx);
void cmdConn(CommandContext& ctx);
void cmdBT(CommandContext& ctx);

}  // namespace zelko::commands::net::internal
