#include "core/svc/morv_http.h"

// NOTE: Asio 1.74 uses std::exchange without including <utility>; it must come first.
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <strings.h>

#include <cerrno>
#include <chrono>
#include <limits>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/fmt.h"
#include "base/net.h"
#include "base/time.h"
#include "core/svc/conn_server.h"

namespace zelko::svc::internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr uint32_t kHeaderLimit = 64 << 10;
constexpr size_t kSmallResponse = 64 << 10;
constexpr size_t kCopyChunk = 256 << 10;
// A connection that sends nothing for this long is closed.
constexpr int kIdleSeconds = 120;

// A blocking socket as Beast's synchronous stream.
class fdStream {
  public:
    explicit fdStream(int fd) : fd_(fd) {}

    template <class Buffers>
    size_t read_some(const Buffers& buffers, error_code& ec) {
        for (auto it = asio::buffer_sequence_begin(buffers);
             it != asio::buffer_sequence_end(buffers); ++it) {
            asio::mutable_buffer b = *it;
            if (b.size() == 0) continue;
            ssize_t n;
            do {
                n = ::recv(fd_, b.data(), b.size(), 0);
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                ec = error_code(errno, boost::system::system_category());
                return 0;
            }
            if (n == 0) {
                ec = asio::error::eof;
                return 0;
            }
            ec = {};
            return size_t(n);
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

  private:
    const int fd_;
};

base::Result<void> sendAll(int fd, std::string_view bytes, int flags = 0) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::Error::FromErrno("http: write", errno);
        bytes.remove_prefix(size_t(n));
    }
    return {};
}

void setTimeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string_view reasonOf(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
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
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 500:
            return "Internal Server Error";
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
    bodyReader(int fd, fdStream& stream, beast::flat_buffer& buf, requestParser& parser,
               bool expectContinue)
        : fd_(fd), stream_(stream), buf_(buf), parser_(parser), expect_(expectContinue) {}

    void SetLimit(int64_t limit) { limit_ = limit; }

    base::Result<size_t> Read(char* out, size_t n) override {
        if (expect_) {
            expect_ = false;
            TRY(sendAll(fd_, "HTTP/1.1 100 Continue\r\n\r\n"));
        }
        while (!parser_.is_done()) {
            parser_.get().body().data = out;
            parser_.get().body().size = n;
            error_code ec;
            bhttp::read(stream_, buf_, parser_, ec);
            if (ec == bhttp::error::need_buffer) ec = {};
            const size_t got = n - parser_.get().body().size;
            if (ec)
                return base::Error::New("http: read body: " + ec.message(), base::ErrorCode::Io);
            if (got == 0) continue;
            read_ += int64_t(got);
            if (limit_ >= 0 && read_ > limit_)
                return base::Error::New("http: body over the limit", base::ErrorCode::OutOfRange);
            return got;
        }
        return size_t{0};
    }

  private:
    const int fd_;
    fdStream& stream_;
    beast::flat_buffer& buf_;
    requestParser& parser_;
    bool expect_;
    int64_t limit_ = -1;
    int64_t read_ = 0;
};

class exchange final : public HTTPExchange {
  public:
    exchange(int fd, HTTPRequest req, bodyReader& body, bool keepAlive)
        : fd_(fd), req_(std::move(req)), body_(body), keepAlive_(keepAlive) {}

    const HTTPRequest& Request() const override { return req_; }
    base::Reader& Body(int64_t limit) override {
        body_.SetLimit(limit);
        return body_;
    }
    base::Result<void> Respond(int status, const base::http::Headers& headers,
                               std::string_view body) override {
        std::string head = header(status, headers, int64_t(body.size()));
        if (body.size() <= kSmallResponse) {
            head.append(body);
            return finish(sendAll(fd_, head));
        }
        TRY(finish(sendAll(fd_, head, MSG_MORE)));
        return finish(sendAll(fd_, body));
    }
    base::Result<void> Start(int status, const base::http::Headers& headers,
                             int64_t length) override {
        return finish(sendAll(fd_, header(status, headers, length), length > 0 ? MSG_MORE : 0));
    }
    base::Result<void> Write(std::string_view bytes) override {
        return finish(sendAll(fd_, bytes));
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
        std::string h = base::Sprintf("HTTP/1.1 %d %s\r\n", status, reasonOf(status));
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
    HTTPRequest req_;
    bodyReader& body_;
    const bool keepAlive_;
    bool aborted_ = false;
    bool responded_ = false;
};

void serveConn(int fd, const HTTPHandler& handler) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setTimeouts(fd, kIdleSeconds);
    fdStream stream(fd);
    beast::flat_buffer buf;
    for (;;) {
        requestParser parser;
        parser.header_limit(kHeaderLimit);
        // Limits are the handler's (Body); this Beast takes a number, not "none".
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        error_code ec;
        bhttp::read_header(stream, buf, parser, ec);
        if (ec) {
            if (ec != asio::error::eof && ec != bhttp::error::end_of_stream && buf.size() > 0)
                (void)sendAll(fd,
                              "HTTP/1.1 400 Bad Request\r\nContent-Length: 12\r\nConnection: "
                              "close\r\n\r\nbad request\n");
            return;
        }
        auto& msg = parser.get();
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
        bodyReader body(fd, stream, buf, parser, expect);
        exchange ex(fd, std::move(req), body, keepAlive);
        if (!path.ok() || ex.Request().rawPath.empty() || ex.Request().rawPath[0] != '/') {
            (void)ex.Respond(400, {{"Content-Type", "text/plain; charset=utf-8"}}, "bad request\n");
            return;
        }
        const_cast<HTTPRequest&>(ex.Request()).path = std::move(path).release_value();
        try {
            handler(ex);
        } catch (const std::bad_alloc&) {
            if (!ex.Responded())
                (void)ex.Respond(500, {{"Content-Type", "text/plain; charset=utf-8"}},
                                 "out of memory\n");
            return;
        }
        // A body left unread would be taken for the next request: such a connection ends.
        if (!ex.KeepAlive() || !parser.is_done()) return;
    }
}

