/*
 * Tests the WebSocket client at three distances from the network. Frame tests put a connection
 * over an in-memory transport, where the bytes from the server are fixed and the bytes written can
 * be taken apart again. Handshake tests dial a one-connection server thread on loopback that
 * answers from a function, and the last group talks to a Python process over plain TCP and TLS.
 * The helpers for building and parsing frames are written apart from the client's own framing
 * code, so a mistake made alike in its reader and writer still shows. The server thread's results
 * are read only after it is joined, so a test has to end the client's connection before it asks
 * for them.
 */
#include "web/fetch/websocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/testing.h"
#include "base/thread_annotations.h"
#include "web/fetch/internal/peer_testing.h"
#include "web/fetch/internal/websocket.h"

namespace zelko::fetch {
namespace {

using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;
using namespace std::chrono_literals;

// ---- frames as a server writes them ----

// One frame with first byte `b0`, the payload length in its shortest form, masked with
// `key` when one is given.
std::string serverFrame(uint8_t b0, std::string_view payload,
                        std::optional<std::string> key = std::nullopt) {
    // The first byte is taken whole, so a case can set FIN, reserved bits and opcode freely: 0x81
    // is FIN with text, 0x01 is text without FIN, 0xf1 is text with FIN and all three reserved
    // bits.
    std::string f(1, static_cast<char>(b0));
    const uint8_t mask = key ? 0x80 : 0;
    const uint64_t n = payload.size();
    // Lengths up to 125 fit in the second byte itself; 126 and 127 there announce a 16-bit or a
    // 64-bit length, high byte first. A payload of 5 gives 05, one of 126 gives 7e 00 7e, and one
    // of 65536 gives 7f 00 00 00 00 00 01 00 00.
    if (n < 126) {
        f += static_cast<char>(mask | n);
    } else if (n <= 0xffff) {
        f += static_cast<char>(mask | 126);
        for (int s = 8; s >= 0; s -= 8) f += static_cast<char>((n >> s) & 0xff);
    } else {
        f += static_cast<char>(mask | 127);
        for (int s = 56; s >= 0; s -= 8) f += static_cast<char>((n >> s) & 0xff);
    }
    if (!key) return f + std::string(payload);
    f += *key;
    // XOR with the key byte at i % 4 is its own inverse, so the same operation masks here and
    // unmasks in parseClientFrames.
    for (size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ (*key)[i % 4]);
    return f;
}

// A frame header announcing `length` in the 64-bit form, with no payload behind it.
std::string header64(uint8_t b0, uint64_t length) {
    // The braces choose the initializer-list constructor, so this is a string of two characters
    // and not b0 copies of one. For a length of 8388609 the loop then adds 00 00 00 00 00 80 00
    // 01.
    std::string f{static_cast<char>(b0), 127};
    for (int s = 56; s >= 0; s -= 8) f += static_cast<char>((length >> s) & 0xff);
    return f;
}

// A frame the client wrote, taken apart.
struct ClientFrame {
    uint8_t b0 = 0;
    // The 7-bit code as sent, not the resulting length: 126 and 127 stay as they are, so a test
    // can see which length form the client chose.
    uint8_t lengthCode = 0;
    std::string key;
    std::string payload;  // unmasked
};

// Takes the client frames out of `wire`; fails the test on a frame that is not masked or cut.
std::vector<ClientFrame> parseClientFrames(std::string_view wire) {
    std::vector<ClientFrame> frames;
    size_t p = 0;
    // The cast to unsigned matters: a plain char of 0x80 or more may be negative and would spoil
    // the comparisons and the length arithmetic below.
    auto byte = [&](size_t i) { return static_cast<uint8_t>(wire[i]); };
    while (p < wire.size()) {
        ClientFrame f;
        EXPECT_LE(p + 2, wire.size());
        f.b0 = byte(p);
        EXPECT_EQ(byte(p + 1) & 0x80, 0x80) << "client frame not masked";
        f.lengthCode = byte(p + 1) & 0x7f;
        p += 2;
        uint64_t n = f.lengthCode;
        // The code itself is the length unless it is 126 or 127, which are followed by 2 or 8
        // length bytes. For fe 01 00 the code is 126, ext is 2 and n becomes 0x0100, that is 256.
        const size_t ext = n == 126 ? 2 : n == 127 ? 8 : 0;
        if (ext) {
            n = 0;
            for (size_t i = 0; i < ext; ++i) n = n << 8 | byte(p + i);
            p += ext;
        }
        // The four key bytes stand between the length and the payload and are not counted in the
        // length.
        f.key = std::string(wire.substr(p, 4));
        p += 4;
        EXPECT_LE(p + n, wire.size());
        // EXPECT_LE only records the failure and goes on, so the loop has to stop here itself
        // before it reads past the end of `wire`. The cut frame is not added to the result.
        if (p + n > wire.size()) break;
        for (size_t i = 0; i < n; ++i) f.payload += static_cast<char>(wire[p + i] ^ f.key[i % 4]);
        p += n;
        frames.push_back(std::move(f));
    }
    return frames;
}

// A connection whose server side is the bytes given; it records what the client writes.
// Writes go out in small pieces with yields, so that frames written without the connection's
// write lock would interleave.
class FakeTransport : public internal::WSTransport {
  public:
    explicit FakeTransport(std::string in) : in_(std::move(in)) {}
    // Hands out what is left of the scripted bytes, at most n at a time. Once they are used up it
    // returns 0, which is how this transport shows the end of the stream; it never blocks. The
    // position is kept without a lock, since a single task reads.
    base::Result<size_t> Read(char* buf, size_t n) override {
        const size_t take = std::min(n, in_.size() - pos_);
        std::memcpy(buf, in_.data() + pos_, take);
        pos_ += take;
        return take;
    }
    base::Result<void> Write(std::string_view bytes) override EXCLUDES(mu_) {
        while (!bytes.empty()) {
            // Three bytes is less than the shortest masked header (six bytes), so even an empty
            // frame takes two pieces and another writer has a chance to get in between.
            const size_t take = std::min<size_t>(3, bytes.size());
            {
                // The lock covers one piece and not the whole call. It keeps the string intact
                // under concurrent appends but leaves the order of pieces to the caller, which is
                // what the interleaving test relies on.
                base::MutexLock lock(mu_);
                out_.append(bytes.substr(0, take));
            }
            bytes.remove_prefix(take);
            std::this_thread::yield();
        }
        return {};
    }
    base::Result<void> Close() override {
        closed_ = true;
        return {};
    }
    std::string Written() EXCLUDES(mu_) {
        base::MutexLock lock(mu_);
        return out_;
    }
    bool Closed() const { return closed_; }

