/*
 * These tests drive the web server in two ways: by messages passed straight to its handler, and
 * over real loopback sockets. Both reach one in-process file host, which the tests also read and
 * write directly to set up files and check effects; real-disk cases use a temporary directory. A
 * test first builds a server with its settings, then starts it on port 0 and uses the port the
 * reply names. Raw exchanges read until the server closes, so their requests ask for a close or
 * rely on the server to end the connection.
 */
#include "core/svc/httpd/httpd.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/fmt.h"
#include "base/http.h"
#include "base/http_testing.h"
#include "base/json.h"
#include "base/net.h"
#include "base/net_testing.h"
#include "core/svc/fshost/client.h"
#include "core/svc/fshost/fshost.h"

namespace zelko::svc {
namespace {

using namespace std::chrono_literals;

// Reaches the one file host of a test.
class fsCaller final : public Caller {
  public:
    // Only a reference is kept, so the file host has to live longer than this caller.
    explicit fsCaller(Service& fs) : fs_(fs) {}
    // The file host's handler runs on the calling thread, so its effects are in place when the
    // call returns. A call to any other service gets an error in the reply.
    CallResult Call(std::string_view service, Msg m) override {
        CallResult r;
        if (service != "fshost")
            r.reply.Err = "service not found: " + std::string(service);
        else
            r.reply = fs_.Handle(std::move(m));
        return r;
    }

  private:
    Service& fs_;
};

// Holds every call while `hold` is set, telling `held` that one is waiting.
class gatedCaller final : public Caller {
  public:
    // Lets a test freeze a request halfway through being answered. Calls go on to the wrapped
    // caller, which has to outlive the gate.
    explicit gatedCaller(Caller& next) : next_(next) {}
    CallResult Call(std::string_view service, Msg m) override {
        // The flag is polled every 5 ms, so a call goes on shortly after `hold` is cleared. `held`
        // is never set back, so it tells of the first wait only.
        while (hold.load()) {
            held.store(true);
            std::this_thread::sleep_for(5ms);
        }
        return next_.Call(service, std::move(m));
    }
    // Atomic because a test thread sets and reads them while a call loops on another thread.
    std::atomic<bool> hold{false}, held{false};

  private:
    Caller& next_;
};

// Everything a peer got back on one connection until the server closed it.
// Sends `request` on `conn` and gives what came back until the server closed, or with
// "<still open>" after `wait`.
std::string exchangeOn(base::Result<base::Fd> conn, std::string_view request,
                       std::chrono::milliseconds wait = 5s) {
    // A failed dial comes back as text beginning "dial: ", so a test can tell a port nobody
    // listens on from a connection that was closed without an answer.
    if (!conn.ok()) return "dial: " + conn.error().Message();
    // A failed send is ignored: the server may close a connection it refuses before the request is
    // out, and the tests judge only by what came back.
    if (!request.empty()) (void)base::SendAll(*conn, request);
    std::string out;
    const auto until = std::chrono::steady_clock::now() + wait;
    char buf[65536];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{conn->get(), POLLIN, 0};
        // Waiting in slices of 50 ms lets the loop look at its deadline again even when the peer
        // sends nothing.
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(conn->get(), buf, sizeof buf, 0);
        // Zero is the peer's orderly close; a negative result, such as a reset, also counts as the
        // end. A connection closed without an answer therefore gives an empty string.
        if (n <= 0) return out;
        out.append(buf, size_t(n));
    }
    // The marker follows whatever was received. A comparison with the whole text or with "" thus
    // fails when the server leaves the connection open, while a check of the beginning alone still
    // passes.
    return out + "<still open>";
}

// Each call dials a new connection, so it takes a slot of its own under the server's connection
// limits.
std::string exchangeRaw(int port, std::string_view request, std::chrono::milliseconds wait = 5s) {
    return exchangeOn(base::DialTCP("tcp", "127.0.0.1:" + std::to_string(port), 2s), request, wait);
}

// The port a listener of `fd` is bound to.
int boundPort(const base::Fd& fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    // The port is stored in network byte order. Port 8080 is the bytes 1F 90, which a
    // little-endian machine would read as 36895 without this conversion.
    return ntohs(sa.sin_port);
}

// Gives each test its own file host, temporary directory and server. The server is not built by
// the constructor, so a test calls `server` or sets `httpd_` before it uses any helper that sends
// a message.
class HTTPDTest : public ::testing::Test {
  protected:
    HTTPDTest() : fs_(NewFsHost()), caller_(*fs_), files_(caller_) {
        // mkdtemp writes the chosen name over the X's, so it needs a modifiable array and not a
        // string literal.
        char dir[] = "/tmp/httpd-test-XXXXXX";
        tmp_ = ::mkdtemp(dir);
    }
    ~HTTPDTest() override {
        // The server goes first, so it no longer reads or logs under the temporary directory while
        // that is being deleted.
        httpd_.reset();
        (void)!std::system(("rm -rf '" + tmp_ + "'").c_str());
    }

