#pragma once

// What a browsing context keeps between requests: a cookie jar and an in-memory HTTP cache.
// Nothing of it reaches the disk. Safe for use from several threads at once.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "web/fetch/fetch.h"

namespace zelko::fetch {

namespace internal {
class Jar;
struct Client;
struct Exchange;
}  // namespace internal

class Session {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    ~Session();

    // A GET through the cache and the jar: a fresh entry is served from memory, a stale one
    // revalidated; 20 s, the body cut at 4 MiB. Errors as Fetch's; nothing is stored then.
    base::Result<Fetched> Fetch(std::string_view url, const Origin& origin = {});
    // As the package's Do, with the jar; a GET goes through the cache (8 MiB), any other
    // method past it.
    base::Result<Response> Do(std::string_view method, std::string_view url,
                              const std::map<std::string, std::string>& headers,
                              std::string_view body, const Origin& origin = {});

  private:
    friend std::unique_ptr<Session> NewSession();
    friend struct SessionTesting;

    // One stored response with what freshness and revalidation need.
    struct cacheEntry {
        // Status, status text, header (shared with every Response made from it), body,
        // final URL, whether it came over TLS and the TLS version.
        Response stored;
        std::chrono::system_clock::time_point storedAt;
        std::chrono::nanoseconds maxAge{0};
        bool hasMaxAge = false;
        bool noCache = false;
        std::string etag;
        std::string lastMod;

        bool fresh(std::chrono::system_clock::time_point now) const;
        Response response() const { return stored; }
    };

    explicit Session(Clock clock);
    internal::Client client(const Origin& origin, size_t limit) const;
    void setConditionalHeaders(std::vector<std::pair<std::string, std::string>>& headers,
                               const std::string& url) EXCLUDES(mu_);
    std::optional<Response> cachedFresh(const std::string& url) EXCLUDES(mu_);
    std::optional<Response> revalidated(const std::string& url) EXCLUDES(mu_);
    // Whether the entry for `url` came from another origin than the page of `origin`, for an
    // origin whose cookies stay with it: such an entry is not served to it.
    bool cachedFromElsewhere(const std::string& url, const Origin& origin) EXCLUDES(mu_);
    void cacheStore(const std::string& url, const internal::Exchange& ex) EXCLUDES(mu_);

    const Clock clock_;
    const std::unique_ptr<internal::Jar> jar_;
    // For tests: trust in place of the built-in roots.
    std::string caPem_;
    base::Mutex mu_;
    std::unique_ptr<std::map<std::string, cacheEntry>> cache_ GUARDED_BY(mu_);
};

// A session with an empty jar and no cache.
std::unique_ptr<Session> NewSession();

}  // namespace zelko::fetch
