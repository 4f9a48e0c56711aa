#pragma once

// The administration commands: systemctl and crontab over the init and cron services, the
// weather forecast, the component, trace and socket inspectors, and the product flavour.

#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/command.h"

namespace zelko::commands::admin {

// The registry's rows of the administration commands, in the order the help lists them.
std::vector<Command> Rows();

// Where the product command keeps the stored flavour: `installedDir` when it is a directory
// (links followed), else `stateDir` ("" for none).
std::string productTarget(std::string_view installedDir, std::string_view stateDir);

}  // namespace zelko::commands::admin
