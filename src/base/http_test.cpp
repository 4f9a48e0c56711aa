/*
 * Exercises the URL helpers, the resolver and the client against servers on the loopback
 * interface, so nothing here needs an outside host. The pure functions are run over tables of
 * input and expected text, while the DNS and HTTP parts start a server inside the test, take its
 * port and send real traffic to it. Those servers also count or record what reached them, and many
 * tests rest on that count to show that a refused request sent nothing. The https tests share a
 * fixture with its own CA, which issues the server certificates. Expected error texts are spelled
 * out, so rewording a message in the client means changing it here too.
 */
#include "base/http.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/http_testing.h"
#include "base/testing.h"

namespace zelko::base::http {
namespace {

using namespace std::chrono_literals;
using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;
using base::testing::IsOkAndHolds;
using http::testing::Reply;
using http::testing::ServedRequest;
using http::testing::TestCA;
using http::testing::TestServer;
using ::testing::Contains;
using ::testing::Pair;

TEST(HttpURL, ParsesHttpAndHttps) {
    struct Case {
        std::string in;
        std::string scheme, host;
        uint16_t port;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"https://api.example.com/v1/search?name=x", "https", "api.example.com", 443,
         "/v1/search?name=x"},
        {"http://127.0.0.1:8080", "http", "127.0.0.1", 8080, "/"},
        {"HTTPS://h?q=1#frag", "https", "h", 443, "/?q=1"},
        {"http://[::1]:9/p#x", "http", "::1", 9, "/p"},
        {"https://[2001:db8::1]/", "https", "2001:db8::1", 443, "/"},
    };
    for (const Case& c : cases) {
        ASSERT_OK_AND_ASSIGN(URL u, ParseURL(c.in));
        EXPECT_EQ(u.scheme, c.scheme) << c.in;
        EXPECT_EQ(u.host, c.host) << c.in;
        EXPECT_EQ(u.port, c.port) << c.in;
        EXPECT_EQ(u.target, c.target) << c.in;
    }
}

// Ports just outside 1 to 65535 are tried on both sides, 0 and 65536. In the last case the message
// shows the CR and LF as the escapes \r\n, so a hostile URL cannot break an error message into two
// lines.
TEST(HttpURL, RefusesWhatItCannotSend) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ftp://h/", "http: bad url \"ftp://h/\": scheme is not http or https"},
        {"h/path", "http: bad url \"h/path\": no scheme"},
        {"https:///path", "http: bad url \"https:///path\": no host"},
        {"https://u:p@h/", "http: bad url \"https://u:p@h/\": user information"},
        {"https://h:0/", "http: bad url \"https://h:0/\": bad port"},
        {"https://h:65536/", "http: bad url \"https://h:65536/\": bad port"},
        {"https://h:8x/", "http: bad url \"https://h:8x/\": bad port"},
        {"https://[::1/", "http: bad url \"https://[::1/\": unclosed ["},
        {"https://[1.2.3.4]/", "http: bad url \"https://[1.2.3.4]/\": not an IPv6 address in []"},
        {"https://h/a b", "http: bad url \"https://h/a b\": white space or control character"},
        {"https://h/\r\nX: y",
         "http: bad url \"https://h/\\r\\nX: y\": white space or control character"},
    };
    for (const auto& [in, text] : cases) {
        auto r = ParseURL(in);
        EXPECT_THAT(r, HasErrorText(text)) << in;
        EXPECT_THAT(r, HasError(ErrorCode::InvalidArgument)) << in;
    }
}

TEST(HttpQuery, FormEncodesWithSortedKeys) {
    // Escaping works on bytes, not characters: the u-umlaut is two bytes in UTF-8 and gives
    // %C3%BC. A literal plus must become %2B, since a bare plus already stands for a blank. The
    // last input needs its explicit length of 5, or the string would end at the zero byte.
    const std::vector<std::pair<std::string, std::string>> escapes = {
        {"Hanoi", "Hanoi"},
        {"Ho Chi Minh", "Ho+Chi+Minh"},
        {"a,b", "a%2Cb"},
        {"x&y=z?#%+/", "x%26y%3Dz%3F%23%25%2B%2F"},
        {"-_.~", "-_.~"},
        {"Zürich", "Z%C3%BCrich"},
        {std::string("a\0b\r\n", 5), "a%00b%0D%0A"},
    };
    for (const auto& [in, out] : escapes) EXPECT_EQ(QueryEscape(in), out) << in;
    // The keys are given as name, count, "a b" and come out in map order, "a b" first. Sorting
    // happens on the unescaped keys, and both key and value are escaped, so "c&d" cannot start a
    // new pair.
    EXPECT_EQ(EncodeQuery({{"name", "New York"}, {"count", "1"}, {"a b", "c&d"}}),
              "a+b=c%26d&count=1&name=New+York");
    EXPECT_EQ(EncodeQuery({}), "");
}

// ---- DNS ----

std::string u16(uint16_t v) {
    // Network byte order, high byte first: 0x1234 gives the bytes 12 34.
    return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
}

// The name in DNS label form, then type 1 and class 1. The explicit 13 is 1+7 for "example", 1+3
// for "com" and 1 for the closing zero, which a plain C string would lose. The literal is split
// after each hex escape because "e" and "c" are hex digits and would be taken into the escape.
const std::string kQuestion = std::string(
                                  "\x07"
                                  "example\x03"
                                  "com\x00",
                                  13) +
                              u16(1) + u16(1);

// A reply to query `id` with the question of kQuestion and the given answer records.
std::string dnsReply(uint16_t id, uint16_t flags, const std::vector<std::string>& answers) {
    // The twelve header bytes are id, flags and four counts: one question, the given answers, no
    // authority and no additional records. With the 17 bytes of kQuestion the first answer starts
    // at offset 29, which the truncation cases below depend on.
    std::string r = u16(id) + u16(flags) + u16(1) + u16(static_cast<uint16_t>(answers.size())) +
                    u16(0) + u16(0) + kQuestion;
    for (const auto& a : answers) r += a;
    return r;
}

