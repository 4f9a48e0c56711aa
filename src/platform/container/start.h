#pragma once

// Starting a container's first process in new mount, host-name, IPC and process-id
// namespaces over an overlay root, inside its control group, and its stop, logs and remove.
// The process is the system's own executable again, which becomes the container init
// (init.h) and then the container's command.

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/proc.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/containerd/containerd.h"
#include "platform/container/network.h"

namespace zelko::container {

// What the init is given in ZELKO_CONTAINER_SPEC.
struct ContainerSpec {
    std::string ID;
    std::string Host;
    std::string Lower;
    std::string Upper;
    std::string Work;
    std::string Merged;
    std::vector<std::string> Cmd;  // never empty
    std::vector<std::string> Env;  // "NAME=value", the command's whole environment
};
ZELKO_JSON_FIELDS(ContainerSpec, (ID, "id"), (Host, "host"), (Lower, "lower"), (Upper, "upper"),
                  (Work, "work"), (Merged, "merged"), (Cmd, "cmd"), (Env, "env"))

// What the enter process is given in ZELKO_CONTAINER_ENTER_SPEC.
struct EnterSpec {
    int64_t Pid = 0;               // the container's first process, on the host
    std::vector<std::string> Cmd;  // the command words
};
ZELKO_JSON_FIELDS(EnterSpec, (Pid, "pid"), (Cmd, "cmd"))

// The command search list where an environment names none.
inline constexpr std::string_view kDefaultSearch =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// This program, as the kernel names it to itself.
inline constexpr std::string_view kSelf = "/proc/self/exe";

// The descriptor on which the init waits for its start to release it, once its control group
// holds it and its limits are set.
inline constexpr int kReleaseFd = 3;

// The files of a container's control group for its limits and first process, in the order
// they are written: memory.max, pids.max and cpu.max where the limits ask for them, then
// cgroup.procs.
std::vector<std::pair<std::string, std::string>> CgroupFiles(const svc::ResourceLimits& limits,
                                                             int64_t pid);

// The command words of a container: its args, else its command line split at white space,
// else "/bin/sh"; and its environment: its env, else the default PATH alone.
std::vector<std::string> CommandWords(const svc::Container& c);
std::vector<std::string> Environment(const svc::Container& c);

// The started containers of one store, each with the task that waits for its end. Stopping
// the runtime kills what still runs and joins every task. The container init and the enter
// process are `program` with their roles in the environment: this program again, unless a
// caller that is not the system's executable itself (a benchmark) names that executable.
class Runtime {
  public:
    Runtime(std::string storeRoot, std::string cgroupRoot, std::string program = std::string(kSelf))
        : storeRoot_(std::move(storeRoot)),
          cgroupRoot_(std::move(cgroupRoot)),
          program_(std::move(program)) {}
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The start hook. Errors: the store check's, "no rootfs for <image> at <dir> — extract an
    // image rootfs there first", "prepare overlay: ...", "clone: ...".
    base::Result<int64_t> Start(const svc::Container& c, svc::ContainerExited exited) EXCLUDES(mu_);
    // Sends the container's first process SIGKILL; nothing when it is not running.
    base::Result<void> Stop(const svc::Container& c) EXCLUDES(mu_);
    // The network set-up's note, then everything the container wrote.
    base::Result<std::string> Logs(const svc::Container& c);
    // Deletes the container's run directory.
    base::Result<void> Remove(const svc::Container& c);
    // The exec hook: runs `words` in the running container through an enter process and
    // gives everything it wrote; the error is the enter process's ("exit status 3"), or
    // "container <id> is not running", "empty command".
    svc::ContainerHooks::ExecResult Exec(const svc::Container& c,
                                         const std::vector<std::string>& words) EXCLUDES(mu_);
    // The host process id of the container's first process while it runs.
    std::optional<pid_t> PID(const std::string& id) EXCLUDES(mu_);

    // The hooks over this runtime; it must outlive the managers that hold them.
    svc::ContainerHooks Hooks();

  private:
    std::string runDir(const std::string& id) const;
    void applyCgroup(const std::string& id, int64_t pid, const svc::ResourceLimits& limits);
    void removeCgroup(const std::string& id);

    const std::string storeRoot_;
    const std::string cgroupRoot_;
    const std::string program_;
    Network network_;
    base::Mutex mu_;
    std::map<std::string, std::shared_ptr<base::Child>> running_ GUARDED_BY(mu_);
    // Waiting tasks, also of ended containers until the next start reaps them.
    std::vector<base::Task> waiters_ GUARDED_BY(mu_);
};

}  // namespace zelko::container