    // Calling this again swaps in a server with other settings and an empty log. The new server is
    // built before the old one is destroyed, which causes no clash because a server binds nothing
    // until its start.
    HTTPD& server(HTTPDSettings s = {}) {
        httpd_ = std::make_unique<HTTPD>(&caller_, 8080, "/var/www", std::move(s));
        return *httpd_;
    }
    Msg call(uint32_t op, std::string arg = "") {
        Msg m;
        m.Ordinal = op;
        // An empty `arg` leaves the message without data, which is how an operation is sent with
        // no argument at all.
        if (!arg.empty()) m.Data = base::json::RawJSON(std::move(arg));
        return httpd_->Handle(std::move(m));
    }
    // Starts with `arg` and gives the bound port.
    int start(std::string arg = R"({"port":0})") {
        // With port 0 the system picks a free port, and the reply is a status holding the port
        // really bound. Tests dial that one, so they do not depend on a fixed port being free.
        Msg r = call(ops::httpd::kStart, std::move(arg));
        // Helpers that return a value use EXPECT, since gtest's ASSERT macros return from the
        // function and compile only where that is void.
        EXPECT_EQ(r.Err, "");
        HTTPDStatus st;
        EXPECT_TRUE(base::json::Unmarshal(r.Data.str(), st).ok()) << r.Data.str();
        return int(st.Port);
    }
    // Sends a request as a message rather than over a socket. It is answered from the file tree
    // even in disk mode, and also while the server is stopped, then with 503.
    HTTPDResponse sim(std::string method, std::string path, std::string body = "") {
        HTTPDRequest req{std::move(method), std::move(path), {}, std::move(body), 0};
        Msg r = httpd_->Handle(request(ops::httpd::kRequest, req));
        EXPECT_EQ(r.Err, "");
        HTTPDResponse out;
        EXPECT_TRUE(base::json::Unmarshal(r.Data.str(), out).ok()) << r.Data.str();
        return out;
    }
    HTTPDStatus status() {
        HTTPDStatus st;
        EXPECT_TRUE(base::json::Unmarshal(call(ops::httpd::kStatus).Data.str(), st).ok());
        return st;
    }
    std::vector<HTTPDLogEntry> log() {
        std::vector<HTTPDLogEntry> out;
        const std::string data = call(ops::httpd::kLog).Data.str();
        // A log without entries is sent as JSON null and not as an empty list, so it is left
        // undecoded and `out` stays empty.
        if (data != "null") {
            EXPECT_TRUE(base::json::Unmarshal(data, out).ok()) << data;
        }
        return out;
    }
    // Missing parent directories are made first: "site/a/.env" creates site/a. A plain name such
    // as "bad.pem" has the temporary directory itself as its parent. A failed ASSERT here leaves
    // only this helper, and the test goes on.
    void writeDisk(const std::string& rel, const std::string& content) {
        const std::string path = tmp_ + "/" + rel;
        ASSERT_TRUE(base::MkdirAll(path.substr(0, path.rfind('/')), 0755).ok());
        ASSERT_TRUE(base::WriteFile(path, content, 0644).ok());
    }

    // The order of these members matters: `caller_` is built from `*fs_` and `files_` from
    // `caller_`, and members are initialized in the order they are declared.
    std::unique_ptr<FsHost> fs_;
    fsCaller caller_;
    FsClient files_;
    std::string tmp_;
    std::unique_ptr<HTTPD> httpd_;
};

HTTPDSettings writable() {
    HTTPDSettings s;
    s.Writes = true;
    return s;
}

TEST(HTTPDHelpers, Tables) {
    const std::pair<std::string_view, std::string_view> types[] = {
        {"/a.html", "text/html"},
        {"/a.htm", "text/html"},
        {"/s.css", "text/css"},
        {"/app.js", "application/javascript"},
        {"/d.json", "application/json"},
        {"/d.xml", "application/xml"},
        {"/t.txt", "text/plain"},
        {"/t.csv", "text/csv"},
        {"/i.svg", "image/svg+xml"},
        {"/photo.PNG", "application/octet-stream"},
        {"/A.HTML", "application/octet-stream"},
        {"/noext", "application/octet-stream"},
    };
    for (const auto& [path, want] : types)
        EXPECT_EQ(internal::GuessContentType(path), want) << path;

    // A segment counts when its first character is a dot, so "." and ".." count too while "a."
    // does not. The exception is for exactly ".well-known"; "/.well-knownx/a" is still hidden.
    const std::pair<std::string_view, bool> dots[] = {
        {"/.git/config", true},
        {"/a/.env", true},
        {"/.well-known/x", false},
        {"/a/b.txt", false},
        {"/", false},
        {"/a/../b", true},
        {"//x/./y", true},
        {"/.well-knownx/a", true},
        {"/a./b", false},
    };
    for (const auto& [path, want] : dots) EXPECT_EQ(internal::HasDotSegment(path), want) << path;

    // Colons inside brackets belong to the address, so only one after the closing bracket starts a
    // port. ":80" comes back whole, as there is no host in front of the colon.
    const std::pair<std::string_view, std::string_view> hosts[] = {
        {"example.org:8080", "example.org"},
        {"example.org", "example.org"},
        {"[::1]:8080", "[::1]"},
        {"[::1]", "[::1]"},
        {":80", ":80"},
        {"", ""},
    };
    for (const auto& [in, want] : hosts) EXPECT_EQ(internal::HostWithoutPort(in), want) << in;

    EXPECT_EQ(internal::EscapePath("/docs/a b&\"<x>.txt"), "/docs/a%20b%26%22%3Cx%3E.txt");
    EXPECT_EQ(internal::EscapePath("/ok-._~/Z9"), "/ok-._~/Z9");

    struct rangeCase {
        std::string_view header;
        int64_t size;
        std::optional<std::pair<int64_t, int64_t>> want;
    };
    // For 100 bytes the last position is 99. "-10" asks for the final ten, 100 - 10 = 90 to 99;
    // "-500" is cut to start at 0, and "50-500" to end at 99. "100-" starts one past the end and
    // "-0" asks for no bytes, so neither can be satisfied. The twenty-digit start does not fit in
    // 64 bits and is treated like a malformed header.
    const rangeCase ranges[] = {
        {"bytes=0-9", 100, std::pair<int64_t, int64_t>{0, 9}},
        {"bytes=90-", 100, std::pair<int64_t, int64_t>{90, 99}},
        {"bytes=-10", 100, std::pair<int64_t, int64_t>{90, 99}},
        {"bytes=-500", 100, std::pair<int64_t, int64_t>{0, 99}},
        {"bytes=50-500", 100, std::pair<int64_t, int64_t>{50, 99}},
        {"bytes=100-", 100, std::pair<int64_t, int64_t>{-1, -1}},
        {"bytes=-0", 100, std::pair<int64_t, int64_t>{-1, -1}},
        {"bytes=9-1", 100, std::nullopt},
        {"bytes=0-1,5-6", 100, std::nullopt},
        {"items=0-1", 100, std::nullopt},
        {"bytes=x-1", 100, std::nullopt},
        {"bytes=99999999999999999999-", 100, std::nullopt},
    };
    for (const auto& c : ranges) {
        auto got = internal::ParseRange(c.header, c.size);
        // This has to be an ASSERT: it proves that `want` holds a value before the next lines
        // dereference it.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.header;
        if (got) {
            EXPECT_EQ(std::make_pair(got->first, got->last), *c.want) << c.header;
        }
    }
}

// Follows one file through creation, replacement and deletion by simulated requests, then matches
// the access log against the requests sent.
TEST_F(HTTPDTest, FileTreeRoutes) {
    server(writable());
    // Stopped: every simulated request is 503, and is still recorded.
    HTTPDResponse r = sim("GET", "/");
    EXPECT_EQ(r.Status, 503);
    EXPECT_EQ(r.StatusText, "Service Unavailable");
    EXPECT_EQ(r.Body, "503 Service Unavailable\n");
    EXPECT_EQ(r.Headers.at("Server"), "Zelko/httpd");

    const int port = start();
    EXPECT_GT(port, 0);
    // The 503 above was recorded, so an empty log here shows that the start cleared it. The
    // indexes and counts at the end of the test rely on that.
    EXPECT_EQ(log().size(), 0u) << "a start empties the log";
    r = sim("GET", "/");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Headers.at("Content-Type"), "text/html");
    // No page was written by the test: the start put a welcome page into the document root. It
    // names the port asked for, 0, and not the one that was bound.
    EXPECT_NE(r.Body.find("<h1>Welcome to Zelko httpd</h1>\n<p>Server running on port 0</p>"),
              std::string::npos)
        << r.Body;

