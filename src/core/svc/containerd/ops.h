#pragma once

// The operation numbers of "containerd", the container manager, and the records they carry;
// the service and its clients name them here. Create, Start, Stop, Remove, Exec and Pull
// answer kNotRootOrOwner to a caller that may not change the machine.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"

namespace zelko::svc {

namespace ops::containerd {

inline constexpr uint32_t kList = 910;     // every container record
inline constexpr uint32_t kCreate = 911;   // a new container from an image of the table
inline constexpr uint32_t kStart = 912;    // starts a container by reference
inline constexpr uint32_t kStop = 913;     // stops it (the real runtime only sends the kill)
inline constexpr uint32_t kRemove = 914;   // deletes a container that is not running
inline constexpr uint32_t kInspect = 915;  // one container record
inline constexpr uint32_t kExec = 916;     // runs a command in a running container
inline constexpr uint32_t kLogs = 917;     // what the container has written
inline constexpr uint32_t kImages = 920;   // every image row
inline constexpr uint32_t kPull = 921;     // fetches an image into the table

// The operations that change nothing, which a read-only grant lets through.
inline constexpr std::array<uint32_t, 4> kReads = {kList, kInspect, kLogs, kImages};

}  // namespace ops::containerd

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
    std::string Network;  // "" or kNetworkNone
    bool operator==(const Container&) const = default;
};
ZELKO_JSON_FIELDS(Container, (ID, "id"), (Name, "name"), (Image, "image"), (State, "state"),
                  (Cmd, "cmd"), (Args, "args", OmitEmpty), (Created, "created"),
                  (Env, "env", EmptyAsNull), (Mounts, "mounts", EmptyAsNull), (Limits, "limits"),
                  (PID, "pid"), (ExitCode, "exit_code"), (Runtime, "runtime"),
                  (Network, "network", OmitEmpty))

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

// A container's network: "" the runtime's own choice (the host's, or a bridged network of
// the container's own when ZELKO_CONTAINER_NETNS=1); kNetworkNone a network namespace of the
// container's own with only its loopback, so that nothing it runs reaches another machine.
inline constexpr std::string_view kNetworkNone = "none";

// The argument of create. Clients leave out what they do not set.
struct ContainerCreate {
    std::string Name;
    std::string Image;
    std::string Cmd;
    std::vector<std::string> Args;
    std::map<std::string, std::string> Env;
    std::optional<ResourceLimits> Limits;
    std::string Network;  // "" or kNetworkNone
};
ZELKO_JSON_FIELDS(ContainerCreate, (Name, "name"), (Image, "image"), (Cmd, "cmd", OmitEmpty),
                  (Args, "args", OmitEmpty), (Env, "env", OmitEmpty), (Limits, "limits", OmitEmpty),
                  (Network, "network", OmitEmpty))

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

}  // namespace zelko::svc
