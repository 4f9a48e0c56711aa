#include "base/http.h"

// NOTE: Asio 1.74 uses std::exchange without including <utility>; it must come first.
#include <utility>

#include <cstdlib>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <type_traits>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/crypto.h"
#include "base/fmt.h"
#include "base/strings.h"
#include "base/time.h"

namespace zelko::base::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

constexpr size_t kMaxHeaderBytes = 64 << 10;
// Interim answers taken before the final one; a peer that sends more is broken or hostile.
constexpr int kMaxInterimAnswers = 16;
constexpr size_t kMaxDNSReply = 4096;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeAAAA = 28;

bool hasLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The numeric address in `host`, when it is one.
std::optional<asio::ip::address> numericAddress(std::string_view host) {
    error_code ec;
    auto addr = asio::ip::make_address(std::string(host), ec);
    if (ec) return std::nullopt;
    return addr;
}

// How often a request with a cancel token looks at it while it waits for the network.
constexpr Duration kCancelPoll = std::chrono::milliseconds(5);

Error timedOut(std::string_view what, Duration timeout) {
    return Error::New(Sprintf("http: %s: timed out after %v", what, timeout), ErrorCode::Timeout);
}

// Runs asynchronous operations on one loop against one deadline, so that a whole request,
// however many steps it takes, ends in time; and, when given a cancel token, ends as soon as
// the token is cancelled.
class Deadline {
  public:
    explicit Deadline(Duration timeout, const CancelToken* cancel = nullptr)
        : timeout_(timeout), at_(MonoNow() + timeout), cancel_(cancel) {}

    asio::io_context& Loop() { return loop_; }
    Duration Timeout() const { return timeout_; }
    Duration Left() const {
        return std::max(Duration::zero(), std::chrono::duration_cast<Duration>(at_ - MonoNow()));
    }
    bool Canceled() const { return cancel_ != nullptr && cancel_->IsCanceled(); }

    // Starts one operation with `start(handler)` and runs the loop until it completes; at the
    // deadline or on cancellation `abort()` cancels it (closing its socket) and the loop
    // drains. False when the deadline or the cancellation came first; `ec` is the
    // operation's result otherwise.
    template <typename Start, typename Abort>
    bool Run(error_code& ec, Start&& start, Abort&& abort) {
        bool done = false;
        start([&](error_code e, auto&&...) {
            ec = e;
            done = true;
        });
        loop_.restart();
        if (cancel_ == nullptr) {
            while (!done && loop_.run_one_until(at_) > 0) {
            }
        } else {
            // The caller's token is read-only here (it cannot take a callback), so the loop
            // looks at it every few milliseconds while it waits.
            while (!done && !Canceled()) {
                const MonoTime tick = std::min<MonoTime>(at_, MonoNow() + kCancelPoll);
                if (loop_.run_one_until(tick) == 0 && tick == at_) break;
            }
        }
        if (done && !Canceled()) return true;
        abort();
        loop_.restart();
        loop_.run();
        return false;
    }

    // The failure of an operation that Run cut short: cancelled or timed out.
    Error Expired(std::string_view what) const {
        if (Canceled()) {
            return Error::New(Sprintf("http: %s: canceled", what), ErrorCode::Canceled);
        }
        return timedOut(what, timeout_);
    }

  private:
    asio::io_context loop_;
    Duration timeout_;
    MonoTime at_;
    const CancelToken* cancel_;
};

// ---- name resolution ----

std::string readFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The fields of each line of a hosts or resolv.conf text, comments dropped.
std::vector<std::vector<std::string>> configLines(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find_first_of("#;"));
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (!f.empty()) lines.push_back(std::move(f));
    }
    return lines;
}

std::vector<std::string> hostsEntries(const std::string& path, std::string_view host) {
    std::vector<std::string> found;
    for (const auto& f : configLines(readFileText(path))) {
        if (f.size() < 2 || !numericAddress(f[0])) continue;
        for (size_t i = 1; i < f.size(); ++i) {
            if (strings::EqualFoldASCII(f[i], host)) {
                found.push_back(f[0]);
                break;
            }
        }
    }
    return found;
}

std::optional<asio::ip::address> firstNameserver(const std::string& path) {
    for (const auto& f : configLines(readFileText(path))) {
        if (f.size() >= 2 && f[0] == "nameserver") {
            if (auto addr = numericAddress(f[1])) return addr;
        }
    }
    return std::nullopt;
}

