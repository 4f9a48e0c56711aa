// The sessionless operations and the request loop that the session shares: redirects,
// cookies on every hop, the local-host guard and the body limits.

#include "web/fetch/fetch.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

#include "base/fmt.h"
#include "base/strings.h"
#include "base/time.h"
#include "web/fetch/internal/cookies.h"
#include "web/fetch/internal/internal.h"

namespace zelko::fetch {

namespace internal {

// What a remote page may not reach: local hosts, and the unspecified addresses, which
// connect to this machine.
bool offLimits(std::string_view host) {
    if (isLocalHost(host)) return true;
    std::string text(host);
    // inet_pton accepts no brackets, so an IPv6 host written the way a URL holds it, such as
    // "[::]", is reduced to "::" before it is parsed.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    unsigned char addr[16];
    if (inet_pton(AF_INET, text.c_str(), addr) == 1) return addr[0] == 0;
    static constexpr unsigned char kZero[16] = {};
    // A host name parses as neither family and gives false here. Names are judged later by
    // address, when send hands this same function to the client as its address filter.
    return inet_pton(AF_INET6, text.c_str(), addr) == 1 && std::memcmp(addr, kZero, 16) == 0;
}

// Whether requests on behalf of `origin` must stay off local hosts.
bool guardsLocal(const Origin& origin) {
    if (origin.page.empty()) return false;
    auto page = base::http::ParseURL(normalizeURL(origin.page));
    // A page whose address does not even parse is not trusted with local hosts.
    return !page.ok() || !isLocalHost(page->host);
}

bool crossesOrigin(const Origin& origin, std::string_view url) {
    if (origin.credentials != Credentials::SameOrigin || origin.page.empty()) return false;
    const std::string page = OriginOf(normalizeURL(origin.page));
    // An opaque origin is equal to none, not even another opaque one.
    return page == "null" || OriginOf(url) != page;
}

namespace {

// CertError::ToError writes this prefix and AsCertError looks for it at the start of the text,
// then cuts the host and reason out of what follows, so a change here changes both directions.
constexpr std::string_view kCertPrefix = "certificate error for ";

// Other 3xx statuses, 304 among them, are not followed: send returns them as ordinary responses
// even when they carry a Location.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Only http and https leave this package; the guard keeps a remote page off local hosts.
base::Result<base::http::URL> checkTarget(const std::string& url, bool guardLocal) {
    auto ref = parseURIRef(url);
    if (ref.ok() && ref->scheme && *ref->scheme != "http" && *ref->scheme != "https") {
        return base::Error::New(
            base::Sprintf("fetch: %q: only http and https URLs are fetched", url),
            base::ErrorCode::InvalidArgument);
    }
    auto parsed = TRY(base::http::ParseURL(url));
    if (guardLocal && offLimits(parsed.host)) {
        return base::Error::New(
            base::Sprintf("fetch: %q: a local address is not reachable from this page", url),
            base::ErrorCode::PermissionDenied);
    }
    return parsed;
}

// Fields that share a name, in whatever case, are gathered under one canonical key with their
// values in arrival order, so two Set-Cookie fields become one entry with two values.
std::shared_ptr<const HeaderMap> headerOf(const base::http::Headers& fields) {
    auto header = std::make_shared<HeaderMap>();
    for (const auto& [name, value] : fields) (*header)[canonicalKey(name)].push_back(value);
    return header;
}

std::string upperASCII(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which bytes above 0x7F have where char is signed.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

void dropHeader(base::http::Headers& headers, std::string_view name) {
    std::erase_if(headers,
                  [&](const auto& h) { return base::strings::EqualFoldASCII(h.first, name); });
}

}  // namespace

// Makes the check that send makes on its first hop, with the same errors, but opens no connection.
base::Result<void> admit(const std::string& url, const Origin& origin) {
    TRY(checkTarget(url, guardsLocal(origin)));
    return {};
}

// Leaves exactly one field of this name: each existing one goes, in any case, and the new one is
// added at the end.
void setHeader(base::http::Headers& headers, std::string_view name, std::string value) {
    dropHeader(headers, name);
    headers.emplace_back(std::string(name), std::move(value));
}

// Each turn of the loop checks req.url, sends a copy of `req` with the fields for that hop added,
// and then either returns the answer or rewrites `req` for the next address. The loop has no
// condition of its own; it ends only through a return, or a TRY that fails.
base::Result<Exchange> send(base::http::Request req, const Client& client) {
    // One deadline covers the whole chain. With 20 s in all, a first hop that takes 15 s leaves
    // the second 5 s.
    const base::MonoTime deadline = base::MonoNow() + client.timeout;
    const bool guardLocal = guardsLocal(client.origin);
    // Once a hop leaves the page's origin, the rest of the exchange is another site's: the
    // session's cookies neither go with it nor are taken from it.
    bool crossed = false;
    for (int hop = 0;; ++hop) {
        // Checked on every hop, so a redirect to another scheme or to a local host fails just as a
        // first URL would.
        const base::http::URL target = TRY(checkTarget(req.url, guardLocal));
        // Origin and Cookie fields are put on this copy and not on `req`. Otherwise the jar's
        // cookies of one hop would stay in the header and be joined by those of the next.
        base::http::Request sent = req;
        // This is set once and not cleared: a chain that goes from the page's site to another and
        // back again stays crossed.
        if (!crossed && crossesOrigin(client.origin, req.url)) crossed = true;
        if (crossed) setHeader(sent.headers, "Origin", OriginOf(normalizeURL(client.origin.page)));
        Jar* const jar = crossed ? nullptr : client.jar;
        // The jar's cookies for this hop join whatever Cookie header the caller gave.
        if (jar != nullptr) {
            std::string cookies = jar->Cookies(target);
            auto given = std::find_if(sent.headers.begin(), sent.headers.end(), [](const auto& h) {
                return base::strings::EqualFoldASCII(h.first, "Cookie");
            });
            if (!cookies.empty() && given != sent.headers.end()) {
                // The jar's cookies are appended to the caller's field instead of forming a second
                // one, which keeps the request at one Cookie header.
                given->second += "; " + cookies;
            } else if (!cookies.empty()) {
                sent.headers.emplace_back("Cookie", std::move(cookies));
            }
        }
        const auto left = std::chrono::duration_cast<base::Duration>(deadline - base::MonoNow());
        // With no time left the hop is not sent. The message gives the whole budget, not the
        // remainder.
        if (left <= base::Duration::zero()) {
            return base::Error::New(
                base::Sprintf("fetch: %s: timed out after %v", req.url, client.timeout),
                base::ErrorCode::Timeout);
        }
        base::http::ClientOptions options;
        options.timeout = left;
        options.maxBodyBytes = client.limit;
        // A body over the limit is cut and still counts as an answer. Media depends on this, since
        // it recognises an oversized file by the length it gets back.
        options.overLimit = base::http::OverLimit::Truncate;
        options.caPem = client.caPem;
        // A name that resolves to a local address is as local as the address itself.
        if (guardLocal) options.allowAddress = [](std::string_view a) { return !offLimits(a); };
        auto resp = TRY(base::http::Client(options).Do(sent));
        // Cookies are stored before the redirect is looked at, so one set by a 302 is already in
        // the jar when the next hop asks for its own. They are filed under this hop's URL.
        if (jar != nullptr) {
            std::vector<std::string> setCookies;
            for (const auto& [name, value] : resp.headers) {
                if (base::strings::EqualFoldASCII(name, "Set-Cookie")) setCookies.push_back(value);
            }
            jar->SetCookies(target, setCookies);
        }
        const std::string location = resp.Header("Location");
        // A redirect status without a Location leads nowhere, so it is returned as the final
        // answer.
        if (!isRedirect(resp.status) || location.empty()) {
            Exchange ex;
            ex.finalURL = req.url;
            ex.secure = target.scheme == "https";
            ex.crossOrigin = crossed;
            // The header map is built before `resp` is moved from on the next line; the two cannot
            // change places.
            ex.header = headerOf(resp.headers);
            ex.resp = std::move(resp);
            return ex;
        }
        // Tested only after an answer that redirects again, so the request at hop kMaxRedirects
        // may still succeed. With a limit of 10, eleven requests can be sent and the eleventh
        // redirect is the error.
        if (hop == kMaxRedirects) {
            return base::Error::New(
                base::Sprintf("fetch: %s: stopped after %d redirects", req.url, kMaxRedirects),
                base::ErrorCode::OutOfRange);
        }
        // A relative Location is resolved against the address of this hop, not the one first asked
        // for.
        const std::string next = Resolve(req.url, location);
        const bool post = req.method == "POST";
        // After a 303 every method but HEAD becomes GET; after a 301 or 302 only POST does, so a
        // PUT answered with 302 is repeated as a PUT with its body. 307 and 308 change nothing.
        if (resp.status == 303 ? req.method != "HEAD"
                               : (resp.status == 301 || resp.status == 302) && post) {
            req.method = "GET";
            req.body.clear();
            // These two describe the body that was just dropped, so they must go with it.
            dropHeader(req.headers, "Content-Type");
            dropHeader(req.headers, "Content-Length");
        }
        // Credentials stay with the host they were given for.
        auto nextURL = base::http::ParseURL(next);
        // It is removed from `req` itself, so it stays away even if a later hop returns to the
        // first host.
        if (!nextURL.ok() || nextURL->host != target.host) dropHeader(req.headers, "Authorization");
        req.url = next;
    }
}

base::http::Request doRequest(std::string_view method, std::string url,
                              const std::map<std::string, std::string>& headers,
                              std::string_view body) {
    base::http::Request req;
    req.method = method.empty() ? std::string("GET") : upperASCII(method);
    req.url = std::move(url);
    req.body = std::string(body);
    // The default goes in before the caller's headers so that theirs can replace it. Keys that
    // differ only in case also replace each other: of "X-A" and "x-a" the second in map order,
    // "x-a", is what remains.
    setHeader(req.headers, "User-Agent", kCurlAgent);
    for (const auto& [name, value] : headers) setHeader(req.headers, canonicalKey(name), value);
    if (!body.empty()) {
        const bool typed = std::any_of(req.headers.begin(), req.headers.end(), [](const auto& h) {
            return base::strings::EqualFoldASCII(h.first, "Content-Type");
        });
        if (!typed) req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    }
    return req;
}

// Copies the body and shares the header map, leaving `ex` as it was. Callers with a large body
// move it out first.
Response responseOf(const Exchange& ex) {
    Response r;
    r.Status = ex.resp.status;
    r.StatusText = base::Sprintf("%d %s", ex.resp.status, ex.resp.reason);
    r.Header = ex.header;
    r.Body = ex.resp.body;
    r.FinalURL = ex.finalURL;
    r.Secure = ex.secure;
    r.TLSVersion = ex.resp.tlsVersion;
    r.Truncated = ex.resp.truncated;
    r.CrossOrigin = ex.crossOrigin;
    return r;
}

Response takeResponse(Exchange&& ex) {
    // Taken out before the call so that responseOf copies an empty string and not a body of
    // several megabytes.
    std::string body = std::move(ex.resp.body);
    Response r = responseOf(ex);
    r.Body = std::move(body);
    return r;
}

std::string hostOf(std::string_view url) {
    auto parsed = base::http::ParseURL(url);
    return parsed.ok() ? parsed->host : std::string();
}

base::Result<Fetched> fetchWith(std::string_view url, const Client& client) {
    base::http::Request req;
    req.url = normalizeURL(url);
    req.headers.emplace_back("User-Agent", kVorunAgent);
    auto ex = TRY(send(std::move(req), client));
    // A failed read discards what had arrived. A body cut at the limit is no such failure and is
    // returned.
    if (ex.resp.bodyError) return *ex.resp.bodyError;
    return Fetched{std::move(ex.finalURL), std::move(ex.resp.body)};
}

base::Result<Response> doWith(std::string_view method, std::string_view url,
                              const std::map<std::string, std::string>& headers,
                              std::string_view body, const Client& client) {
    base::http::Request req = doRequest(method, normalizeURL(url), headers, body);
    // Must be read before `req` is moved into send; it is needed only to name the host in a
    // certificate error.
    const std::string host = hostOf(req.url);
    auto ex = send(std::move(req), client);
    if (!ex.ok()) {
        if (auto cert = classifyCertError(host, ex.error())) return cert->ToError();
        return std::move(ex).error();
    }
    // A body cut part-way is what was read: Do reports nothing for it.
    return takeResponse(std::move(*ex));
}

// The first kind that matches gives the wording. A failure with no wording here, such as a plain
// ErrCertInvalid, keeps its own message.
std::string certReason(const base::Error* err) {
    if (err == nullptr) return "could not be verified";
    if (err->Is(base::http::ErrCertNotAuthorized())) {
        return "signed by a certificate not authorized for it";
    }
    if (err->Is(base::http::ErrCertExpired())) return "expired or not yet valid";
    if (err->Is(base::http::ErrCertUnknownAuthority())) return "issued by an untrusted authority";
    if (err->Is(base::http::ErrCertHostMismatch())) return "does not match this site's name";
    return err->Message();
}

std::optional<CertError> classifyCertError(std::string_view host, const base::Error& err) {
    const bool cert =
        err.Is(base::http::ErrCertNotAuthorized()) || err.Is(base::http::ErrCertExpired()) ||
        err.Is(base::http::ErrCertUnknownAuthority()) ||
        err.Is(base::http::ErrCertHostMismatch()) || err.Is(base::http::ErrCertInvalid());
    if (!cert) return std::nullopt;
    // The failure itself is kept beside the text, so that ToError can make it the cause and
    // AsCertError can classify it again.
    return CertError{std::string(host), certReason(&err), err};
}

}  // namespace internal

std::string OriginOf(std::string_view url) {
    auto parsed = base::http::ParseURL(url);
    if (!parsed.ok()) return "null";
    const std::string host = base::strings::ToLowerASCII(parsed->host);
    std::string out =
        parsed->scheme + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
    const uint16_t standard = parsed->scheme == "https" ? 443 : 80;
    if (parsed->port != standard) out += ":" + std::to_string(parsed->port);
    return out;
}

std::string Response::Get(std::string_view name) const {
    if (Header == nullptr) return {};
    // The map is keyed by canonical names, so the name asked for has to be put in the same form or
    // "content-type" would find nothing.
    auto it = Header->find(internal::canonicalKey(name));
    if (it == Header->end() || it->second.empty()) return {};
    return it->second.front();
}

base::Error CertError::ToError() const {
    return base::Error::WithCause(std::string(internal::kCertPrefix) + Host + ": " + Reason, Err);
}

// Undoes ToError. Both the prefix and a cause that is a certificate failure are required, so text
// that merely looks right is not enough.
std::optional<CertError> AsCertError(const base::Error& err) {
    const std::string& text = err.Message();
    if (err.Cause() == nullptr || text.rfind(internal::kCertPrefix, 0) != 0) return std::nullopt;
    const base::Error& cause = *err.Cause();
    // The host is left empty because this call only tells whether the cause qualifies; the real
    // host and reason are cut from the text below.
    auto cert = internal::classifyCertError("", cause);
    if (!cert) return std::nullopt;
    const std::string_view rest = std::string_view(text).substr(internal::kCertPrefix.size());
    // The first ": " ends the host, and a later one stays in the reason. An IPv6 host such as
    // "::1" survives, as its colons are not followed by a space.
    const size_t sep = rest.find(": ");
    if (sep == std::string_view::npos) return std::nullopt;
    return CertError{std::string(rest.substr(0, sep)), std::string(rest.substr(sep + 2)), cause};
}

const base::Error& ErrMediaTooLarge() {
    // Built on the first call, which C++ makes safe between threads, and the same object from then
    // on.
    static const base::Error err = base::Error::New(
        base::Sprintf("media exceeds the %d MB fetch budget", kMediaLimit / 1048576),
        base::ErrorCode::OutOfRange);
    return err;
}

base::Result<Fetched> Fetch(std::string_view url, const Origin& origin) {
    // The null pointer is the cookie jar: without a session, none are sent or kept.
    return internal::fetchWith(
        url,
        internal::Client{std::chrono::seconds(20), internal::kFetchLimit, nullptr, origin, {}});
}

base::Result<Response> Do(std::string_view method, std::string_view url,
                          const std::map<std::string, std::string>& headers, std::string_view body,
                          const Origin& origin) {
    return internal::doWith(
        method, url, headers, body,
        internal::Client{std::chrono::seconds(20), internal::kDoLimit, nullptr, origin, {}});
}

MediaResult Media(std::string_view url, const Origin& origin) {
    MediaResult out;
    base::http::Request req;
    req.url = internal::normalizeURL(url);
    req.headers.emplace_back("User-Agent", internal::kPlayerAgent);
    // Kept because `req` is moved from below; the status error names this address, not the one a
    // redirect led to.
    const std::string normalized = req.url;
    // One byte over the budget tells a file of exactly the budget from a longer one.
    internal::Client client{
        std::chrono::seconds(60), static_cast<size_t>(kMediaLimit) + 1, nullptr, origin, {}};
    auto ex = internal::send(std::move(req), client);
    if (!ex.ok()) {
        out.err = std::move(ex).error();
        return out;
    }
    // Moved out before responseOf, which would otherwise copy up to 64 MiB.
    out.data = std::move(ex->resp.body);
    const Response resp = internal::responseOf(*ex);
    out.contentType = resp.Get("Content-Type");
    // The status is judged before a failed read, and the body of an error page is dropped, since
    // it is not the media asked for.
    if (resp.Status < 200 || resp.Status > 299) {
        out.err = base::Error::New(base::Sprintf("%s: %s", normalized, resp.StatusText),
                                   base::ErrorCode::Unavailable);
        out.data.clear();
        return out;
    }
    if (ex->resp.bodyError) {
        out.err = *ex->resp.bodyError;
        return out;
    }
    // At 67108865 bytes the file is over and is cut back to 67108864; at exactly 67108864 it
    // passes.
    if (out.data.size() > static_cast<size_t>(kMediaLimit)) {
        out.data.resize(static_cast<size_t>(kMediaLimit));
        out.err = ErrMediaTooLarge();
    }
    return out;
}

// Only asks `taken` and reserves nothing; it may be called up to 1000 times, for the name itself
// and 999 numbered ones.
std::string NumberedName(const std::string& name,
                         const std::function<bool(const std::string&)>& taken) {
    // The most numbered names tried before giving up for want of a free one.
    constexpr int kMaxNumberedNames = 999;
    if (!taken(name)) return name;
    // Only the last dot starts the extension: "a.tar.gz" becomes "a.tar (1).gz".
    const size_t dot = name.rfind('.');
    const bool hasExt = dot != std::string::npos && dot > 0;
    const std::string stem = hasExt ? name.substr(0, dot) : name;
    const std::string ext = hasExt ? name.substr(dot) : std::string();
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
        if (!taken(candidate)) return candidate;
    }
    return std::string();
}

}  // namespace zelko::fetch
