#pragma once

// The common header of every kernel object (koid, type, name, async waiters) and the type
// check that turns a generic object into its own type.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "core/kernel/types.h"

namespace zelko::kernel {

// The unit of a port's queue.
struct portPacket {
    uint64_t Key = 0;
    uint32_t Type = 0;
    int32_t Status = 0;
    std::array<uint8_t, 32> Data{};
};

// Where an async waiter's packets go; ports implement it. Queueing never fails: a packet
// that finds the queue full is dropped.
class packetSink {
  public:
    virtual ~packetSink() = default;
    virtual void queueNoFail(const portPacket& packet) noexcept = 0;
};

struct asyncWaiter {
    std::shared_ptr<packetSink> port;
    uint64_t key = 0;
    uint32_t signals = 0;
};

// Objects with a signal word of their own (events and interrupts).
class signalable {
  public:
    virtual ~signalable() = default;
    // Sets the word to set | (word & ~clear): a bit in both ends up set.
    virtual void assertSignals(uint32_t set, uint32_t clear) = 0;
    virtual uint32_t signalState() const = 0;
};

// The next value of the program-wide koid counter (the first is 1).
Koid nextKoid();

// Base of every kernel object. Objects are shared (std::shared_ptr) and live while a handle,
// a kernel map or another object names them.
class kernelObject {
  public:
    virtual ~kernelObject() = default;
    kernelObject(const kernelObject&) = delete;
    kernelObject& operator=(const kernelObject&) = delete;

    Koid getKoid() const { return koid_; }
    const std::string& getName() const { return name_; }
    ObjectType getType() const { return type_; }

    // The object's own signal word, or null for a type without one (the signal and
    // wait-one calls answer -8 then).
    virtual signalable* asSignalable() { return nullptr; }
    // The signals the wait-many call sees, derived from the object's state now.
    virtual uint32_t objectSignals() const { return 0; }

    // Registers a waiter; it answers every later firing whose signals share a bit with its
    // mask. Registrations are never removed.
    void addWaiter(std::shared_ptr<packetSink> port, uint64_t key, uint32_t signals) EXCLUDES(mu_);
    // Queues one packet {key, signals, status 0} to each matching waiter, in registration
    // order, without holding the header's mutex while it queues. Never fails: when memory
    // runs out the firing is dropped, as a full port drops it.
    void fireSignals(uint32_t signals) noexcept EXCLUDES(mu_);

    // Lets go of every object this one keeps alive (waiters' ports, queued handles), so that
    // a kernel being torn down leaves no reference cycle behind. Types that hold more
    // extend it.
    virtual void dropReferences() EXCLUDES(mu_);

  protected:
    // Takes the next koid.
    kernelObject(ObjectType type, std::string name);

    // Guards the waiters and, in some types, their own state.
    base::Mutex mu_;

  private:
    const Koid koid_;
    const ObjectType type_;
    const std::string name_;
    std::vector<asyncWaiter> waiters_ GUARDED_BY(mu_);
};

// The object as its own type when its tag says it is one, else null. T names its tag in
// T::kType.
template <typename T>
std::shared_ptr<T> DownCast(const std::shared_ptr<kernelObject>& obj) {
    if (obj == nullptr || obj->getType() != T::kType) return nullptr;
    return std::static_pointer_cast<T>(obj);
}

// The same for a borrowed object.
template <typename T>
T* DownCast(kernelObject* obj) {
    if (obj == nullptr || obj->getType() != T::kType) return nullptr;
    return static_cast<T*>(obj);
}

}  // namespace zelko::kernel
