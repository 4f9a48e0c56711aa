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

#include "base/thread_annotations.h"
#include "base/time.h"
#include "core/svc/component_mgr/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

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

    // The operations of ops.h.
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
