#include "web/fetch/websocket.h"

// NOTE: Asio 1.74 uses std::exchange without including <utility>; it must come first.
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fmt.h"
#include "base/http.h"
#include "base/strings.h"
#include "web/fetch/internal/internal.h"
#include "web/fetch/internal/websocket.h"

// Opening a connection, in steps:
//  1. the URL: a "ws" or "wss" scheme, the host part as written for the Host line;
//  2. TCP to the host's first address that answers, within the time-out;
//  3. for "wss", the TLS handshake, the certificate checked against the host name;
//  4. the upgrade request in one write, with a fresh random key;
//  5. the response header (capped) read through the connection's buffered reader: status 101
//     and the accept key that belongs to our key. Bytes behind the header are frames.
// From then on nothing waits with a time-out: the owner's reading task waits for messages.

namespace zelko::fetch {

namespace {

namespace beast = boost::beast;
using base::Error;
using base::ErrorCode;
using base::Result;
using base::Sprintf;

constexpr std::string_view kAcceptGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr uint8_t kOpText = 1;
constexpr uint8_t kOpBinary = 2;
constexpr uint8_t kOpClose = 8;
constexpr uint8_t kOpPing = 9;
constexpr uint8_t kOpPong = 10;
// Payloads are read in steps of this size, so a frame that announces more than arrives
// holds no more memory than what did arrive.
constexpr size_t kPayloadStep = 64 << 10;

Error timedOut(std::string_view what) {
    return Error::New(Sprintf("websocket: %s: timed out", what), ErrorCode::Timeout);
}

// Waits until `fd` is ready for `events` or `deadline` passes (none: no bound).
Result<void> waitFd(int fd, short events, const std::optional<base::MonoTime>& deadline,
                    std::string_view what) {
    for (;;) {
        int ms = -1;
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::MonoNow());
            if (left.count() <= 0) return timedOut(what);
            ms = static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30));
        }
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, ms);
        if (r > 0) return {};
        if (r == 0) continue;  // the deadline check above ends it
        if (errno != EINTR) return Error::FromErrno(Sprintf("websocket: %s", what), errno);
    }
}

// A connected, non-blocking socket. The descriptor lives until the transport is destroyed:
// Close only shuts it down, so a read blocked in another task wakes up and never meets a
// reused descriptor number.
class FdTransport : public internal::WSTransport {
  public:
    explicit FdTransport(int fd) : fd_(fd) {}
    ~FdTransport() override { ::close(fd_); }

    int fd() const { return fd_; }

    Result<size_t> Read(char* buf, size_t n) override {
        for (;;) {
            const ssize_t r = ::recv(fd_, buf, n, 0);
            if (r >= 0) return static_cast<size_t>(r);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return Error::FromErrno("websocket: read", errno);
            TRY(waitFd(fd_, POLLIN, deadline_, "read"));
        }
    }

    Result<void> Write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t r = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (r >= 0) {
                bytes.remove_prefix(static_cast<size_t>(r));
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return Error::FromErrno("websocket: write", errno);
            TRY(waitFd(fd_, POLLOUT, deadline_, "write"));
        }
        return {};
    }

    Result<void> Close() override {
        if (::shutdown(fd_, SHUT_RDWR) != 0 && errno != ENOTCONN)
            return Error::FromErrno("websocket: close", errno);
        return {};
    }

    void SetDeadline(std::optional<base::MonoTime> at) override { deadline_ = at; }

  protected:
    const int fd_;
    std::optional<base::MonoTime> deadline_;
};

Error tlsFailure(std::string_view what, SSL* ssl, int ret) {
    const int err = SSL_get_error(ssl, ret);
    if (err == SSL_ERROR_SYSCALL && errno != 0)
        return Error::FromErrno(Sprintf("websocket: tls %s", what), errno);
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
        return Error::New(Sprintf("websocket: tls %s: certificate verify failed: %s", what,
                                  X509_verify_cert_error_string(verify)),
                          ErrorCode::PermissionDenied);
    }
    if (e == 0)
        return Error::New(Sprintf("websocket: tls %s: connection closed", what), ErrorCode::Io);
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return Error::New(Sprintf("websocket: tls %s: %s", what, text), ErrorCode::Io);
}