    struct step {
        std::string method, path, body;
        int status;
        std::string wantBody;
    };
    // The order matters, since each step works on what the earlier ones left: the file is created,
    // replaced, read, deleted once with 200 and a second time with 404. "/a/b/" is an existing
    // directory at that point, yet with its trailing slash it is answered 404.
    const step steps[] = {
        {"PUT", "/a/b/c.txt", "hello", 201, "Created: /a/b/c.txt (5 bytes)\n"},
        {"GET", "/a/b/c.txt", "", 200, "hello"},
        {"POST", "/a/b/c.txt", "replaced", 201, "Created: /a/b/c.txt (8 bytes)\n"},
        {"GET", "/a/b/../b/./c.txt", "", 200, "replaced"},
        {"HEAD", "/a/b/c.txt", "", 200, ""},
        {"HEAD", "/gone", "", 404, ""},
        {"GET", "/a/b/", "", 404, "404 Not Found: /a/b/\n"},
        {"GET", "/missing", "", 404, "404 Not Found: /missing\n"},
        {"DELETE", "/a/b/c.txt", "", 200, "Deleted: /a/b/c.txt\n"},
        {"DELETE", "/a/b/c.txt", "", 404, "404 Not Found\n"},
        {"PATCH", "/x", "", 405, "405 Method Not Allowed\n"},
    };
    for (const step& s : steps) {
        r = sim(s.method, s.path, s.body);
        EXPECT_EQ(r.Status, s.status) << s.method << " " << s.path;
        EXPECT_EQ(r.Body, s.wantBody) << s.method << " " << s.path;
    }
    // Writing through the file host puts the file in place without a request, so the log gains no
    // entry for it.
    ASSERT_TRUE(files_.WriteFile("/var/www/photo.PNG", "png").ok());
    r = sim("GET", "/photo.PNG");
    EXPECT_EQ(r.Headers.at("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r.Headers.at("Content-Length"), "3");

    const auto entries = log();
    // The two extra entries are the GET of "/" before the steps and the GET of the photo after
    // them. Step i is therefore entry i + 1, and the last step, PATCH, is the entry at
    // std::size(steps).
    ASSERT_EQ(entries.size(), std::size(steps) + 2);
    EXPECT_EQ(entries[0].Method, "GET");
    const HTTPDLogEntry& patch = entries[std::size(steps)];
    EXPECT_EQ(patch.Method, "PATCH");
    EXPECT_EQ(patch.Status, 405);
    // The logged size is the body's length: "405 Method Not Allowed" is 22 characters and the line
    // break makes 23.
    EXPECT_EQ(patch.Size, 23);
    // The HEAD requests are steps 4 and 5 counted from zero, hence entries 5 and 6.
    for (const size_t head : {5, 6}) {
        EXPECT_EQ(entries[head].Method, "HEAD");
        EXPECT_EQ(entries[head].Size, 0) << "a HEAD answer is recorded without its body";
    }
    // The time itself changes with each run, so only its form is checked, by its length and the
    // first separator.
    EXPECT_EQ(entries[0].Time.size(), std::string("07/Mar/2026:09:05:01").size());
    EXPECT_EQ(entries[0].Time[2], '/');
    // Equality also shows that a start resets the counter; otherwise the 503 from before the start
    // would make it one higher.
    EXPECT_EQ(status().Requests, int64_t(entries.size()));
}

TEST_F(HTTPDTest, WritesAreOffUnlessEnabled) {
    server();
    start();
    ASSERT_TRUE(files_.WriteFile("/var/www/keep.txt", "kept").ok());
    for (const char* method : {"PUT", "POST", "DELETE"}) {
        HTTPDResponse r = sim(method, "/keep.txt", "overwritten");
        EXPECT_EQ(r.Status, 403) << method;
        EXPECT_EQ(r.Body, "403 Forbidden: this server takes no writes\n");
    }
    // Read past the server, from the file host itself: the file was neither overwritten by PUT or
    // POST nor removed by DELETE.
    EXPECT_EQ(files_.ReadFile("/var/www/keep.txt").value_or(""), "kept");
    EXPECT_FALSE(files_.Stat("/var/www/new.txt").ok());
}

TEST_F(HTTPDTest, ListingsEscapeNames) {
    server();
    start();
    ASSERT_TRUE(files_.Mkdir("/var/www/docs/sub").ok());
    // The name holds the characters that need care in HTML. The listing writes it in two ways:
    // percent-encoded in the link, where "<" becomes %3C, and as entities in the visible text,
    // where it becomes &lt;.
    ASSERT_TRUE(files_.WriteFile("/var/www/docs/a<b>\"&'.txt", "12345").ok());
    const HTTPDResponse r = sim("GET", "/docs");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Headers.at("Content-Type"), "text/html");
    EXPECT_EQ(
        r.Body,
        "<html><head><title>Index of /docs</title></head>\n<body>\n<h1>Index of "
        "/docs</h1>\n<hr>\n<pre>\n<a href=\"..\">..</a>\n"
        "<a href=\"/docs/a%3Cb%3E%22%26%27.txt\">a&lt;b&gt;&#34;&amp;&#39;.txt</a>\t\t5 bytes\n"
        "<a href=\"/docs/sub\">sub/</a>\t\t0 bytes\n"
        "</pre>\n<hr>\n<em>Zelko HTTPD</em>\n</body></html>\n");
    ASSERT_TRUE(files_.Mkdir("/var/www/<script>").ok());
    const HTTPDResponse title = sim("GET", "/<script>");
    EXPECT_NE(title.Body.find("<title>Index of /&lt;script&gt;</title>"), std::string::npos);
    // The directory's name appears in the heading as well as the title, so the whole page is
    // searched for an unescaped copy.
    EXPECT_EQ(title.Body.find("<script>"), std::string::npos);
}

TEST_F(HTTPDTest, StartStopStatusAndFailures) {
    server();
    // Before the first start the status shows the port and root given to the constructor, with an
    // empty uptime. The text is compared whole, so the order of the fields is checked too.
    EXPECT_EQ(call(ops::httpd::kStatus).Data.str(),
              R"({"running":false,"port":8080,"root":"/var/www","uptime":"","requests":0})");
    EXPECT_EQ(call(ops::httpd::kLog).Data.str(), "null");
    EXPECT_EQ(call(999).Err, "unknown httpd operation");
    // This request carries no argument. Only the beginning of the error is compared, because the
    // rest is the detail of what failed to parse.
    EXPECT_EQ(httpd_->Handle(request(ops::httpd::kRequest)).Err.rfind("malformed argument: ", 0),
              0u);

    const int port = start(R"({"port":0,"root":"/srv/site"})");
    HTTPDStatus st = status();
    EXPECT_TRUE(st.Running);
    EXPECT_EQ(st.Port, port);
    EXPECT_EQ(st.Uptime, "0s");
    EXPECT_TRUE(files_.Stat("/srv/site/index.html").ok());

    // `runningAfter` records how far a failed start got. An incomplete certificate pair or a bad
    // disk root is found while the earlier server still runs and leaves it running; a log that
    // cannot be opened or a redirect port without TLS leaves the server stopped.
    struct failure {
        std::string arg, err;
        bool runningAfter;
    };
    const std::string missing = tmp_ + "/none";
    writeDisk("bad.pem", "not a certificate\n");
    const failure failures[] = {
        {R"({"port":0,"cert":"/c.pem"})", "httpd: TLS needs both cert and key", true},
        {R"({"port":0,"disk":true,"root":")" + missing + "\"}",
         "httpd: document root " + missing + " is not a directory on disk", true},
        {R"({"port":0,"log":")" + tmp_ + R"(/no/such/dir/log"})",
         "httpd: access log " + tmp_ + "/no/such/dir/log: open: no such file or directory", false},
        {R"({"port":0,"redirect_port":1})",
         "httpd: redirect_port needs cert/key \xe2\x80\x94 there is no HTTPS to redirect to",
         false},
    };
    for (const failure& f : failures) {
        // Each case begins with a running server, since the case before it may have left none.
        start(R"({"port":0,"root":"/srv/site"})");
        Msg r = call(ops::httpd::kStart, f.arg);
        EXPECT_EQ(r.Err, f.err) << f.arg;
        EXPECT_EQ(r.Ordinal, 0u);
        EXPECT_EQ(status().Running, f.runningAfter) << f.arg;
    }
    // A certificate that does not load fails the start with OpenSSL's reason; the earlier
    // server goes on.
    start(R"({"port":0,"root":"/srv/site"})");
    Msg bad = call(ops::httpd::kStart, R"({"port":0,"cert":")" + tmp_ + R"(/bad.pem","key":")" +
                                           tmp_ + R"(/bad.pem"})");
    EXPECT_EQ(bad.Err.rfind("httpd: tls: cannot load certificate " + tmp_ + "/bad.pem: error:", 0),
              0u)
        << bad.Err;
    // A port taken by another listener: the earlier server is already closed, and status
    // says so.
    auto other = base::ListenTCP("tcp", ":0");
    ASSERT_TRUE(other.ok());
    // `other` stays open until the end of the test, which keeps this port taken when the start
    // below tries to bind it.
    const int taken = boundPort(*other);
    start(R"({"port":0,"root":"/srv/site"})");
    Msg r = call(ops::httpd::kStart, "{\"port\":" + std::to_string(taken) + "}");
    EXPECT_EQ(r.Err.rfind(base::Sprintf("httpd: cannot bind :%d: ", taken), 0), 0u) << r.Err;
    EXPECT_FALSE(status().Running);

    // This argument names no root, so the server keeps "/srv/site" from the earlier start, which
    // the status after the stop confirms.
    start(R"({"port":0})");
    EXPECT_EQ(call(ops::httpd::kStop).Data.str(), R"({"status":"stopped"})");
    // Stopping a stopped server is no error and gives the same reply.
    EXPECT_EQ(call(ops::httpd::kStop).Data.str(), R"({"status":"stopped"})");
    st = status();
    EXPECT_FALSE(st.Running);
    EXPECT_EQ(st.Root, "/srv/site") << "settings survive a stop";
    EXPECT_EQ(st.Uptime, "");
}

