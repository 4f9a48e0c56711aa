#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/nuvel/internal/browser.h"
#include "apps/nuvel/internal/screen_testing.h"
#include "apps/nuvel/internal/serve_testing.h"
#include "apps/nuvel/internal/silent_testing.h"
#include "apps/nuvel/nuvel.h"
#include "base/fmt.h"
#include "base/http.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"
#include "graphics/image/image.h"
#include "web/html/parse.h"
#include "web/web/web.h"

namespace zelko::nuvel::internal {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;
using testing::Screen;
using testing::SilentServer;

// The Vorun window's content area.
constexpr int kW = 718, kH = 473;

// Draws the browser as its window would until no navigation is pending, at most 20 s; each
// draw must come back at once.
bool drawUntilApplied(browserApp& b, Screen& s) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        wm::Canvas c = s.canvas();
        const auto start = std::chrono::steady_clock::now();
        drawBrowser(c, b, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "a draw waited";
        if (!b.navPending()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// A loopback port that refuses connections: bound once, then closed.
int closedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    close(fd);
    return ntohs(a.sin_port);
}

constexpr Color kDivColour = 0xffcc3311;

const std::map<std::string, std::string> kPages = {
    {"index.html",
     "<!doctype html><html><head><title>Colours</title></head>"
     "<body style=\"margin:0\"><div style=\"background:#cc3311;width:100px;height:50px\">"
     "</div></body></html>"},
    {"other.html", "<html><head><title>Other</title></head><body><p>other</p></body></html>"},
};

class BrowserPages : public ::testing::Test {
  protected:
    void SetUp() override {
        if (server_.Port() == 0) GTEST_SKIP() << "python3 is not installed: no HTTP peer";
    }
    testing::PageServer server_{kPages};
};

TEST_F(BrowserPages, ShowsThePageWhenItArrives) {
    builtBrowser built = buildBrowser();
    browserApp& b = *built.app;
    EXPECT_EQ(b.status, "type a URL and press Enter");
    const std::string url = server_.URL("index.html");
    b.navigate("  " + url + " ", Push::Yes);
    EXPECT_EQ(b.status, "loading " + url + " …");
    Screen s(kW, kH);
    ASSERT_TRUE(drawUntilApplied(b, s));
    EXPECT_EQ(b.status, url);
    EXPECT_EQ(b.url, url);
    EXPECT_EQ(b.base, url);
    EXPECT_EQ(b.title, "Colours");
    EXPECT_TRUE(b.hist.empty());
    EXPECT_FALSE(b.secure);
    ASSERT_TRUE(b.doc.has_value());
    EXPECT_EQ(b.layoutW, kW - 16);
    EXPECT_EQ(b.viewportH, kH - 40);
    // The page area starts at (12, 26): the div at the page's top left, white beside it.
    EXPECT_EQ(s.at(12, 26), kDivColour);
    EXPECT_EQ(s.at(12 + 99, 26 + 49), kDivColour);
    EXPECT_EQ(s.at(12 + 100, 26 + 10), kPageBackground);
    EXPECT_EQ(s.at(12 + 10, 26 + 50), kPageBackground);
    // The chrome around it.
    EXPECT_EQ(s.at(2, 2), kBar);
    EXPECT_EQ(s.at(2, 26 + 10), kBackground);
    EXPECT_EQ(s.at(2, kH - 2), kBar);

    // A second page goes on top of the first, which is kept on the back stack.
    b.navigate(server_.URL("other.html"), Push::Yes);
    ASSERT_TRUE(drawUntilApplied(b, s));
    EXPECT_EQ(b.title, "Other");
    EXPECT_EQ(b.hist, std::vector<std::string>{url});
    EXPECT_EQ(s.at(12, 26), kPageBackground);
}

TEST_F(BrowserPages, TheNewWindowLaysPagesOutAtSevenHundred) {
    std::unique_ptr<wm::Window> w = NewBrowserWindow(server_.URL("index.html"));
    EXPECT_EQ(base::Sprintf("%s %d,%d %dx%d", w->Title, w->X, w->Y, w->W, w->H),
              "Vorun 64,40 720x500");
    EXPECT_TRUE(w->Buffered);
    ASSERT_TRUE(w->NeedsRedraw);
    EXPECT_TRUE(w->NeedsRedraw());
    auto fb = framebuffer::FB::NewOffscreen(w->W - 2, w->H - 27);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (w->NeedsRedraw() && std::chrono::steady_clock::now() < deadline) {
        wm::RenderContent(*fb, w.get());
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(w->NeedsRedraw());
    wm::RenderContent(*fb, w.get());
    const image::RGBA img = fb->ToRGBA();
    const uint8_t* p = img.At(12 + 50, 26 + 25);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{0xcc, 0x33, 0x11}));
}

// The first frame is drawn by the window manager under its lock as the window is added: it
// takes up no page, even one that has already arrived.
TEST_F(BrowserPages, TheFirstFrameLeavesThePageToTheNext) {
    builtBrowser built = buildBrowser();
    browserApp& b = *built.app;
    b.navigate(server_.URL("index.html"), Push::Yes);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        {
            base::MutexLock lock(b.nav->navMu);
            if (b.nav->navDone) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(10ms);
    }
    auto fb = framebuffer::FB::NewOffscreen(kW, kH);
    wm::RenderContent(*fb, built.win.get());
    EXPECT_TRUE(b.navPending());
    EXPECT_FALSE(b.doc.has_value());
    wm::RenderContent(*fb, built.win.get());
    EXPECT_FALSE(b.navPending());
    EXPECT_TRUE(b.doc.has_value());
}

TEST_F(BrowserPages, AnUnreachableAddressGivesTheErrorPage) {
    browserApp b;
    const std::string address = base::Sprintf("http://127.0.0.1:%d/a<b>", closedPort());
    b.url = "typed";
    b.navigate(address, Push::Yes);
    Screen s(kW, kH);
    ASSERT_TRUE(drawUntilApplied(b, s));
    EXPECT_THAT(b.status, StartsWith("error: "));
    EXPECT_EQ(b.url, "typed");
    EXPECT_EQ(b.base, "");
    EXPECT_EQ(b.title, "");
    ASSERT_NE(b.domRoot, nullptr);
    // The address shows as text, not as markup.
    EXPECT_EQ(html::findFirst(*b.domRoot, "b"), nullptr);
    ASSERT_TRUE(b.doc.has_value());
    EXPECT_EQ(s.at(12 + 600, 26 + 300), kPageBackground);
    // Some black text in the page's first lines.
    EXPECT_GT(s.count(12, 26, 400, 60, 0xff000000), 0);
}

// A server that never answers holds only its own task: the window goes on drawing, a later
// navigation is applied, the silent one's late result is dropped, and dropping the browser
// does not wait for it.
TEST_F(BrowserPages, ASilentServerCostsOnlyItsOwnTask) {
    SilentServer silent, later;
    auto b = std::make_unique<browserApp>();
    b->navigate(silent.URL(), Push::Yes);
    Screen s(kW, kH);
    for (int i = 0; i < 20; i++) {
        wm::Canvas c = s.canvas();
        const auto start = std::chrono::steady_clock::now();
        drawBrowser(c, *b, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(b->navPending());
    EXPECT_EQ(b->status, "loading " + silent.URL() + " …");

    const std::string url = server_.URL("index.html");
    b->navigate(url, Push::Yes);
    ASSERT_TRUE(drawUntilApplied(*b, s));
    EXPECT_EQ(b->status, url);

    // The first silent navigation now fails; its result is not the newest and never shows.
    silent.Close();
    std::this_thread::sleep_for(300ms);
    wm::Canvas c = s.canvas();
    drawBrowser(c, *b, 0);
    EXPECT_FALSE(b->navPending());
    EXPECT_EQ(b->status, url);

    // Dropped while a navigation waits for an answer: at once.
    b->navigate(later.URL(), Push::Yes);
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    b.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    later.Close();
}

// The first 12 distinct linked sheets in document order (a sheet linked twice counts once);
// one that cannot be fetched is kept as the empty text.
TEST_F(BrowserPages, PrefetchesTheFirstTwelveSheets) {
    std::string page = "<html><head>";
    const std::string refused = base::Sprintf("http://127.0.0.1:%d/gone.css", closedPort());
    page += "<link rel=\"StyleSheet\" href=\"" + refused + "\">";
    page += "<link rel=\"icon\" href=\"icon.css\"><link rel=\"stylesheet\" href=\"\">";
    page += "<link rel=\"stylesheet\" href=\"s0.css\">";
    for (int i = 0; i < 20; i++)
        page += base::Sprintf("<div><link rel=stylesheet href=s%d.css></div>", i);
    page += "</head><body></body></html>";
    const html::NodePtr root = web::Parse(page);
    auto session = web::NewSession();
    const std::string base = server_.URL("dir/page.html");
    // The sheets are not there: the server's answer is stored whatever its status.
    const layout::SheetMap sheets = prefetchStylesheets(*root, base, *session);
    ASSERT_EQ(sheets.size(), 12u);
    EXPECT_EQ(sheets.at(refused), "");
    for (int i = 0; i < 11; i++) {
        const std::string url = server_.URL(base::Sprintf("dir/s%d.css", i));
        ASSERT_TRUE(sheets.contains(url)) << url;
        EXPECT_THAT(sheets.at(url), HasSubstr("404"));
    }
    EXPECT_FALSE(sheets.contains(server_.URL("dir/icon.css")));
}

TEST(Browser, ABlankAddressChangesNothing) {
    browserApp b;
    b.navigate(" \t ", Push::Yes);
    EXPECT_EQ(b.status, "type a URL and press Enter");
    EXPECT_FALSE(b.navPending());
}

TEST(Browser, ContentTypesShownAsPages) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"text/html", true},
        {"  TEXT/HTML; charset=utf-8", true},
        {"application/xhtml+xml", true},
        {"text/html ; charset=utf-8", false},
        {"text/plain", false},
        {"application/json", false},
    };
    for (const auto& [value, html] : cases) {
        EXPECT_EQ(isRenderableHTML(value), html) << value;
    }
}

