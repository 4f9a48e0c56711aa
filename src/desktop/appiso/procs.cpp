// The process table of isolated instances: one row per client with its process's memory,
// processor share and frame rate, read from /proc and computed between two polls.
//
// The table lock is held only for the snapshot, a client lock only for its surface fields or
// its sample, and /proc is read outside every lock.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/proc.h"
#include "base/strconv.h"
#include "desktop/appiso/client.h"

namespace zelko::appiso {

namespace {

constexpr double kTicksPerSecond = 100;
constexpr double kMinRateSpan = 0.25;  // seconds
constexpr int64_t kPageKB = 4;

std::string procFile(pid_t pid, std::string_view name) {
    return "/proc/" + std::to_string(pid) + "/" + std::string(name);
}

}  // namespace

procRates client::sampleRates(pid_t pid, uint32_t frames,
                              std::chrono::steady_clock::time_point now) {
    const procSample sample{now, internal::readCPUTicks(pid), frames};
    base::MutexLock lock(mu);
    if (auto r = internal::rates(last, sample)) {
        last = sample;
        lastRates = *r;
        hasRates = true;
        return *r;
    }
    if (!last.at) last = sample;
    return hasRates ? lastRates : procRates{};
}

std::vector<ProcInfo> Processes() {
    return internal::processesAt(std::chrono::steady_clock::now());
}

namespace internal {

std::optional<procRates> rates(const procSample& prev, const procSample& next) {
    if (!prev.at || !next.at) return std::nullopt;
    const double dt = std::chrono::duration<double>(*next.at - *prev.at).count();
    if (dt < kMinRateSpan) return std::nullopt;
    procRates r;
    if (next.ticks >= prev.ticks)
        r.cpu = double(next.ticks - prev.ticks) / kTicksPerSecond / dt * 100;
    if (next.frames >= prev.frames) r.fps = double(next.frames - prev.frames) / dt;
    return r;
}

int64_t readRSSKBFrom(const std::string& statm) {
    auto text = base::ReadFile(statm);
    if (!text.ok()) return 0;
    const std::vector<std::string> f = base::strconv::Fields(*text);
    if (f.size() < 2) return 0;
    auto pages = base::strconv::ParseUint(f[1]);
    if (!pages.ok() || *pages > uint64_t(INT64_MAX) / kPageKB) return 0;
    return int64_t(*pages) * kPageKB;
}

uint64_t readCPUTicksFrom(const std::string& stat) {
    auto text = base::ReadFile(stat);
    if (!text.ok()) return 0;
    // The fields after the command name, the state first: utime and stime are the 12th and
    // 13th.
    const std::vector<std::string> f = base::ProcStatFields(*text);
    if (f.size() <= 12) return 0;
    auto utime = base::strconv::ParseUint(f[11]), stime = base::strconv::ParseUint(f[12]);
    if (!utime.ok() || !stime.ok()) return 0;
    return *utime + *stime;
}

int64_t readRSSKB(pid_t pid) {
    return pid <= 0 ? 0 : readRSSKBFrom(procFile(pid, "statm"));
}

uint64_t readCPUTicks(pid_t pid) {
    return pid <= 0 ? 0 : readCPUTicksFrom(procFile(pid, "stat"));
}

std::vector<ProcInfo> processesAt(std::chrono::steady_clock::time_point now) {
    std::vector<ProcInfo> rows;
    for (const auto& c : snapshot()) {
        ProcInfo row;
        row.Instance = c->inst;
        row.App = c->mf.Name;
        if (std::shared_ptr<svc::RemoteSvc> child = c->childRecord()) {
            row.PID = child->PID();
            row.Restarts = child->Restarts();
            row.Alive = child->Alive();
        }
        {
            base::MutexLock lock(c->mu);
            if (c->surf) {
                row.Frames = (c->surf->Seq() >> 1) + c->framesBase;
                row.Surface = c->surf->Path();
                row.SurfaceKB = int64_t(c->surf->Bytes() / 1024);
            }
        }
        const pid_t pid = pid_t(row.PID);
        row.RSSKB = readRSSKB(pid);
        const procRates r = c->sampleRates(pid, row.Frames, now);
        row.CPUPct = r.cpu;
        row.FPS = r.fps;
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(),
              [](const ProcInfo& a, const ProcInfo& b) { return a.Instance < b.Instance; });
    return rows;
}

}  // namespace internal

}  // namespace zelko::appiso