TEST_F(HTTPDTest, MemoryLogKeepsTheNewest) {
    server();
    start();
    for (int i = 1; i <= 1001; ++i) sim("GET", "/r" + std::to_string(i));
    const auto entries = log();
    // Of 1001 requests the log holds numbers 502 to 1001, which is 1001 - 502 + 1 = 500 entries,
    // oldest first. The status still counts all 1001, so its number does not come from the length
    // of the log.
    ASSERT_EQ(entries.size(), 500u);
    EXPECT_EQ(entries.front().Path, "/r502");
    EXPECT_EQ(entries.back().Path, "/r1001");
    EXPECT_EQ(status().Requests, 1001);
}

TEST_F(HTTPDTest, LogFileRotates) {
    server();
    const std::string path = tmp_ + "/access.log";
    start(R"({"port":0,"log":")" + path + R"(","log_max":100,"log_keep":2})");
    auto read = [](const std::string& p) { return base::ReadFile(p).value_or("<none>"); };
    // Each line is 43 bytes or so: the third request passes 100 bytes and rotates.
    for (int i = 0; i < 3; ++i) sim("GET", "/first" + std::to_string(i));
    // Two lines make about 86 bytes and the third about 129, over the limit of 100. The line that
    // passes the limit is written before the file is moved to ".1", so "/first2" is found there
    // and the live file is empty.
    EXPECT_EQ(read(path), "");
    EXPECT_NE(read(path + ".1").find("GET /first2 404 "), std::string::npos);
    for (int i = 0; i < 3; ++i) sim("GET", "/second" + std::to_string(i));
    // The second rotation moves ".1" to ".2" before the live file becomes ".1". With two old files
    // kept, the third rotation drops the first batch and no ".3" ever appears.
    EXPECT_NE(read(path + ".2").find("GET /first0 404 "), std::string::npos);
    EXPECT_NE(read(path + ".1").find("GET /second0 404 "), std::string::npos);
    for (int i = 0; i < 3; ++i) sim("GET", "/third" + std::to_string(i));
    EXPECT_NE(read(path + ".2").find("/second0"), std::string::npos) << "the oldest is gone";
    EXPECT_NE(read(path + ".1").find("/third0"), std::string::npos);
    EXPECT_EQ(read(path + ".3"), "<none>");
    // A path with a line break stays one line.
    sim("GET", "/a\nforged 200 0");
    // The third rotation left the live file empty, so it holds just this request. When the first
    // line break is also the last byte, the file is exactly one line. Spaces are escaped as well,
    // so text in a path cannot pass for the fields after it.
    EXPECT_EQ(read(path).find('\n'), read(path).size() - 1);
    EXPECT_NE(read(path).find("/a%0Aforged%20200%200 404"), std::string::npos) << read(path);
}

