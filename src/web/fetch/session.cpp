// The session: the cookie jar on every exchange, and the cache in front of GETs.
//
// Locks: mu_ (the cache) and the jar's own lock are never held together, and neither is
// held during a network exchange.

#include "web/fetch/session.h"

#include <algorithm>
#include <limits>

#include "base/fmt.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "web/fetch/internal/cookies.h"
#include "web/fetch/internal/internal.h"

namespace zelko::fetch {

namespace internal {

// Walks the comma-separated pieces, trimmed and in lower case, and ignores those it does not know.
// "Max-Age=60, no-cache" sets maxAge to 60 s with hasMaxAge, then noCache.
CacheControl parseCacheControl(std::string_view value) {
    CacheControl cc;
    while (true) {
        const size_t comma = value.find(',');
        const std::string piece =
            base::strings::ToLowerASCII(base::strconv::TrimSpace(value.substr(0, comma)));
        if (piece == "no-store") {
            cc.noStore = true;
        } else if (piece == "no-cache") {
            cc.noCache = true;
        } else if (piece.rfind("max-age=", 0) == 0) {
            auto secs = base::strconv::ParseInt(std::string_view(piece).substr(8), 10, 64);
            // A count of seconds past what nanoseconds hold is taken as the longest age.
            constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000000000;
            // An age of 0 or one that does not parse leaves hasMaxAge false, so the entry is never
            // fresh. The cap is 9223372036 seconds; more would overflow a count in nanoseconds.
            if (secs.ok() && *secs > 0) {
                cc.hasMaxAge = true;
                cc.maxAge = std::chrono::seconds(std::min(*secs, kMaxSeconds));
            }
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return cc;
}

}  // namespace internal

// The jar gets the same clock, so cookie expiry and cache age move together under a test's clock.
// Members are initialised in the order of their declaration, so clock_ has to be declared before
// jar_.
Session::Session(Clock clock)
    : clock_(std::move(clock)), jar_(std::make_unique<internal::Jar>(clock_)) {}

// Defined here, where Jar is a complete type, as unique_ptr needs to delete it.
Session::~Session() = default;

std::unique_ptr<Session> NewSession() {
    return std::unique_ptr<Session>(new Session(std::chrono::system_clock::now));
}

bool Session::cacheEntry::fresh(std::chrono::system_clock::time_point now) const {
    // The bound is strict: with a maxAge of 60 s an entry is fresh at 59 s and stale at 60 s. With
    // no-cache it is never fresh and has to be revalidated each time.
    return hasMaxAge && !noCache && now - storedAt < maxAge;
}

internal::Client Session::client(const Origin& origin, size_t limit) const {
    // The jar is lent as a bare pointer, so the client must not outlive the session; origin and
    // trust store are copies.
    return internal::Client{std::chrono::seconds(20), limit, jar_.get(), origin, caPem_};
}

void Session::setConditionalHeaders(std::vector<std::pair<std::string, std::string>>& headers,
                                    const std::string& url) {
    base::MutexLock lock(mu_);
    if (!cache_) return;
    auto it = cache_->find(url);
    if (it == cache_->end()) return;
    // setHeader replaces a value the caller gave, so that a 304 answers for the cached entry and
    // not for some other copy.
    if (!it->second.etag.empty()) internal::setHeader(headers, "If-None-Match", it->second.etag);
    if (!it->second.lastMod.empty()) {
        internal::setHeader(headers, "If-Modified-Since", it->second.lastMod);
    }
}

std::optional<Response> Session::cachedFresh(const std::string& url) {
    // The clock is a callback, so it is called before mu_ is taken.
    const auto now = clock_();
    base::MutexLock lock(mu_);
    if (!cache_) return std::nullopt;
    auto it = cache_->find(url);
    if (it == cache_->end() || !it->second.fresh(now)) return std::nullopt;
    return it->second.response();
}

std::optional<Response> Session::revalidated(const std::string& url) {
    const auto now = clock_();
    base::MutexLock lock(mu_);
    if (!cache_) return std::nullopt;
    auto it = cache_->find(url);
    if (it == cache_->end()) return std::nullopt;
    // A 304 confirms the stored body, so its age starts again from now under the old maxAge. The
    // stored headers are left as they were.
    it->second.storedAt = now;
    return it->second.response();
}

bool Session::cachedFromElsewhere(const std::string& url, const Origin& origin) {
    base::MutexLock lock(mu_);
    if (!cache_) return false;
    auto it = cache_->find(url);
    // The key is the requested URL, but the entry may have come through a redirect. An address on
    // the page's own site can thus hold another site's answer, which only the final URL shows.
    return it != cache_->end() && internal::crossesOrigin(origin, it->second.stored.FinalURL);
}

void Session::cacheStore(const std::string& url, const internal::Exchange& ex) {
    // A body cut at the limit or by a failed read is not the resource: never kept.
    if (ex.resp.truncated) return;
    const auto cc = internal::parseCacheControl(ex.resp.Header("Cache-Control"));
    const std::string etag = ex.resp.Header("ETag");
    const std::string lastMod = ex.resp.Header("Last-Modified");
    // Without an age, no-cache or a validator the entry could be neither fresh nor revalidated, so
    // it is not kept. An ETag alone is enough: the entry is never fresh but can be confirmed by a
    // 304.
    if (cc.noStore || (!cc.hasMaxAge && !cc.noCache && etag.empty() && lastMod.empty())) return;
    cacheEntry e;
    // The exchange is copied, not moved from, because the callers still hand its body on after
    // storing it.
    e.stored = internal::responseOf(ex);
    e.storedAt = clock_();
    e.maxAge = cc.maxAge;
    e.hasMaxAge = cc.hasMaxAge;
    e.noCache = cc.noCache;
    e.etag = etag;
    e.lastMod = lastMod;
    // The entry is complete by now, so the lock covers only the insertion. The map is first made
    // here, which is why the lookups test cache_ for null.
    base::MutexLock lock(mu_);
    if (!cache_) cache_ = std::make_unique<std::map<std::string, cacheEntry>>();
    (*cache_)[url] = std::move(e);
}

base::Result<Fetched> Session::Fetch(std::string_view rawURL, const Origin& origin) {
    const std::string url = internal::normalizeURL(rawURL);
    // What a page may not fetch it may not read from the cache either.
    TRY(internal::admit(url, origin));
    // Fetch and Do share the entries under the normalised URL, so a GET by either can serve the
    // other.
    if (auto hit = cachedFresh(url)) return Fetched{hit->FinalURL, hit->Body};
    base::http::Request req;
    req.url = url;
    req.headers.emplace_back("User-Agent", internal::kVorunAgent);
    setConditionalHeaders(req.headers, url);
    auto ex = TRY(internal::send(std::move(req), client(origin, internal::kFetchLimit)));
    if (ex.resp.status == 304) {
        if (auto entry = revalidated(url)) return Fetched{entry->FinalURL, entry->Body};
    }
    // This comes before the store and the return, so a body whose read failed ends as an error and
    // not as a short page.
    if (ex.resp.bodyError) return *ex.resp.bodyError;
    cacheStore(url, ex);
    return Fetched{std::move(ex.finalURL), std::move(ex.resp.body)};
}

base::Result<Response> Session::Do(std::string_view method, std::string_view rawURL,
                                   const std::map<std::string, std::string>& headers,
                                   std::string_view body, const Origin& origin) {
    const std::string url = internal::normalizeURL(rawURL);
    // The cache holds what the session's cookies fetched: another site's page reads none of
    // it.
    if (!base::strings::EqualFoldASCII(method, "GET") || internal::crossesOrigin(origin, url) ||
        cachedFromElsewhere(url, origin)) {
        // This way goes round the cache altogether: nothing is looked up, no conditional header is
        // added and the answer is not stored.
        return internal::doWith(method, rawURL, headers, body, client(origin, internal::kDoLimit));
    }
    TRY(internal::admit(url, origin));
    if (auto hit = cachedFresh(url)) return std::move(*hit);
    base::http::Request req = internal::doRequest("GET", url, headers, "");
    // This must follow doRequest, which puts in the caller's headers, for the entry's validators
    // to replace them.
    setConditionalHeaders(req.headers, url);
    const std::string host = internal::hostOf(url);
    auto ex = internal::send(std::move(req), client(origin, internal::kDoLimit));
    // The error is taken apart here instead of by TRY, so that a certificate failure can be
    // returned in its own form, with the host that was requested; other errors pass unchanged.
    if (!ex.ok()) {
        if (auto cert = internal::classifyCertError(host, ex.error())) return cert->ToError();
        return std::move(ex).error();
    }
    if (ex->resp.status == 304) {
        if (auto entry = revalidated(url)) return std::move(*entry);
    }
    // Storing comes before the move below, which empties the exchange of its body.
    cacheStore(url, *ex);
    return internal::takeResponse(std::move(*ex));
}

}  // namespace zelko::fetch
