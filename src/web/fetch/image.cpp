// Pictures from the network and from data: URIs.

#include <cctype>

#include "base/encoding.h"
#include "base/fmt.h"
#include "base/strings.h"
#include "graphics/image/registry.h"
#include "web/fetch/fetch.h"
#include "web/fetch/internal/internal.h"

namespace zelko::fetch {

namespace internal {

namespace {

// Gives the value of one hex digit, 0 to 15, or -1 for any other character. unescapePath relies on
// the negative result to turn down a bad escape before it shifts the digits together.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of a path segment: "+" stays "+".
base::Result<std::string> unescapePath(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must lie inside the view before they are read: a trailing "%4" fails the
        // length test, "%zz" the digit test.
        if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) {
            return base::Error::New(base::Sprintf("fetch: invalid URL escape %q",
                                                  s.substr(i, std::min<size_t>(3, s.size() - i))),
                                    base::ErrorCode::InvalidArgument);
        }
        // For "%2F" this is 2 << 4 | 15 = 47, the character "/". The step of two below skips the
        // digits, the loop's own step the percent sign.
        out += static_cast<char>(hexValue(s[i + 1]) << 4 | hexValue(s[i + 2]));
        i += 2;
    }
    return out;
}

}  // namespace

base::Result<image::RGBA> decodeToRGBA(std::string_view bytes, int64_t maxPixels) {
    // The registry's decoders already give premultiplied pictures at (0, 0).
    auto decoded = TRY(image::Decode(bytes, maxPixels));
    return std::move(decoded.img);
}

base::Result<image::RGBA> decodeDataURI(std::string_view uri, int64_t maxPixels) {
    const size_t comma = uri.find(',');
    if (comma == std::string_view::npos) {
        return base::Error::New("fetch: data URI has no comma", base::ErrorCode::InvalidArgument);
    }
    // The header runs from behind the five characters of "data:" to the first comma. The min keeps
    // its start from passing an earlier comma: in "a,b" both are 1 and the header is empty. Lower
    // case lets ";BASE64" match below.
    const std::string header = base::strings::ToLowerASCII(
        uri.substr(std::min<size_t>(5, comma), comma - std::min<size_t>(5, comma)));
    const std::string_view payload = uri.substr(comma + 1);
    std::string data;
    if (header.find(";base64") != std::string::npos) {
        // Whitespace goes first, so that base64 wrapped over several lines still decodes.
        std::string text;
        text.reserve(payload.size());
        for (char c : payload) {
            if (c != '\t' && c != '\n' && c != '\r' && c != ' ') text += c;
        }
        auto padded = base::Base64Decode(text);
        if (padded.ok()) {
            data = std::move(*padded);
        } else {
            // Text that fails as padded base64 gets a second try as unpadded; the error reported
            // is that of this try.
            data = TRY(base::Base64RawDecode(text));
        }
    } else {
        data = TRY(unescapePath(payload));
    }
    // The limit counts decoded bytes, so a base64 URI, with four characters for three bytes, may
    // itself be longer.
    if (data.size() > kImageLimit) {
        return base::Error::New("fetch: data URI too large", base::ErrorCode::OutOfRange);
    }
    return decodeToRGBA(data, maxPixels);
}

}  // namespace internal

base::Result<image::RGBA> FetchImage(std::string_view url, const Origin& origin,
                                     int64_t maxPixels) {
    // A data: URI is decoded before any request is built, so the origin plays no part in it.
    if (base::strings::ToLowerASCII(url.substr(0, 5)) == "data:") {
        return internal::decodeDataURI(url, maxPixels);
    }
    base::http::Request req;
    req.url = internal::normalizeURL(url);
    req.headers.emplace_back("User-Agent", internal::kVorunAgent);
    // The null jar means that no cookie is sent or kept; the origin goes along for the checks send
    // makes on every hop.
    internal::Client client{std::chrono::seconds(8), internal::kImageLimit, nullptr, origin, {}};
    auto ex = TRY(internal::send(std::move(req), client));
    // An image cut at the limit is handed on as it is: its decoder tells it is short.
    return internal::decodeToRGBA(ex.resp.body, maxPixels);
}

}  // namespace zelko::fetch