void putU16(std::string& out, uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xff);
}

// Reads DNS wire data with every access checked against the end.
class DNSReader {
  public:
    explicit DNSReader(std::string_view data) : data_(data) {}

    bool U16(uint16_t& v) {
        if (data_.size() - pos_ < 2) return false;
        v = static_cast<uint16_t>(static_cast<uint8_t>(data_[pos_]) << 8 |
                                  static_cast<uint8_t>(data_[pos_ + 1]));
        pos_ += 2;
        return true;
    }
    bool Skip(size_t n) {
        if (data_.size() - pos_ < n) return false;
        pos_ += n;
        return true;
    }
    bool Bytes(size_t n, std::string_view& out) {
        if (data_.size() - pos_ < n) return false;
        out = data_.substr(pos_, n);
        pos_ += n;
        return true;
    }
    // Steps over a name: labels up to the root label or a compression pointer.
    bool SkipName() {
        while (pos_ < data_.size()) {
            const auto len = static_cast<uint8_t>(data_[pos_]);
            if (len == 0) return Skip(1);
            if ((len & 0xc0) == 0xc0) return Skip(2);
            if ((len & 0xc0) != 0) return false;
            if (!Skip(1 + len)) return false;
        }
        return false;
    }

  private:
    std::string_view data_;
    size_t pos_ = 0;
};

Error malformedReply(std::string_view why) {
    return Error::New(Sprintf("dns: malformed reply: %s", why), ErrorCode::Malformed);
}

// One query of `type` to `server`, on the caller's deadline.
Result<std::vector<std::string>> queryDNS(Deadline& deadline, const udp::endpoint& server,
                                          std::string_view host, uint16_t type) {
    const std::string random = TRY(crypto::RandomBytes(2));
    const auto id = static_cast<uint16_t>(static_cast<uint8_t>(random[0]) << 8 |
                                          static_cast<uint8_t>(random[1]));
    const std::string query = TRY(internal::BuildDNSQuery(id, host, type));

    udp::socket sock(deadline.Loop());
    error_code ec;
    // A connected socket takes datagrams from the server only.
    sock.open(server.protocol(), ec);
    if (!ec) sock.connect(server, ec);
    if (ec)
        return Error::New(Sprintf("dns: %s: %s", server.address().to_string(), ec.message()),
                          ErrorCode::Io);
    auto abort = [&] { sock.close(ec); };
    if (!deadline.Run(
            ec, [&](auto h) { sock.async_send(asio::buffer(query), h); }, abort)) {
        return deadline.Expired("resolve " + std::string(host));
    }
    if (ec)
        return Error::New(
            Sprintf("dns: send to %s: %s", server.address().to_string(), ec.message()),
            ErrorCode::Io);
    std::string reply(kMaxDNSReply, '\0');
    // Stray datagrams (an old reply, another id) are dropped until ours comes.
    for (;;) {
        size_t got = 0;
        if (!deadline.Run(
                ec,
                [&](auto h) {
                    sock.async_receive(asio::buffer(reply),
                                       [&got, h](error_code e, size_t n) mutable {
                                           got = n;
                                           h(e);
                                       });
                },
                abort)) {
            return deadline.Expired("resolve " + std::string(host));
        }
        if (ec) {
            return Error::New(
                Sprintf("dns: receive from %s: %s", server.address().to_string(), ec.message()),
                ErrorCode::Io);
        }
        auto parsed = internal::ParseDNSReply(id, std::string_view(reply.data(), got));
        if (!parsed.ok() && parsed.error().Code() == ErrorCode::Malformed) continue;
        return parsed;
    }
}

// ---- the exchange ----

// The class of a certificate verification result.
const Error& certClass(long verify) {
    switch (verify) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
        case X509_V_ERR_EMAIL_MISMATCH:
            return ErrCertHostMismatch();
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return ErrCertUnknownAuthority();
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return ErrCertExpired();
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        case X509_V_ERR_PERMITTED_VIOLATION:
        case X509_V_ERR_EXCLUDED_VIOLATION:
        case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
            return ErrCertNotAuthorized();
        default:
            return ErrCertInvalid();
    }
}

Error tlsError(const URL& url, const error_code& ec, SSL* ssl) {
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
        return Error::WithCause(
            Sprintf("http: tls handshake with %s: certificate verify failed: %s", url.host,
                    X509_verify_cert_error_string(verify)),
            certClass(verify));
    }
    return Error::New(Sprintf("http: tls handshake with %s: %s", url.host, ec.message()),
                      ErrorCode::Io);
}

