#pragma once

// The calls a session's commands make into the machine that start-up or a test may replace:
// the clocks behind date and sleep, what device-id knows of the machine, what selftest
// looks at, and the radios behind wifi, conn and bt. Each shell holds its own; an empty
// member means the real call.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/time.h"

namespace zelko::wifi {
struct Platform;  // net/wifiblue/ui/wifi.h
}  // namespace zelko::wifi

namespace zelko::commands {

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

// The clock calls behind `date -s`, `date --sync` and `sleep`, so that a test never sets the
// machine's clock or waits out a long sleep.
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

struct MachineIdentity {
    std::string machineID;  // "" when nothing is known
    std::string label;      // the device name
};

// What start-up knows of this process that device-id shows: the boot profile and the
// machine's fingerprint. Unset, a development host with nothing known of its machine.
struct IdentityHooks {
    int profile = 0;  // 0 development host, 1 live USB, 2 installed disk; others exist
    std::function<MachineIdentity()> fingerprint;
};

// One input event device.
struct InputDevice {
    std::string path;  // "/dev/input/event3"
    std::string name;
    bool pointer = false;     // reports relative or absolute axes
    bool typingKeys = false;  // has letter keys
};

// What the selftest command looks at that a test may move: the input devices found and the
// mount table.
struct SelfTestHooks {
    // The input devices; unset: those under /sys/class/input.
    std::function<std::vector<InputDevice>()> inputs;
    // The mount table the data partition is looked up in (tests move it).
    std::string mountsFile = "/proc/self/mounts";
};

// The hooks of one session.
struct CommandHooks {
    ClockHooks clock;
    IdentityHooks identity;
    SelfTestHooks selfTest;
    // The radios; null: the machine's own.
    std::shared_ptr<const wifi::Platform> wifi;
};

}  // namespace zelko::commands
