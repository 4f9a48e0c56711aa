/*
 * Serves a directory over HTTP, either from the file tree reached through a Caller or from the
 * real disk, and answers the service's operations. Handle picks the operation; a start binds the
 * listeners, whose handlers then share the root, the log and the counters with the operations.
 * Tree requests and simulated ones go through route, which builds a whole answer in memory, while
 * disk requests are sent from an open file by serveStatic and its helpers. Requests are entered
 * through record, which feeds the list in memory, the counter and the access log file.
 */
#include "core/svc/httpd/httpd.h"

// Lock order: startMu, then mu. Starts and stops run one at a time under startMu; mu guards
// the state and is never held while a server is closed, because the requests being served
// take it to record themselves.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "base/strings.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "core/svc/fshost/client.h"
#include "core/svc/http_server.h"

namespace zelko::svc {

using internal::HTTPExchange;

namespace {

constexpr size_t kLogMemory = 1000;
constexpr size_t kLogKeptAfterCut = 500;
constexpr int64_t kDefaultLogMax = int64_t{8} << 20;
constexpr int kDefaultLogKeep = 3;
// The time a stop gives to requests still being served, for both listeners together.
constexpr auto kStopGrace = std::chrono::seconds(5);
constexpr std::string_view kAcmePrefix = "/.well-known/acme-challenge/";

// A route's answer, the same for network and simulated requests.
struct answer {
    int status = 200;
    std::map<std::string, std::string> headers;
    std::string body;
};

answer makeAnswer(int status, std::string body, std::string_view type = "text/plain") {
    answer a;
    a.status = status;
    // The Connection header is seen only by simulated requests: serveTree leaves it out, because
    // the HTTP server decides how long a connection lives.
    a.headers = {
        {"Server", "Zelko/httpd"}, {"Connection", "close"}, {"Content-Type", std::string(type)}};
    a.body = std::move(body);
    return a;
}

// The methods that need settings.Writes. route asks this before it looks for a handler, so with
// writes off they get a 403 and not a 405.
bool isWrite(std::string_view method) {
    return method == "PUT" || method == "POST" || method == "DELETE";
}

std::string logTime(base::Time t) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const base::CivilTime c = base::Civil(t);
    // Months count from 1: January gives 12 % 12 = 0 and December 23 % 12 = 11, so the index stays
    // within the table.
    return base::Sprintf("%02d/%s/%04d:%02d:%02d:%02d", c.day, kMonths[(c.month + 11) % 12], c.year,
                         c.hour, c.minute, c.second);
}

// Control bytes and blanks as %XX, so one request is always one line of the log file.
std::string logField(std::string_view s) {
    std::string out;
    // Unsigned, because bytes of 0x80 and up, as in UTF-8 names, would otherwise be negative and
    // pass for control bytes. A path "a b" comes out as a%20b, while a percent sign already there
    // is left as it is.
    for (unsigned char c : s) {
        if (c <= 0x20 || c == 0x7f)
            out += base::Sprintf("%%%02X", int(c));
        else
            out += char(c);
    }
    return out;
}

std::string welcomePage(int64_t port) {
    return "<!DOCTYPE html>\n<html><head><title>Zelko</title></head>\n<body>\n<h1>Welcome to "
           "Zelko httpd</h1>\n<p>Server running on port " +
           std::to_string(port) +
           "</p>\n<hr>\n<p><em>Zelko/httpd \xe2\x80\x94 Zelko</em></p>\n</body></html>";
}

std::string uptimeText(base::Duration d) {
    // Rounded to the nearest second, with ties going to the even one: 1.5 s and 2.5 s both give 2
    // s.
    return base::FormatDuration(std::chrono::round<std::chrono::seconds>(d));
}

// Content types of disk mode beyond the file tree's, by lower-cased ending.
std::string_view diskContentType(std::string_view name) {
    // Lower-casing here serves the shared table as well, which compares by exact case: PHOTO.JPG
    // and NOTES.TXT both find their type. The result views a literal, so it outlives this string.
    const std::string lower = base::strings::ToLowerASCII(name);
    static const std::pair<std::string_view, std::string_view> kMore[] = {
        {".png", "image/png"},       {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},       {".ico", "image/x-icon"},      {".webp", "image/webp"},
        {".pdf", "application/pdf"}, {".wasm", "application/wasm"}, {".woff2", "font/woff2"},
        {".mp4", "video/mp4"},
    };
    for (const auto& [ending, type] : kMore)
        if (lower.ends_with(ending)) return type;
    return internal::GuessContentType(lower);
}

// The directory of the real disk read beneath `fd`, sorted, without hidden names.
std::vector<std::pair<std::string, bool>> readDir(int fd) {
    std::vector<std::pair<std::string, bool>> out;
    // closedir closes the descriptor it was given, so the stream gets a copy and the caller's fd
    // stays open. The two share one read position: a second listing through the same fd would
    // begin where this one ended.
    const int dupfd = ::dup(fd);
    if (dupfd < 0) return out;
    DIR* d = ::fdopendir(dupfd);
    // A failed fdopendir does not take over the copy, so it is closed here. The caller then shows
    // an empty listing.
    if (d == nullptr) {
        ::close(dupfd);
        return out;
    }
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // This leaves out "." and ".." as well.
        if (name.empty() || name[0] == '.') continue;
        struct stat st {};
        // Links are followed, so a link to a directory counts as one. A name that cannot be
        // examined, such as a broken link, is listed as a file.
        const bool dir = ::fstatat(fd, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
        out.emplace_back(name, dir);
    }
    ::closedir(d);
    // readdir promises no order. Pairs compare by name first, byte by byte, so upper case comes
    // before lower case.
    std::sort(out.begin(), out.end());
    return out;
}

// What a request served from the real disk gave: its status and the bytes of its body.
struct served {
    int status = 0;
    // For the log: the length the answer was meant to have, 0 for HEAD. A transfer that breaks off
    // is still entered with its full length.
    int64_t size = 0;
};

served respondText(HTTPExchange& ex, int status, std::string body,
                   base::http::Headers headers = {}) {
    headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    const int64_t size = ex.Request().method == "HEAD" ? 0 : int64_t(body.size());
    (void)ex.Respond(status, headers, body);
    return {status, size};
}

// The file `fd` (a regular file of `st`) with its type, conditional and range requests.
served serveFile(HTTPExchange& ex, int fd, const struct stat& st, std::string_view name) {
    const auto& req = ex.Request();
    const bool head = req.method == "HEAD";
    // Whole seconds only, since an HTTP date carries no fraction: the date a client sends back
    // then equals the file's, and the file counts as unchanged.
    const base::Time mtime = base::Time::Unix(st.st_mtim.tv_sec);
    base::http::Headers headers = {{"Content-Type", std::string(diskContentType(name))},
                                   {"Last-Modified", base::FormatHTTPDate(mtime)},
                                   {"Accept-Ranges", "bytes"}};
    // A date that does not parse is ignored and the file is sent. This comes before the range, so
    // an unchanged file gives 304 even when only a part was asked for.
    if (const std::string ims = req.Header("If-Modified-Since"); !ims.empty()) {
        if (auto t = base::ParseRFC1123(ims); t.ok() && mtime.Unix() <= t->Unix()) {
            (void)ex.Start(304, headers, 0);
            return {304, 0};
        }
    }
    int status = 200;
    int64_t offset = 0, length = st.st_size;
    if (const std::string range = req.Header("Range"); !range.empty()) {
        if (auto r = internal::ParseRange(range, st.st_size)) {
            // A negative first is ParseRange's mark for a range with no byte in the file. A header
            // it cannot use gives no value at all, and the whole file goes out with 200.
            if (r->first < 0) {
                headers.emplace_back("Content-Range", base::Sprintf("bytes */%d", st.st_size));
                return respondText(ex, 416, "416 range not satisfiable\n", headers);
            }
            status = 206;
            offset = r->first;
            // Both ends are inclusive: bytes=0-499 of a file of 1000 gives 499 - 0 + 1 = 500
            // bytes.
            length = r->last - r->first + 1;
            headers.emplace_back("Content-Range",
                                 base::Sprintf("bytes %d-%d/%d", r->first, r->last, st.st_size));
        }
    }
    // HEAD stops here, after a header that tells the same length a GET would get.
    if (!ex.Start(status, headers, length).ok() || head) return {status, 0};
    // The header has already promised `length` bytes, so no error page can follow it; cutting the
    // connection is what tells the client that the body is short.
    if (!ex.SendFile(fd, offset, length).ok()) ex.Abort();
    return {status, length};
}

served serveListing(HTTPExchange& ex, int fd) {
    std::string page =
        "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const auto& [name, dir] : readDir(fd)) {
        // With the slash the link leads straight to the directory, without the redirect that
        // serveStatic gives a directory path lacking it.
        const std::string shown = dir ? name + "/" : name;
        // The link is relative, which works because serveStatic lists a directory only under a
        // path ending in a slash. EscapePath writes a colon as %3A, so a name like a:b is not read
        // as a URL scheme.
        page += "<a href=\"" + internal::HTMLEscape(internal::EscapePath(shown)) + "\">" +
                internal::HTMLEscape(shown) + "</a>\n";
    }
    page += "</pre>\n";
    const int64_t size = ex.Request().method == "HEAD" ? 0 : int64_t(page.size());
    (void)ex.Respond(200, {{"Content-Type", "text/html; charset=utf-8"}}, page);
    return {200, size};
}

