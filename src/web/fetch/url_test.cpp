/*
 * Tables of inputs and expected results for reference resolution, URL normalising, the local-host
 * test and header name spelling. Each test walks its rows with EXPECT and prints the input on a
 * mismatch, so one bad row does not hide the others. The functions are pure text work, and no test
 * needs a network or shared state.
 */
#include <gtest/gtest.h>

#include "web/fetch/fetch.h"
#include "web/fetch/internal/internal.h"

namespace zelko::fetch {
namespace {

// Shared by three tables: `ref` is the input and `want` the result, also where no reference is
// being resolved.
struct ResolveCase {
    const char* ref;
    const char* want;
};

// Every normal and abnormal example of reference resolution against one base.
TEST(ResolveTest, StandardExamples) {
    // The path is "/b/c/d;p" and the query "q". The ";p" is part of the last segment, so it goes
    // when a relative path replaces that segment.
    constexpr const char* kBase = "http://a/b/c/d;p?q";
    // To trace one: "../../../g" merges to "/b/c/../../../g"; the first two ".." remove "c" and
    // "b", the third finds nothing, and "/g" is left. Dots in a query or fragment are untouched,
    // since both are split off before the path is cleaned.
    const ResolveCase cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // abnormal
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& c : cases) EXPECT_EQ(Resolve(kBase, c.ref), c.want) << c.ref;
}

// Host and scheme come out in lower case, while blanks around the reference go only if it parses:
// " %g1 " keeps its own.
TEST(ResolveTest, TrimsTheReferenceAndKeepsWhatDoesNotParse) {
    const struct {
        const char* base;
        const char* ref;
        const char* want;
    } cases[] = {
        {"https://site.example/a/b/page.html", "  ../img.png\n", "https://site.example/a/img.png"},
        {"https://Site.Example/x", "HTTPS://OTHER.example/p", "https://other.example/p"},
        {"https://site.example/", "//cdn.example/s.css", "https://cdn.example/s.css"},
        {"http://site.example/", "http://[::1]:8080/x", "http://[::1]:8080/x"},
        // unparsable bases and references come back as given
        {"http://a/%zz", "g", "g"},
        {"http://a:port/", "g", "g"},
        {"http://[::1/", "g", "g"},
        {"http://a/", " %g1 ", " %g1 "},
        {"http://a/", ":nope", ":nope"},
        {"http://a/", "x\x01y", "x\x01y"},
    };
    for (const auto& c : cases) EXPECT_EQ(Resolve(c.base, c.ref), c.want) << c.base << " " << c.ref;
}

TEST(NormalizeURLTest, LocalHostsGetHTTPOthersHTTPS) {
    const ResolveCase cases[] = {
        {"intranet/page", "http://intranet/page"},
        {"printer.local:631/", "http://printer.local:631/"},
        {"[::1]:8080/x", "http://[::1]:8080/x"},
        {"10.1.2.3/", "http://10.1.2.3/"},
        {"192.168.0.1", "http://192.168.0.1"},
        {"news.portal/x", "https://news.portal/x"},
        {"a/b?c://d", "a/b?c://d"},
        {"", "http://"},
        {"router.lan?q", "http://router.lan?q"},
        {"8.8.8.8#top", "https://8.8.8.8#top"},
        {"ftp://files.example/", "ftp://files.example/"},
    };
    for (const auto& c : cases) EXPECT_EQ(internal::normalizeURL(c.ref), c.want) << c.ref;
}

TEST(IsLocalHostTest, AddressClassesAndNames) {
    const struct {
        const char* host;
        bool local;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.9.9.9:80", true},
        {"10.0.0.1", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"172.15.0.1", false},
        {"192.168.1.1", true},
        {"192.169.1.1", false},
        {"169.254.1.1", true},
        {"8.8.8.8", false},
        {"[::1]", true},
        {"[::1]:443", true},
        {"::1", true},
        {"fc00::1", true},
        {"fd12::1", true},
        {"fe80::1", true},
        {"febf::1", true},
        {"fec0::1", false},
        {"2001:db8::1", false},
        {"::ffff:127.0.0.1", true},
        {"::ffff:8.8.8.8", false},
        {"LOCALHOST", true},
        {"intranet", true},
        {"printer.local", true},
        {"nas.LAN:5000", true},
        {"example.com", false},
        {"example.com:8080", false},
        {"localhost.example", false},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(internal::isLocalHost(c.host), c.local) << c.host;
}

TEST(CanonicalKeyTest, Forms) {
    // "etag" becomes "Etag", as only the first letter and those after a hyphen are raised. The
    // last two rows are not valid names and must come back unchanged.
    const ResolveCase cases[] = {
        {"content-type", "Content-Type"},
        {"USER-AGENT", "User-Agent"},
        {"etag", "Etag"},
        {"x-a-b", "X-A-B"},
        {"bad key", "bad key"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(internal::canonicalKey(c.ref), c.want) << c.ref;
}

}  // namespace
}  // namespace zelko::fetch
