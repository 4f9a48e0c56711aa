#pragma once

// The service "component_mgr": the table of components the system knows, each with its
// manifest, state and runtime figures. It is bookkeeping only: starting or stopping a
// component here changes the table, never a process.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "core/svc/proto.h"
#include "core/svc/sandbox_linux.h"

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

// The runner of a component that runs as a task inside PID 1.
inline constexpr const char* kInProcessRunner = "init-task";

class ComponentMgr final : public Service {
  public:
    // Records that component `name` runs: made when unknown, a restart counted when it was
    // stopped, then started with this realm, process id, object id and the time now.
    void RegisterRuntime(const std::string& name, const std::string& realm, int64_t pid,
                         uint64_t koid);
    // Declares a component or updates a known one from a full record; an empty name does
    // nothing.
    void Declare(const Component& c);

    // The operations of componentmgr_ops.h.
    Msg Handle(Msg request) override;
    std::string Name() const override { return "component_mgr"; }

  private:
    friend std::unique_ptr<ComponentMgr> NewComponentMgr(std::function<base::Time()> now);
    explicit ComponentMgr(std::function<base::Time()> now) : now_(std::move(now)) {}

    Msg list() const;
    Msg setState(const Msg& request, const std::string& state);
    Msg info(const Msg& request) const;

    const std::function<base::Time()> now_;
    mutable base::SharedMutex mu_;
    std::map<std::string, Component> components_ GUARDED_BY(mu_);
};

// The manager with the six seeded system components.
std::unique_ptr<ComponentMgr> NewComponentMgr();
// As NewComponentMgr, with the clock that stamps start times.
std::unique_ptr<ComponentMgr> NewComponentMgr(std::function<base::Time()> now);

}  // namespace zelko::svc
