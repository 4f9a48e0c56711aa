// The page's picture cache and the choice of an img element's source.
//
// Lock: the cache's mu_ only; loaders run without it.

#include "web/layout/imagecache.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "base/strconv.h"
#include "base/strings.h"
#include "base/unicode.h"

namespace zelko::layout {

// The state is held by a shared pointer because the worker keeps a share of its own and may
// outlive the cache.
ImageCache::ImageCache(bool sync, fetch::Origin origin, Loader fetchFn)
    : st_(std::make_shared<state>(sync, std::move(origin), std::move(fetchFn))) {}

// Loads run one at a time on a background worker. A picture not loaded yet comes back as null, and
// the dirty flag tells when another layout is worthwhile.
std::shared_ptr<ImageCache> ImageCache::NewAsync(fetch::Origin origin, Loader fetchFn) {
    return std::shared_ptr<ImageCache>(
        new ImageCache(false, std::move(origin), std::move(fetchFn)));
}

// Loads run on the calling thread, so the result is final when the call returns.
std::shared_ptr<ImageCache> ImageCache::NewSync(fetch::Origin origin, Loader fetchFn) {
    return std::shared_ptr<ImageCache>(new ImageCache(true, std::move(origin), std::move(fetchFn)));
}

ImageCache::~ImageCache() {
    base::Task worker;
    {
        base::MutexLock lock(st_->mu);
        // With the queue empty the worker stops after the load it is busy with.
        st_->queue.clear();
        worker = std::move(st_->task);
    }
    // Done outside the lock, which the worker still needs to store its last result and to see that
    // the queue is empty.
    base::Retire(std::move(worker));
}

// The call's own loader goes first, then the cache's, then the network. Only the network loader is
// given the pixel limit. It copies the origin, so it does not depend on the state staying alive.
Loader ImageCache::state::loaderOr(const Loader& fn, int64_t maxPixels) const {
    if (fn) return fn;
    if (fetchFn) return fetchFn;
    return [o = origin, maxPixels](const std::string& url) {
        return fetch::FetchImage(url, o, maxPixels);
    };
}

// The caller holds mu. A null picture is stored like any other, so a failed address is not tried
// again by this cache.
Picture ImageCache::state::storeLocked(const std::string& url, Picture got) {
    if (auto it = done.find(url); it != done.end()) return it->second;
    // Loads run side by side on a synchronous cache: the room is what is left now.
    if (got) {
        const auto bytes = static_cast<int64_t>(got->pix.size());
        // Subtracting from the budget avoids a sum that could overflow. A picture that fills the
        // room exactly is kept; a larger one is recorded as null.
        if (bytes > kPictureBudget - kept) {
            got = nullptr;
        } else {
            kept += bytes;
        }
    }
    return done.emplace(url, std::move(got)).first->second;
}

// An error result and an exception both end as null, and so does running out of memory while the
// picture is moved into its shared holder.
Picture fetchOrNil(const Loader& fn, const std::string& url) {
    try {
        auto got = fn(url);
        if (!got.ok()) return nullptr;
        return std::make_shared<const image::RGBA>(std::move(*got));
    } catch (...) {
        // A decoder that throws on hostile bytes costs this picture only.
        return nullptr;
    }
}

// A null result means that the load failed or, on an asynchronous cache, that it may still be
// waiting. The lock is never held during a load, so other threads can go on using the cache.
Picture ImageCache::loadWith(const std::string& url, Loader fn) {
    state& st = *st_;
    if (st.sync) {
        int64_t pixelsLeft = 0;
        {
            base::MutexLock lock(st.mu);
            if (auto it = st.done.find(url); it != st.done.end()) return it->second;
            pixelsLeft = st.pixelsLeftLocked();
        }
        Picture got = fetchOrNil(st.loaderOr(fn, pixelsLeft), url);
        base::MutexLock lock(st.mu);
        // A load on another thread may have finished first; the first stored wins.
        return st.storeLocked(url, std::move(got));
    }
    base::Task finished;
    {
        base::MutexLock lock(st.mu);
        if (auto it = st.done.find(url); it != st.done.end()) return it->second;
        // An address already waiting is not queued twice, and the loader passed with the repeated
        // request is dropped.
        if (st.queued.contains(url)) return nullptr;
        st.queued.insert(url);
        st.queue.push_back(pendingLoad{url, std::move(fn)});
        if (st.worker) return nullptr;
        // The worker captures the state and not the cache; holding the cache would keep its
        // destructor from running.
        auto started =
            base::Task::Start("imagecache", [shared = st_](base::CancelToken&) { drain(shared); });
        if (!started.ok()) {
            // No worker: the queue waits for the next request that can start one.
            return nullptr;
        }
        st.worker = true;
        // The old handle is swapped out under the lock but joined after it is released, so other
        // callers do not wait for the join.
        finished = std::exchange(st.task, std::move(*started));
    }
    // The worker held before has seen the empty queue and is returning.
    finished.Join();
    return nullptr;
}

// Takes one load under the lock, runs it without, and stores the result under the lock again, in
// the order of the requests.
void ImageCache::drain(const std::shared_ptr<state>& shared) {
    state& st = *shared;
    for (;;) {
        pendingLoad next;
        int64_t pixelsLeft = 0;
        {
            base::MutexLock lock(st.mu);
            if (st.queue.empty()) {
                // Cleared under the same lock that found the queue empty. A request therefore
                // either adds its load before this check or sees that it must start a new worker.
                st.worker = false;
                return;
            }
            next = std::move(st.queue.front());
            st.queue.pop_front();
            // Asked anew for each load, since pictures stored meanwhile may have used part of the
            // budget.
            pixelsLeft = st.pixelsLeftLocked();
        }
        Picture got = fetchOrNil(st.loaderOr(next.fn, pixelsLeft), next.url);
        base::MutexLock lock(st.mu);
        // These steps share one lock, so whoever sees the flag also finds the result, and no
        // request can find the address neither queued nor done. A failed load sets the flag too.
        st.storeLocked(next.url, std::move(got));
        st.queued.erase(next.url);
        st.dirty = true;
    }
}

bool ImageCache::Dirty() const {
    base::MutexLock lock(st_->mu);
    return st_->dirty;
}

// Reading and clearing are one step under the lock, so a load that ends just afterwards sets the
// flag again and is not lost.
bool ImageCache::TakeDirty() {
    base::MutexLock lock(st_->mu);
    return std::exchange(st_->dirty, false);
}

// Pages laid out without a cache pass null, which counts as never dirty.
bool Dirty(const ImageCache* c) {
    return c != nullptr && c->Dirty();
}
bool TakeDirty(ImageCache* c) {
    return c != nullptr && c->TakeDirty();
}

// The marks match anywhere in the address, so a real picture named lazy-cat.jpg is caught too.
// imageSrc still falls back to it when no other source turns up.
bool isPlaceholderSrc(std::string_view src) {
    const std::string s = base::strings::ToLowerASCII(src);
    if (s.starts_with("data:image/gif") || s.starts_with("data:image/svg")) return true;
    for (std::string_view mark : {"blank.", "spacer.", "placeholder", "lazy-"}) {
        if (s.find(mark) != std::string::npos) return true;
    }
    return false;
}

// A comma separates only outside parentheses and before white space, because addresses may contain
// commas: "a,b.jpg 1x, c.jpg 2x" gives two pieces. The pieces keep their outer spaces.
std::vector<std::string> splitSrcSet(std::string_view text) {
    std::vector<std::string> pieces;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (c == '(') {
            depth++;
        } else if (c == ')') {
            // A stray closing parenthesis must not take the depth below zero, or later commas
            // would no longer separate.
            depth = std::max(0, depth - 1);
        } else if (c == ',' && depth == 0 && i + 1 < text.size() &&
                   (text[i + 1] == ' ' || text[i + 1] == '\t' || text[i + 1] == '\n')) {
            pieces.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

namespace {

// The score of a width or density descriptor; 1 for anything else.
int64_t descriptorScore(std::string_view word) {
    const std::string d = base::strings::ToLowerASCII(word);
    if (d.empty()) return 1;
    const std::string_view num = std::string_view(d).substr(0, d.size() - 1);
    if (d.back() == 'w') {
        // The number before the w is the score, so 640w scores 640, while 1.5x scores 1500 below.
        auto n = base::strconv::ParseInt(num);
        return n.ok() && *n > 0 ? *n : 1;
    }
    if (d.back() == 'x') {
        auto f = base::strconv::ParseFloat(num);
        if (!f.ok() || !(*f > 0)) return 1;
        // Densities compete with widths on one scale; a huge one saturates.
        const double scaled = std::trunc(*f * 1000);
        // Tested before the cast, which would be undefined for a value outside the integer's
        // range; infinity ends here too.
        if (scaled >= 9e18) return int64_t{9'000'000'000'000'000'000};
        return std::max<int64_t>(1, static_cast<int64_t>(scaled));
    }
    return 1;
}

}  // namespace

std::vector<srcSetCandidate> parseSrcSet(std::string_view text) {
    std::vector<srcSetCandidate> out;
    text = base::unicode::TrimSpace(text);
    if (text.empty()) return out;
    for (const std::string& piece : splitSrcSet(text)) {
        const std::vector<std::string> words = base::strconv::Fields(piece);
        // Two separators in a row leave a blank piece, which names no picture.
        if (words.empty()) continue;
        srcSetCandidate c{words.front(), 1};
        // Only the last word is read as the descriptor; an address standing alone keeps the score
        // 1.
        if (words.size() >= 2) c.width = descriptorScore(words.back());
        out.push_back(std::move(c));
    }
    return out;
}

// With 320w, 640w and 1280w, a width of 500 picks 640w and a width of 2000 picks 1280w, the
// largest there is. Of equal scores the first one listed wins.
std::string pickFromSrcSet(std::string_view text, int64_t width) {
    const std::vector<srcSetCandidate> all = parseSrcSet(text);
    if (all.empty()) return "";
    const int64_t target = std::max<int64_t>(width, 1);
    const srcSetCandidate* best = nullptr;  // smallest score at or above the target
    const srcSetCandidate* largest = nullptr;
    for (const srcSetCandidate& c : all) {
        if (c.width >= target && (best == nullptr || c.width < best->width)) best = &c;
        if (largest == nullptr || c.width > largest->width) largest = &c;
    }
    return (best != nullptr ? best : largest)->url;
}

namespace {

std::string attr(const html::Node& el, const std::string& name) {
    auto it = el.Attrs.find(name);
    return it == el.Attrs.end() ? std::string() : it->second;
}

std::string trimmedAttr(const html::Node& el, const std::string& name) {
    return std::string(base::unicode::TrimSpace(attr(el, name)));
}

}  // namespace

// Tries the element's srcset, then a src that does not look like a placeholder, then the
// lazy-loading attributes, then the sources of an enclosing picture element. The first address
// found wins.
std::string imageSrc(const html::Node* el, int64_t width, const ParentFn& parentOf) {
    if (el == nullptr) return "";
    if (std::string s = pickFromSrcSet(attr(*el, "srcset"), width); !s.empty()) return s;
    const std::string src = trimmedAttr(*el, "src");
    if (!src.empty() && !isPlaceholderSrc(src)) return src;
    for (const std::string name :
         {"data-src", "data-original", "data-lazy-src", "data-srcset", "data-original-set"}) {
        const std::string v = trimmedAttr(*el, name);
        // Names ending in "set" hold a list of candidates, the others a single address.
        std::string s = name.ends_with("set") ? pickFromSrcSet(v, width) : v;
        if (!s.empty()) return s;
    }
    // Without a parent lookup the picture element's sources are not considered.
    if (parentOf) {
        const html::Node* parent = parentOf(*el);
        if (parent != nullptr && parent->Type == html::NodeType::Element &&
            parent->Tag == "picture") {
            for (const html::NodePtr& child : parent->Children) {
                if (child->Type != html::NodeType::Element || child->Tag != "source") continue;
                std::string s = pickFromSrcSet(attr(*child, "srcset"), width);
                if (s.empty()) s = trimmedAttr(*child, "src");
                if (!s.empty()) return s;
            }
        }
    }
    // Nothing better was found, so even a placeholder address is returned; it is empty if the
    // element has no src.
    return src;
}

}  // namespace zelko::layout
