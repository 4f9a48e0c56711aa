#pragma once

// The disk commands (lsblk, blkid, mount, umount, fsck, df) over the machine's real devices
// and mount table, the full-disk installer (setup) and secure erase.

#include <vector>

#include "cli/commands/command.h"

namespace zelko::commands::storage {

// The registry's rows of the disk commands, in the order the help lists them.
std::vector<Command> Rows();

// The installer's dialogue with `args` as setup's: the boot menu's entry runs it without any.
void Setup(CommandContext& ctx, const Args& args);

}  // namespace zelko::commands::storage
