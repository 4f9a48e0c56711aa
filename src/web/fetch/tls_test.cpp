/*
 * Runs the fetch client against real TLS peers and checks how certificate and handshake failures
 * reach the caller. The fixture builds a small certificate authority and a set of server
 * certificates in a temporary directory, and each case then starts the openssl tool's s_server
 * with one of them on a loopback port. Requests go through internal::doWith, and for the failures
 * also through a Session, with the test CA handed over as PEM text. One test replaces the TLS
 * server with a bare listening socket, and the last needs no peer, since it feeds hand-made errors
 * to the classifying functions.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/http.h"
#include "base/testing.h"
#include "web/fetch/fetch.h"
#include "web/fetch/internal/internal.h"
#include "web/fetch/internal/peer_testing.h"
#include "web/fetch/session.h"

namespace zelko::fetch {
namespace {

// A port that was free a moment ago on 127.0.0.1.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    // The port stays zero, which makes bind pick an unused one; getsockname then reads back which.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    // Closed before returning, because the server started next has to bind the same number itself.
    close(fd);
    return port;
}

// A file that cannot be opened gives an empty string, which SetUp catches with its check on
// caPem_.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Certificates made by the openssl tool for each class of failure, served by s_server.
class CertTest : public ::testing::Test {
  protected:
    // The order matters: the CA and the requests must exist before anything is signed, and i.pem
    // before the certificate that it issues. The server certificates all carry the key s.key, so
    // serve can pass that one file for each case.
    void SetUp() override {
        openssl_ = testing::findProgram({"/usr/bin/openssl", "openssl"});
        // Skipping in SetUp keeps the test body from running, so a machine without the tool
        // reports a skip and not a failure.
        if (openssl_.empty()) GTEST_SKIP() << "openssl is not installed: no TLS peer";
        ASSERT_FALSE(dir_.Path().empty());
        // With -nodes the private keys are written unencrypted, so neither the signing steps nor
        // s_server stop to ask for a passphrase.
        const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
        // A CA, an intermediate that is not one, and the servers' keys and requests.
        ASSERT_TRUE(run("req -x509 " + key +
                        " -keyout ca.key -out ca.pem -subj /CN=ca -days 2"
                        " -addext basicConstraints=critical,CA:TRUE"
                        " -addext keyUsage=keyCertSign,cRLSign"));
        ASSERT_TRUE(write("ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n"));
        ASSERT_TRUE(write("other", "subjectAltName=DNS:other.example\n"));
        // Goes into i.pem: the CA signs it, yet CA:FALSE denies it the right to issue
        // certificates.
        ASSERT_TRUE(write("leaf", "basicConstraints=critical,CA:FALSE\n"));
        ASSERT_TRUE(run("req " + key + " -keyout s.key -out s.csr -subj /CN=localhost"));
        ASSERT_TRUE(run("req " + key + " -keyout i.key -out i.csr -subj /CN=inter"));
        ASSERT_TRUE(
            run("x509 -req -in i.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out i.pem "
                "-days 2 -extfile leaf"));
        ASSERT_TRUE(
            run("x509 -req -in s.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out good.pem "
                "-days 2 -extfile ext"));
        // The same request and CA as good.pem with another subjectAltName, so the chain is sound
        // and the name check alone can fail.
        ASSERT_TRUE(
            run("x509 -req -in s.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                "-out wrongname.pem -days 2 -extfile other"));
        // A negative number of days puts the end of validity one day before the moment of signing.
        ASSERT_TRUE(
            run("x509 -req -in s.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                "-out expired.pem -days -1 -extfile ext"));
        // Signed by i.key, so the path is leaf, i.pem, ca.pem, and it breaks at the middle
        // certificate, which may not issue.
        ASSERT_TRUE(
            run("x509 -req -in s.csr -CA i.pem -CAkey i.key -CAcreateserial -out notca.pem "
                "-days 2 -extfile ext"));
        // Its own issuer: nothing leads from it to ca.pem, though its name is right.
        ASSERT_TRUE(
            run("req -x509 -key s.key -out self.pem -subj /CN=localhost -days 2 "
                "-addext subjectAltName=DNS:localhost"));
        caPem_ = readFile(dir_.Path() + "/ca.pem");
        ASSERT_FALSE(caPem_.empty());
    }

    bool write(const std::string& name, const std::string& text) {
        std::ofstream out(dir_.Path() + "/" + name);
        out << text;
        return static_cast<bool>(out);
    }

    // Splits at white space with no quoting, so no single argument may contain a blank. The
    // command runs in the temporary directory, which is why the file names above are bare.
    bool run(const std::string& args) {
        std::vector<std::string> argv{openssl_};
        std::istringstream in(args);
        for (std::string w; in >> w;) argv.push_back(w);
        return testing::runCommand(argv, dir_.Path()) == 0;
    }

    // s_server with `cert` (and the intermediate after it when asked) on a port of its own.
    std::unique_ptr<testing::Peer> serve(const std::string& cert, bool chain, int& port) {
        // Set before the launch, and left set even when the result is null.
        port = freePort();
        std::vector<std::string> argv{
            openssl_, "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert,
            "-key",   "s.key",    "-www"};
        // The client holds only the root, so without i.pem from the server it would meet an
        // unknown issuer and not the unauthorized one that this case is about.
        if (chain) {
            argv.push_back("-cert_chain");
            argv.push_back("i.pem");
        }
        auto peer = std::make_unique<testing::Peer>(argv, dir_.Path());
        // s_server prints ACCEPT once it is listening; waiting for that line keeps a test from
        // connecting too early.
        if (!peer->Started() || !peer->WaitLine("ACCEPT", std::chrono::seconds(10))) return nullptr;
        return peer;
    }

    internal::Client client() const {
        return internal::Client{std::chrono::seconds(10), internal::kDoLimit, nullptr, {}, caPem_};
    }

    std::string openssl_;
    testing::TempDir dir_;
    std::string caPem_;
};

// The counterpart to the failure cases: the same client and CA accept a good certificate, so the
// refusals below come from the certificates and not from the set-up.
TEST_F(CertTest, TrustedPeer) {
    int port = 0;
    auto peer = serve("good.pem", false, port);
    ASSERT_NE(peer, nullptr);
    ASSERT_OK_AND_ASSIGN(
        auto r, internal::doWith("GET", "https://localhost:" + std::to_string(port) + "/", {}, "",
                                 client()));
    EXPECT_EQ(r.Status, 200);
    EXPECT_TRUE(r.Secure);
    EXPECT_EQ(r.TLSVersion, 0x0304);
}

// Each row spoils one property of the certificate and names both the text for the user and the
// error that must be found as the cause.
TEST_F(CertTest, FailuresAreClassified) {
    const struct {
        const char* cert;
        bool chain;
        const char* reason;
        const base::Error& cause;
    } cases[] = {
        {"self.pem", false, "issued by an untrusted authority",
         base::http::ErrCertUnknownAuthority()},
        {"wrongname.pem", false, "does not match this site's name",
         base::http::ErrCertHostMismatch()},
        {"expired.pem", false, "expired or not yet valid", base::http::ErrCertExpired()},
        {"notca.pem", true, "signed by a certificate not authorized for it",
         base::http::ErrCertNotAuthorized()},
    };
    for (const auto& c : cases) {
        int port = 0;
        auto peer = serve(c.cert, c.chain, port);
        ASSERT_NE(peer, nullptr) << c.cert;
        const std::string url = "https://localhost:" + std::to_string(port) + "/x";

        // Do classifies, under the host as the URL has it.
        auto r = internal::doWith("GET", url, {}, "", client());
        ASSERT_FALSE(r.ok()) << c.cert;
        // Only the host appears in the message; the port and the path "/x" of the URL do not.
        EXPECT_EQ(r.error().Message(), std::string("certificate error for localhost: ") + c.reason);
        auto cert = AsCertError(r.error());
        ASSERT_TRUE(cert.has_value()) << c.cert;
        EXPECT_EQ(cert->Host, "localhost");
        EXPECT_EQ(cert->Reason, c.reason);
        EXPECT_TRUE(cert->Err.Is(c.cause)) << c.cert;
        // The cause has to be reachable from the outer error too, not just from the CertError
        // taken out of it.
        EXPECT_TRUE(r.error().Is(c.cause)) << c.cert;

        // So does a session's Do; Fetch gives the client's failure as it came.
        auto session = SessionTesting::New(std::chrono::system_clock::now, caPem_);
        auto viaSession = session->Do("GET", url, {}, "");
        ASSERT_FALSE(viaSession.ok());
        EXPECT_TRUE(AsCertError(viaSession.error()).has_value()) << c.cert;
        auto fetched = session->Fetch(url);
        ASSERT_FALSE(fetched.ok());
        // Here the error is not a CertError, yet the cause can still be recognised with Is.
        EXPECT_FALSE(AsCertError(fetched.error()).has_value()) << c.cert;
        EXPECT_TRUE(fetched.error().Is(c.cause)) << c.cert;
    }
}

// A peer that takes the connection and never answers the handshake.
TEST(HandshakeTest, HasATimeLimit) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The kernel completes TCP connections for a listening socket even if accept is never called,
    // so the client connects and then waits for a TLS answer that does not come.
    ASSERT_EQ(listen(fd, 4), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const internal::Client client{
        std::chrono::milliseconds(500), internal::kDoLimit, nullptr, {}, {}};
    const auto start = std::chrono::steady_clock::now();
    auto r = internal::doWith("GET", "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/",
                              {}, "", client);
    EXPECT_THAT(r, base::testing::HasError(base::ErrorCode::Timeout));
    // Ten times the client's 500 ms limit: room for a slow machine, but still proof that the wait
    // is bounded.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    close(fd);
}

// What decides is the cause, not the text: `other` has no certificate error behind it and is not
// classified, while `wrapped` has one.
TEST(CertReasonTest, Table) {
    const base::Error other =
        base::Error::New("http: connect refused", base::ErrorCode::Unavailable);
    const base::Error wrapped =
        base::Error::WithCause("http: tls: verify failed", base::http::ErrCertInvalid());
    // With no error to quote, a fixed phrase stands in.
    EXPECT_EQ(internal::certReason(nullptr), "could not be verified");
    EXPECT_EQ(internal::certReason(&other), "http: connect refused");
    // The general ErrCertInvalid has no phrase of its own in the result; the error's message
    // serves as the reason.
    EXPECT_EQ(internal::certReason(&wrapped), "http: tls: verify failed");
    EXPECT_FALSE(internal::classifyCertError("h", other).has_value());
    auto c = internal::classifyCertError("h", wrapped);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->ToError().Message(), "certificate error for h: http: tls: verify failed");
    EXPECT_FALSE(AsCertError(other).has_value());
}

}  // namespace
}  // namespace zelko::fetch