// One answer record whose owner is a pointer to the question's name.
std::string record(uint16_t type, const std::string& data) {
    // The bytes c0 0c are a compression pointer to offset 12, where the question's name begins
    // right after the header, so a record is only valid inside a message built like dnsReply's.
    // Then come type, class 1, a TTL of 0x0e10 = 3600 seconds, the data length and the data. A
    // record with an IPv4 address takes 2+2+2+4+2+4 = 16 bytes.
    return std::string("\xc0\x0c", 2) + u16(type) + u16(1) + std::string("\0\0\x0e\x10", 4) +
           u16(static_cast<uint16_t>(data.size())) + data;
}

TEST(HttpDNS, BuildsQuery) {
    // The trailing dot of a fully qualified name must not produce an extra empty label, so the
    // question equals the one for "example.com". In the flags 01 00 only the recursion-desired bit
    // is set.
    ASSERT_OK_AND_ASSIGN(std::string q, internal::BuildDNSQuery(0x1234, "example.com.", 1));
    EXPECT_EQ(q, std::string("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) + kQuestion);
    // Hyphens and underscores are both accepted in a label. The query is compared from byte 12 on,
    // past the header: 1+5 for "a-b_c", 1+1 for "x" and the closing zero make the 9 bytes.
    ASSERT_OK_AND_ASSIGN(q, internal::BuildDNSQuery(1, "a-b_c.x", 28));
    EXPECT_EQ(q.substr(12), std::string("\x05"
                                        "a-b_c\x01x\x00",
                                        9) +
                                u16(28) + u16(1));

    // Names that would not travel as the labels they look like are refused.
    const std::vector<std::string> bad = {"",
                                          ".",
                                          "a..b",
                                          ".a",
                                          "a b",
                                          "a\\.b",
                                          "é.com",
                                          std::string(64, 'a'),
                                          std::string("a\0b", 3)};
    // A label's length has to fit in 6 bits, so 64 letters are one too many. Empty labels are
    // refused because a zero length byte ends a name: "a..b" would be sent as just "a".
    for (const std::string& name : bad) {
        EXPECT_THAT(internal::BuildDNSQuery(1, name, 1), HasError(ErrorCode::InvalidArgument))
            << name;
    }
}

TEST(HttpDNS, ParsesAnswers) {
    const std::string a = record(1, std::string("\x5d\xb8\xd8\x22", 4));
    const std::string aaaa = record(
        28, std::string("\x26\x06\x28\x00\x02\x20\x00\x01\x02\x48\x18\x93\x25\xc8\x19\x46", 16));
    // An alias record whose data is itself a compressed name, "www" followed by a pointer to the
    // question's name. It carries no address, so the parser has to step over it by its data length
    // and go on to the records behind it.
    const std::string cname = record(5, std::string("\x03www\xc0\x0c", 6));
    // The flags 0x8180 mark a response with recursion desired and available and an rcode of 0.
    // Addresses come back in the order of their records, and the IPv6 one is in its shortened text
    // form without leading zeros.
    EXPECT_THAT(internal::ParseDNSReply(7, dnsReply(7, 0x8180, {cname, a, aaaa})),
                IsOkAndHolds(std::vector<std::string>{"93.184.216.34",
                                                      "2606:2800:220:1:248:1893:25c8:1946"}));

    struct Case {
        std::string reply;
        ErrorCode code;
        std::string text;
    };
    // Most cases change one part of the flags: 0x0100 lacks the response bit, 0x8380 has the
    // truncation bit 0x0200, and the low four bits hold the rcode, 3 for no such name and 2 for a
    // server failure. A full reply with one A record is 29+16 = 45 bytes, so cutting it to 40 ends
    // inside the record's length field.
    const std::vector<Case> cases = {
        {dnsReply(8, 0x8180, {a}), ErrorCode::Malformed,
         "dns: malformed reply: another query's id"},
        {dnsReply(7, 0x0100, {a}), ErrorCode::Malformed, "dns: malformed reply: not a response"},
        {dnsReply(7, 0x8380, {}), ErrorCode::Malformed, "dns: malformed reply: truncated"},
        {dnsReply(7, 0x8183, {}), ErrorCode::NotFound, "dns: no such host"},
        {dnsReply(7, 0x8182, {}), ErrorCode::Unavailable, "dns: server failure (rcode 2)"},
        {dnsReply(7, 0x8180, {cname}), ErrorCode::NotFound, "dns: no address for the host"},
        {dnsReply(7, 0x8180, {a}).substr(0, 40), ErrorCode::Malformed,
         "dns: malformed reply: short answer"},
        {std::string("\0\x07", 2), ErrorCode::Malformed, "dns: malformed reply: short header"},
        // A label length with the reserved top bits, and a name running off the end.
        {dnsReply(7, 0x8180, {}).substr(0, 12) + "\x41", ErrorCode::Malformed,
         "dns: malformed reply: short question"},
        {dnsReply(7, 0x8180, {}).substr(0, 14), ErrorCode::Malformed,
         "dns: malformed reply: short question"},
    };
    for (const Case& c : cases) {
        auto r = internal::ParseDNSReply(7, c.reply);
        EXPECT_THAT(r, HasError(c.code)) << c.text;
        EXPECT_THAT(r, HasErrorText(c.text));
    }
}

// A DNS server on 127.0.0.1 that answers "db.example" with 10.1.2.3 (after a stray datagram
// with another id) and every other name with "no such host"; or never answers.
class FakeDNS {
  public:
    enum class Mode { Answer, Silent };
    // Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one it
    // was. The thread starts last because serve uses the descriptor, which must be open and bound
    // by then.
    explicit FakeDNS(Mode mode) : mode_(mode) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDNS() {
        // The order matters: the flag ends the loop, the join waits for it, and only then is the
        // descriptor closed. Closing first would leave the thread polling a number that another
        // socket in this process could be given.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    uint16_t Port() const { return port_; }
    int Queries() const { return queries_; }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit on the poll is what lets the loop look at stop_ again; a blocking
            // receive with no traffic would keep the destructor waiting in join.
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[512];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Anything shorter than a DNS header is dropped without being counted, and the fixed
            // offsets written below are within the buffer because of this check.
            if (n < 12) continue;
            // Counted before the mode is looked at, so a silent server still records that it was
            // asked.
            ++queries_;
            if (mode_ == Mode::Silent) continue;
            const std::string q(buf, static_cast<size_t>(n));
            // Looks for the name as labels, not as text with dots: 1+2 for "db", 1+7 for "example"
            // and the closing zero are 12 bytes. The record type is not looked at, so a query of
            // either type for this name gets the A record.
            const bool known = q.find(std::string("\x02"
                                                  "db\x07"
                                                  "example\x00",
                                                  12)) != std::string::npos;
            // The reply starts as a copy of the query, which keeps its id and question. Byte 2
            // becomes 0x81, a response with recursion desired, and the low bits of byte 3 are the
            // rcode, 0 for the known name and 3 for any other.
            std::string r = q;
            r[2] = '\x81';
            r[3] = known ? '\x80' : '\x83';
            if (known) {
                // Sets the low byte of the answer count to 1 to match the record appended next.
                // That record points back to the name at offset 12 and holds an A answer with a
                // TTL of 60 and the four bytes of 10.1.2.3. It lands in the answer section because
                // the query ends with its question.
                r[7] = 1;
                r += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x0a\x01\x02\x03",
                                 16);
                std::string stray = r;
                // The complement of a byte never equals the byte, so the stray's id differs
                // whatever id the query had. It is sent ahead of the real reply: a resolver that
                // gave up on the first datagram would fail the lookup instead of waiting for the
                // matching one.
                stray[0] = static_cast<char>(~stray[0]);
                ::sendto(fd_, stray.data(), stray.size(), 0, reinterpret_cast<sockaddr*>(&from),
                         len);
            }
            ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    Mode mode_;
    int fd_ = -1;
    uint16_t port_ = 0;
    // Atomic because the test's thread sets it while the server thread reads it; queries_ goes the
    // other way, counted by the server thread and read by the test.
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

// Gives each test a hosts file and a resolv.conf of its own, so the results do not depend on how
// the machine resolves names.
class HttpResolve : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir_ =
            std::filesystem::temp_directory_path() / ("zelko-http-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before a lookup reads it. The lines vary what a parser has to handle: a
        // commented-out entry, a tab, mixed case, an alias, a comment after the entry, and one
        // name spread over two lines.
        std::ofstream(dir_ + "/hosts") << "127.0.0.1 localhost\n"
                                          "# 10.9.9.9 commented.example\n"
                                          "10.0.0.7\tBuild.Example build  # the builder\n"
                                          "fd00::7 build.example\n"
                                          "not-an-address broken.example\n";
        std::ofstream(dir_ + "/resolv.conf") << "# local\nsearch lan\nnameserver 127.0.0.1\n"
                                                "nameserver 192.0.2.1\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A resolv.conf entry has no port, so the fake server's port is passed next to the two paths.
    // The values follow the field order of ResolverConfig.
    internal::ResolverConfig config(uint16_t port) const {
        return {dir_ + "/hosts", dir_ + "/resolv.conf", port};
    }

    std::string dir_;
};

TEST_F(HttpResolve, NumbersLocalhostHostsThenDNS) {
    FakeDNS dns(FakeDNS::Mode::Answer);
    const auto cfg = config(dns.Port());
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"192.0.2.10", {"192.0.2.10"}},
        {"::1", {"::1"}},
        {"LocalHost", {"127.0.0.1", "::1"}},
        {"build.example", {"10.0.0.7", "fd00::7"}},
        {"BUILD", {"10.0.0.7"}},
    };
    for (const auto& [host, want] : cases) {
        EXPECT_THAT(internal::LookupHost(host, 2s, cfg), IsOkAndHolds(want)) << host;
    }
    // Numeric addresses, localhost and hosts entries are all settled before the network is asked.
    // The count below builds on this zero.
    EXPECT_EQ(dns.Queries(), 0);

    EXPECT_THAT(internal::LookupHost("db.example", 2s, cfg),
                IsOkAndHolds(std::vector<std::string>{"10.1.2.3"}));
    // Not found for A, then for AAAA.
    auto missing = internal::LookupHost("commented.example", 2s, cfg);
    // "commented.example" appears in the hosts file only behind a "#", so it must fall through to
    // DNS.
    EXPECT_THAT(missing, HasError(ErrorCode::NotFound));
    EXPECT_THAT(missing, HasErrorText("http: resolve commented.example: dns: no such host"));
    // One query for db.example, where the A answer was enough, and two for the missing name. The
    // "search lan" line adds no further attempt with a suffix.
    EXPECT_EQ(dns.Queries(), 3);

    EXPECT_THAT(internal::LookupHost("bad name.example", 2s, cfg),
                HasErrorText("http: resolve bad name.example: dns: bad host name \"bad "
                             "name.example\""));
    // The hosts file is still the real one and does not list db.example, so the lookup gets as far
    // as needing a nameserver before it fails on the missing file.
    internal::ResolverConfig none{dir_ + "/hosts", dir_ + "/missing.conf", dns.Port()};
    EXPECT_THAT(
        internal::LookupHost("db.example", 2s, none),
        HasErrorText("http: resolve db.example: no nameserver in " + dir_ + "/missing.conf"));
}

// The server receives the query but sends nothing, so only the resolver's own deadline can end the
// lookup. The 2 s bound is far above the 200 ms timeout to leave room for a slow machine.
TEST_F(HttpResolve, SilentServerTimesOut) {
    FakeDNS dns(FakeDNS::Mode::Silent);
    const auto start = std::chrono::steady_clock::now();
    auto r = internal::LookupHost("db.example", 200ms, config(dns.Port()));
    EXPECT_THAT(r, HasError(ErrorCode::Timeout));
    EXPECT_THAT(r, HasErrorText("http: resolve db.example: timed out after 200ms"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// ---- the client over plain HTTP ----

TEST(HttpClient, SendsRequestAndReadsResponse) {
    // The answer is built from the request: the status depends on the method, a header repeats the
    // target and the body repeats the body. The response alone therefore shows what arrived.
    TestServer server([](const ServedRequest& r) {
        Reply reply;
        reply.status = r.method == "POST" ? 201 : 404;
        reply.headers = {{"X-Echo", r.target}, {"Content-Type", "text/plain"}};
        reply.body = "got " + r.body;
        return reply;
    });
    Client client;
    Request req;
    req.method = "POST";
    req.url = server.BaseURL() + "/items?q=a%20b";
    req.headers = {{"X-Token", "t1"}};
    req.body = "{\"a\":1}";
    ASSERT_OK_AND_ASSIGN(Response resp, client.Do(req));
    EXPECT_EQ(resp.status, 201);
    EXPECT_EQ(resp.proto, "HTTP/1.1");
    EXPECT_EQ(resp.reason, "Test");  // the test server's status text
    EXPECT_EQ(resp.body, "got {\"a\":1}");
    // The target comes back with %20 still in it, so the client sends the path and query as they
    // were written. The header was set as "X-Echo" and is found in lower case.
    EXPECT_EQ(resp.Header("x-echo"), "/items?q=a%20b");
    EXPECT_EQ(resp.Header("content-type"), "text/plain");
    EXPECT_EQ(resp.Header("missing"), "");

    // Any status is a response, not a failure.
    ASSERT_OK_AND_ASSIGN(resp, client.Get(server.BaseURL("localhost") + "/nothing"));
    EXPECT_EQ(resp.status, 404);
    EXPECT_EQ(resp.reason, "Test");

    auto seen = server.Requests();
    // Stops the test here if a request is missing, since the lines below index into the vector.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "{\"a\":1}");
    // The request set only X-Token; Host and Content-Length are added by the client. Host includes
    // the port, and the length 7 is the byte count of {"a":1}.
    EXPECT_THAT(seen[0].headers,
                Contains(Pair("Host", "127.0.0.1:" + std::to_string(server.Port()))));
    EXPECT_THAT(seen[0].headers, Contains(Pair("X-Token", "t1")));
    EXPECT_THAT(seen[0].headers, Contains(Pair("Content-Length", "7")));
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].target, "/nothing");
    EXPECT_EQ(seen[1].body, "");
}

TEST(HttpClient, ReadsChunkedAndCloseDelimitedBodies) {
    // Chunk sizes count every byte, so " world" with its leading blank is 6. The second reply
    // gives no length at all, and its body ends where the server closes the connection.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n "
         "world\r\n0\r\n\r\n",
         "hello world"},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end", "until the end"},
    };
    for (const auto& [raw, body] : cases) {
        TestServer server([raw = raw](const ServedRequest&) {
            Reply r;
            r.raw = raw;
            return r;
        });
        ASSERT_OK_AND_ASSIGN(Response resp, Client().Get(server.BaseURL() + "/"));
        EXPECT_EQ(resp.body, body);
    }
}