// The certificates of the built-in bundle, parsed once and kept for the process.
const std::vector<X509*>& builtinRoots() {
    struct Roots {
        std::vector<X509*> certs;
        Roots() {
            const std::string_view pem = internal::kBuiltinCARoots;
            std::unique_ptr<BIO, decltype(&BIO_free)> bio(
                BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
            while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
                certs.push_back(cert);
            ERR_clear_error();
        }
        ~Roots() {
            for (X509* c : certs) X509_free(c);
        }
    };
    static const Roots roots;
    return roots.certs;
}

Result<void> loadTrust(SSL_CTX* ctx, const ClientOptions& options) {
    if (!options.caPem.empty()) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(options.caPem.data(), static_cast<int>(options.caPem.size())),
            &BIO_free);
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        int added = 0;
        while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            if (X509_STORE_add_cert(store, cert) == 1) ++added;
            X509_free(cert);
        }
        ERR_clear_error();
        if (added == 0) {
            return Error::New("http: no CA certificate in the given PEM text",
                              ErrorCode::InvalidArgument);
        }
        return {};
    }
    if (!options.caFile.empty()) {
        if (SSL_CTX_load_verify_locations(ctx, options.caFile.c_str(), nullptr) != 1) {
            ERR_clear_error();
            return Error::New(Sprintf("http: cannot load CA file %q", options.caFile),
                              ErrorCode::InvalidArgument);
        }
        return {};
    }
    // The built-in roots, then the CA the setting adds, then whatever the machine has
    // installed (an initramfs has nothing there, which is not an error).
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (X509* cert : builtinRoots()) X509_STORE_add_cert(store, cert);
    if (const char* extra = std::getenv("ZELKO_CA_FILE"); extra != nullptr && *extra != '\0') {
        if (X509_STORE_load_file(store, extra) != 1) {
            ERR_clear_error();
            return Error::New(Sprintf("http: cannot load CA file %q (ZELKO_CA_FILE)", extra),
                              ErrorCode::InvalidArgument);
        }
    }
    SSL_CTX_set_default_verify_paths(ctx);
    ERR_clear_error();
    return {};
}

std::string hostHeader(const URL& url) {
    std::string h = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    const uint16_t standard = url.scheme == "https" ? 443 : 80;
    if (url.port != standard) h += ":" + std::to_string(url.port);
    return h;
}

Result<beast::http::request<beast::http::string_body>> buildRequest(const Request& r,
                                                                    const URL& url) {
    const std::string method = r.method.empty() ? std::string("GET") : r.method;
    if (!IsToken(method)) {
        return Error::New(Sprintf("http: bad method %q", method), ErrorCode::InvalidArgument);
    }
    beast::http::request<beast::http::string_body> req;
    req.version(11);
    req.method_string(method);
    req.target(url.target);
    req.set(beast::http::field::host, hostHeader(url));
    for (const auto& [name, value] : r.headers) {
        // Header text never adds lines of its own to the request.
        if (!IsToken(name) || hasLineBreakOrNul(value)) {
            return Error::New(Sprintf("http: bad header %q", name), ErrorCode::InvalidArgument);
        }
        req.insert(name, value);
    }
    req.set(beast::http::field::connection, "close");
    req.body() = r.body;
    if (!r.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
        req.prepare_payload();
    }
    return req;
}

// A response body kept as a string, like Beast's string_body, except that a Content-Length
// reserves no more than kMaxReserve up front: the length is the peer's word, and a body that
// is cut at a limit or streamed to a sink never needs it all. What is reserved and not
// written costs address space only.
struct responseBody {
    static constexpr size_t kMaxReserve = 16 << 20;
    using value_type = std::string;
    static std::uint64_t size(const value_type& body) { return body.size(); }

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, error_code& ec) {
            if (length)
                body_.reserve(static_cast<size_t>(std::min<std::uint64_t>(*length, kMaxReserve)));
            ec = {};
        }
        template <class ConstBufferSequence>
        size_t put(const ConstBufferSequence& buffers, error_code& ec) {
            const size_t extra = beast::buffer_bytes(buffers);
            const size_t size = body_.size();
            if (extra > body_.max_size() - size) {
                ec = beast::http::error::buffer_overflow;
                return 0;
            }
            for (const auto b : beast::buffers_range_ref(buffers)) {
                body_.append(static_cast<const char*>(b.data()), b.size());
            }
            ec = {};
            return extra;
        }
        void finish(error_code& ec) { ec = {}; }

      private:
        value_type& body_;
    };
};