  private:
    std::string in_;
    size_t pos_ = 0;
    base::Mutex mu_;
    std::string out_ GUARDED_BY(mu_);
    // Atomic because Close and Closed take no lock.
    std::atomic<bool> closed_{false};
};

// `transport` does not own anything: it points at the object held inside `conn`, so it may be used
// only while `conn` lives.
struct FakeConn {
    FakeTransport* transport;
    std::unique_ptr<WSConn> conn;
};

FakeConn overBytes(std::string in) {
    auto t = std::make_unique<FakeTransport>(std::move(in));
    // The plain pointer is taken before ownership moves into the connection. Moving the unique_ptr
    // leaves the transport at the same address, so this pointer and the reader built on *t both
    // stay valid.
    FakeTransport* raw = t.get();
    auto br = std::make_unique<internal::WSReader>(*t);
    return {raw, std::make_unique<WSConn>(std::move(t), std::move(br))};
}

// Fixed pairs pin the accept value independently of the rest of the tests. This matters because
// the scripted server below computes its answer with the same wsAcceptKey the client checks
// against, so an error in that function would cancel out there.
TEST(WSAcceptKey, KnownValues) {
    const struct {
        std::string key;
        std::string accept;
    } cases[] = {
        {"dGhlIHNhbXBsZSBub25jZQ==", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
        {"", "Kfh9QIsMVZcl6xEPYxPHzW8SZ8w="},
        {"AQIDBAUGBwgJCgsMDQ4PEC==", "OfS0wDaT5NoxF2gqm7Zj2YtetzM="},
    };
    for (const auto& c : cases) EXPECT_EQ(wsAcceptKey(c.key), c.accept) << c.key;
}

// The sizes sit on both sides of each change of length form. The header is 2 bytes, plus 0, 2 or 8
// bytes of extended length, plus the 4-byte key: 6 for 125 bytes, 8 for 126 and 14 for 65536.
TEST(WSConnWrite, LengthFormsAndMasking) {
    const struct {
        size_t size;
        uint8_t lengthCode;
        size_t headerBytes;
    } cases[] = {
        {0, 0, 6}, {125, 125, 6}, {126, 126, 8}, {65535, 126, 8}, {65536, 127, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto fc = overBytes("");
        std::string payload(c.size, '\0');
        // Neighbouring bytes differ (1, 8, 15, 22 and so on), so a payload that is shifted, or
        // masked with the key out of step, does not compare equal.
        for (size_t i = 0; i < c.size; ++i) payload[i] = static_cast<char>(i * 7 + 1);
        ASSERT_THAT(fc.conn->WriteBinary(payload), IsOk());
        const std::string wire = fc.transport->Written();
        EXPECT_EQ(wire.size(), c.headerBytes + c.size);
        const auto frames = parseClientFrames(wire);
        ASSERT_EQ(frames.size(), 1u);
        // 0x82 is FIN (0x80) with the binary opcode 2.
        EXPECT_EQ(frames[0].b0, 0x82);
        EXPECT_EQ(frames[0].lengthCode, c.lengthCode);
        EXPECT_EQ(frames[0].payload, payload);
    }
}

TEST(WSConnWrite, OpcodesAndFreshKeys) {
    auto fc = overBytes("");
    ASSERT_THAT(fc.conn->WriteText("same"), IsOk());
    // The same text goes out twice so that the two frames can differ only in their masking key,
    // which is compared below.
    ASSERT_THAT(fc.conn->WriteText("same"), IsOk());
    ASSERT_THAT(fc.conn->WriteBinary("bin"), IsOk());
    ASSERT_THAT(fc.conn->Close(), IsOk());
    EXPECT_TRUE(fc.transport->Closed());
    const auto frames = parseClientFrames(fc.transport->Written());
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].b0, 0x81);
    EXPECT_EQ(frames[0].payload, "same");
    EXPECT_NE(frames[0].key, frames[1].key);
    EXPECT_EQ(frames[2].b0, 0x82);
    // 0x88 is FIN with the close opcode 8. Its payload is empty, so the frame carries no status
    // code.
    EXPECT_EQ(frames[3].b0, 0x88);
    EXPECT_EQ(frames[3].payload, "");
}

// Each writer has its own letter and its own length: thread 0 sends 30 times 'a', thread 3 sends
// 33 times 'd'. A 36-byte frame reaches the transport in 12 pieces, so two frames written at once
// would mix letters or break the parsing.
TEST(WSConnWrite, ConcurrentFramesDoNotInterleave) {
    auto fc = overBytes("");
    constexpr int kThreads = 4;
    constexpr int kFrames = 40;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the thread is running. `fc`
        // is captured by reference and outlives the threads, since they are joined before it is
        // used again.
        writers.emplace_back([&, t] {
            const std::string text(30 + t, static_cast<char>('a' + t));
            for (int i = 0; i < kFrames; ++i) EXPECT_THAT(fc.conn->WriteText(text), IsOk());
        });
    }
    for (auto& w : writers) w.join();
    const auto frames = parseClientFrames(fc.transport->Written());
    ASSERT_EQ(frames.size(), static_cast<size_t>(kThreads * kFrames));
    for (const auto& f : frames) {
        // Checked first because the expected letter and length are both worked out from the first
        // payload byte.
        ASSERT_FALSE(f.payload.empty());
        EXPECT_EQ(f.payload, std::string(f.payload.size(), f.payload[0]));
        // Ties the length to the letter: a payload of 'c' has to be 30 + 2 = 32 bytes long.
        EXPECT_EQ(f.payload.size(), 30u + static_cast<size_t>(f.payload[0] - 'a'));
    }
}

// The wire strings with short reads stop in each part of a frame: 81 0a announces 10 bytes and 3
// follow, 81 alone lacks the length byte, 81 7e needs two length bytes and gets one, and 81 81
// needs a four-byte key and gets two. These must give "unexpected EOF", while an end exactly
// between frames is the plain end of the stream.
TEST(WSConnRead, ServerFrames) {
    // Exactly 8388608 bytes, the largest payload accepted. The case one byte over sends a header
    // with no payload behind it, so the refusal has to come from the announced length alone; a
    // reader that tried the payload first would report an unexpected EOF instead.
    const std::string big(8u << 20, 'z');
    const std::string key = "\x11\x22\x33\x44";
    // Payloads with a zero byte are built with an explicit length, since a string literal would
    // otherwise end at it. The length of 1 << 63 is there because it turns negative in a signed
    // 64-bit integer and would then pass a check against an upper limit; the error text shows it
    // has to be kept unsigned.
    const struct {
        std::string name;
        std::string wire;
        std::vector<Message> messages;
        std::string error;  // of the read after the messages
        // The payloads of the pongs the client has to write, in order. An empty list also demands
        // that nothing at all is written, for instance when a pong, a stray continuation or an
        // unknown opcode is skipped.
        std::vector<std::string> pongs;
    } cases[] = {
        {"text then end of stream", serverFrame(0x81, "hello"), {{false, "hello"}}, "EOF", {}},
        {"binary",
         serverFrame(0x82, std::string("\0\xff", 2)),
         {{true, std::string("\0\xff", 2)}},
         "EOF",
         {}},
        {"masked by the server",
         serverFrame(0x81, "masked text", key),
         {{false, "masked text"}},
         "EOF",
         {}},
        {"reserved bits ignored", serverFrame(0xf1, "rsv"), {{false, "rsv"}}, "EOF", {}},
        {"16-bit length",
         serverFrame(0x81, std::string(126, 'q')),
         {{false, std::string(126, 'q')}},
         "EOF",
         {}},
        {"64-bit length",
         serverFrame(0x82, std::string(65536, 'w')),
         {{true, std::string(65536, 'w')}},
         "EOF",
         {}},
        {"ping between texts is answered",
         serverFrame(0x81, "a") + serverFrame(0x89, "p1") + serverFrame(0x81, "b"),
         {{false, "a"}, {false, "b"}},
         "EOF",
         {"p1"}},
        {"pong, continuation and unknown opcodes skipped",
         serverFrame(0x8a, "x") + serverFrame(0x80, "y") + serverFrame(0x83, "z") +
             serverFrame(0x8f, "") + serverFrame(0x81, "ok"),
         {{false, "ok"}},
         "EOF",
         {}},
        {"close frame ends the stream",
         serverFrame(0x88, "\x03\xe8") + serverFrame(0x81, "after"),
         {},
         "EOF",
         {}},
        {"fragmented text",
         serverFrame(0x01, "ab") + serverFrame(0x80, "cd"),
         {},
         "websocket: fragmented messages not supported",
         {}},
        {"8 MiB accepted", serverFrame(0x82, big), {{true, big}}, "EOF", {}},
        {"one byte over 8 MiB",
         header64(0x82, (8u << 20) + 1),
         {},
         "websocket: frame too large (8388609 bytes)",
         {}},
        {"length with the top bit set",
         header64(0x82, uint64_t{1} << 63),
         {},
         "websocket: frame too large (9223372036854775808 bytes)",
         {}},
        {"payload cut short",
         std::string("\x81\x0a"
                     "abc"),
         {},
         "websocket: unexpected EOF",
         {}},
        {"header cut short", std::string("\x81"), {}, "websocket: unexpected EOF", {}},
        {"length cut short", std::string("\x81\x7e\x01"), {}, "websocket: unexpected EOF", {}},
        {"mask key cut short",
         std::string("\x81\x81\x01\x02"),
         {},
         "websocket: unexpected EOF",
         {}},
        {"empty stream", "", {}, "EOF", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fc = overBytes(c.wire);
        for (const auto& want : c.messages) {
            ASSERT_OK_AND_ASSIGN(Message got, fc.conn->ReadMessage());
            EXPECT_EQ(got.Binary, want.Binary);
            // Compared inside EXPECT_TRUE, so that a mismatch prints the size and not up to 8 MiB
            // of payload.
            EXPECT_TRUE(got.Data == want.Data) << got.Data.size() << " bytes";
        }
        // One read more than there are messages: it shows both that the stream ends with the right
        // error and that no further message is delivered, such as the text behind a close frame.
        auto end = fc.conn->ReadMessage();
        EXPECT_THAT(end, HasErrorText(c.error));
        if (c.error == "EOF") {
            // Callers recognise the end of the stream by this error and not by its text, so the
            // identity is checked as well.
            EXPECT_TRUE(end.error().Is(WebSocketEOF()));
        }
        std::vector<std::string> pongs;
        for (const auto& f : parseClientFrames(fc.transport->Written())) {
            EXPECT_EQ(f.b0, 0x8a) << "only pongs are written while reading";
            pongs.push_back(f.payload);
        }
        EXPECT_EQ(pongs, c.pongs);
    }
}

// ---- a scripted server on loopback ----

// A listening socket on 127.0.0.1 and a port of its own.
int listenLoopback(uint16_t& port) {
    // SOCK_CLOEXEC keeps the descriptor out of programs this process starts, such as the Python
    // peer.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialised, so the port is 0 and the kernel picks a free one at bind; getsockname then
    // reads it back. Tests running side by side therefore do not compete for a fixed port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // From here on the kernel completes connections by itself, so a client may dial before
    // anything calls accept.
    EXPECT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Accepts one connection, reads the request header, answers what `respond` makes of it and
// then waits for the client to close. Every wait has a time-out.
class ScriptedServer {
  public:
    using Respond = std::function<std::string(const std::string& request)>;

    // Whether the server ends its side of the connection once it has answered.
    enum class AfterReply { Wait, HangUp };

    explicit ScriptedServer(Respond respond, AfterReply after = AfterReply::Wait)
        : respond_(std::move(respond)), after_(after) {
        // The socket listens and port_ is set before the thread starts and before the constructor
        // returns, so Port() is valid at once and a dial cannot come too early.
        fd_ = listenLoopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        // The thread still uses the listening socket, so it is joined before the socket is closed.
        // A thread that is joinable when destroyed would also end the whole program.
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }

    uint16_t Port() const { return port_; }
    // The request and whether the client closed the connection; waits for the server's end.
    std::string Request() {
        // Joining is what makes request_ readable without a lock, as the thread writes it. Ask
        // only after the client has closed, or the call lasts until the server's waits run out.
        // The joinable() test allows repeated calls, since joining twice throws.
        if (thread_.joinable()) thread_.join();
        return request_;
    }
    bool ClientClosed() {
        if (thread_.joinable()) thread_.join();
        return clientClosed_;
    }

  private:
    static bool readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        // A closed or reset connection also counts as readable, and the recv that follows then
        // reports it. A time-out gives 0 and an error gives -1, so both mean false.
        return ::poll(&p, 1, ms) > 0;
    }
    void serve() {
        // If no client comes within 5 seconds the thread ends with an empty request and
        // ClientClosed() false, so a test whose dial never connects fails instead of hanging.
        if (!readable(fd_, 5000)) return;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        char buf[4096];
        // A client that does not speak HTTP (a TLS hello) is answered at once.
        auto whole = [&] {
            // An HTTP request is whole at its blank line. A request from this client starts with
            // the G of GET, while a TLS handshake record starts with byte 0x16 and may never
            // contain a blank line, so any other first byte ends the reading.
            return request_.find("\r\n\r\n") != std::string::npos ||
                   (!request_.empty() && request_.compare(0, 1, "G") != 0);
        };
        while (!whole() && readable(c, 5000)) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            request_.append(buf, static_cast<size_t>(n));
        }
        // Runs on the server's thread, and also when the request was cut short by a time-out or a
        // close.
        const std::string reply = respond_(request_);
        // An empty reply sends nothing and leaves the connection open, which is how a silent
        // server is played. MSG_NOSIGNAL turns a write to a client that has gone into an error;
        // without it SIGPIPE would end the test program.
        if (!reply.empty()) (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        // Ends only the sending direction: the client sees the end of the stream while this side
        // can still read and notice when the client closes.
        if (after_ == AfterReply::HangUp) ::shutdown(c, SHUT_WR);
        // Whatever the client still sends (a close frame) is read until it closes.
        while (readable(c, 5000)) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            // 0 is an orderly close and a negative value is typically a reset, which Linux sends
            // when a client closes with unread data, such as the body of a refused response. Both
            // count as closed.
            if (n <= 0) {
                clientClosed_ = true;
                break;
            }
        }
        ::close(c);
    }

    Respond respond_;
    const AfterReply after_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::string request_;
    bool clientClosed_ = false;
};

// The Sec-WebSocket-Key of `request`.
std::string requestKey(const std::string& request) {
    const std::string field = "Sec-WebSocket-Key: ";
    const size_t at = request.find(field);
    // Without the field the key is empty. The name is matched in exactly this spelling, which is
    // the one the client sends.
    if (at == std::string::npos) return {};
    const size_t start = at + field.size();
    return request.substr(start, request.find("\r\n", start) - start);
}

// Builds a valid answer to `request`. The accept field is in lower case on purpose, so a
// successful dial also shows that field names are matched without regard to case. `extra` goes out
// in the same send, directly behind the blank line.
std::string switching(const std::string& request, std::string_view extra = "") {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "sec-websocket-accept: " +
           wsAcceptKey(requestKey(request)) + "\r\n\r\n" + std::string(extra);
}

// The whole request is compared as one string, so the order and spelling of the header lines are
// fixed too. The last case shows an empty path sent as "/" and a fragment left out: "?q#frag"
// becomes "/?q".
TEST(DialWebSocket, RequestLines) {
    const struct {
        std::string path;    // behind ws://127.0.0.1:PORT
        std::string origin;  // given to the dial
        std::string target;
        std::string originLine;
    } cases[] = {
        {"", "", "/", ""},
        {"/x?y=1", "http://127.0.0.1:8000", "/x?y=1", "Origin: http://127.0.0.1:8000\r\n"},
        {"?q#frag", "", "/?q", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ScriptedServer server([](const std::string& r) { return switching(r); });
        const std::string host = "127.0.0.1:" + std::to_string(server.Port());
        DialOptions options;
        options.origin = c.origin;
        ASSERT_OK_AND_ASSIGN(auto conn, DialWebSocket("ws://" + host + c.path, options));
        // Has to come before Request(), which waits for the server's thread, and that thread waits
        // for the client to close.
        ASSERT_THAT(conn->Close(), IsOk());
        const std::string request = server.Request();
        const std::string key = requestKey(request);
        ASSERT_OK_AND_ASSIGN(std::string raw, base::Base64Decode(key));
        // 16 random-key bytes make 24 base64 characters: five full groups of three bytes and one
        // of a single byte, six groups of four characters in all.
        EXPECT_EQ(key.size(), 24u);
        EXPECT_EQ(raw.size(), 16u);
        EXPECT_EQ(request, "GET " + c.target + " HTTP/1.1\r\nHost: " + host +
                               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: " +
                               key +
                               "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: Zelko-Vorun/1.0\r\n" +
                               c.originLine + "\r\n");
        EXPECT_TRUE(server.ClientClosed());
    }
}

// A page that is not itself local cannot dial this machine: nothing reaches the listener.
TEST(DialWebSocket, RemotePagesCannotReachLocalHosts) {
    uint16_t listening = 0;
    const int fd = listenLoopback(listening);
    const std::string port = std::to_string(listening);
    // Covers the address as a number, by name, over TLS, in IPv6 and as the unspecified address.
    // The last entry has an origin that is no URL, which must be treated like a remote page and
    // not like the missing origin of the user's own dial.
    const struct {
        std::string url;
        std::string origin;
    } refused[] = {
        {"ws://127.0.0.1:" + port + "/", "https://page.example/app"},
        {"ws://localhost:" + port + "/", "http://page.example"},
        {"wss://127.0.0.1:" + port + "/", "https://page.example"},
        {"ws://[::1]:" + port + "/", "https://page.example"},
        {"ws://0.0.0.0:" + port + "/", "https://page.example"},
        {"ws://127.0.0.1:" + port + "/", "not a page"},
    };
    for (const auto& c : refused) {
        DialOptions options;
        options.origin = c.origin;
        auto conn = DialWebSocket(c.url, options);
        EXPECT_THAT(conn, HasError(base::ErrorCode::PermissionDenied)) << c.url << " " << c.origin;
        if (!conn.ok()) {
            EXPECT_THAT(conn.error().Message(),
                        ::testing::HasSubstr("a local address is not reachable"));
        }
    }
    // A connection waiting to be accepted makes a listening socket readable, so a result of 0 with
    // no wait proves that none of the refused dials got as far as connecting.
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "a refused dial connected";
    ::close(fd);
    // The user's own dials and local pages may.
    for (const std::string origin : {"", "http://localhost:3000", "http://10.1.2.3/"}) {
        // An empty origin, a loopback page and a page on a private address are each let through to
        // the same kind of address that was refused above.
        ScriptedServer server([](const std::string& r) { return switching(r); });
        DialOptions options;
        options.origin = origin;
        ASSERT_OK_AND_ASSIGN(
            auto conn,
            DialWebSocket("ws://127.0.0.1:" + std::to_string(server.Port()) + "/", options));
        EXPECT_THAT(conn->Close(), IsOk());
    }
}

TEST(DialWebSocket, FramesBehindTheResponse) {
    // The frames travel in the same send as the response, so the read that fetches the header can
    // take them along. The connection must keep those bytes and serve them first; if they were
    // dropped, the first ReadMessage would wait for data that never comes.
    ScriptedServer server([](const std::string& r) {
        return switching(r, serverFrame(0x81, "first") + serverFrame(0x82, "second"));
    });
    ASSERT_OK_AND_ASSIGN(auto conn,
                         DialWebSocket("ws://localhost:" + std::to_string(server.Port()) + "/"));
    ASSERT_OK_AND_ASSIGN(Message a, conn->ReadMessage());
    ASSERT_OK_AND_ASSIGN(Message b, conn->ReadMessage());
    EXPECT_EQ(a.Data, "first");
    EXPECT_EQ(b.Data, "second");
    EXPECT_TRUE(b.Binary);
    EXPECT_THAT(conn->Close(), IsOk());
}

// Interim answers before the switch are passed over; the frames behind it still arrive.
TEST(DialWebSocket, InterimAnswersBeforeTheSwitch) {
    // Each interim answer ends with its own blank line, and the 103 has a header field to be
    // skipped as well. Only the 101 that follows decides the outcome.
    ScriptedServer server([](const std::string& r) {
        return "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" +
               switching(r, serverFrame(0x81, "after"));
    });
    ASSERT_OK_AND_ASSIGN(auto conn,
                         DialWebSocket("ws://127.0.0.1:" + std::to_string(server.Port()) + "/"));
    ASSERT_OK_AND_ASSIGN(Message m, conn->ReadMessage());
    EXPECT_EQ(m.Data, "after");
    EXPECT_THAT(conn->Close(), IsOk());
}

TEST(DialWebSocket, RefusedResponses) {
    const struct {
        std::string name;
        ScriptedServer::Respond respond;
        std::string error;
        base::ErrorCode code;
        // HangUp is for the reply that breaks off within the status line: the client then meets
        // the end of the stream at once. With Wait it would sit there until a time-out, and the
        // error would be a different matter.
        ScriptedServer::AfterReply after = ScriptedServer::AfterReply::Wait;
    } cases[] = {
        {"not found",
         [](const std::string&) {
             return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!");
         },
         "websocket: server returned 404 Not Found", base::ErrorCode::Unavailable},
        {"wrong accept",
         [](const std::string&) {
             return std::string(
                 "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: "
                 "s3pPLMBiTxaQ9kK+YzYzbGBPtzo=\r\n\r\n");
         },
         "websocket: invalid Sec-WebSocket-Accept", base::ErrorCode::Malformed},
        {"missing accept",
         [](const std::string&) {
             return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
         },
         "websocket: invalid Sec-WebSocket-Accept", base::ErrorCode::Malformed},
        {"accept of another case",
         [](const std::string& r) {
             std::string accept = wsAcceptKey(requestKey(r));
             // Base64 distinguishes case, so the right value in lower case is a different value
             // and has to be refused, unlike the field name, whose case is free.
             for (char& ch : accept) ch = static_cast<char>(std::tolower(ch));
             return "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " + accept +
                    "\r\n\r\n";
         },
         "websocket: invalid Sec-WebSocket-Accept", base::ErrorCode::Malformed},
        {"not http", [](const std::string&) { return std::string("SSH-2.0-hello\r\n\r\n"); },
         "websocket: read handshake response: bad version", base::ErrorCode::Malformed},
        {"header over the cap",
         [](const std::string& r) {
             return "HTTP/1.1 101 Switching Protocols\r\nX-Pad: " + std::string(20000, 'a') +
                    "\r\n" + switching(r).substr(34);
         },
         "websocket: read handshake response: header limit exceeded", base::ErrorCode::Malformed},
        {"closed before the header ends",
         [](const std::string&) { return std::string("HTTP/1.1 101 Switching"); },
         "websocket: read handshake response: unexpected EOF", base::ErrorCode::Malformed,
         ScriptedServer::AfterReply::HangUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.respond, c.after);
        auto conn = DialWebSocket("ws://127.0.0.1:" + std::to_string(server.Port()) + "/chat");
        EXPECT_THAT(conn, HasErrorText(c.error));
        EXPECT_THAT(conn, HasError(c.code));
        // ClientClosed() joins the server, so it also shows that DialWebSocket closed the
        // connection itself, since no WSConn was returned that could do so.
        EXPECT_TRUE(server.ClientClosed()) << "the connection is closed on failure";
    }
}

// Nothing needs to listen on port 1: the scheme is refused before any connection, and an attempt
// to connect would give another error. The messages also show the scheme in lower case ("HTTPS" as
// "https") and a tab in it written as \t.
TEST(DialWebSocket, UnsupportedSchemesAndBadURLs) {
    const struct {
        std::string url;
        std::string error;
    } cases[] = {
        {"http://127.0.0.1:1/", "websocket: unsupported scheme \"http\""},
        {"HTTPS://127.0.0.1:1/", "websocket: unsupported scheme \"https\""},
        {"ftp://127.0.0.1:1/", "websocket: unsupported scheme \"ftp\""},
        {"w\ts://x/", "websocket: unsupported scheme \"w\\ts\""},
        {"ws://", "http: bad url \"ws://\": no host"},
        {"wss://h:99999/", "http: bad url \"wss://h:99999/\": bad port"},
        {"no-scheme", "http: bad url \"no-scheme\": no scheme"},
    };
    for (const auto& c : cases) EXPECT_THAT(DialWebSocket(c.url), HasErrorText(c.error)) << c.url;
}

TEST(DialWebSocket, TimeLimits) {
    // A server that accepts and never answers holds the dial no longer than the time-out,
    // whether it is waiting for the TLS handshake or for the response header.
    for (const std::string scheme : {"ws", "wss"}) {
        SCOPED_TRACE(scheme);
        // The empty reply keeps the connection open and silent. For wss the server reads the
        // client's hello and leaves it unanswered, so the dial hangs in the TLS handshake; for ws
        // it hangs waiting for the response header.
        ScriptedServer server([](const std::string&) { return std::string(); });
        DialOptions options;
        options.timeout = 300ms;
        const auto start = std::chrono::steady_clock::now();
        auto conn =
            DialWebSocket(scheme + "://127.0.0.1:" + std::to_string(server.Port()) + "/", options);
        EXPECT_THAT(conn, HasError(base::ErrorCode::Timeout));
        // Well above the 300 ms limit, to allow for a slow machine, yet below the 5 seconds after
        // which the server gives up and closes, so a dial that was ended by the server does not
        // pass.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_TRUE(server.ClientClosed());
    }
}

TEST(DialWebSocket, TLSToAPlainServerFails) {
    // The client's hello does not start with G, so the server answers it at once in clear text,
    // which is no TLS record.
    ScriptedServer server(
        [](const std::string&) { return std::string("HTTP/1.1 400 Bad Request\r\n\r\n"); });
    auto conn = DialWebSocket("wss://127.0.0.1:" + std::to_string(server.Port()) + "/");
    ASSERT_FALSE(conn.ok());
    // Only the start is fixed, since the rest of the text depends on the TLS library.
    EXPECT_THAT(conn.error().Message(), ::testing::StartsWith("websocket: tls handshake"));
    EXPECT_TRUE(server.ClientClosed());
}

TEST(DialWebSocket, CloseEndsABlockedRead) {
    ScriptedServer server([](const std::string& r) { return switching(r); });
    ASSERT_OK_AND_ASSIGN(auto conn,
                         DialWebSocket("ws://127.0.0.1:" + std::to_string(server.Port())));
    auto read = std::async(std::launch::async, [&] { return conn->ReadMessage(); });
    // Getting a time-out is the expected result here: the server sends no frame, so the read must
    // still be waiting when Close is called.
    EXPECT_EQ(read.wait_for(100ms), std::future_status::timeout);
    ASSERT_THAT(conn->Close(), IsOk());
    // The wait is bounded and asserted because read.get() would otherwise block without limit on a
    // read that did not end.
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    // Just the failure is checked and not which error it is, since the read may end in more than
    // one way.
    EXPECT_FALSE(read.get().ok());
}

// ---- a real peer: the websockets package of Debian's Python ----

constexpr char kPeerScript[] = R"(
import asyncio, ssl, sys, websockets

last_close = []

async def handler(ws, path=None):
    try:
        async for msg in ws:
            if msg == "ping":
                waiter = await ws.ping(b"are you there")
                await asyncio.wait_for(waiter, 5)
                await ws.send("pong received")
            elif msg == "frag":
                await ws.send(["ab", "cd"])
            elif msg == "max":
                await ws.send(b"m" * 8388608)
            elif msg == "over":
                await ws.send(b"o" * 8388609)
            elif msg == "request":
                await ws.send(ws.path + " " + ws.request_headers.get("Host", ""))
            elif msg == "origin":
                await ws.send(ws.request_headers.get("Origin", "none"))
            elif msg == "last-close":
                await ws.send(repr(last_close))
            elif msg == "bye":
                await ws.close()
            else:
                await ws.send(msg)
    except websockets.ConnectionClosed:
        pass
    finally:
        last_close.append(ws.close_code)

async def main():
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[1], sys.argv[2])
    async with websockets.serve(handler, "127.0.0.1", 0, max_size=None) as plain, \
            websockets.serve(handler, "127.0.0.1", 0, ssl=tls) as secure:
        print(plain.sockets[0].getsockname()[1], secure.sockets[0].getsockname()[1], flush=True)
        await asyncio.sleep(60)

asyncio.run(main())
)";