// TLS over a non-blocking socket. OpenSSL calls on one connection must not overlap, so each
// runs under mu_, and the waits for the socket run without it: a reader waiting for data
// never holds up a writer.
class TLSTransport final : public FdTransport {
  public:
    TLSTransport(int fd, SSL_CTX* ctx) : FdTransport(fd), ctx_(ctx), ssl_(SSL_new(ctx)) {}
    ~TLSTransport() override {
        if (ssl_ != nullptr) SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }

    Result<void> Handshake(const std::string& host) {
        if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) {
            ERR_clear_error();
            return Error::New("websocket: tls: cannot make a connection", ErrorCode::Internal);
        }
        // The certificate must name the host asked for: its address, or its name (sent as SNI).
        in6_addr a6;
        in_addr a4;
        if (inet_pton(AF_INET, host.c_str(), &a4) == 1 ||
            inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl_, host.c_str());
            SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            SSL_set1_host(ssl_, host.c_str());
        }
        TRY(call("handshake", [&] { return SSL_connect(ssl_); }));
        return {};
    }

    Result<size_t> Read(char* buf, size_t n) override {
        size_t got = 0;
        auto r = call("read", [&] { return SSL_read_ex(ssl_, buf, n, &got); });
        if (!r.ok()) {
            if (r.error().Code() == ErrorCode::Closed) return size_t{0};
            return r.error();
        }
        return got;
    }

    Result<void> Write(std::string_view bytes) override {
        while (!bytes.empty()) {
            size_t put = 0;
            TRY(call("write",
                     [&] { return SSL_write_ex(ssl_, bytes.data(), bytes.size(), &put); }));
            bytes.remove_prefix(put);
        }
        return {};
    }

  private:
    // Runs `op` until it completes, waiting for the socket between attempts. The end of the
    // stream (a close-notify or a bare end of the connection) is Closed.
    template <typename Op>
    Result<int> call(std::string_view what, Op op) {
        for (;;) {
            int ret = 0;
            int err = 0;
            {
                base::MutexLock lock(mu_);
                ERR_clear_error();
                errno = 0;
                ret = op();
                if (ret > 0) return ret;
                err = SSL_get_error(ssl_, ret);
                if (err == SSL_ERROR_ZERO_RETURN ||
                    (err == SSL_ERROR_SYSCALL && errno == 0 && ERR_peek_error() == 0) ||
                    (err == SSL_ERROR_SSL &&
                     ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
                    ERR_clear_error();
                    return Error::New(Sprintf("websocket: tls %s: end of stream", what),
                                      ErrorCode::Closed);
                }
                if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE)
                    return tlsFailure(what, ssl_, ret);
            }
            TRY(waitFd(fd_, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline_, what));
        }
    }

    SSL_CTX* const ctx_;
    SSL* const ssl_;
    base::Mutex mu_;  // held for each OpenSSL call on ssl_
};

// Trust for wss: the given PEM text, or the built-in roots, the CA file of ZELKO_CA_FILE and
// the machine's store.
Result<SSL_CTX*> newTLSContext(const DialOptions& options) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        ERR_clear_error();
        return Error::New("websocket: tls: cannot make a context", ErrorCode::Internal);
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    const std::string_view pem =
        options.caPem.empty() ? base::http::internal::kBuiltinCARoots : options.caPem;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
    }
    if (options.caPem.empty()) {
        // The CA the setting adds, then whatever the machine has installed (an initramfs has
        // nothing there, which is not an error).
        const char* extra = std::getenv("ZELKO_CA_FILE");
        if (extra != nullptr && *extra != '\0' && X509_STORE_load_file(store, extra) != 1) {
            ERR_clear_error();
            SSL_CTX_free(ctx);
            return Error::New(Sprintf("websocket: cannot load CA file %q (ZELKO_CA_FILE)", extra),
                              ErrorCode::InvalidArgument);
        }
        SSL_CTX_set_default_verify_paths(ctx);
    }
    ERR_clear_error();
    return ctx;
}

