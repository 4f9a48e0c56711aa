#pragma once

// The web engine's one road to the network: page, style-sheet, image and media downloads and
// general requests over http and https, URL resolution, and the conversion of pages to UTF-8.
// Every call builds its own request and client; any call may run on any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "graphics/image/image.h"

namespace zelko::fetch {

// A response header: canonical key ("Content-Type") to its values in arrival order.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

// The result of a general request.
struct Response {
    int Status = 0;
    std::string StatusText;  // "200 OK"
    // Shared with the cache entry it may have come from: never changed once made.
    std::shared_ptr<const HeaderMap> Header;
    std::string Body;
    std::string FinalURL;
    bool Secure = false;
    uint16_t TLSVersion = 0;
    // The body was cut at the operation's limit or by a failed read.
    bool Truncated = false;
    // For an origin with Credentials::SameOrigin: the request, or one of its redirects, went
    // to another origin than the page's. It went without the session's cookies, and the page
    // may read the answer only when the answer allows it (Access-Control-Allow-Origin).
    bool CrossOrigin = false;

    // The first value under `name` (any case), or empty.
    std::string Get(std::string_view name) const;
};

// A certificate failure, as Do reports it: the error's text is "certificate error for " +
// Host + ": " + Reason, and its cause is the client's failure.
struct CertError {
    std::string Host;
    std::string Reason;
    base::Error Err;

    base::Error ToError() const;
};
// The certificate failure that `err` is, or none.
std::optional<CertError> AsCertError(const base::Error& err);

// The sentinel under a media download over its budget ("media exceeds the 64 MB fetch
// budget").
const base::Error& ErrMediaTooLarge();
inline constexpr int64_t kMediaLimit = int64_t{64} << 20;

// Which requests made for a page carry the session's cookies.
enum class Credentials {
    Always,      // every request: the page's own loads (pictures, style sheets, media)
    SameOrigin,  // only those to the page's origin: what the page's scripts ask for
};

// Who asks. A page that is not itself on a local host (loopback, private, link-local or a
// local name) may not reach one, on redirects either: such a request fails with
// PermissionDenied before anything is sent. Empty means the user asked, and anything goes.
struct Origin {
    std::string page;
    Credentials credentials = Credentials::Always;
};

// The origin of an address as pages name it: "scheme://host", with ":port" when it is not
// the scheme's own and the host in lower case ("http://example.com:8080"); "null" for an
// address that is not http or https or does not parse, an origin equal to no other.
std::string OriginOf(std::string_view url);

// What Fetch gives: the URL after redirects and the body, whatever the status.
struct Fetched {
    std::string finalURL;
    std::string body;
};

// A style sheet or poster: GET with a 20 s limit, the body cut at 4 MiB. Errors: the
// client's, unchanged (a bad URL, another scheme, no connection, a time-out, too many
// redirects, a certificate failure, a body read failure).
base::Result<Fetched> Fetch(std::string_view url, const Origin& origin = {});

// One request without cookies or cache: the method upper-cased ("" is GET), User-Agent
// "Zelko-curl/1.0" unless a caller header replaces it, the form content type for a body
// without one, 20 s, the body cut at 8 MiB (a failure part-way keeps what came). A
// certificate failure comes back as a CertError (see AsCertError); a method that is not a
// token, or a header holding CR, LF or NUL, is refused before anything is sent.
base::Result<Response> Do(std::string_view method, std::string_view url,
                          const std::map<std::string, std::string>& headers, std::string_view body,
                          const Origin& origin = {});

// `ref` (trimmed) resolved against `base`; `ref` unchanged when either does not parse.
std::string Resolve(std::string_view base, std::string_view ref);

// A picture from the network or a data: URI, premultiplied with its origin at (0, 0): 8 s,
// at most 3 MiB fed to the decoder, the status not looked at. A picture of more than
// `maxPixels` pixels is refused, before it is decoded when its header tells (the error of
// image::Decode).
base::Result<image::RGBA> FetchImage(std::string_view url, const Origin& origin = {},
                                     int64_t maxPixels = image::kMaxPixels);

// What Media gives: the bytes and the content type, with an error beside them when the
// bytes are partial (`err` wraps ErrMediaTooLarge() for a body over `kMediaLimit`, then
// `data` holds its first kMediaLimit bytes).
struct MediaResult {
    std::string data;
    std::string contentType;
    std::optional<base::Error> err;
};
// A media file: 60 s, a status of 200 to 299 only ("<url>: <status text>" otherwise).
MediaResult Media(std::string_view url, const Origin& origin = {});

// The name to save a download under beside files that are never replaced: `name` when
// `taken` says it is free, else the first free "stem (N).ext" for N up to 999 ("report.pdf"
// gives "report (1).pdf"; a name without a dot, or whose only dot leads, as ".profile", is
// numbered at its end); "" when none is free.
std::string NumberedName(const std::string& name,
                         const std::function<bool(const std::string&)>& taken);

// The body as UTF-8, by the content type's charset, else the page's meta charset, else as
// UTF-8 when it is valid and Windows-1252 when not.
std::string DecodeHTML(std::string_view body, std::string_view contentType);

}  // namespace zelko::fetch