// Writes a fresh self-signed certificate for localhost and 127.0.0.1 and its key to
// cert.pem and key.pem in `dir`; the certificate's PEM text, or nothing on failure.
std::optional<std::string> selfSignedLocalhost(const std::string& dir) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    if (!key || !cert) return std::nullopt;
    // The version field counts from zero, so 2 means X.509 version 3, the one that allows the
    // extensions added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour ago until a day from now (86400 seconds), so a small step of the clock
    // does not make the fresh certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer and subject are the same name, and the certificate is signed with its own key further
    // down, which makes it self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (ext == nullptr) return std::nullopt;
        X509_add_ext(cert.get(), ext, -1);
        // X509_add_ext stores a copy, so the extension made here still has to be freed.
        X509_EXTENSION_free(ext);
    }
    // Comes after all fields and extensions are set, because the signature covers them. X509_sign
    // returns the length of the signature, and 0 when it fails.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return std::nullopt;
    std::unique_ptr<BIO, decltype(&BIO_free)> certOut(BIO_new(BIO_s_mem()), &BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyOut(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(certOut.get(), cert.get());
    // No cipher and no password, so the key is written unencrypted and the Python peer can load it
    // without a prompt.
    PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    auto text = [](BIO* bio) {
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        // BIO_get_mem_data points into the BIO's own buffer, so the text is copied out while the
        // BIO is alive. The explicit length is needed because the buffer has no terminating zero.
        return std::string(data, static_cast<size_t>(n));
    };
    const std::string certPem = text(certOut.get());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the peer is started to read it.
    std::ofstream(dir + "/cert.pem") << certPem;
    std::ofstream(dir + "/key.pem") << text(keyOut.get());
    return certPem;
}

// The peer script started on a free loopback port for plain and for TLS connections; killed
// when the test ends.
class PythonPeer {
  public:
    // Returns null as soon as a step fails; what was set up by then is released with `peer`. The
    // object is made with `new` because make_unique cannot reach the private constructor.
    static std::unique_ptr<PythonPeer> Start() {
        std::unique_ptr<PythonPeer> peer(new PythonPeer);
        const std::string& dir = peer->dir_.Path();
        if (dir.empty()) return nullptr;
        std::ofstream(dir + "/peer.py") << kPeerScript;
        const std::optional<std::string> pem = selfSignedLocalhost(dir);
        if (!pem) return nullptr;
        peer->certPem_ = *pem;
        peer->process_ = std::make_unique<testing::Peer>(std::vector<std::string>{
            "/usr/bin/python3", dir + "/peer.py", dir + "/cert.pem", dir + "/key.pem"});
        if (!peer->process_->Started()) return nullptr;
        // The script prints its single line with both ports after both servers are listening, so
        // once the line is here a dial needs no retry.
        const std::optional<std::string> line = peer->process_->WaitLine("", 10s);
        if (!line) return nullptr;
        int plain = 0;
        int secure = 0;
        std::istringstream(*line) >> plain >> secure;
        // Numbers that did not parse are caught here as well, since they stay 0. The range is
        // checked before the cast to 16 bits, which would turn 70000 into 4464, a different but
        // plausible port.
        if (plain <= 0 || plain > 65535 || secure <= 0 || secure > 65535) return nullptr;
        peer->port_ = static_cast<uint16_t>(plain);
        peer->tlsPort_ = static_cast<uint16_t>(secure);
        return peer;
    }
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    std::string URL() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/echo"; }
    uint16_t TLSPort() const { return tlsPort_; }
    // The peer's certificate, for localhost and 127.0.0.1.
    const std::string& CertPem() const { return certPem_; }
    std::string CertFile() const { return dir_.Path() + "/cert.pem"; }

  private:
    PythonPeer() = default;
    testing::TempDir dir_;
    std::unique_ptr<testing::Peer> process_;  // ends before its folder goes
    uint16_t port_ = 0;
    uint16_t tlsPort_ = 0;
    std::string certPem_;
};

class WebSocketPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets its own peer process, so the close codes one test leaves behind are not
        // seen by another. A failed ASSERT in SetUp keeps the test body from running, so the
        // bodies can use peer_ without checking it.
        peer_ = PythonPeer::Start();
        ASSERT_TRUE(peer_) << "the python3-websockets peer did not start";
    }
    std::unique_ptr<PythonPeer> peer_;
};