TEST(Browser, ErrorAndWarningPages) {
    EXPECT_EQ(errorPageHTML("http://a/<x>&'\"", "dial: refused"),
              "<p>Could not load http://a/&lt;x&gt;&amp;&#39;&#34;</p><p>dial: refused</p>");
    fetch::CertError e{"bad<host>", "has expired", base::http::ErrCertExpired()};
    EXPECT_EQ(certWarningHTML(e),
              "<h2>Your connection is not private</h2><p><b>bad&lt;host&gt;</b>'s certificate "
              "has expired.</p><p>Someone could be trying to read or change what this site "
              "sends. Vorun did not load the page.</p>");

    browserApp b;
    b.url = "https://bad/";
    navResult r;
    r.url = "https://bad/";
    r.err = e.ToError();
    b.applyNav(std::move(r));
    EXPECT_EQ(b.certWarn, "has expired");
    EXPECT_EQ(b.title, "Security warning");
    EXPECT_EQ(b.status, "not secure: " + e.ToError().Message());
    EXPECT_EQ(b.url, "https://bad/");
    EXPECT_EQ(b.base, "");
    ASSERT_NE(b.domRoot, nullptr);
    EXPECT_EQ(web::Title(*b.domRoot), "");
    EXPECT_NE(html::findFirst(*b.domRoot, "h2"), nullptr);
}

