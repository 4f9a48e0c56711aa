#pragma once

// The TCP engine's connection record; every field is guarded by the stack's mu_.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "net/tcpip/stack.h"

namespace zelko::tcpip::internal {

enum class TCPState : int {
    SynSent = 0,
    SynReceived = 1,
    Established = 2,
    PeerClosed = 3,
    Closing = 4,
    Closed = 5,
};

inline constexpr uint8_t kFIN = 0x01;
inline constexpr uint8_t kSYN = 0x02;
inline constexpr uint8_t kRST = 0x04;
inline constexpr uint8_t kACK = 0x10;

// What the receive buffer holds at most; the advertised window is the room left in it.
inline constexpr size_t kRecvBuffer = 65535;

// a after b, modulo 2^32.
inline bool SeqGT(uint32_t a, uint32_t b) {
    return int32_t(a - b) > 0;
}

// A sent segment kept until it is acknowledged.
struct Segment {
    uint32_t seq = 0;
    uint8_t flags = 0;
    std::string data;
    base::MonoTime sentAt{};
    int retries = 0;
};

inline uint32_t SegLen(uint8_t flags, size_t dataLen) {
    return uint32_t(dataLen) + ((flags & kSYN) ? 1 : 0) + ((flags & kFIN) ? 1 : 0);
}

struct TCPConn {
    TCPKey key;
    TCPState state = TCPState::Closed;
    uint32_t iss = 0;
    uint32_t sndUna = 0;
    uint32_t sndNxt = 0;
    uint32_t rcvNxt = 0;
    std::string rxBuf;
    bool peerClosed = false;
    // The teardown's error, for readers that come later.
    std::optional<base::Error> err;
    base::CondVar cond;           // waits on the stack's mu_
    std::deque<Segment> unacked;  // oldest first
    // Told of establishment (true) or of a teardown with an error (false; the error is in
    // `err`); active opens only.
    std::unique_ptr<base::Chan<bool>> estCh;
};

}  // namespace zelko::tcpip::internal