// A non-blocking TCP connection to the first of `addrs` that accepts before `deadline`.
Result<int> dialTCP(const std::vector<std::string>& addrs, uint16_t port, base::MonoTime deadline,
                    std::string_view host) {
    std::optional<Error> first;
    for (const auto& a : addrs) {
        sockaddr_storage ss{};
        socklen_t len = 0;
        auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
        if (inet_pton(AF_INET, a.c_str(), &s4->sin_addr) == 1) {
            s4->sin_family = AF_INET;
            s4->sin_port = htons(port);
            len = sizeof *s4;
        } else if (inet_pton(AF_INET6, a.c_str(), &s6->sin6_addr) == 1) {
            s6->sin6_family = AF_INET6;
            s6->sin6_port = htons(port);
            len = sizeof *s6;
        } else {
            continue;
        }
        const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return Error::FromErrno("websocket: socket", errno);
        int err = 0;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) err = errno;
        if (err == EINPROGRESS) {
            auto ready = waitFd(fd, POLLOUT, deadline, Sprintf("connect %s", host));
            if (!ready.ok()) {
                ::close(fd);
                return ready.error();
            }
            socklen_t sl = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &sl);
        }
        if (err == 0) return fd;
        ::close(fd);
        if (!first) {
            first = Error::FromErrno(Sprintf("websocket: connect %s port %d", host, port), err)
                        .WithCode(ErrorCode::Unavailable);
        }
    }
    if (first) return *first;
    return Error::New(Sprintf("websocket: connect %s: no address", host), ErrorCode::NotFound);
}

bool hasLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Reads the handshake response header through `br` and checks it against `key`. Interim
// answers (1xx but 101) before it are read and passed over, a few at most.
Result<void> readHandshake(internal::WSReader& br, std::string_view key) {
    constexpr int kMaxInterimAnswers = 16;
    std::optional<beast::http::response_parser<beast::http::empty_body>> parser;
    for (int interim = 0;; ++interim) {
        parser.emplace();
        parser->header_limit(internal::kMaxWSHandshakeHeader);
        // The response to a GET: a body, if any, is never read.
        parser->skip(true);
        for (;;) {
            const std::string_view avail = br.Buffered();
            if (!avail.empty()) {
                boost::system::error_code ec;
                const size_t used =
                    parser->put(boost::asio::buffer(avail.data(), avail.size()), ec);
                br.Consume(used);
                if (ec && ec != beast::http::error::need_more) {
                    return Error::New(
                        Sprintf("websocket: read handshake response: %s", ec.message()),
                        ErrorCode::Malformed);
                }
                if (parser->is_header_done()) break;
            }
            if (!TRY(br.Fill())) {
                return Error::New("websocket: read handshake response: unexpected EOF",
                                  ErrorCode::Malformed);
            }
        }
        const unsigned status = parser->get().result_int();
        if (status / 100 != 1 || status == 101) break;
        if (interim == kMaxInterimAnswers) {
            return Error::New("websocket: read handshake response: too many interim answers",
                              ErrorCode::Malformed);
        }
    }
    const auto& res = parser->get();
    if (res.result_int() != 101) {
        return Error::New(Sprintf("websocket: server returned %d %s", res.result_int(),
                                  std::string(res.reason())),
                          ErrorCode::Unavailable);
    }
    const auto accept = res.find("Sec-WebSocket-Accept");
    if (accept == res.end() || accept->value() != wsAcceptKey(key)) {
        return Error::New("websocket: invalid Sec-WebSocket-Accept", ErrorCode::Malformed);
    }
    return {};
}

