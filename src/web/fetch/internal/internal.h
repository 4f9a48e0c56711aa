#pragma once

// The pieces behind the fetch operations, shared by the session and open to tests.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/http.h"
#include "graphics/image/image.h"
#include "web/fetch/fetch.h"

namespace zelko::fetch::internal {

class Jar;

inline constexpr char kVorunAgent[] = "Zelko-Vorun/1.0";
inline constexpr char kCurlAgent[] = "Zelko-curl/1.0";
inline constexpr char kPlayerAgent[] = "Zelko-Player/1.0";
inline constexpr size_t kFetchLimit = 4 << 20;
inline constexpr size_t kDoLimit = 8 << 20;
inline constexpr size_t kImageLimit = 3 << 20;
inline constexpr int kMaxRedirects = 10;

// "http://" or "https://" before a URL without "://", by whether its host part is local.
std::string normalizeURL(std::string_view raw);
// Loopback, private or link-local addresses, and local names (dotless, "localhost",
// ".local", ".lan"); a port may follow.
bool isLocalHost(std::string_view host);
// What a remote page may not reach: local hosts, and the unspecified addresses, which
// connect to this machine.
bool offLimits(std::string_view host);
// Whether requests on behalf of `origin` must stay off local hosts: it names a page that is
// not itself local (or does not parse).
bool guardsLocal(const Origin& origin);
// Whether a request to `url` on behalf of `origin` crosses to another origin than the
// page's, for an origin whose cookies stay with it (Credentials::SameOrigin).
bool crossesOrigin(const Origin& origin, std::string_view url);
// "content-type" as "Content-Type"; a key that is not a token stays as it is.
std::string canonicalKey(std::string_view key);

// What the client of one operation is: its whole-exchange time-out, its body limit, and the
// jar that takes part in every hop (none for the sessionless operations).
struct Client {
    base::Duration timeout;
    size_t limit = 0;
    Jar* jar = nullptr;
    Origin origin;
    // For tests: the trust store in place of the built-in one.
    std::string caPem;
};

// The outcome of a request after redirects.
struct Exchange {
    base::http::Response resp;
    std::string finalURL;
    bool secure = false;
    // Some hop went to another origin than the page's (see Response::CrossOrigin).
    bool crossOrigin = false;
    std::shared_ptr<const HeaderMap> header;
};

// Sends `req` (its URL already normalised), following up to kMaxRedirects redirects over
// http and https only, with the jar's cookies on every hop, but for an origin whose cookies
// stay with it: from the first hop to another origin on, no cookie goes or is taken in, and
// the page's origin is sent as Origin. The body is read through the
// client's limit and marked truncated when cut.
base::Result<Exchange> send(base::http::Request req, const Client& client);

// Whether `url` may be fetched for `origin`: http or https, and off local hosts for a
// remote page. The request loop checks every hop; the session checks before its cache.
base::Result<void> admit(const std::string& url, const Origin& origin);

// Builds the request of Do: method, User-Agent, caller headers, form content type.
base::http::Request doRequest(std::string_view method, std::string url,
                              const std::map<std::string, std::string>& headers,
                              std::string_view body);
// Sets `name` in `headers`, replacing every earlier value under any case of the name.
void setHeader(base::http::Headers& headers, std::string_view name, std::string value);

base::Result<Fetched> fetchWith(std::string_view url, const Client& client);
base::Result<Response> doWith(std::string_view method, std::string_view url,
                              const std::map<std::string, std::string>& headers,
                              std::string_view body, const Client& client);
Response responseOf(const Exchange& ex);
// The same, the body moved out of the exchange.
Response takeResponse(Exchange&& ex);

std::optional<CertError> classifyCertError(std::string_view host, const base::Error& err);
std::string certReason(const base::Error* err);
// The host of a URL as requested, without port and brackets ("" when it does not parse).
std::string hostOf(std::string_view url);

// A picture of at most maxPixels pixels (the error of image::Decode otherwise).
base::Result<image::RGBA> decodeToRGBA(std::string_view bytes,
                                       int64_t maxPixels = image::kMaxPixels);
base::Result<image::RGBA> decodeDataURI(std::string_view uri,
                                        int64_t maxPixels = image::kMaxPixels);

std::string charsetOf(std::string_view contentType);
std::string metaCharset(std::string_view body);
std::string decode1252(std::string_view body);

// A URI reference split by RFC 3986's pattern; the flags say which parts were present.
struct URIRef {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};
// Fails on control characters, a bad percent escape, an empty scheme, a bad port or an
// unclosed IPv6 literal.
base::Result<URIRef> parseURIRef(std::string_view s);
std::string recompose(const URIRef& u);
std::string removeDotSegments(std::string_view path);

// The Cache-Control directives the cache acts on.
struct CacheControl {
    base::Duration maxAge{0};
    bool hasMaxAge = false;
    bool noStore = false;
    bool noCache = false;
};
CacheControl parseCacheControl(std::string_view value);

}  // namespace zelko::fetch::internal