// A body of many reads, each byte telling its place, so that a piece lost, repeated or put
// out of order shows.
std::string longBody() {
    // The size is 3 bytes over 1 MiB, so it is no multiple of a usual buffer size. The term i * 7
    // alone would repeat every 256 bytes; i >> 11 adds one more for each 2048 bytes, so byte 0 is
    // 0 and byte 2048 is 1. A block of 2048 bytes lost or sent twice thus changes the bytes after
    // it.
    std::string body((size_t{1} << 20) + 3, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + (i >> 11));
    return body;
}

// A body far larger than one read arrives whole, or cut or refused at a limit that falls
// between reads, however it is framed.
TEST(HttpClient, ReadsLongBodiesAcrossManyReads) {
    const std::string body = longBody();
    char size[16];
    // A chunk's size is written in hexadecimal: the 1048579 bytes of the body become "100003", and
    // the whole body travels as one chunk.
    std::snprintf(size, sizeof size, "%zx", body.size());
    const std::vector<std::string> framings = {
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
        "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body,
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" +
            body + "\r\n0\r\n\r\n",
    };
    for (const std::string& raw : framings) {
        // Only the header part goes into failure messages. For the same reason the bodies are
        // compared inside EXPECT_TRUE: a mismatch prints a size and not a megabyte of bytes.
        const std::string framing = raw.substr(0, raw.find("\r\n\r\n"));
        TestServer server([&raw](const ServedRequest&) {
            Reply r;
            r.raw = raw;
            return r;
        });
        ASSERT_OK_AND_ASSIGN(Response whole, Client().Get(server.BaseURL() + "/"));
        EXPECT_TRUE(whole.body == body) << framing << ": " << whole.body.size() << " bytes";
        EXPECT_FALSE(whole.truncated);

        ClientOptions o;
        // One byte below the body's size, the closest limit that must still fail under the default
        // OverLimit::Fail.
        o.maxBodyBytes = body.size() - 1;
        EXPECT_THAT(Client(o).Get(server.BaseURL() + "/"), HasError(ErrorCode::OutOfRange))
            << framing;
        o.overLimit = OverLimit::Truncate;
        // One limit well inside the body, one a single byte short and one that fits exactly. A
        // body as long as the limit is complete, so truncated is expected only when the limit is
        // smaller. A cut at the limit is no read failure, which is why bodyError stays empty.
        for (const size_t limit : {size_t{300001}, body.size() - 1, body.size()}) {
            o.maxBodyBytes = limit;
            ASSERT_OK_AND_ASSIGN(Response cut, Client(o).Get(server.BaseURL() + "/"));
            EXPECT_TRUE(cut.body == body.substr(0, limit)) << framing << ": " << cut.body.size();
            EXPECT_EQ(cut.truncated, limit < body.size()) << framing << ": " << limit;
            EXPECT_FALSE(cut.bodyError.has_value()) << framing;
        }
    }
}

