#pragma once

// The web server's command (httpd) and the HTTP client's (curl, wget).

#include <vector>

#include "cli/commands/command.h"

namespace zelko::commands::http {

// The registry's rows of the package, in the order the help lists them.
std::vector<Command> Rows();

}  // namespace zelko::commands::http
