#pragma once

// The service "httpd": the machine's web server. Between its start and stop operations it
// serves one document root over HTTP or HTTPS, either a directory of the system's file tree
// (reached through "fshost") or, in disk mode, a directory of the real disk, read-only. A
// second plain port may redirect to HTTPS and answer ACME challenges from the real disk.
// Every request is kept in an access log in memory and, when configured, in a file on the
// real disk that rotates by size.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "core/svc/httpd/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

// The owner's settings of the server, beyond what a start names.
struct HTTPDSettings {
    // PUT, POST and DELETE change the file tree only when this is on; else they get 403.
    bool Writes = false;
    // A request body over this many bytes gets 413 and is not stored.
    int64_t MaxBody = int64_t{8} << 20;
    // From a connection's start to the end of its first request's header, and from a later
    // request's first byte to the end of its header.
    base::Duration HeaderTimeout = std::chrono::seconds(20);
    // How long an open connection may wait for its next request.
    base::Duration IdleTimeout = std::chrono::seconds(120);
    // How long one read or write may wait for the peer.
    base::Duration ReadTimeout = std::chrono::seconds(60);
    // From a request's first byte until its body has been read.
    base::Duration RequestTimeout = std::chrono::seconds(120);
    // Connections served at once on each port. When all are taken, the oldest that is
    // waiting for a request or still sending one is ended to make room for a new one; when
    // every one is being answered, the new one is closed unread.
    size_t MaxConnections = 256;
    // Connections served at once on each port from one address; one more is closed unread.
    size_t MaxPerSource = 32;
};

// The settings from the environment: ZELKO_HTTPD_WRITES=1 lets clients write and delete.
HTTPDSettings HTTPDSettingsFromEnv();

class HTTPD final : public Service {
  public:
    // `host` reaches "fshost" and must outlive the service.
    HTTPD(Caller* host, int port, std::string root, HTTPDSettings settings);
    // Stops both servers.
    ~HTTPD() override;

    std::string Name() const override { return "httpd"; }
    // The operations of httpd_ops.h; "unknown httpd operation" for any other.
    Msg Handle(Msg request) override;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// "httpd" on port 8080 with the document root "/var/www" of the file tree, reached through
// `caller`, with the settings of the environment; stopped.
std::unique_ptr<Service> NewHTTPD(Caller* caller);

namespace internal {

// The content type of a file-tree path by its ending, lower case only.
std::string_view GuessContentType(std::string_view path);
// Whether a segment of `path` begins with "." (".well-known" excepted): disk mode hides them.
bool HasDotSegment(std::string_view path);
// The host of a Host header without its port; a bracketed IPv6 address without one stays.
std::string HostWithoutPort(std::string_view host);
// A path with every byte but letters, digits, "-._~" and "/" as %XX.
std::string EscapePath(std::string_view path);
// The byte range [first, last] of a Range header for a file of `size` bytes: nullopt when the
// header is not one range this server serves (the whole file is sent), {-1,-1} when it is
// not satisfiable.
struct ByteRange {
    int64_t first = 0;
    int64_t last = 0;
};
std::optional<ByteRange> ParseRange(std::string_view header, int64_t size);

}  // namespace internal

}  // namespace zelko::svc
