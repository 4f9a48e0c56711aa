#include "core/svc/http_server.h"

// NOTE: Asio 1.74 uses std::exchange without including <utility>; it must come first.
#include <utility>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/fmt.h"
#include "base/linger.h"
#include "base/net.h"
#include "base/time.h"
#include "core/svc/conn_server.h"

namespace zelko::svc::internal {

// Owns the OpenSSL context that every TLS connection of a server is made from.
class TLSConfig {
  public:
    explicit TLSConfig(SSL_CTX* ctx) : ctx_(ctx) {}
    ~TLSConfig() { SSL_CTX_free(ctx_); }
    TLSConfig(const TLSConfig&) = delete;
    TLSConfig& operator=(const TLSConfig&) = delete;
    SSL_CTX* ctx() const { return ctx_; }

  private:
    SSL_CTX* const ctx_;
};

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr uint32_t kHeaderLimit = 64 << 10;
constexpr size_t kSmallResponse = 64 << 10;
constexpr size_t kCopyChunk = 256 << 10;

using std::chrono::milliseconds;

// Milliseconds for poll: the shorter of `limit` and what is left before `deadline` (none
// when it is the epoch), at least 0.
int pollMillis(base::Duration limit, base::MonoTime deadline) {
    auto ms = std::chrono::duration_cast<milliseconds>(limit).count();
    if (limit.count() <= 0) ms = std::numeric_limits<int>::max();
    if (deadline != base::MonoTime{}) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(deadline - base::MonoNow()).count();
        ms = std::min<int64_t>(ms, std::max<int64_t>(left, 0));
    }
    return int(std::min<int64_t>(ms, std::numeric_limits<int>::max()));
}

// Waits for `events` on `fd`; false once the time is up.
bool waitFor(int fd, short events, int millis) {
    pollfd p{fd, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, millis);
    } while (r < 0 && errno == EINTR);
    return r != 0;
}

std::string sslError(std::string_view what) {
    std::string text(what);
    if (const unsigned long e = ERR_get_error(); e != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    ERR_clear_error();
    return text;
}

struct sslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};
using sslPtr = std::unique_ptr<SSL, sslFree>;

// A blocking socket, plain or TLS, as Beast's synchronous stream. Every wait for the peer
// is bounded by the read limit and, when one is set, by the deadline.
class sockStream {
  public:
    sockStream(int fd, base::Duration readTimeout) : fd_(fd), readTimeout_(readTimeout) {}

    void SetTLS(SSL* ssl) { ssl_ = ssl; }
    void SetDeadline(base::MonoTime d) { deadline_ = d; }
    // Whether bytes are waiting to be read, within `limit`.
    bool Readable(base::Duration limit) {
        if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
        return waitFor(fd_, POLLIN, pollMillis(limit, {}));
    }

    template <class Buffers>
    size_t read_some(const Buffers& buffers, error_code& ec) {
        for (auto it = asio::buffer_sequence_begin(buffers);
             it != asio::buffer_sequence_end(buffers); ++it) {
            asio::mutable_buffer b = *it;
            if (b.size() == 0) continue;
            return recvSome(static_cast<char*>(b.data()), b.size(), ec);
        }
        ec = {};
        return 0;
    }
    template <class Buffers>
    size_t read_some(const Buffers& buffers) {
        error_code ec;
        const size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

    base::Result<void> Send(std::string_view bytes, int flags = 0) {
        if (ssl_ != nullptr) {
            while (!bytes.empty()) {
                const int n =
                    SSL_write(ssl_, bytes.data(), int(std::min<size_t>(bytes.size(), 1 << 30)));
                if (n <= 0) {
                    ERR_clear_error();
                    return base::Error::New("http: write: tls", base::ErrorCode::Io);
                }
                bytes.remove_prefix(size_t(n));
            }
            return {};
        }
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return base::Error::FromErrno("http: write", errno);
            bytes.remove_prefix(size_t(n));
        }
        return {};
    }