// A real TLS peer whose certificate nobody vouches for: the warning page, its title and
// status, the red badge, and the address and back stack as they were.
TEST(Browser, AnUntrustedCertificateGivesTheWarningPage) {
    const std::string openssl = fetch::testing::findProgram({"/usr/bin/openssl"});
    if (openssl.empty()) GTEST_SKIP() << "openssl is not installed: no TLS peer";
    fetch::testing::TempDir dir;
    ASSERT_EQ(fetch::testing::runCommand(
                  {openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                   "-nodes", "-keyout", "s.key", "-out", "self.pem", "-subj", "/CN=localhost",
                   "-days", "2", "-addext", "subjectAltName=DNS:localhost"},
                  dir.Path()),
              0);
    const int port = closedPort();
    fetch::testing::Peer peer({openssl, "s_server", "-accept", base::Sprintf("127.0.0.1:%d", port),
                               "-cert", "self.pem", "-key", "s.key", "-www"},
                              dir.Path());
    ASSERT_TRUE(peer.Started());
    ASSERT_TRUE(peer.WaitLine("ACCEPT", 10s));

    browserApp b;
    b.url = "about:blank";
    const std::string url = base::Sprintf("https://localhost:%d/", port);
    b.navigate(url, Push::Yes);
    Screen s(kW, kH);
    ASSERT_TRUE(drawUntilApplied(b, s));
    EXPECT_EQ(b.title, "Security warning");
    EXPECT_THAT(b.status, StartsWith("not secure: certificate error for localhost: "));
    EXPECT_FALSE(b.certWarn.empty());
    EXPECT_EQ(b.url, "about:blank");
    EXPECT_EQ(b.base, "");
    EXPECT_TRUE(b.hist.empty());
    ASSERT_TRUE(b.domRoot);
    wm::Canvas c = s.canvas();
    drawBrowser(c, b, 0);
    EXPECT_EQ(s.at(13, 11), kBadgeCertWarning);
}

