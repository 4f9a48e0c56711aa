#include "web/layout/imagecache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/encoding.h"
#include "base/http_testing.h"
#include "base/sync.h"
#include "base/testing.h"
#include "web/html/parse.h"

namespace zelko::layout {
namespace {

using namespace std::chrono_literals;

image::RGBA picture(int w, int h) {
    return image::RGBA::New(w, h);
}

// Waits up to five seconds for the cache's flag.
bool waitDirty(const ImageCache& c) {
    for (auto end = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < end;) {
        if (c.Dirty()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// A loader that counts its calls per URL and answers a picture as wide as the URL is long.
struct CountingLoader {
    std::shared_ptr<base::Mutex> mu = std::make_shared<base::Mutex>();
    std::shared_ptr<std::map<std::string, int>> calls =
        std::make_shared<std::map<std::string, int>>();

    Loader fn() const {
        return [mu = mu, calls = calls](const std::string& url) -> base::Result<image::RGBA> {
            base::MutexLock lock(*mu);
            (*calls)[url]++;
            if (url.starts_with("fail:")) return base::Error::New("no picture");
            if (url.starts_with("throw:")) throw std::runtime_error("decoder fell over");
            return picture(static_cast<int>(url.size()), 1);
        };
    }
    int count(const std::string& url) const {
        base::MutexLock lock(*mu);
        auto it = calls->find(url);
        return it == calls->end() ? 0 : it->second;
    }
};

TEST(ImageCacheTest, AsynchronousLoadsArriveOnTheWorkerAndRaiseTheFlagOnce) {
    CountingLoader loads;
    auto cache = ImageCache::NewAsync({}, loads.fn());
    EXPECT_EQ(cache->load("a.png"), nullptr);
    EXPECT_EQ(cache->load("a.png"), nullptr);  // joins the queued load
    ASSERT_TRUE(waitDirty(*cache));
    Picture got = cache->load("a.png");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->W(), 5);
    EXPECT_EQ(cache->load("a.png"), got);  // the one stored copy
    EXPECT_EQ(loads.count("a.png"), 1);
    EXPECT_TRUE(TakeDirty(cache.get()));
    EXPECT_FALSE(TakeDirty(cache.get()));
    EXPECT_FALSE(Dirty(cache.get()));
    EXPECT_FALSE(Dirty(nullptr));
    EXPECT_FALSE(TakeDirty(nullptr));
}

TEST(ImageCacheTest, FailuresAndCrashesAreRememberedAndTheWorkerGoesOn) {
    CountingLoader loads;
    auto cache = ImageCache::NewAsync({}, loads.fn());
    for (const char* url : {"fail:1", "throw:2", "ok.png"}) EXPECT_EQ(cache->load(url), nullptr);
    for (auto end = std::chrono::steady_clock::now() + 5s;
         cache->load("ok.png") == nullptr && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_NE(cache->load("ok.png"), nullptr);
    for (const char* url : {"fail:1", "throw:2"}) {
        EXPECT_EQ(cache->load(url), nullptr) << url;
        EXPECT_EQ(loads.count(url), 1) << url << " was asked again";
    }
}

TEST(ImageCacheTest, SynchronousCacheLoadsOnTheCallerAndNeverRaisesTheFlag) {
    CountingLoader loads;
    auto cache = ImageCache::NewSync({}, loads.fn());
    Picture got = cache->load("b.png");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(cache->load("b.png"), got);
    EXPECT_EQ(cache->load("fail:x"), nullptr);
    EXPECT_EQ(cache->load("fail:x"), nullptr);
    EXPECT_EQ(loads.count("b.png"), 1);
    EXPECT_EQ(loads.count("fail:x"), 1);
    EXPECT_FALSE(cache->Dirty());
}

TEST(ImageCacheTest, LoaderOfTheRequestComesBeforeTheCachesOwn) {
    CountingLoader own;
    auto cache = ImageCache::NewSync({}, own.fn());
    Picture got = cache->loadWith(
        "v.mp4", [](const std::string&) -> base::Result<image::RGBA> { return picture(7, 3); });
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->W(), 7);
    EXPECT_EQ(own.count("v.mp4"), 0);
    // The key is the URL: the cache's loader is not asked for it afterwards.
    EXPECT_EQ(cache->load("v.mp4"), got);
    EXPECT_EQ(own.count("v.mp4"), 0);
}

// Dropping a cache while a load hangs returns at once; the queued loads never start, and the
// load in progress ends on the reaper's watch.
TEST(ImageCacheTest, DroppingTheCacheDropsItsQueueWithoutWaiting) {
    auto started = std::make_shared<std::atomic<int>>(0);
    auto release = std::make_shared<base::Chan<int>>(1);
    auto cache = ImageCache::NewAsync({}, [=](const std::string&) -> base::Result<image::RGBA> {
        (*started)++;
        (void)release->RecvFor(5s);
        return picture(1, 1);
    });
    for (const char* url : {"1", "2", "3"}) cache->load(url);
    for (auto end = std::chrono::steady_clock::now() + 5s;
         *started == 0 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(1ms);
    }
    const auto before = std::chrono::steady_clock::now();
    cache.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    ASSERT_TRUE(release->Send(1).ok());
    for (auto end = std::chrono::steady_clock::now() + 5s;
         base::RetiredPending() != 0 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(base::RetiredPending(), 0U);
    EXPECT_EQ(*started, 1);
}

TEST(ImageCacheTest, DefaultLoaderFetchesForThePage) {
    // A 1 by 1 PNG as a data: address is decoded in place.
    ASSERT_OK_AND_ASSIGN(std::string png, image::EncodePNG(picture(1, 1)));
    const std::string data = "data:image/png;base64," + base::Base64Encode(png);
    EXPECT_NE(newSyncImageCache()->load(data), nullptr);

    base::http::testing::TestServer server([&](const base::http::testing::ServedRequest&) {
        base::http::testing::Reply r;
        r.headers.emplace_back("Content-Type", "image/png");
        r.body = png;
        return r;
    });
    const std::string local = server.BaseURL() + "/p.png";
    EXPECT_NE(newSyncImageCache(fetch::Origin{"http://127.0.0.1/page"})->load(local), nullptr);
    // A page on the network cannot make its pictures reach this machine.
    EXPECT_EQ(newSyncImageCache(fetch::Origin{"http://example.test/page"})->load(local), nullptr);
    EXPECT_EQ(server.Requests().size(), 1U);
}

// A GIF whose w × h screen holds one image of a single pixel: a few dozen bytes for a picture
// of any size, as a data: address.
std::string screenGIF(int w, int h) {
    std::string g = "GIF89a";
    for (int v : {w, h}) {
        g += static_cast<char>(v & 0xff);
        g += static_cast<char>(v >> 8);
    }
    g += std::string("\x80\x00\x00\xff\x00\x00\x00\x00\x00", 9);  // two colours
    g += std::string(",\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\x00;", 16);
    return "data:image/gif;base64," + base::Base64Encode(g);
}

// Which of the URLs the cache answers a picture for once every load has finished. The last URL
// must load: an asynchronous cache finishes its loads in request order.
std::vector<bool> loadedOf(ImageCache& cache, const std::vector<std::string>& urls) {
    for (const std::string& url : urls) cache.load(url);
    for (auto end = std::chrono::steady_clock::now() + 20s;
         cache.load(urls.back()) == nullptr && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(1ms);
    }
    std::vector<bool> got;
    for (const std::string& url : urls) got.push_back(cache.load(url) != nullptr);
    return got;
}

// Each of the first five pictures is a little under a quarter of the budget: four fit, the
// fifth would pass it and stays a placeholder, and a small one after it still fits.
TEST(ImageCacheTest, PicturesPastTheBudgetStayPlaceholders) {
    std::vector<std::string> urls;
    for (int i = 0; i < 5; i++) urls.push_back(screenGIF(4096, 4000 + i));
    urls.push_back(screenGIF(64, 64));
    const std::vector<bool> want = {true, true, true, true, false, true};
    EXPECT_EQ(loadedOf(*ImageCache::NewSync(), urls), want);
    EXPECT_EQ(loadedOf(*ImageCache::NewAsync(), urls), want);

    // A loader of the caller's own is held to the budget once its picture is made: four
    // pictures of a quarter fill it exactly, and then not even a small one fits.
    auto cache = ImageCache::NewSync(
        {}, [](const std::string&) -> base::Result<image::RGBA> { return picture(4096, 4096); });
    EXPECT_EQ(loadedOf(*cache, {"1", "2", "3", "4"}), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(cache->load("5"), nullptr);
    EXPECT_EQ(cache->loadWith("small", CountingLoader().fn()), nullptr);
}

TEST(SrcSetTest, SplitsOnlyAtCommasFollowedByWhiteSpaceOutsideParentheses) {
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    };
    for (const Case& c : std::vector<Case>{
             {"a.png 1x, b.png 2x", {"a.png 1x", " b.png 2x"}},
             {"data:image/png;base64,AAA 1x, b.png 2x",
              {"data:image/png;base64,AAA 1x", " b.png 2x"}},
             {"f(a, b) 1x,\tc 2x", {"f(a, b) 1x", "\tc 2x"}},
             {"a)) , b", {"a)) ", " b"}},
             {"a,", {"a,"}},
             {"", {""}},
         }) {
        EXPECT_EQ(splitSrcSet(c.text), c.pieces) << c.text;
    }
}

TEST(SrcSetTest, ScoresWidthsAndDensitiesOnOneScale) {
    struct Case {
        std::string text;
        std::vector<srcSetCandidate> want;
    };
    for (const Case& c : std::vector<Case>{
             {"a.png 480w, b.png 2x, c.png 1.5X, d.png",
              {{"a.png", 480}, {"b.png", 2000}, {"c.png", 1500}, {"d.png", 1}}},
             {"a.png 0w, b.png -2x, c.png 12.5w, d.png abcx, e.png 100W",
              {{"a.png", 1}, {"b.png", 1}, {"c.png", 1}, {"d.png", 1}, {"e.png", 100}}},
             {"a.png 1e30x", {{"a.png", int64_t{9'000'000'000'000'000'000}}}},
             {"  a.png ,  , b.png 10w extra 20w", {{"a.png", 1}, {"b.png", 20}}},
             {" \t ", {}},
         }) {
        EXPECT_EQ(parseSrcSet(c.text), c.want) << c.text;
    }
}

TEST(SrcSetTest, PicksTheSmallestCandidateThatReachesTheWidth) {
    struct Case {
        std::string text;
        int64_t width;
        std::string want;
    };
    const std::string widths = "s.jpg 480w, m.jpg 800w, l.jpg 1200w";
    for (const Case& c : std::vector<Case>{
             {widths, 700, "m.jpg"},
             {widths, 800, "m.jpg"},
             {widths, 1300, "l.jpg"},
             {widths, 0, "s.jpg"},
             {"one.jpg 1x, two.jpg 2x", 1000, "one.jpg"},
             {"one.jpg 1x, two.jpg 2x", 1001, "two.jpg"},
             {"first.jpg 500w, second.jpg 500w", 100, "first.jpg"},
             {"first.jpg 500w, second.jpg 500w", 900, "first.jpg"},
             {"data:image/png;base64,AA,BB 1x", 10, "data:image/png;base64,AA,BB"},
             {"", 10, ""},
         }) {
        EXPECT_EQ(pickFromSrcSet(c.text, c.width), c.want) << c.text << " at " << c.width;
    }
}

TEST(ImageSrcTest, ChoosesBetweenSourcesLazyAttributesAndPictureElements) {
    struct Case {
        std::string html;
        int64_t width;
        std::string want;
    };
    for (
        const Case& c : std::vector<Case>{
            {R"x(<img src=" photo.jpg ">)x", 100, "photo.jpg"},
            {R"x(<img src="img/spacer.gif" data-src="photo.jpg">)x", 100, "photo.jpg"},
            {R"x(<img src="img/spacer.gif">)x", 100, "img/spacer.gif"},
            {R"x(<img src="data:image/gif;base64,R0lG" data-original="o.jpg">)x", 100, "o.jpg"},
            {R"x(<img src="a.jpg" srcset="s.jpg 100w, l.jpg 900w">)x", 500, "l.jpg"},
            {R"x(<img src="lazy-load.png" data-srcset="s.jpg 100w, l.jpg 900w">)x", 50, "s.jpg"},
            {R"x(<img src="blank.png" data-original-set="x.jpg 2x">)x", 50, "x.jpg"},
            {R"x(<picture><source media="(min-width: 9999px)" srcset="p.webp 300w"><source src="q.jpg"><img src="placeholder.png"></picture>)x",
             200, "p.webp"},
            {R"x(<picture><source type="x"><source src=" q.jpg "><img></picture>)x", 200, "q.jpg"},
            {R"x(<picture><img src="own.jpg"><source src="q.jpg"></picture>)x", 200, "own.jpg"},
            {R"x(<div><source src="q.jpg"><img src="Placeholder.svg"></div>)x", 200,
             "Placeholder.svg"},
            {R"x(<img>)x", 200, ""},
        }) {
        html::NodePtr root = html::Parse(c.html);
        html::Node* img = html::findFirst(*root, "img");
        ASSERT_NE(img, nullptr) << c.html;
        // The parent lookup the layout hands over, by a walk of the little tree.
        ParentFn parentOf = [&](const html::Node& n) -> const html::Node* {
            std::vector<const html::Node*> stack{root.get()};
            while (!stack.empty()) {
                const html::Node* p = stack.back();
                stack.pop_back();
                for (const html::NodePtr& child : p->Children) {
                    if (child.get() == &n) return p;
                    stack.push_back(child.get());
                }
            }
            return nullptr;
        };
        EXPECT_EQ(imageSrc(img, c.width, parentOf), c.want) << c.html;
    }
    EXPECT_EQ(imageSrc(nullptr, 10, {}), "");
    html::NodePtr root = html::Parse(R"(<picture><source src="q.jpg"><img></picture>)");
    EXPECT_EQ(imageSrc(html::findFirst(*root, "img"), 10, {}), "");
}

}  // namespace
}  // namespace zelko::layout
