#pragma once

// The Linux runtime beneath "containerd": the hooks its manager is built with.

#include "core/svc/containerd/containerd.h"

namespace zelko::container {

// The hooks of this process's runtime, which lives as long as the process.
svc::ContainerHooks RuntimeHooks();

// The role of a container's first process (ZELKO_CONTAINER_INIT=1): the container init.
int RunContainerInit();
// The role of an exec's enter process (ZELKO_CONTAINER_ENTER=1).
int RunContainerEnter();

}  // namespace zelko::container
