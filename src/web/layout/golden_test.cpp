// Fixture pages served by nginx, laid out at a fixed width and compared with their box dumps.
// ZELKO_LAYOUT_GOLDEN=rewrite writes the dumps instead.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "web/html/parse.h"
#include "web/layout/internal/layout_testing.h"
#include "web/layout/layout.h"

namespace zelko::layout {
namespace {

// A file that cannot be opened reads as empty text, so a missing dump shows up as a mismatch and
// not as an error of its own.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The tests compare two counts, one from before the layout and one from after, because the access
// log also holds the requests of earlier tests.
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// One nginx serves the whole suite, started before the first test and deleted after the last.
// Tests therefore share its access log and must not assume that it starts empty.
class Served : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new testing::Nginx(ZELKO_TESTDATA); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // A machine without nginx skips the tests, while an nginx that is installed but does not
        // start fails them.
        if (!server_->Installed()) GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(server_->Running()) << "nginx did not start";
    }
    static testing::Nginx* server_;
};
testing::Nginx* Served::server_ = nullptr;

// A new page needs an html file and a dump of the same name in the test data, and an entry in the
// list of cases. When dumps are rewritten nothing is compared, so that run tells nothing about
// whether the layout is right.
TEST_F(Served, GoldenDumps) {
    struct Case {
        const char* page;
        int64_t width;
    };
    const Case cases[] = {{"block", 320}, {"inline", 240},     {"flex", 320},   {"grid", 320},
                          {"forms", 320}, {"positioned", 320}, {"images", 320}, {"video", 640}};
    const bool rewrite = [] {
        // The null test has to come first, since a string_view must not be built from a null
        // pointer. Any value other than the exact word leaves the test comparing.
        const char* v = std::getenv("ZELKO_LAYOUT_GOLDEN");
        return v != nullptr && std::string_view(v) == "rewrite";
    }();
    for (const auto& c : cases) {
        const std::string name = c.page;
        auto root = html::Parse(readFile(std::string(ZELKO_TESTDATA) + "/" + name + ".html"));
        SheetMap sheets;
        // No cache: Layout makes a synchronous one for the page, which is on loopback itself.
        Document doc = Layout(*root, server_->URL(name + ".html"), c.width, 480, nullptr, &sheets);
        const std::string got = testing::Dump(doc);
        const std::string goldenPath = std::string(ZELKO_TESTDATA) + "/" + name + ".dump";
        if (rewrite) {
            // The temporary stream is closed at the end of the statement, so the dump is written
            // out before the next page starts. Binary mode matches readFile, which keeps line ends
            // the same on both sides.
            std::ofstream(goldenPath, std::ios::binary) << got;
            continue;
        }
        // An expectation and not an assertion, so one changed page does not hide the results of
        // those after it.
        EXPECT_EQ(got, readFile(goldenPath)) << name;
    }
}

// A JPEG of 166 bytes that claims 16384 × 4096 pixels and ends after a few blocks; the page
// shows ten of them, each at an address of its own.
TEST_F(Served, PicturesThatEndEarlyShowAsPlaceholders) {
    std::string page;
    for (int i = 0; i < 10; i++) page += "<img src=\"truncated.jpg?" + std::to_string(i) + "\">";
    auto root = html::Parse(page);
    const int before = countOf(server_->AccessLog(), "/truncated.jpg?");
    // With a synchronous cache each load has ended when Layout returns, so a missing picture here
    // means a failed load and not one still waiting.
    auto cache = ImageCache::NewSync(fetch::Origin{server_->URL("page.html")});
    Document doc = Layout(*root, server_->URL("page.html"), 640, 480, cache.get(), nullptr);
    int placeholders = 0;
    // The stack holds plain pointers into the tree, which doc owns and keeps alive for the whole
    // walk.
    std::vector<const Box*> stack{doc.Root.get()};
    while (!stack.empty()) {
        const Box* b = stack.back();
        stack.pop_back();
        if (b->Kind == BoxKind::Image) {
            EXPECT_EQ(b->Img, nullptr);
            // The box has the placeholder's size; nothing of the dimensions the file claims
            // reaches the layout.
            EXPECT_EQ(std::make_pair(b->W, b->H), std::make_pair(int64_t{120}, int64_t{80}));
            placeholders++;
        }
        for (const auto& c : b->Children) stack.push_back(c.get());
    }
    // Without this count the test would also pass on a tree with no image boxes at all.
    EXPECT_EQ(placeholders, 10);
    // The counted text stops at the question mark, so it matches all ten addresses: ten requests
    // mean one for each picture and no second try.
    EXPECT_EQ(countOf(server_->AccessLog(), "/truncated.jpg?") - before, 10);
}

