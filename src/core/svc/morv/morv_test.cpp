/*
 * Drives the store in three ways: over HTTP, with operation messages to Handle, and by changing
 * files under its root directory behind its back. MorvFixture runs a real service on a port of its
 * own over a temporary directory, and FakePeer plays the other end of replication with answers a
 * test picks. Most route tests are tables whose steps run in order against one store, so a row's
 * expected status or count can depend on the rows before it. Pushes to a peer happen in the
 * background, so those tests poll the status counters or the peer until a deadline instead of
 * checking at once.
 */
#include "core/svc/morv/morv.h"

#include <strings.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/http.h"
#include "base/http_testing.h"
#include "base/testing.h"
#include "core/svc/http_server.h"
#include "core/svc/morv/ops.h"

namespace zelko::svc {
namespace {

namespace fs = std::filesystem;
using base::testing::IsOk;
using ::testing::HasSubstr;

// The credential the fixture gives a service that has none. The default headers of Do and the
// replication tests spell the same text out as literals, so a change here must be made there too.
constexpr std::string_view kToken = "s3cret";

// A running store on a loopback port over a store of its own.
class MorvFixture {
  public:
    // Takes the options by value because it overrides two of them: the listen address always, the
    // token only when empty. A fixture therefore cannot stand for a store without a credential;
    // CredentialsAndLimits builds that one by hand.
    explicit MorvFixture(MorvOptions o = {}) {
        // mkdtemp writes the generated name into its argument, so the template must be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/morv_test.XXXXXX";
        root_ = ::mkdtemp(tmpl);
        // Port 0 lets the system choose a free port, so several fixtures can run side by side. The
        // real number is known only after the start operation, which is why base_ is set last.
        o.listen = "127.0.0.1:0";
        if (o.token.empty()) o.token = std::string(kToken);
        svc_ = NewMorv(objstore::NewFS(root_), o);
        Msg r = svc_->Handle(request(ops::morv::kStart));
        EXPECT_EQ(r.Err, "");
        base_ = "http://127.0.0.1:" + std::to_string(svc_->ListeningPort());
    }
    // The service goes first, so that it no longer uses the directory when the directory is
    // removed.
    ~MorvFixture() {
        svc_.reset();
        fs::remove_all(root_);
    }

    // Sends one request with the right credential unless the caller passes other headers. A
    // transport error is recorded as a test failure and gives a default Response, so tests that
    // expect a cut or refused connection call a client directly instead.
    base::http::Response Do(std::string method, std::string_view path, std::string body = "",
                            base::http::Headers headers = {{"Authorization", "Bearer s3cret"}}) {
        base::http::Request r{std::move(method), base_ + std::string(path), std::move(headers),
                              std::move(body)};
        auto resp = client_.Do(r);
        EXPECT_TRUE(resp.ok()) << (resp.ok() ? "" : resp.error().Message());
        return resp.ok() ? *resp : base::http::Response{};
    }
    // Asks through the status operation rather than over HTTP, so reading the counters does not
    // itself add a request to the API.
    MorvStatus Status() {
        Msg r = svc_->Handle(request(ops::morv::kStatus));
        MorvStatus s;
        EXPECT_THAT(base::json::Unmarshal(r.Data.str(), s), IsOk());
        return s;
    }