// Interim answers come before the answer on the same connection: each is skipped and the
// final one read, its headers alone, through every way of reading a body. 101 is the answer.
TEST(HttpClient, SkipsInterimAnswers) {
    const struct {
        std::string raw;
        int status;
        std::string body;
    } cases[] = {
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", 200, "hi"},
        {"HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n"
         "HTTP/1.1 100 Continue\r\n\r\n"
         "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone",
         404, "gone"},
        {"HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "2\r\nhi\r\n0\r\n\r\n",
         200, "hi"},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         101, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw.substr(0, 24));
        TestServer server([raw = c.raw](const ServedRequest&) {
            Reply r;
            r.raw = raw;
            return r;
        });
        ASSERT_OK_AND_ASSIGN(Response resp, Client().Get(server.BaseURL() + "/"));
        EXPECT_EQ(resp.status, c.status);
        EXPECT_EQ(resp.body, c.body);
        // In the second case the 103 answer carries a Link header. It must not be merged into the
        // headers of the final 404.
        EXPECT_EQ(resp.Header("Link"), "");

        ClientOptions cut;
        cut.overLimit = OverLimit::Truncate;
        ASSERT_OK_AND_ASSIGN(resp, Client(cut).Get(server.BaseURL() + "/"));
        EXPECT_EQ(resp.status, c.status);
        EXPECT_EQ(resp.body, c.body);

        std::string streamed;
        Request req;
        req.url = server.BaseURL() + "/";
        // A sink receives only 2xx bodies, so the 200 cases fill streamed, the 404 leaves "gone"
        // in resp.body and the 101 has neither. Adding the two covers every case, and a body
        // delivered to both places would show up doubled.
        ASSERT_OK_AND_ASSIGN(resp, Client().Do(req, [&](std::string_view chunk) -> Result<bool> {
            streamed += chunk;
            return true;
        }));
        EXPECT_EQ(resp.status, c.status);
        EXPECT_EQ(streamed + resp.body, c.body);
    }

    // A peer that never stops sending interim answers gets no answer read.
    std::string endless;
    // Two interim answers in a row are skipped above, but forty are not, even though a valid 200
    // follows them. The client has to give up by count, or such a peer could hold it for the whole
    // timeout.
    for (int i = 0; i < 40; ++i) endless += "HTTP/1.1 100 Continue\r\n\r\n";
    TestServer server([&](const ServedRequest&) {
        Reply r;
        r.raw = endless + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        return r;
    });
    EXPECT_THAT(Client().Get(server.BaseURL() + "/"), HasError(ErrorCode::Malformed));
}

