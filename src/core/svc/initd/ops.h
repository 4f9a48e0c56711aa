#pragma once

// The operation numbers of "initd", the unit manager, and the records its operations carry; the
// service and its clients name them here.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace zelko::svc::ops::initd {

inline constexpr uint32_t kList = 850;
inline constexpr uint32_t kStart = 851;
inline constexpr uint32_t kStop = 852;
inline constexpr uint32_t kStatus = 853;
inline constexpr uint32_t kEnable = 854;
inline constexpr uint32_t kDisable = 855;  // answered as Enable

// The operations that change nothing, which a read-only grant lets through.
inline constexpr std::array<uint32_t, 2> kReads = {kList, kStatus};

}  // namespace zelko::svc::ops::initd

namespace zelko::svc {

// One row of the List reply.
struct svcInfo {
    std::string Name;
    std::string State;
    bool Enabled = false;
    std::string Desc;
};
ZELKO_JSON_FIELDS(svcInfo, (Name, "name"), (State, "state"), (Enabled, "enabled"), (Desc, "desc"))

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

}  // namespace zelko::svc