    // root_ is the store's directory on disk, which tests open to damage or plant files. base_
    // ends without a slash, so every path given to Do starts with one.
    std::string root_, base_;
    std::unique_ptr<Morv> svc_;
    base::http::Client client_;
};

TEST(Morv, ObjectRoutes) {
    MorvFixture m;
    struct Step {
        std::string method, path, body;
        int status;
        std::string reply;  // a part of the reply body
    } steps[] = {
        {"PUT", "/o/photos/2024/a.jpg", "jpeg bytes", 201, ""},
        {"GET", "/o/photos/2024/a.jpg", "", 200, "jpeg bytes"},
        {"HEAD", "/o/photos/2024/a.jpg", "", 405, ""},
        {"POST", "/o/photos/2024/a.jpg", "", 405, "method not allowed"},
        {"GET", "/o/photos/", "", 200, "\"key\":\"2024/a.jpg\""},
        {"DELETE", "/o/photos/2024/a.jpg", "", 204, ""},
        {"DELETE", "/o/photos/2024/a.jpg", "", 204, ""},
        {"GET", "/o/photos/2024/a.jpg", "", 404, "404 page not found"},
        {"GET", "/o/photos", "", 200, "null"},
        {"PUT", "/o/" + std::string(64, 'b') + "/k", "x", 201, ""},
        {"PUT", "/o/" + std::string(65, 'b') + "/k", "x", 400, "bad bucket name"},
        // Passes the API's rule, but its history names are too long for the file system.
        {"PUT", "/o/b/" + std::string(256, 'k'), "x", 507, "store failed: "},
        {"PUT", "/o/b/" + std::string(200, 'k'), "x", 201, ""},
        {"PUT", "/o/b/" + std::string(257, 'k'), "x", 400, "bad key"},
        {"PUT", "/o/b/a..b", "x", 400, "bad key"},
        {"PUT", "/o/b/.a", "x", 400, "bad key"},
        {"PUT", "/o/b/a%20b", "x", 400, "bad key"},
        {"PUT", "/o/b/a%25b", "x", 400, "bad key"},
        {"PUT", "/o/b/a.b/c-d_e", "x", 201, ""},
        {"PUT", "/o/.b/k", "x", 507, "store failed: disk: names must not start with '.'"},
        {"GET", "/o/b/a.b/c-d_e?asof=soon", "", 400, "asof must be RFC3339 or unix seconds"},
        {"GET", "/o/b/a.b/c-d_e?asof=1", "", 404, ""},
        {"GET", "/nothing", "", 404, "404 page not found"},
        {"GET", "/o//b/k", "", 301, ""},
        {"DELETE", "/o/b/./k", "", 301, ""},
    };
    // One store serves all rows in order: the second DELETE of a.jpg still answers 204, and the
    // GET after it answers 404. An empty reply matches any body, so such a row checks the status
    // alone. The bucket rows of 64 and 65 letters and the key rows of 256 and 257 sit on both
    // sides of the API's length limits.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.method + " " + s.path.substr(0, 80));
        auto r = m.Do(s.method, s.path, s.body);
        EXPECT_EQ(r.status, s.status) << r.body;
        EXPECT_THAT(r.body, HasSubstr(s.reply));
    }
    // The redirect to the cleaned path must keep the query, or an asof read would turn into a live
    // one.
    auto r = m.Do("GET", "/o//b/k?x=1");
    EXPECT_EQ(r.Header("Location"), "/o/b/k?x=1");
    auto got = m.Do("GET", "/o/b/a.b/c-d_e");
    EXPECT_EQ(got.Header("Content-Length"), "1");
    EXPECT_EQ(got.Header("Content-Type"), "application/octet-stream");
    const MorvStatus st = m.Status();
    // Four rows answered 201: a.jpg, the 64-letter bucket, the 200-letter key and a.b/c-d_e. The
    // refused and failed puts are not counted, and with a.jpg deleted three objects remain.
    EXPECT_EQ(st.Puts, 4);
    EXPECT_EQ(st.Objects, 3);
}

TEST(Morv, CredentialsAndLimits) {
    MorvOptions o;
    o.maxObjectBytes = 1000;
    MorvFixture m(o);
    const base::http::Headers none;
    // Differs from the right credential only in the case of its last letter, so a comparison that
    // ignores case would let it through.
    const base::http::Headers wrong = {{"Authorization", "Bearer s3creT"}};
    struct Step {
        std::string method, path;
        base::http::Headers headers;
        int status;
    } steps[] = {
        {"PUT", "/o/b/k", none, 401},      {"PUT", "/o/b/k", wrong, 401},
        {"DELETE", "/o/b/k", none, 401},   {"PUT", "/o/b", none, 401},
        {"DELETE", "/o/b", none, 401},     {"PUT", "/replica", none, 401},
        {"DELETE", "/replica", none, 401}, {"GET", "/replica", none, 200},
        {"GET", "/o/", none, 200},         {"GET", "/", none, 200},
    };
    // Every row sends a well-formed peer URL as its body. The PUT of /replica would be valid but
    // for the credential, and the PUT of /o/b, where the same body is no duration, must still
    // answer 401 rather than 400.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.method + " " + s.path);
        EXPECT_EQ(m.Do(s.method, s.path, "http://10.1.1.1:9000", s.headers).status, s.status);
    }
    // The limit is inclusive: 1000 bytes are stored and 1001 are refused. The read afterwards
    // shows that the refused put left the earlier object whole.
    EXPECT_EQ(m.Do("PUT", "/o/b/k", std::string(1000, 'x')).status, 201);
    auto big = m.Do("PUT", "/o/b/k", std::string(1001, 'y'));
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.body, "object too large: the limit is 1000 bytes\n");
    EXPECT_EQ(m.Do("GET", "/o/b/k").body, std::string(1000, 'x'));

    // A store with no credential configured takes no writes at all.
    char tmpl[] = "/tmp/morv_test.XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    // Built without the fixture, which would fill in a token. With none configured the answer is
    // 403 and not 401, since no credential could make the write succeed.
    MorvOptions ro;
    ro.listen = "127.0.0.1:0";
    auto open = NewMorv(objstore::NewFS(root), ro);
    ASSERT_EQ(open->Handle(request(ops::morv::kStart)).Err, "");
    auto resp = base::http::Client().Do(
        {"PUT", "http://127.0.0.1:" + std::to_string(open->ListeningPort()) + "/o/b/k", {}, "x"});
    ASSERT_THAT(resp, IsOk());
    EXPECT_EQ(resp->status, 403);
    open.reset();
    fs::remove_all(root);
}

