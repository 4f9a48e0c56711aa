// URL normalising, the local-host test and RFC 3986 reference resolution.

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/fmt.h"
#include "base/http.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "web/fetch/fetch.h"
#include "web/fetch/internal/internal.h"

namespace zelko::fetch {

namespace internal {

namespace {

// "host:port" or "[host]:port" split; none when there is no port to split off.
std::optional<std::string_view> hostOfHostPort(std::string_view s) {
    // Brackets are dropped from the result: "[::1]:443" gives "::1". A bare "[::1]" has no port
    // and gives none, so the caller still has to strip its brackets.
    if (!s.empty() && s.front() == '[') {
        const size_t close = s.find(']');
        if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') {
            return std::nullopt;
        }
        return s.substr(1, close - 1);
    }
    const size_t colon = s.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view host = s.substr(0, colon);
    // A second colon means an IPv6 address without brackets, whose last group must not be taken
    // for a port: "::1" gives none.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
    return host;
}

// Takes the bytes in network order, as inet_pton writes them. The mask 0xf0 covers 172.16 to
// 172.31: 31 & 0xf0 is 16, while 32 & 0xf0 is 32 and 15 & 0xf0 is 0.
bool localV4(const uint8_t a[4]) {
    return a[0] == 127 || a[0] == 10 || (a[0] == 172 && (a[1] & 0xf0) == 16) ||
           (a[0] == 192 && a[1] == 168) || (a[0] == 169 && a[1] == 254);
}

bool endsWith(std::string_view s, std::string_view suffix) {
    // The length is compared first, since the subtraction would wrap around for a string shorter
    // than the suffix.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool isHex(char c) {
    // The cast matters: the character functions are undefined for negative values, which a plain
    // char above 0x7f can have.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

// Judges by the text alone and looks up no name. It strips the port and brackets, then tries IPv4,
// IPv6 and finally the name rules, so "nas.LAN:5000" is tested as "nas.lan". An empty host counts
// as local, having no dot.
bool isLocalHost(std::string_view raw) {
    // `host` is a view into this string, so it has to live as long as the view is used.
    const std::string lower = base::strings::ToLowerASCII(raw);
    std::string_view host = lower;
    if (auto h = hostOfHostPort(host)) host = *h;
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
    // inet_pton needs a terminating NUL, which a view does not promise.
    const std::string text(host);
    uint8_t addr[16];
    if (inet_pton(AF_INET, text.c_str(), addr) == 1) return localV4(addr);
    if (inet_pton(AF_INET6, text.c_str(), addr) == 1) {
        static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(addr, kMapped, 12) == 0) return localV4(addr + 12);
        static constexpr uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (std::memcmp(addr, kLoopback, 16) == 0) return true;
        if ((addr[0] & 0xfe) == 0xfc) return true;           // fc00::/7
        // Each IPv6 address has its answer by here. Were one to fall through, the rule below would
        // call it local for having no dot.
        return addr[0] == 0xfe && (addr[1] & 0xc0) == 0x80;  // fe80::/10
    }
    return host == "localhost" || host.find('.') == std::string_view::npos ||
           endsWith(host, ".local") || endsWith(host, ".lan");
}

// Text with "://" anywhere, even in the query, is returned unchanged; the rest gets http for a
// local host and https otherwise.
std::string normalizeURL(std::string_view raw) {
    if (raw.find("://") != std::string_view::npos) return std::string(raw);
    // The port may stay on, as isLocalHost removes it. With no delimiter the whole text is the
    // host.
    const std::string_view host = raw.substr(0, raw.find_first_of("/?#"));
    return (isLocalHost(host) ? "http://" : "https://") + std::string(raw);
}

std::string canonicalKey(std::string_view key) {
    // What is not a valid header name, such as "bad key" or an empty string, is kept byte for
    // byte.
    if (!base::http::IsToken(key)) return std::string(key);
    std::string out(key);
    bool upper = true;
    for (char& c : out) {
        c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                  : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The next letter is raised only after a hyphen: "USER-AGENT" becomes "User-Agent".
        upper = c == '-';
    }
    return out;
}

// Cuts the parts off in a fixed order: scheme, fragment, query, authority, and what is left is the
// path. Percent escapes are checked but not decoded. An absent part stays unset, which differs
// from a present but empty one.
base::Result<URIRef> parseURIRef(std::string_view s) {
    auto bad = [&](std::string_view why) {
        return base::Error::New(base::Sprintf("fetch: bad url %q: %s", s, why),
                                base::ErrorCode::InvalidArgument);
    };
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return bad("control character");
        // The length test comes first, so an escape cut off at the end, as in "a%4", is refused
        // without reading past the string.
        if (c == '%' && (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))) {
            return bad("bad percent escape");
        }
    }
    URIRef u;
    std::string_view rest = s;
    // A scheme is letters, digits, "+", "-" and "." before the first ":", ahead of any "/?#".
    const size_t colon = rest.find(':');
    // With no delimiter the search gives npos, and any colon lies before that. In "a/b:c" the
    // slash comes first, so the colon belongs to the path.
    if (colon != std::string_view::npos && colon < rest.find_first_of("/?#")) {
        const std::string_view scheme = rest.substr(0, colon);
        if (scheme.empty()) return bad("missing scheme");
        const bool valid = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                           std::all_of(scheme.begin(), scheme.end(), [](char c) {
                               return std::isalnum(static_cast<unsigned char>(c)) || c == '+' ||
                                      c == '-' || c == '.';
                           });
        if (!valid) return bad("first path segment cannot contain a colon");
        u.scheme = base::strings::ToLowerASCII(scheme);
        rest.remove_prefix(colon + 1);
    }
    // The fragment goes before the query because it may contain "?" itself: "g#s?x" has the
    // fragment "s?x" and no query.
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
        u.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const size_t q = rest.find('?'); q != std::string_view::npos) {
        u.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // User information ends at the last "@". Without one, npos + 1 wraps to 0 and the whole
        // authority is the host and port.
        std::string_view hostport = authority.substr(authority.rfind('@') + 1);
        std::string_view port;
        // Handled apart so that colons inside an IPv6 address are not taken for the start of a
        // port.
        if (!hostport.empty() && hostport.front() == '[') {
            const size_t close = hostport.find(']');
            if (close == std::string_view::npos) return bad("missing ']' in host");
            std::string_view after = hostport.substr(close + 1);
            if (!after.empty() && after.front() != ':') return bad("junk after ']'");
            if (!after.empty()) port = after.substr(1);
        } else if (const size_t c = hostport.rfind(':'); c != std::string_view::npos) {
            port = hostport.substr(c + 1);
        }
        // An empty port passes, as in "a:"; the numeric range is not checked here.
        if (!std::all_of(port.begin(), port.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            return bad("invalid port");
        }
        for (char c : hostport) {
            if (c == ' ') return bad("blank in host");
        }
        // Host names compare without case; the rest of the authority keeps its bytes.
        const size_t at = authority.size() - hostport.size();
        u.authority = std::string(authority.substr(0, at)) + base::strings::ToLowerASCII(hostport);
    }
    u.path = std::string(rest);
    return u;
}