TEST_F(HTTPDTest, NetworkFrontEnd) {
    HTTPDSettings s = writable();
    // A small limit, so that 10 bytes pass and 17 are one too many.
    s.MaxBody = 16;
    server(s);
    const int port = start();
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    base::http::Client client;
    auto got = client.Do({"PUT", url + "/up/f.txt", {}, "0123456789"});
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->status, 201);
    EXPECT_EQ(got->body, "Created: /up/f.txt (10 bytes)\n");
    EXPECT_EQ(got->Header("Server"), "Zelko/httpd");
    got = client.Get(url + "/up/f.txt");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->body, "0123456789");
    EXPECT_EQ(got->Header("Content-Type"), "text/plain");

    // Over the limit, by its length or by its chunks: 413, and nothing stored.
    got = client.Do({"PUT", url + "/up/big.txt", {}, std::string(17, 'x')});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->status, 413);
    // Chunk sizes are hexadecimal, so "a" is 10 bytes. Each chunk alone is under the limit of 16
    // and only the total of 20 exceeds it, which shows that the limit applies to the sum.
    const std::string chunked =
        exchangeRaw(port,
                    "PUT /up/chunked.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n"
                    "a\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.rfind("HTTP/1.1 413 ", 0), 0u) << chunked;
    EXPECT_FALSE(files_.Stat("/var/www/up/big.txt").ok());
    EXPECT_FALSE(files_.Stat("/var/www/up/chunked.txt").ok());

    // HEAD: the length of the file, no body.
    const std::string head =
        exchangeRaw(port, "HEAD /up/f.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(head.find("Content-Length: 10\r\n"), std::string::npos) << head;
    // The text must end at the blank line after the headers, so none of the 10 bytes that
    // Content-Length announces were sent.
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;

    // Any bytes go in and come back out as they were.
    const std::string binary("\x00\xff\xfe<\x80", 5);
    got = client.Do({"PUT", url + "/bin.dat", {}, binary});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->status, 201);
    got = client.Get(url + "/bin.dat");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->body, binary);

    // The path is cleaned before it reaches the file tree.
    got = client.Get(url + "/up/../up/./f.txt");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->body, "0123456789");
}