TEST(Morv, BucketTTLAndReplicaRoutes) {
    MorvFixture m;
    struct Step {
        std::string method, path, body;
        int status;
        std::string reply;
    } steps[] = {
        {"PUT", "/o/logs", "168h", 204, ""},
        {"PUT", "/o/logs/", "0", 400, "body must be a positive duration, e.g. 168h"},
        {"PUT", "/o/logs", "-1h", 400, "body must be a positive duration, e.g. 168h"},
        {"PUT", "/o/logs", "soon", 400, "body must be a positive duration, e.g. 168h"},
        {"POST", "/o/logs", "", 405, "method not allowed"},
        {"GET", "/o/logs?asof=soon", "", 400, "asof must be RFC3339 or unix seconds"},
        {"GET", "/o/logs?asof=1", "", 200, "[]"},
        {"GET", "/replica", "", 200, R"({"replica":""})"},
        {"PUT", "/replica", "ftp://x", 400, "body must be the peer's base URL, e.g. http://"},
        {"PUT", "/replica", "", 400, "body must be the peer's base URL"},
        {"PUT", "/replica", "http://127.0.0.1:1///\n", 204, ""},
        {"GET", "/replica", "", 200, R"({"replica":"http://127.0.0.1:1"})"},
        {"POST", "/replica", "", 405, "method not allowed"},
        {"DELETE", "/replica", "", 204, ""},
        {"GET", "/replica", "", 200, R"({"replica":""})"},
    };
    // The replica rows form a sequence: unset, two refused bodies, set, read back, removed. The
    // URL is stored without its trailing slashes and newline, so that paths can be appended to it.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.method + " " + s.path + " " + s.body);
        auto r = m.Do(s.method, s.path, s.body);
        EXPECT_EQ(r.status, s.status) << r.body;
        EXPECT_THAT(r.body, HasSubstr(s.reply));
    }
    // The three bad durations after the first row left its value in force. It is reported in
    // normalised form, 168h as 168h0m0s.
    EXPECT_EQ(m.Status().TTLs, (std::map<std::string, std::string>{{"logs", "168h0m0s"}}));
    ASSERT_EQ(m.Do("PUT", "/o/logs/a", "kept").status, 201);
    // Removing a bucket's TTL goes through DELETE on the bucket path, yet must not touch the
    // objects in it.
    EXPECT_EQ(m.Do("DELETE", "/o/logs").status, 204);
    EXPECT_TRUE(m.Status().TTLs.empty());
    EXPECT_EQ(m.Do("GET", "/o/logs/a").body, "kept");
}

