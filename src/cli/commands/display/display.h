#pragma once

// The window and display commands over "display": wmctrl, desktop, xrandr, clip and
// screenoff.

#include <vector>

#include "cli/commands/command.h"

namespace zelko::commands::display {

// The registry's rows of the display commands, in the order the help lists them.
std::vector<Command> Rows();

}  // namespace zelko::commands::display