TEST_F(WebSocketPeer, Exchange) {
    DialOptions options;
    options.origin = "http://127.0.0.1:8080";
    ASSERT_OK_AND_ASSIGN(auto conn, DialWebSocket(peer_->URL(), options));
    // Each request and what the peer answers; every answer is a whole message.
    const struct {
        bool binary;
        std::string send;
        Message want;
    } steps[] = {
        {false, "hello", {false, "hello"}},
        {true, std::string("\0\x01\xfe", 3), {true, std::string("\0\x01\xfe", 3)}},
        {false, std::string(70000, 'l'), {false, std::string(70000, 'l')}},
        {false, "origin", {false, "http://127.0.0.1:8080"}},
        {false, "ping", {false, "pong received"}},
        {false, "max", {true, std::string(8u << 20, 'm')}},
    };
    // The steps share one connection, so each also shows that the one before left the stream at a
    // frame boundary. 70000 bytes need the 64-bit length in both directions. For "ping" the peer
    // sends its text only after the pong has arrived, so ReadMessage has to answer the ping while
    // it waits. "max" is exactly at the 8 MiB limit.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.send.substr(0, 16));
        ASSERT_THAT(s.binary ? conn->WriteBinary(s.send) : conn->WriteText(s.send), IsOk());
        ASSERT_OK_AND_ASSIGN(Message got, conn->ReadMessage());
        EXPECT_EQ(got.Binary, s.want.Binary);
        EXPECT_TRUE(got.Data == s.want.Data) << got.Data.substr(0, 32);
    }
    ASSERT_THAT(conn->WriteText("bye"), IsOk());
    auto end = conn->ReadMessage();
    ASSERT_FALSE(end.ok());
    // The peer closes with a proper close frame, which must read as the plain end of the stream
    // and not as an error of the network.
    EXPECT_TRUE(end.error().Is(WebSocketEOF()));
    EXPECT_THAT(conn->Close(), IsOk());
}

