#include "core/kernel/kernel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#include "base/fmt.h"

namespace zelko::kernel {

namespace {

// Shared by every kernel instance of the program, so a handle value is never reused.
std::atomic<uint64_t> handleCounter{0};

}  // namespace

namespace internal {
uint64_t exchangeHandleCounterForTest(uint64_t value) {
    return handleCounter.exchange(value);
}
}  // namespace internal

Handle Kernel::nextHandle() {
    uint64_t v = handleCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    if (v > static_cast<uint64_t>(std::numeric_limits<Handle>::max())) return 0;
    return static_cast<Handle>(v);
}

SyscallResult Kernel::fail(Status status) {
    SyscallResult r;
    r.Status = status;
    return r;
}

std::string Version() {
    return base::Sprintf("%d.%d.%d", kVersionMajor, kVersionMinor, kVersionPatch);
}

Kernel::Kernel() : bootTime_(logTime::now()), echo_(&base::Stdout()) {}

Kernel::~Kernel() NO_THREAD_SAFETY_ANALYSIS {
    // Timers first: the timer thread must not fire into objects while they are torn down.
    timers_.reset();
    // Break the cycles the model allows (a process's handle to itself, handles that name
    // their holder through other objects, messages that carry a handle to the endpoint that
    // queues them, ports registered on ports) and flatten the job tree, so that nothing
    // leaks and no chain of objects is destroyed recursively: everything is held until
    // every link is cut.
    std::vector<std::shared_ptr<kernelObject>> cyclic;
    cyclic.reserve(cyclic_.size());
    for (auto& w : cyclic_)
        if (auto o = w.lock()) cyclic.push_back(std::move(o));
    for (auto& o : cyclic) o->dropReferences();
    std::vector<std::shared_ptr<process>> owners = slab_.owners();
    for (auto& [koid, p] : procs_) owners.push_back(p);
    for (auto& p : owners) {
        p->handles.clear();
        p->dropReferences();
    }
    for (auto& [koid, j] : jobs_) {
        j->children.clear();
        j->processes.clear();
    }
}

BootResult Boot() {
    std::unique_ptr<Kernel> k(new Kernel());
    Handle self = 0;
    {
        base::WriterLock lock(k->mu_);
        auto root = std::make_shared<job>("root", std::weak_ptr<job>());
        k->jobs_.emplace(root->getKoid(), root);
        k->rootJob_ = root;

        k->log_ = std::make_shared<klog>(klogCapacity(std::getenv("ZELKO_KLOG_MAX_ENTRIES")));
        k->log_->setBootTime(k->bootTime_);

        k->initHandlers();

        k->log_->log(logLevel::Info, "kernel", "ZelkoKernel booting (capability-based)");
        k->log_->log(logLevel::Info, "kernel", "Capability-based object model initialized");

        auto proc = std::make_shared<process>("root", std::weak_ptr<process>());
        proc->state = ProcessRunning;
        k->procs_.emplace(proc->getKoid(), proc);

        self = k->grantHandle(proc, proc, RightsAll);
        k->grantHandle(proc, k->log_, RightRead | RightWrite);

        k->log_->log(
            logLevel::Info, "kernel",
            base::Sprintf("Root process created (koid=%d, handle=%d)", proc->getKoid(), self));
    }
    return BootResult{std::move(k), self};
}

void Kernel::initHandlers() {
    handlers_.fill(nullptr);
    for (const SyscallEntry& e : CallTable())
        if (e.number >= 0 && e.number < kSyscallSlots) handlers_[e.number] = e.handler;
}

template <typename Lock>
SyscallResult Kernel::dispatch(Handle caller, int64_t number,
                               const SyscallArgs& args) NO_THREAD_SAFETY_ANALYSIS {
    uint64_t slot = static_cast<uint64_t>(number);
    if (slot >= kSyscallSlots || handlers_[slot] == nullptr) return fail(Status::NotSupported);
    try {
        // The hold outlives the lock: a sleeper this call wakes is woken after the lock is
        // released, so it does not wake only to wait for the lock.
        wakeHold wakes;
        // NOTE: the caller is found under the kernel lock, not before it: every writer of
        // the owner index holds that lock, so the index's own lock can be skipped, and the
        // caller cannot lose its handle between the lookup and the call.
        Lock lock(mu_);
        std::shared_ptr<process> proc = slab_.lookupExclusive(caller);
        if (proc == nullptr) return fail(Status::BadHandle);
        return (this->*handlers_[slot])(proc, args);
    } catch (const std::bad_alloc&) {
        return fail(Status::NoMemory);
    } catch (...) {
        // No handler throws anything else; PID 1 must not die if one ever does.
        return fail(Status::InternalError);
    }
}

SyscallResult Kernel::Syscall(Handle caller, int64_t number, const SyscallArgs& args) {
    SyscallResult r = dispatch<base::WriterLock>(caller, number, args);
    if (observed_.load(std::memory_order_relaxed)) observe(caller, number, r.Status);
    return r;
}

SyscallResult Kernel::SyscallRead(Handle caller, int64_t number, const SyscallArgs& args) {
    SyscallResult r = dispatch<base::ReaderLock>(caller, number, args);
    if (observed_.load(std::memory_order_relaxed)) observe(caller, number, r.Status);
    return r;
}

void Kernel::SetSyscallObserver(SyscallObserver observer) {
    base::MutexLock lock(observerMu_);
    observer_ = observer ? std::make_shared<const SyscallObserver>(std::move(observer)) : nullptr;
    observed_.store(observer_ != nullptr, std::memory_order_relaxed);
}

void Kernel::observe(Handle caller, int64_t number, const Status& status) {
    std::shared_ptr<const SyscallObserver> observer;
    {
        base::MutexLock lock(observerMu_);
        observer = observer_;
    }
    // Outside the lock, so the observer may take locks of its own or remove itself.
    if (observer != nullptr) (*observer)(caller, number, status);
}

std::shared_ptr<process> Kernel::slabLookup(Handle h) const {
    return slab_.lookup(h);
}

Koid Kernel::ProcKoid(Handle h) const {
    std::shared_ptr<process> p = slabLookup(h);
    return p != nullptr ? p->getKoid() : 0;
}

Koid Kernel::RootJobKoid() const {
    return rootJob_->getKoid();
}

Handle Kernel::grantHandle(const std::shared_ptr<process>& proc, std::shared_ptr<kernelObject> obj,
                           Rights rights) {
    Handle h = nextHandle();
    if (h == 0) return 0;
    proc->handles.reserve(proc->handles.size() + 1);
    slab_.set(h, proc);
    // Cannot throw now: the room was reserved.
    proc->handles.insert(h, handleEntry{std::move(obj), rights});
    return h;
}

Status Kernel::reserveHandles(const std::shared_ptr<process>& proc, size_t n,
                              std::vector<Handle>& fresh) {
    fresh.clear();
    fresh.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        Handle h = nextHandle();
        if (h == 0) {
            fresh.clear();
            return Status::NoMemory;
        }
        fresh.push_back(h);
    }
    proc->handles.reserve(proc->handles.size() + n);
    size_t recorded = 0;
    try {
        for (; recorded < n; ++recorded) slab_.set(fresh[recorded], proc);
    } catch (...) {
        for (size_t i = 0; i < recorded; ++i) slab_.clear(fresh[i]);
        fresh.clear();
        throw;
    }
    return Status::OK;
}

