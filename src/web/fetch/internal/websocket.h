#pragma once

// The byte streams under a WSConn: a connection (TCP, TLS, or a test's bytes) and the
// buffered reader over it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace zelko::fetch::internal {

// The largest frame payload a server may send.
constexpr uint64_t kMaxWSFrameBytes = 8u << 20;
// The largest handshake response header.
constexpr size_t kMaxWSHandshakeHeader = 16 << 10;
// How much the buffered reader asks the connection for at a time.
constexpr size_t kWSReadChunk = 4096;

// A connection. Read is called by one task at a time and Write by one at a time (the caller
// serialises writes), but the two and Close may run concurrently.
class WSTransport {
  public:
    virtual ~WSTransport() = default;
    // Between 1 and `n` bytes, or 0 at the end of the stream.
    virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
    virtual base::Result<void> Write(std::string_view bytes) = 0;
    // Ends the connection both ways; a Read in progress returns.
    virtual base::Result<void> Close() = 0;
    // Reads and writes after this moment fail with Timeout; nullopt waits without bound.
    virtual void SetDeadline(std::optional<base::MonoTime> at) { (void)at; }
};

// Reads a connection in chunks of kWSReadChunk bytes.
class WSReader {
  public:
    explicit WSReader(WSTransport& conn) : conn_(conn) {}
    // What is buffered and not yet consumed.
    std::string_view Buffered() const { return std::string_view(buf_).substr(pos_); }
    void Consume(size_t n) { pos_ += n; }
    // Reads one more chunk behind what is buffered; false at the end of the stream.
    base::Result<bool> Fill();
    // Exactly `n` bytes: WebSocketEOF() when the stream ends before the first of them,
    // "websocket: unexpected EOF" when it ends within them.
    base::Result<void> ReadFull(char* out, size_t n);

  private:
    WSTransport& conn_;
    std::string buf_;
    size_t pos_ = 0;
};

}  // namespace zelko::fetch::internal