Result<std::unique_ptr<WSConn>> dial(std::string_view raw, const DialOptions& options) {
    // 1. The URL. Only the scheme is checked here; the rest is the platform's URL parser's,
    // under the scheme that has the same default port.
    const size_t sep = raw.find("://");
    std::string scheme;
    std::string rewritten(raw);
    if (sep != std::string_view::npos) {
        scheme = base::strings::ToLowerASCII(raw.substr(0, sep));
        if (scheme != "ws" && scheme != "wss") {
            return Error::New(Sprintf("websocket: unsupported scheme %q", scheme),
                              ErrorCode::InvalidArgument);
        }
        rewritten = (scheme == "wss" ? "https" : "http") + std::string(raw.substr(sep));
    }
    auto parsed = base::http::ParseURL(rewritten);
    if (!parsed.ok()) {
        // The parser names the URL it was given; name the caller's instead.
        std::string text = parsed.error().Message();
        const std::string given = Sprintf("%q", rewritten);
        if (const size_t at = text.find(given); at != std::string::npos)
            text.replace(at, given.size(), Sprintf("%q", raw));
        return Error::New(std::move(text), parsed.error().Code());
    }
    const base::http::URL url = std::move(parsed).release_value();
    const std::string_view rest = raw.substr(sep + 3);
    const std::string_view hostPart = rest.substr(0, rest.find_first_of("/?#"));
    if (hasLineBreakOrNul(options.origin)) {
        return Error::New("websocket: bad origin", ErrorCode::InvalidArgument);
    }

    // A page that is not local cannot reach this machine or its network, by address or by a
    // name that resolves to one.
    const bool guardLocal = internal::guardsLocal(Origin{options.origin});
    auto offLimits = [&] {
        return Error::New(
            Sprintf("websocket: %q: a local address is not reachable from this page", raw),
            ErrorCode::PermissionDenied);
    };
    if (guardLocal && internal::offLimits(url.host)) return offLimits();

    // 2. TCP, on one deadline per step.
    auto stepDeadline = [&] { return base::MonoNow() + options.timeout; };
    const auto addrs = TRY(base::http::LookupHost(url.host, options.timeout));
    if (guardLocal && std::any_of(addrs.begin(), addrs.end(),
                                  [](const std::string& a) { return internal::offLimits(a); })) {
        return offLimits();
    }
    std::vector<std::string> ordered = addrs;
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const std::string& a) { return a.find(':') == std::string::npos; });
    const int fd = TRY(dialTCP(ordered, url.port, stepDeadline(), url.host));

    // 3. TLS for wss.
    std::unique_ptr<internal::WSTransport> conn;
    if (scheme == "wss") {
        auto ctx = newTLSContext(options);
        if (!ctx.ok()) {
            ::close(fd);
            return ctx.error();
        }
        auto tls = std::make_unique<TLSTransport>(fd, *ctx);
        tls->SetDeadline(stepDeadline());
        TRY(tls->Handshake(url.host));
        conn = std::move(tls);
    } else {
        conn = std::make_unique<FdTransport>(fd);
    }

    // 4. The request.
    const std::string key = base::Base64Encode(TRY(base::crypto::RandomBytes(16)));
    std::string req = "GET " + url.target + " HTTP/1.1\r\n";
    req += "Host: " + std::string(hostPart) + "\r\n";
    req += "Upgrade: websocket\r\n";
    req += "Connection: Upgrade\r\n";
    req += "Sec-WebSocket-Key: " + key + "\r\n";
    req += "Sec-WebSocket-Version: 13\r\n";
    req += "User-Agent: Zelko-Vorun/1.0\r\n";
    if (!options.origin.empty()) req += "Origin: " + options.origin + "\r\n";
    req += "\r\n";
    conn->SetDeadline(stepDeadline());
    TRY(conn->Write(req));

    // 5. The response.
    auto br = std::make_unique<internal::WSReader>(*conn);
    conn->SetDeadline(stepDeadline());
    TRY(readHandshake(*br, key));
    conn->SetDeadline(std::nullopt);
    return std::make_unique<WSConn>(std::move(conn), std::move(br));
}

}  // namespace

const Error& WebSocketEOF() {
    static const Error eof = Error::New("EOF", ErrorCode::Closed);
    return eof;
}

namespace internal {

Result<bool> WSReader::Fill() {
    if (pos_ > 0) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    const size_t old = buf_.size();
    buf_.resize(old + kWSReadChunk);
    auto got = conn_.Read(buf_.data() + old, kWSReadChunk);
    buf_.resize(old + (got.ok() ? *got : 0));
    if (!got.ok()) return got.error();
    return *got > 0;
}

Result<void> WSReader::ReadFull(char* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (Buffered().empty()) {
            // Large reads bypass the buffer once it is drained.
            if (n - done >= kWSReadChunk) {
                const size_t got = TRY(conn_.Read(out + done, n - done));
                if (got == 0) break;
                done += got;
                continue;
            }
            if (!TRY(Fill())) break;
        }
        const size_t take = std::min(n - done, Buffered().size());
        std::memcpy(out + done, Buffered().data(), take);
        Consume(take);
        done += take;
    }
    if (done == n) return {};
    if (done == 0) return WebSocketEOF();
    static const Error unexpected = Error::New("websocket: unexpected EOF", ErrorCode::Malformed);
    return unexpected;
}

}  // namespace internal