Status Kernel::grantHandles(const std::shared_ptr<process>& proc, std::vector<handleEntry> entries,
                            std::vector<Handle>& granted) {
    if (Status s = reserveHandles(proc, entries.size(), granted); !s.IsOK()) return s;
    // Cannot throw now: the room was reserved.
    for (size_t i = 0; i < entries.size(); ++i)
        proc->handles.insert(granted[i], std::move(entries[i]));
    return Status::OK;
}

bool Kernel::namesTwice(std::span<const Handle> list) {
    std::vector<Handle> sorted(list.begin(), list.end());
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

void Kernel::trackCyclic(const std::shared_ptr<kernelObject>& obj) {
    if (cyclic_.size() >= cyclicSweepAt_) {
        std::erase_if(cyclic_, [](const std::weak_ptr<kernelObject>& w) { return w.expired(); });
        cyclicSweepAt_ = std::max<size_t>(64, cyclic_.size() * 2);
    }
    cyclic_.push_back(obj);
}

handleEntry Kernel::dropHandle(process& proc, Handle h) {
    handleEntry e = proc.handles.take(h);
    if (e.obj != nullptr) slab_.clear(h);
    return e;
}

void Kernel::logDebug(std::string_view message) {
    if (log_ != nullptr) log_->log(logLevel::Debug, "kernel", message);
}

void Kernel::Klog(std::string_view subsys, std::string_view message) {
    base::WriterLock lock(mu_);
    logTime now = logTime::now();
    log_->logAt(now, logLevel::Info, subsys, message);
    double secs = std::chrono::duration<double>(now.mono - bootTime_.mono).count();
    auto written = echo_->Write(base::Sprintf("  [%7.3f] %-12s %s\n", secs, subsys, message));
    if (!written.ok())
        log_->log(logLevel::Warn, "kernel", "klog echo: " + written.error().Message());
}

void Kernel::SetEchoWriter(base::Writer* writer) {
    base::WriterLock lock(mu_);
    echo_ = writer != nullptr ? writer : &base::Stdout();
}

}  // namespace zelko::kernel
