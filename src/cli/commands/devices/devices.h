#pragma once

// The device, bus and identity commands: lsdev, sensors, lspci, irq, inb, outb over "devmgr",
// and device-id.

#include <vector>

#include "cli/commands/command.h"

namespace zelko::commands::devices {

// The registry's rows of the device commands, in the order the help lists them.
std::vector<Command> Rows();

}  // namespace zelko::commands::devices
