#include "core/kernel/object.h"

#include <atomic>
#include <new>
#include <utility>

namespace zelko::kernel {

namespace {
// Shared by every kernel instance of the program, so a koid is never reused.
std::atomic<uint64_t> koidCounter{0};
}  // namespace

Koid nextKoid() {
    return koidCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

kernelObject::kernelObject(ObjectType type, std::string name)
    : koid_(nextKoid()), type_(type), name_(std::move(name)) {}

void kernelObject::addWaiter(std::shared_ptr<packetSink> port, uint64_t key, uint32_t signals) {
    base::MutexLock lock(mu_);
    waiters_.push_back(asyncWaiter{std::move(port), key, signals});
}

void kernelObject::fireSignals(uint32_t signals) noexcept {
    std::vector<asyncWaiter> waiters;
    try {
        base::MutexLock lock(mu_);
        if (waiters_.empty()) return;
        waiters = waiters_;
    } catch (const std::bad_alloc&) {
        return;
    }
    // NOTE: the port's own lock is taken here, never under the header's mutex.
    for (const asyncWaiter& w : waiters) {
        if ((w.signals & signals) == 0 || w.port == nullptr) continue;
        portPacket packet;
        packet.Key = w.key;
        packet.Type = signals;
        w.port->queueNoFail(packet);
    }
}

void kernelObject::dropReferences() {
    std::vector<asyncWaiter> gone;
    base::MutexLock lock(mu_);
    gone.swap(waiters_);
}

}  // namespace zelko::kernel