TEST(Morv, AsOfReads) {
    MorvFixture m;
    ASSERT_EQ(m.Do("PUT", "/o/b/k", "first").status, 201);
    // The as-of time below is in whole seconds, rounded down. With a put at 10.5 and no wait, it
    // could come out as 10, before the object existed; after 1.1 seconds the clock reads 11.6 and
    // gives 11. The second wait puts the next write in a later second again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const int64_t between = base::Now().Unix();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(m.Do("PUT", "/o/b/k", "second").status, 201);
    EXPECT_EQ(m.Do("GET", "/o/b/k?asof=" + std::to_string(between)).body, "first");
    // Two seconds ahead, because this format drops the fraction and the present moment could round
    // down to before the second put. The escaping keeps characters such as '+' in a zone offset
    // from being decoded as a space.
    EXPECT_EQ(m.Do("GET", "/o/b/k?asof=" + base::http::QueryEscape(base::FormatRFC3339(
                                               base::Now().Add(std::chrono::seconds(2)))))
                  .body,
              "second");
    EXPECT_EQ(m.Do("GET", "/o/b/k?asof=" + std::to_string(between - 100)).status, 404);
    // The same moment through the operation instead of HTTP: size 5 is the length of "first", not
    // the 6 of "second".
    Msg r = m.svc_->Handle(request(ops::morv::kAsOf, between));
    EXPECT_THAT(r.Data.str(), HasSubstr("\"size\":5"));
    EXPECT_EQ(m.svc_->Handle(request(ops::morv::kAsOf, std::string("1"))).Err,
              "morv asof: data must be unix seconds");
    // The raw JSON is set by hand to send a fractional number. It must be refused like the string
    // above, not cut down to 1.
    Msg frac;
    frac.Ordinal = ops::morv::kAsOf;
    frac.Data = base::json::RawJSON(std::string("1.5"));
    EXPECT_EQ(m.svc_->Handle(frac).Err, "morv asof: data must be unix seconds");
    EXPECT_EQ(m.svc_->Handle(request(975)).Err, "unknown morv operation");
    EXPECT_EQ(m.svc_->Handle(request(ops::morv::kAsOf, int64_t(1))).Data.str(), "null");
}

// A damaged object is never sent as a whole 200: small ones are checked before the status
// (404), large ones lose their last piece and the connection.
TEST(Morv, DamagedObjectIsNeverACompleteResponse) {
    MorvFixture m;
    ASSERT_EQ(m.Do("PUT", "/o/b/small", "0123456789").status, 201);
    const std::string big(3 << 20, 'z');
    ASSERT_EQ(m.Do("PUT", "/o/b/big", big).status, 201);
    for (const char* name : {"small", "big"}) {
        // Opening for both input and output keeps the content; output alone would truncate the
        // file. Overwriting the byte at offset 5 leaves the size as it was, so only a check of the
        // content can notice. The stream is flushed when it goes out of scope at the end of each
        // round.
        std::fstream f(fs::path(m.root_) / "b" / name,
                       std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(5);
        f.put('!');
    }
    EXPECT_EQ(m.Do("GET", "/o/b/small").status, 404);
    // Uses the client directly because a broken connection is an acceptable outcome here, and Do
    // would record it as a failure. Only a 200 with all 3 MiB is wrong.
    auto r = m.client_.Do({"GET", m.base_ + "/o/b/big", {}, ""});
    EXPECT_FALSE(r.ok() && r->status == 200 && r->body.size() == big.size());
    // Neither read was completed, so neither counts as a get.
    EXPECT_EQ(m.Status().Gets, 0);
}

// Live and as-of reads of small and large objects, each read once whole so that the store
// remembers the check: the next read is complete as well, and once the file is damaged in
// place (same size) no read is a complete 200 again.
TEST(Morv, RememberedObjectsAreServedUntilDamaged) {
    MorvFixture m;
    const std::string big(3 << 20, 'z');
    ASSERT_EQ(m.Do("PUT", "/o/b/small", "0123456789").status, 201);
    ASSERT_EQ(m.Do("PUT", "/o/b/big", big).status, 201);
    ASSERT_EQ(m.Do("PUT", "/o/h/small", "old bytes!").status, 201);
    ASSERT_EQ(m.Do("PUT", "/o/h/big", big).status, 201);
    // Taken between the two puts to bucket h, so it selects their first versions. It needs
    // nanoseconds: rounded down to a second it could fall before the first puts.
    const std::string asof =
        "?asof=" + base::http::QueryEscape(base::FormatRFC3339Nano(base::Now()));
    ASSERT_EQ(m.Do("PUT", "/o/h/small", "new").status, 201);
    ASSERT_EQ(m.Do("PUT", "/o/h/big", "new").status, 201);
    // The wait stands after the last put and before the first read, so each file is older than
    // kSettledAfter when the store first checks it.
    std::this_thread::sleep_for(objstore::kSettledAfter + std::chrono::milliseconds(100));
    // The version file of each history key: the only one in .undo named for it.
    auto version = [&](const std::string& key) {
        for (const auto& e : fs::directory_iterator(fs::path(m.root_) / "h" / ".undo")) {
            const std::string name = e.path().filename().string();
            if (name.front() != '.' && name.ends_with("-" + key)) return e.path();
        }
        // With no match the path is empty, the damage below is written nowhere, and the case fails
        // because its reads stay complete.
        return fs::path();
    };
    struct Case {
        std::string path;
        fs::path file;
        std::string body;
        int damagedStatus;  // what a small damaged object answers; 0: a cut response
    } cases[] = {
        {"/o/b/small", fs::path(m.root_) / "b" / "small", "0123456789", 404},
        {"/o/b/big", fs::path(m.root_) / "b" / "big", big, 0},
        {"/o/h/small" + asof, version("small"), "old bytes!", 404},
        {"/o/h/big" + asof, version("big"), big, 0},
    };
    int64_t gets = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 20));
        // Two whole reads: the first makes the store check the object, the second is served with
        // that check remembered. Both count, so gets ends at 8 for the four cases.
        for (int i = 0; i < 2; ++i) {
            auto r = m.Do("GET", c.path);
            EXPECT_EQ(r.status, 200);
            EXPECT_TRUE(r.body == c.body) << r.body.size();
            ++gets;
        }
        std::fstream f(c.file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(5);
        f.put('!');
        // Closed by hand because the reads follow in the same scope; unflushed, the damage might
        // not be on disk yet.
        f.close();
        // Read twice, so that a first failed read cannot leave behind a state in which the second
        // one passes. Small objects must answer 404 each time; for large ones an error or a short
        // body will do.
        for (int i = 0; i < 2; ++i) {
            auto r = m.client_.Do({"GET", m.base_ + c.path, {}, ""});
            EXPECT_FALSE(r.ok() && r->status == 200 && r->body.size() == c.body.size());
            if (c.damagedStatus != 0) {
                ASSERT_THAT(r, IsOk());
                EXPECT_EQ(r->status, c.damagedStatus);
            }
        }
    }
    EXPECT_EQ(m.Status().Gets, gets);
}

