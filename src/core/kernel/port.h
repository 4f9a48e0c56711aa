#pragma once

// The port: a fixed ring of packets with a lock of its own, because packets arrive both from
// calls under the kernel lock and from timer tasks outside it; the only kernel object a caller
// can sleep on. Sleepers wait on a futex word of the port's (no mutex to take back on waking).
//
// Lock order: the kernel lock, then an object header's mutex or a port's lock, never both of
// the last two at once (fireSignals lets go of the header before it queues).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/thread_annotations.h"
#include "core/kernel/object.h"
#include "core/kernel/ring.h"

namespace zelko::kernel {

class port final : public kernelObject,
                   public packetSink,
                   public std::enable_shared_from_this<port> {
  public:
    static constexpr ObjectType kType = ObjectType::Port;
    static constexpr size_t kCapacity = 4096;
    using clock = std::chrono::steady_clock;

    explicit port(std::string name) : kernelObject(kType, std::move(name)) {}

    // Queues a packet and wakes one sleeper: -2 when closed, -5 when 4096 packets wait.
    Status queue(const portPacket& packet) EXCLUDES(qmu_);
    // Queues a packet when there is room, else drops it; closed or not. Wakes one sleeper
    // in both cases.
    void queueNoFail(const portPacket& packet) noexcept override EXCLUDES(qmu_);
    // Takes the oldest packet: -13 when there is none.
    Status wait(portPacket& out) EXCLUDES(qmu_);
    // Sleeps until a packet is there and takes it: -2 once closed and empty, -11 when the
    // deadline (none: no limit) passes first. Spins for a short while before it sleeps: a
    // reply that comes within it costs no wake-up on either side.
    Status waitBlocking(std::optional<clock::time_point> deadline, portPacket& out) EXCLUDES(qmu_);
    // Sets the closed flag and wakes every sleeper; queued packets can still be taken.
    void close() EXCLUDES(qmu_);

    // 0x01 while a packet waits.
    uint32_t objectSignals() const override EXCLUDES(qmu_);

    // How long a blocking wait spins before it sleeps, unless SetSpin changed it.
    static constexpr std::chrono::microseconds kSpin{50};
    // Sets the spin of every port's blocking wait (0: sleep at once), so that a measurement
    // can compare a wait that sleeps at once with one that spins.
    static void SetSpin(std::chrono::microseconds d);

  private:
    friend class wakeHold;

    Status takeLocked(portPacket& out) REQUIRES(qmu_);
    // Spins until a packet or the close may be there, the spin time is up or the deadline
    // has passed.
    void spin(std::optional<clock::time_point> deadline) const EXCLUDES(qmu_);
    // Wakes one sleeper, if any, now or at the end of the thread's wakeHold.
    void wakeOne() noexcept EXCLUDES(qmu_);
    // Wakes up to `n` of the threads asleep on wakeWord_.
    void wakeNow(int n) noexcept;

    mutable base::Mutex qmu_;
    fixedRing<portPacket, kCapacity> ring_ GUARDED_BY(qmu_);
    bool closed_ GUARDED_BY(qmu_) = false;
    // Packets queued plus one once closed, kept beside the ring so that spinning takes no
    // lock; changed only under qmu_.
    std::atomic<size_t> ready_{0};
    // Bumped under qmu_ at every queue and at the close: a sleeper sleeps only while it still
    // holds the value it read beside an empty ring.
    std::atomic<uint32_t> wakeWord_{0};
    // Threads that found the ring empty and have not yet left their sleep; counted under
    // qmu_, so a queuer that finds none owes nobody a wake-up.
    std::atomic<uint32_t> sleepers_{0};
};

// Holds back, for its scope, the wake-ups of port sleepers that the calling thread's queueing
// causes, and gives them when the scope ends. A kernel call that queues under the kernel lock
// holds them so that the woken thread does not find that lock still held by its waker and
// sleep a second time on it. Scopes nest; the outermost gives.
class wakeHold {
  public:
    wakeHold() noexcept;
    ~wakeHold();
    wakeHold(const wakeHold&) = delete;
    wakeHold& operator=(const wakeHold&) = delete;

    // Gives the wake-ups held so far, before the thread goes to sleep itself.
    static void Flush() noexcept;
};

}  // namespace zelko::kernel