// A transfer coding other than a lone "chunked" is refused and ends the connection, so what
// follows it is never taken for a second request.
TEST_F(HTTPDTest, OnlyPlainChunkedFramesABody) {
    server(writable());
    const int port = start();
    const std::string smuggled = "GET /up/f.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    // The text is put in after "Transfer-Encoding: ", so it ends that header and adds a second
    // one.
    const std::string twice = "chunked\r\nTransfer-Encoding: chunked";  // two headers
    for (const std::string& coding :
         {std::string("gzip, chunked"), std::string("chunked, identity"), std::string("xchunked"),
          std::string("identity"), twice}) {
        SCOPED_TRACE(coding);
        const std::string got =
            exchangeRaw(port, "PUT /up/f.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + coding +
                                  "\r\n\r\n0\r\n\r\n" + smuggled);
        // The whole answer is compared: a reply to the request that follows would add text, and a
        // connection left open would add the marker. The request does not ask for a close, so the
        // server ends the connection on its own.
        EXPECT_EQ(got,
                  "HTTP/1.1 400 Bad Request\r\nContent-Length: 12\r\nConnection: "
                  "close\r\n\r\nbad request\n");
    }
    EXPECT_FALSE(files_.Stat("/var/www/up/f.txt").ok());
    // The plain coding in any case still frames a body.
    const std::string plain =
        exchangeRaw(port,
                    "PUT /up/f.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                    "Transfer-Encoding: Chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n");
    EXPECT_EQ(plain.rfind("HTTP/1.1 201 ", 0), 0u) << plain;
}

TEST_F(HTTPDTest, DiskMode) {
    server(writable());
    writeDisk("site/index.html", "<p>home</p>");
    writeDisk("site/big.bin", std::string(200000, 'b') + "end");
    writeDisk("site/.git/config", "secret");
    writeDisk("site/a/.env", "secret");
    writeDisk("site/.well-known/x", "public");
    writeDisk("site/list/a<b>&\".txt", "1");
    writeDisk("outside.txt", "outside");
    // The link resolves to outside.txt, which exists beside the root. The 403 expected for it is
    // therefore a refusal to leave the root, not a missing file.
    ASSERT_EQ(::symlink("../outside.txt", (tmp_ + "/site/link.txt").c_str()), 0);
    const int port = start(R"({"port":0,"disk":true,"root":")" + tmp_ + R"(/site"})");
    EXPECT_TRUE(status().Disk);
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    base::http::Client client;
    struct want {
        std::string path;
        int status;
        std::string body;  // empty: not checked
    };
    // "%2e" is an encoded dot, so "/a/%2eenv" names the hidden .env file and has to be refused
    // like the plain spelling.
    const want cases[] = {
        {"/", 200, "<p>home</p>"},
        {"/.git/config", 404, "404 page not found\n"},
        {"/a/.env", 404, "404 page not found\n"},
        {"/a/%2eenv", 404, ""},
        {"/.well-known/x", 200, "public"},
        {"/link.txt", 403, ""},
        {"/missing", 404, ""},
    };
    for (const want& c : cases) {
        auto got = client.Get(url + c.path);
        ASSERT_TRUE(got.ok()) << c.path << ": " << got.error().Message();
        EXPECT_EQ(got->status, c.status) << c.path;
        if (!c.body.empty()) {
            EXPECT_EQ(got->body, c.body) << c.path;
        }
    }
    // A directory without its slash is redirected; its listing escapes names.
    const std::string redirect = exchangeRaw(port, "GET /list HTTP/1.0\r\n\r\n");
    // An HTTP/1.0 connection closes after its answer by default, so the exchange ends without a
    // Connection header.
    EXPECT_NE(redirect.find("HTTP/1.1 301 "), std::string::npos);
    EXPECT_NE(redirect.find("Location: /list/\r\n"), std::string::npos) << redirect;
    auto listing = client.Get(url + "/list/");
    ASSERT_TRUE(listing.ok());
    EXPECT_NE(listing->body.find("<a href=\"a%3Cb%3E%26%22.txt\">a&lt;b&gt;&amp;&#34;.txt</a>"),
              std::string::npos)
        << listing->body;
    // Writes never reach the disk.
    auto put = client.Do({"PUT", url + "/new.txt", {}, "x"});
    ASSERT_TRUE(put.ok());
    // The server was built with writes enabled, so this 405 comes from disk mode, which is
    // read-only whatever that setting says.
    EXPECT_EQ(put->status, 405);
    struct stat st {};
    EXPECT_NE(::stat((tmp_ + "/site/new.txt").c_str(), &st), 0);
    // Ranges and conditional requests.
    auto part = client.Do({"GET", url + "/big.bin", {{"Range", "bytes=-3"}}, ""});
    ASSERT_TRUE(part.ok());
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "end");
    // The file has 200000 + 3 = 200003 bytes, so its last three are positions 200000 to 200002.
    EXPECT_EQ(part->Header("Content-Range"), "bytes 200000-200002/200003");
    auto whole = client.Get(url + "/big.bin");
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole->body.size(), 200003u);
    // Sends the server's own Last-Modified value back to it. The file has not changed since that
    // time, so 304 is right.
    auto unchanged = client.Do(
        {"GET", url + "/big.bin", {{"If-Modified-Since", whole->Header("Last-Modified")}}, ""});
    ASSERT_TRUE(unchanged.ok());
    EXPECT_EQ(unchanged->status, 304);
    auto none = client.Do({"GET", url + "/big.bin", {{"Range", "bytes=300000-"}}, ""});
    // Position 300000 is past the last byte, 200002, so nothing can be sent for the range.
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->status, 416);

    // Simulated requests still go to the file tree.
    EXPECT_EQ(sim("GET", "/index.html").Status, 404);
    const auto entries = log();
    ASSERT_GE(entries.size(), 2u);
    // The client sent the cases one after another, so the second entry belongs to the second case.
    EXPECT_EQ(entries[1].Path, "/.git/config");
    EXPECT_EQ(entries[1].Status, 404);
    EXPECT_EQ(entries[1].Size, 0);
}