// The body of a message framed by its Content-Length or by the end of the connection, read
// from `stream` straight into `body`, so that each byte is copied once, by the kernel: the
// parser would first read it into its buffer and then copy it into the body. `buffered` is
// what came after the header in the same reads; `length` the declared size, none when the
// body runs to the end of the connection.
struct identityBody {
    std::string& body;
    std::string_view buffered;
    std::optional<uint64_t> length;
};

// What reading an identity body left: the body is whole (`ec` clear), its reads failed
// (`ec`), the deadline came (`inTime` false), or it went past `cap` bytes (`over`).
struct identityRead {
    bool inTime = true;
    error_code ec;
    bool over = false;
};

// Zeroes the body ahead of the reads in steps this large: each byte is zeroed once and then
// written by the kernel while it is still in the cache.
constexpr size_t kBodyStep = 256 << 10;

// Reads at most `cap` bytes of the body (and no more than its length); one byte more than
// `cap` of a body without a length shows that it is over.
template <typename Stream, typename Abort>
identityRead readIdentity(Deadline& deadline, Stream& stream, const identityBody& in, size_t cap,
                          Abort&& abort) {
    identityRead out;
    std::string& body = in.body;
    const uint64_t want =
        in.length ? std::min<uint64_t>(*in.length, cap) : std::min<uint64_t>(cap, SIZE_MAX - 1) + 1;
    // The parser has not yet set the body up: what is reserved here is the whole body, or the
    // most a declared length may reserve.
    if (in.length) {
        body.reserve(static_cast<size_t>(std::min<uint64_t>(want, responseBody::kMaxReserve)));
    }
    body.assign(
        in.buffered.substr(0, static_cast<size_t>(std::min<uint64_t>(in.buffered.size(), want))));
    size_t filled = body.size();
    while (filled < want) {
        if (body.size() == filled) {
            body.resize(static_cast<size_t>(std::min<uint64_t>(want, filled + kBodyStep)));
        }
        size_t got = 0;
        const auto room = asio::buffer(body.data() + filled, body.size() - filled);
        out.inTime = deadline.Run(
            out.ec,
            [&](auto h) {
                stream.async_read_some(room, [&got, h](error_code e, size_t n) {
                    got = n;
                    h(e);
                });
            },
            abort);
        filled += got;
        if (!out.inTime) break;
        if (out.ec == asio::error::eof) {
            // Without a length the end of the connection ends the body; with one it came
            // short.
            out.ec = in.length ? error_code(beast::http::error::partial_message) : error_code();
            break;
        }
        if (out.ec) break;
    }
    if (!in.length && filled > cap) {
        out.over = true;
        filled = cap;
    }
    body.resize(filled);
    return out;
}

