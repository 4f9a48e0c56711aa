/*
 * Checks how a response that is not a page becomes a stored file, a list entry and a status line.
 * The naming rules are tested first as plain functions, then whole downloads against an in-memory
 * file host, and at the end two real HTTP transfers. Most download tests build a response by hand,
 * wrap it as a navigation result and give it to applyNav, so nothing has to be waited for; the two
 * transfers start at navigate and pump until the result is applied. The fixture installs its file
 * host through deskenv before a test and takes it away afterwards, and stored files are read back
 * from that host directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/nuvel/internal/browser.h"
#include "apps/nuvel/internal/serve_testing.h"
#include "base/fmt.h"
#include "base/json.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/proto.h"
#include "desktop/deskenv/deskenv.h"
#include "web/fetch/fetch.h"
#include "web/fetch/internal/peer_testing.h"
#include "web/layout/internal/layout_testing.h"

namespace zelko::nuvel::internal {
namespace {

using ::testing::MatchesRegex;
using namespace std::chrono_literals;
using namespace std::string_literals;

// A response that is not a page, as the navigation hands it over.
fetch::Response binaryResponse(std::string url, std::string body, std::string contentType,
                               std::string disposition = "") {
    fetch::Response r;
    r.Status = 200;
    auto h = std::make_shared<fetch::HeaderMap>();
    (*h)["Content-Type"] = {std::move(contentType)};
    // Without a disposition the header is left out, and the stored name then comes from the final
    // URL.
    if (!disposition.empty()) (*h)["Content-Disposition"] = {std::move(disposition)};
    r.Header = std::move(h);
    r.Body = std::move(body);
    r.FinalURL = std::move(url);
    return r;
}

// The URL is copied out before the response is moved from; the other order could read an emptied
// string. Push::Yes asks for a history entry, which lets the tests show that a download adds none.
navResult resultOf(fetch::Response r) {
    navResult n;
    n.url = r.FinalURL;
    n.push = Push::Yes;
    n.resp = std::move(r);
    return n;
}

// A browser whose service caller reaches an in-memory file host as a fresh system has it:
// neither the download folder nor the list's folder is there before the first download.
class Downloads : public ::testing::Test {
  protected:
    // Each test has its own fixture object and so starts on an empty host. The caller is built on
    // host_, and TearDown removes it while host_ still exists, because gtest destroys the fixture
    // only after TearDown.
    void SetUp() override { deskenv::SetSvc(std::make_shared<svc::DirectCaller>(*host_)); }
    void TearDown() override { deskenv::SetSvc(nullptr); }

    // Gives nullopt when the host cannot read the path, so a missing file and an empty one stay
    // distinct. The bytes are copied inside the callback because the view belongs to the scan.
    std::optional<std::string> file(const std::string& path) {
        std::optional<std::string> got;
        auto r = host_->ScanFile(path, [&](std::string_view b) { got = std::string(b); });
        if (!r.ok()) return std::nullopt;
        return got;
    }
    // A missing list reads as an empty one, while text that does not decode fails the test. The
    // check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    std::vector<nuvelDownload> list() {
        std::vector<nuvelDownload> l;
        const auto text = file(std::string(kDownloadList));
        if (text) {
            EXPECT_TRUE(base::json::Unmarshal(*text, l).ok()) << *text;
        }
        return l;
    }

    std::unique_ptr<svc::FsHost> host_ = svc::NewFsHost();
};

TEST(DownloadDecision, WhichContentTypesAreShown) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"application/pdf", false},
        {"TEXT/HTML; charset=utf-8", true},
        {"text/html ;charset=utf-8", false},
        {"application/octet-stream", false},
        {"", true},
    };
    for (const auto& [value, shown] : cases) EXPECT_EQ(isRenderableHTML(value), shown) << value;
}

TEST(DownloadNames, ContentDisposition) {
    struct Case {
        std::string value, type;
        std::map<std::string, std::string> params;
    };
    // The quoted inline row splits at ";" into three pieces. " FileName " is trimmed and
    // lowercased to "filename", and the value loses all the quotes at either end, leaving a.txt.
    // In the later rows a piece without "=" is skipped, a repeated name keeps its last value, and
    // only the first "=" separates, so "filename=a=b" gives "a=b".
    const std::vector<Case> cases = {
        {"", "", {}},
        {" attachment ", "attachment", {}},
        {"attachment; filename=\"report.pdf\"", "attachment", {{"filename", "report.pdf"}}},
        {"inline; FileName = \"\"a.txt\"\" ; size=3",
         "inline",
         {{"filename", "a.txt"}, {"size", "3"}}},
        {"attachment; novalue; filename=a; filename=b", "attachment", {{"filename", "b"}}},
        {"attachment; filename=a=b", "attachment", {{"filename", "a=b"}}},
    };
    for (const auto& c : cases) {
        const contentDisposition d = parseContentDisposition(c.value);
        EXPECT_EQ(d.type, c.type) << c.value;
        EXPECT_EQ(d.params, c.params) << c.value;
    }
}

TEST(DownloadNames, FileNames) {
    struct Case {
        std::string url, disposition, name;
    };
    const std::vector<Case> cases = {
        {"http://h/x/file.bin", "attachment; filename=\"report.pdf\"", "report.pdf"},
        {"http://h/x/file.bin", "attachment; filename=\"a/b/c.txt\"", "c.txt"},
        {"http://h/x/file.bin", "attachment; filename=\"c.txt//\"", "c.txt"},
        {"http://h/x/file.bin", "attachment; filename=\"\"", "file.bin"},
        {"http://h/dl/file.zip?token=1", "", "file.zip"},
        {"http://h/dl/file.zip#part", "", "file.zip"},
        {"http://h/dl/", "", "dl"},
        {"http://h/", "", "h"},
        {"http://h/get?f=a/b.txt", "", "b.txt"},
        // Names that would leave the download folder, or name it.
        {"http://h/x", "attachment; filename=\"..\"", "download"},
        {"http://h/x", "attachment; filename=\"/\"", "download"},
        {"http://h/x", "attachment; filename=\"../../etc/passwd\"", "passwd"},
        {"http://h/x", "attachment; filename=\"a/..\"", "download"},
        {"http://h/x", "attachment; filename=\".\"", "download"},
        {"http://h/..", "", "download"},
        {"http://h/?", "", "download"},
        // Control characters and NUL never reach the file host.
        {"http://h/x", "attachment; filename=\"a\0b\nc.txt\""s, "a_b_c.txt"},
        {"http://h/x", "attachment; filename=\"t\tx\x7f\"", "t_x_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(downloadFilename(c.url, c.disposition), c.name) << c.url << " " << c.disposition;
    }
}

TEST(DownloadNames, UniqueNames) {
    struct Case {
        std::string name;
        std::set<std::string> taken;
        std::string want;
    };
    // The number goes before the last dot, so "a.tar.gz" becomes "a.tar (1).gz"; a dot that only
    // starts the name, as in ".profile", does not count as an extension.
    const std::vector<Case> cases = {
        {"a.pdf", {}, "a.pdf"},
        {"a.pdf", {"a.pdf"}, "a (1).pdf"},
        {"a.pdf", {"a.pdf", "a (1).pdf", "a (2).pdf"}, "a (3).pdf"},
        {"a.tar.gz", {"a.tar.gz"}, "a.tar (1).gz"},
        {"README", {"README"}, "README (1)"},
        {".profile", {".profile"}, ".profile (1)"},
    };
    // The predicate says whether a name is taken; downloadResponse asks the file host with Stat in
    // its place. An empty result means no free name was found, on which downloadResponse writes
    // nothing and reports a failure.
    for (const auto& c : cases) {
        EXPECT_EQ(
            fetch::NumberedName(c.name, [&](const std::string& n) { return c.taken.contains(n); }),
            c.want)
            << c.name;
    }
    // Every name taken: none is given.
    EXPECT_EQ(fetch::NumberedName("a", [](const std::string&) { return true; }), "");
}

TEST_F(Downloads, StoresTheBytesAndLeavesThePage) {
    browserApp b;
    b.url = b.base = "http://h/page.html";
    b.title = "Page";
    b.hist = {"http://h/"};
    // The s suffix keeps the bytes after the NUL: 4 for "%PDF", 3 control or high bytes and 7 for
    // " binary" make the 14 expected as Size below.
    const std::string bytes = "%PDF\0\xff\x01 binary"s;
    fetch::Response r = binaryResponse("http://h/dl/doc.pdf?x=1", bytes, "application/pdf");
    r.Secure = true;
    b.applyNav(resultOf(std::move(r)));

    EXPECT_EQ(b.status, "Downloaded: doc.pdf");
    EXPECT_EQ(file("/home/user/Downloads/doc.pdf"), bytes);
    EXPECT_EQ(b.url, "http://h/page.html");
    EXPECT_EQ(b.base, "http://h/page.html");
    EXPECT_EQ(b.title, "Page");
    // Still one entry although the navigation asked for a push: the page on show was not left.
    EXPECT_EQ(b.hist, std::vector<std::string>{"http://h/"});
    // Unlike the address, base, title and history, the secure flag follows the downloaded
    // response.
    EXPECT_TRUE(b.secure);
    EXPECT_EQ(b.domRoot, nullptr);

    const auto l = list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].Name, "doc.pdf");
    EXPECT_EQ(l[0].Path, "/home/user/Downloads/doc.pdf");
    EXPECT_EQ(l[0].URL, "http://h/dl/doc.pdf?x=1");
    EXPECT_EQ(l[0].Size, 14);
    EXPECT_THAT(l[0].At, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    EXPECT_TRUE(l[0].OK);
    // Compact, every field written, in order.
    EXPECT_EQ(file(std::string(kDownloadList))->substr(0, 10), "[{\"name\":\"");
}

TEST_F(Downloads, NeverReplacesAFileAlreadyThere) {
    // A file of the user's from before, in the folder an earlier download made.
    ASSERT_TRUE(host_->EnsureDir("/home/user/Downloads").ok());
    ASSERT_TRUE(host_->EnsureFile("/home/user/Downloads/doc.pdf", "mine").ok());
    browserApp b;
    b.applyNav(resultOf(binaryResponse("http://h/doc.pdf", "new", "application/pdf")));
    EXPECT_EQ(b.status, "Downloaded: doc (1).pdf");
    b.applyNav(resultOf(binaryResponse("http://h/doc.pdf", "newer", "application/pdf")));
    EXPECT_EQ(b.status, "Downloaded: doc (2).pdf");
    EXPECT_EQ(file("/home/user/Downloads/doc.pdf"), "mine");
    EXPECT_EQ(file("/home/user/Downloads/doc (1).pdf"), "new");
    EXPECT_EQ(file("/home/user/Downloads/doc (2).pdf"), "newer");
    const auto l = list();
    ASSERT_EQ(l.size(), 2u);
    // The list records the name the file was stored under, not the one the server suggested.
    EXPECT_EQ(l[1].Path, "/home/user/Downloads/doc (2).pdf");
}

TEST_F(Downloads, ACutBodyIsAFailedDownload) {
    browserApp b;
    fetch::Response r = binaryResponse("http://h/big.iso", "part of it", "application/x-iso");
    // A cut body skips both the search for a free name and the write, yet the attempt is still
    // listed under the plain name. Size counts the bytes that did arrive, 10 for "part of it".
    r.Truncated = true;
    b.applyNav(resultOf(std::move(r)));
    EXPECT_EQ(b.status, "download failed: big.iso");
    EXPECT_EQ(file("/home/user/Downloads/big.iso"), std::nullopt);
    const auto l = list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_FALSE(l[0].OK);
    EXPECT_EQ(l[0].Size, 10);
}

// The first download makes the folder; a file in the folder's place fails the download and
// stays as it was.
TEST_F(Downloads, TheFirstDownloadMakesTheFolder) {
    browserApp b;
    b.applyNav(resultOf(binaryResponse("http://h/a.zip", "zip", "application/zip")));
    EXPECT_EQ(b.status, "Downloaded: a.zip");
    EXPECT_EQ(file("/home/user/Downloads/a.zip"), "zip");

    // The file goes first so that the folder is empty when it is removed. A plain file then takes
    // the folder's path, so the folder cannot be made and the write fails.
    ASSERT_TRUE(host_->root().Remove("/home/user/Downloads/a.zip").ok());
    ASSERT_TRUE(host_->root().Remove("/home/user/Downloads").ok());
    ASSERT_TRUE(host_->EnsureFile("/home/user/Downloads", "in the way").ok());
    b.applyNav(resultOf(binaryResponse("http://h/b.zip", "zip", "application/zip")));
    EXPECT_EQ(b.status, "download failed: b.zip");
    EXPECT_EQ(file("/home/user/Downloads"), "in the way");
    // The list is kept outside the download folder, so the failed attempt can still be recorded.
    const auto l = list();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_TRUE(l[0].OK);
    EXPECT_EQ(l[1].Name, "b.zip");
    EXPECT_FALSE(l[1].OK);
}

// A private browser stores the file it was asked for and adds nothing to the list.
TEST_F(Downloads, APrivateBrowserLeavesNoRecord) {
    browserApp priv;
    priv.isPrivate = true;
    priv.applyNav(resultOf(binaryResponse("http://h/secret.pdf", "s", "application/pdf")));
    EXPECT_EQ(priv.status, "Downloaded: secret.pdf");
    EXPECT_EQ(file("/home/user/Downloads/secret.pdf"), "s");
    // nullopt shows that the list file was not even created, which is stronger than finding it
    // empty.
    EXPECT_EQ(file(std::string(kDownloadList)), std::nullopt);

    browserApp b;
    b.applyNav(resultOf(binaryResponse("http://h/open.pdf", "o", "application/pdf")));
    // Private and ordinary downloads share one folder, so the first secret.pdf still counts as
    // taken and this one is numbered.
    priv.applyNav(resultOf(binaryResponse("http://h/secret.pdf", "t", "application/pdf")));
    EXPECT_EQ(priv.status, "Downloaded: secret (1).pdf");
    const auto l = list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].Name, "open.pdf");
}

TEST_F(Downloads, TheListKeepsTheNewestTwoHundred) {
    // One entry more than the list holds: the last call reads 200, appends f200 and erases one
    // from the front, so f0 drops out and f1 leads.
    for (int i = 0; i < 201; ++i) {
        addDownload(nuvelDownload{base::Sprintf("f%d", i), "", "", i, "", true});
    }
    const auto l = list();
    ASSERT_EQ(l.size(), 200u);
    EXPECT_EQ(l.front().Name, "f1");
    EXPECT_EQ(l.back().Name, "f200");
}

TEST_F(Downloads, AListThatDoesNotDecodeStartsAfresh) {
    // A list damaged after an earlier download made its folder.
    ASSERT_TRUE(host_->EnsureDir("/etc/nuvel").ok());
    ASSERT_TRUE(host_->EnsureFile(std::string(kDownloadList), "{not json").ok());
    // The failed read is ignored and the whole list is written anew over the damaged text; list()
    // would fail the test if that text were still there.
    addDownload(nuvelDownload{"a", "", "", 1, "", true});
    const auto l = list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].Name, "a");
}

TEST(DownloadsWithoutService, FailAndWriteNothing) {
    // This test is outside the fixture, so it clears the caller itself. With none set, ok stays
    // false and the name is left unnumbered.
    deskenv::SetSvc(nullptr);
    EXPECT_FALSE(fsWriteFileBinary("/home/user/Downloads/a", "x"));
    browserApp b;
    b.applyNav(resultOf(binaryResponse("http://h/a.bin", "x", "application/octet-stream")));
    EXPECT_EQ(b.status, "download failed: a.bin");
}

// A served file that is not a page goes through the navigation into the download folder.
TEST_F(Downloads, AServedFileIsDownloaded) {
    // The NUL and the bytes 0x80 and 0xfe are not valid UTF-8 text, so a step that treated the
    // body as text would be likely to show here.
    const std::string bytes = "%PDF-1.4\n\0\x80\xfe end"s;
    testing::PageServer server({{"paper.pdf", bytes}});
    if (server.Port() == 0) GTEST_SKIP() << "python3 is not installed: no HTTP peer";
    builtBrowser built = buildBrowser();
    browserApp& b = *built.app;
    b.navigate(server.URL("paper.pdf"), Push::Yes);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // pumpNav applies an arrived result without drawing a window. The loop also ends at the
    // deadline, and the assertion after it tells the two apart.
    while (b.navPending() && std::chrono::steady_clock::now() < deadline) {
        b.pumpNav();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(b.navPending());
    EXPECT_EQ(b.status, "Downloaded: paper.pdf");
    EXPECT_EQ(file("/home/user/Downloads/paper.pdf"), bytes);
    // The download leaves the address at the one buildBrowser set.
    EXPECT_EQ(b.url, kHomeAddress);
    const auto l = list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].URL, server.URL("paper.pdf"));
}

// The same file fetched through nginx by the browser and by curl: the saved bytes are the
// bytes curl gets, and nginx saw the same request line answered with the same status and
// length for both.
TEST_F(Downloads, ThroughNginxAsCurlGetsIt) {
    const std::string curl = fetch::testing::findProgram({"/usr/bin/curl"});
    if (curl.empty()) GTEST_SKIP() << "curl is not installed";
    fetch::testing::TempDir site;
    std::string bytes = "%PDF-1.4\n"s;
    // 131 is odd, so the products run through all 256 byte values before repeating. With the 9
    // bytes of the first line the file is 70009 long.
    for (int i = 0; i < 70000; i++) bytes += static_cast<char>((i * 131) % 256);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before nginx is asked for it.
    std::ofstream(site.Path() + "/report.pdf", std::ios::binary) << bytes;
    layout::testing::Nginx nginx(site.Path());
    // A missing nginx skips the test; one that is installed but does not run fails it.
    if (!nginx.Installed()) GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(nginx.Running());

    browserApp b;
    b.navigate(nginx.URL("report.pdf"), Push::Yes);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (b.navPending() && std::chrono::steady_clock::now() < deadline) {
        b.pumpNav();
        std::this_thread::sleep_for(10ms);
    }
    // A navigation that ran out of time still shows its loading status, so this check covers the
    // deadline too.
    ASSERT_EQ(b.status, "Downloaded: report.pdf");
    EXPECT_EQ(file("/home/user/Downloads/report.pdf"), bytes);

    ASSERT_EQ(
        fetch::testing::runCommand(
            {curl, "-s", "-o", site.Path() + "/by-curl", nginx.URL("report.pdf")}, site.Path()),
        0);
    std::ifstream in(site.Path() + "/by-curl", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);

    // `"GET /report.pdf HTTP/1.1" 200 70009` from each line of the access log.
    std::vector<std::string> seen;
    std::istringstream log(nginx.AccessLog());
    for (std::string line; std::getline(log, line);) {
        // q is the quote that opens the request, and end is the next space followed by a quote,
        // where the field after the length begins. What lies outside, such as the time and the
        // user agent, differs between the two clients. The assertion comes before substr, which
        // throws on a start of npos.
        const size_t q = line.find('"');
        const size_t end = line.find(" \"", q + 1);
        ASSERT_NE(q, std::string::npos) << line;
        seen.push_back(line.substr(q, end - q));
    }
    // One line from the browser and one from curl; a repeated request by either would show as a
    // third.
    ASSERT_EQ(seen.size(), 2u) << nginx.AccessLog();
    EXPECT_EQ(seen[0], base::Sprintf("\"GET /report.pdf HTTP/1.1\" 200 %d", bytes.size()));
    EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
}  // namespace zelko::nuvel::internal
