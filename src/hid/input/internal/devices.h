#pragma once

// The machinery behind Open and Discovered, open to this package's tests: where devices are
// looked for and how long the waits last, the readers of the procfs and sysfs texts, and the
// ranking of what discovery finds.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "hid/input/input.h"

namespace zelko::input {

namespace internal {

// Where devices are looked for and how long the waits last. The defaults are the machine's;
// tests point the roots at a tree of their own and shorten the waits.
struct Settings {
    std::string ProcDevices = "/proc/bus/input/devices";
    std::string SysClassInput = "/sys/class/input";
    std::string DevInput = "/dev/input";
    // Open without paths looks for a pointer every PointerPoll until PointerWait has passed.
    base::Duration PointerWait = std::chrono::seconds(10);
    base::Duration PointerPoll = std::chrono::milliseconds(100);
    // The hot-plug watcher looks every HotplugFast for HotplugFastFor after it starts, then
    // every HotplugSlow.
    base::Duration HotplugFast = std::chrono::milliseconds(300);
    base::Duration HotplugFastFor = std::chrono::seconds(30);
    base::Duration HotplugSlow = std::chrono::seconds(3);
};

// Which kinds of event a device reports, from its sysfs capability files.
struct Caps {
    bool Rel = false;
    bool Abs = false;
    bool Key = false;
    bool operator==(const Caps&) const = default;
};

// A device that discovery found, with what sysfs says of it.
struct Found {
    std::string Path;
    std::string Name;
    Caps Has;
};

// The device paths ("<devRoot>/eventN") of the records of /proc/bus/input/devices that
// report keys, relative or absolute axes, or have a mouse or keyboard handler; sorted.
std::vector<std::string> ParseHandlersFromProc(std::string_view text, std::string_view devRoot);

// Whether bit `bit` is set in a sysfs key bitmap: hexadecimal 64-bit words separated by
// white space, most significant first. False for an empty bitmap, a bit beyond it or a word
// that is not hexadecimal.
bool KeyBitSet(std::string_view bitmap, uint64_t bit);

// The device's name from sysfs, trimmed; empty when it cannot be read.
std::string DeviceName(const Settings& s, std::string_view path);
// The device's capabilities from sysfs: a capability file that can be read and does not
// hold exactly "0" (an empty one included) means present.
Caps DeviceCaps(const Settings& s, std::string_view path);
// Whether the device has KEY_A.
bool HasTypingKeys(const Settings& s, std::string_view path);
// The maxima of the device's ABS_X and ABS_Y axes; 0 for an axis that cannot be asked or
// has a negative maximum.
std::pair<int, int> AbsRange(const std::string& path);

// The devices of the machine, tablets and other absolute pointers first, then relative
// pointers, keyboards and the rest.
std::vector<Found> Discover(const Settings& s);
// Discovery repeated until it finds a relative or absolute pointer, for at most `timeout`;
// empty when none appeared in time.
std::vector<Found> WaitForPointer(const Settings& s, base::Duration timeout);

// The period of the hot-plug watcher's next round, `elapsed` after it started.
base::Duration HotplugPeriod(const Settings& s, base::Duration elapsed);

// Open and Discovered with the given settings.
[[nodiscard]] base::Result<std::unique_ptr<Reader>> Open(const std::vector<std::string>& paths,
                                                         const Settings& s);
std::vector<DiscoveredDevice> Discovered(const Settings& s);

}  // namespace internal

// What the package's own code and tests reach inside a Reader.
struct ReaderAccess {
    static base::Result<std::unique_ptr<Reader>> Open(const std::vector<std::string>& paths,
                                                      const internal::Settings& s);
    // How many read tasks have not ended yet.
    static size_t RunningReads(const Reader& r);
    // Whether the hot-plug watcher has not ended yet.
    static bool WatcherRunning(const Reader& r);
};

}  // namespace zelko::input
