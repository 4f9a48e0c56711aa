#include "web/js/bind/fetch.h"

#include <fstream>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing.h"
#include "web/fetch/internal/internal.h"
#include "web/fetch/internal/peer_testing.h"
#include "web/fetch/session.h"
#include "web/js/convert.h"
#include "web/js/vm.h"

namespace zelko::js {

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A small HTTP server on loopback: it prints its port, then answers
//   /text        "hello"
//   /json        a JSON value followed by other text
//   /empty       an empty body
//   /status/N    status N with the body "status N"
//   /echo        the request as text: its cookie when it has one, method, User-Agent,
//                Content-Type, X-Test, body
//   /setcookie   sets the cookie k=v
//   /big         8 MiB and 100 bytes
//   /stall       nothing for a long time
//   /hits        how many requests came before this one
//   /login       sets the cookie sid=alice-secret, HttpOnly
//   /cors?allow=A&set=1
//                "cookie C origin O" (each "none" when not sent), with one
//                Access-Control-Allow-Origin per "allow", with "set" the cookie taken=1
//                and with "cache" a max-age of ten minutes
//   /seen        the Cookie headers /cors was sent, "none" for each one without
//   /redirect?to=U  a 302 to U
constexpr char kServer[] = R"(import http.server, sys, time, urllib.parse
hits = 0
seen = []
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def reply(self, code, body, ctype="text/plain"):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def any(self):
        global hits
        p = self.path
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        if p == "/hits":
            return self.reply(200, str(hits).encode())
        if p == "/seen":
            return self.reply(200, " ".join(seen).encode())
        url = urllib.parse.urlsplit(p)
        q = urllib.parse.parse_qs(url.query)
        if url.path == "/cors":
            c = self.headers.get("Cookie") or "none"
            seen.append(c.replace(" ", ""))
            b = ("cookie %s origin %s" % (c, self.headers.get("Origin") or "none")).encode()
            self.send_response(200)
            for a in q.get("allow", []): self.send_header("Access-Control-Allow-Origin", a)
            if "set" in q: self.send_header("Set-Cookie", "taken=1; Path=/")
            if "cache" in q: self.send_header("Cache-Control", "max-age=600")
            self.send_header("Content-Length", str(len(b)))
            self.end_headers()
            return self.wfile.write(b)
        if url.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", q["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if p == "/login":
            self.send_response(200)
            self.send_header("Set-Cookie", "sid=alice-secret; Path=/; HttpOnly")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        hits += 1
        if p == "/text": self.reply(200, b"hello")
        elif p == "/json": self.reply(200, b'{"a": [1, 2.5], "b": "x"} and more', "application/json")
        elif p == "/empty": self.reply(200, b"")
        elif p.startswith("/status/"):
            c = int(p[8:]); self.reply(c, ("status %d" % c).encode())
        elif p == "/echo":
            h = self.headers
            t = "%s|%s|%s|%s|" % (self.command, h.get("User-Agent"), h.get("Content-Type"), h.get("X-Test"))
            if h.get("Cookie"): t = "cookie " + h.get("Cookie") + "|" + t
            self.reply(200, t.encode() + body)
        elif p == "/setcookie":
            self.send_response(200)
            self.send_header("Set-Cookie", "k=v; Path=/")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif p == "/big": self.reply(200, b"z" * (8 * 1024 * 1024 + 100))
        elif p == "/stall": time.sleep(30)
        else: self.reply(404, b"no such page")
    do_GET = any
    do_POST = any
    do_PUT = any
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)";

class FetchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string python = fetch::testing::findProgram({"/usr/bin/python3", "python3"});
        if (python.empty()) GTEST_SKIP() << "python3 is not installed: no HTTP server";
        ASSERT_FALSE(dir_.Path().empty());
        const std::string script = dir_.Path() + "/server.py";
        std::ofstream(script) << kServer;
        peer_ = std::make_unique<fetch::testing::Peer>(std::vector<std::string>{python, script});
        ASSERT_TRUE(peer_->Started());
        auto port = peer_->WaitLine("", std::chrono::seconds(10));
        ASSERT_TRUE(port.has_value()) << "the server did not start";
        base_ = "http://127.0.0.1:" + *port;
        other_ = "http://localhost:" + *port;
        vm_.EnableEventLoop();
        vm_.global().set("base", Value::String(base_));
    }

    // Installs "fetch" for a page at `page` through `session`.
    void bind(const std::string& page, std::shared_ptr<fetch::Session> session = nullptr) {
        vm_.global().set("fetch", fetchFn(vm_, PageRequester(std::move(session), page)));
    }

    // Runs `body` inside an async function whose "res" is read back once the loop is idle:
    // its text, or what it threw as "threw name: message".
    std::string run(const std::string& body) {
        vm_.Eval("var res = 'unset'; (async function () { try {\n" + body +
                 "\n} catch (e) { res = 'threw ' + e.name + ': ' + e.message; } })();");
        EXPECT_FALSE(vm_.Err().has_value()) << vm_.Err()->Message();
        vm_.RunTasks();
        Value v = vm_.Eval("res");
        return toStr(v);
    }

    int hits() {
        auto r = fetch::Do("GET", base_ + "/hits", {}, "");
        return r.ok() ? std::stoi(r->Body) : -1;
    }

    fetch::testing::TempDir dir_;
    std::unique_ptr<fetch::testing::Peer> peer_;
    std::string base_;
    // The same server under another host name: another origin than base_.
    std::string other_;
    VM vm_;
};