TEST(Morv, StartStopAndPages) {
    MorvFixture m;
    // Starting a running service is no error, and the requests below still reach it at the same
    // address.
    Msg again = m.svc_->Handle(request(ops::morv::kStart));
    EXPECT_EQ(again.Err, "");
    // The key is decoded before it is judged, so the escaped angle brackets are refused.
    // PagesEscapeNames covers such names when they come from the disk.
    ASSERT_EQ(m.Do("PUT", "/o/b/%3Cscript%3E", "x").status, 400);
    ASSERT_EQ(m.Do("PUT", "/o/b-1/k_1", "x").status, 201);
    auto page = m.Do("GET", "/admin");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_THAT(page.body, HasSubstr("<title>Morv admin</title>"));
    EXPECT_THAT(page.body, HasSubstr("b-1/k_1"));
    EXPECT_THAT(page.body, HasSubstr("24h0m0s (default)"));
    EXPECT_EQ(m.Do("GET", "/admin?asof=x").status, 400);
    EXPECT_THAT(m.Do("GET", "/admin?asof=1").body, HasSubstr("(nothing — as of "));
    EXPECT_THAT(m.Do("POST", "/").body, HasSubstr("<title>Morv</title>"));
    EXPECT_EQ(internal::HTMLEscape("<a href='x'>&\"</a>"),
              "&lt;a href=&#39;x&#39;&gt;&amp;&#34;&lt;/a&gt;");
    // The reply to stop carries the status, already with Running false. The port must be closed by
    // then, since the next request is expected to fail.
    Msg stopped = m.svc_->Handle(request(ops::morv::kStop));
    MorvStatus s;
    ASSERT_THAT(base::json::Unmarshal(stopped.Data.str(), s), IsOk());
    EXPECT_FALSE(s.Running);
    EXPECT_FALSE(base::http::Client().Get(m.base_ + "/").ok());
    // Scrub works on the store itself and so also runs while the API is stopped. It checks one
    // object, b-1/k_1, the only put that was accepted.
    EXPECT_EQ(m.svc_->Handle(request(ops::morv::kScrub)).Data.str(),
              R"({"Checked":1,"Adopted":0,"Corrupt":null})");
    // A start clears what a killed put left behind.
    const fs::path left = fs::path(m.root_) / "b-1" / ".put-k_1-42";
    ASSERT_TRUE(base::WriteFile(left.string(), "half", 0600).ok());
    EXPECT_EQ(m.svc_->Handle(request(ops::morv::kStart)).Err, "");
    EXPECT_FALSE(fs::exists(left));
}