served redirectTo(HTTPExchange& ex, const std::string& location) {
    const std::string body =
        "<a href=\"" + internal::HTMLEscape(location) + "\">Moved Permanently</a>.\n";
    (void)ex.Respond(301, {{"Location", location}, {"Content-Type", "text/html; charset=utf-8"}},
                     body);
    return {301, ex.Request().method == "HEAD" ? 0 : int64_t(body.size())};
}

// The standard static-file handler over the real directory `root`: it never writes, and no
// path it opens leads out of the root.
served serveStatic(HTTPExchange& ex, const std::string& root) {
    const auto& req = ex.Request();
    if (req.method != "GET" && req.method != "HEAD")
        return respondText(ex, 405, "405 method not allowed\n", {{"Allow", "GET, HEAD"}});
    const std::string clean = internal::CleanPath(req.path);
    // The open needs a path relative to the root: "/docs/" becomes "docs" and "/" becomes ".". The
    // trailing slash is still known from `clean`, and the redirects below depend on it.
    std::string rel = clean.substr(1);
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    if (rel.empty()) rel = ".";
    // Without O_NONBLOCK the open of a FIFO would wait for a writer and hold up the connection.
    // The type is checked afterwards on the descriptor, so the object tested is the object served.
    auto opened = base::OpenBeneath(root, rel, O_RDONLY | O_NONBLOCK);
    if (!opened.ok()) {
        if (opened.error().Code() == base::ErrorCode::PermissionDenied)
            return respondText(ex, 403, "403 Forbidden\n");
        // ENOTDIR arises when a path runs through a file, as /a.txt/b does; to the client that is
        // simply not found.
        if (opened.error().Code() == base::ErrorCode::NotFound || opened.error().Errno() == ENOTDIR)
            return respondText(ex, 404, "404 page not found\n");
        return respondText(ex, 500, "500 Internal Server Error\n");
    }
    base::Fd fd(*opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return respondText(ex, 500, "500 Internal Server Error\n");
    const bool slash = clean.back() == '/';
    if (S_ISDIR(st.st_mode)) {
        // Without the slash a browser would resolve the relative links of a listing or an index
        // page against the parent: from /docs, the link a.txt would lead to /a.txt.
        if (!slash) {
            std::string location = internal::EscapePath(clean + "/");
            if (!req.rawQuery.empty()) location += "?" + req.rawQuery;
            return redirectTo(ex, location);
        }
        // Looked up from the directory already open, not by its path again. An index.html that is
        // missing, cannot be opened or is not a regular file falls through to the listing.
        auto index = base::OpenBeneath(fd.get(), "index.html", O_RDONLY | O_NONBLOCK);
        if (index.ok()) {
            base::Fd ifd(*index);
            struct stat ist {};
            if (::fstat(ifd.get(), &ist) == 0 && S_ISREG(ist.st_mode))
                return serveFile(ex, ifd.get(), ist, "index.html");
        }
        return serveListing(ex, fd.get());
    }
    // A FIFO or device may have been opened above, but it is never read.
    if (!S_ISREG(st.st_mode)) return respondText(ex, 404, "404 page not found\n");
    // A file asked for as a directory, /a.txt/, is sent on to /a.txt. The test for "/" keeps the
    // location from becoming empty.
    if (slash && clean != "/") {
        std::string location = internal::EscapePath(clean.substr(0, clean.size() - 1));
        return redirectTo(ex, location);
    }
    return serveFile(ex, fd.get(), st, clean);
}

}  // namespace

