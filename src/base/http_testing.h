/*
 * Issues short-lived certificates with OpenSSL and runs a scripted HTTP/1.1 server on a background
 * thread, so that client code can be exercised over real sockets. A test makes a TestCA, gives its
 * certificate to the client and passes an issued TestCert to TestServer, whose constructor is
 * listening before it returns. The server thread polls, accepts, does the TLS handshake if there
 * is one, reads a request, records it, calls the handler, writes the reply and closes the
 * connection. The stop flag and the recorded requests are shared with the test's thread under one
 * mutex; the port and the TLS context are set before the thread starts and stay put until it is
 * joined.
 */
#pragma once

// Test helpers for HTTP clients: a certificate authority made on the spot and a small
// loopback HTTP/HTTPS server that answers from a handler and records what it was sent.
// Tests only; the server handles one connection at a time.

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/http.h"
#include "base/thread_annotations.h"

namespace zelko::base::http::testing {

// A certificate and its private key, both PEM.
struct TestCert {
    std::string certPem;
    std::string keyPem;
};

namespace internal {

// These deleters let unique_ptr own OpenSSL objects, so an exception from check() does not leak a
// half-built key or certificate.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

inline void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

inline Pkey newKey() {
    Pkey key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// Adds one X.509v3 extension given in OpenSSL's configuration syntax, such as "critical,CA:TRUE".
inline void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context supplies issuer and subject. The "hash" key identifier is computed from the
    // subject's public key, so the key must be set on the certificate before extensions are added.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// Builds and signs a certificate for `key`. A null issuer gives a self-signed CA certificate;
// otherwise the result is a server certificate signed with `issuerKey`. Signing comes last because
// the signature covers the fields set before it.
inline Cert newCert(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                    const std::string& altNames) {
    // Shared by every CA in the process, so two certificates do not get the same serial number,
    // even when made on different threads.
    static std::atomic<long> serial{1};
    Cert cert(X509_new());
    check(cert != nullptr, "x509");
    // The version field counts from zero: 2 means X.509 v3, the version that has extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Starting an hour in the past keeps the certificate valid for a peer whose clock runs
    // slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // A self-signed certificate is its own issuer, so the subject name must be filled in before it
    // is copied to the issuer field.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (issuer == nullptr) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        if (!altNames.empty()) {
            addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
        }
    }
    // X509_sign returns the signature's size, and 0 on failure.
    check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0,
          "signing");
    return cert;
}

inline std::string certPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // `data` points into memory that the BIO owns, so the bytes are copied into a string before
    // the BIO is freed.
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

inline std::string keyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher and no passphrase are given: the key is written unencrypted and loads without a
    // prompt.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

}  // namespace internal

// A certificate authority of its own, made fresh for a test.
class TestCA {
  public:
    explicit TestCA(const std::string& name = "zelko test CA")
        : key_(internal::newKey()),
          cert_(internal::newCert(key_.get(), name, nullptr, nullptr, "")) {}

    // The CA's certificate, for ClientOptions::caPem.
    std::string CertPem() const { return internal::certPem(cert_.get()); }

    // A server certificate for the given subject alternative names, such as
    // "DNS:localhost,IP:127.0.0.1".
    TestCert Issue(const std::string& altNames) const {
        // Each call makes a new key pair, so two issued certificates share nothing but their
        // issuer. Empty `altNames` leaves the extension out.
        internal::Pkey key = internal::newKey();
        internal::Cert cert =
            internal::newCert(key.get(), "zelko test server", cert_.get(), key_.get(), altNames);
        return {internal::certPem(cert.get()), internal::keyPem(key.get())};
    }

  private:
    // Declared before cert_, since members are initialised in declaration order and the
    // certificate is signed with this key.
    internal::Pkey key_;
    internal::Cert cert_;
};

// What the server was sent.
struct ServedRequest {
    std::string method;
    std::string target;
    Headers headers;
    std::string body;
};

// What the server answers. `raw`, when set, is written as it stands instead of a response
// built from status, headers and body. The answer waits `delay` first (cut short when the
// server stops).
struct Reply {
    int status = 200;
    // Written after the server's own Content-Length and Connection lines; naming either of them
    // here sends it twice.
    Headers headers;
    std::string body;
    // An empty string counts as not set, so this cannot be used to answer with no bytes.
    std::string raw;
    std::chrono::milliseconds delay{0};
};

