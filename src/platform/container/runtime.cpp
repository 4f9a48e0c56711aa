#include "platform/container/runtime.h"

#include "core/svc/containerd/containerd.h"
#include "platform/container/init.h"
#include "platform/container/pull.h"
#include "platform/container/start.h"
#include "platform/container/store.h"

namespace zelko::container {

namespace {

constexpr const char* kCgroupRoot = "/sys/fs/cgroup";

// The runtime of this process's "containerd"; it lives as long as the process.
Runtime& processRuntime() {
    static Runtime runtime(StoreRoot(), kCgroupRoot);
    return runtime;
}

}  // namespace

svc::ContainerHooks RuntimeHooks() {
    svc::ContainerHooks hooks = processRuntime().Hooks();
    hooks.pull = [](std::string_view ref, const PullProgress& progress) {
        return PullImage(RegistryFromEnv(), StoreRoot(), ref, progress);
    };
    return hooks;
}

int RunContainerInit() {
    return ContainerInit();
}

int RunContainerEnter() {
    return ContainerEnter();
}

}  // namespace zelko::container
