#pragma once

// A small WebSocket client for page scripts: it opens a connection with the HTTP upgrade
// handshake over TCP or TLS, sends text and binary frames, reads whole unfragmented messages,
// answers pings and closes. No extensions, no subprotocols, no close handshake.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"
#include "base/thread_annotations.h"

namespace zelko::fetch {

namespace internal {
class WSTransport;
class WSReader;
}  // namespace internal

// One message from the server.
struct Message {
    bool Binary = false;  // true for a binary message, false for a text message
    std::string Data;     // the payload as received; text is not checked as UTF-8
};

struct DialOptions {
    // The page's origin, sent as the Origin header when not empty. A page that is not itself
    // local cannot dial loopback, private, link-local or unspecified addresses
    // (PermissionDenied).
    std::string origin;
    // Bounds each of the connection, the TLS handshake and the handshake response, so that an
    // unresponsive server cannot hold the dialling thread.
    base::Duration timeout = std::chrono::seconds(15);
    // PEM text of CA certificates for wss that replaces the built-in roots, the CA file named
    // by ZELKO_CA_FILE and the machine's store.
    std::string caPem;
};

// The end of the stream: the server sent a close frame or closed the connection.
const base::Error& WebSocketEOF();

// An open connection. One task reads (ReadMessage) while another writes and closes; the frames
// of concurrent writers never interleave.
class WSConn {
  public:
    ~WSConn();
    WSConn(const WSConn&) = delete;
    WSConn& operator=(const WSConn&) = delete;

    // One text frame with the bytes of `text`; fails with the network's error.
    base::Result<void> WriteText(std::string_view text);
    // One binary frame with `bytes`; fails with the network's error.
    base::Result<void> WriteBinary(std::string_view bytes);
    // The next text or binary message. Pings are answered and other control frames skipped on
    // the way. Fails with WebSocketEOF() at a close frame or the end of the stream, and with
    // "websocket: fragmented messages not supported" or "websocket: frame too large (%d
    // bytes)" (over 8 MiB) for such a frame, of which nothing more is read.
    base::Result<Message> ReadMessage();
    // Sends a close frame (a failure to send is ignored) and closes the connection; a read
    // blocked in another task then fails.
    base::Result<void> Close();

    struct Frame {
        uint8_t opcode = 0;
        std::string payload;
    };
    // One masked frame with FIN set; the frame goes out whole before another starts.
    base::Result<void> writeFrame(uint8_t opcode, std::string_view payload);
    // One frame from the server, unmasked when it came masked; reserved bits are ignored.
    base::Result<Frame> readFrame();

    // A connection over `conn` whose handshake is already done; `br` holds what was read.
    WSConn(std::unique_ptr<internal::WSTransport> conn, std::unique_ptr<internal::WSReader> br);

  private:
    std::unique_ptr<internal::WSTransport> conn_;
    std::unique_ptr<internal::WSReader> br_;
    base::Mutex writeMu_;  // held for the whole of one frame
};

// Opens a connection to a "ws" or "wss" URL. Fails with the URL parser's error, with
// "websocket: unsupported scheme %q" for another scheme (before any connection), with the
// network's or TLS's error, Timeout when a step outlives options.timeout, "websocket: server
// returned %s" for a status other than 101 and "websocket: invalid Sec-WebSocket-Accept" for
// a wrong or missing accept key. Every failure after connecting closes the connection.
base::Result<std::unique_ptr<WSConn>> DialWebSocket(std::string_view url,
                                                    const DialOptions& options = {});

// The Sec-WebSocket-Accept value a server answers to the request key `key`.
std::string wsAcceptKey(std::string_view key);

}  // namespace zelko::fetch