TEST(Morv, ReplicatesToAPeer) {
    // Both fixtures get the same token, which the peer needs to see before it accepts the pushes.
    MorvFixture peer, local;
    ASSERT_EQ(local.Do("PUT", "/o/b/before", "old").status, 201);
    ASSERT_EQ(local.Do("PUT", "/replica", peer.base_).status, 204);
    // Polls up to 200 times, 25 ms apart, so about five seconds, then evaluates the condition once
    // more for the result. It returns as soon as the condition holds.
    auto waitFor = [&](auto pred) {
        for (int i = 0; i < 200 && !pred(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return pred();
    };
    // The reconcile pass of the new peer sends what was there before.
    ASSERT_TRUE(waitFor([&] { return local.Status().Pushed == 1; }));
    ASSERT_EQ(local.Do("PUT", "/o/b/k", std::string(600 << 10, 'r')).status, 201);
    // Carries the replica header, as if another store had sent it. It is stored here but must not
    // be passed on, or two stores that replicate to each other would send a write back and forth.
    ASSERT_EQ(local
                  .Do("PUT", "/o/b/mirrored", "m",
                      {{"Authorization", "Bearer s3cret"}, {"X-Morv-Replica", "1"}})
                  .status,
              201);
    EXPECT_TRUE(waitFor([&] { return peer.Do("GET", "/o/b/k").body.size() == (600u << 10); }));
    EXPECT_TRUE(waitFor([&] { return peer.Do("GET", "/o/b/before").body == "old"; }));
    ASSERT_EQ(local.Do("DELETE", "/o/b/k").status, 204);
    EXPECT_TRUE(waitFor([&] { return peer.Do("GET", "/o/b/k").status == 404; }));
    // The three are the put of "before", the put of "k" and its delete. The mirrored put adds
    // nothing.
    EXPECT_TRUE(waitFor([&] { return local.Status().Pushed == 3; }));
    EXPECT_EQ(local.Status().RepFail, 0);
    EXPECT_EQ(peer.Do("GET", "/o/b/mirrored").status, 404);
    // The peer's own writes were not sent back.
    EXPECT_EQ(peer.Status().Pushed, 0);
}

// Cleaning a path drops doubled slashes and "." and resolves "..", but keeps a trailing slash, so
// "/o//b/./k/" becomes "/o/b/k/". A slash is allowed in a key, a space is not, and a bucket name
// may contain dots but not be "..".
TEST(MorvNames, Table) {
    EXPECT_EQ(internal::CleanPath("/o//b/./k/"), "/o/b/k/");
    EXPECT_EQ(internal::CleanPath("/a/../b"), "/b");
    EXPECT_EQ(internal::CleanPath("/"), "/");
    EXPECT_TRUE(internal::ValidMorvName("a.b_c-d"));
    EXPECT_FALSE(internal::ValidMorvName(".."));
    EXPECT_FALSE(internal::ValidMorvKey("a b"));
    EXPECT_TRUE(internal::ValidMorvKey("x/y.z"));
}

}  // namespace
}  // namespace zelko::svc