// Sends the request and reads the whole response over a connected stream.
template <typename Stream>
Result<Response> exchange(Deadline& deadline, Stream& stream, tcp::socket& sock, const URL& url,
                          const beast::http::request<beast::http::string_body>& req,
                          const ClientOptions& options, const BodySink* sink) {
    error_code ec;
    const std::string what = std::string(req.method_string()) + " " + url.host;
    auto abort = [&] { sock.close(ec); };
    if (!deadline.Run(
            ec, [&](auto h) { beast::http::async_write(stream, req, h); }, abort)) {
        return deadline.Expired(what);
    }
    if (ec) {
        return Error::New(Sprintf("http: send request to %s: %s", url.host, ec.message()),
                          ErrorCode::Io);
    }

    beast::flat_buffer buffer;
    // Reads are as large as the buffer's free room: without this a body comes 512 bytes at a
    // time.
    buffer.reserve(64 << 10);
    const bool truncate = options.overLimit == OverLimit::Truncate;
    // One parser per message: an interim (1xx) answer is read whole and a new parser takes
    // the next message from the same buffer.
    std::optional<beast::http::response_parser<responseBody>> current;
    auto freshParser = [&]() -> beast::http::response_parser<responseBody>& {
        auto& p = current.emplace();
        p.header_limit(kMaxHeaderBytes);
        // With a sink or a cut at the limit, the limit is checked by hand below.
        p.body_limit(sink || truncate ? std::numeric_limits<std::uint64_t>::max()
                                      : options.maxBodyBytes);
        if (req.method() == beast::http::verb::head) p.skip(true);
        return p;
    };
    freshParser();
    int interim = 0;
    bool truncated = false;
    std::optional<Error> bodyError;
    auto tooLarge = [&] {
        return Error::New(
            Sprintf("http: response body from %s exceeds %d bytes", url.host, options.maxBodyBytes),
            ErrorCode::OutOfRange);
    };
    // NOTE: the parser's own body limit misses a Content-Length over it in this Beast
    // release, so the header is read first and the body checked as it grows.
    bool header = true;
    // Set once the header says the body goes to the sink: what arrives is handed on and
    // dropped, and the sink, not maxBodyBytes, bounds it.
    bool streaming = false;
    while (!current->is_done()) {
        auto& parser = *current;
        const bool inTime = deadline.Run(
            ec,
            [&](auto h) {
                if (header) {
                    beast::http::async_read_header(stream, buffer, parser, h);
                } else {
                    beast::http::async_read_some(stream, buffer, parser, h);
                }
            },
            abort);
        if (!inTime) {
            if (!truncate || header) return deadline.Expired(what);
            bodyError = deadline.Expired(what);
            truncated = true;
            break;
        }
        if (ec == beast::http::error::body_limit) return tooLarge();
        // A peer that closes without a TLS close-notify after a complete message lost nothing.
        if (ec && !(parser.is_done() && ec == asio::ssl::error::stream_truncated)) {
            if (truncate && !header && !streaming) {
                bodyError =
                    Error::New(Sprintf("http: read response from %s: %s", url.host, ec.message()),
                               ErrorCode::Io);
                truncated = true;
                break;
            }
            return Error::New(
                Sprintf("http: read response from %s: %s", url.host, ec.message()),
                ec == beast::http::error::end_of_stream ? ErrorCode::Io : ErrorCode::Malformed);
        }
        // An interim answer (100 Continue, 103 Early Hints) is not the answer: the final one
        // follows on the same connection. 101 ends HTTP on it and is the answer itself.
        if (header && parser.get().result_int() / 100 == 1 && parser.get().result_int() != 101) {
            if (++interim > kMaxInterimAnswers) {
                return Error::New(
                    Sprintf("http: read response from %s: more than %d interim answers", url.host,
                            kMaxInterimAnswers),
                    ErrorCode::Malformed);
            }
            freshParser();
            continue;
        }
        if (header && sink && parser.get().result_int() / 100 == 2) {
            streaming = true;
        }
        if (streaming) {
            std::string& body = parser.get().body();
            if (!body.empty()) {
                const bool more = TRY((*sink)(body));
                body.clear();
                if (!more) break;
            }
            header = false;
            continue;
        }
        std::optional<uint64_t> length;
        if (parser.content_length()) length = *parser.content_length();
        if (!truncate && header && length && *length > options.maxBodyBytes) return tooLarge();
        if (header && !parser.is_done() && !parser.chunked()) {
            const auto held = buffer.cdata();
            const identityRead read = readIdentity(
                deadline, stream,
                {parser.get().body(),
                 std::string_view(static_cast<const char*>(held.data()), held.size()), length},
                options.maxBodyBytes, abort);
            buffer.clear();
            if (!read.inTime) {
                if (!truncate) return deadline.Expired(what);
                bodyError = deadline.Expired(what);
                truncated = true;
            } else if (read.ec) {
                const Error failed = Error::New(
                    Sprintf("http: read response from %s: %s", url.host, read.ec.message()),
                    truncate ? ErrorCode::Io : ErrorCode::Malformed);
                if (!truncate) return failed;
                bodyError = failed;
                truncated = true;
            } else if (read.over || (length && *length > options.maxBodyBytes)) {
                if (!truncate) return tooLarge();
                truncated = true;
            }
            break;
        }
        if (truncate) {
            std::string& body = parser.get().body();
            if (body.size() > options.maxBodyBytes) {
                body.resize(options.maxBodyBytes);
                truncated = true;
                break;
            }
            header = false;
            continue;
        }
        if (parser.get().body().size() > options.maxBodyBytes) return tooLarge();
        header = false;
    }
    auto& msg = current->get();
    Response resp;
    resp.status = static_cast<int>(msg.result_int());
    resp.proto = Sprintf("HTTP/%d.%d", msg.version() / 10, msg.version() % 10);
    resp.reason = std::string(msg.reason());
    for (const auto& field : msg) {
        resp.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    resp.body = std::move(msg.body());
    resp.truncated = truncated;
    resp.bodyError = std::move(bodyError);
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
        resp.tlsVersion = static_cast<uint16_t>(SSL_version(stream.native_handle()));
    }
    sock.close(ec);
    return resp;
}

