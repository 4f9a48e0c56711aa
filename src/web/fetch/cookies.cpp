// The session's cookie store.

#include "web/fetch/internal/cookies.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "base/strconv.h"
#include "base/strings.h"

namespace zelko::fetch::internal {

namespace {

// Used as an expiry that has passed at any clock reading, which turns a Max-Age of zero or less
// into a delete.
constexpr int64_t kEarliest = std::numeric_limits<int64_t>::min();
constexpr int64_t kLatest = std::numeric_limits<int64_t>::max();

// The colon (0x3a) is left out so that "07:28:00" stays one token, while the hyphen counts, so
// "21-Oct-15" splits into three.
bool isDelimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) ||
           (c >= 0x5b && c <= 0x60) || (c >= 0x7b && c <= 0x7e);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads 1 to `most` digits at the start of `s`, and tells whether more than digits follow.
bool leadingDigits(std::string_view s, size_t least, size_t most, int& value,
                   std::string_view& rest) {
    size_t n = 0;
    value = 0;
    while (n < s.size() && n < most && isDigit(s[n])) value = value * 10 + (s[n++] - '0');
    // A run longer than `most` fails instead of being cut: "2015" is no two-digit day and stays
    // available as the year. Other text after the digits is allowed and goes to `rest`. `value`
    // may have been changed even when the result is false.
    if (n < least || (n < s.size() && isDigit(s[n]))) return false;
    rest = s.substr(n);
    return true;
}

bool isIP(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool domainMatch(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    return host.size() > domain.size() &&
           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.' && !isIP(host);
}

bool pathMatch(std::string_view requestPath, std::string_view cookiePath) {
    if (requestPath == cookiePath) return true;
    if (requestPath.substr(0, cookiePath.size()) != cookiePath) return false;
    // cookiePath must not be empty for back(); setOneLocked stores paths that start with "/". The
    // index is in range because an equal path has returned above and a longer cookie path has
    // failed the prefix test. "/docs" thus covers "/docs/a" but not "/docsy".
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// The result points into url.target, so the URL must outlive it.
std::string_view requestPath(const base::http::URL& url) {
    return std::string_view(url.target).substr(0, url.target.find('?'));
}

// Drops the last segment and its slash: "/a/b/c" gives "/a/b", and "/a" gives "/".
std::string defaultPath(std::string_view path) {
    if (path.empty() || path.front() != '/') return "/";
    const size_t last = path.rfind('/');
    if (last == 0) return "/";
    return std::string(path.substr(0, last));
}

bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so that a leap day falls at the end of its year; January and
    // February belong to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 shifts the count to 1970. For
    // 1970-01-01, era 4 gives 584388 and doe is 135080, which add up to 719468 and so give 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

// Each token fills the first field still open that it fits, tried as time, day, month, year, so
// the fields may come in varying order. Tokens that fit nothing, such as "Wed" or "GMT", are
// skipped. In "21-Oct-15" the 21 becomes the day, and 15 can then only be the year.
std::optional<int64_t> parseCookieDate(std::string_view text) {
    static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
        const size_t start = i;
        while (i < text.size() && !isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
        const std::string_view token = text.substr(start, i - start);
        if (token.empty()) continue;
        std::string_view rest;
        if (!haveTime) {
            int h, m, s;
            std::string_view r1, r2;
            if (leadingDigits(token, 1, 2, h, r1) && !r1.empty() && r1[0] == ':' &&
                leadingDigits(r1.substr(1), 1, 2, m, r2) && !r2.empty() && r2[0] == ':' &&
                leadingDigits(r2.substr(1), 1, 2, s, rest)) {
                haveTime = true;
                hour = h, minute = m, second = s;
                continue;
            }
        }
        // A failed try can leave digits in `day`, as "2015" leaves 20, which is why haveDay and
        // not the number says whether it was read.
        if (!haveDay && leadingDigits(token, 1, 2, day, rest)) {
            haveDay = true;
            continue;
        }
        if (!haveMonth && token.size() >= 3) {
            const std::string abbrev = base::strings::ToLowerASCII(token.substr(0, 3));
            const auto it = std::find(std::begin(kMonths), std::end(kMonths), abbrev);
            if (it != std::end(kMonths)) {
                haveMonth = true;
                month = static_cast<int>(it - std::begin(kMonths)) + 1;
                continue;
            }
        }
        if (!haveYear && leadingDigits(token, 2, 4, year, rest)) {
            haveYear = true;
            continue;
        }
    }
    if (!haveTime || !haveDay || !haveMonth || !haveYear) return std::nullopt;
    // Two-digit years map to 1970 through 2069: 94 becomes 1994 and 15 becomes 2015. The 1601
    // limit below then rejects three-digit years.
    if (year >= 70 && year <= 99) year += 1900;
    if (year >= 0 && year <= 69) year += 2000;
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60 + second;
}

// One clock reading serves the whole batch, and the lock is held throughout, so no reader sees
// half a response. Lines apply in order, and a later one may replace or delete an earlier one.
void Jar::SetCookies(const base::http::URL& url, const std::vector<std::string>& lines) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
    base::MutexLock lock(mu_);
    for (const auto& line : lines) setOneLocked(url, line, now);
}

// The caller must hold mu_. The cookie is built up completely before cookies_ is touched, so a
// refused line leaves the store as it was.
void Jar::setOneLocked(const base::http::URL& url, std::string_view line, int64_t now) {
    const size_t semi = line.find(';');
    const std::string_view pair = line.substr(0, semi);
    const size_t eq = pair.find('=');
    // The pair was cut at the first ";", so an "=" inside an attribute cannot make up for one
    // missing here.
    if (eq == std::string_view::npos) return;
    Cookie c;
    c.name = std::string(base::strconv::TrimSpace(pair.substr(0, eq)));
    c.value = std::string(base::strconv::TrimSpace(pair.substr(eq + 1)));
    if (c.name.empty() || hasControl(c.name) || hasControl(c.value)) return;

    // Kept apart until all attributes are read, because Max-Age beats Expires in whichever order
    // they come. A repeated attribute with a usable value replaces the earlier one.
    std::optional<int64_t> maxAge, expires;
    std::optional<std::string> domain, path;
    std::string_view attrs = semi == std::string_view::npos ? "" : line.substr(semi + 1);
    while (!attrs.empty()) {
        const size_t next = attrs.find(';');
        const std::string_view av = attrs.substr(0, next);
        attrs = next == std::string_view::npos ? "" : attrs.substr(next + 1);
        const size_t aeq = av.find('=');
        const std::string name =
            base::strings::ToLowerASCII(base::strconv::TrimSpace(av.substr(0, aeq)));
        const std::string_view value =
            aeq == std::string_view::npos ? "" : base::strconv::TrimSpace(av.substr(aeq + 1));
        if (name == "expires") {
            if (auto t = parseCookieDate(value)) expires = t;
        } else if (name == "max-age") {
            const bool digits = !value.empty() && (isDigit(value[0]) || value[0] == '-') &&
                                std::all_of(value.begin() + 1, value.end(), isDigit);
            // A value such as "12x" is ignored, which leaves the cookie without this limit instead
            // of dropping it.
            if (!digits) continue;
            const auto delta = base::strconv::ParseInt(value, 10, 64);
            // The text has passed the digit test, so a number that does not fit in 64 bits is
            // capped according to its sign.
            const int64_t d = delta.ok() ? *delta : (value[0] == '-' ? kEarliest : kLatest);
            if (d <= 0) {
                maxAge = kEarliest;
            } else {
                // Comparing against the room left avoids overflow in now + d. With now at
                // 1700000000, a Max-Age of 3600 gives 1700003600.
                maxAge = d > kLatest - now ? kLatest : now + d;
            }
        } else if (name == "domain") {
            if (value.empty()) continue;
            std::string_view v = value;
            if (v.front() == '.') v.remove_prefix(1);
            domain = base::strings::ToLowerASCII(v);
        } else if (name == "path") {
            path = value.empty() || value.front() != '/' ? defaultPath(requestPath(url))
                                                         : std::string(value);
        } else if (name == "secure") {
            c.secure = true;
        }
    }
    if (maxAge) {
        c.persistent = true;
        c.expires = *maxAge;
    } else if (expires) {
        c.persistent = true;
        c.expires = *expires;
    }

    const std::string host = base::strings::ToLowerASCII(url.host);
    c.domain = host;
    // A Domain equal to the host skips the checks, so a dotless host such as "intranet" or an
    // address may name itself.
    if (domain && !domain->empty() && *domain != host) {
        // Without a public-suffix list, a bare top-level name is taken as one; an address
        // has no parent domain at all.
        if (isIP(host) || domain->find('.') == std::string::npos || !domainMatch(host, *domain)) {
            return;
        }
        c.domain = *domain;
        c.hostOnly = false;
    }
    c.path = path ? *path : defaultPath(requestPath(url));

    // Name, domain and path together identify a cookie; the same name under another path is a
    // separate entry.
    auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& o) {
        return o.name == c.name && o.domain == c.domain && o.path == c.path;
    });
    // An expired cookie is never stored; it serves to delete the one it matches.
    if (c.persistent && c.expires <= now) {
        if (same != cookies_.end()) cookies_.erase(same);
        return;
    }
    if (same != cookies_.end()) {
        // Keeping the old number keeps the cookie's place among those with equally long paths in
        // Cookies.
        c.created = same->created;
        *same = std::move(c);
        return;
    }
    c.created = nextCreated_++;
    cookies_.push_back(std::move(c));
}