namespace zelko::svc {
namespace {

// A peer that records what it is sent and answers each method with a status of the test's.
struct FakePeer {
    base::Mutex mu;
    std::map<std::string, int> status GUARDED_BY(mu) = {{"PUT", 201}, {"DELETE", 204}};
    std::string listing GUARDED_BY(mu) = "null";
    // Declared last, so that the fields its handler uses exist before the first request and
    // outlive the server. The handler takes the lock because requests arrive while the test
    // changes the answers. A GET returns the listing whatever its path; "null" stands for a peer
    // that holds nothing.
    base::http::testing::TestServer server{[this](const base::http::testing::ServedRequest& r) {
        base::MutexLock l(mu);
        base::http::testing::Reply reply;
        reply.status = r.method == "GET" ? 200 : status[r.method];
        if (r.method == "GET") reply.body = listing;
        return reply;
    }};
    void Set(const std::string& method, int code) {
        base::MutexLock l(mu);
        status[method] = code;
    }
};

// Waits at most about five seconds for background work and returns the condition's final value.
// Use it for things that must happen; that something does not happen cannot be shown this way.
bool eventually(const std::function<bool()>& pred) {
    for (int i = 0; i < 200 && !pred(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return pred();
}

TEST(MorvReplication, OutcomesOfPushes) {
    // Declared before the fixture and so destroyed after it: the peer outlives the service that
    // pushes to it.
    FakePeer peer;
    MorvFixture m;
    ASSERT_EQ(m.Do("PUT", "/o/b/none", "before any peer").status, 201);
    EXPECT_EQ(m.Status().Pushed, 0);
    ASSERT_EQ(m.Do("PUT", "/replica", peer.server.BaseURL()).status, 204);
    // The reconcile pass of the new peer sends the object it lacks.
    ASSERT_TRUE(eventually([&] { return m.Status().Pushed == 1; }));
    struct Step {
        std::string method, key;
        int peerStatus;
        int64_t pushed, failed;
    } steps[] = {
        {"PUT", "ok", 201, 2, 0},         {"PUT", "refused", 500, 2, 1},
        {"DELETE", "ok", 404, 3, 1},      {"DELETE", "none", 204, 4, 1},
        {"DELETE", "refused", 500, 4, 2},
    };
    // The expected counts are running totals that start from the one push above. A DELETE answered
    // 404 counts as pushed, since the object is gone from the peer either way, while a 500 counts
    // as failed.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.method + " " + s.key);
        peer.Set(s.method, s.peerStatus);
        ASSERT_LT(m.Do(s.method, "/o/b/" + s.key, "bytes of " + s.key).status, 300);
        // Waits for the sum of both counters, so that a push ending in the wrong one fails the
        // checks below at once instead of running into the deadline.
        ASSERT_TRUE(eventually([&] {
            MorvStatus st = m.Status();
            return st.Pushed + st.RepFail == s.pushed + s.failed;
        }));
        EXPECT_EQ(m.Status().Pushed, s.pushed);
        EXPECT_EQ(m.Status().RepFail, s.failed);
    }
    const auto reqs = peer.server.Requests();
    ASSERT_GE(reqs.size(), 3u);
    // The first two requests belong to the reconcile pass: the GET of the peer's listing and the
    // put of "none". The third is the first step's put.
    const auto& put = reqs[2];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.target, "/o/b/ok");
    EXPECT_EQ(put.body, "bytes of ok");
    // Header names are compared without regard to case, as HTTP requires. A missing header gives
    // an empty string, which fails the comparisons below.
    auto header = [](const base::http::testing::ServedRequest& r, std::string_view name) {
        for (const auto& [k, v] : r.headers)
            if (strcasecmp(k.c_str(), std::string(name).c_str()) == 0) return v;
        return std::string();
    };
    EXPECT_EQ(header(put, "X-Morv-Replica"), "1");
    EXPECT_EQ(header(put, "Content-Length"), "11");
    EXPECT_EQ(header(put, "Authorization"), "Bearer s3cret");
    // A peer that cannot be reached fails the job.
    ASSERT_EQ(m.Do("PUT", "/replica", "http://127.0.0.1:1").status, 204);
    // The delete still succeeds locally, since the client's answer does not depend on the peer.
    // The failure shows only in the counter, which goes from 2 to 3.
    ASSERT_EQ(m.Do("DELETE", "/o/b/none").status, 204);
    EXPECT_TRUE(eventually([&] { return m.Status().RepFail == 3; }));
}

TEST(MorvReplication, ReconcileAndSweep) {
    FakePeer peer;
    MorvOptions o;
    MorvFixture m(o);
    ASSERT_EQ(m.Do("PUT", "/o/b/same", "12345").status, 201);
    ASSERT_EQ(m.Do("PUT", "/o/b/other", "123").status, 201);
    ASSERT_EQ(m.Do("PUT", "/o/logs", "1h").status, 204);
    ASSERT_EQ(m.Do("PUT", "/o/logs/old", "stale").status, 201);
    {
        base::MutexLock l(peer.mu);
        // Equal sizes count as equal content, whatever the bytes.
        peer.listing = R"([{"bucket":"b","key":"same","size":5,"modified":"x"},)"
                       R"({"bucket":"b","key":"other","size":4,"modified":"x"}])";
    }
    // The file's modification time is what the TTL is measured against. Set two hours back under a
    // TTL of one hour, the object is due without any waiting.
    const auto twoHoursAgo = std::chrono::file_clock::now() - std::chrono::hours(2);
    fs::last_write_time(fs::path(m.root_) / "logs" / "old", twoHoursAgo);
    // Runs before the peer is set, so that "old" has already expired when the reconcile pass
    // compares the two stores and is not among the puts.
    m.svc_->SweepNow();
    ASSERT_EQ(m.Do("PUT", "/replica", peer.server.BaseURL() + "/").status, 204);
    EXPECT_TRUE(eventually([&] { return m.Status().Pushed >= 1; }));
    std::set<std::string> sent;
    for (const auto& r : peer.server.Requests())
        if (r.method == "PUT") sent.insert(r.target);
    // "same" has 5 bytes on both sides and is left alone; "other" has 3 here and 4 at the peer and
    // is sent.
    EXPECT_EQ(sent, (std::set<std::string>{"/o/b/other"}));
    const MorvStatus st = m.Status();
    EXPECT_EQ(st.Expired, 1);
    for (const MorvObject& obj : st.Recent) EXPECT_NE(obj.Key, "old");
    EXPECT_EQ(m.Do("GET", "/o/logs/old").status, 404);
    // The history keeps it for its window: as of just before the sweep's delete it reads.
    std::ifstream log(fs::path(m.root_) / "logs" / ".undo.log");
    std::string line, last;
    while (std::getline(log, line)) last = line;
    ASSERT_THAT(last, HasSubstr(" delete old true"));
    // A log line starts with its time in nanoseconds, and stoll stops at the space after the
    // number. One less is the last moment before the delete: for a line stamped 1000 the read asks
    // for 999. The nanosecond format below is needed to keep that difference.
    const base::Time justBefore = base::Time::UnixNano(std::stoll(last) - 1);
    EXPECT_EQ(m.Do("GET", "/o/logs/old?asof=" +
                              base::http::QueryEscape(base::FormatRFC3339Nano(justBefore)))
                  .body,
              "stale");
}

}  // namespace
}  // namespace zelko::svc

