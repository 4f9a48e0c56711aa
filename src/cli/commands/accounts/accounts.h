#pragma once

// The account and session commands: whoami, id, users, useradd, passwd, lock and owner.

#include <vector>

#include "cli/commands/command.h"

namespace zelko::commands::accounts {

// The registry's rows of the account commands, in the order the help lists them.
std::vector<Command> Rows();

}  // namespace zelko::commands::accounts