Result<Response> doRequest(const Request& request, const ClientOptions& options,
                           const BodySink* sink) {
    const URL url = TRY(ParseURL(request.url));
    auto req = TRY(buildRequest(request, url));
    Deadline deadline(options.timeout, request.cancel);
    if (deadline.Canceled())
        return deadline.Expired(std::string(req.method_string()) + " " + url.host);

    const auto addrs = TRY(LookupHost(url.host, deadline.Left()));
    std::vector<tcp::endpoint> endpoints;
    for (const auto& a : addrs) {
        if (options.allowAddress && !options.allowAddress(a)) continue;
        if (auto addr = numericAddress(a)) endpoints.emplace_back(*addr, url.port);
    }
    if (endpoints.empty() && !addrs.empty() && options.allowAddress) {
        return Error::New(
            Sprintf("http: connect %s: address %s is not allowed", url.host, addrs[0]),
            ErrorCode::PermissionDenied);
    }
    // IPv4 first: a host with both is more often reachable that way.
    std::stable_partition(endpoints.begin(), endpoints.end(),
                          [](const tcp::endpoint& e) { return e.address().is_v4(); });

    tcp::socket sock(deadline.Loop());
    error_code ec;
    auto abort = [&] { sock.close(ec); };
    const std::string what = std::string(req.method_string()) + " " + url.host;
    if (!deadline.Run(
            ec, [&](auto h) { asio::async_connect(sock, endpoints, h); }, abort)) {
        return deadline.Expired(what);
    }
    if (ec) {
        return Error::New(Sprintf("http: connect %s port %d: %s", url.host, url.port, ec.message()),
                          ErrorCode::Unavailable);
    }
    if (url.scheme == "http") return exchange(deadline, sock, sock, url, req, options, sink);

    asio::ssl::context ctx(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    TRY(loadTrust(ctx.native_handle(), options));
    ctx.set_verify_mode(asio::ssl::verify_peer);
    asio::ssl::stream<tcp::socket&> tls(sock, ctx);
    SSL* ssl = tls.native_handle();
    // The certificate must name the host we asked for: its address, or its name (sent as SNI).
    if (auto ip = numericAddress(url.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, url.host.c_str());
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl, url.host.c_str());
    }
    if (!deadline.Run(
            ec, [&](auto h) { tls.async_handshake(asio::ssl::stream_base::client, h); }, abort)) {
        return deadline.Expired(what);
    }
    if (ec) return tlsError(url, ec, ssl);
    return exchange(deadline, tls, sock, url, req, options, sink);
}

}  // namespace

const Error& ErrCertUnknownAuthority() {
    static const Error err =
        Error::New("http: certificate signed by unknown authority", ErrorCode::PermissionDenied);
    return err;
}
const Error& ErrCertHostMismatch() {
    static const Error err =
        Error::New("http: certificate is not valid for the host", ErrorCode::PermissionDenied);
    return err;
}
const Error& ErrCertExpired() {
    static const Error err = Error::New("http: certificate has expired or is not yet valid",
                                        ErrorCode::PermissionDenied);
    return err;
}
const Error& ErrCertNotAuthorized() {
    static const Error err =
        Error::New("http: certificate issuer may not sign it", ErrorCode::PermissionDenied);
    return err;
}
const Error& ErrCertInvalid() {
    static const Error err =
        Error::New("http: certificate is invalid", ErrorCode::PermissionDenied);
    return err;
}

std::string Response::Header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (strings::EqualFoldASCII(k, name)) return v;
    }
    return {};
}

Result<Response> Client::Do(const Request& request) const {
    return doWith(request, nullptr);
}

Result<Response> Client::Do(const Request& request, const BodySink& sink) const {
    return doWith(request, &sink);
}