namespace zelko::svc {
namespace {

// A delete the store cannot do answers 500, keeps the object and sends nothing to the peer.
TEST(MorvReplication, FailedDeleteIsNotReplicated) {
    FakePeer peer;
    MorvFixture m;
    ASSERT_EQ(m.Do("PUT", "/o/b/k", "kept").status, 201);
    ASSERT_EQ(m.Do("PUT", "/replica", peer.server.BaseURL()).status, 204);
    // Waits until the first pass has sent the object, so that the history directory is not
    // replaced while that pass is running.
    ASSERT_TRUE(eventually([&] { return m.Status().Pushed == 1; }));
    // The history directory replaced by a file: the delete's history step fails.
    fs::remove_all(fs::path(m.root_) / "b" / ".undo");
    std::ofstream(fs::path(m.root_) / "b" / ".undo") << "in the way";
    auto r = m.Do("DELETE", "/o/b/k");
    EXPECT_EQ(r.status, 500);
    EXPECT_THAT(r.body, HasSubstr("delete failed: "));
    EXPECT_EQ(m.Do("GET", "/o/b/k").body, "kept");
    // A push that must not come can't be polled for, so a fixed wait gives a wrong one time to
    // arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto& req : peer.server.Requests()) EXPECT_NE(req.method, "DELETE");
    EXPECT_EQ(m.Status().Objects, 1);
}

// Names reach the pages only escaped, also those written to the store by other ways.
TEST(Morv, PagesEscapeNames) {
    MorvFixture m;
    fs::create_directories(fs::path(m.root_) / "b<i>");
    // Written straight into the store's directory, because a PUT refuses such a name. The restart
    // below makes the service take up what it finds on disk.
    std::ofstream(fs::path(m.root_) / "b<i>" / "<script>&\"x'") << "raw";
    ASSERT_EQ(m.svc_->Handle(request(ops::morv::kStop)).Err, "");
    ASSERT_EQ(m.svc_->Handle(request(ops::morv::kStart)).Err, "");
    // The service listens on port 0, so the restart may have given it another port and the old
    // base URL may no longer reach it.
    m.base_ = "http://127.0.0.1:" + std::to_string(m.svc_->ListeningPort());
    const std::string page = m.Do("GET", "/admin").body;
    EXPECT_THAT(page, HasSubstr("b&lt;i&gt;/&lt;script&gt;&amp;&#34;x&#39;"));
    EXPECT_THAT(page, ::testing::Not(HasSubstr("<script>")));
    EXPECT_THAT(page, ::testing::Not(HasSubstr("<i>")));
}

}  // namespace
}  // namespace zelko::svc
