#pragma once

// The pictures of one page: whatever is already decoded is answered at once; the rest is
// loaded on the calling thread (a synchronous cache) or on one worker task per cache (an
// asynchronous one), which raises a flag when something arrived. Also the choice of the URL an
// img element stands for: srcset candidates, lazy-loading attributes, placeholder sources and
// the source children of a surrounding picture element.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sync.h"
#include "graphics/image/image.h"
#include "web/fetch/fetch.h"
#include "web/html/node.h"

namespace zelko::layout {

// A decoded picture, shared with every layout that shows it and never changed once stored.
using Picture = std::shared_ptr<const image::RGBA>;

// Turns a URL into a picture.
using Loader = std::function<base::Result<image::RGBA>(const std::string& url)>;

// The bytes of decoded pictures one cache keeps. A picture that would take the cache past it
// is stored as none, so it shows as a placeholder; the default loader is told the room left
// and refuses a larger picture from its header, before decoding it.
inline constexpr int64_t kPictureBudget = int64_t{256} << 20;

class ImageCache {
  public:
    // `origin` is the page the pictures are for: the default loader fetches on its behalf, so
    // a page that is not local cannot reach local hosts through its pictures. `fetchFn`
    // replaces that loader (tests).
    static std::shared_ptr<ImageCache> NewAsync(fetch::Origin origin = {}, Loader fetchFn = {});
    static std::shared_ptr<ImageCache> NewSync(fetch::Origin origin = {}, Loader fetchFn = {});

    // The picture for the URL (the key exactly as passed), or none: not loaded yet (an
    // asynchronous cache then queues it), or failed (never retried while the cache lives).
    // `fn`, when given, loads this URL instead of the cache's loader.
    Picture load(const std::string& url) { return loadWith(url, {}); }
    Picture loadWith(const std::string& url, Loader fn);

    // Whether a load finished since the last TakeDirty; TakeDirty also clears the flag.
    bool Dirty() const;
    bool TakeDirty();

    // Drops what is queued; the load in progress, if any, finishes on its own (within its
    // loader's time limit) and its worker is joined by the process's reaper, so dropping a
    // cache never waits for the network.
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

  private:
    struct pendingLoad {
        std::string url;
        Loader fn;
    };
    // What the worker shares with the cache; it may outlive the cache by one load.
    struct state {
        state(bool s, fetch::Origin o, Loader f)
            : sync(s), origin(std::move(o)), fetchFn(std::move(f)) {}
        const bool sync;
        const fetch::Origin origin;
        const Loader fetchFn;
        // `fn`, else fetchFn, else the fetch of a picture of at most maxPixels pixels.
        Loader loaderOr(const Loader& fn, int64_t maxPixels) const;
        mutable base::Mutex mu;
        std::map<std::string, Picture> done GUARDED_BY(mu);
        int64_t kept GUARDED_BY(mu) = 0;  // bytes of the pictures in done
        // The most pixels a picture loaded now may have.
        int64_t pixelsLeftLocked() const REQUIRES(mu) { return (kPictureBudget - kept) / 4; }
        // Stores a finished load, none when it does not fit the budget; a URL stored before
        // keeps its first entry, which is returned.
        Picture storeLocked(const std::string& url, Picture got) REQUIRES(mu);
        std::set<std::string> queued GUARDED_BY(mu);
        std::deque<pendingLoad> queue GUARDED_BY(mu);
        bool worker GUARDED_BY(mu) = false;
        bool dirty GUARDED_BY(mu) = false;
        // The worker, or the last one, which has returned or is about to.
        base::Task task GUARDED_BY(mu);
    };
    ImageCache(bool sync, fetch::Origin origin, Loader fetchFn);
    static void drain(const std::shared_ptr<state>& st);

    const std::shared_ptr<state> st_;
};

// An asynchronous cache (the browser makes one per page) and a synchronous one.
inline std::shared_ptr<ImageCache> NewImageCache(fetch::Origin origin = {}) {
    return ImageCache::NewAsync(std::move(origin));
}
inline std::shared_ptr<ImageCache> newSyncImageCache(fetch::Origin origin = {}) {
    return ImageCache::NewSync(std::move(origin));
}

// Both false for a missing cache.
bool Dirty(const ImageCache* c);
bool TakeDirty(ImageCache* c);

// The lookup of a node's parent, for the picture element around an img.
using ParentFn = std::function<const html::Node*(const html::Node&)>;

// The source URL text chosen for an image element laid out `width` pixels wide; it may be
// empty or relative.
std::string imageSrc(const html::Node* el, int64_t width, const ParentFn& parentOf);

// Internal steps, exposed for tests.
Picture fetchOrNil(const Loader& fn, const std::string& url);
bool isPlaceholderSrc(std::string_view src);
struct srcSetCandidate {
    std::string url;
    int64_t width = 1;
    bool operator==(const srcSetCandidate&) const = default;
};
std::vector<std::string> splitSrcSet(std::string_view text);
std::vector<srcSetCandidate> parseSrcSet(std::string_view text);
std::string pickFromSrcSet(std::string_view text, int64_t width);

}  // namespace zelko::layout