Result<Response> Client::DoLines(const Request& request, const LineSink& sink,
                                 LineLimits limits) const {
    // The bytes of the line being gathered; whole lines are handed on as soon as their line
    // feed arrives, so only one partial line is ever kept.
    std::string pending;
    pending.reserve(std::min(limits.initial, limits.max));
    const URL url = TRY(ParseURL(request.url));
    auto tooLong = [&] {
        return Error::New(
            Sprintf("http: response line from %s longer than %d bytes", url.host, limits.max),
            ErrorCode::OutOfRange);
    };
    auto deliver = [&](std::string_view line) -> Result<bool> {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() > limits.max) return tooLong();
        return sink(line);
    };
    bool ended = false;
    BodySink lines = [&](std::string_view chunk) -> Result<bool> {
        while (!chunk.empty()) {
            const size_t nl = chunk.find('\n');
            if (nl == std::string_view::npos) {
                // A line still open may hold a carriage return that the line feed drops.
                if (pending.size() + chunk.size() > limits.max + 1) return tooLong();
                pending.append(chunk);
                return true;
            }
            bool more;
            if (pending.empty()) {
                more = TRY(deliver(chunk.substr(0, nl)));
            } else {
                if (pending.size() + nl > limits.max + 1) return tooLong();
                pending.append(chunk.substr(0, nl));
                more = TRY(deliver(pending));
                pending.clear();
            }
            chunk.remove_prefix(nl + 1);
            if (!more) {
                ended = true;
                return false;
            }
        }
        return true;
    };
    Response resp = TRY(doWith(request, &lines));
    if (!ended && !pending.empty() && resp.status / 100 == 2) TRY(deliver(pending));
    return resp;
}

Result<Response> Client::doWith(const Request& request, const BodySink* sink) const {
    // Asio and Beast report through error codes here; what still throws (allocation, a
    // context that cannot be made) stops at this boundary.
    try {
        return doRequest(request, options_, sink);
    } catch (const std::bad_alloc&) {
        return Error::New("http: out of memory", ErrorCode::NoMemory);
    } catch (const std::exception& e) {
        return Error::New(Sprintf("http: %s", e.what()), ErrorCode::Internal);
    }
}

Result<Response> Client::Get(std::string_view url) const {
    Request r;
    r.url = std::string(url);
    return Do(r);
}

Result<URL> ParseURL(std::string_view raw) {
    auto bad = [&](std::string_view why) {
        return Error::New(Sprintf("http: bad url %q: %s", raw, why), ErrorCode::InvalidArgument);
    };
    for (unsigned char c : raw) {
        if (c <= 0x20 || c == 0x7f) return bad("white space or control character");
    }
    URL url;
    const size_t colon = raw.find("://");
    if (colon == std::string_view::npos) return bad("no scheme");
    const std::string scheme = strings::ToLowerASCII(raw.substr(0, colon));
    if (scheme != "http" && scheme != "https") return bad("scheme is not http or https");
    url.scheme = scheme;
    std::string_view rest = raw.substr(colon + 3);
    const size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view target = end == std::string_view::npos ? "" : rest.substr(end);
    target = target.substr(0, target.find('#'));
    if (authority.find('@') != std::string_view::npos) return bad("user information");
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return bad("unclosed [");
        url.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return bad("junk after ]");
            port = after.substr(1);
        }
        auto addr = numericAddress(url.host);
        if (!addr || !addr->is_v6()) return bad("not an IPv6 address in []");
    } else {
        const size_t c = authority.find(':');
        url.host = std::string(authority.substr(0, c));
        if (c != std::string_view::npos) port = authority.substr(c + 1);
    }
    if (url.host.empty()) return bad("no host");
    url.port = url.scheme == "https" ? 443 : 80;
    if (!port.empty()) {
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(),
                                            [](unsigned char c) { return std::isdigit(c); })) {
            return bad("bad port");
        }
        const int p = std::stoi(std::string(port));
        if (p < 1 || p > 65535) return bad("bad port");
        url.port = static_cast<uint16_t>(p);
    }
    url.target =
        target.empty() || target.front() == '?' ? "/" + std::string(target) : std::string(target);
    return url;
}

bool IsToken(std::string_view s) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        // Not strchr: it would find a NUL at the end of its own text.
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