HTTPDSettings HTTPDSettingsFromEnv() {
    HTTPDSettings s;
    const char* writes = ::getenv("ZELKO_HTTPD_WRITES");
    // Only the exact text 1 turns writes on; an unset variable or any other value leaves them off.
    s.Writes = writes != nullptr && std::string_view(writes) == "1";
    return s;
}

// The state behind HTTPD. The listeners' handlers hold a bare pointer to it, so it must outlive
// both servers.
struct HTTPD::Impl {
    Impl(Caller* h, int p, std::string r, HTTPDSettings s)
        : host(h), settings(std::move(s)), port(p), root(std::move(r)) {}

    Msg start(const Msg& request);
    Msg stop();
    HTTPDStatus status();
    Msg simulated(const Msg& request);
    std::vector<HTTPDLogEntry> logEntries();

    answer route(std::string_view method, std::string_view path, const std::string& body);
    answer serveGET(std::string full, const std::string& path);
    answer serveDirListing(const std::string& full, const std::string& path);
    answer servePUT(const std::string& full, const std::string& path, const std::string& body);
    answer serveDELETE(const std::string& full, const std::string& path);

    void serveTree(HTTPExchange& ex);
    void serveDisk(HTTPExchange& ex);
    void serveRedirect(HTTPExchange& ex);
    void record(std::string_view method, std::string_view path, int status, int64_t size);
    void rotateLocked() REQUIRES(mu);
    void closeServers() REQUIRES(startMu);
    internal::HTTPServerOptions serverOptions(std::string name) const;

    // May be null: a start then skips preparing the root, and the handlers of the file tree answer
    // with an error.
    Caller* const host;
    // Const and set before any listener exists, so handlers read it without a lock.
    const HTTPDSettings settings;

    base::Mutex startMu;
    base::SharedMutex mu ACQUIRED_AFTER(startMu);
    bool running GUARDED_BY(mu) = false;
    // The port asked for until the bind succeeds, then the one in use. After a start on port 0 it
    // holds the system's choice, which a later start that names no port asks for again.
    int64_t port GUARDED_BY(mu);
    std::string root GUARDED_BY(mu);
    bool disk GUARDED_BY(mu) = false;
    std::string cert GUARDED_BY(mu);
    std::string key GUARDED_BY(mu);
    // Oldest first. A successful start clears it; a stop leaves it readable.
    std::vector<HTTPDLogEntry> log GUARDED_BY(mu);
    base::Fd logFile GUARDED_BY(mu);
    std::string logPath GUARDED_BY(mu);
    // Bytes in the access log, counted along with the writes so that record need not ask the
    // system for the size each time.
    int64_t logSize GUARDED_BY(mu) = 0;
    int64_t logMax GUARDED_BY(mu) = kDefaultLogMax;
    int64_t logKeep GUARDED_BY(mu) = kDefaultLogKeep;
    base::MonoTime started GUARDED_BY(mu){};
    // Goes on counting when old entries are cut from `log`.
    int64_t reqs GUARDED_BY(mu) = 0;
    // Replaced only under startMu; read under mu.
    std::unique_ptr<internal::HTTPServer> srv GUARDED_BY(mu);
    // Null unless the start named a redirect port.
    std::unique_ptr<internal::HTTPServer> redir GUARDED_BY(mu);
};