    base::Result<void> SendFile(int in, int64_t offset, int64_t length) {
        if (ssl_ == nullptr) {
            off_t off = off_t(offset);
            while (length > 0) {
                const ssize_t n =
                    ::sendfile(fd_, in, &off, size_t(std::min<int64_t>(length, 1 << 30)));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return base::Error::FromErrno("http: write", errno);
                if (n == 0) return base::Error::New("http: file ended early", base::ErrorCode::Io);
                length -= n;
            }
            return {};
        }
        const size_t chunk = size_t(std::min<int64_t>(length, kCopyChunk));
        const auto buf = std::make_unique_for_overwrite<char[]>(chunk);
        while (length > 0) {
            const ssize_t n = ::pread(
                in, buf.get(), size_t(std::min<int64_t>(length, int64_t(chunk))), off_t(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return base::Error::FromErrno("http: read file", errno);
            if (n == 0) return base::Error::New("http: file ended early", base::ErrorCode::Io);
            TRY(Send(std::string_view(buf.get(), size_t(n))));
            offset += n;
            length -= n;
        }
        return {};
    }

  private:
    size_t recvSome(char* out, size_t n, error_code& ec) {
        const bool buffered = ssl_ != nullptr && SSL_pending(ssl_) > 0;
        if (!buffered && !waitFor(fd_, POLLIN, pollMillis(readTimeout_, deadline_))) {
            ec = asio::error::timed_out;
            return 0;
        }
        if (ssl_ != nullptr) {
            const int r = SSL_read(ssl_, out, int(std::min<size_t>(n, 1 << 30)));
            if (r > 0) {
                ec = {};
                return size_t(r);
            }
            const int why = SSL_get_error(ssl_, r);
            ERR_clear_error();
            ec = why == SSL_ERROR_ZERO_RETURN ? error_code(asio::error::eof)
                                              : error_code(asio::error::connection_reset);
            return 0;
        }
        ssize_t r;
        do {
            r = ::recv(fd_, out, n, 0);
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            ec = error_code(errno, boost::system::system_category());
            return 0;
        }
        if (r == 0) {
            ec = asio::error::eof;
            return 0;
        }
        ec = {};
        return size_t(r);
    }

    const int fd_;
    const base::Duration readTimeout_;
    SSL* ssl_ = nullptr;
    base::MonoTime deadline_{};
};

void setTimeouts(int fd, base::Duration limit) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    timeval tv{time_t(us / 1000000), suseconds_t(us % 1000000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The TLS handshake on `fd`, done without blocking so that it ends by `deadline` however
// slowly the peer sends.
base::Result<sslPtr> acceptTLS(int fd, SSL_CTX* ctx, base::Duration limit,
                               base::MonoTime deadline) {
    sslPtr ssl(SSL_new(ctx));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1)
        return base::Error::New(sslError("http: tls"), base::ErrorCode::Io);
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    for (;;) {
        const int r = SSL_accept(ssl.get());
        if (r == 1) break;
        const int why = SSL_get_error(ssl.get(), r);
        short events = 0;
        if (why == SSL_ERROR_WANT_READ) events = POLLIN;
        if (why == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        if (events == 0 || !waitFor(fd, events, pollMillis(limit, deadline)))
            return base::Error::New(sslError("http: tls handshake"), base::ErrorCode::Io);
    }
    ::fcntl(fd, F_SETFL, flags);
    return ssl;
}

std::string_view statusText(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        case 507:
            return "Insufficient Storage";
        default:
            return "Status";
    }
}

int hexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

base::Result<std::string> unescape(std::string_view s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            if (i + 2 >= s.size() || hexVal(s[i + 1]) < 0 || hexVal(s[i + 2]) < 0)
                return base::Error::New("http: bad escape in " + std::string(s),
                                        base::ErrorCode::Malformed);
            out += char(hexVal(s[i + 1]) * 16 + hexVal(s[i + 2]));
            i += 2;
        } else if (plusIsSpace && s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

std::map<std::string, std::string> parseQuery(std::string_view q) {
    std::map<std::string, std::string> out;
    while (!q.empty()) {
        const size_t amp = q.find('&');
        std::string_view part = q.substr(0, amp);
        q.remove_prefix(amp == std::string_view::npos ? q.size() : amp + 1);
        if (part.empty()) continue;
        const size_t eq = part.find('=');
        auto k = unescape(part.substr(0, eq), true);
        auto v = unescape(eq == std::string_view::npos ? "" : part.substr(eq + 1), true);
        if (k.ok() && v.ok()) out.emplace(*k, *v);
    }
    return out;
}

using requestParser = bhttp::request_parser<bhttp::buffer_body>;

// Reads the body of the current request from the parser, a piece at a time.
class bodyReader final : public base::Reader {
  public:
    bodyReader(sockStream& stream, beast::flat_buffer& buf, requestParser& parser,
               bool expectContinue)
        : stream_(stream), buf_(buf), parser_(parser), expect_(expectContinue) {}

    void SetLimit(int64_t limit) { limit_ = limit; }

    base::Result<size_t> Read(char* out, size_t n) override {
        if (expect_) {
            expect_ = false;
            TRY(stream_.Send("HTTP/1.1 100 Continue\r\n\r\n"));
        }
        while (!parser_.is_done()) {
            parser_.get().body().data = out;
            parser_.get().body().size = n;
            error_code ec;
            bhttp::read(stream_, buf_, parser_, ec);
            if (ec == bhttp::error::need_buffer) ec = {};
            const size_t got = n - parser_.get().body().size;
            if (ec == asio::error::timed_out)
                return base::Error::New("http: read body: timed out", base::ErrorCode::Timeout);
            if (ec)
                return base::Error::New("http: read body: " + ec.message(), base::ErrorCode::Io);
            if (got == 0) continue;
            // The whole request is in: the connection has shown a real peer at its end.
            if (parser_.is_done()) SetConnStage(ConnStage::Established);
            read_ += int64_t(got);
            if (limit_ >= 0 && read_ > limit_)
                return base::Error::New("http: body over the limit", base::ErrorCode::OutOfRange);
            return got;
        }
        return size_t{0};
    }

  private:
    sockStream& stream_;
    beast::flat_buffer& buf_;
    requestParser& parser_;
    bool expect_;
    int64_t limit_ = -1;
    int64_t read_ = 0;
};

class exchange final : public HTTPExchange {
  public:
    exchange(int fd, sockStream& stream, HTTPRequest req, bodyReader& body, bool keepAlive)
        : fd_(fd), stream_(stream), req_(std::move(req)), body_(body), keepAlive_(keepAlive) {}

    const HTTPRequest& Request() const override { return req_; }
    base::Reader& Body(int64_t limit) override {
        body_.SetLimit(limit);
        return body_;
    }
    base::Result<void> Respond(int status, const base::http::Headers& headers,
                               std::string_view body) override {
        const bool head = req_.method == "HEAD";
        std::string h = header(status, headers, int64_t(body.size()));
        if (head) return finish(stream_.Send(h));
        if (body.size() <= kSmallResponse) {
            h.append(body);
            return finish(stream_.Send(h));
        }
        TRY(finish(stream_.Send(h, MSG_MORE)));
        return finish(stream_.Send(body));
    }
    base::Result<void> Start(int status, const base::http::Headers& headers,
                             int64_t length) override {
        const bool more = length > 0 && req_.method != "HEAD";
        return finish(stream_.Send(header(status, headers, length), more ? MSG_MORE : 0));
    }
    base::Result<void> Write(std::string_view bytes) override {
        return finish(stream_.Send(bytes));
    }
    base::Result<void> SendFile(int fd, int64_t offset, int64_t length) override {
        return finish(stream_.SendFile(fd, offset, length));
    }
    void Abort() override {
        aborted_ = true;
        ::shutdown(fd_, SHUT_RDWR);
    }

    bool KeepAlive() const { return keepAlive_ && !aborted_; }
    bool Responded() const { return responded_; }

  private:
    std::string header(int status, const base::http::Headers& headers, int64_t length) {
        responded_ = true;
        std::string h = base::Sprintf("HTTP/1.1 %d %s\r\n", status, statusText(status));
        for (const auto& [k, v] : headers) h += k + ": " + v + "\r\n";
        if (status != 204 && status != 304) h += base::Sprintf("Content-Length: %d\r\n", length);
        h += "Date: " + base::FormatHTTPDate(base::Now()) + "\r\n";
        if (!keepAlive_) h += "Connection: close\r\n";
        h += "\r\n";
        return h;
    }
    base::Result<void> finish(base::Result<void> r) {
        if (!r.ok()) aborted_ = true;
        return r;
    }

    const int fd_;
    sockStream& stream_;
    HTTPRequest req_;
    bodyReader& body_;
    const bool keepAlive_;
    bool aborted_ = false;
    bool responded_ = false;
};

base::MonoTime deadlineAfter(base::MonoTime start, base::Duration limit) {
    return limit.count() > 0 ? start + limit : base::MonoTime{};
}

// Serves the connection's requests; true when it ends with a request's body left unread.
bool serveRequests(int fd, sockStream& stream, const HTTPHandler& handler,
                   const HTTPServerOptions& opts, std::atomic<int>& active, base::MonoTime opened);

// A connection ending with a body the handler left unread (a refusal, say) lets the peer
// finish sending, so that the answer reaches it, for at most this long and this much.
constexpr size_t kLingerBytes = 8 << 20;
constexpr auto kLingerTime = std::chrono::seconds(2);

void serveConn(int fd, const HTTPHandler& handler, const HTTPServerOptions& opts,
               std::atomic<int>& active) {
    SSL_CTX* const tls = opts.tls ? opts.tls->ctx() : nullptr;
    // A peer that has gone away must not end the program: sendfile and TLS writes would
    // raise SIGPIPE. A signal left pending on this task dies with it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setTimeouts(fd, opts.readTimeout);
    sockStream stream(fd, opts.readTimeout);
    const base::MonoTime opened = base::MonoNow();
    sslPtr ssl;
    if (tls != nullptr) {
        auto s = acceptTLS(fd, tls, opts.readTimeout, deadlineAfter(opened, opts.headerTimeout));
        if (!s.ok()) return;
        ssl = std::move(s).release_value();
        stream.SetTLS(ssl.get());
    }
    const bool unread = serveRequests(fd, stream, handler, opts, active, opened);
    // A TLS peer learns that the connection ended on purpose, not that it was cut.
    if (ssl) {
        (void)SSL_shutdown(ssl.get());
        ERR_clear_error();
    }
    if (unread) base::LingerClose(fd, kLingerTime, kLingerBytes);
}

constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 12\r\nConnection: close\r\n\r\nbad request\n";

// Whether the body's framing is one this server reads the way every peer would: a transfer
// coding other than a lone "chunked" could make a proxy in front and this server disagree
// on where the request ends, and the rest be taken for another request.
bool plainFraming(const requestParser::value_type& msg) {
    int codings = 0;
    for (const auto& f : msg) {
        if (f.name() != bhttp::field::transfer_encoding) continue;
        std::string_view v(f.value().data(), f.value().size());
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        if (++codings > 1 || v.size() != 7 || strncasecmp(v.data(), "chunked", 7) != 0)
            return false;
    }
    return true;
}

bool serveRequests(int fd, sockStream& stream, const HTTPHandler& handler,
                   const HTTPServerOptions& opts, std::atomic<int>& active, base::MonoTime opened) {
    beast::flat_buffer buf;
    for (bool first = true;; first = false) {
        // Until a whole request is in, a full server may end this connection for a new one.
        SetConnStage(ConnStage::Early);
        // A new connection has the header's limit from its start to send its first request,
        // so a peer that opens connections and says nothing holds each only that long.
        // Between requests only the idle limit counts; a request once begun has its own.
        const bool fromOpen = first && opts.headerTimeout.count() > 0;
        stream.SetDeadline({});
        const base::Duration wait =
            fromOpen ? std::max<base::Duration>(std::chrono::duration_cast<base::Duration>(
                                                    opened + opts.headerTimeout - base::MonoNow()),
                                                milliseconds(1))
                     : opts.idleTimeout;
        if (buf.size() == 0 && !stream.Readable(wait)) return false;
        const base::MonoTime start = fromOpen ? opened : base::MonoNow();
        stream.SetDeadline(deadlineAfter(start, opts.headerTimeout));
        requestParser parser;
        parser.header_limit(kHeaderLimit);
        // Limits are the handler's (Body); this Beast takes a number, not "none".
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        error_code ec;
        bhttp::read_header(stream, buf, parser, ec);
        if (ec) {
            if (ec == asio::error::timed_out && buf.size() > 0)
                (void)stream.Send(
                    "HTTP/1.1 408 Request Timeout\r\nContent-Length: 16\r\nConnection: "
                    "close\r\n\r\nrequest timeout\n");
            else if (ec != asio::error::eof && ec != bhttp::error::end_of_stream &&
                     ec != asio::error::timed_out && buf.size() > 0)
                (void)stream.Send(kBadRequest);
            return false;
        }
        if (parser.is_done()) SetConnStage(ConnStage::Established);
        auto& msg = parser.get();
        if (!plainFraming(msg)) {
            (void)stream.Send(kBadRequest);
            return false;
        }
        stream.SetDeadline(deadlineAfter(start, opts.requestTimeout));
        HTTPRequest req;
        req.method = std::string(msg.method_string());
        const std::string_view target(msg.target().data(), msg.target().size());
        const size_t q = target.find('?');
        req.rawPath = std::string(target.substr(0, q));
        if (q != std::string_view::npos) req.rawQuery = std::string(target.substr(q + 1));
        req.query = parseQuery(req.rawQuery);
        for (const auto& f : msg)
            req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        if (parser.content_length()) req.contentLength = int64_t(*parser.content_length());
        if (!parser.content_length() && !parser.chunked()) req.contentLength = 0;
        auto path = unescape(req.rawPath, false);
        const bool keepAlive = msg.keep_alive();
        bool expect = false;
        for (const auto& [k, v] : req.headers)
            if (strcasecmp(k.c_str(), "Expect") == 0 && strcasecmp(v.c_str(), "100-continue") == 0)
                expect = true;
        bodyReader body(stream, buf, parser, expect);
        exchange ex(fd, stream, std::move(req), body, keepAlive);
        if (!path.ok() || ex.Request().rawPath.empty() || ex.Request().rawPath[0] != '/') {
            (void)ex.Respond(400, {{"Content-Type", "text/plain; charset=utf-8"}}, "bad request\n");
            return false;
        }
        const_cast<HTTPRequest&>(ex.Request()).path = std::move(path).release_value();
        try {
            active.fetch_add(1);
            handler(ex);
            active.fetch_sub(1);
        } catch (const std::bad_alloc&) {
            active.fetch_sub(1);
            if (!ex.Responded())
                (void)ex.Respond(500, {{"Content-Type", "text/plain; charset=utf-8"}},
                                 "out of memory\n");
            return false;
        }
        // A body left unread would be taken for the next request: such a connection ends.
        if (!parser.is_done()) return true;
        if (!ex.KeepAlive()) return false;
    }
}

class server final : public HTTPServer {
  public:
    server(std::unique_ptr<ConnServer> conns, uint16_t port,
           std::shared_ptr<std::atomic<int>> active)
        : conns_(std::move(conns)), port_(port), active_(std::move(active)) {}
    ~server() override { Close(); }
    void Close() override {
        if (conns_) conns_.reset();
    }
    void Shutdown(base::MonoTime deadline) override {
        if (!conns_) return;
        conns_->Close();
        while (active_->load() > 0 && base::MonoNow() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Close();
    }
    uint16_t Port() const override { return port_; }

  private:
    std::unique_ptr<ConnServer> conns_;
    const uint16_t port_;
    const std::shared_ptr<std::atomic<int>> active_;
};

}  // namespace

std::string_view StatusText(int status) {
    return statusText(status);
}

std::string HTTPRequest::Header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0)
            return v;
    return {};
}

base::Result<std::unique_ptr<HTTPServer>> ListenHTTP(std::string_view address, HTTPHandler handler,
                                                     HTTPServerOptions options) {
    base::Fd listener = TRY(base::ListenTCP("tcp", address, 512));
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    uint16_t port = 0;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
        port = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    ConnLimits limits;
    limits.maxConns = options.maxConns;
    limits.maxPerSource = options.maxPerSource;
    limits.earlyDrop = options.earlyDrop;
    std::string name = options.name;
    auto active = std::make_shared<std::atomic<int>>(0);
    auto conns = TRY(ConnServer::Start(
        std::move(name), std::move(listener), [](const base::Fd&) { return true; },
        [h = std::move(handler), o = std::move(options), active](int fd) {
            serveConn(fd, h, o, *active);
        },
        std::move(limits)));
    return std::unique_ptr<HTTPServer>(new server(std::move(conns), port, std::move(active)));
}

base::Result<std::shared_ptr<const TLSConfig>> LoadTLS(const std::string& certFile,
                                                       const std::string& keyFile) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr)
        return base::Error::New(sslError("tls: cannot make a context"), base::ErrorCode::Io);
    auto config = std::make_shared<const TLSConfig>(ctx);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1)
        return base::Error::New(sslError("tls: cannot load certificate " + certFile),
                                base::ErrorCode::InvalidArgument);
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return base::Error::New(sslError("tls: cannot load key " + keyFile),
                                base::ErrorCode::InvalidArgument);
    if (SSL_CTX_check_private_key(ctx) != 1)
        return base::Error::New(
            sslError("tls: key " + keyFile + " does not belong to certificate " + certFile),
            base::ErrorCode::InvalidArgument);
    return config;
}