// The chrome: the badge, the hint and the status cut to the room the hint leaves.
TEST(Browser, ChromeBadgeAndStatus) {
    struct badgeCase {
        std::string name;
        bool secure;
        std::string certWarn;
        Color want;
    };
    const std::vector<badgeCase> badges = {
        {"plain", false, "", kDim},
        {"secure", true, "", kBadgeSecure},
        {"certificate warning", true, "expired", kBadgeCertWarning},
    };
    for (const auto& c : badges) {
        SCOPED_TRACE(c.name);
        browserApp b;
        b.secure = c.secure;
        b.certWarn = c.certWarn;
        Screen s(kW, kH);
        wm::Canvas cv = s.canvas();
        drawBrowser(cv, b, 0);
        // The padlock's body at (12, 10).
        EXPECT_EQ(s.at(13, 11), c.want);
        EXPECT_GT(s.count(22, 7, 80, 8, c.want), 0);
    }

    // With the address bar focused the hint is 26 bytes: from 248 pixels on one status
    // character shows.
    for (int w : {247, 248}) {
        SCOPED_TRACE(w);
        browserApp b;
        b.status = "loading";
        Screen s(w, 200);
        wm::Canvas cv = s.canvas();
        drawBrowser(cv, b, 0);
        EXPECT_EQ(s.count(6, 200 - 11, 8, 8, kDim) > 0, w == 248);
    }
}

// The page is painted inside its area: a page scrolled or wider than the area does not cover
// the chrome.
TEST(Browser, ThePageStaysInsideItsArea) {
    browserApp b;
    b.domRoot = web::Parse("<p>x</p>");
    layout::Document d;
    d.Root = std::make_unique<layout::Box>();
    d.Root->X = -12;
    d.Root->W = 2000;
    d.Root->H = 2000;
    d.Root->Background = css::Color{0, 200, 0, 255};
    b.doc = std::move(d);
    b.layoutW = kW - 16;
    b.top = 30;
    Screen s(kW, kH);
    wm::Canvas cv = s.canvas();
    drawBrowser(cv, b, 0);
    EXPECT_EQ(s.at(12, 26), 0xff00c800);
    EXPECT_EQ(s.at(kW - 5, kH - 15), 0xff00c800);
    EXPECT_EQ(s.at(3, 3), kBar);
    EXPECT_EQ(s.at(2, 100), kBackground);
    EXPECT_EQ(s.at(kW - 2, 100), kBackground);
    EXPECT_EQ(s.at(3, kH - 2), kBar);
}

}  // namespace
}  // namespace zelko::nuvel::internal
