#pragma once

// The clock calls behind `date -s`, `date --sync` and `sleep`, as function values so that a
// test never sets the machine's clock or waits out a long sleep.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/duration.h"
#include "base/error.h"
#include "base/time.h"

namespace zelko::commands::utils {

// One answer of a network time query.
struct TimeSync {
    std::string server;
    base::Duration offset{0};
    base::Duration delay{0};
    base::Time serverTime;
    int64_t stratum = 0;
    bool stepped = false;  // the system clock was set
    // Why the clock was not set though the offset called for it.
    std::optional<base::Error> stepError;
};

struct ClockHooks {
    // Sets the system clock.
    std::function<base::Result<void>(base::Time)> setSystemTime;
    // Writes the hardware clock, in UTC.
    std::function<base::Result<void>(base::Time)> writeRTC;
    // Asks the time servers (timeout per server, step threshold) and steps the clock when the
    // offset passes the threshold. By default the built-in servers through the time client,
    // stepping with setSystemTime in the process that owns the machine's clock only.
    std::function<base::Result<TimeSync>(base::Duration timeout, base::Duration threshold)> sync;
    // Waits; never more than it is given.
    std::function<void(base::Duration)> sleepFor;
    // Whether this process may set the machine's clocks. Only the init process may, as only
    // it names the host: start-up says so there; anywhere else (a developer's host) the
    // answer is no.
    std::function<bool()> ownsMachineClock;
};

// The hooks in force; SetClockHooks with empty members restores the real calls for those.
ClockHooks CurrentClockHooks();
void SetClockHooks(ClockHooks hooks);

}  // namespace zelko::commands::utils
