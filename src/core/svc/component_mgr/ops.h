#pragma once

// The operation numbers of "component_mgr", the component manager, and the records its
// requests and replies carry; the service and its clients name them here.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/svc/sandbox_policy.h"

namespace zelko::svc::ops::componentmgr {

inline constexpr uint32_t kList = 950;
inline constexpr uint32_t kResolve = 951;
inline constexpr uint32_t kStart = 952;
inline constexpr uint32_t kStop = 953;
inline constexpr uint32_t kInfo = 954;
inline constexpr uint32_t kRuntime = 955;

}  // namespace zelko::svc::ops::componentmgr

namespace zelko::svc {

struct ProgramDecl {
    std::string Runner;
    std::string Binary;

    bool operator==(const ProgramDecl&) const = default;
};
ZELKO_JSON_FIELDS(ProgramDecl, (Runner, "runner"), (Binary, "binary"))

// A capability a component uses, exposes or offers.
struct Capability {
    // "protocol" or "directory".
    std::string Type;
    std::string Name;
    std::string Path;
    std::string From;
    std::string Mode;

    bool operator==(const Capability&) const = default;
};
ZELKO_JSON_FIELDS(Capability, (Type, "type"), (Name, "name"), (Path, "path", OmitEmpty),
                  (From, "from", OmitEmpty), (Mode, "mode", OmitEmpty))

struct ChildDecl {
    std::string Name;
    std::string URL;

    bool operator==(const ChildDecl&) const = default;
};
ZELKO_JSON_FIELDS(ChildDecl, (Name, "name"), (URL, "url"))

struct ComponentManifest {
    ProgramDecl Program;
    std::vector<Capability> Use;
    std::vector<Capability> Expose;
    std::vector<Capability> Offer;
    std::vector<ChildDecl> Children;
    SandboxPolicy Sandbox;

    bool operator==(const ComponentManifest&) const = default;
};
ZELKO_JSON_FIELDS(ComponentManifest, (Program, "program"), (Use, "use", EmptyAsNull),
                  (Expose, "expose", EmptyAsNull), (Offer, "offer", OmitEmpty),
                  (Children, "children", OmitEmpty), (Sandbox, "sandbox"))

struct Component {
    std::string Name;
    std::string URL;
    // "core" for system services, "bootstrap" for the bootstrap daemons.
    std::string Realm;
    std::string Binary;
    // "resolved", "started" or "stopped".
    std::string State;
    // 1 for a service inside PID 1.
    int64_t PID = 0;
    uint64_t KOID = 0;
    // RFC 3339 with whole seconds.
    std::string StartedAt;
    // Starts after a stop.
    int64_t Restarts = 0;
    ComponentManifest Manifest;

    bool operator==(const Component&) const = default;
};
ZELKO_JSON_FIELDS(Component, (Name, "name"), (URL, "url"), (Realm, "realm"), (Binary, "binary"),
                  (State, "state"), (PID, "pid", OmitEmpty), (KOID, "koid", OmitEmpty),
                  (StartedAt, "started_at", OmitEmpty), (Restarts, "restarts"),
                  (Manifest, "manifest"))

}  // namespace zelko::svc