// Eats `in` from the front and moves whole segments, each with its leading slash, to `out`. For
// "/b/c/../g" the output grows to "/b/c", drops back to "/b" at "/../", and ends as "/b/g".
std::string removeDotSegments(std::string_view in) {
    std::string out;
    while (!in.empty()) {
        if (in.substr(0, 3) == "../") {
            in.remove_prefix(3);
        } else if (in.substr(0, 2) == "./") {
            in.remove_prefix(2);
        } else if (in.substr(0, 3) == "/./") {
            // Takes only "/." so that the second slash stays to open the next segment.
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.substr(0, 4) == "/../" || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            // Removes the last segment written. At the root there is nothing left to remove, so
            // surplus ".." segments vanish.
            const size_t last = out.rfind('/');
            out.resize(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // Searching from 1 skips the segment's own leading slash, so each pass takes at least
            // one character and the loop ends.
            const size_t next = in.find('/', 1);
            const std::string_view seg = in.substr(0, next);
            out += seg;
            in.remove_prefix(seg.size());
        }
    }
    return out;
}

// Tests whether a part is set, not whether it is empty, so the "?" of an empty query survives.
std::string recompose(const URIRef& u) {
    std::string out;
    if (u.scheme) out += *u.scheme + ":";
    if (u.authority) out += "//" + *u.authority;
    out += u.path;
    if (u.query) out += "?" + *u.query;
    if (u.fragment) out += "#" + *u.fragment;
    return out;
}

namespace {

std::string merge(const URIRef& base, std::string_view refPath) {
    if (base.authority && base.path.empty()) return "/" + std::string(refPath);
    const size_t slash = base.path.rfind('/');
    if (slash == std::string::npos) return std::string(refPath);
    // Replaces everything after the last slash: "/b/c/d;p" with "g" gives "/b/c/g".
    return base.path.substr(0, slash + 1) + std::string(refPath);
}

}  // namespace

}  // namespace internal

// Never fails: if either argument does not parse, the reference comes back as given, with its
// surrounding blanks. Otherwise the reference's first present part decides how much is taken from
// the base.
std::string Resolve(std::string_view base, std::string_view ref) {
    using internal::URIRef;
    auto b = internal::parseURIRef(base);
    if (!b.ok()) return std::string(ref);
    auto r = internal::parseURIRef(base::strconv::TrimSpace(ref));
    if (!r.ok()) return std::string(ref);
    const URIRef& B = *b;
    const URIRef& R = *r;
    URIRef t;
    if (R.scheme) {
        t.scheme = R.scheme;
        t.authority = R.authority;
        t.path = internal::removeDotSegments(R.path);
        t.query = R.query;
    } else {
        if (R.authority) {
            t.authority = R.authority;
            t.path = internal::removeDotSegments(R.path);
            t.query = R.query;
        } else {
            // A reference such as "#s" or "?y" stays on the base's document. The base's query is
            // kept only if the reference has none, and an empty "?" counts as having one.
            if (R.path.empty()) {
                t.path = B.path;
                t.query = R.query ? R.query : B.query;
            } else {
                if (R.path.front() == '/') {
                    t.path = internal::removeDotSegments(R.path);
                } else {
                    t.path = internal::removeDotSegments(internal::merge(B, R.path));
                }
                t.query = R.query;
            }
            t.authority = B.authority;
        }
        t.scheme = B.scheme;
    }
    // The fragment comes from the reference alone; the base's is dropped in each case.
    t.fragment = R.fragment;
    return internal::recompose(t);
}

}  // namespace zelko::fetch
