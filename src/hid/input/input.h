#pragma once

// Every evdev input device of the machine merged into one bounded queue of events, with
// hot-plug; the pointer state folded from events; the US key maps.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/sync.h"

namespace zelko::input {

// The event types of the kernel's EV_SYN, EV_KEY, EV_REL and EV_ABS, named apart from its
// macros so that this header and <linux/input.h> go together.
inline constexpr uint16_t kEvSyn = 0, kEvKey = 1, kEvRel = 2, kEvAbs = 3;

// One input event without its time stamp.
struct Event {
    uint16_t Type = 0;
    uint16_t Code = 0;
    int32_t Value = 0;
    bool operator==(const Event&) const = default;
};
// The JSON form an event travels in to an isolated application's process.
ZELKO_JSON_FIELDS(Event, (Type, "Type"), (Code, "Code"), (Value, "Value"))

struct DiscoveredDevice {
    std::string Path;
    std::string Name;
    bool Pointer = false;     // relative or absolute axes
    bool TypingKeys = false;  // has KEY_A
};

struct DeviceInfo {
    std::string ID, Name, Kind;
};

// The multiplexer: one read task per device feeding one queue of 256 events.
class Reader {
  public:
    ~Reader();  // closes
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The queue; it is closed by Close, so a consumer's Recv ends then.
    base::Chan<Event>& Events();
    std::vector<std::string> Paths() const;
    std::pair<int, int> AbsMax() const;
    // One line a device (the first eight) on standard output.
    void LogDevices() const;
    // The same lines on `out`; fails as `out` does.
    base::Result<void> LogDevices(base::Writer& out) const;
    std::vector<DeviceInfo> DeviceList() const;
    // Ends every read task and the watcher and closes the queue; a second call does nothing.
    void Close();

  private:
    friend struct ReaderAccess;
    Reader();
    struct State;
    std::unique_ptr<State> st_;
};

// Opens the given devices, or with none the discovered ones (waiting up to 10 s for a
// pointer). Error: "input: no readable /dev/input/event* devices".
[[nodiscard]] base::Result<std::unique_ptr<Reader>> Open(const std::vector<std::string>& paths);

// One row a discovered device, in discovery order.
std::vector<DiscoveredDevice> Discovered();

// A caller-owned pointer position on a screen of MaxX+1 × MaxY+1 pixels.
struct Pointer {
    int X = 0, Y = 0;
    int MaxX = 0, MaxY = 0;
    int AbsMaxX = 0, AbsMaxY = 0;
    bool Left = false, Right = false, Middle = false;

    void Apply(const Event& e);
};

// The character of a key in the US layout: (character, true), or (0, false).
std::pair<char32_t, bool> Rune(uint16_t code, bool shift);
std::pair<char32_t, bool> RuneWithCaps(uint16_t code, bool shift, bool capsLock);

}  // namespace zelko::input
