// What the engine refuses on a page's behalf, in one table: other schemes, local hosts from a
// remote page, requests that would smuggle lines, cut bodies, and a cookie for the addresses
// around its own (the jar's own tests hold the other domain rules, which need host names).
// Every row runs against one loopback server that records what reached it.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/http_testing.h"
#include "web/web/web.h"

namespace zelko::web {
namespace {

using base::http::testing::Reply;
using base::http::testing::ServedRequest;
using base::http::testing::TestServer;

Reply route(const ServedRequest& req) {
    Reply r;
    r.headers.emplace_back("Content-Type", "text/plain");
    if (req.target == "/to-file") {
        // The scheme has to be checked again after a redirect, not just on the first URL.
        r.status = 302;
        r.headers.emplace_back("Location", "file:///etc/passwd");
    } else if (req.target == "/big") {
        // The lifetime makes this reply cacheable by its headers, so the row that fetches it twice
        // tests the cut and not a missing header.
        r.headers.emplace_back("Cache-Control", "max-age=600");
        // Ten bytes more than 8 MiB.
        r.body = std::string((8 << 20) + 10, 'b');
    } else if (req.target == "/set-ip") {
        r.headers.emplace_back("Set-Cookie", "ip=1; Domain=0.0.1");
        r.headers.emplace_back("Set-Cookie", "host=1");
    } else {
        // Other paths echo the Cookie header, so a later request shows what the session sent back;
        // without cookies the body is empty.
        for (const auto& [name, value] : req.headers) {
            if (name == "Cookie") r.body = value;
        }
    }
    return r;
}

// What one row did: the error text, or what came back.
std::string outcome(const base::Result<fetch::Response>& r) {
    if (!r.ok()) return "error: " + r.error().Message();
    // The body is cut to 40 characters so that a failure on /big does not print megabytes.
    return std::string(r->Truncated ? "truncated " : "") + std::to_string(r->Status) + " " +
           r->Body.substr(0, 40);
}

TEST(RefusalsTest, Table) {
    TestServer server(route);
    const std::string local = server.BaseURL();  // http://127.0.0.1:PORT
    // The same server reached by name, so that the check must cover local names as well as literal
    // addresses.
    const std::string byName = "http://localhost:" + std::to_string(server.Port());
    const fetch::Origin remote{"https://page.example/app"};
    const fetch::Origin localPage{local + "/page"};

    struct Row {
        std::string what;
        std::function<std::string()> act;
        std::string want;  // a part of the outcome
        int reached;       // requests the server saw for the row
    };
    // The lambdas capture the server and the locals above by reference and run later, in the loop
    // below. The count matters as much as the text: 0 shows that a refusal came before anything
    // reached the server, and 1 for the redirect shows that the first hop went out.
    const Row rows[] = {
        {"another scheme", [] { return outcome(web::Do("GET", "ftp://127.0.0.1/x", {}, "")); },
         "only http and https URLs are fetched", 0},
        {"another scheme on a redirect",
         [&] { return outcome(web::Do("GET", local + "/to-file", {}, "")); },
         "only http and https URLs are fetched", 1},
        {"a remote page to loopback",
         [&] { return outcome(web::Do("GET", local + "/x", {}, "", remote)); },
         "a local address is not reachable from this page", 0},
        {"a remote page to a local name",
         [&] { return outcome(web::Do("GET", byName + "/x", {}, "", remote)); },
         "a local address is not reachable from this page", 0},
        {"a remote page's session fetch",
         [&] {
             auto got = NewSession()->Fetch(local + "/x", remote);
             return got.ok() ? std::string("fetched") : got.error().Message();
         },
         "a local address is not reachable from this page", 0},
        {"a remote page's picture",
         [&] {
             auto got = fetch::FetchImage(local + "/x.png", remote);
             return got.ok() ? std::string("decoded") : got.error().Message();
         },
         "a local address is not reachable from this page", 0},
        {"a remote page's WebSocket",
         [&] {
             fetch::DialOptions options;
             options.origin = remote.page;
             auto got = web::DialWebSocket("ws://127.0.0.1:" + std::to_string(server.Port()) + "/",
                                           options);
             return got.ok() ? std::string("connected") : got.error().Message();
         },
         "a local address is not reachable from this page", 0},
        {"a remote page's linked sheet and picture in layout",
         [&] {
             html::NodePtr page = web::Parse("<link rel=stylesheet href=" + local +
                                             "/s.css><img src=" + local + "/p.png>");
             layout::SheetMap sheets;
             auto doc = web::Layout(*page, remote.page, 400, 300, nullptr, &sheets);
             // operator[] yields an empty string for an absent sheet as well as for an empty one,
             // so this text cannot tell a refusal from an empty sheet; the request count of 0
             // does.
             return "sheet [" + sheets[local + "/s.css"] + "] box " +
                    std::to_string(doc.Root->Children.at(0)->W);
         },
         "sheet [] box 120", 0},
        {"a local page's linked sheet and picture in layout",
         [&] {
             // The same markup on a local page: two requests arrive, one for the sheet and one for
             // the picture. The sheet is still empty because the server answers /s.css without a
             // body.
             html::NodePtr page = web::Parse("<link rel=stylesheet href=" + local +
                                             "/s.css><img src=" + local + "/p.png>");
             layout::SheetMap sheets;
             (void)web::Layout(*page, local + "/page", 400, 300, nullptr, &sheets);
             return "sheet [" + sheets[local + "/s.css"] + "]";
         },
         "sheet []", 2},
        {"a local page to loopback",
         [&] { return outcome(web::Do("GET", local + "/x", {}, "", localPage)); }, "200", 1},
        {"a method that is not a token",
         [&] { return outcome(web::Do("GET /x HTTP/1.1\r\nX:", local + "/", {}, "")); }, "error",
         0},
        {"a header value with a line break",
         [&] {
             // Sent as it stands, this value would end its header line and add a second header.
             return outcome(web::Do("GET", local + "/", {{"X-A", "1\r\nInjected: 2"}}, ""));
         },
         "error", 0},
        {"a header name with a NUL",
         [&] {
             // The length is given because the string would otherwise end at the NUL and become
             // the valid name X.
             return outcome(web::Do("GET", local + "/", {{std::string("X\0A", 3), "1"}}, ""));
         },
         "error", 0},
        {"a blank in the path", [&] { return outcome(web::Do("GET", local + "/a b", {}, "")); },
         "error", 0},
        {"a control character in the query",
         [&] { return outcome(web::Do("GET", local + "/a?\x07", {}, "")); }, "error", 0},
        {"a body over the limit is marked cut",
         [&] { return outcome(web::Do("GET", local + "/big", {}, "")); }, "truncated 200", 1},
        {"a cut body is never cached",
         [&] {
             // One session is used twice: had it stored the cut body, the second call could be
             // answered without the server and the count would be 1.
             auto s = NewSession();
             (void)s->Do("GET", local + "/big", {}, "");
             return outcome(s->Do("GET", local + "/big", {}, ""));
         },
         "truncated 200", 2},
        {"a cookie for an address",
         [&] {
             // The first call fills the session's cookies and the second sends them, so both must
             // go through the same session.
             auto s = NewSession();
             (void)s->Do("GET", local + "/set-ip", {}, "");
             return outcome(s->Do("GET", local + "/echo", {}, ""));
         },
         "200 host=1", 2},
    };
    // Requests() covers the rows run so far, so each row is charged with the growth since the one
    // before; the rows must run one after another.
    size_t seen = 0;
    for (const Row& row : rows) {
        const std::string got = row.act();
        EXPECT_NE(got.find(row.want), std::string::npos) << row.what << ": " << got;
        const size_t now = server.Requests().size();
        EXPECT_EQ(now - seen, static_cast<size_t>(row.reached)) << row.what;
        seen = now;
    }
}

}  // namespace
}  // namespace zelko::web
