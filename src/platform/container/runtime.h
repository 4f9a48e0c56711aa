#pragma once

// The Linux runtime beneath "containerd": fills the manager's hooks at program start.

namespace zelko::container {

// Puts this runtime into the process-wide container hooks; call once, before any service
// is built.
void InstallRuntime();

// The role of a container's first process (ZELKO_CONTAINER_INIT=1): the container init.
int RunContainerInit();
// The role of an exec's enter process (ZELKO_CONTAINER_ENTER=1).
int RunContainerEnter();

}  // namespace zelko::container
