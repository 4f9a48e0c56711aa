#pragma once

// The service "containerd": the one place that knows which containers and images exist. It
// keeps both tables in memory and reaches the Linux runtime only through the six hooks of
// ContainerHooks; where a hook is empty it answers from its own tables (the simulated
// runtime).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "core/svc/containerd/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

// Called by the runtime once for each start, when the container's first process has ended,
// with its exit status (-1 for a process ended by a signal). Safe to call from any thread,
// after the manager is gone too; only the first call counts.
using ContainerExited = std::function<void(int64_t exitCode)>;

// The ways the manager reaches the Linux runtime; an empty hook means the simulated runtime.
// The manager calls none of them with its lock held, and each gets a copy of the record.
struct ContainerHooks {
    // Starts the container's first process and gives its host process id. The runtime calls
    // `exited` when that process ends.
    std::function<base::Result<int64_t>(const Container&, ContainerExited exited)> start;
    // Sends the container's process a kill and returns at once.
    std::function<base::Result<void>(const Container&)> stop;
    // Everything the container has written.
    std::function<base::Result<std::string>(const Container&)> logs;
    // Deletes the container's run directory; the manager ignores the result.
    std::function<base::Result<void>(const Container&)> remove;
    // Runs `words` in the running container and gives the combined output, also on failure.
    struct ExecResult {
        std::string output;
        std::optional<base::Error> err;
    };
    std::function<ExecResult(const Container&, const std::vector<std::string>& words)> exec;
    // Leaves the image's root file system where start looks for it; `progress` may be empty.
    std::function<base::Result<void>(std::string_view reference,
                                     const std::function<void(std::string_view)>& progress)>
        pull;
};

class ContainerMgr final : public Service {
  public:
    // Operations 910-917 and 920-921 (containerd_ops.h); every failure is an error reply with
    // operation 0.
    Msg Handle(Msg request) override;
    std::string Name() const override { return "containerd"; }

    struct State;

  private:
    friend std::unique_ptr<ContainerMgr> NewContainerMgr(ContainerHooks hooks);
    ContainerMgr(ContainerHooks hooks, std::shared_ptr<State> state)
        : hooks_(std::move(hooks)), state_(std::move(state)) {}

    base::Result<base::json::RawJSON> handle(uint32_t op, const base::json::RawJSON& data);
    base::Result<Container> create(const ContainerCreate& arg);
    base::Result<Container> start(const std::string& ref);
    base::Result<Container> stop(const std::string& ref);
    base::Result<void> remove(const std::string& ref);
    base::Result<Container> inspect(const std::string& ref);
    base::Result<ContainerExecOutput> exec(const ContainerExec& arg);
    base::Result<std::string> logs(const std::string& ref);
    base::Result<std::string> pull(const std::string& ref);

    const ContainerHooks hooks_;
    // Shared with the exit callbacks the runtime holds, so a late exit finds it alive.
    const std::shared_ptr<State> state_;
};

// A manager with the eight catalogue images, no containers and `hooks` (empty hooks
// simulate).
std::unique_ptr<ContainerMgr> NewContainerMgr(ContainerHooks hooks);

}  // namespace zelko::svc
