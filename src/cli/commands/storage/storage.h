#pragma once

// The disk commands: lsblk, blkid, mount, umount, fsck and df, over the machine's real
// devices and mount table.

#include <vector>

#include "cli/commands/command.h"

namespace zelko::commands::storage {

// The registry's rows of the disk commands, in the order the help lists them.
std::vector<Command> Rows();

}  // namespace zelko::commands::storage
