// The web fetcher's text parsers over hostile pages and servers: addresses and references,
// Set-Cookie lines, cookie dates, Cache-Control, character sets and data: addresses. The
// first line is the base address, the second a reference or header value, the rest a body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "web/fetch/fetch.h"
#include "web/fetch/internal/cookies.h"
#include "web/fetch/internal/internal.h"

namespace {

std::string_view line(std::string_view& rest) {
    const size_t nl = rest.find('\n');
    std::string_view head = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fetch = zelko::fetch;
    namespace internal = zelko::fetch::internal;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view base = line(rest);
    const std::string_view ref = line(rest);

    (void)fetch::Resolve(base, ref);
    (void)internal::normalizeURL(base);
    (void)internal::isLocalHost(internal::hostOf(base));
    if (auto u = internal::parseURIRef(ref); u.ok()) {
        (void)internal::recompose(*u);
        (void)internal::removeDotSegments(u->path);
    }
    (void)internal::parseCookieDate(ref);
    (void)internal::parseCacheControl(ref);
    (void)fetch::DecodeHTML(rest, ref);
    if (ref.starts_with("data:")) (void)internal::decodeDataURI(ref);

    if (auto url = zelko::base::http::ParseURL(base); url.ok()) {
        internal::Jar jar;
        jar.SetCookies(*url, {std::string(ref), std::string(rest.substr(0, 4096))});
        (void)jar.Cookies(*url);
    }
    return 0;
}
