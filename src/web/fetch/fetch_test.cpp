/*
 * Runs the fetch operations against a small HTTP server, a Python script started for each test,
 * and checks both what the caller gets back and what reached the server. The server echoes
 * requests and counts them by path, so a test can tell a refusal before sending, or an answer from
 * the cache, from a real request. Session tests add a clock they move by hand, which lets entries
 * grow stale without waiting. The data: URI tests need no server and build their pictures in
 * memory.
 */
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "base/testing.h"
#include "graphics/image/image.h"
#include "web/fetch/fetch.h"
#include "web/fetch/internal/internal.h"
#include "web/fetch/internal/peer_testing.h"
#include "web/fetch/session.h"

namespace zelko::fetch {

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The script server of testdata, one per test.
class PeerTest : public ::testing::Test {
  protected:
    // The steps depend on each other: the port is known only once the peer has printed it, and
    // base_ needs the port. A skip or a failed assertion returns from here, and the test body is
    // then not run.
    void SetUp() override {
        const std::string python = testing::findProgram({"/usr/bin/python3", "python3"});
        if (python.empty()) GTEST_SKIP() << "python3 is not installed: no HTTP peer";
        peer_ = std::make_unique<testing::Peer>(
            std::vector<std::string>{python, std::string(ZELKO_TESTDATA) + "/peer.py"});
        ASSERT_TRUE(peer_->Started());
        auto port = peer_->WaitLine("", std::chrono::seconds(10));
        ASSERT_TRUE(port.has_value()) << "the peer did not start";
        base_ = "http://127.0.0.1:" + *port;
    }

    std::string URL(const std::string& path) const { return base_ + path; }

    // Asks through the sessionless Do, so neither a cache nor a session's cookies play a part. A
    // failure gives -1, which cannot be mistaken for a count of zero.
    int Hits(const std::string& path) {
        auto r = Do("GET", URL("/hits?p=" + path), {}, "");
        if (!r.ok()) return -1;
        auto n = base::strconv::Atoi(r->Body);
        return n.ok() ? *n : -1;
    }

