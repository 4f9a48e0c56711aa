// The time-sync task of the init process: a first series of tries against the time servers,
// the hardware clock written after a success, then a new sync every day.

#include <chrono>

#include "base/fmt.h"
#include "base/time.h"
#include "core/system/internal.h"
#include "net/ntp/ntp.h"

namespace zelko::system::internal {

namespace {

constexpr base::Duration kSyncTimeout = std::chrono::seconds(5);
constexpr base::Duration kStepThreshold = std::chrono::seconds(2);

}  // namespace

// The sign is dropped before rounding and only picks the word, so -1.6 s gives two seconds "ahead"
// and +1.6 s two seconds "behind". Ties round to the even second, and a zero offset reads as
// "behind".
std::string offsetText(base::Duration offset) {
    const base::Duration whole = std::chrono::round<std::chrono::seconds>(
        offset < base::Duration::zero() ? -offset : offset);
    return base::FormatDuration(whole) + (offset < base::Duration::zero() ? " ahead" : " behind");
}

std::optional<ntp::SyncResult> syncWithRetries(const timeSync& ts) {
    // This first text is reported only if no try runs at all; each failed try replaces it, so the
    // closing log line carries the last error.
    base::Error last = base::Error::New("ntp: no servers configured");
    for (base::Duration delay : kTimeSyncDelays) {
        // A zero delay tries at once. A false wait means stop was requested, which ends the series
        // without the "no time server" line.
        if (delay > base::Duration::zero() && !ts.wait(delay)) return std::nullopt;
        auto r = ts.sync();
        if (!r.ok()) {
            last = std::move(r).error();
            continue;
        }
        const ntp::Answer& a = r->Answer;
        if (r->Stepped) {
            ts.log(base::Sprintf("timesync: clock was %s — stepped to %s (%s, stratum %d)",
                                 offsetText(a.Offset),
                                 base::Format(a.Time, base::LocalZone(), "2006-01-02 15:04:05 MST"),
                                 a.Server, a.Stratum));
        } else {
            ts.log(base::Sprintf(
                "timesync: clock already correct (%s off, %s)",
                base::FormatDuration(std::chrono::round<std::chrono::milliseconds>(a.Offset)),
                a.Server));
        }
        // `a` refers into `r`, so the result is moved out only after the log lines have used it.
        return std::move(r).value();
    }
    ts.log("timesync: no time server reachable, keeping the hardware clock: " + last.Message());
    return std::nullopt;
}

void runTimeSync(const timeSync& ts) {
    const std::optional<ntp::SyncResult> first = syncWithRetries(ts);
    if (!first) return;
    // Written even when the clock was not stepped. A failure is only logged, and the daily syncs
    // still follow.
    if (auto w = ts.writeRTC(first->Answer.Time); !w.ok())
        ts.log("timesync: system clock set, but hardware clock unchanged: " + w.error().Message());
    while (ts.wait(kResyncEvery)) {
        auto r = ts.sync();
        // A failed or stepless pass logs nothing and leaves the hardware clock alone until the
        // next wait ends.
        if (!r.ok() || !r->Stepped) continue;
        ts.log(base::Sprintf("timesync: re-stepped %s from %s", offsetText(r->Answer.Offset),
                             r->Answer.Server));
        (void)ts.writeRTC(r->Answer.Time);
    }
}

timeSync machineTimeSync(std::function<void(std::string_view)> log, base::CancelToken& stop) {
    timeSync ts;
    ts.sync = [] { return ntp::Sync({}, kSyncTimeout, kStepThreshold, ntp::SystemClock()); };
    ts.writeRTC = [](base::Time t) { return ntp::WriteRTC(t); };
    // The result is inverted because the loops above go on while wait is true. `stop` is captured
    // by reference, so the token must outlive the returned object.
    ts.wait = [&stop](base::Duration d) { return !stop.WaitFor(d); };
    ts.log = std::move(log);
    return ts;
}

}  // namespace zelko::system::internal
