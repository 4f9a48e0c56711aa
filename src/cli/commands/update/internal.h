#pragma once

// The handlers of the package's other files, for the rows of Rows() (otacmd.cpp).

#include "cli/commands/command.h"

namespace zelko::commands::update::internal {

void cmdSelfBuild(CommandContext& ctx);  // selfbuild.cpp
void cmdSelfTest(CommandContext& ctx);   // selftest.cpp

}  // namespace zelko::commands::update::internal
