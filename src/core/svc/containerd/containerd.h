#pragma once

// The service "containerd": the one place that knows which containers and images exist. It
// keeps both tables in memory and reaches the Linux runtime only through the six hooks of
// ContainerHooks; where a hook is empty it answers from its own tables (the simulated
// runtime).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "core/svc/proto.h"

namespace zelko::svc {

struct ResourceLimits {
    int64_t MaxMemMB = 0;     // memory in MiB
    int64_t MaxCPU = 0;       // percent of one processor
    int64_t MaxPIDCount = 0;  // 0 for no limit
    bool operator==(const ResourceLimits&) const = default;
};
ZELKO_JSON_FIELDS(ResourceLimits, (MaxMemMB, "max_mem_mb"), (MaxCPU, "max_cpu_pct"),
                  (MaxPIDCount, "max_pids"))

struct ContainerMount {
    std::string Src;
    std::string Dst;
    std::string Mode;
    bool operator==(const ContainerMount&) const = default;
};
ZELKO_JSON_FIELDS(ContainerMount, (Src, "src"), (Dst, "dst"), (Mode, "mode"))

// One container as the service and its clients see it.
struct Container {
    std::string ID;    // 12 lower-case hexadecimal digits
    std::string Name;  // not unique
    std::string Image;
    std::string State;  // "created", "running" or "stopped"
    std::string Cmd;
    std::vector<std::string> Args;
    base::Time Created;
    std::map<std::string, std::string> Env;
    std::vector<ContainerMount> Mounts;
    ResourceLimits Limits;
    int64_t PID = 0;
    int64_t ExitCode = 0;
    std::string Runtime;  // "", "real" or "sim"
    bool operator==(const Container&) const = default;
};
ZELKO_JSON_FIELDS(Container, (ID, "id"), (Name, "name"), (Image, "image"), (State, "state"),
                  (Cmd, "cmd"), (Args, "args", OmitEmpty), (Created, "created"),
                  (Env, "env", EmptyAsNull), (Mounts, "mounts", EmptyAsNull), (Limits, "limits"),
                  (PID, "pid"), (ExitCode, "exit_code"), (Runtime, "runtime"))

struct ContainerImage {
    std::string Name;
    std::string Tag;
    std::string Size;  // display text
    int64_t Layers = 0;
    std::vector<std::string> Cmds;  // the image's default command words
    std::string Runtime;            // "" for catalogue rows, "real" or "sim" for pulled ones
    bool operator==(const ContainerImage&) const = default;
};
ZELKO_JSON_FIELDS(ContainerImage, (Name, "name"), (Tag, "tag"), (Size, "size"), (Layers, "layers"),
                  (Cmds, "cmds", EmptyAsNull), (Runtime, "runtime"))

// The argument of create. Clients leave out what they do not set.
struct ContainerCreate {
    std::string Name;
    std::string Image;
    std::string Cmd;
    std::vector<std::string> Args;
    std::map<std::string, std::string> Env;
    std::optional<ResourceLimits> Limits;
};
ZELKO_JSON_FIELDS(ContainerCreate, (Name, "name"), (Image, "image"), (Cmd, "cmd", OmitEmpty),
                  (Args, "args", OmitEmpty), (Env, "env", OmitEmpty), (Limits, "limits", OmitEmpty))

// The argument of exec.
struct ContainerExec {
    std::string ID;
    std::string Cmd;
    std::vector<std::string> Args;
};
ZELKO_JSON_FIELDS(ContainerExec, (ID, "id"), (Cmd, "cmd", OmitEmpty), (Args, "args", OmitEmpty))

struct ContainerExecOutput {
    std::string Output;
};
ZELKO_JSON_FIELDS(ContainerExecOutput, (Output, "output"))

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