class server final : public HTTPServer {
  public:
    server(std::unique_ptr<ConnServer> conns, uint16_t port)
        : conns_(std::move(conns)), port_(port) {}
    ~server() override { Close(); }
    void Close() override {
        if (conns_) conns_.reset();
    }
    uint16_t Port() const override { return port_; }

  private:
    std::unique_ptr<ConnServer> conns_;
    const uint16_t port_;
};

}  // namespace

std::string HTTPRequest::Header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0)
            return v;
    return {};
}

base::Result<std::unique_ptr<HTTPServer>> ListenHTTP(std::string_view address,
                                                     HTTPHandler handler) {
    base::Fd listener = TRY(base::ListenTCP("tcp", address, 512));
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    uint16_t port = 0;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
        port = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    auto conns = TRY(ConnServer::Start(
        "morv-http", std::move(listener), [](const base::Fd&) { return true; },
        [h = std::move(handler)](int fd) { serveConn(fd, h); }));
    return std::unique_ptr<HTTPServer>(new server(std::move(conns), port));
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
    const int secs = int(
        std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    setTimeouts(conn.get(), secs);
    std::string head = "PUT " + u.target + " HTTP/1.1\r\nHost: " + hostPort +
                       base::Sprintf("\r\nContent-Length: %d\r\nConnection: close\r\n", size);
    for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
    head += "\r\n";
    int64_t sent = 0;
    const HoldBackResult copied = CopyHoldingBack(
        body, [&] { return sendAll(conn.get(), head, size > 0 ? MSG_MORE : 0); },
        [&](std::string_view piece) -> base::Result<void> {
            sent += int64_t(piece.size());
            if (base::MonoNow() > deadline)
                return base::Error::New("http: put timed out", base::ErrorCode::Timeout);
            if (sent > size)
                return base::Error::New("http: body longer than its length",
                                        base::ErrorCode::Malformed);
            return sendAll(conn.get(), piece);
        });
    if (copied.readError || copied.writeError) {
        // Cut short: the peer sees fewer bytes than the length and stores nothing.
        ::shutdown(conn.get(), SHUT_RDWR);
        return copied.readError ? *copied.readError : *copied.writeError;
    }
    if (sent != size)
        return base::Error::New("http: body shorter than its length", base::ErrorCode::Malformed);
    fdStream stream(conn.get());
    beast::flat_buffer rbuf;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 << 10);
    error_code ec;
    bhttp::read(stream, rbuf, parser, ec);
    if (ec) return base::Error::New("http: read reply: " + ec.message(), base::ErrorCode::Io);
    return int(parser.get().result_int());
}

HoldBackResult CopyHoldingBack(base::Reader& in, const std::function<base::Result<void>()>& start,
                               const std::function<base::Result<void>(std::string_view)>& write) {
    HoldBackResult out;
    std::string held(kCopyChunk, '\0'), next(kCopyChunk, '\0');
    // Fills `buf` as far as the stream goes; a short fill means the end was reached.
    auto fill = [&](std::string& buf) -> base::Result<size_t> {
        size_t got = 0;
        while (got < buf.size()) {
            const size_t n = TRY(in.Read(buf.data() + got, buf.size() - got));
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
    auto nextLen = *heldLen < held.size() ? base::Result<size_t>(size_t{0}) : fill(next);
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
            if (auto r = write(std::string_view(held.data(), *heldLen)); !r.ok()) {
                out.writeError = r.error();
                return out;
            }
        }
        if (*nextLen == 0) return out;
        std::swap(held, next);
        heldLen = nextLen;
        nextLen = *heldLen < held.size() ? base::Result<size_t>(size_t{0}) : fill(next);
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

std::string HTMLEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace zelko::svc::internal