    std::unique_ptr<testing::Peer> peer_;
    std::string base_;
};

// The echoed request of a Do, as its text.
std::string echoed(const base::Result<Response>& r) {
    // A function that returns a value cannot use ASSERT, so a failed request is recorded here and
    // gives an empty text, which the caller's searches then fail on.
    EXPECT_THAT(r, base::testing::IsOk());
    return r.ok() ? r->Body : std::string();
}

// Each row names text that the echoed request must hold and text it must not. The second list
// shows that a default was replaced and not sent beside the caller's value: "own type" finds
// text/plain and no urlencoded.
TEST_F(PeerTest, DoBuildsTheRequest) {
    const struct {
        const char* name;
        const char* method;
        std::map<std::string, std::string> headers;
        const char* body;
        std::vector<std::string> want;
        std::vector<std::string> wantNot;
    } cases[] = {
        {"defaults", "", {}, "", {"GET /echo\n", "User-Agent: Zelko-curl/1.0\n"}, {"Content-Type"}},
        {"form body",
         "post",
         {},
         "a=1",
         {"POST /echo\n", "Content-Type: application/x-www-form-urlencoded\n", "\na=1"},
         {}},
        {"own type",
         "PUT",
         {{"content-type", "text/plain"}},
         "x",
         {"PUT /echo\n", "Content-Type: text/plain\n"},
         {"urlencoded"}},
        {"own agent",
         "GET",
         {{"user-agent", "probe/2"}},
         "",
         {"User-Agent: probe/2\n"},
         {"Zelko-curl"}},
    };
    for (const auto& c : cases) {
        const std::string text = echoed(Do(c.method, URL("/echo"), c.headers, c.body));
        for (const auto& w : c.want) EXPECT_THAT(text, HasSubstr(w)) << c.name;
        for (const auto& w : c.wantNot) EXPECT_THAT(text, Not(HasSubstr(w))) << c.name;
    }
}

TEST_F(PeerTest, DoGivesErrorStatusesAsResponses) {
    ASSERT_OK_AND_ASSIGN(auto r, Do("GET", URL("/status/404"), {}, ""));
    EXPECT_EQ(r.Status, 404);
    EXPECT_EQ(r.StatusText, "404 Not Found");
    EXPECT_EQ(r.Body, "status body");
    // "status body" is 11 bytes long. The lower-case name also exercises the conversion to a
    // canonical key in Get, while the count below looks at the stored key directly.
    EXPECT_EQ(r.Get("content-length"), "11");
    ASSERT_NE(r.Header, nullptr);
    EXPECT_EQ(r.Header->count("Content-Length"), 1u);
    EXPECT_FALSE(r.Secure);
    EXPECT_EQ(r.TLSVersion, 0);
}

TEST_F(PeerTest, Redirects) {
    // Ten is the most that is followed: hops 0 to 9 are answered with redirects and hop 10 reaches
    // /echo.
    ASSERT_OK_AND_ASSIGN(auto ten, Do("GET", URL("/redirect/10"), {}, ""));
    EXPECT_EQ(ten.Status, 200);
    EXPECT_EQ(ten.FinalURL, URL("/echo"));
    // Hop 0 asks for /redirect/11 and hop 10 for /redirect/1. That one redirects once more, so the
    // error names it and not the first address.
    EXPECT_THAT(Do("GET", URL("/redirect/11"), {}, ""),
                base::testing::HasErrorText("fetch: " + URL("/redirect/1") +
                                            ": stopped after 10 redirects"));
    EXPECT_THAT(Fetch(URL("/loop")), base::testing::HasError(base::ErrorCode::OutOfRange));

    // 303 turns a POST into a GET without its body; 307 keeps both.
    const std::string to = "/to?u=/echo&code=";
    EXPECT_THAT(echoed(Do("POST", URL(to + "303"), {}, "a=1")), HasSubstr("GET /echo\n"));
    // The body is looked for along with the method, since a 307 that kept POST but lost "a=1"
    // would pass the first check alone.
    const std::string kept = echoed(Do("POST", URL(to + "307"), {}, "a=1"));
    EXPECT_THAT(kept, HasSubstr("POST /echo\n"));
    EXPECT_THAT(kept, HasSubstr("\na=1"));
    ASSERT_OK_AND_ASSIGN(auto fetched, Fetch(URL("/redirect/2")));
    EXPECT_EQ(fetched.finalURL, URL("/echo"));
    EXPECT_THAT(fetched.body, HasSubstr("User-Agent: Zelko-Vorun/1.0\n"));
}

TEST_F(PeerTest, OnlyHTTPAndHTTPSAreFetched) {
    const char* targets[] = {"ftp://127.0.0.1/x", "file:///etc/passwd", "javascript:alert(1)",
                             "gopher://127.0.0.1:70/"};
    // Every target is tried twice, as the address asked for and as the Location of a redirect,
    // because the check has to hold on each hop.
    for (const char* t : targets) {
        EXPECT_THAT(Do("GET", t, {}, ""), base::testing::HasError(base::ErrorCode::InvalidArgument))
            << t;
        // Escaped so that the whole target arrives as the one value of `u`. The message compared
        // below must name the target, which shows that the second hop was refused and not the
        // first.
        auto viaRedirect = Fetch(URL("/to?u=" + base::http::QueryEscape(t)));
        ASSERT_FALSE(viaRedirect.ok()) << t;
        EXPECT_EQ(viaRedirect.error().Message(),
                  base::Sprintf("fetch: %q: only http and https URLs are fetched", t));
    }
}

TEST_F(PeerTest, RemotePagesCannotReachLocalHosts) {
    const Origin remote{"https://news.example/story"};
    const Origin local{"http://127.0.0.1/app"};
    EXPECT_THAT(Do("GET", URL("/echo"), {}, "", remote),
                base::testing::HasError(base::ErrorCode::PermissionDenied));
    EXPECT_THAT(Fetch(URL("/echo"), remote),
                base::testing::HasError(base::ErrorCode::PermissionDenied));
    EXPECT_THAT(FetchImage(URL("/echo"), remote),
                base::testing::HasError(base::ErrorCode::PermissionDenied));
    EXPECT_TRUE(Media(URL("/big/1"), remote).err.has_value());
    // Without a scheme, "localhost:1/" has to be normalised first. Read as a URL with the scheme
    // "localhost" it would give InvalidArgument instead.
    EXPECT_THAT(Fetch("localhost:1/", remote),
                base::testing::HasError(base::ErrorCode::PermissionDenied));
    // A page whose address does not parse is treated like a remote one.
    EXPECT_THAT(Fetch("http://[::1]:1/", {"garbage page"}),
                base::testing::HasError(base::ErrorCode::PermissionDenied));
    // The last of these is not all zero; its first byte alone is what refuses it.
    for (const char* unspecified : {"http://0.0.0.0:1/", "http://[::]:1/", "http://0.1.2.3:1/"}) {
        EXPECT_THAT(Fetch(unspecified, remote),
                    base::testing::HasError(base::ErrorCode::PermissionDenied))
            << unspecified;
    }
    EXPECT_THAT(Do("GET", "", {}, ""), base::testing::HasError(base::ErrorCode::InvalidArgument));
    // This count must come before the two allowed requests below, which do reach /echo. Zero here
    // shows that the refusals above came before anything was sent.
    EXPECT_EQ(Hits("/echo"), 0);
    // A local page, or the user, may.
    EXPECT_THAT(Do("GET", URL("/echo"), {}, "", local), base::testing::IsOk());
    EXPECT_THAT(Fetch(URL("/echo")), base::testing::IsOk());
}

TEST_F(PeerTest, BadRequestsAreRefusedBeforeSending) {
    // The rows put a space, a line break, a NUL or a colon where a request line or header cannot
    // hold it. Strings with a NUL are built with an explicit length, as a plain literal would end
    // at the NUL and the row would test nothing.
    const struct {
        const char* method;
        std::map<std::string, std::string> headers;
        const char* path;
    } cases[] = {
        {"GE T", {}, "/echo"},
        {"GET\r\nX: y", {}, "/echo"},
        {"GET", {{"X-A", "v\r\nInjected: 1"}}, "/echo"},
        {"GET", {{"X-A", std::string("v\0w", 3)}}, "/echo"},
        {"GET", {{"X-A\n", "v"}}, "/echo"},
        {"GET", {{"X:A", "v"}}, "/echo"},
        {"GET", {{std::string("X\0A", 3), "v"}}, "/echo"},
        {"GET", {}, "/echo?a b"},
        {"GET", {}, "/ec\x01ho"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(Do(c.method, URL(c.path), c.headers, ""),
                    base::testing::HasError(base::ErrorCode::InvalidArgument))
            << c.method << " " << c.path;
    }
    // An InvalidArgument could also be reported after the fact; the zero count shows that the
    // server saw none of these.
    EXPECT_EQ(Hits("/echo"), 0);
}

TEST_F(PeerTest, BodyLimits) {
    // One byte over 8 MiB, and below one byte over Fetch's 4 MiB. Both calls succeed with exactly
    // the limit, as a cut body is not an error for either.
    ASSERT_OK_AND_ASSIGN(auto big, Do("GET", URL("/big/8388609"), {}, ""));
    EXPECT_EQ(big.Body.size(), 8388608u);
    ASSERT_OK_AND_ASSIGN(auto page, Fetch(URL("/big/4194305")));
    EXPECT_EQ(page.body.size(), 4194304u);

    // Exactly the budget passes and one byte more does not. Media asks for one byte beyond the
    // budget so that these two cases differ in length.
    auto exact = Media(URL("/big/67108864"));
    EXPECT_FALSE(exact.err.has_value());
    EXPECT_EQ(exact.data.size(), 67108864u);
    EXPECT_EQ(exact.contentType, "video/mp4");
    auto over = Media(URL("/big/67108865"));
    ASSERT_TRUE(over.err.has_value());
    EXPECT_TRUE(over.err->Is(ErrMediaTooLarge()));
    EXPECT_EQ(over.err->Message(), "media exceeds the 64 MB fetch budget");
    // The first 64 MiB are kept beside the error, without the extra byte that was read to detect
    // the excess.
    EXPECT_EQ(over.data.size(), 67108864u);

    auto missing = Media(URL("/status/404"));
    ASSERT_TRUE(missing.err.has_value());
    EXPECT_EQ(missing.err->Message(), URL("/status/404") + ": 404 Not Found");
    // The server did send a body with the 404; Media drops it.
    EXPECT_TRUE(missing.data.empty());
}

TEST_F(PeerTest, BodyCutPartWay) {
    // Fetch and Media report the failed read; Do keeps what came.
    EXPECT_THAT(Fetch(URL("/cut")), base::testing::HasError(base::ErrorCode::Io));
    ASSERT_OK_AND_ASSIGN(auto r, Do("GET", URL("/cut"), {}, ""));
    EXPECT_EQ(r.Body, "0123456789");
    // Unlike Fetch, Media gives the bytes that came as well as the error, so both are checked.
    auto m = Media(URL("/cut"));
    EXPECT_TRUE(m.err.has_value());
    EXPECT_EQ(m.data, "0123456789");
}

TEST_F(PeerTest, TimeOutWhileWaitingForTheHeader) {
    // The public calls have a fixed time limit of 20 s or more, so this goes one level down, where
    // a client with 500 ms can be given.
    const internal::Client client{
        std::chrono::milliseconds(500), internal::kDoLimit, nullptr, {}, {}};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(internal::doWith("GET", URL("/stall"), {}, "", client),
                base::testing::HasError(base::ErrorCode::Timeout));
    // A loose bound: wide enough for a slow machine, yet far below the 20 s that Do would allow.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(PeerTest, TimeOutPartWayThroughTheBody) {
    const internal::Client client{
        std::chrono::milliseconds(500), internal::kDoLimit, nullptr, {}, {}};
    // The same time-out has two outcomes. doWith returns the five bytes that came before it, and
    // fetchWith turns the failed read into an error.
    ASSERT_OK_AND_ASSIGN(auto partial, internal::doWith("GET", URL("/slowbody"), {}, "", client));
    EXPECT_EQ(partial.Body, "01234");
    EXPECT_THAT(internal::fetchWith(URL("/slowbody"), client),
                base::testing::HasError(base::ErrorCode::Timeout));
}

TEST_F(PeerTest, OversizedHeaderIsRefused) {
    // The client refuses this itself, and its error passes through send and doWith unchanged, as
    // it is no certificate failure.
    EXPECT_THAT(Do("GET", URL("/fatheader"), {}, ""),
                base::testing::HasError(base::ErrorCode::Malformed));
}

TEST_F(PeerTest, SessionUsedFromSeveralThreads) {
    auto session = NewSession();
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop goes on changing it while the thread runs; the
        // rest is shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // All threads use the same five paths, half through Fetch and half through Do, so
                // they meet on the same cache entries.
                const std::string path =
                    "/cache-t" + std::to_string(i) + "?cc=max-age%3D600&etag=e";
                auto r = t % 2 ? session->Fetch(URL(path)).ok()
                               : session->Do("GET", URL(path), {}, "").ok();
                // Successes are counted in an atomic and checked after the join: 4 threads with 5
                // requests each give 20.
                if (r) ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 20);
}

TEST_F(PeerTest, CharsetOfAServedPage) {
    // The three answers differ only in their type. A declared utf-8 leaves the byte E9 as it is,
    // though it is not valid UTF-8 there; with no charset that same invalidity selects
    // Windows-1252, which turns it into C3 A9.
    const struct {
        const char* type;
        const char* want;
    } cases[] = {
        {"text/html; charset=ISO-8859-1", "caf\xc3\xa9"},
        {"text/html; charset=utf-8", "caf\xe9"},
        {"text/html", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        ASSERT_OK_AND_ASSIGN(auto r,
                             Do("GET", URL("/type?t=" + base::http::QueryEscape(c.type)), {}, ""));
        EXPECT_EQ(DecodeHTML(r.Body, r.Get("Content-Type")), c.want) << c.type;
    }
}

// ---- sessions ----

class SessionTest : public PeerTest {
  protected:
    void SetUp() override {
        PeerTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be looked for here before a session is made.
        if (IsSkipped() || HasFatalFailure()) return;
        // The session reads its time through this function, so a test that moves now_ moves the
        // session's clock.
        session_ = SessionTesting::New([this] { return now_; });
    }

    // The body counter of a /cache response: which request of the server made it.
    std::string get(const std::string& path) {
        auto r = session_->Fetch(URL(path));
        EXPECT_THAT(r, base::testing::IsOk()) << path;
        return r.ok() ? r->body : std::string();
    }

    std::chrono::system_clock::time_point now_{std::chrono::seconds(1800000000)};
    // Declared after now_ and therefore destroyed before it, which keeps the clock valid for as
    // long as the session exists.
    std::unique_ptr<Session> session_;
};

TEST_F(SessionTest, FreshEntriesAreServedFromMemory) {
    const std::string path = "/cache1?cc=max-age%3D60&etag=%22v1%22";
    EXPECT_EQ(get(path), "body 1");
    // 59 s is still below the max-age of 60, so the server's count stays at 1.
    now_ += std::chrono::seconds(59);
    EXPECT_EQ(get(path), "body 1");
    EXPECT_EQ(Hits("/cache1"), 1);
    // At 60 s the entry is stale: a conditional request, answered 304, restarts its age.
    now_ += std::chrono::seconds(1);
    EXPECT_EQ(get(path), "body 1");
    EXPECT_EQ(Hits("/cache1"), 2);
    // The entry is now 119 s old but was confirmed 59 s ago. It is served from memory only because
    // the 304 restarted its age.
    now_ += std::chrono::seconds(59);
    EXPECT_EQ(get(path), "body 1");
    EXPECT_EQ(Hits("/cache1"), 2);
}

TEST_F(SessionTest, WhatIsStoredAndRevalidated) {
    // Bodies and hits together tell the cases apart. Changing bodies mean that nothing was reused,
    // "body 1" three times with 3 hits means that each reuse was confirmed by the server, and with
    // 1 hit that the entry was served from memory.
    const struct {
        const char* name;
        const char* query;
        // the bodies of three fetches at the same instant
        std::vector<const char*> bodies;
        int hits;
    } cases[] = {
        {"no-store beside max-age",
         "cc=max-age%3D600,+no-store",
         {"body 1", "body 2", "body 3"},
         3},
        {"no validators: never stored", "cc=private", {"body 1", "body 2", "body 3"}, 3},
        {"zero max-age with etag", "cc=max-age%3D0&etag=e", {"body 1", "body 1", "body 1"}, 3},
        {"non-numeric max-age with last-modified",
         "cc=max-age%3Dsoon&lm=Mon",
         {"body 1", "body 1", "body 1"},
         3},
        {"No-Cache beside max-age",
         "cc=No-Cache,+max-age%3D600",
         {"body 1", "body 2", "body 3"},
         3},
        {"no-cache with etag", "cc=no-cache&etag=e", {"body 1", "body 1", "body 1"}, 3},
        {"max-age alone", "cc=max-age%3D600", {"body 1", "body 1", "body 1"}, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A path for each row, so that neither the server's counts nor the cached entries of one
        // row affect the next.
        const std::string path = "/cache-w" + std::to_string(++n);
        for (const char* want : c.bodies) EXPECT_EQ(get(path + "?" + c.query), want) << c.name;
        EXPECT_EQ(Hits(path), c.hits) << c.name;
    }
}

TEST_F(SessionTest, CutBodiesAreNeverCached) {
    // /cut says max-age=600 but delivers 10 of 1000 bytes.
    ASSERT_OK_AND_ASSIGN(auto first, session_->Do("GET", URL("/cut"), {}, ""));
    EXPECT_EQ(first.Body, "0123456789");
    ASSERT_OK_AND_ASSIGN(auto second, session_->Do("GET", URL("/cut"), {}, ""));
    // Two requests for two calls: the cut body was not reused in spite of its max-age.
    EXPECT_EQ(Hits("/cut"), 2);
    EXPECT_THAT(session_->Fetch(URL("/cut")), base::testing::HasError(base::ErrorCode::Io));
    // A body cut at the limit is not kept either.
    ASSERT_OK_AND_ASSIGN(auto big, session_->Fetch(URL("/big/4194305")));
    EXPECT_EQ(big.body.size(), 4194304u);
}

TEST_F(SessionTest, DoAndTheCache) {
    const std::string path = "/cache-do?cc=max-age%3D600&etag=e";
    // The method is given in lower case and still fills the entry that the later GETs read.
    ASSERT_OK_AND_ASSIGN(auto first, session_->Do("get", URL(path), {}, ""));
    EXPECT_EQ(first.Body, "body 1");
    // A POST neither reads nor changes the entry; a GET with headers is served from it.
    ASSERT_OK_AND_ASSIGN(auto post, session_->Do("POST", URL(path), {}, "a=1"));
    // The server numbers its bodies, so "body 2" shows that the POST reached it; "body 1" from the
    // GET that follows shows that the entry was left alone.
    EXPECT_EQ(post.Body, "body 2");
    ASSERT_OK_AND_ASSIGN(auto again, session_->Do("GET", URL(path), {{"X-Probe", "1"}}, ""));
    EXPECT_EQ(again.Body, "body 1");
    EXPECT_EQ(again.StatusText, "200 OK");
    // Compares pointers, not contents: both responses share the one header map, which a new answer
    // from the server would not.
    EXPECT_EQ(again.Header, first.Header);
    EXPECT_EQ(Hits("/cache-do"), 2);
    // Stale: the 304 gives the stored status and header, not its own.
    now_ += std::chrono::seconds(600);
    ASSERT_OK_AND_ASSIGN(auto revalidated, session_->Do("GET", URL(path), {}, ""));
    EXPECT_EQ(revalidated.Status, 200);
    EXPECT_EQ(revalidated.Body, "body 1");
    EXPECT_EQ(Hits("/cache-do"), 3);
}

TEST_F(SessionTest, RedirectsAreStoredUnderTheAskedURL) {
    const std::string b = "/cache-b?cc=max-age%3D600";
    // `b` has a query of its own and is escaped as a whole, or its parts would be read as
    // parameters of /to.
    const std::string a = "/to?u=" + base::http::QueryEscape(b);
    ASSERT_OK_AND_ASSIGN(auto first, session_->Fetch(URL(a)));
    EXPECT_EQ(first.finalURL, URL(b));
    ASSERT_OK_AND_ASSIGN(auto again, session_->Fetch(URL(a)));
    EXPECT_EQ(again.finalURL, URL(b));
    EXPECT_EQ(again.body, "body 1");
    // The second fetch did not even ask for the redirect: final address and body both came from
    // the entry stored under `a`.
    EXPECT_EQ(Hits("/to"), 1);
    // B by itself is a key of its own.
    EXPECT_EQ(get(b), "body 2");
}

TEST_F(SessionTest, RemotePagesCannotReadLocalEntries) {
    const std::string path = "/cache-l?cc=max-age%3D600";
    // Puts a fresh entry in the cache first. A remote page must be refused even though the answer
    // could be given without a connection.
    EXPECT_EQ(get(path), "body 1");
    const Origin remote{"https://news.example/"};
    EXPECT_THAT(session_->Fetch(URL(path), remote),
                base::testing::HasError(base::ErrorCode::PermissionDenied));
    EXPECT_THAT(session_->Do("GET", URL(path), {}, "", remote),
                base::testing::HasError(base::ErrorCode::PermissionDenied));
    // The same entry is open to a page on a local host, so the refusals above depend on who asks.
    ASSERT_OK_AND_ASSIGN(auto local, session_->Fetch(URL(path), {"http://localhost/"}));
    EXPECT_EQ(local.body, "body 1");
}

TEST_F(SessionTest, UnaskedNotModifiedIsAnOrdinaryResponse) {
    // The caller sent the condition itself and the session has nothing stored for the address, so
    // the 304 is passed on as it came.
    ASSERT_OK_AND_ASSIGN(auto r,
                         session_->Do("GET", URL("/cache-u?etag=e"), {{"If-None-Match", "e"}}, ""));
    EXPECT_EQ(r.Status, 304);
    EXPECT_EQ(r.Body, "");
}

TEST_F(SessionTest, CookiesStayWithTheirSession) {
    ASSERT_THAT(session_->Fetch(URL("/set?c=" + base::http::QueryEscape("sid=42; Path=/"))),
                base::testing::IsOk());
    EXPECT_EQ(get("/cookies"), "sid=42");
    // A POST is used because it does not go through the cache, so the answer reflects the cookies
    // sent this time.
    ASSERT_OK_AND_ASSIGN(auto viaDo, session_->Do("POST", URL("/cookies"), {}, "x"));
    EXPECT_EQ(viaDo.Body, "sid=42");
    // A caller's own Cookie header goes too, with the jar's after it.
    ASSERT_OK_AND_ASSIGN(auto own, session_->Do("POST", URL("/cookies"), {{"cookie", "a=b"}}, "x"));
    EXPECT_EQ(own.Body, "a=b; sid=42");
    // Cookies set on a redirect hop go with the next hop.
    ASSERT_OK_AND_ASSIGN(auto hop, session_->Fetch(URL("/to?u=/cookies&c=hop%3D1")));
    EXPECT_EQ(hop.body, "sid=42; hop=1");

    // A second session starts with no cookies, and the plain Do below has no jar at all.
    auto other = SessionTesting::New([this] { return now_; });
    ASSERT_OK_AND_ASSIGN(auto otherBody, other->Fetch(URL("/cookies")));
    EXPECT_EQ(otherBody.body, "");
    ASSERT_OK_AND_ASSIGN(auto plain, Do("GET", URL("/cookies"), {}, ""));
    EXPECT_EQ(plain.Body, "");
    // The caller's own header is part of the request that is carried from hop to hop, so it is
    // still there after the redirect.
    ASSERT_OK_AND_ASSIGN(auto given, Do("GET", URL("/to?u=/cookies"), {{"Cookie", "a=b"}}, ""));
    EXPECT_EQ(given.Body, "a=b");
}

// ---- pictures ----

TEST(FetchImageTest, DataURIs) {
    image::RGBA img = image::RGBA::New(2, 1);
    img.At(0, 0)[0] = 255, img.At(0, 0)[3] = 255;
    // The values are premultiplied: half-transparent white has 128 in each colour as well as in
    // alpha. They must come back from FetchImage in that same form.
    img.At(1, 0)[0] = 128, img.At(1, 0)[1] = 128, img.At(1, 0)[2] = 128, img.At(1, 0)[3] = 128;
    ASSERT_OK_AND_ASSIGN(const std::string png, image::EncodePNG(img));
    const std::string b64 = base::Base64Encode(png);
    std::string broken;
    // Line breaks and blanks after every ten characters. Ten is no multiple of four, so some of
    // them fall inside a base64 group and not only between groups.
    for (size_t i = 0; i < b64.size(); i += 10) broken += b64.substr(i, 10) + "\r\n \t";
    // The same text without its closing "=" signs, which has to decode as well.
    std::string raw = b64;
    while (!raw.empty() && raw.back() == '=') raw.pop_back();
    std::string percent;
    // Each byte becomes "%" and two hex digits. Reading it as unsigned char keeps bytes above 0x7F
    // from being widened to negative numbers.
    for (unsigned char c : png) percent += base::Sprintf("%%%02X", c);

    const std::string good[] = {
        "data:image/png;base64," + b64, "DATA:IMAGE/PNG;BASE64," + b64, "data:;base64," + broken,
        "data:image/png;base64," + raw, "data:image/png," + percent,
    };
    for (const auto& uri : good) {
        ASSERT_OK_AND_ASSIGN(auto got, FetchImage(uri));
        EXPECT_EQ(got.W(), 2);
        EXPECT_EQ(got.bounds.x0, 0);
        EXPECT_EQ(std::vector<uint8_t>(got.At(1, 0), got.At(1, 0) + 4),
                  (std::vector<uint8_t>{128, 128, 128, 128}))
            << uri.substr(0, 30);
    }

    // Exactly 3 MiB. At this size the data reaches the decoder, which rejects it as no picture;
    // with one character more it is refused for its size.
    const std::string limit(3145728, 'x');
    const struct {
        std::string uri;
        const char* error;
    } bad[] = {
        {"data:image/png;base64", "fetch: data URI has no comma"},
        {"data:image/png," + limit + "x", "fetch: data URI too large"},
        {"data:image/png," + limit, "image: unknown format"},
        {"data:image/png,%zz", "fetch: invalid URL escape \"%zz\""},
        {"data:image/png,ab%4", "fetch: invalid URL escape \"%4\""},
    };
    for (const auto& b : bad) {
        EXPECT_THAT(FetchImage(b.uri), base::testing::HasErrorText(b.error)) << b.uri.substr(0, 30);
    }
    // Only the failure is checked here, not its wording.
    EXPECT_FALSE(FetchImage("data:;base64,!!!!").ok());
}

TEST_F(PeerTest, FetchImageOfAnErrorPageFailsAsAnUnknownFormat) {
    // The status is not looked at, so the text of the 404 goes to the decoder, and it is the
    // decoder's error that comes back.
    EXPECT_THAT(FetchImage(URL("/status/404")),
                base::testing::HasErrorText("image: unknown format"));
}

}  // namespace
}  // namespace zelko::fetch
