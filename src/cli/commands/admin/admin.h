#pragma once

// The administration commands: systemctl and crontab over the init and cron services, the
// weather forecast, and the component, trace and socket inspectors.

#include <vector>

#include "cli/shell/command.h"

namespace zelko::commands::admin {

// The registry's rows of the administration commands, in the order the help lists them.
std::vector<shell::Command> Rows();

}  // namespace zelko::commands::admin
