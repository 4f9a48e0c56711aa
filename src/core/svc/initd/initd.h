#pragma once

// The service "initd": a table of named units in the manner of a service manager. It is
// bookkeeping only: starting or stopping a unit changes its record, never a process.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "core/svc/proto.h"

namespace zelko::svc {

// Written as its number. Only Stopped and Running ever occur.
enum class ServiceState : int64_t {
    Stopped = 0,
    Running = 1,
    Failed = 2,
    Starting = 3,
    Stopping = 4
};

// "stopped", "running", "failed", "starting", "stopping"; "unknown" for any other value.
std::string_view String(ServiceState s);

void EncodeJSON(base::json::Writer& w, const ServiceState& s);
base::Result<void> DecodeJSON(const base::json::Value& v, ServiceState& s);

// One unit.
struct ManagedService {
    std::string Name;
    std::string Description;
    ServiceState State = ServiceState::Stopped;
    bool Enabled = false;
    // The zero time when the unit never ran.
    base::Time StartedAt;
    int64_t PID = 0;
    int64_t Restarts = 0;
    std::string Type;
    // Units that must run before this one starts.
    std::vector<std::string> After;
    std::string WantedBy;
    std::string ExecStart;
    int64_t MainPID = 0;
    // Kilobytes.
    int64_t Memory = 0;
    double CPU = 0;
};
ZELKO_JSON_FIELDS(ManagedService, (Name, "name"), (Description, "description"), (State, "state"),
                  (Enabled, "enabled"), (StartedAt, "started_at"), (PID, "pid"),
                  (Restarts, "restarts"), (Type, "type"), (After, "after", OmitEmpty),
                  (WantedBy, "wanted_by"), (ExecStart, "exec_start"), (MainPID, "main_pid"),
                  (Memory, "memory_kb"), (CPU, "cpu_percent"))

class InitD final : public Service {
  public:
    // The operations of initd_ops.h; Disable is answered as Enable.
    Msg Handle(Msg request) override;
    std::string Name() const override { return "initd"; }

  private:
    friend std::unique_ptr<InitD> NewInitD(std::function<base::Time()> now);
    explicit InitD(std::function<base::Time()> now) : now_(std::move(now)) {}

    struct logEntry {
        base::Time Time;
        std::string Unit;
        std::string Message;
    };

    void registerDefaults();
    Msg list() const;
    Msg start(const std::string& name);
    Msg stop(const std::string& name);
    Msg status(const std::string& name) const;
    Msg setEnabled(const std::string& name, bool enabled);
    void logLocked(const std::string& unit, std::string message) REQUIRES(mu_);

    const std::function<base::Time()> now_;
    mutable base::SharedMutex mu_;
    std::map<std::string, ManagedService> services_ GUARDED_BY(mu_);
    base::Time bootTime_ GUARDED_BY(mu_);
    // Oldest first; its length numbers the processes of started units.
    std::deque<logEntry> logBuf_ GUARDED_BY(mu_);
};

// The table with the twenty default units.
std::unique_ptr<InitD> NewInitD();
// As NewInitD, with the clock that stamps boot and start times.
std::unique_ptr<InitD> NewInitD(std::function<base::Time()> now);

}  // namespace zelko::svc