base::Result<int> PutStream(std::string_view url, const base::http::Headers& headers,
                            base::Reader& body, int64_t size, base::Duration timeout) {
    const base::http::URL u = TRY(base::http::ParseURL(url));
    if (u.scheme != "http")
        return base::Error::New("http: streamed put needs an http url",
                                base::ErrorCode::Unsupported);
    const base::MonoTime deadline = base::MonoNow() + timeout;
    const std::string hostPort = base::JoinHostPort(u.host, std::to_string(u.port));
    base::Fd conn = TRY(base::DialTCP("tcp", hostPort, timeout));
    setTimeouts(conn.get(), std::max<base::Duration>(timeout, std::chrono::seconds(1)));
    sockStream stream(conn.get(), timeout);
    std::string head = "PUT " + u.target + " HTTP/1.1\r\nHost: " + hostPort +
                       base::Sprintf("\r\nContent-Length: %d\r\nConnection: close\r\n", size);
    for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
    head += "\r\n";
    int64_t sent = 0;
    const HoldBackResult copied = CopyHoldingBack(
        body, size, [&] { return stream.Send(head, size > 0 ? MSG_MORE : 0); },
        [&](std::string_view piece) -> base::Result<void> {
            sent += int64_t(piece.size());
            if (base::MonoNow() > deadline)
                return base::Error::New("http: put timed out", base::ErrorCode::Timeout);
            if (sent > size)
                return base::Error::New("http: body longer than its length",
                                        base::ErrorCode::Malformed);
            return stream.Send(piece);
        });
    if (copied.readError || copied.writeError) {
        // Cut short: the peer sees fewer bytes than the length and stores nothing.
        ::shutdown(conn.get(), SHUT_RDWR);
        return copied.readError ? *copied.readError : *copied.writeError;
    }
    if (sent != size)
        return base::Error::New("http: body shorter than its length", base::ErrorCode::Malformed);
    beast::flat_buffer rbuf;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 << 10);
    error_code ec;
    bhttp::read(stream, rbuf, parser, ec);
    if (ec) return base::Error::New("http: read reply: " + ec.message(), base::ErrorCode::Io);
    return int(parser.get().result_int());
}