// A script's request to another origin goes without the session's cookies (HttpOnly ones
// included), takes none in, and its answer is the page's to read only when the answer names
// the page's origin or "*"; redirects count, and the session's cache is no way around it.
TEST_F(FetchTest, CrossOriginRequestsKeepTheUsersCookiesAndAnswers) {
    std::shared_ptr<fetch::Session> session = fetch::NewSession();
    vm_.global().set("other", Value::String(other_));
    // The other site's own page signs in and reads its account: its cookie goes with it.
    bind(other_ + "/account", session);
    EXPECT_EQ(run("await fetch(other + '/login');"
                  "res = await (await fetch(other + '/cors')).text();"),
              "cookie sid=alice-secret origin none");

    bind(base_ + "/page", session);
    const std::string denied = "threw TypeError: fetch: ";
    const struct {
        std::string url;
        std::string want;  // the body read, or the start of the rejection
    } cases[] = {
        {other_ + "/cors", denied + other_ + "/cors: the answer from " + other_ +
                               " does not allow " + base_ + " to read it"},
        {other_ + "/cors?allow=*&set=1", "cookie none origin " + base_},
        {other_ + "/cors?allow=" + base_, "cookie none origin " + base_},
        {other_ + "/cors?allow=http://evil.test", denied},
        {other_ + "/cors?allow=*&allow=*", denied},
        // Redirected there from the page's own origin, and back again.
        {base_ + "/redirect?to=" + other_ + "/cors", denied},
        {base_ + "/redirect?to=" + other_ + "/redirect?to=" + base_ + "/cors", denied},
        // The page's own origin reads its answers as they are.
        {base_ + "/cors", "cookie none origin none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        vm_.global().set("url", Value::String(c.url));
        const std::string got = run("res = await (await fetch(url)).text();");
        EXPECT_THAT(got, StartsWith(c.want));
        EXPECT_EQ(got.starts_with(denied), c.want.starts_with(denied)) << got;
    }
    // No request to the other site carried its cookie, and no answer set one.
    EXPECT_EQ(fetch::Do("GET", base_ + "/seen", {}, "")->Body,
              "sid=alice-secret none none none none none none none none");
    bind(other_ + "/account", session);
    EXPECT_EQ(run("res = await (await fetch(other + '/cors')).text();"),
              "cookie sid=alice-secret origin none");

    // The other site's answers, fetched with its cookie, fill the session's cache: once by
    // its own page's script, once by a navigation redirected there. This page reads neither
    // from the cache; its own request goes without the cookie.
    const std::string cached = other_ + "/cors?allow=*&cache=1";
    EXPECT_EQ(run("res = await (await fetch('" + cached + "')).text();"),
              "cookie sid=alice-secret origin none");
    const std::string redirected = base_ + "/redirect?to=" + cached;
    ASSERT_OK_AND_ASSIGN(fetch::Fetched navigated, session->Fetch(redirected));
    EXPECT_EQ(navigated.body, "cookie sid=alice-secret origin none");
    bind(base_ + "/page", session);
    for (const std::string& url : {cached, redirected}) {
        SCOPED_TRACE(url);
        vm_.global().set("url", Value::String(url));
        EXPECT_EQ(run("res = await (await fetch(url)).text();"), "cookie none origin " + base_);
    }
}

TEST_F(FetchTest, ResponseMembers) {
    bind(base_ + "/page");
    const struct {
        std::string body;
        std::string want;
    } cases[] = {
        {"const r = await fetch(base + '/text');"
         "res = [r.ok, r.status, r.statusText, r.url === base + '/text'].join(' ');",
         "true 200 200 OK true"},
        {"const r = await fetch(base + '/text'); res = (await r.text()) + (await r.text());",
         "hellohello"},
        // Every status fulfils; "ok" tells the classes apart.
        {"const r = await fetch(base + '/status/404');"
         "res = [r.ok, r.status, r.statusText, await r.text()].join(' ');",
         "false 404 404 Not Found status 404"},
        {"const r = await fetch(base + '/status/503'); res = r.ok + ' ' + r.status;", "false 503"},
        // The first JSON value is read; what follows it is ignored.
        {"const v = await (await fetch(base + '/json')).json();"
         "res = JSON.stringify(v);",
         R"({"a":[1,2.5],"b":"x"})"},
        {"const r = await fetch(base + '/json'); const a = await r.json(); const b = await "
         "r.json();"
         "res = (a === b) + ' ' + a.b + b.b;",
         "false xx"},
        // There is no header access and writes are not kept.
        {"const r = await fetch(base + '/text'); r.status = 7;"
         "res = typeof r.headers + ' ' + r.status;",
         "undefined 200"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.body), c.want) << c.body;
}

TEST_F(FetchTest, RequestOptions) {
    bind(base_ + "/page");
    const struct {
        std::string options;
        std::string want;
    } cases[] = {
        {"undefined", "GET|Zelko-curl/1.0|None|None|"},
        {"'not an object'", "GET|Zelko-curl/1.0|None|None|"},
        {"{method: 'post', body: 'a=1'}",
         "POST|Zelko-curl/1.0|application/x-www-form-urlencoded|None|a=1"},
        {"{method: 'PUT', body: 'x', headers: {'content-type': 'text/plain', 'X-Test': 5}}",
         "PUT|Zelko-curl/1.0|text/plain|5|x"},
        {"{headers: {'user-agent': 'Page/2'}}", "GET|Page/2|None|None|"},
        // Headers that are not a plain object are not read.
        {"{headers: ['X-Test']}", "GET|Zelko-curl/1.0|None|None|"},
        // A present key counts even when it holds undefined.
        {"{method: 'post', body: undefined}",
         "POST|Zelko-curl/1.0|application/x-www-form-urlencoded|None|undefined"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run("res = await (await fetch(base + '/echo', " + c.options + ")).text();"),
                  c.want)
            << c.options;
    }
}

TEST_F(FetchTest, FailuresRejectWithPlainObjects) {
    bind(base_ + "/page");
    EXPECT_EQ(run("await fetch();"), "threw TypeError: fetch: missing url");
    // The rejection object holds "name" and "message" only, and no prototype link.
    EXPECT_EQ(run("try { await fetch(); } catch (e) {"
                  "res = Object.keys(e).join(',') + ' ' + (e instanceof Error); }"),
              "message,name false");
    // "fetch" itself never throws: it returns a promise, already settled.
    EXPECT_EQ(run("const p = fetch('ftp://example.com/'); res = typeof p.then;"
                  "p.catch(() => {});"),
              "function");
    EXPECT_THAT(run("await fetch('ftp://example.com/');"), HasSubstr("threw TypeError: "));
    // A relative address is not resolved against the page.
    EXPECT_THAT(run("await fetch('/text');"), HasSubstr("threw TypeError: "));
    // A header that would split the request is refused before anything is sent.
    EXPECT_THAT(run("await fetch(base + '/echo', {headers: {'X-Test': 'a\\r\\nInjected: 1'}});"),
                StartsWith("threw TypeError: "));
    EXPECT_EQ(hits(), 0);
    EXPECT_EQ(run("await (await fetch(base + '/empty')).json();"), "threw SyntaxError: EOF");
    EXPECT_THAT(run("await (await fetch(base + '/text')).json();"),
                HasSubstr("threw SyntaxError: invalid character 'h'"));
}

TEST_F(FetchTest, BodyIsCutAtEightMiB) {
    bind(base_ + "/page");
    EXPECT_EQ(run("res = String((await (await fetch(base + '/big')).text()).length);"),
              std::to_string(8 << 20));
}

// A page on a remote host may not reach this machine: the request is refused before it is
// sent, as a rejection. A page on this machine, or the user, may.
TEST_F(FetchTest, RemotePageCannotReachLoopback) {
    bind("https://news.example/story");
    EXPECT_EQ(run("await fetch(base + '/text');"),
              "threw TypeError: fetch: \"" + base_ +
                  "/text\": a local address is not reachable from this page");
    EXPECT_EQ(run("await fetch('localhost:1/');"),
              "threw TypeError: fetch: \"http://localhost:1/\": a local address is not "
              "reachable from this page");
    EXPECT_EQ(hits(), 0);
    bind(base_ + "/app", std::shared_ptr<fetch::Session>(fetch::NewSession()));
    EXPECT_EQ(run("res = await (await fetch(base + '/text')).text();"), "hello");
    EXPECT_EQ(hits(), 1);
}

// The page's session keeps the cookies that its requests were given; without one, nothing
// is kept.
TEST_F(FetchTest, GoesThroughThePageSession) {
    const std::string echo = "res = await (await fetch(base + '/echo')).text();";
    bind(base_ + "/app", std::shared_ptr<fetch::Session>(fetch::NewSession()));
    EXPECT_EQ(run("await fetch(base + '/setcookie');" + echo),
              "cookie k=v|GET|Zelko-curl/1.0|None|None|");
    bind(base_ + "/app");
    EXPECT_EQ(run("await fetch(base + '/setcookie');" + echo), "GET|Zelko-curl/1.0|None|None|");
}

// A server that never answers ends in a rejection, not a hung page: here with a short
// limit in place of the engine's 20 seconds.
TEST_F(FetchTest, TimeOutRejects) {
    const fetch::internal::Client client{std::chrono::milliseconds(500),
                                         fetch::internal::kDoLimit,
                                         nullptr,
                                         fetch::Origin{"http://127.0.0.1/app"},
                                         {}};
    vm_.global().set("fetch", fetchFn(vm_, [&client](std::string_view method, std::string_view url,
                                                     const std::map<std::string, std::string>& h,
                                                     std::string_view body) {
                         return fetch::internal::doWith(method, url, h, body, client);
                     }));
    const auto start = std::chrono::steady_clock::now();
    // The time left when the client gave up is part of the text.
    EXPECT_THAT(run("await fetch(base + '/stall');"),
                StartsWith("threw TypeError: http: GET 127.0.0.1: timed out after"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The page goes on afterwards.
    EXPECT_EQ(run("res = await (await fetch(base + '/text')).text();"), "hello");
}

}  // namespace

}  // namespace zelko::js