TEST_F(WebSocketPeer, RefusedMessages) {
    const struct {
        std::string send;
        std::string error;
    } cases[] = {
        {"frag", "websocket: fragmented messages not supported"},
        {"over", "websocket: frame too large (8388609 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.send);
        // A new connection for each case, because nothing more is read from a connection after
        // such a frame. Close still has to succeed with the rest of the refused message unread.
        ASSERT_OK_AND_ASSIGN(auto conn, DialWebSocket(peer_->URL()));
        ASSERT_THAT(conn->WriteText(c.send), IsOk());
        EXPECT_THAT(conn->ReadMessage(), HasErrorText(c.error));
        EXPECT_THAT(conn->Close(), IsOk());
    }
}

TEST_F(WebSocketPeer, CloseIsSeenByThePeer) {
    {
        ASSERT_OK_AND_ASSIGN(auto conn, DialWebSocket(peer_->URL()));
        ASSERT_THAT(conn->Close(), IsOk());
    }
    // An empty close frame carries no status: the peer records 1005.
    std::string seen;
    // The peer notes a close code when its handler ends, which can be after Close() has returned
    // here, so the list is asked for repeatedly: up to 50 times with 20 ms between, about a
    // second. The connections of this loop are closed in the same way and add their own codes to
    // the list.
    for (int attempt = 0; attempt < 50 && seen.find("1005") == std::string::npos; ++attempt) {
        ASSERT_OK_AND_ASSIGN(auto conn, DialWebSocket(peer_->URL()));
        ASSERT_THAT(conn->WriteText("last-close"), IsOk());
        ASSERT_OK_AND_ASSIGN(Message m, conn->ReadMessage());
        seen = m.Data;
        EXPECT_THAT(conn->Close(), IsOk());
        if (seen.find("1005") == std::string::npos) std::this_thread::sleep_for(20ms);
    }
    // A connection that dropped without any close frame would be recorded as 1006, so 1005 shows
    // that the frame arrived.
    EXPECT_THAT(seen, ::testing::HasSubstr("1005"));
}

TEST_F(WebSocketPeer, SecureConnections) {
    const std::string port = std::to_string(peer_->TLSPort());
    DialOptions trusted;
    // caPem replaces the other roots, so these dials depend on this certificate alone.
    trusted.caPem = peer_->CertPem();
    // The request line and Host line the peer saw, over TLS, for a name and an address.
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        ASSERT_OK_AND_ASSIGN(auto conn,
                             DialWebSocket("WSS://" + host + ":" + port + "/x?y=1", trusted));
        ASSERT_THAT(conn->WriteText("request"), IsOk());
        ASSERT_OK_AND_ASSIGN(Message m, conn->ReadMessage());
        // Shows that the path, the query and the Host line with its port arrive unchanged inside
        // TLS, although the scheme was given in capitals.
        EXPECT_EQ(m.Data, "/x?y=1 " + host + ":" + port);
        // A TLS record holds at most 16384 bytes, so 100000 bytes take at least seven records each
        // way and the frame has to be put together from several reads.
        ASSERT_THAT(conn->WriteBinary(std::string(100000, 'b')), IsOk());
        ASSERT_OK_AND_ASSIGN(Message echo, conn->ReadMessage());
        EXPECT_TRUE(echo.Data == std::string(100000, 'b'));
        EXPECT_THAT(conn->Close(), IsOk());
    }
    // Without the peer's certificate among the roots, the handshake is refused; the setting
    // that adds a CA file makes it trusted.
    auto untrusted = DialWebSocket("wss://localhost:" + port + "/");
    EXPECT_THAT(untrusted, HasError(base::ErrorCode::PermissionDenied));
    ::setenv("ZELKO_CA_FILE", peer_->CertFile().c_str(), 1);
    // This process has already dialled once without the variable, so success here requires that
    // the setting takes effect for a later dial and is not fixed by the first one.
    auto bySetting = DialWebSocket("wss://localhost:" + port + "/");
    ::unsetenv("ZELKO_CA_FILE");
    // Asserted only after the variable is removed: a failed ASSERT leaves the test at once and
    // would otherwise leave the setting in place for the tests that follow.
    ASSERT_THAT(bySetting, IsOk());
    EXPECT_THAT((*bySetting)->Close(), IsOk());
}

}  // namespace
}  // namespace zelko::fetch