TEST(HttpClient, StreamsASuccessfulBodyToASink) {
    const std::string big(3 << 20, 'z');
    TestServer server([&](const ServedRequest& r) {
        Reply reply;
        reply.status = r.target == "/missing" ? 404 : 200;
        reply.body = r.target == "/missing" ? "not here" : big + "tail";
        return reply;
    });
    ClientOptions options;
    options.maxBodyBytes = 1024;  // the sink, not this, bounds a streamed body
    Client client(options);
    Request req;
    req.url = server.BaseURL() + "/blob";

    std::string got;
    size_t calls = 0;
    BodySink all = [&](std::string_view chunk) -> Result<bool> {
        got += chunk;
        ++calls;
        return true;
    };
    ASSERT_OK_AND_ASSIGN(Response resp, client.Do(req, all));
    EXPECT_EQ(resp.status, 200);
    EXPECT_EQ(resp.body, "");
    EXPECT_EQ(got.size(), big.size() + 4);
    EXPECT_TRUE(got.ends_with("zztail"));
    // The body of 3 MiB and 4 bytes comes in several pieces, so a sink cannot rely on getting it
    // in one call.
    EXPECT_GT(calls, 1u);

    // A sink that has enough ends the read there.
    got.clear();
    BodySink first = [&](std::string_view chunk) -> Result<bool> {
        // Takes just what is still missing from ten bytes. The min keeps the subtraction from
        // wrapping around, as both sides are unsigned. After a first chunk of 4 bytes it would ask
        // for more and then take at most 6.
        got += chunk.substr(0, 10 - std::min<size_t>(got.size(), 10));
        return got.size() < 10;
    };
    ASSERT_OK_AND_ASSIGN(resp, client.Do(req, first));
    EXPECT_EQ(got, "zzzzzzzzzz");

    // A sink's error fails the request; another status's body is read as usual.
    BodySink refuse = [](std::string_view) -> Result<bool> {
        return Error::New("disk full", ErrorCode::Io);
    };
    EXPECT_THAT(client.Do(req, refuse), HasErrorText("disk full"));
    req.url = server.BaseURL() + "/missing";
    // The same sink fails any call, so success here shows it is never called for a 404.
    ASSERT_OK_AND_ASSIGN(resp, client.Do(req, refuse));
    EXPECT_EQ(resp.status, 404);
    EXPECT_EQ(resp.body, "not here");
}