// Builds the Cookie header value for a request, empty if nothing applies. It also removes expired
// cookies, so it changes the store and needs the lock.
std::string Jar::Cookies(const base::http::URL& url) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
    const std::string host = base::strings::ToLowerASCII(url.host);
    const std::string_view path = requestPath(url);
    base::MutexLock lock(mu_);
    // Must come before the pointers below are gathered, since erasing moves elements. Session
    // cookies have no expiry and are not touched.
    std::erase_if(cookies_, [&](const Cookie& c) { return c.persistent && c.expires <= now; });
    // Points into cookies_, so it is valid only while the lock is held and the vector stays
    // unchanged.
    std::vector<const Cookie*> chosen;
    for (const auto& c : cookies_) {
        if (c.hostOnly ? host != c.domain : !domainMatch(host, c.domain)) continue;
        if (!pathMatch(path, c.path)) continue;
        if (c.secure && url.scheme != "https") continue;
        chosen.push_back(&c);
    }
    // Longer paths come first, then older cookies: "/docs/" goes before "/docs", and that before
    // "/".
    std::stable_sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        return a->created < b->created;
    });
    std::string out;
    for (const Cookie* c : chosen) {
        if (!out.empty()) out += "; ";
        out += c->name + "=" + c->value;
    }
    return out;
}

}  // namespace zelko::fetch::internal
