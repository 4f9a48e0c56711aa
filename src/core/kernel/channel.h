#pragma once

// Channels and sockets: endpoint pairs that carry whole messages (bytes and handles) or a
// byte stream. Each endpoint queues what its peer writes. Their state is guarded by the
// kernel lock; only the header's waiter list has a lock of its own.
//
// An endpoint names its peer weakly: the pair would otherwise keep itself alive forever.
// When nothing names an endpoint any more (no handle, no queued message, no exception
// channel) it goes, and its peer sees a missing peer (-10, signal 0x02).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/kernel/object.h"
#include "core/kernel/ring.h"

namespace zelko::kernel {

// A handle in flight: the object and the rights it had in the writer's table.
struct transferredHandle {
    std::shared_ptr<kernelObject> obj;
    Rights rights = RightNone;
};

struct channelMsg {
    std::vector<uint8_t> data;
    std::vector<transferredHandle> handles;
};

class channel final : public kernelObject {
  public:
    static constexpr ObjectType kType = ObjectType::Channel;
    static constexpr size_t kCapacity = 4096;
    // The message bytes one endpoint queues at most. A lone message larger than this still
    // fits an empty queue, so that no message is too large to ever be sent.
    static constexpr size_t kCapacityBytes = size_t{16} << 20;

    explicit channel(std::string name) : kernelObject(kType, std::move(name)) {}

    // Whether a message of `bytes` written here can be queued on the peer now, making room
    // for it there: -2 when this end is closed, -10 when the peer is missing or closed, -5
    // when the peer holds 4096 messages, or holds some and `bytes` more would pass
    // kCapacityBytes. On success `peer` is the peer. May throw std::bad_alloc, changing
    // nothing.
    Status prepareWrite(std::shared_ptr<channel>& peer, size_t bytes);
    // Queues `msg` on a peer that prepareWrite just made room on, and fires 0x01 on it.
    // Never fails.
    static void deliver(channel& peer, channelMsg msg);
    // prepareWrite and deliver in one.
    Status write(channelMsg msg);

    // OK when a message waits here; else -10 when the peer is missing or closed, else -9.
    Status readable() const;
    // The oldest message; readable() must be OK.
    const channelMsg& front() const { return ring_.front(); }
    // Takes the oldest message; readable() must be OK.
    channelMsg take();

    // 0x01 while a message waits; else 0x02 when closed or the peer is missing or closed.
    uint32_t objectSignals() const override;
    void dropReferences() override;

    std::weak_ptr<channel> peer;
    bool closed = false;

  private:
    bool peerGone() const;

    fixedRing<channelMsg, kCapacity> ring_;
    size_t queuedBytes_ = 0;  // of the messages in ring_
};

// Two linked endpoints named `base` + ":0" and `base` + ":1", with consecutive koids.
std::pair<std::shared_ptr<channel>, std::shared_ptr<channel>> newChannelPair(std::string_view base);

class socket final : public kernelObject {
  public:
    static constexpr ObjectType kType = ObjectType::Socket;
    static constexpr size_t kCapacity = 65536;

    explicit socket(std::string name) : kernelObject(kType, std::move(name)) {}

    // Appends as much of `bytes` as fits to the peer's buffer, sets `taken`, and fires 0x01
    // on the peer (also for zero bytes): -2 when this end is closed, -10 when the peer is
    // missing or closed, -5 when not one byte fits. May throw std::bad_alloc, changing
    // nothing.
    Status write(std::span<const uint8_t> bytes, size_t& taken);
    // Takes up to `most` bytes into `out`: -10 when empty and the peer is missing or
    // closed, -13 when empty otherwise. May throw std::bad_alloc, changing nothing.
    Status read(size_t most, std::vector<uint8_t>& out);

    // 0x01 while a byte waits; else 0x02 as for a channel.
    uint32_t objectSignals() const override;

    std::weak_ptr<socket> peer;
    bool closed = false;

  private:
    bool peerGone() const;

    fixedRing<uint8_t, kCapacity> buf_;
};

// Two linked socket endpoints, named and numbered as newChannelPair's.
std::pair<std::shared_ptr<socket>, std::shared_ptr<socket>> newSocketPair(std::string_view base);

}  // namespace zelko::kernel
