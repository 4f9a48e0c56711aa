#pragma once

// A small HTTP/1.1 client over plain TCP and TLS, and the URL helpers it needs. One request
// per connection; names are resolved without the C library's resolver (the binary is static).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/sync.h"

namespace zelko::base::http {

// Header fields in the order they were given or received; names compare without case.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    // "http://host[:port]/path?query" or "https://...".
    std::string url;
    Headers headers;
    std::string body;
    // When set (not owned; it outlives the request), cancelling it ends the request at once,
    // in any step, with Canceled ("http: POST host: canceled"); already cancelled, nothing is
    // sent.
    const CancelToken* cancel = nullptr;
};

struct Response {
    int status = 0;
    std::string proto;   // "HTTP/1.1"
    std::string reason;  // the status line's text, "OK"
    Headers headers;
    std::string body;
    // The negotiated TLS protocol version as TLS numbers it (0x0303 for TLS 1.2), 0 over
    // plain TCP.
    uint16_t tlsVersion = 0;
    // With OverLimit::Truncate only: the body was cut at the limit or by `bodyError`.
    bool truncated = false;
    std::optional<Error> bodyError;

    // The first value of the header `name` (any case), or empty.
    std::string Header(std::string_view name) const;
};

// What a body over ClientOptions::maxBodyBytes does.
enum class OverLimit {
    Fail,      // the request fails (OutOfRange)
    Truncate,  // the response keeps the first maxBodyBytes and is marked truncated; a read
               // failure after the header likewise keeps what came and is marked
};

struct ClientOptions {
    // The whole request: resolution, connection, handshake, sending and the full body.
    Duration timeout = std::chrono::seconds(30);
    // A longer response body fails the request.
    size_t maxBodyBytes = 8 << 20;
    OverLimit overLimit = OverLimit::Fail;
    // When set, only resolved addresses (numeric text) it accepts are connected to; a host
    // left with none fails with PermissionDenied before anything is sent.
    std::function<bool(std::string_view address)> allowAddress;
    // Trust for https: the built-in CA roots, the PEM file named by ZELKO_CA_FILE and the
    // machine's own store, unless a PEM file or PEM text of CA certificates is given here,
    // which then replaces them all.
    std::string caFile;
    std::string caPem;
};

// Receives a successful (2xx) response's body piece by piece as it arrives; true asks for
// more, false ends the response there (the rest is never read); an error fails the request.
using BodySink = std::function<Result<bool>(std::string_view chunk)>;

// Receives a successful (2xx) response's body one line at a time, without its line feed and
// a carriage return before it; a last line without a line feed comes at the end of the body.
// True asks for more, false ends the response there; an error fails the request.
using LineSink = std::function<Result<bool>(std::string_view line)>;

// The line buffer of Client::DoLines: it starts at `initial` bytes and grows as a line needs,
// up to `max` bytes per line.
struct LineLimits {
    size_t initial = size_t{64} << 10;
    size_t max = size_t{1} << 20;
};

// Sends requests one connection each. Thread-safe: it holds only its options.
class Client {
  public:
    explicit Client(ClientOptions options = {}) : options_(std::move(options)) {}

    // The response, whatever its status. Fails with InvalidArgument for a bad URL or method,
    // NotFound for a name that does not resolve, Timeout when the request outlives the
    // timeout, OutOfRange for a body over the limit, Unavailable when no address accepts
    // the connection, PermissionDenied when the peer's certificate is not trusted for the
    // host, Io or Malformed for a failed exchange.
    Result<Response> Do(const Request& request) const;
    Result<Response> Get(std::string_view url) const;
    // As Do, but a 2xx body goes to `sink` and not into Response::body, with no size limit
    // but the sink's; another status's body is read as Do reads it.
    Result<Response> Do(const Request& request, const BodySink& sink) const;
    // As Do with a sink, but the 2xx body is cut into lines for `sink`. A line longer than
    // limits.max fails the request with OutOfRange ("http: response line from <host> longer
    // than N bytes").
    Result<Response> DoLines(const Request& request, const LineSink& sink,
                             LineLimits limits = {}) const;

    const ClientOptions& Options() const { return options_; }

  private:
    Result<Response> doWith(const Request& request, const BodySink* sink) const;

    ClientOptions options_;
};

// The classes of certificate failure. A handshake that fails verification wraps one of these
// (all PermissionDenied), so callers can tell them apart with Is.
const Error& ErrCertUnknownAuthority();  // no trusted issuer: self-signed, unknown root
const Error& ErrCertHostMismatch();      // the certificate names another host
const Error& ErrCertExpired();           // expired or not yet valid
const Error& ErrCertNotAuthorized();     // an issuer that may not sign certificates or names
const Error& ErrCertInvalid();           // any other verification failure

// The parts of an http or https URL.
struct URL {
    std::string scheme;  // "http" or "https"
    std::string host;    // without the brackets of an IPv6 literal
    uint16_t port = 0;   // the scheme's port when the URL has none
    std::string target;  // path and query, "/" when empty
};

// Fails with InvalidArgument ("http: bad url \"x\": ..."): another scheme, no host, a bad
// port, user information, white space or control characters.
Result<URL> ParseURL(std::string_view url);

// Whether `s` is an RFC 7230 token: what a method or a header name may be made of.
bool IsToken(std::string_view s);
// Form encoding of one component: letters, digits and "-_.~" stay, a blank becomes "+",
// every other byte %XX in upper-case hex.
std::string QueryEscape(std::string_view s);
// "k=v&k2=v2" with both sides escaped, keys in ascending byte order.
std::string EncodeQuery(const std::map<std::string, std::string>& values);

// The addresses of `host` as numeric text: a numeric IPv4 or IPv6 address itself, "localhost"
// the loopback addresses, else the entries of /etc/hosts, else an A and AAAA query to the
// first nameserver of /etc/resolv.conf. NotFound when nothing answers for the name.
Result<std::vector<std::string>> LookupHost(std::string_view host, Duration timeout);

namespace internal {

// The CA roots built into the binary (Debian's bundle, PEM).
extern const std::string_view kBuiltinCARoots;
// How many certificates of the built-in bundle were read.
size_t BuiltinCARootCount();

// Where LookupHost looks; tests point it at files and a DNS server of their own.
struct ResolverConfig {
    std::string hostsPath = "/etc/hosts";
    std::string resolvConfPath = "/etc/resolv.conf";
    uint16_t dnsPort = 53;
};
Result<std::vector<std::string>> LookupHost(std::string_view host, Duration timeout,
                                            const ResolverConfig& config);

// A DNS query for `name` of record type `type` (1 A, 28 AAAA) with recursion desired.
Result<std::string> BuildDNSQuery(uint16_t id, std::string_view name, uint16_t type);
// The addresses of the A and AAAA answers of a reply to query `id`. A reply for another id,
// a truncated or malformed one is Malformed; a server failure is Unavailable; a name error
// or an answer without addresses is NotFound.
Result<std::vector<std::string>> ParseDNSReply(uint16_t id, std::string_view reply);

}  // namespace internal

}  // namespace zelko::base::http