WSConn::WSConn(std::unique_ptr<internal::WSTransport> conn, std::unique_ptr<internal::WSReader> br)
    : conn_(std::move(conn)), br_(std::move(br)) {}

WSConn::~WSConn() = default;

Result<void> WSConn::writeFrame(uint8_t opcode, std::string_view payload) {
    const std::string key = TRY(base::crypto::RandomBytes(4));
    std::string frame;
    frame.reserve(payload.size() + 14);
    frame += static_cast<char>(0x80 | (opcode & 0x0f));
    const uint64_t n = payload.size();
    if (n < 126) {
        frame += static_cast<char>(0x80 | n);
    } else if (n <= 0xffff) {
        frame += static_cast<char>(0x80 | 126);
        for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xff);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((n >> shift) & 0xff);
    }
    frame += key;
    for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ key[i % 4]);
    base::MutexLock lock(writeMu_);
    return conn_->Write(frame);
}

Result<WSConn::Frame> WSConn::readFrame() {
    unsigned char head[2];
    TRY(br_->ReadFull(reinterpret_cast<char*>(head), 2));
    if ((head[0] & 0x80) == 0) {
        return Error::New("websocket: fragmented messages not supported", ErrorCode::Unsupported);
    }
    uint64_t length = head[1] & 0x7f;
    if (length >= 126) {
        unsigned char ext[8];
        const size_t size = length == 126 ? 2 : 8;
        TRY(br_->ReadFull(reinterpret_cast<char*>(ext), size));
        length = 0;
        for (size_t i = 0; i < size; ++i) length = length << 8 | ext[i];
    }
    if (length > internal::kMaxWSFrameBytes) {
        return Error::New(Sprintf("websocket: frame too large (%d bytes)", length),
                          ErrorCode::OutOfRange);
    }
    char key[4] = {};
    const bool masked = (head[1] & 0x80) != 0;
    if (masked) TRY(br_->ReadFull(key, 4));
    Frame frame;
    frame.opcode = head[0] & 0x0f;
    const size_t want = static_cast<size_t>(length);
    while (frame.payload.size() < want) {
        const size_t old = frame.payload.size();
        const size_t step = std::min(want - old, kPayloadStep);
        frame.payload.resize(old + step);
        auto got = br_->ReadFull(frame.payload.data() + old, step);
        if (!got.ok()) {
            // A frame cut short is not a clean end of the stream.
            if (got.error().Is(WebSocketEOF()))
                return Error::New("websocket: unexpected EOF", ErrorCode::Malformed);
            return got.error();
        }
    }
    if (masked) {
        for (size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= key[i % 4];
    }
    return frame;
}

Result<void> WSConn::WriteText(std::string_view text) {
    return writeFrame(kOpText, text);
}

Result<void> WSConn::WriteBinary(std::string_view bytes) {
    return writeFrame(kOpBinary, bytes);
}

Result<Message> WSConn::ReadMessage() {
    for (;;) {
        Frame f = TRY(readFrame());
        switch (f.opcode) {
            case kOpText:
                return Message{false, std::move(f.payload)};
            case kOpBinary:
                return Message{true, std::move(f.payload)};
            case kOpClose:
                return WebSocketEOF();
            case kOpPing:
                // NOTE: a pong that cannot be sent is not this read's failure; the next
                // read or write meets the broken connection.
                (void)writeFrame(kOpPong, f.payload);
                break;
            default:
                break;
        }
    }
}

Result<void> WSConn::Close() {
    (void)writeFrame(kOpClose, {});
    return conn_->Close();
}

Result<std::unique_ptr<WSConn>> DialWebSocket(std::string_view url, const DialOptions& options) {
    // What still throws (allocation) stops at this boundary.
    try {
        return dial(url, options);
    } catch (const std::bad_alloc&) {
        return Error::New("websocket: out of memory", ErrorCode::NoMemory);
    }
}

std::string wsAcceptKey(std::string_view key) {
    const auto digest = base::crypto::Sha1(std::string(key) + std::string(kAcceptGUID));
    return base::Base64Encode(std::span<const uint8_t>(digest.data(), digest.size()));
}

}  // namespace zelko::fetch
