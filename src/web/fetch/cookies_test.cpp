/*
 * Drives the cookie store from outside: Set-Cookie lines go in for one URL, and the header that
 * later requests would carry is compared as a string. The jar takes its time from a function
 * passed to it, so expiry is tested without waiting. Date parsing has a table of its own, since a
 * bad date in a cookie line is merely ignored and would be hard to see through the jar.
 */
#include <gtest/gtest.h>

#include "web/fetch/internal/cookies.h"

namespace zelko::fetch::internal {
namespace {

// A URL that does not parse marks the test as failed but still returns an empty one, so the
// remaining cases run.
base::http::URL at(const std::string& url) {
    auto u = base::http::ParseURL(url);
    EXPECT_TRUE(u.ok()) << url;
    return u.ok() ? *u : base::http::URL{};
}

// One response sets cookies on `from`; each probe asks what a request to its URL carries.
TEST(JarTest, StoreAndSelect) {
    // Some rows depend on more than one rule. "kept" survives its past Expires because Max-Age
    // wins, and "bad" stays as a session cookie because "12x" is ignored. With "/docs" requested,
    // the cookie for "/docs/" is left out, as the request path is shorter than the cookie's.
    const struct {
        const char* name;
        const char* from;
        std::vector<std::string> set;
        // Pairs of request URL and expected header; an empty string means that no cookie is sent.
        std::vector<std::pair<const char*, const char*>> probes;
    } cases[] = {
        {"host only",
         "http://www.site.example/a/b",
         {"id=1"},
         {{"http://www.site.example/a/x", "id=1"},
          {"http://site.example/a/x", ""},
          {"http://sub.www.site.example/a/", ""},
          {"http://www.site.example/", ""}}},
        {"domain attribute reaches sub-domains",
         "http://www.site.example/",
         {"id=1; Domain=.SITE.example; Path=/"},
         {{"http://site.example/", "id=1"},
          {"http://a.b.site.example/x", "id=1"},
          {"http://othersite.example/", ""}}},
        {"domain of another site is refused",
         "http://www.site.example/",
         {"id=1; Domain=evil.example"},
         {{"http://evil.example/", ""}, {"http://www.site.example/", ""}}},
        {"bare top-level domain is refused",
         "http://www.site.example/",
         {"id=1; Domain=example; Path=/"},
         {{"http://www.site.example/", ""}, {"http://other.example/", ""}}},
        {"domain attribute from an address is refused",
         "http://192.168.1.10/",
         {"a=1; Domain=168.1.10", "b=2; Domain=192.168.1.10"},
         {{"http://192.168.1.10/", "b=2"}, {"http://1.192.168.1.10/", ""}}},
        {"dotless host may name itself",
         "http://intranet/",
         {"a=1; Domain=intranet"},
         {{"http://intranet/", "a=1"}, {"http://x.intranet/", ""}}},
        {"path matching and order",
         "http://h.example/docs/page",
         {"short=1; Path=/", "long=2; Path=/docs/", "mid=3; Path=/docs", "no=4; Path=/docsx"},
         {{"http://h.example/docs/a", "long=2; mid=3; short=1"},
          {"http://h.example/docs", "mid=3; short=1"},
          {"http://h.example/docsy", "short=1"},
          {"http://h.example/docsx/1", "no=4; short=1"}}},
        {"default path is the folder",
         "http://h.example/a/b/c?q=1",
         {"d=1", "e=2; Path=relative"},
         {{"http://h.example/a/b/z", "d=1; e=2"}, {"http://h.example/a/", ""}}},
        {"secure cookies stay on https",
         "https://h.example/",
         {"s=1; Secure", "p=2"},
         {{"https://h.example/", "s=1; p=2"}, {"http://h.example/", "p=2"}}},
        {"expiry by max-age and expires",
         "http://h.example/",
         {"gone=1; Max-Age=0", "neg=1; Max-Age=-5", "old=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT",
          "kept=1; Max-Age=3600; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "bad=1; Max-Age=12x"},
         {{"http://h.example/", "kept=1; bad=1"}}},
        {"replacement keeps the place and a later delete removes",
         "http://h.example/",
         {"a=1", "b=2", "a=3", "b=x; Max-Age=0"},
         {{"http://h.example/", "a=3"}}},
        {"malformed lines are dropped",
         "http://h.example/",
         {"novalue", "=v", " n = v w ; HttpOnly", "c=\x01"},
         {{"http://h.example/", "n=v w"}}},
    };
    for (const auto& c : cases) {
        // A fixed time later than the 2015 dates in the table, so those Expires values are in the
        // past.
        const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
        // A fresh jar for each case keeps cookies from leaking into the next, as several cases
        // share a host.
        Jar jar([now] { return now; });
        jar.SetCookies(at(c.from), c.set);
        for (const auto& [url, want] : c.probes)
            EXPECT_EQ(jar.Cookies(at(url)), want) << c.name << ": " << url;
    }
}

TEST(JarTest, CookiesExpireWithTheClock) {
    auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    // Captures `now` by reference, so moving the variable moves the jar's clock; a copy would stay
    // at the start time.
    Jar jar([&now] { return now; });
    jar.SetCookies(at("http://h.example/"), {"a=1; Max-Age=10", "b=2"});
    EXPECT_EQ(jar.Cookies(at("http://h.example/")), "a=1; b=2");
    // Lands exactly on the expiry second, 1700000010. The jar drops a cookie when its expiry is
    // less than or equal to now, so "a" is already gone, while "b" has no expiry and stays.
    now += std::chrono::seconds(10);
    EXPECT_EQ(jar.Cookies(at("http://h.example/")), "b=2");
}

TEST(CookieDateTest, Forms) {
    // The first three rows write the same moment in different layouts and must agree. The 1970 row
    // has one-digit time parts and equals 293 full days, 293 * 86400 = 25315200. The rows with
    // nullopt cover an hour, a day and a year out of range, a missing time and empty text.
    const struct {
        const char* text;
        std::optional<int64_t> want;
    } cases[] = {
        {"Wed, 21 Oct 2015 07:28:00 GMT", 1445412480},
        {"Wednesday, 21-Oct-15 07:28:00 GMT", 1445412480},
        {"Wed Oct 21 07:28:00 2015", 1445412480},
        {"21 oct 1970 0:0:0", 25315200},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Wed, 21 Oct 2015 24:00:00 GMT", std::nullopt},
        {"Wed, 32 Oct 2015 07:28:00 GMT", std::nullopt},
        {"Wed, 21 Oct 1600 07:28:00 GMT", std::nullopt},
        {"21 Oct 2015", std::nullopt},
        {"", std::nullopt},
    };
    // Comparing optionals keeps the epoch itself, a valid 0, distinct from a date that was
    // refused.
    for (const auto& c : cases) EXPECT_EQ(parseCookieDate(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace zelko::fetch::internal
