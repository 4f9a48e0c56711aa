#pragma once

// The Disks window's record and the steps that work on it, shared by the window and the
// tests.
//
// Threads: the window manager's callbacks (keys, clicks, refresh, the redraw query and the
// buffered window's draw), scan tasks and verify tasks all reach disksApp; every field below
// `mu` is read and written under it. Listing and checking run outside the lock, so a slow
// disk never holds up a draw. The tasks are owned by taskSet, which the window holds and the
// tasks do not, so closing the window never waits for a disk.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"
#include "storage/blockdev/device.h"
#include "storage/blockdev/inspect.h"

namespace zelko::diskapp::internal {

using framebuffer::Color;

inline constexpr Color kBackground = 0xFF0B1118;
inline constexpr Color kBand = 0xFF151F2C;
inline constexpr Color kSelected = 0xFF243A56;
inline constexpr Color kTitle = 0xFFD8E2F0;  // also unmounted partitions, plain report lines
inline constexpr Color kDim = 0xFF748498;
inline constexpr Color kDisk = 0xFF5A9FD4;     // disk rows; usage 75-89 %
inline constexpr Color kGood = 0xFF5FB87A;     // mounted, clean, healthy; usage below 75 %
inline constexpr Color kDamaged = 0xFFE06D6D;  // damaged tables, errors; usage from 90 %
inline constexpr Color kBarBack = 0xFF1C2633;

inline constexpr int kListTop = 44;
inline constexpr int kRowH = 14;

inline constexpr std::string_view kReadOnlyNote =
    "verifying reads only — Zelko never repairs a filesystem behind your back";
inline constexpr std::string_view kNoDisks = "no disks reported by the kernel";
inline constexpr std::string_view kListing = "reading the disk list…";

// The two block-layer operations the window calls; both only read. Tests script them.
struct backend {
    std::function<base::Result<std::vector<blockdev::Device>>()> list;
    std::function<base::Result<blockdev::CheckResult>(const std::string& path)> check;
};
// blockdev::List and blockdev::Check of this machine.
backend machineBackend();

// A byte count: "%.1fT" from 2^40, "%.1fG" from 2^30, whole MiB as "%dM" from 2^20, "%dB"
// below 1024, else whole KiB as "%dK".
std::string diskHuman(uint64_t bytes);

// How a report line is coloured.
enum class tone { plain, good, bad, dim };

struct reportLine {
    std::string text;
    diskapp::internal::tone tone = tone::plain;
};

// The colour the report gives a line by its words: "✗", "DAMAGED" or "PROBLEM" bad; else
// "clean" or "healthy" good; else dim for the checkers' "– not checked" lines; else plain.
tone lineTone(std::string_view line);

// The report of checking `path`. With onlyPart above 0 only the target of that partition
// number is kept: an image's partitions share the image's path, and checking that path checks
// every one of them. The report ends in a verdict line, so that a clean verify reads as
// success and a failed one as failure; a path that cannot be opened gives its one error line.
std::vector<reportLine> verifyLines(const backend& be, const std::string& path, int onlyPart = 0);

// The selected row's detail line: a partition's path, type, UUIDs and first LBA, or a
// device's path, disk GUID and table problem.
std::string diskDetail(const blockdev::Device& dev);
std::string diskDetail(const blockdev::Part& part);

// The text of a device row and of a partition row (last: the device's last partition).
std::string deviceRowText(const blockdev::Device& dev);
std::string partRowText(const blockdev::Part& part, bool last);
// The usage bar's percent of a partition row, or nothing when it gets no bar.
std::optional<uint64_t> partUsagePct(const blockdev::Part& part);

// The bar's fill colour for a percent already held within 0..100.
Color usageColor(uint64_t pct);
// A usage bar: the background, then the filled share (percent held within 0..100).
void drawUsageBar(wm::Canvas& c, int x, int y, int w, int h, uint64_t percent);

struct diskRow {
    int dev = 0;
    int part = -1;  // -1 for the device row
    bool isPart = false;
};

// What a key asks the window to start.
enum class action { none, scan, verify };

// What a verify checks, fixed when it starts.
struct verifyTarget {
    std::string path;
    std::string name;
    int onlyPart = 0;  // see verifyLines
};

struct disksApp {
    explicit disksApp(backend be) : be(std::move(be)) {}
    disksApp(const disksApp&) = delete;
    disksApp& operator=(const disksApp&) = delete;

    const backend be;

    mutable base::Mutex mu;
    std::vector<blockdev::Device> devs GUARDED_BY(mu);
    std::string err GUARDED_BY(mu);
    std::string msg GUARDED_BY(mu);
    std::vector<diskRow> rows GUARDED_BY(mu);
    int sel GUARDED_BY(mu) = 0;
    bool dirty GUARDED_BY(mu) = true;
    // Open exactly while it holds a list, an empty one included.
    std::optional<std::vector<reportLine>> report GUARDED_BY(mu);
    std::string reportTitle GUARDED_BY(mu);
    int reportTop GUARDED_BY(mu) = 0;
    bool busy GUARDED_BY(mu) = false;
    int scans GUARDED_BY(mu) = 0;        // scans started and not yet stored
    bool listed GUARDED_BY(mu) = false;  // some scan has stored its result
    int drawnH GUARDED_BY(mu) = 0;       // the height of the last draw, for clicks

    // Lists the devices without the lock and stores them under it. Ends a scan counted by
    // scanStarted.
    void scan() EXCLUDES(mu);
    void scanStarted() EXCLUDES(mu);
    // Picks the selected row's target and marks the window busy; nothing while a verify runs
    // or when the selection names nothing.
    std::optional<verifyTarget> beginVerify() EXCLUDES(mu);
    // Checks the target without the lock, then opens the report.
    void finishVerify(const verifyTarget& t) EXCLUDES(mu);
    // A verify whose task could not start: the window is no longer busy and says why.
    void verifyNotStarted(const std::string& why) EXCLUDES(mu);

    bool takeDirty() EXCLUDES(mu);
    void move(int delta) EXCLUDES(mu);
    void selectRow(int row) EXCLUDES(mu);
    // The verify report is open (Esc closes it).
    bool reportOpen() EXCLUDES(mu);
    void closeReport() EXCLUDES(mu);
    // Acts on a press or repeat; gives what is to be started on a task.
    action key(const input::Event& ev) EXCLUDES(mu);
    void click(int x, int y) EXCLUDES(mu);
    void draw(wm::Canvas& c) EXCLUDES(mu);
};

// The tasks a window started. Dropping the set hands them to the reaper: they finish and
// store their result, and nobody waits for them.
class taskSet {
  public:
    taskSet() = default;
    taskSet(const taskSet&) = delete;
    taskSet& operator=(const taskSet&) = delete;
    ~taskSet();

    base::Result<void> start(std::string name, std::function<void()> body) EXCLUDES(mu_);
    // Waits for every task started so far (tests).
    void joinAll() EXCLUDES(mu_);

  private:
    base::Mutex mu_;
    std::vector<base::Task> tasks_ GUARDED_BY(mu_);
};

// Starts a scan or a verify of `app` on a task of `tasks`.
void startScan(const std::shared_ptr<disksApp>& app, taskSet& tasks);
void startVerify(const std::shared_ptr<disksApp>& app, taskSet& tasks);

struct builtDisks {
    std::shared_ptr<disksApp> app;
    std::shared_ptr<taskSet> tasks;
    std::unique_ptr<wm::Window> window;
};

// The window over `be`; its first scan is already running on a task.
builtDisks buildDisks(backend be);

}  // namespace zelko::diskapp::internal
