// The diagnostics lines, the kernel summary with its snapshot, and the facts the desktop
// records for the package.

#include <algorithm>
#include <utility>

#include "apps/sysmon/internal/diag.h"
#include "apps/sysmon/sysmon.h"
#include "base/fmt.h"
#include "base/thread_annotations.h"
#include "core/kernel/call_numbers.h"
#include "core/kernel/kernel.h"
#include "core/svc/svchost/ops.h"
#include "desktop/deskenv/deskenv.h"

namespace zelko::sysmon {

namespace {

// The version the diagnostics give the kernel model, beside its code name.
constexpr std::string_view kModelVersion = "4.2.1";

struct facts {
    base::Mutex mu;
    internal::hostFacts host GUARDED_BY(mu);
};

// The record is built on first use and never deleted, so a thread still reading it while the
// process exits finds it alive.
facts& F() {
    static facts* f = new facts;
    return *f;
}

}  // namespace

void SetKernel(kernel::Kernel* k, kernel::Handle root) {
    base::MutexLock lock(F().mu);
    F().host.k = k;
    // With no kernel the root is forced to 0, so a stale handle never stays beside a null pointer.
    F().host.root = k != nullptr ? root : 0;
}

void SetDisplay(std::vector<radere::InputDeviceInfo> devices, std::string backend) {
    base::MutexLock lock(F().mu);
    F().host.devices = std::move(devices);
    F().host.backend = std::move(backend);
}

namespace internal {

// The return value is copied before the lock is released. Callers then hold their own devices and
// backend, while `k` still points at the shared kernel.
hostFacts Host() {
    base::MutexLock lock(F().mu);
    return F().host;
}

// Values meet fields by position and all five are strings, so swapping two calls would compile and
// mislabel the lines.
diagSources readDiagSources() {
    return diagSources{deskenv::UnameRelease(), deskenv::Uptime(), deskenv::Mem(),
                       deskenv::CPUModel(), deskenv::PrimaryNet()};
}

std::vector<std::string> diagLinesOf(const diagSources& src) {
    std::vector<std::string> lines;
    lines.push_back("OS      Zelko · ZelkoKernel");
    lines.push_back(base::Sprintf("%-8s%s %s", "Kernel", kernel::kCodename, kModelVersion));
    if (!src.release.empty()) lines.push_back("Linux   " + src.release);
    if (!src.uptime.empty()) lines.push_back("Uptime  " + src.uptime);
    if (!src.mem.empty()) lines.push_back("Memory  " + src.mem);
    if (!src.cpu.empty()) lines.push_back("CPU     " + src.cpu);
    lines.push_back("Network " + src.net);
    return lines;
}

std::vector<std::string> diagLines() {
    return diagLinesOf(readDiagSources());
}

std::vector<std::string> kernelObjLinesOf(const kernel::KernelSnapshot& snap, int width) {
    std::vector<std::string> lines;
    lines.push_back(base::Sprintf("Kernel Objects  %d live", snap.Objects));

    // The map keeps its type names in byte order.
    std::string open;
    // Tells a line being filled from none yet, so an empty ByType adds no blank line.
    bool isOpen = false;
    for (const auto& [type, count] : snap.ByType) {
        std::string piece = base::Sprintf("%s %d", type, count);
        // A negative width is clamped to 0 before the cast, as it would otherwise turn into a huge
        // size and put every type on one line. The 3 stands for the separator about to be added.
        if (isOpen && open.size() + piece.size() + 3 <= static_cast<size_t>(std::max(width, 0))) {
            open += " · " + piece;
            continue;
        }
        if (isOpen) lines.push_back(std::move(open));
        open = std::move(piece);
        isOpen = true;
    }
    if (isOpen) lines.push_back(std::move(open));

    // Pointers into `snap` are sorted instead of the records, which leaves the const snapshot
    // untouched and copies no process.
    std::vector<const kernel::ProcessSnapshot*> procs;
    procs.reserve(snap.Processes.size());
    for (const kernel::ProcessSnapshot& p : snap.Processes) procs.push_back(&p);
    // Capped by the process count, because partial_sort's middle must not pass the end. Processes
    // with equal handle counts come out in no set order.
    const size_t shown = std::min<size_t>(procs.size(), 4);
    std::partial_sort(
        procs.begin(), procs.begin() + static_cast<std::ptrdiff_t>(shown), procs.end(),
        [](const auto* a, const auto* b) { return a->Info.Handles > b->Info.Handles; });
    for (size_t i = 0; i < shown; i++) {
        const kernel::ProcessInfo& info = procs[i]->Info;
        lines.push_back(deskenv::TruncHard(
            base::Sprintf("%-14s %2dh %2dt", info.Name, info.Handles, info.Threads), width));
    }
    return lines;
}

std::optional<kernel::KernelSnapshot> fetchKernelSnapshot(kernel::Kernel* k, kernel::Handle root,
                                                          svc::Caller* caller) {
    if (k != nullptr) {
        kernel::SyscallResult r = k->SyscallRead(root, kernel::kSysObjectSnapshot, {});
        // A failed read ends here with nothing: once `k` is set, the service is not tried as a
        // fallback.
        if (!r.Status.IsOK() || r.Snap == nullptr) return std::nullopt;
        return *r.Snap;
    }
    if (caller == nullptr) return std::nullopt;
    auto snap = svc::callFor<kernel::KernelSnapshot>(*caller, "svchost",
                                                     svc::request(svc::ops::svchost::kSnapshot));
    if (!snap.ok()) return std::nullopt;
    return std::move(snap).release_value();
}

}  // namespace internal

}  // namespace zelko::sysmon
