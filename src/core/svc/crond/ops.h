#pragma once

// The operation numbers of "crond", the cron table, and the records its requests and replies
// carry; the service and its clients name them here. A caller that may not change the machine
// adds and removes jobs of its own account only; another's answer kNotRootOrOwner.

#include <array>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/time.h"

namespace zelko::svc::ops::crond {

inline constexpr uint32_t kList = 860;
inline constexpr uint32_t kAdd = 861;
inline constexpr uint32_t kRemove = 862;

// The operations that change nothing, which a read-only grant lets through.
inline constexpr std::array<uint32_t, 1> kReads = {kList};

}  // namespace zelko::svc::ops::crond

namespace zelko::svc {

// The argument of Add, keys in the order clients send them; an empty user is "root", or the
// caller's own account when it may not change the machine.
struct cronAddArg {
    std::string User;
    std::string Schedule;
    std::string Command;
};
ZELKO_JSON_FIELDS(cronAddArg, (User, "user"), (Schedule, "schedule"), (Command, "command"))

struct CronJob {
    int64_t ID = 0;
    // Minute, hour, day of month, month, day of week, kept as received.
    std::string Schedule;
    std::string Command;
    std::string User;
    bool Enabled = true;
    // Never set: nothing runs the jobs.
    base::Time LastRun;
    base::Time NextRun;
    int64_t RunCount = 0;
};
ZELKO_JSON_FIELDS(CronJob, (ID, "id"), (Schedule, "schedule"), (Command, "command"), (User, "user"),
                  (Enabled, "enabled"), (LastRun, "last_run"), (NextRun, "next_run"),
                  (RunCount, "run_count"))

}  // namespace zelko::svc
