/*
 * Runs each operation of the web facade beside the inner-package function it forwards to, on the
 * same input, and expects equal results. No expected values are written down for those pairs, so a
 * change in the engine moves both sides together and only a difference in forwarding fails.
 * Objects that cannot be compared directly are first turned into text, sizes or pixels. The fetch
 * cases talk to a local test server, and their errors are compared by message.
 */
#include "web/web/web.h"

#include <gtest/gtest.h>

#include "base/http_testing.h"
#include "web/html/dump_testing.h"

namespace zelko::web {
namespace {

// The result and error text of a call that may fail, so two calls compare as one value.
template <typename T, typename F>
std::string outcome(const base::Result<T>& r, F&& show) {
    // The prefix keeps a success whose text happens to equal an error message from comparing equal
    // to it; show runs only on success, as a failed result has no value to dereference.
    return r.ok() ? "ok " + show(*r) : "error " + r.error().Message();
}

TEST(FacadeTest, DocumentOperationsGiveTheInnerResults) {
    for (const std::string text : {"<title> A  b </title><p>x<a href=/y>y</a><script>1</script>",
                                   "<form action=/s><input name=q></form>", "", "<<<"}) {
        // Two parses give two separate trees, so the nodes are compared through their dumps, not
        // by pointer.
        html::NodePtr ours = web::Parse(text), inner = html::Parse(text);
        EXPECT_EQ(html::testing::Dump(*ours), html::testing::Dump(*inner)) << text;
        EXPECT_EQ(web::Title(*ours), html::Title(*inner)) << text;
        EXPECT_EQ(web::Scripts(*ours), html::Scripts(*inner)) << text;
        EXPECT_EQ(html::testing::DumpRendered(web::Render(text)),
                  html::testing::DumpRendered(html::Render(text)))
            << text;
    }
    for (const std::string c : {"red", "#0f08", "#123456", "nope", ""}) {
        EXPECT_EQ(web::ParseColor(c), css::ParseColor(c)) << c;
    }
}

TEST(FacadeTest, FetchOperationsGiveTheInnerResultsAndErrors) {
    // The reply echoes the method and target, so the body shows what was really sent: a change to
    // either in one of the two calls shows up as a different body.
    base::http::testing::TestServer server([](const base::http::testing::ServedRequest& req) {
        base::http::testing::Reply r;
        r.headers.emplace_back("Content-Type", "text/plain");
        r.body = req.method + " " + req.target;
        return r;
    });
    auto show = [](const fetch::Response& r) { return std::to_string(r.Status) + " " + r.Body; };
    for (const std::string& url : {server.BaseURL() + "/a?b", std::string("ftp://x/"),
                                   std::string("http://exa mple/"), server.BaseURL() + "/\x01"}) {
        EXPECT_EQ(outcome(web::Do("get", url, {}, ""), show),
                  outcome(fetch::Do("get", url, {}, ""), show))
            << url;
    }
    // The calls above leave the origin at its default; this one shows that a given origin is
    // passed on too.
    const fetch::Origin remote{"http://example.test/"};
    EXPECT_EQ(outcome(web::Do("GET", server.BaseURL(), {}, "", remote), show),
              outcome(fetch::Do("GET", server.BaseURL(), {}, "", remote), show));
    for (const auto& [base, ref] : std::vector<std::pair<std::string, std::string>>{
             {"http://a/b/c/d;p?q", "../g"}, {"http://a/b", " #f "}, {"::", "x"}}) {
        EXPECT_EQ(web::Resolve(base, ref), fetch::Resolve(base, ref));
    }
    // The byte e9 is é in ISO-8859-1 but not valid UTF-8 by itself, so the charset in the type
    // matters; the second body names its charset only in its markup.
    for (const auto& [body, type] : std::vector<std::pair<std::string, std::string>>{
             {"caf\xe9", "text/html; charset=iso-8859-1"}, {"<meta charset=utf-8>x", ""}}) {
        EXPECT_EQ(web::DecodeHTML(body, type), fetch::DecodeHTML(body, type));
    }
    EXPECT_NE(web::NewSession(), nullptr);
    // Two connections are distinct objects, so any success becomes the same word.
    auto conn = [](const std::unique_ptr<fetch::WSConn>&) { return std::string("conn"); };
    for (const std::string& url : {std::string("http://x/"), std::string("ws://127.0.0.1:1/")}) {
        EXPECT_EQ(outcome(web::DialWebSocket(url), conn), outcome(fetch::DialWebSocket(url), conn));
    }
}

TEST(FacadeTest, LayoutAndDrawingGiveTheInnerResults) {
    const std::string page =
        "<style>div{background:#00f;height:10px;margin:4px}</style><div></div>"
        "<p>words <a href=/x>link</a></p><canvas width=20 height=10></canvas>";
    // Layout takes its root by non-const reference, so each call gets a tree of its own.
    html::NodePtr a = web::Parse(page), b = web::Parse(page);
    auto ours = web::Layout(*a, "about:blank", 300, 200, nullptr, nullptr);
    auto inner = layout::Layout(*b, "about:blank", 300, 200, nullptr, nullptr);
    ASSERT_NE(ours.Root, nullptr);
    ASSERT_NE(inner.Root, nullptr);
    EXPECT_EQ(ours.Height, inner.Height);
    EXPECT_EQ(ours.Root->Children.size(), inner.Root->Children.size());
    for (int y = 0; y < 60; y += 3) {
        const layout::Hit h1 = ours.HitTest(20, y), h2 = inner.HitTest(20, y);
        EXPECT_EQ(h1.Href, h2.Href) << y;
        EXPECT_EQ(h1.Found, h2.Found) << y;
    }
    const html::Node* canvas = html::findFirst(*a, "canvas");
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(web::CanvasSize(*canvas).W, layout::CanvasSize(*canvas).W);
    EXPECT_EQ(web::CanvasSize(*canvas).H, layout::CanvasSize(*canvas).H);
    auto cache = web::NewImageCache();
    ASSERT_NE(cache, nullptr);
    EXPECT_FALSE(cache->Dirty());

    image::RGBA p1 = image::RGBA::New(16, 16), p2 = image::RGBA::New(16, 16);
    const raster::Color c{200, 10, 10, 128};
    const std::vector<raster::Point> tri{{1, 1}, {14, 2}, {5, 13}};
    // Each pair draws the same shape, p1 through the facade and p2 directly. The shapes overlap,
    // so both images need the same order of calls.
    web::FillRect(p1, 2, 2, 5, 5, c);
    raster::FillRect(p2, 2, 2, 5, 5, c);
    web::StrokeRect(p1, 0, 0, 16, 16, c);
    raster::StrokeRect(p2, 0, 0, 16, 16, c);
    web::FillPolygon(p1, tri, c);
    raster::FillPolygon(p2, tri, c);
    web::StrokePolyline(p1, tri, raster::Closed::Yes, c);
    raster::StrokePolyline(p2, tri, raster::Closed::Yes, c);
    EXPECT_EQ(p1.pix, p2.pix);
}

}  // namespace
}  // namespace zelko::web
