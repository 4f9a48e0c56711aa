#pragma once

// The compositor's record of one isolated instance (a client) and the process-wide table
// that holds the clients: what launch, adoption, close, kill and the process table share.
//
// Lock order: the table lock and a client lock are never held together; a client lock comes
// before the child record's own locks and is never held across a call to the child.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fmt.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/broker.h"
#include "core/svc/child.h"
#include "core/svc/proto.h"
#include "desktop/appiso/app.h"
#include "desktop/appiso/surface.h"
#include "platform/appmanifest/manifest.h"

namespace zelko::appiso {

inline constexpr size_t kQueueCap = 256;

// One statistics sample of a client's process; `at` is empty before the first.
struct procSample {
    std::optional<std::chrono::steady_clock::time_point> at;
    uint64_t ticks = 0;
    uint32_t frames = 0;
};

// The rates between two samples: processor percent of one processor and frames per second.
struct procRates {
    double cpu = 0;
    double fps = 0;
};

// One isolated instance known to this process. Shared by the table, its proxy window's
// callbacks and the tasks that close it or wait for it; the pump task is its own and is
// joined when the client goes.
class client {
  public:
    client(appmanifest::Manifest mf, svc::Caller* caller, int screenW, int screenH);
    ~client();
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    const appmanifest::Manifest mf;
    svc::Caller* const caller;  // may be null; outlives every client
    const int screenW, screenH;
    // Set once when the client joins the table, before anyone else sees it.
    std::string inst;

    base::Mutex mu;
    std::unique_ptr<Surface> surf GUARDED_BY(mu);
    std::unique_ptr<Surface> pending GUARDED_BY(mu);
    uint32_t gen GUARDED_BY(mu) = 0;
    uint32_t framesBase GUARDED_BY(mu) = 0;
    // Shared with the child record's start hook, which names each new process to it.
    std::shared_ptr<svc::Broker> broker GUARDED_BY(mu);
    // Shared with the tasks that call the child, so that a call in flight outlives a close.
    std::shared_ptr<svc::RemoteSvc> child GUARDED_BY(mu);
    bool closed GUARDED_BY(mu) = false;
    uint64_t dropped GUARDED_BY(mu) = 0;
    procSample last GUARDED_BY(mu);
    procRates lastRates GUARDED_BY(mu);
    bool hasRates GUARDED_BY(mu) = false;

    base::Chan<svc::Msg> q{kQueueCap};
    base::CancelToken done;
    // What the child said after the last input it handled: its window takes Esc itself.
    std::atomic<bool> wantsEscape{false};

    std::shared_ptr<svc::RemoteSvc> childRecord() EXCLUDES(mu);
    // The rates to report for a poll at `now` of the process `pid` showing `frames`.
    procRates sampleRates(pid_t pid, uint32_t frames, std::chrono::steady_clock::time_point now)
        EXCLUDES(mu);
    // Starts the pump task (once).
    void startPump();
    // Stops the pump task and waits for it: done, the queue closed.
    void stopPump();

  private:
    void pump(std::shared_ptr<svc::RemoteSvc> child);
    base::Task pumpTask_;
};

namespace internal {

// Every log line of the package goes here: "appmanifest: " + text + "\n" on standard error,
// or to the sink a test set.
void logLine(std::string_view text);
template <typename... Args>
void logf(std::string_view format, const Args&... args) {
    logLine(base::Sprintf(format, args...));
}
// Sends the log lines (without prefix and newline) to `sink` instead; empty restores
// standard error.
void SetLogSink(std::function<void(std::string_view)> sink);

// All clients of all services, in no fixed order, taken under the table lock.
std::vector<std::shared_ptr<client>> snapshot();

// The rates between two samples; none when `prev` has no time or less than 250 ms passed.
std::optional<procRates> rates(const procSample& prev, const procSample& next);
// Resident KiB from a statm file, processor ticks (utime + stime) from a stat file; 0 on
// any failure.
int64_t readRSSKBFrom(const std::string& statm);
uint64_t readCPUTicksFrom(const std::string& stat);
int64_t readRSSKB(pid_t pid);
uint64_t readCPUTicks(pid_t pid);
// Processes as polled at `now`.
std::vector<ProcInfo> processesAt(std::chrono::steady_clock::time_point now);

// The broker's grants of an app's capabilities: a "directory" capability from "fshost" grants
// its Path, read-only for Mode "ro", read-write for "rw" or none (any other mode grants
// nothing); a capability of "svchost" grants the operations hostOpsOf names; every other
// capability grants the service other than the compositor that it comes from, in full unless
// it is read-only.
svc::Grants grantsFor(const std::vector<svc::Capability>& use);
// The operations of "svchost" that the capability `name` needs: "zelko.ui.shell.Exec" a
// desktop shell session's line, login and logout, "zelko.kernel.DebugLog" the kernel log;
// none for any other name.
std::vector<uint32_t> hostOpsOf(std::string_view name);
// What an app's broker calls through in place of `up`: the same caller, except that a shell
// line for PID 1's service host always runs in a desktop shell session, the app's own when it
// names one, else the one of the person logged in at this screen (none: the host refuses).
// An app's process never holds the screen's session, and never reaches PID 1's console
// shell. One per upstream caller, living as long as the process; null for null.
svc::Caller* screenSessionCaller(svc::Caller* up);

// Forgets every client as a compositor that ends without StopAll would: the children keep
// running and their surface files stay, so that a later Adopt finds them, for as long as the
// caller keeps what is returned (dropping it kills the children and deletes the files that
// are still theirs). For tests.
std::shared_ptr<void> forgetAll();

}  // namespace internal

}  // namespace zelko::appiso