// A loopback server on 127.0.0.1 and a port of its own; TLS when given a certificate.
class TestServer {
  public:
    using Handler = std::function<Reply(const ServedRequest&)>;

    // Does the setup on the caller's thread, so Port() and BaseURL() are usable at once; bad
    // credentials or a failed bind throw std::runtime_error.
    explicit TestServer(Handler handler, std::optional<TestCert> cert = std::nullopt)
        : handler_(std::move(handler)) {
        // A client that hangs up early must not end the test binary.
        ::signal(SIGPIPE, SIG_IGN);
        if (cert) {
            ctx_ = SSL_CTX_new(TLS_server_method());
            BIO* c = BIO_new_mem_buf(cert->certPem.data(), static_cast<int>(cert->certPem.size()));
            X509* x = PEM_read_bio_X509(c, nullptr, nullptr, nullptr);
            BIO_free(c);
            BIO* k = BIO_new_mem_buf(cert->keyPem.data(), static_cast<int>(cert->keyPem.size()));
            EVP_PKEY* key = PEM_read_bio_PrivateKey(k, nullptr, nullptr, nullptr);
            BIO_free(k);
            internal::check(x != nullptr && key != nullptr &&
                                SSL_CTX_use_certificate(ctx_, x) == 1 &&
                                SSL_CTX_use_PrivateKey(ctx_, key) == 1,
                            "server credentials");
            // The context holds its own references to both objects, so the local ones are dropped.
            X509_free(x);
            EVP_PKEY_free(key);
        }
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The port is left at 0, so bind picks a free one and getsockname reads it back. Clients
        // that connect before the first accept wait in the backlog.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        internal::check(
            listener_ >= 0 &&
                ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                ::listen(listener_, 16) == 0 &&
                ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0,
            "listen");
        port_ = ntohs(addr.sin_port);
        // Must stay the last step: serve() reads the members set above without a lock.
        thread_ = std::thread([this] { serve(); });
    }

    // The order matters: set the flag, wake a delayed reply, join, and then release the socket and
    // the context that the thread was using.
    ~TestServer() {
        {
            MutexLock lock(mu_);
            stop_ = true;
        }
        cv_.NotifyAll();
        thread_.join();
        ::close(listener_);
        if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    }

    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    uint16_t Port() const { return port_; }
    // "https://<host>:<port>" (or http), for a host that reaches 127.0.0.1.
    std::string BaseURL(const std::string& host = "127.0.0.1") const {
        return std::string(ctx_ != nullptr ? "https" : "http") + "://" + host + ":" +
               std::to_string(port_);
    }
    // Returns a copy, as the server thread may append at any moment. A request is recorded before
    // its handler runs, so it is here by the time the client has the reply.
    std::vector<ServedRequest> Requests() const {
        MutexLock lock(mu_);
        return requests_;
    }
    // Connections accepted, including those whose handshake failed.
    int Connections() const { return connections_.load(); }

  private:
    void serve() {
        for (;;) {
            {
                MutexLock lock(mu_);
                if (stop_) return;
            }
            pollfd p{listener_, POLLIN, 0};
            // The 20 ms limit bounds how long an idle server takes to notice stop_.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            // Each read or write gives up after two seconds, so a silent client cannot block the
            // thread, and with it the destructor's join, for good.
            timeval tv{2, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            SSL* ssl = nullptr;
            if (ctx_ != nullptr) {
                ssl = SSL_new(ctx_);
                SSL_set_fd(ssl, fd);
                // A failed handshake, for example when the client rejects the certificate, costs
                // this connection alone.
                if (SSL_accept(ssl) != 1) {
                    SSL_free(ssl);
                    ::close(fd);
                    continue;
                }
            }
            handle(fd, ssl);
            if (ssl != nullptr) {
                // Sends the TLS close notice without waiting for the peer's, so the client can
                // tell a finished reply from a truncated one.
                SSL_shutdown(ssl);
                SSL_free(ssl);
            }
            ::close(fd);
        }
    }

    static long readSome(int fd, SSL* ssl, char* buf, size_t n) {
        return ssl != nullptr ? SSL_read(ssl, buf, static_cast<int>(n)) : ::read(fd, buf, n);
    }
    // Gives up quietly on an error, since a client may have hung up on purpose.
    static void writeAll(int fd, SSL* ssl, const std::string& data) {
        size_t off = 0;
        while (off < data.size()) {
            const long n = ssl != nullptr ? SSL_write(ssl, data.data() + off,
                                                      static_cast<int>(data.size() - off))
                                          : ::write(fd, data.data() + off, data.size() - off);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }

    // Waits `delay`; false when the server stops or the client hangs up first, so that a
    // client that gave up does not hold up the next one.
    bool waitOut(int fd, std::chrono::milliseconds delay) {
        // A zero delay skips the loop and returns true at once.
        const auto until = std::chrono::steady_clock::now() + delay;
        while (std::chrono::steady_clock::now() < until) {
            {
                // The wait goes in 10 ms steps, each followed by a look at the socket. The
                // deadline is absolute, so an early wake-up does not lengthen the step.
                const auto tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
                MutexLock lock(mu_);
                while (!stop_) {
                    if (!cv_.WaitUntil(mu_, tick)) break;
                }
                if (stop_) return false;
            }
            pollfd p{fd, POLLIN | POLLRDHUP, 0};
            char c;
            // A result of 0 from recv means that the peer has closed; peeking leaves waiting bytes
            // unread.
            if (::poll(&p, 1, 0) > 0 && ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
                return false;
            }
        }
        return true;
    }

    // Serves one exchange. A connection that ends or times out before the request is complete is
    // dropped without a record or a reply.
    void handle(int fd, SSL* ssl) {
        std::string in;
        char buf[4096];
        size_t headEnd;
        while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
            const long n = readSome(fd, ssl, buf, sizeof buf);
            // The limit is tested before the append, so the head can pass 64 KiB by up to one
            // buffer.
            if (n <= 0 || in.size() > (64 << 10)) return;
            in.append(buf, static_cast<size_t>(n));
        }
        ServedRequest req;
        const std::string head = in.substr(0, headEnd);
        size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        const size_t sp1 = first.find(' ');
        const size_t sp2 = first.find(' ', sp1 + 1);
        req.method = first.substr(0, sp1);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
        // 4, "/a".
        req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t length = 0;
        while (lineEnd != std::string::npos) {
            const size_t start = lineEnd + 2;
            // `head` has no CRLF after its last line, so this gives npos there: substr takes the
            // rest and the loop ends.
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(start, lineEnd - start);
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            req.headers.emplace_back(line.substr(0, colon), value);
            if (strcasecmp(line.substr(0, colon).c_str(), "content-length") == 0) {
                length = std::stoul(value);
            }
        }
        // Bytes read past the head already belong to the body. The length comes from
        // Content-Length alone; without it the body is whatever arrived with the head.
        req.body = in.substr(headEnd + 4);
        while (req.body.size() < length) {
            const long n = readSome(fd, ssl, buf, sizeof buf);
            if (n <= 0) return;
            req.body.append(buf, static_cast<size_t>(n));
        }
        {
            MutexLock lock(mu_);
            requests_.push_back(req);
        }
        // Called with mu_ released, so a handler may itself call Requests().
        const Reply r = handler_(req);
        if (!waitOut(fd, r.delay)) return;
        std::string out = r.raw;
        if (out.empty()) {
            out = "HTTP/1.1 " + std::to_string(r.status) +
                  " Test\r\nContent-Length: " + std::to_string(r.body.size()) +
                  "\r\nConnection: close\r\n";
            for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
            out += "\r\n" + r.body;
        }
        writeAll(fd, ssl, out);
    }

    // Runs on the server thread; state it shares with the test needs its own synchronisation.
    Handler handler_;
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    mutable Mutex mu_;
    CondVar cv_;
    bool stop_ GUARDED_BY(mu_) = false;
    std::vector<ServedRequest> requests_ GUARDED_BY(mu_);
    // Atomic, so that Connections() can read it without mu_.
    std::atomic<int> connections_{0};
};

}  // namespace zelko::base::http::testing