// The same markup is laid out under two page addresses. Its links are absolute, so only the base
// passed to Layout differs: a page elsewhere gets nothing from the loopback server, while a page
// on that server gets the sheet, the picture and the video.
TEST_F(Served, PageOriginGuardsLoopback) {
    const std::string page = "<link rel=\"stylesheet\" href=\"" + server_->URL("style.css") +
                             "\"><div class=\"card\">x</div><img src=\"" +
                             server_->URL("wide.png") + "\"><video src=\"" +
                             server_->URL("clip.gif") + "\"></video>";
    struct Case {
        std::string base;
        bool reaches;
    };
    const Case cases[] = {{"http://example.test/", false}, {server_->URL("page.html"), true}};
    for (const auto& c : cases) {
        auto root = html::Parse(page);
        SheetMap sheets;
        Document doc = Layout(*root, c.base, 320, 480, nullptr, &sheets);
        // Has to run before the subscript below, which would itself insert an empty entry and so
        // make the refused case pass. A refused sheet is still expected to have an entry.
        ASSERT_EQ(sheets.count(server_->URL("style.css")), 1u) << c.base;
        EXPECT_EQ(sheets[server_->URL("style.css")].empty(), !c.reaches) << c.base;
        // The link makes no box, so the div, the image and the video are children 0, 1 and 2.
        const Box& card = *doc.Root->Children.at(0);
        // The colour shows that the sheet was applied to the card, not merely fetched.
        EXPECT_EQ(card.Background == (css::Color{0xee, 0xee, 0xee, 255}), c.reaches) << c.base;
        const Box& img = *doc.Root->Children.at(1);
        EXPECT_EQ(bool(img.Img), c.reaches) << c.base;
        const Box& video = *doc.Root->Children.at(2);
        EXPECT_EQ(bool(video.Img), c.reaches) << c.base;
    }
}

TEST_F(Served, SheetsAreFetchedOncePerMap) {
    // Whatever the status, what came back is the sheet; one request per map.
    auto root = html::Parse(
        "<link rel=stylesheet href=\"nothing.css\"><link rel=stylesheet "
        "href=\"http://127.0.0.1:1/refused.css\"><p>x</p>");
    // Declared outside the loop so that the second layout finds what the first one stored; a map
    // for each layout would give two requests.
    SheetMap sheets;
    const int before = countOf(server_->AccessLog(), "/nothing.css");
    for (int i = 0; i < 2; i++)
        Layout(*root, server_->URL("page.html"), 320, 480, nullptr, &sheets);
    EXPECT_EQ(countOf(server_->AccessLog(), "/nothing.css") - before, 1);
    // The body of nginx's error page contains the number, which shows that this text was stored as
    // the sheet.
    EXPECT_NE(sheets[server_->URL("nothing.css")].find("404"), std::string::npos);
    // A sheet that cannot be fetched is stored as the empty text.
    ASSERT_EQ(sheets.count("http://127.0.0.1:1/refused.css"), 1u);
    EXPECT_EQ(sheets["http://127.0.0.1:1/refused.css"], "");
}

// The first half checks that a failed load is remembered, the second that a frame loaded in the
// background appears once the page is laid out again.
TEST_F(Served, VideoFrames) {
    // A broken file stays the placeholder and is asked for once per cache.
    auto sync = ImageCache::NewSync(fetch::Origin{server_->URL("")});
    auto broken = html::Parse("<video src=\"broken.mp4\"></video>");
    const int before = countOf(server_->AccessLog(), "/broken.mp4");
    for (int i = 0; i < 2; i++) {
        Document doc = Layout(*broken, server_->URL("v.html"), 640, 480, sync.get(), nullptr);
        const Box& b = *doc.Root->Children.at(0);
        EXPECT_FALSE(b.Img);
        EXPECT_EQ(b.H, 32);
    }
    // The first layout stored a null picture under this address, and the second takes that as the
    // answer.
    EXPECT_EQ(countOf(server_->AccessLog(), "/broken.mp4") - before, 1);

    // With an asynchronous cache the frame comes on a later layout, reduced to the width.
    auto async = ImageCache::NewAsync(fetch::Origin{server_->URL("")});
    auto root = html::Parse("<div style=\"width:640px\"><video src=\"clip.gif\"></video></div>");
    Document first = Layout(*root, server_->URL("v.html"), 800, 480, async.get(), nullptr);
    // This layout only queues the load, so the video still has the placeholder's height.
    EXPECT_EQ(first.Root->Children.at(0)->Children.at(0)->H, 32);
    // The deadline keeps a load that never ends from hanging the test; the assertion after the
    // loop then fails. The loop polls Dirty, which leaves the flag set for TakeDirty.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!async->Dirty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(async->TakeDirty());
    // The worker stores the picture and sets the flag under one lock, so the frame is certain to
    // be in the cache by now.
    Document second = Layout(*root, server_->URL("v.html"), 800, 480, async.get(), nullptr);
    const Box& frame = *second.Root->Children.at(0)->Children.at(0);
    EXPECT_EQ(frame.Kind, BoxKind::Image);
    EXPECT_EQ(frame.W, 640);
    EXPECT_EQ(frame.H, 360);
    ASSERT_TRUE(frame.Img);
    // The first frame is red.
    EXPECT_GT(frame.Img->pix[0], 200);
    EXPECT_LT(frame.Img->pix[1], 50);
}

}  // namespace
}  // namespace zelko::layout
