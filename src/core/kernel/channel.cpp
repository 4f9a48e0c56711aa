/*
 * Moves messages and bytes between two linked endpoints by writing straight into the peer's queue.
 * A channel write first checks the peer and makes room there, then delivers, so whatever can fail
 * comes before the message is handed over. Sockets accept part of a write instead. Reads drain
 * what is queued before they report a missing peer, and the signal words follow the same order.
 */
#include "core/kernel/channel.h"

#include <algorithm>

namespace zelko::kernel {

namespace {

constexpr uint32_t kReadable = 0x01;
constexpr uint32_t kPeerClosed = 0x02;

template <typename T>
std::pair<std::shared_ptr<T>, std::shared_ptr<T>> newPair(std::string_view base) {
    std::string name(base);
    auto end0 = std::make_shared<T>(name + ":0");
    auto end1 = std::make_shared<T>(name + ":1");
    end0->peer = end1;
    end1->peer = end0;
    return {std::move(end0), std::move(end1)};
}

template <typename T>
bool gone(const std::weak_ptr<T>& peer) {
    // Locking keeps the peer alive while its closed flag is read.
    std::shared_ptr<T> p = peer.lock();
    return p == nullptr || p->closed;
}

}  // namespace

std::pair<std::shared_ptr<channel>, std::shared_ptr<channel>> newChannelPair(
    std::string_view base) {
    return newPair<channel>(base);
}

std::pair<std::shared_ptr<socket>, std::shared_ptr<socket>> newSocketPair(std::string_view base) {
    return newPair<socket>(base);
}

bool channel::peerGone() const {
    return gone(peer);
}

Status channel::prepareWrite(std::shared_ptr<channel>& out, size_t bytes) {
    if (closed) return Status::BadState;
    std::shared_ptr<channel> p = peer.lock();
    if (p == nullptr || p->closed) return Status::PeerClosed;
    if (p->ring_.room() == 0) return Status::NoMemory;
    // Subtracting from the limit avoids overflow in a sum, and the min keeps the result at zero
    // after an oversized lone message. With 10 MiB queued, 6 MiB more fits, but one byte beyond
    // that does not.
    if (!p->ring_.empty() && bytes > kCapacityBytes - std::min(p->queuedBytes_, kCapacityBytes))
        return Status::NoMemory;
    p->ring_.reserve(1);
    out = std::move(p);
    return Status::OK;
}

void channel::deliver(channel& peer, channelMsg msg) {
    // The size is added before the move below, which would leave msg.data empty.
    peer.queuedBytes_ += msg.data.size();
    peer.ring_.push(std::move(msg));
    peer.fireSignals(kReadable);
}

Status channel::write(channelMsg msg) {
    std::shared_ptr<channel> p;
    if (Status s = prepareWrite(p, msg.data.size()); !s.IsOK()) return s;
    deliver(*p, std::move(msg));
    return Status::OK;
}

channelMsg channel::take() {
    channelMsg msg = ring_.pop();
    queuedBytes_ -= msg.data.size();
    return msg;
}

Status channel::readable() const {
    if (!ring_.empty()) return Status::OK;
    return peerGone() ? Status::PeerClosed : Status::BufferTooSmall;
}

uint32_t channel::objectSignals() const {
    if (!ring_.empty()) return kReadable;
    return closed || peerGone() ? kPeerClosed : 0;
}

void channel::dropReferences() {
    kernelObject::dropReferences();
    // Queued messages can own handles that lead back to this endpoint, so emptying the queue also
    // breaks such cycles.
    ring_.clear();
    queuedBytes_ = 0;
}

bool socket::peerGone() const {
    return gone(peer);
}

Status socket::write(std::span<const uint8_t> bytes, size_t& taken) {
    if (closed) return Status::BadState;
    std::shared_ptr<socket> p = peer.lock();
    if (p == nullptr || p->closed) return Status::PeerClosed;
    size_t room = p->buf_.room();
    if (room == 0) return Status::NoMemory;
    // A short write succeeds: 100 bytes offered with 30 free queue 30 and set `taken` to 30.
    size_t n = std::min(bytes.size(), room);
    p->buf_.reserve(n);
    for (size_t i = 0; i < n; ++i) p->buf_.push(bytes[i]);
    taken = n;
    p->fireSignals(kReadable);
    return Status::OK;
}

Status socket::read(size_t most, std::vector<uint8_t>& out) {
    if (buf_.empty()) return peerGone() ? Status::PeerClosed : Status::ShouldWait;
    size_t n = std::min(most, buf_.size());
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(buf_.pop());
    return Status::OK;
}

uint32_t socket::objectSignals() const {
    if (!buf_.empty()) return kReadable;
    return closed || peerGone() ? kPeerClosed : 0;
}

}  // namespace zelko::kernel
