#pragma once

// The container init: the first process of a container, started by Runtime::Start inside
// the container's new namespaces. It mounts the container's root (overlay, pivot_root or
// the move-and-chroot fall-back, /proc and a minimal /dev), drops capabilities from the
// bounding set, closes every descriptor above 2 and replaces itself with the command.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/container/start.h"

namespace zelko::container {

// The role's entry: waits on its release pipe, decodes ZELKO_CONTAINER_SPEC and runs the
// set-up; gives 1 after writing "container-init: <reason>" to standard error (the log).
int ContainerInit();

// The enter role's entry: joins the namespaces of the container's first process named by
// ZELKO_CONTAINER_ENTER_SPEC, moves into its root, drops capabilities and runs the command
// as its child. Gives 0 or the command's status, 127 when the command is not found and 1
// for every other failure, with "container-enter: <reason>" on standard error.
int ContainerEnter();

// Prepares the root and executes the command; returns only with an error.
base::Result<void> ContainerSetup(const ContainerSpec& spec);

// The command `name` through the PATH of `env` (the default list without one), against the
// calling process's root. Error: "<name>: command not found in container PATH (<list>)".
base::Result<std::string> LookPathIn(const std::string& name, const std::vector<std::string>& env);

// The capabilities that stay in the bounding set of container processes.
const std::set<int>& KeptCapabilities();

// Drops every other capability up to the kernel's last one from the bounding set. Error:
// "drop capability <n>: <cause>".
base::Result<void> DropCapabilities();

}  // namespace zelko::container