std::string QueryEscape(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string EncodeQuery(const std::map<std::string, std::string>& values) {
    std::string out;
    for (const auto& [k, v] : values) {
        if (!out.empty()) out += '&';
        out += QueryEscape(k);
        out += '=';
        out += QueryEscape(v);
    }
    return out;
}

Result<std::vector<std::string>> LookupHost(std::string_view host, Duration timeout) {
    return internal::LookupHost(host, timeout, internal::ResolverConfig{});
}

namespace internal {

Result<std::vector<std::string>> LookupHost(std::string_view host, Duration timeout,
                                            const ResolverConfig& config) {
    if (auto addr = numericAddress(host)) return std::vector<std::string>{addr->to_string()};
    if (strings::EqualFoldASCII(host, "localhost"))
        return std::vector<std::string>{"127.0.0.1", "::1"};
    auto listed = hostsEntries(config.hostsPath, host);
    if (!listed.empty()) return listed;

    auto server = firstNameserver(config.resolvConfPath);
    if (!server) {
        return Error::New(
            Sprintf("http: resolve %s: no nameserver in %s", host, config.resolvConfPath),
            ErrorCode::NotFound);
    }
    Deadline deadline(timeout);
    const udp::endpoint endpoint(*server, config.dnsPort);
    // A first, AAAA only when the name has no IPv4 address.
    auto found = queryDNS(deadline, endpoint, host, kTypeA);
    if (!found.ok() && found.error().Code() == ErrorCode::NotFound) {
        found = queryDNS(deadline, endpoint, host, kTypeAAAA);
    }
    if (!found.ok()) {
        if (found.error().Code() == ErrorCode::Timeout) return std::move(found).error();
        return Error::Wrap(Sprintf("http: resolve %s", host), found.error());
    }
    return found;
}

Result<std::string> BuildDNSQuery(uint16_t id, std::string_view name, uint16_t type) {
    auto bad = [&] {
        return Error::New(Sprintf("dns: bad host name %q", name), ErrorCode::InvalidArgument);
    };
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return bad();
    std::string q;
    q.reserve(18 + name.size());
    putU16(q, id);
    putU16(q, 0x0100);  // a standard query, recursion desired
    putU16(q, 1);       // one question
    putU16(q, 0);
    putU16(q, 0);
    putU16(q, 0);
    size_t start = 0;
    while (start <= name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) dot = name.size();
        const std::string_view label = name.substr(start, dot - start);
        if (label.empty() || label.size() > 63) return bad();
        for (unsigned char c : label) {
            if (!std::isalnum(c) && c != '-' && c != '_') return bad();
        }
        q += static_cast<char>(label.size());
        q += label;
        start = dot + 1;
    }
    q += '\0';
    putU16(q, type);
    putU16(q, 1);  // class IN
    return q;
}

Result<std::vector<std::string>> ParseDNSReply(uint16_t id, std::string_view reply) {
    DNSReader r(reply);
    uint16_t gotID = 0, flags = 0, questions = 0, answers = 0;
    if (!r.U16(gotID) || !r.U16(flags) || !r.U16(questions) || !r.U16(answers) || !r.Skip(4)) {
        return malformedReply("short header");
    }
    if (gotID != id) return malformedReply("another query's id");
    if ((flags & 0x8000) == 0) return malformedReply("not a response");
    if (flags & 0x0200) return malformedReply("truncated");
    switch (flags & 0x000f) {
        case 0:
            break;
        case 3:
            return Error::New("dns: no such host", ErrorCode::NotFound);
        default:
            return Error::New(Sprintf("dns: server failure (rcode %d)", flags & 0x000f),
                              ErrorCode::Unavailable);
    }
    for (uint16_t i = 0; i < questions; ++i) {
        if (!r.SkipName() || !r.Skip(4)) return malformedReply("short question");
    }
    std::vector<std::string> found;
    for (uint16_t i = 0; i < answers; ++i) {
        uint16_t type = 0, klass = 0, length = 0;
        std::string_view data;
        if (!r.SkipName() || !r.U16(type) || !r.U16(klass) || !r.Skip(4) || !r.U16(length) ||
            !r.Bytes(length, data)) {
            return malformedReply("short answer");
        }
        if (klass != 1) continue;
        if (type == kTypeA && length == 4) {
            asio::ip::address_v4::bytes_type b;
            std::memcpy(b.data(), data.data(), 4);
            found.push_back(asio::ip::address_v4(b).to_string());
        } else if (type == kTypeAAAA && length == 16) {
            asio::ip::address_v6::bytes_type b;
            std::memcpy(b.data(), data.data(), 16);
            found.push_back(asio::ip::address_v6(b).to_string());
        }
    }
    if (found.empty()) return Error::New("dns: no address for the host", ErrorCode::NotFound);
    return found;
}

size_t BuiltinCARootCount() {
    return builtinRoots().size();
}

}  // namespace internal

}  // namespace zelko::base::http
