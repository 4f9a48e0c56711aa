#pragma once

// The HTTP/1.1 plumbing of the object store and the web server: a server that streams
// request and response bodies (one task per connection, keep-alive, optional TLS, time
// limits and a cap on connections), and a client that streams a PUT body. Beast stays
// inside http_server.cpp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"
#include "base/http.h"
#include "base/io.h"
#include "base/strings.h"
#include "base/time.h"
#include "core/svc/conn_server.h"

namespace zelko::svc::internal {

struct HTTPRequest {
    std::string method;
    std::string rawPath;  // as sent, before decoding
    std::string path;     // decoded
    std::string rawQuery;
    std::map<std::string, std::string> query;  // the first value of each name, decoded
    base::http::Headers headers;
    int64_t contentLength = -1;  // -1: not given (chunked or none)

    std::string Header(std::string_view name) const;
};

// One request on a connection and its response.
class HTTPExchange {
  public:
    virtual ~HTTPExchange() = default;
    virtual const HTTPRequest& Request() const = 0;
    // The request body; read at most `limit` bytes in all, more fails with OutOfRange.
    virtual base::Reader& Body(int64_t limit) = 0;
    // A whole response.
    virtual base::Result<void> Respond(int status, const base::http::Headers& headers,
                                       std::string_view body) = 0;
    // The status line and headers of a response of `length` bytes, sent by Write.
    virtual base::Result<void> Start(int status, const base::http::Headers& headers,
                                     int64_t length) = 0;
    virtual base::Result<void> Write(std::string_view bytes) = 0;
    // `length` bytes of the open file `fd` from `offset`, after Start.
    virtual base::Result<void> SendFile(int fd, int64_t offset, int64_t length) = 0;
    // Ends the connection without finishing the response: the client sees it cut short.
    virtual void Abort() = 0;
};

using HTTPHandler = std::function<void(HTTPExchange&)>;

class HTTPServer {
  public:
    virtual ~HTTPServer() = default;
    // Stops accepting and ends every open connection; idempotent.
    virtual void Close() = 0;
    // Stops accepting, lets the requests being served finish until `deadline`, then Close.
    virtual void Shutdown(base::MonoTime deadline) = 0;
    virtual uint16_t Port() const = 0;
};

// A server certificate chain and its private key, loaded.
class TLSConfig;
// Loads the PEM files; fails with InvalidArgument when either cannot be read or the key does
// not belong to the certificate ("tls: cannot load certificate /c.pem: <reason>").
base::Result<std::shared_ptr<const TLSConfig>> LoadTLS(const std::string& certFile,
                                                       const std::string& keyFile);

// How a server treats its peers. A limit of zero is no limit.
struct HTTPServerOptions {
    std::string name = "http";  // names the accept task
    // A read or write that waits this long for the peer ends the connection.
    base::Duration readTimeout = std::chrono::seconds(120);
    // An open connection that starts no new request for this long is closed.
    base::Duration idleTimeout = std::chrono::seconds(120);
    // From a connection's start to the end of its first request's header (TLS handshake
    // included), and from a later request's first byte to the end of its header.
    base::Duration headerTimeout{0};
    // From a request's first byte until its body has been read.
    base::Duration requestTimeout{0};
    // Connections served at once; one more is closed as soon as it is accepted.
    size_t maxConns = 0;
    // Connections served at once from one peer address; one more is closed the same way.
    size_t maxPerSource = 0;
    // On: a full server makes room by ending its oldest connection that is waiting for a
    // request or has not yet sent the whole of one, rather than refuse a new connection.
    EarlyDrop earlyDrop = EarlyDrop::Off;
    // Set: the server speaks TLS with this certificate.
    std::shared_ptr<const TLSConfig> tls;
};

// Listens on `address` (":9000", "127.0.0.1:0") and serves each request with `handler`.
base::Result<std::unique_ptr<HTTPServer>> ListenHTTP(std::string_view address, HTTPHandler handler,
                                                     HTTPServerOptions options = {});

// Sends a PUT of `size` bytes read from `body` to an http:// URL and gives the status. The
// exchange as a whole must end within `timeout`. A body that fails to read (a checksum
// mismatch) ends the connection before the last byte.
base::Result<int> PutStream(std::string_view url, const base::http::Headers& headers,
                            base::Reader& body, int64_t size, base::Duration timeout);

// What CopyHoldingBack did: the first failure of the reader or the writer, and whether
// `start` had run (anything may have been written).
struct HoldBackResult {
    std::optional<base::Error> readError;
    std::optional<base::Error> writeError;
    bool started = false;
};

// Copies `in` to `write` holding back its last piece until `in` has reached its end without
// error, so a stream that fails at its end (a digest mismatch) never delivers its last byte.
// `start` runs once, after the first pieces are read and before the first write; its
// failure counts as a write failure. `expected` is the length `in` should have (-1 when not
// known): it sizes the pieces, so a small body is not copied through large buffers.
HoldBackResult CopyHoldingBack(base::Reader& in, int64_t expected,
                               const std::function<base::Result<void>()>& start,
                               const std::function<base::Result<void>(std::string_view)>& write);

// "%XX" and (for queries) "+" decoded; Malformed for a bad escape.
base::Result<std::string> PathUnescape(std::string_view s);
// The path with empty and "." elements removed and ".." resolved, always beginning with
// "/", keeping a trailing "/".
std::string CleanPath(std::string_view path);
using base::strings::HTMLEscape;
// The standard reason phrase of a status ("Not Found"), "Status" for one it does not know.
std::string_view StatusText(int status);

}  // namespace zelko::svc::internal
