#pragma once

// The kernel log viewer's state, its reads, its drawing and its keys.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apps/sysmon/internal/fetcher.h"
#include "base/time.h"
#include "core/kernel/types.h"
#include "core/svc/proto.h"
#include "desktop/wm/window.h"
#include "hid/input/input.h"

namespace zelko::kernel {
class Kernel;
}

namespace zelko::sysmon::internal {

// How many entries one read asks for.
inline constexpr uint64_t kLogEntries = 500;

// What one read of the kernel log gave: the log's text, or, when `ok` is false, the whole
// line that stands for the failure.
struct logRead {
    bool ok = false;
    std::string text;
    bool operator==(const logRead&) const = default;
};

// Reads the last kLogEntries entries: from `k` itself when it is set (the init process),
// else through svchost's operation 902 on `caller`, else the line that says nothing is wired.
// The service call may block: callers off the drawing path only.
logRead readLog(kernel::Kernel* k, kernel::Handle root, svc::Caller* caller);

// One displayed row of the log: a kernel entry's columns, or the whole line as the message.
struct logRow {
    std::string time, level, subsystem, message;
    bool operator==(const logRow&) const = default;
};
logRow parseLogRow(std::string_view line);

class logViewerApp {
  public:
    using Clock = std::function<base::MonoTime()>;

    // Asks for the first read and waits for it a short while (kFirstRead); a read still
    // running then arrives at a later draw.
    logViewerApp(std::function<logRead()> read, Clock now);

    // Asks for a read on the viewer's task; `last` becomes now.
    void fetch();
    // Takes in a read that has arrived since the last call, if any.
    void absorb();
    // Replaces the lines with a new log text.
    void setLines(std::string_view text);

    // Re-reads when the last read is more than 610 ms old, then draws.
    void draw(wm::Canvas& c);
    void onKey(const input::Event& e);

    std::vector<std::string> lines;
    int scroll = 0;  // lines scrolled back from the tail
    base::MonoTime last{};
    base::MonoTime lastChange{};
    bool answered = false;  // some read has arrived
    Fetcher<logRead> reader;

  private:
    Clock now_;
    uint64_t applied_ = 0;
};

// The Debug window over `app`, which it owns.
std::unique_ptr<wm::Window> newLogViewerWindow(std::shared_ptr<logViewerApp> app);

}  // namespace zelko::sysmon::internal