TEST_F(HTTPDTest, HTTPSAndRedirect) {
    base::http::testing::TestCA ca;
    const auto cert = ca.Issue("DNS:localhost,IP:127.0.0.1");
    writeDisk("tls/cert.pem", cert.certPem);
    writeDisk("tls/key.pem", cert.keyPem);
    // This key comes from a separately issued certificate, so it does not fit cert.pem.
    writeDisk("other/key.pem", ca.Issue("DNS:localhost").keyPem);
    writeDisk("var/www/.well-known/acme-challenge/token1", "proof");
    writeDisk("var/www/secret.txt", "secret");
    server();
    // A key of another certificate fails the start.
    Msg mismatch =
        call(ops::httpd::kStart, R"({"port":0,"cert":")" + tmp_ + R"(/tls/cert.pem","key":")" +
                                     tmp_ + R"(/other/key.pem"})");
    EXPECT_EQ(mismatch.Err.rfind("httpd: tls: cannot load key " + tmp_ + "/other/key.pem: ", 0), 0u)
        << mismatch.Err;
    EXPECT_FALSE(status().Running);

    // The redirect port serves challenges from the real directory the root names.
    const std::string startArg = R"({"port":0,"root":")" + tmp_ + R"(/var/www","cert":")" + tmp_ +
                                 R"(/tls/cert.pem","key":")" + tmp_ +
                                 R"(/tls/key.pem","redirect_port":%d})";
    // The test has to know the redirect port before the start, so it lets the system choose one,
    // reads it and hands it over.
    auto probe = base::ListenTCP("tcp", ":0");
    ASSERT_TRUE(probe.ok());
    const int redirectPort = boundPort(*probe);
    // The probe must be closed before the start, or its own listener would keep the server from
    // binding the port.
    probe->reset();
    const int port = start(base::Sprintf(startArg, redirectPort));
    EXPECT_TRUE(status().TLS);

    base::http::ClientOptions opts;
    opts.caPem = ca.CertPem();
    base::http::Client client(opts);
    auto got = client.Get("https://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->status, 200);
    // Disk mode is off, so the HTTPS port answers with the welcome page of the file tree, although
    // the root's path also exists on the real disk.
    EXPECT_NE(got->body.find("Welcome to Zelko httpd"), std::string::npos);

    const std::string moved = exchangeRaw(
        redirectPort, "GET /x?y=1 HTTP/1.1\r\nHost: example.org:8080\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(moved.rfind("HTTP/1.1 301 ", 0), 0u) << moved;
    // The path and query are kept, while the port from the Host header is dropped:
    // "example.org:8080" becomes "example.org".
    EXPECT_NE(moved.find("Location: https://example.org/x?y=1\r\n"), std::string::npos) << moved;
    const std::string proof = exchangeRaw(
        redirectPort,
        "GET /.well-known/acme-challenge/token1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(proof.ends_with("\r\n\r\nproof")) << proof;
    // Out of the challenge directory is a redirect, never a file.
    const std::string escape = exchangeRaw(redirectPort,
                                           "GET /.well-known/acme-challenge/../../secret.txt "
                                           "HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    // The raw exchange sends the ".." segments unchanged. They lead from the challenge directory
    // to secret.txt in the root, a file that does exist.
    EXPECT_EQ(escape.rfind("HTTP/1.1 301 ", 0), 0u) << escape;
    EXPECT_EQ(escape.find("secret\n"), std::string::npos);

    // A second start on the same redirect port.
    start(base::Sprintf(startArg, redirectPort));
    // The redirect port is the one the running server already holds, so the new start has to take
    // it over and not fail to bind it.
    EXPECT_TRUE(status().Running);
}

TEST_F(HTTPDTest, StopLetsARequestInFlightFinish) {
    // The gate is a local and is gone before the fixture destroys `httpd_`. The stop below ends
    // the serving while the gate still exists.
    gatedCaller gate(caller_);
    httpd_ = std::make_unique<HTTPD>(&gate, 8080, "/var/www", HTTPDSettings{});
    const int port = start();
    // Set only after the start, because the start reaches the file host through the same gate and
    // would wait there forever.
    gate.hold.store(true);
    std::string got;
    std::thread client(
        [&] { got = exchangeRaw(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"); });
    while (!gate.held.load()) std::this_thread::sleep_for(5ms);
    // The gate has to be opened from another thread: the stop below blocks this one until the held
    // request is finished.
    std::thread release([&] {
        std::this_thread::sleep_for(200ms);
        gate.hold.store(false);
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(call(ops::httpd::kStop).Data.str(), R"({"status":"stopped"})");
    // The release thread may begin its 200 ms before `t0` is taken, so the bound leaves 50 ms of
    // slack.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
    client.join();
    release.join();
    EXPECT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << got;
    // After the stop nothing listens on the port any more, so the dial itself fails.
    EXPECT_EQ(exchangeRaw(port, "GET / HTTP/1.1\r\n\r\n").rfind("dial: ", 0), 0u);
}

TEST_F(HTTPDTest, TimeLimitsAndConnectionCap) {
    HTTPDSettings s;
    // The limits are short to keep the test quick. The request's limit is twice the others, so a
    // body can still be arriving after they have passed.
    s.HeaderTimeout = 300ms;
    s.IdleTimeout = 300ms;
    s.ReadTimeout = 300ms;
    s.RequestTimeout = 600ms;
    s.Writes = true;
    s.MaxConnections = 2;
    server(s);
    const int port = start();
    const auto t0 = std::chrono::steady_clock::now();
    // Sends `start`, then a byte every 100 ms, each within the read limit; gives what came
    // back once the server closed, or "<open>" after 4 s.
    auto drip = [&](std::string_view start) -> std::string {
        auto conn = base::DialTCP("tcp", "127.0.0.1:" + std::to_string(port), 2s);
        if (!conn.ok() || !base::SendAll(*conn, start).ok()) return "<dial>";
        std::string got;
        for (int i = 0; i < 40; ++i) {
            // Sending fails once the server has closed the connection; what had arrived by then is
            // the result.
            if (!base::SendAll(*conn, "x").ok()) return got;
            pollfd p{conn->get(), POLLIN, 0};
            // This wait also sets the pace: with nothing to read it takes the full 100 ms before
            // the next byte is sent, so 40 rounds last about 4 s.
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(conn->get(), buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) return got;
            got.append(buf, size_t(n));
        }
        return "<open>";
    };
    // A header that drips in and never ends: the header's limit, not the read limit.
    const std::string slowHeader = drip("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    // The bytes come 100 ms apart, well inside the read limit of 300 ms, so that limit never runs
    // out here. A request cut off inside its header is told so with 408, while a silent connection
    // and an unfinished body are closed without an answer.
    EXPECT_EQ(slowHeader.rfind("HTTP/1.1 408 ", 0), 0u) << slowHeader;
    // A header that stops: the read limit.
    const std::string stalled = exchangeRaw(port, "GET / HTTP/1.1\r\nHost: x\r\n", 3s);
    EXPECT_EQ(stalled.rfind("HTTP/1.1 408 ", 0), 0u) << stalled;
    // A connection that says nothing: the idle limit.
    EXPECT_EQ(exchangeRaw(port, "", 3s), "");
    // A body that drips in and never finishes: the whole request's limit. Nothing is stored.
    EXPECT_EQ(drip("PUT /drip HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n"), "");
    EXPECT_FALSE(files_.Stat("/var/www/drip").ok());
    // The four waits above add up to about 1.5 s, three of 300 ms and one of 600 ms. The bound is
    // generous for slow machines.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);

    // Two requests being answered: a third connection is closed unread.
    s.IdleTimeout = 10s;
    s.HeaderTimeout = 10s;
    // The limits are raised so that none of them ends the held requests; only the connection cap
    // is at work from here on.
    s.ReadTimeout = 10s;
    gatedCaller gate(caller_);
    httpd_ = std::make_unique<HTTPD>(&gate, 8080, "/var/www", s);
    const int capped = start();
    const std::string close = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    gate.hold.store(true);
    std::string a, b;
    std::thread ta([&] { a = exchangeRaw(capped, close, 5s); });
    std::thread tb([&] { b = exchangeRaw(capped, close, 5s); });
    std::this_thread::sleep_for(300ms);  // both are in the handler
    // Both slots belong to requests being answered, and such connections are not ended to make
    // room, so the newcomer gets nothing at all.
    EXPECT_EQ(exchangeRaw(capped, close, 3s), "");
    gate.hold.store(false);
    ta.join();
    tb.join();
    EXPECT_EQ(a.rfind("HTTP/1.1 200 ", 0), 0u) << a;
    EXPECT_EQ(b.rfind("HTTP/1.1 200 ", 0), 0u) << b;
    // A client can see its connection close a little before the server has freed the slot, so the
    // next one waits a moment.
    std::this_thread::sleep_for(200ms);
    const std::string after = exchangeRaw(capped, close, 3s);
    EXPECT_EQ(after.rfind("HTTP/1.1 200 ", 0), 0u) << after;

    // One address holding its two: its third is closed unread, another address is served.
    s.MaxConnections = 8;
    s.MaxPerSource = 2;
    // Replaces the server that uses the gate while the gate is still in scope.
    server(s);
    const int perSource = start();
    auto c = base::testing::DialFrom("127.0.0.2", uint16_t(perSource));
    auto d = base::testing::DialFrom("127.0.0.2", uint16_t(perSource));
    ASSERT_TRUE(c.ok() && d.ok());
    std::this_thread::sleep_for(200ms);
    const std::string get = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(exchangeOn(base::testing::DialFrom("127.0.0.2", uint16_t(perSource)), get, 3s), "");
    const std::string other =
        exchangeOn(base::testing::DialFrom("127.0.0.1", uint16_t(perSource)), get, 3s);
    EXPECT_EQ(other.rfind("HTTP/1.1 200 ", 0), 0u) << other;
}

// Covers connections that sit without sending a request: first the time limit on them, then which
// one gives way when the slots are full.
TEST_F(HTTPDTest, PeersOfManyAddressesThatSendNoRequestCannotKeepOthersOut) {
    const std::string get = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const auto from = [](int i) { return base::Sprintf("127.0.0.%d", i); };
    // A connection's first request must be in within the header's limit from its start,
    // however long the idle limit between requests is.
    HTTPDSettings s;
    s.HeaderTimeout = 300ms;
    s.IdleTimeout = 10s;
    server(s);
    int port = start();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(exchangeRaw(port, "", 3s), "");
    // With an idle limit of 10 s, an end within 2 s can only come from the header limit of 300 ms,
    // which runs from the start of the connection.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);

    // Every slot held by a silent connection, each from an address of its own: a new
    // connection ends the oldest, and is served.
    s.HeaderTimeout = 10s;
    s.MaxConnections = 4;
    server(s);
    port = start();
    // `port` is captured by reference, so the lambda dials the new server after the restart
    // further down.
    const auto getFrom = [&](int source) {
        return exchangeOn(base::testing::DialFrom(from(source), uint16_t(port)), get, 3s);
    };
    std::vector<base::Fd> silent;
    // Addresses 2 to 5 fill the four slots. Each is different, so the limit for one address plays
    // no part.
    for (int i = 2; i < 6; ++i) {
        auto c = base::testing::DialFrom(from(i), uint16_t(port));
        ASSERT_TRUE(c.ok());
        // Keeping the descriptor keeps the connection open, and its place in the vector is its
        // age, the oldest first.
        silent.push_back(std::move(c).release_value());
        std::this_thread::sleep_for(20ms);  // accepted in this order
    }
    std::string got = getFrom(10);
    EXPECT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << got;
    EXPECT_EQ(exchangeOn(std::move(silent[0]), "", 2s), "");
    // Polling without waiting gives 0 only when there is neither data nor a close to read, so the
    // second oldest connection is still open.
    pollfd p{silent[1].get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "more than the oldest was ended";

    // A connection between requests is the same as one that sent none: the oldest of them
    // here, it goes first.
    server(s);
    port = start();
    auto kept = base::testing::DialFrom(from(20), uint16_t(port));
    ASSERT_TRUE(kept.ok());
    // HTTP/1.1 keeps a connection open unless told otherwise, so after the answer this one still
    // holds its slot.
    ASSERT_TRUE(base::SendAll(*kept, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").ok());
    std::this_thread::sleep_for(200ms);  // answered and waiting for the next
    silent.clear();
    // Three silent connections and `kept` fill the four slots again, with `kept` the oldest. The
    // request from address 30 then needs one of them ended.
    for (int i = 21; i < 24; ++i) {
        auto c = base::testing::DialFrom(from(i), uint16_t(port));
        ASSERT_TRUE(c.ok());
        silent.push_back(std::move(c).release_value());
    }
    std::this_thread::sleep_for(20ms);
    got = getFrom(30);
    EXPECT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << got;
    const std::string rest = exchangeOn(std::move(kept), "", 2s);
    // Nothing has been read from `kept` until now, so its first answer is still waiting in the
    // socket. That answer and then the close are expected.
    EXPECT_EQ(rest.rfind("HTTP/1.1 200 ", 0), 0u) << rest;
    EXPECT_EQ(rest.find("<still open>"), std::string::npos) << rest;
}

}  // namespace
}  // namespace zelko::svc