// The limits shared by both listeners; start adds TLS to the main one alone.
internal::HTTPServerOptions HTTPD::Impl::serverOptions(std::string name) const {
    internal::HTTPServerOptions o;
    o.name = std::move(name);
    o.readTimeout = settings.ReadTimeout;
    o.idleTimeout = settings.IdleTimeout;
    o.headerTimeout = settings.HeaderTimeout;
    o.requestTimeout = settings.RequestTimeout;
    o.maxConns = settings.MaxConnections;
    o.maxPerSource = settings.MaxPerSource;
    // Connections that never send a whole request, from however many addresses, cannot
    // keep out one that does.
    o.earlyDrop = internal::EarlyDrop::On;
    return o;
}

void HTTPD::Impl::closeServers() {
    std::unique_ptr<internal::HTTPServer> a, b;
    {
        // Both pointers are moved out together with the flag, so status and simulated requests see
        // a stopped server before the closing begins. With nothing running they are null and the
        // resets below do nothing.
        base::WriterLock l(mu);
        a = std::move(srv);
        b = std::move(redir);
        running = false;
    }
    a.reset();
    b.reset();
}

// Works in stages: take over the arguments, check the root and the certificate, close the earlier
// servers, bind, open the access log, bind the redirect port, then publish the result under mu. A
// failure before closeServers leaves an earlier server listening; after it, a failure leaves none.
Msg HTTPD::Impl::start(const Msg& request) {
    base::MutexLock s(startMu);
    HTTPDStartArg arg;
    // Data that does not parse counts as no argument. The fresh value also drops fields that a
    // failed parse may have filled in.
    if (!request.Data.str().empty() && !base::json::Unmarshal(request.Data.str(), arg).ok())
        arg = HTTPDStartArg{};
    // Copies for the slow steps below, which run without mu so that requests and status are not
    // held up by them.
    int64_t p;
    std::string r, c, k;
    bool d;
    {
        base::WriterLock l(mu);
        // An absent or negative port keeps the earlier one, as an empty root does, while 0 is
        // taken as a real choice. Disk mode, certificate and key follow each start instead:
        // leaving them out turns them off.
        if (arg.Port && *arg.Port >= 0) port = *arg.Port;
        if (!arg.Root.empty()) root = arg.Root;
        disk = arg.Disk;
        cert = arg.Cert;
        key = arg.Key;
        p = port;
        r = root;
        c = cert;
        k = key;
        d = disk;
    }
    if (c.empty() != k.empty()) return errorReply("httpd: TLS needs both cert and key");
    if (d) {
        struct stat st {};
        if (::stat(r.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return errorReply(
                base::Sprintf("httpd: document root %s is not a directory on disk", r));
    } else if (host != nullptr) {
        FsClient fs(*host);
        (void)fs.Mkdir(r);
        // An index page already there is kept. A failure to create the directory or the page does
        // not stop the start.
        if (!fs.Stat(r + "/index.html").ok()) (void)fs.WriteFile(r + "/index.html", welcomePage(p));
    }
    // A certificate that does not load fails here, leaving an earlier server serving.
    std::shared_ptr<const internal::TLSConfig> tls;
    if (!c.empty()) {
        auto loaded = internal::LoadTLS(c, k);
        if (!loaded.ok()) return errorReply("httpd: " + loaded.error().Message());
        tls = std::move(loaded).release_value();
    }
    // Before the bind, so that a start on the port already in use by this service finds it free.
    closeServers();

    internal::HTTPServerOptions opts = serverOptions("httpd");
    opts.tls = tls;
    internal::HTTPHandler handler;
    if (d)
        handler = [this](HTTPExchange& ex) { serveDisk(ex); };
    else
        handler = [this](HTTPExchange& ex) { serveTree(ex); };
    auto bound = internal::ListenHTTP(base::Sprintf(":%d", p), std::move(handler), std::move(opts));
    if (!bound.ok())
        return errorReply(base::Sprintf("httpd: cannot bind :%d: %v", p, bound.error()));
    std::unique_ptr<internal::HTTPServer> main = std::move(bound).release_value();
    // For port 0 this is the number the system chose.
    p = main->Port();

    if (!arg.Log.empty()) {
        // Appending keeps the lines of earlier runs, and O_CLOEXEC keeps the descriptor out of
        // programs this process executes.
        const int fd = ::open(arg.Log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return errorReply(base::Sprintf("httpd: access log %s: %v", arg.Log,
                                            base::Error::FromErrno("open", errno)));
        base::Fd file(fd);
        struct stat st {};
        // What the file already holds counts toward the limit, so a nearly full log rotates soon
        // after the start.
        const int64_t size = ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : 0;
        base::WriterLock l(mu);
        logFile = std::move(file);
        logPath = arg.Log;
        logSize = size;
        // Zero stands for the default, and a negative limit turns rotation off in record. LogKeep
        // is optional instead, so that its 0 can mean that no old file is kept.
        logMax = arg.LogMax == 0 ? kDefaultLogMax : arg.LogMax;
        logKeep = arg.LogKeep.value_or(kDefaultLogKeep);
    }

    std::unique_ptr<internal::HTTPServer> redirect;
    if (arg.RedirectPort > 0) {
        std::string failure;
        if (c.empty()) {
            failure =
                "httpd: redirect_port needs cert/key \xe2\x80\x94 there is no HTTPS to redirect to";
        } else {
            // Bound without TLS, since its visitors arrive by plain HTTP.
            auto rb = internal::ListenHTTP(
                base::Sprintf(":%d", arg.RedirectPort),
                [this](HTTPExchange& ex) { serveRedirect(ex); }, serverOptions("httpd-redirect"));
            if (rb.ok())
                redirect = std::move(rb).release_value();
            else
                failure = base::Sprintf("httpd: cannot bind redirect port :%d: %v",
                                        arg.RedirectPort, rb.error());
        }
        if (!failure.empty()) {
            // Destroyed before mu is taken: the server has been accepting since its bind, and a
            // request on it may need mu to be recorded.
            main.reset();
            base::WriterLock l(mu);
            logFile.reset();
            return errorReply(failure);
        }
    }

    // Only here, with nothing left that can fail, does the service count as running.
    base::WriterLock l(mu);
    port = p;
    srv = std::move(main);
    redir = std::move(redirect);
    running = true;
    started = base::MonoNow();
    reqs = 0;
    log.clear();
    HTTPDStatus st;
    st.Running = true;
    st.Port = p;
    st.Root = r;
    st.Disk = d;
    st.TLS = !c.empty();
    return reply(ops::httpd::kStart, st);
}

// Answers the same when nothing is running, as both pointers are then null.
Msg HTTPD::Impl::stop() {
    base::MutexLock s(startMu);
    std::unique_ptr<internal::HTTPServer> a, b;
    {
        base::WriterLock l(mu);
        // Simulated requests get a 503 from here on, while network requests already begun may
        // still finish.
        running = false;
        a = std::move(srv);
        b = std::move(redir);
    }
    // One deadline for both, so the second listener gets only what the first has left of the five
    // seconds.
    const base::MonoTime deadline = base::MonoNow() + kStopGrace;
    if (a) a->Shutdown(deadline);
    if (b) b->Shutdown(deadline);
    a.reset();
    b.reset();
    {
        // The log file is closed after both servers are gone, so requests that finish within the
        // grace still get their line.
        base::WriterLock l(mu);
        logFile.reset();
    }
    return reply(ops::httpd::kStop, HTTPDStopped{});
}

// While stopped it still tells the port, root and mode last set; only the uptime is left out.
HTTPDStatus HTTPD::Impl::status() {
    base::ReaderLock l(mu);
    HTTPDStatus st;
    st.Running = running;
    st.Port = port;
    st.Root = root;
    if (running) st.Uptime = uptimeText(base::MonoNow() - started);
    st.Requests = reqs;
    st.Disk = disk;
    st.TLS = !cert.empty();
    return st;
}

std::vector<HTTPDLogEntry> HTTPD::Impl::logEntries() {
    base::ReaderLock l(mu);
    // A copy, so the reply is put together without keeping record waiting for mu.
    return log;
}

Msg HTTPD::Impl::simulated(const Msg& request) {
    HTTPDRequest req;
    if (auto bad = unmarshalArg(request.Data, req)) return *bad;
    bool up;
    {
        // The flag is copied and the lock dropped at once, because route and record take mu
        // themselves.
        base::ReaderLock l(mu);
        up = running;
    }
    answer a =
        up ? route(req.Method, req.Path, req.Body) : makeAnswer(503, "503 Service Unavailable\n");
    // The 503 of a stopped server is logged and counted as well.
    record(req.Method, req.Path, a.status, int64_t(a.body.size()));
    HTTPDResponse out;
    out.Status = a.status;
    out.StatusText = std::string(internal::StatusText(a.status));
    out.Headers = std::move(a.headers);
    out.Body = std::move(a.body);
    return reply(ops::httpd::kRequest, out);
}

answer HTTPD::Impl::route(std::string_view method, std::string_view path, const std::string& body) {
    // The slash in front lets a simulated request leave it out. Cleaning comes before the root is
    // put in front, so ".." cannot climb above it: /../x becomes /x and, under /var/www,
    // /var/www/x.
    const std::string clean = internal::CleanPath("/" + std::string(path));
    std::string r;
    {
        base::ReaderLock l(mu);
        r = root;
    }
    const std::string full = r + clean;
    if (method == "GET") return serveGET(full, clean);
    if (method == "HEAD") {
        // HEAD is built as a GET, so status and headers agree with it; for a file the
        // Content-Length header survives the loss of the body.
        answer a = serveGET(full, clean);
        a.body.clear();
        return a;
    }
    if (isWrite(method) && !settings.Writes)
        return makeAnswer(403, "403 Forbidden: this server takes no writes\n");
    if (method == "PUT" || method == "POST") return servePUT(full, clean, body);
    if (method == "DELETE") return serveDELETE(full, clean);
    return makeAnswer(405, "405 Method Not Allowed\n");
}

answer HTTPD::Impl::serveGET(std::string full, const std::string& path) {
    if (host == nullptr) return makeAnswer(500, "500 Internal Server Error\n");
    FsClient fs(*host);
    // A closing slash asks for the index page and nothing else: /docs/ is a 404 without
    // docs/index.html, while /docs gives the listing.
    if (full.ends_with('/')) full += "index.html";
    auto st = fs.Stat(full);
    if (!st.ok()) return makeAnswer(404, "404 Not Found: " + path + "\n");
    answer a;
    if (st->IsDir) {
        a = serveDirListing(full, path);
    } else {
        auto content = fs.ReadBinary(full);
        if (!content.ok()) return makeAnswer(500, "500 Internal Server Error\n");
        a = makeAnswer(200, std::move(content).release_value(), internal::GuessContentType(full));
        // Needed for HEAD: route has dropped the body by the time serveTree looks for the length,
        // and the body's size would then give 0.
        a.headers["Content-Length"] = std::to_string(a.body.size());
    }
    return a;
}

answer HTTPD::Impl::serveDirListing(const std::string& full, const std::string& path) {
    FsClient fs(*host);
    auto entries = fs.List(full);
    if (!entries.ok()) return makeAnswer(403, "403 Forbidden\n");
    using internal::EscapePath;
    using internal::HTMLEscape;
    const std::string title = HTMLEscape(path);
    std::string page = "<html><head><title>Index of " + title + "</title></head>\n<body>\n" +
                       "<h1>Index of " + title + "</h1>\n<hr>\n<pre>\n";
    page += "<a href=\"..\">..</a>\n";
    // The links are absolute because the path shown here may lack its closing slash: /docs and
    // a.txt give /docs/a.txt, where a relative link would lose the directory.
    std::string prefix = path;
    if (prefix.ends_with('/')) prefix.pop_back();
    prefix += "/";
    for (const DirEntry& e : *entries) {
        const std::string shown = e.IsDir ? e.Name + "/" : e.Name;
        // The link is escaped for the URL and then for HTML, the visible name for HTML alone, so a
        // name holding < or a quote stays plain text.
        page += base::Sprintf("<a href=\"%s\">%s</a>\t\t%d bytes\n",
                              HTMLEscape(EscapePath(prefix + e.Name)), HTMLEscape(shown), e.Size);
    }
    page += "</pre>\n<hr>\n<em>Zelko HTTPD</em>\n</body></html>\n";
    return makeAnswer(200, std::move(page), "text/html");
}

answer HTTPD::Impl::servePUT(const std::string& full, const std::string& path,
                             const std::string& body) {
    if (host == nullptr) return makeAnswer(500, "500 no file host\n");
    FsClient fs(*host);
    const size_t slash = full.rfind('/');
    // Makes the parent directory first: for /var/www/a/b.txt that is /var/www/a. Its result is not
    // looked at, since the write that follows decides the answer.
    if (slash != std::string::npos && slash > 0) (void)fs.Mkdir(full.substr(0, slash));
    if (auto w = fs.WriteBinary(full, body); !w.ok())
        return makeAnswer(500, "500 " + w.error().Message() + "\n");
    return makeAnswer(201, base::Sprintf("Created: %s (%d bytes)\n", path, body.size()));
}

answer HTTPD::Impl::serveDELETE(const std::string& full, const std::string& path) {
    if (host == nullptr) return makeAnswer(404, "404 Not Found\n");
    FsClient fs(*host);
    // Whatever the cause, a failed removal is answered as not found.
    if (!fs.Remove(full).ok()) return makeAnswer(404, "404 Not Found\n");
    return makeAnswer(200, "Deleted: " + path + "\n");
}

void HTTPD::Impl::serveTree(HTTPExchange& ex) {
    const auto& req = ex.Request();
    std::string body;
    answer a;
    bool tooLarge = false;
    // With writes off the body stays unread and route answers with its 403.
    if ((req.method == "PUT" || req.method == "POST") && settings.Writes) {
        // The body is read only for a route that stores it, and never past the limit.
        if (req.contentLength > settings.MaxBody) {
            tooLarge = true;
        } else {
            // A chunked body has no stated length, and its -1 passes the test above; the reader's
            // own limit stops it while it is being read.
            base::Reader& in = ex.Body(settings.MaxBody);
            char buf[64 << 10];
            for (;;) {
                auto n = in.Read(buf, sizeof buf);
                if (!n.ok()) {
                    // Only OutOfRange means too large. After any other failure the body is
                    // incomplete, so nothing is stored; the request is logged as 400 and the
                    // connection cut.
                    if (n.error().Code() != base::ErrorCode::OutOfRange) {
                        record(req.method, req.path, 400, 0);
                        ex.Abort();
                        return;
                    }
                    tooLarge = true;
                    break;
                }
                if (*n == 0) break;
                body.append(buf, *n);
            }
        }
    }
    if (tooLarge)
        a = makeAnswer(
            413, base::Sprintf("413 Content Too Large: the limit is %d bytes\n", settings.MaxBody));
    else
        a = route(req.method, req.path, body);
    const int64_t size = int64_t(a.body.size());
    // Recorded before the answer is sent, so a client that has its answer finds the request in the
    // log.
    record(req.method, req.path, a.status, size);
    base::http::Headers headers;
    int64_t length = size;
    for (const auto& [k, v] : a.headers) {
        // Start takes the length as an argument of its own, so the header is turned into that and
        // not passed on.
        if (k == "Content-Length") {
            length = std::strtoll(v.c_str(), nullptr, 10);
            continue;
        }
        if (k != "Connection") headers.emplace_back(k, v);
    }
    if (req.method == "HEAD") {
        (void)ex.Start(a.status, headers, length);
        return;
    }
    (void)ex.Respond(a.status, headers, a.body);
}

void HTTPD::Impl::serveDisk(HTTPExchange& ex) {
    const auto& req = ex.Request();
    // Tested on the decoded path, so a dot written as %2e counts too. A hidden name gets the same
    // answer as a missing one.
    if (internal::HasDotSegment(req.path)) {
        respondText(ex, 404, "404 page not found\n");
        record(req.method, req.path, 404, 0);
        return;
    }
    std::string r;
    {
        // mu is held only for this copy: serveStatic may be sending to a slow client for a long
        // time, and other requests need mu meanwhile.
        base::ReaderLock l(mu);
        r = root;
    }
    const served s = serveStatic(ex, r);
    record(req.method, req.path, s.status, s.size);
}

void HTTPD::Impl::serveRedirect(HTTPExchange& ex) {
    const auto& req = ex.Request();
    // Only what lies in the challenge directory: a path that cleans to somewhere else is
    // redirected like any other.
    const std::string clean = internal::CleanPath(req.path);
    // Certificate authorities fetch an ACME HTTP challenge over plain HTTP, so these files are
    // served on this listener directly. The test for hidden names looks only at what follows the
    // prefix.
    if (clean.starts_with(kAcmePrefix) &&
        !internal::HasDotSegment(clean.substr(kAcmePrefix.size()))) {
        std::string r;
        {
            base::ReaderLock l(mu);
            r = root;
        }
        const served s = serveStatic(ex, r);
        record(req.method, req.path, s.status, s.size);
        return;
    }
    // The path goes out as it was sent, still escaped, so it need not be encoded anew. The port is
    // taken off Host because it belongs to this listener.
    std::string location = "https://" + internal::HostWithoutPort(req.Header("Host")) + req.rawPath;
    if (!req.rawQuery.empty()) location += "?" + req.rawQuery;
    (void)redirectTo(ex, location);
    record(req.method, req.path, 301, 0);
}

void HTTPD::Impl::record(std::string_view method, std::string_view path, int status, int64_t size) {
    // Held exclusively to the end, so the file and the list keep the same order and no line is
    // written during a rotation. Callers must not hold mu.
    base::WriterLock l(mu);
    HTTPDLogEntry e{logTime(base::Now()), std::string(method), std::string(path), status, size};
    ++reqs;
    if (logFile.valid()) {
        const std::string line = base::Sprintf("%s %s %s %d %d\n", e.Time, logField(e.Method),
                                               logField(e.Path), e.Status, e.Size);
        // A failed write does not disturb the request; the counted size then stays as it was.
        if (base::WriteAll(logFile.get(), line, logPath).ok()) logSize += int64_t(line.size());
        // Tested after the write, so a file may pass the limit by part of its last line.
        if (logMax > 0 && logSize >= logMax) rotateLocked();
    }
    log.push_back(std::move(e));
    // Cutting to half, and not by one entry each time, makes the costly erase rare: the 1001st
    // entry leaves entries 502 to 1001, and the next cut comes 501 requests later.
    if (log.size() > kLogMemory) log.erase(log.begin(), log.end() - kLogKeptAfterCut);
}

void HTTPD::Impl::rotateLocked() {
    logFile.reset();
    // With no old files to keep, the full log is simply deleted and begun anew.
    if (logKeep <= 0) {
        ::unlink(logPath.c_str());
    } else {
        const std::string path = logPath;
        auto numbered = [&path](int64_t n) { return base::Sprintf("%s.%d", path, n); };
        ::unlink(numbered(logKeep).c_str());
        // Counts down so that no rename lands on a file still to be moved: with logKeep at 3, .3
        // is deleted, .2 becomes .3, .1 becomes .2, and the log itself becomes .1. Numbers that do
        // not exist yet just fail to rename.
        for (int64_t n = logKeep - 1; n >= 1; --n)
            ::rename(numbered(n).c_str(), numbered(n + 1).c_str());
        ::rename(logPath.c_str(), numbered(1).c_str());
    }
    const int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // If the open fails, logFile stays invalid and record goes on with the list in memory alone.
    if (fd >= 0) logFile = base::Fd(fd);
    logSize = 0;
}

// Only stores its arguments; nothing listens until a start.
HTTPD::HTTPD(Caller* host, int port, std::string root, HTTPDSettings settings)
    : impl_(std::make_unique<Impl>(host, port, std::move(root), std::move(settings))) {}

HTTPD::~HTTPD() {
    // The servers are closed while Impl is still whole, since their handlers use it. The lock is a
    // local, so it is released before impl_ is destroyed.
    base::MutexLock s(impl_->startMu);
    impl_->closeServers();
}

Msg HTTPD::Handle(Msg request) {
    try {
        switch (request.Ordinal) {
            case ops::httpd::kStart:
                return impl_->start(request);
            case ops::httpd::kStop:
                return impl_->stop();
            case ops::httpd::kStatus:
                return reply(ops::httpd::kStatus, impl_->status());
            case ops::httpd::kRequest:
                return impl_->simulated(request);
            case ops::httpd::kLog: {
                const auto entries = impl_->logEntries();
                // An empty log goes out as null, not as an empty list.
                if (entries.empty()) {
                    Msg m;
                    m.Ordinal = ops::httpd::kLog;
                    m.Data = base::json::RawJSON("null");
                    return m;
                }
                return reply(ops::httpd::kLog, entries);
            }
            default:
                return errorReply("unknown httpd operation");
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory, as a large body or listing might cause, fails this one operation
        // and not the process.
        return errorReply("httpd: out of memory");
    }
}

std::unique_ptr<Service> NewHTTPD(Caller* caller) {
    // The port and root given here hold until a start names others.
    return std::make_unique<HTTPD>(caller, 8080, "/var/www", HTTPDSettingsFromEnv());
}

namespace internal {

std::string_view GuessContentType(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},        {".htm", "text/html"},
        {".css", "text/css"},          {".js", "application/javascript"},
        {".json", "application/json"}, {".xml", "application/xml"},
        {".txt", "text/plain"},        {".csv", "text/csv"},
        {".svg", "image/svg+xml"},
    };
    // Compared by exact case: A.HTML gets the fallback type unless the caller lowers the name
    // first, as diskContentType does.
    for (const auto& [ending, type] : kTypes)
        if (path.ends_with(ending)) return type;
    return "application/octet-stream";
}

bool HasDotSegment(std::string_view path) {
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view seg = path.substr(0, slash);
        // Only the first byte of a part counts: /a/.git/x is caught at .git, while a..b passes.
        // Empty parts from doubled slashes are skipped, and .well-known is the one exception.
        if (!seg.empty() && seg[0] == '.' && seg != ".well-known") return true;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return false;
}

std::string HostWithoutPort(std::string_view host) {
    const size_t colon = host.rfind(':');
    // The last colon starts a port only if no bracket closes after it: host:8080 gives host, while
    // a bracketed IPv6 address without a port stays whole, its last colon lying inside the
    // brackets.
    if (colon != std::string_view::npos && colon > 0 &&
        host.find(']', colon) == std::string_view::npos)
        return std::string(host.substr(0, colon));
    return std::string(host);
}

std::string EscapePath(std::string_view path) {
    std::string out;
    // Unsigned, because isalnum is undefined for negative values. Each byte of a UTF-8 character
    // is escaped by itself, and a percent sign becomes %25, so the input must be a decoded path.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
            out += char(c);
        else
            out += base::Sprintf("%%%02X", int(c));
    }
    return out;
}

// Bounds that are returned as a range are inclusive and already clipped to the file, so the caller
// can compute a length without further checks.
std::optional<ByteRange> ParseRange(std::string_view header, int64_t size) {
    constexpr std::string_view kUnit = "bytes=";
    if (!header.starts_with(kUnit)) return std::nullopt;
    std::string_view range = header.substr(kUnit.size());
    if (range.find(',') != std::string_view::npos) return std::nullopt;  // several: whole file
    const size_t dash = range.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view s) -> std::optional<int64_t> {
        // At most 18 digits, which always fit in an int64_t, so the sum below cannot overflow.
        if (s.empty() || s.size() > 18) return std::nullopt;
        int64_t v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        return v;
    };
    const std::string_view a = range.substr(0, dash), b = range.substr(dash + 1);
    ByteRange r;
    if (a.empty()) {  // the last b bytes
        auto n = number(b);
        if (!n) return std::nullopt;
        // bytes=-0 asks for nothing, and an empty file has no last bytes to give.
        if (*n == 0 || size == 0) return ByteRange{-1, -1};
        // bytes=-500 of 1000 bytes gives 500 to 999. Of 300 bytes, 300 - 500 is negative, so the
        // start is held at 0 and the whole file is given.
        r.first = std::max<int64_t>(0, size - *n);
        r.last = size - 1;
        return r;
    }
    auto first = number(a);
    if (!first) return std::nullopt;
    // An open end runs to the last byte: bytes=900- of 1000 gives 900 to 999.
    std::optional<int64_t> last = b.empty() ? std::optional<int64_t>(size - 1) : number(b);
    if (!last) return std::nullopt;
    // Must come before the test of the order: bytes=1000- of 1000 bytes has 999 as its last, below
    // its first, and would otherwise be ignored instead of being refused with 416.
    if (*first >= size) return ByteRange{-1, -1};
    if (*last < *first) return std::nullopt;
    r.first = *first;
    // An end past the file is cut back: bytes=900-5000 of 1000 gives 900 to 999.
    r.last = std::min(*last, size - 1);
    return r;
}

}  // namespace internal

}  // namespace zelko::svc