TEST(HttpClient, Failures) {
    // A body over the limit fails however its length is given.
    const std::string body(2000, 'x');
    // The same 2000 bytes in the three ways a body can end: a stated length, a chunk (7d0 is 2000
    // in hexadecimal) and the end of the connection. The limit must hold for each, also where no
    // total is known in advance.
    const std::vector<std::string> framings = {
        "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + body,
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + body + "\r\n0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body,
    };
    for (const std::string& raw : framings) {
        TestServer big([&raw](const ServedRequest&) {
            Reply r;
            r.raw = raw;
            return r;
        });
        ClientOptions small;
        small.maxBodyBytes = 1999;
        auto r = Client(small).Get(big.BaseURL() + "/");
        EXPECT_THAT(r, HasError(ErrorCode::OutOfRange)) << raw.substr(0, 40);
        EXPECT_THAT(r, HasErrorText("http: response body from 127.0.0.1 exceeds 1999 bytes"));
        small.maxBodyBytes = 2000;
        ASSERT_OK_AND_ASSIGN(Response resp, Client(small).Get(big.BaseURL() + "/"));
        EXPECT_EQ(resp.body, body);
        // A truncating limit keeps what fits and says whether it cut.
        for (const size_t limit : {size_t{1999}, size_t{2000}, size_t{1}}) {
            ClientOptions o;
            o.maxBodyBytes = limit;
            o.overLimit = OverLimit::Truncate;
            ASSERT_OK_AND_ASSIGN(Response cut, Client(o).Get(big.BaseURL() + "/"));
            EXPECT_EQ(cut.body, body.substr(0, limit)) << raw.substr(0, 40);
            EXPECT_EQ(cut.truncated, limit < body.size()) << raw.substr(0, 40) << limit;
            EXPECT_FALSE(cut.bodyError.has_value());
            EXPECT_EQ(cut.tlsVersion, 0);
        }
    }
    TestServer big([](const ServedRequest&) { return Reply{}; });

    TestServer garbage([](const ServedRequest&) {
        Reply r;
        r.raw = "SPEAK FRIEND\r\n\r\n";
        return r;
    });
    EXPECT_THAT(Client().Get(garbage.BaseURL() + "/"), HasError(ErrorCode::Malformed));

    // Header text cannot add lines to the request; a method is a token.
    Request inject;
    inject.url = big.BaseURL() + "/";
    inject.headers = {{"X-A", "1\r\nX-Injected: yes"}};
    EXPECT_THAT(Client().Do(inject), HasErrorText("http: bad header \"X-A\""));
    inject.headers = {{"Bad Name", "1"}};
    EXPECT_THAT(Client().Do(inject), HasErrorText("http: bad header \"Bad Name\""));
    inject.headers = {};
    inject.method = "GET / HTTP/1.1\r\n";
    EXPECT_THAT(Client().Do(inject), HasError(ErrorCode::InvalidArgument));
    // All three requests were aimed at this server and refused while being put together, so none
    // of them reached it.
    EXPECT_TRUE(big.Requests().empty());

    // Nobody listens on a port just taken from a closed server.
    uint16_t port = 0;
    {
        // The inner block destroys the server at its closing brace, which frees the port. The
        // number is copied out first because the server is gone when it is used.
        TestServer gone([](const ServedRequest&) { return Reply{}; });
        port = gone.Port();
    }
    auto r = Client().Get("http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_THAT(r, HasError(ErrorCode::Unavailable));
    EXPECT_THAT(r, HasErrorText("http: connect 127.0.0.1 port " + std::to_string(port) +
                                ": Connection refused"));
}

TEST(HttpClient, TruncatingLimitKeepsWhatFits) {
    // A length far past what comes is only the peer's word: nothing is set aside for it.
    TestServer liar([](const ServedRequest&) {
        Reply r;
        // The stated length is 2^40 bytes, yet ten bytes are sent. With a limit of 4 the client
        // keeps "0123" and never reaches the point where the rest is missing.
        r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n0123456789";
        return r;
    });
    ClientOptions capped;
    capped.maxBodyBytes = 4;
    capped.overLimit = OverLimit::Truncate;
    ASSERT_OK_AND_ASSIGN(Response lied, Client(capped).Get(liar.BaseURL() + "/"));
    EXPECT_EQ(lied.body, "0123");
    EXPECT_TRUE(lied.truncated);
    size_t streamed = 0;
    ASSERT_OK_AND_ASSIGN(Response sunk, Client().Do(Request{"GET", liar.BaseURL() + "/", {}, {}},
                                                    [&](std::string_view chunk) -> Result<bool> {
                                                        streamed += chunk.size();
                                                        // Ending the response after the first piece means
                                                        // the missing bytes are never waited for, so the
                                                        // request succeeds although the body is far shorter
                                                        // than announced.
                                                        return false;
                                                    }));
    EXPECT_EQ(sunk.status, 200);
    EXPECT_EQ(streamed, 10u);

    // A body cut short by the peer fails outright, or is kept and marked.
    TestServer cut([](const ServedRequest&) {
        Reply r;
        r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n0123456789";
        return r;
    });
    // The same short body has two outcomes. By default the request fails as Malformed; with
    // OverLimit::Truncate it succeeds, keeps the ten bytes and puts the read failure, as Io, into
    // bodyError. The default limit of 8 MiB is not involved, so bodyError is what sets this apart
    // from a cut at the limit.
    EXPECT_THAT(Client().Get(cut.BaseURL() + "/"), HasError(ErrorCode::Malformed));
    ClientOptions o;
    o.overLimit = OverLimit::Truncate;
    ASSERT_OK_AND_ASSIGN(Response resp, Client(o).Get(cut.BaseURL() + "/"));
    EXPECT_EQ(resp.body, "0123456789");
    EXPECT_TRUE(resp.truncated);
    ASSERT_TRUE(resp.bodyError.has_value());
    EXPECT_EQ(resp.bodyError->Code(), ErrorCode::Io);
}

TEST(HttpClient, AllowAddressFiltersResolvedAddresses) {
    TestServer server([](const ServedRequest&) { return Reply{}; });
    ClientOptions o;
    // The filter sees addresses as text after resolution, and it also applies to a URL that
    // already holds a numeric address, as the second request shows.
    o.allowAddress = [](std::string_view a) { return a != "127.0.0.1" && a != "::1"; };
    // "localhost" resolves to loopback addresses only: none is left.
    auto r = Client(o).Get(server.BaseURL("localhost") + "/");
    EXPECT_THAT(r, HasError(ErrorCode::PermissionDenied));
    EXPECT_THAT(r, HasErrorText("http: connect localhost: address 127.0.0.1 is not allowed"));
    EXPECT_THAT(Client(o).Get(server.BaseURL() + "/"), HasError(ErrorCode::PermissionDenied));
    EXPECT_EQ(server.Connections(), 0);
    // Refusing one address does not fail the host as long as another is left: "localhost" is still
    // reached through 127.0.0.1.
    o.allowAddress = [](std::string_view a) { return a != "::1"; };
    EXPECT_THAT(Client(o).Get(server.BaseURL("localhost") + "/"), IsOk());
}

TEST(HttpClient, TimeoutCoversTheWholeResponse) {
    TestServer slow([](const ServedRequest&) {
        Reply r;
        r.delay = 5s;
        return r;
    });
    ClientOptions opts;
    opts.timeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    auto r = Client(opts).Get(slow.BaseURL() + "/");
    EXPECT_THAT(r, HasError(ErrorCode::Timeout));
    EXPECT_THAT(r, HasErrorText("http: GET 127.0.0.1: timed out after 300ms"));
    // The bound lies between the 300 ms timeout and the server's 5 s delay, so a client that
    // waited for the reply would be noticed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(HttpClient, CancelTokenEndsARequestInFlight) {
    TestServer slow([](const ServedRequest&) {
        Reply r;
        r.delay = 5s;
        return r;
    });
    CancelToken token;
    Request req;
    req.url = slow.BaseURL() + "/slow";
    req.cancel = &token;
    std::thread canceller([&] {
        // The pause gives the request time to be in flight when the token is cancelled, waiting on
        // a reply that is 5 s away. The default timeout is 30 s, so an end within 2 s can only
        // come from the token.
        std::this_thread::sleep_for(100ms);
        token.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = Client().Do(req);
    // The thread uses the token and has to be joined before either goes out of scope; destroying a
    // thread that is still joinable ends the program.
    canceller.join();
    EXPECT_THAT(r, HasError(ErrorCode::Canceled));
    EXPECT_THAT(r, HasErrorText("http: GET 127.0.0.1: canceled"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    // A token cancelled before the request: nothing is sent, also with a line sink.
    const int before = slow.Connections();
    // The request still points to the token, which stays cancelled, so it can be used again as it
    // is for the case cancelled in advance.
    EXPECT_THAT(Client().Do(req), HasErrorText("http: GET 127.0.0.1: canceled"));
    LineSink none = [](std::string_view) -> Result<bool> { return true; };
    EXPECT_THAT(Client().DoLines(req, none), HasError(ErrorCode::Canceled));
    EXPECT_EQ(slow.Connections(), before);
}

TEST(HttpClient, DoLinesSplitsTheBodyIntoLines) {
    // 204800 bytes, between the default LineLimits of 64 KiB to start with and 1 MiB at most, so
    // the buffer has to grow several times without losing what it already holds.
    const std::string longLine(200 << 10, 'x');  // past the first buffer, within the limit
    TestServer server([&](const ServedRequest& r) {
        Reply reply;
        if (r.target == "/lines") {
            // Mixes CR LF with plain line feeds. The second feed directly after the first line
            // makes an empty line, which the sink must still receive, and the last piece has no
            // feed and is delivered at the end of the body.
            reply.body = "data: a\r\n\nevent: b\n" + longLine + "\r\nlast without feed";
        } else if (r.target == "/crlf-at-limit") {
            reply.body = std::string(16, 'y') + "\r\nz";
        } else if (r.target == "/too-long") {
            reply.body = std::string(17, 'y') + "\n";
        } else if (r.target == "/too-long-open") {
            reply.body = "ok\n" + std::string(40, 'y');
        } else {
            reply.status = 404;
            reply.body = "no lines\nhere";
        }
        return reply;
    });
    Client client;
    Request req;
    std::vector<std::string> got;
    LineSink all = [&](std::string_view line) -> Result<bool> {
        got.emplace_back(line);
        return true;
    };
    req.url = server.BaseURL() + "/lines";
    ASSERT_OK_AND_ASSIGN(Response resp, client.DoLines(req, all));
    EXPECT_EQ(resp.status, 200);
    EXPECT_EQ(resp.body, "");
    EXPECT_EQ(got,
              (std::vector<std::string>{"data: a", "", "event: b", longLine, "last without feed"}));

    // A sink that has enough ends the read; nothing after it arrives, not even the last line.
    got.clear();
    LineSink two = [&](std::string_view line) -> Result<bool> {
        got.emplace_back(line);
        // Asks for more after the first line and stops after the second, the empty one.
        return got.size() < 2;
    };
    ASSERT_OK_AND_ASSIGN(resp, client.DoLines(req, two));
    EXPECT_EQ(got, (std::vector<std::string>{"data: a", ""}));

    // The limit counts the line without its carriage return; one byte over fails, whether
    // the line feed came or the body ended inside the line.
    LineLimits small{4, 16};
    got.clear();
    req.url = server.BaseURL() + "/crlf-at-limit";
    ASSERT_OK_AND_ASSIGN(resp, client.DoLines(req, all, small));
    EXPECT_EQ(got, (std::vector<std::string>{std::string(16, 'y'), "z"}));
    for (const char* target : {"/too-long", "/too-long-open"}) {
        req.url = server.BaseURL() + target;
        auto r = client.DoLines(req, all, small);
        EXPECT_THAT(r, HasError(ErrorCode::OutOfRange)) << target;
        EXPECT_THAT(r, HasErrorText("http: response line from 127.0.0.1 longer than 16 bytes"))
            << target;
    }

    // Another status's body is read whole, as Do reads it.
    got.clear();
    req.url = server.BaseURL() + "/missing";
    ASSERT_OK_AND_ASSIGN(resp, client.DoLines(req, all));
    EXPECT_EQ(resp.status, 404);
    // The text has a line feed in it and stays in one piece, and the sink was never called.
    EXPECT_EQ(resp.body, "no lines\nhere");
    EXPECT_TRUE(got.empty());
}

// ---- https ----

class HttpsClient : public ::testing::Test {
  protected:
    // The given CA replaces all other trust, so these clients accept only certificates issued by
    // ca_. The shorter timeout makes a stuck handshake fail the test after 5 s instead of 30.
    ClientOptions trusting() const {
        ClientOptions o;
        o.caPem = ca_.CertPem();
        o.timeout = 5s;
        return o;
    }
    static Reply hello(const ServedRequest&) {
        Reply r;
        r.body = "secret hello";
        return r;
    }

    // The test framework builds a new fixture object for each test, so each one has a CA of its
    // own.
    TestCA ca_;
};

TEST_F(HttpsClient, VerifiesChainAndName) {
    // The certificate names both the DNS name and the IP address because the two are matched
    // against different entries: "DNS:localhost" would not cover a URL with 127.0.0.1.
    TestServer server(hello, ca_.Issue("DNS:localhost,IP:127.0.0.1"));
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        ASSERT_OK_AND_ASSIGN(Response resp, Client(trusting()).Get(server.BaseURL(host) + "/x"));
        EXPECT_EQ(resp.status, 200) << host;
        EXPECT_EQ(resp.body, "secret hello") << host;
        EXPECT_GE(resp.tlsVersion, 0x0303) << host;
    }

    // The same CA from a file.
    const std::string file = std::filesystem::temp_directory_path() /
                             ("zelko-ca-" + std::to_string(::getpid()) + ".pem");
    std::ofstream(file) << ca_.CertPem();
    ClientOptions fromFile;
    fromFile.caFile = file;
    EXPECT_THAT(Client(fromFile).Get(server.BaseURL() + "/"), IsOk());
    std::filesystem::remove(file);
    fromFile.caFile = file;
    // Creating a Client only stores its options, so the missing file is reported by the request
    // and not earlier.
    EXPECT_THAT(Client(fromFile).Get(server.BaseURL() + "/"),
                HasErrorText("http: cannot load CA file \"" + file + "\""));
    ClientOptions junk;
    junk.caPem = "not a certificate";
    EXPECT_THAT(Client(junk).Get(server.BaseURL() + "/"),
                HasErrorText("http: no CA certificate in the given PEM text"));
    // Two requests from the loop and one with the CA file. The two with unusable CA settings
    // failed before sending anything.
    EXPECT_EQ(server.Requests().size(), 3u);
}

TEST_F(HttpsClient, ReadsALongBody) {
    const std::string body = longBody();
    TestServer server(
        [&body](const ServedRequest&) {
            Reply r;
            r.body = body;
            return r;
        },
        ca_.Issue("IP:127.0.0.1"));
    ASSERT_OK_AND_ASSIGN(Response resp, Client(trusting()).Get(server.BaseURL() + "/"));
    EXPECT_TRUE(resp.body == body) << resp.body.size() << " bytes";
    ClientOptions cut = trusting();
    // TLS carries data in records of at most 16384 bytes, and 300001 is no multiple of that, so
    // with full records the cut falls inside one.
    cut.maxBodyBytes = 300001;
    cut.overLimit = OverLimit::Truncate;
    ASSERT_OK_AND_ASSIGN(resp, Client(cut).Get(server.BaseURL() + "/"));
    EXPECT_TRUE(resp.body == body.substr(0, 300001)) << resp.body.size() << " bytes";
    EXPECT_TRUE(resp.truncated);
}

TEST_F(HttpsClient, BuiltInRootsAndTheSettingsCA) {
    // Every certificate of the packed bundle reads back, and there are many.
    const std::string_view pem = internal::kBuiltinCARoots;
    // Counts the certificates by their opening lines, without the certificate parser, so that one
    // the parser dropped would make the two numbers differ. The check for more than 100 keeps an
    // empty bundle from passing as 0 equal to 0.
    size_t marks = 0;
    for (size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
        ++marks;
    }
    EXPECT_GT(marks, 100u);
    EXPECT_EQ(internal::BuiltinCARootCount(), marks);

    // Our own CA is none of those: refused by default, trusted once the setting names it.
    TestServer server(hello, ca_.Issue("DNS:localhost,IP:127.0.0.1"));
    ClientOptions plain;
    plain.timeout = 5s;
    EXPECT_THAT(Client(plain).Get(server.BaseURL() + "/"), HasError(ErrorCode::PermissionDenied));
    const std::string file = std::filesystem::temp_directory_path() /
                             ("zelko-extra-ca-" + std::to_string(::getpid()) + ".pem");
    // The file is written and closed before the variable names it, as the request that follows
    // loads it.
    std::ofstream(file) << ca_.CertPem();
    ::setenv("ZELKO_CA_FILE", file.c_str(), 1);
    // The options are the same as in the refused request; only the environment changed. The
    // setting therefore has to be looked up after that first request and not remembered from it.
    ASSERT_OK_AND_ASSIGN(Response resp, Client(plain).Get(server.BaseURL() + "/"));
    EXPECT_EQ(resp.body, "secret hello");
    std::filesystem::remove(file);
    // A named file that cannot be read fails the request. The client does not quietly go on with
    // the built-in roots, and the message names the variable so the user knows where the path came
    // from.
    EXPECT_THAT(Client(plain).Get(server.BaseURL() + "/"),
                HasErrorText("http: cannot load CA file \"" + file + "\" (ZELKO_CA_FILE)"));
    ::unsetenv("ZELKO_CA_FILE");
}

TEST_F(HttpsClient, RefusesUntrustedOrMisnamedPeers) {
    TestCA other("someone else");
    // Each server breaks one half of the check. This one has the right names from an unknown CA,
    // the other a trusted CA but names that do not match.
    TestServer stranger(hello, other.Issue("DNS:localhost,IP:127.0.0.1"));
    TestServer misnamed(hello, ca_.Issue("DNS:elsewhere.example,IP:192.0.2.1"));
    struct Case {
        std::string url;
        std::string text;
        // A reference to the error object that the ErrCert function returns, so Is compares with
        // that very class and not with a copy made for the table.
        const Error& kind;
    };
    const std::vector<Case> cases = {
        {stranger.BaseURL() + "/",
         "http: tls handshake with 127.0.0.1: certificate verify failed: unable to get local "
         "issuer certificate",
         ErrCertUnknownAuthority()},
        {misnamed.BaseURL() + "/",
         "http: tls handshake with 127.0.0.1: certificate verify failed: IP address mismatch",
         ErrCertHostMismatch()},
        {misnamed.BaseURL("localhost") + "/",
         "http: tls handshake with localhost: certificate verify failed: hostname mismatch",
         ErrCertHostMismatch()},
    };
    for (const Case& c : cases) {
        auto r = Client(trusting()).Get(c.url);
        EXPECT_THAT(r, HasError(ErrorCode::PermissionDenied)) << c.url;
        EXPECT_THAT(r, HasErrorText(c.text));
        // Leaves the test if a handshake went through, because the next line takes the error out
        // of the result.
        ASSERT_FALSE(r.ok());
        // Both kinds share the code PermissionDenied, so only Is can tell an unknown issuer from a
        // wrong name.
        EXPECT_TRUE(r.error().Is(c.kind)) << c.url;
    }
    // Nothing was sent to either.
    EXPECT_TRUE(stranger.Requests().empty());
    // The certificate is judged during the handshake, before the request is written, so a peer
    // that fails never sees its path, headers or body.
    EXPECT_TRUE(misnamed.Requests().empty());

    // Plain HTTP spoken to a TLS port is no response.
    EXPECT_THAT(Client().Get("http://127.0.0.1:" + std::to_string(stranger.Port()) + "/"),
                ::testing::Not(IsOk()));
}

}  // namespace
}  // namespace zelko::base::http