HoldBackResult CopyHoldingBack(base::Reader& in, int64_t expected,
                               const std::function<base::Result<void>()>& start,
                               const std::function<base::Result<void>(std::string_view)>& write) {
    HoldBackResult out;
    // One byte more than expected, so that a body of the expected length ends in one fill.
    const size_t chunk =
        expected >= 0 ? size_t(std::min<int64_t>(expected + 1, kCopyChunk)) : kCopyChunk;
    // Left uninitialised: a piece is written only as far as it was read into. The second is
    // needed only when the first fills.
    std::unique_ptr<char[]> held = std::make_unique_for_overwrite<char[]>(chunk), next;
    // Fills `buf` as far as the stream goes; a short fill means the end was reached.
    auto fill = [&](std::unique_ptr<char[]>& buf) -> base::Result<size_t> {
        if (!buf) buf = std::make_unique_for_overwrite<char[]>(chunk);
        size_t got = 0;
        while (got < chunk) {
            const size_t n = TRY(in.Read(buf.get() + got, chunk - got));
            if (n == 0) break;
            got += n;
        }
        return got;
    };
    auto heldLen = fill(held);
    if (!heldLen.ok()) {
        out.readError = heldLen.error();
        return out;
    }
    auto nextLen = *heldLen < chunk ? base::Result<size_t>(size_t{0}) : fill(next);
    for (;;) {
        if (!nextLen.ok()) {
            out.readError = nextLen.error();
            return out;
        }
        if (!out.started) {
            out.started = true;
            if (auto r = start(); !r.ok()) {
                out.writeError = r.error();
                return out;
            }
        }
        if (*heldLen > 0) {
            if (auto r = write(std::string_view(held.get(), *heldLen)); !r.ok()) {
                out.writeError = r.error();
                return out;
            }
        }
        if (*nextLen == 0) return out;
        std::swap(held, next);
        heldLen = nextLen;
        nextLen = *heldLen < chunk ? base::Result<size_t>(size_t{0}) : fill(next);
    }
}

base::Result<std::string> PathUnescape(std::string_view s) {
    return unescape(s, false);
}

std::string CleanPath(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view e = path.substr(i, j - i);
        if (e == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!e.empty() && e != ".") {
            parts.push_back(e);
        }
        i = j + 1;
    }
    std::string out;
    for (std::string_view p : parts) {
        out += '/';
        out += p;
    }
    if (out.empty()) return "/";
    if (path.size() > 1 && path.back() == '/') out += '/';
    return out;
}

}  // namespace zelko::svc::internal
