/*
 * Runs an object store as a service: operations arrive as messages, objects come and go over HTTP,
 * and one peer can be kept as a replica. Start opens the server and two tasks, one pushing queued
 * changes to the peer, the other expiring objects and comparing listings at intervals; stop ends
 * them. An HTTP change is made in the store first, then in the in-memory index, and is then queued
 * for the peer unless it came from one. Index, counters, peer URL and running state share one
 * mutex, and pages are built from a snapshot taken under it.
 */
#include "core/svc/morv/morv.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <set>

#include "base/crypto.h"
#include "base/fmt.h"
#include "base/http.h"
#include "base/strconv.h"
#include "core/svc/http_server.h"
#include "core/svc/morv/ops.h"

// Lock order: Impl::mu, then the store's key locks (an object delete runs under mu). No lock
// is held while a body is streamed or while the peer is spoken to.

namespace zelko::svc {

using internal::HTTPExchange;

namespace {

// The most objects a status lists, and so the most that "/o/", a bucket's live listing and the
// admin page's live table can show.
constexpr size_t kRecentLimit = 200;
// Jobs that can wait for the peer; enqueueRep drops what does not fit.
constexpr size_t kQueueCapacity = 1024;
constexpr size_t kChunk = 256 << 10;
// The last bytes of a file sent with sendfile, sent only once the file is seen unchanged.
constexpr int64_t kCheckedTail = 256 << 10;
constexpr size_t kPeerListingLimit = 4 << 20;
constexpr std::string_view kPeerExample = "http://192.168.1.20:9000";
const base::http::Headers kText = {{"Content-Type", "text/plain; charset=utf-8"}};
const base::http::Headers kJSON = {{"Content-Type", "application/json"}};
const base::http::Headers kHTML = {{"Content-Type", "text/html; charset=utf-8"}};
const base::http::Headers kObject = {{"Content-Type", "application/octet-stream"}};

// One change to repeat on the peer. A put names the object only: its bytes are read when the job
// runs, so the peer gets the content of that moment.
struct repJob {
    std::string bucket;
    std::string key;
    bool del = false;
};

std::string modifiedText(base::Time t) {
    return base::FormatRFC3339(t.Local());
}

MorvObject objectOf(const objstore::Info& i) {
    return MorvObject{i.Bucket, i.Key, i.Size, modifiedText(i.Modified)};
}

void text(HTTPExchange& ex, int status, std::string_view msg) {
    (void)ex.Respond(status, kText, std::string(msg) + "\n");
}

template <typename T>
void writeJSON(HTTPExchange& ex, const T& v) {
    // Marshalling comes before the response starts, so a failure can still answer 500.
    auto js = base::json::Marshal(v);
    if (!js.ok()) return text(ex, 500, js.error().Message());
    (void)ex.Respond(200, kJSON, *js + "\n");
}

// Reads at most `limit` bytes of the body; more is left unread.
base::Result<std::string> readUpTo(HTTPExchange& ex, size_t limit) {
    base::Reader& in = ex.Body(-1);
    std::string out(limit, '\0');
    size_t got = 0;
    while (got < limit) {
        const size_t n = TRY(in.Read(out.data() + got, limit - got));
        // A short read is not the end of the body; only a read of 0 bytes is.
        if (n == 0) break;
        got += n;
    }
    out.resize(got);
    return out;
}

std::string clock(base::Time t) {
    return base::Format(t.Local(), base::LocalZone(), "15:04:05");
}

}  // namespace

namespace internal {

// Allows 1 to 64 letters, digits, '-', '.' and '_'. As '/' is not among them, the first '/' in
// "bucket/key" ends the bucket, which the index keys and the URL parsing rely on.
bool ValidMorvName(std::string_view b) {
    if (b.empty() || b.size() > 64 || b == "." || b == "..") return false;
    return std::all_of(b.begin(), b.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    });
}

// Unlike a bucket name, a key may hold '/'. As ".." may not occur anywhere, "a..b" is refused
// along with "a/../b".
bool ValidMorvKey(std::string_view k) {
    if (k.empty() || k.size() > 256 || k.front() == '.' || k.find("..") != std::string_view::npos)
        return false;
    return std::all_of(k.begin(), k.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '/' ||
               c == '_';
    });
}

// An empty value means the live state and gives an empty optional, which is not an error.
// "1700000000" is no RFC 3339 time and is then read as Unix seconds.
base::Result<std::optional<base::Time>> ParseAsOf(std::string_view value) {
    if (value.empty()) return std::optional<base::Time>();
    if (auto t = base::ParseRFC3339(value); t.ok()) return std::optional<base::Time>(*t);
    if (auto s = base::strconv::ParseInt(value, 10, 64); s.ok())
        return std::optional<base::Time>(base::Time::Unix(*s));
    return base::Error::New("asof must be RFC3339 or unix seconds",
                            base::ErrorCode::InvalidArgument);
}

}  // namespace internal

MorvOptions MorvOptions::FromEnv() {
    MorvOptions o;
    if (const char* t = std::getenv("ZELKO_MORV_TOKEN")) o.token = t;
    if (const char* m = std::getenv("ZELKO_MORV_MAX_OBJECT")) {
        // A limit that does not parse or is not positive is ignored, and the default stays.
        if (auto n = base::strconv::ParseInt(m, 0, 64); n.ok() && *n > 0) o.maxObjectBytes = *n;
    }
    return o;
}

// The state and work behind Morv. Requests, the replicator, the sweeper and the reconciler can all
// run on it at once, so what changes is guarded by mu or recMu, while store, opts and peerClient
// are fixed at construction and used without either lock.
struct Morv::Impl {
    // peerClient is built from the opts member, so opts has to stay declared before it: members
    // are initialised in declaration order.
    Impl(std::unique_ptr<objstore::Store> s, MorvOptions o)
        : store(std::move(s)), opts(std::move(o)), peerClient(clientOptions(opts)) {}

    static base::http::ClientOptions clientOptions(const MorvOptions& o) {
        base::http::ClientOptions c;
        c.timeout = o.peerTimeout;
        // The cap is at least 4 MiB, even when objects are limited to less.
        c.maxBodyBytes = size_t(std::max<int64_t>(o.maxObjectBytes, kPeerListingLimit));
        return c;
    }

    // Operations.
    Msg handle(const Msg& req);
    base::Result<void> start();
    void stop();
    MorvStatus status();
    MorvStatus statusLocked() REQUIRES(mu);
    void rebuildIndexLocked() REQUIRES(mu);
    std::vector<MorvObject> bucketsAsOf(base::Time at);

    // HTTP.
    void serveHTTP(HTTPExchange& ex);
    bool authorized(HTTPExchange& ex);
    void serveSummary(HTTPExchange& ex);
    void serveAdmin(HTTPExchange& ex);
    void serveReplica(HTTPExchange& ex);
    void serveBucket(HTTPExchange& ex, const std::string& bucket);
    void serveObject(HTTPExchange& ex, const std::string& bucket, const std::string& key);
    void getObject(HTTPExchange& ex, const std::string& bucket, const std::string& key);

    // Replication and sweep.
    std::string peer() {
        base::MutexLock l(mu);
        return peerURL;
    }
    void enqueueRep(const std::string& bucket, const std::string& key, bool del);
    void replicateLoop(std::shared_ptr<base::Chan<repJob>> q, base::CancelToken& stop);
    base::Result<void> pushJob(const repJob& job);
    void sweepNow();
    void reconcile();
    void requestReconcile();
    // The replica header marks the request as a peer's, so the receiver does not queue the change
    // again.
    base::http::Headers peerHeaders() const {
        base::http::Headers h = {{std::string(kMorvReplicaHeader), "1"}};
        if (!opts.token.empty())
            h.emplace_back(std::string(kMorvAuthHeader), "Bearer " + opts.token);
        return h;
    }

    const std::unique_ptr<objstore::Store> store;
    const MorvOptions opts;
    const base::http::Client peerClient;

    base::Mutex mu;
    std::unique_ptr<internal::HTTPServer> srv GUARDED_BY(mu);
    bool running GUARDED_BY(mu) = false;
    base::Time started GUARDED_BY(mu);
    // The counters run from construction on; a stop and a new start do not reset them.
    int64_t puts GUARDED_BY(mu) = 0;
    int64_t gets GUARDED_BY(mu) = 0;
    int64_t expired GUARDED_BY(mu) = 0;
    // The objects by "bucket/key", mirrored from the store for status and listings. HTTP puts and
    // deletes update it; a start, or a sweep that expired something, rebuilds it.
    std::map<std::string, MorvObject> index GUARDED_BY(mu);
    // The store's "replica" entry held in memory; empty when there is no peer.
    std::string peerURL GUARDED_BY(mu);
    // Null while stopped, and enqueueRep then queues nothing.
    std::shared_ptr<base::Chan<repJob>> repQ GUARDED_BY(mu);
    int64_t pushed GUARDED_BY(mu) = 0;
    int64_t repFailed GUARDED_BY(mu) = 0;
    std::optional<base::Task> replicator GUARDED_BY(mu);
    std::optional<base::Task> sweeper GUARDED_BY(mu);

    // The task that runs reconcile passes asked for by "/replica"; it lives as long as the
    // service, independently of start and stop.
    base::Mutex recMu;
    std::optional<base::Task> reconciler GUARDED_BY(recMu);
    // Capacity 1 merges requests: while one waits, more are dropped, as the waiting pass will read
    // the peer and both listings afresh.
    base::Chan<int> reconcileAsked{1};
};

// ---- operations ----

Msg Morv::Impl::handle(const Msg& req) {
    switch (req.Ordinal) {
        case ops::morv::kStatus:
            return reply(req.Ordinal, status());
        case ops::morv::kStart:
            if (auto r = start(); !r.ok()) return errorReply("morv: " + r.error().Message());
            return reply(req.Ordinal, status());
        case ops::morv::kStop:
            stop();
            return reply(req.Ordinal, status());
        case ops::morv::kScrub: {
            auto r = store->Scrub();
            if (!r.ok()) return errorReply("morv scrub: " + r.error().Message());
            return reply(req.Ordinal, *r);
        }
        case ops::morv::kAsOf: {
            auto secs = base::strconv::ParseInt(base::strconv::TrimSpace(req.Data.str()), 10, 64);
            if (!secs.ok()) return errorReply("morv asof: data must be unix seconds");
            std::vector<MorvObject> all = bucketsAsOf(base::Time::Unix(*secs));
            Msg m;
            m.Ordinal = req.Ordinal;
            auto js = base::json::Marshal(all);
            // An empty listing is answered as null, not as an empty array.
            m.Data = base::json::RawJSON(all.empty() || !js.ok() ? std::string("null") : *js);
            return m;
        }
        default:
            return errorReply("unknown morv operation");
    }
}

// A start while running succeeds and changes nothing. The steps that can refuse it come before
// running is set, so a refused start leaves the service stopped.
base::Result<void> Morv::Impl::start() {
    base::MutexLock l(mu);
    if (running) return {};
    // History links versions into the bucket directories: refuse a file system without links.
    TRY(store->CheckHistorySupport());
    // Puts run only while the server does: what a killed put left is nobody's now.
    (void)store->RemoveTemporaries();
    // Done before the server listens, so the first listing already has the objects stored earlier.
    rebuildIndexLocked();
    internal::HTTPServerOptions httpOpts;
    httpOpts.name = "morv-http";
    httpOpts.maxConns = opts.maxConnections;
    httpOpts.maxPerSource = opts.maxPerSource;
    // mu is held here, so a request that arrives at once waits, when it needs the guarded state,
    // until start is done.
    srv = TRY(internal::ListenHTTP(
        opts.listen, [this](HTTPExchange& ex) { serveHTTP(ex); }, std::move(httpOpts)));
    running = true;
    started = base::Now();
    peerURL = store->Meta("replica");
    // Each start makes a new queue, because stop closes the old one. The task holds its own
    // reference, so the queue stays alive for it after stop has moved repQ away.
    auto q = std::make_shared<base::Chan<repJob>>(kQueueCapacity);
    repQ = q;
    auto rep = base::Task::Start("morv-replicate",
                                 [this, q](base::CancelToken& stop) { replicateLoop(q, stop); });
    auto sweep = base::Task::Start("morv-sweep", [this](base::CancelToken& stop) {
        // The first sweep runs at once, so objects whose time ran out while the service was down
        // do not wait a full interval.
        sweepNow();
        while (!stop.WaitFor(opts.sweepEvery)) sweepNow();
    });
    // A task that cannot start leaves the service running without it; the status shows
    // its counters standing still.
    if (rep.ok()) replicator.emplace(std::move(rep).release_value());
    if (sweep.ok()) sweeper.emplace(std::move(sweep).release_value());
    return {};
}

// Everything to be ended is moved out under the lock, so of two stops at the same time only one
// gets the server and the tasks, and a stop while stopped finds nothing to do.
void Morv::Impl::stop() {
    std::unique_ptr<internal::HTTPServer> server;
    std::shared_ptr<base::Chan<repJob>> q;
    std::optional<base::Task> rep, sweep;
    {
        base::MutexLock l(mu);
        server = std::move(srv);
        q = std::move(repQ);
        rep = std::move(replicator);
        sweep = std::move(sweeper);
        // A moved-from optional still holds a value, so it has to be emptied explicitly.
        replicator.reset();
        sweeper.reset();
        running = false;
    }
    // Outside the lock: the tasks and connections being ended may be waiting for it.
    if (server) server->Close();
    // Cancel, close, join, in this order. Closing the queue wakes a replicator waiting in Recv,
    // and the cancel set before makes it return even if jobs are still queued.
    if (rep) rep->RequestStop();
    if (q) q->Close();
    if (rep) rep->Join();
    if (sweep) sweep->Stop();
}

void Morv::Impl::rebuildIndexLocked() {
    auto all = store->List();
    // A store that cannot be listed leaves the old index in place.
    if (!all.ok()) return;
    index.clear();
    for (const objstore::Info& i : *all) index[i.Bucket + "/" + i.Key] = objectOf(i);
}

MorvStatus Morv::Impl::status() {
    base::MutexLock l(mu);
    return statusLocked();
}

MorvStatus Morv::Impl::statusLocked() {
    MorvStatus s;
    s.Running = running;
    // 9000 is reported while no server runs; ListeningPort gives 0 then.
    s.Port = srv ? srv->Port() : 9000;
    s.Objects = int64_t(index.size());
    for (const auto& [_, o] : index) s.Bytes += o.Size;
    s.Puts = puts;
    s.Gets = gets;
    s.Expired = expired;
    s.Replica = peerURL;
    s.Pushed = pushed;
    s.RepFail = repFailed;
    for (const auto& [b, d] : store->TTLs()) s.TTLs[b] = objstore::DurationText(d);
    s.Recent.reserve(index.size());
    for (const auto& [_, o] : index) s.Recent.push_back(o);
    // Newest first, comparing the formatted times as text. Equal times keep the index's order by
    // bucket and key, since the sort is stable.
    std::stable_sort(
        s.Recent.begin(), s.Recent.end(),
        [](const MorvObject& a, const MorvObject& b) { return a.Modified > b.Modified; });
    // Cut only after the sort, so the 200 kept are the newest; Objects and Bytes above count the
    // whole index.
    if (s.Recent.size() > kRecentLimit) s.Recent.resize(kRecentLimit);
    return s;
}

std::vector<MorvObject> Morv::Impl::bucketsAsOf(base::Time at) {
    std::vector<MorvObject> out;
    auto all = store->List();
    if (!all.ok()) return out;
    std::set<std::string> seen;
    for (const objstore::Info& i : *all) {
        // The listing has one entry per object, but each bucket must be asked for its past only
        // once, or its objects would appear repeatedly.
        if (!seen.insert(i.Bucket).second) continue;
        auto list = store->ListAsOf(i.Bucket, at);
        // A bucket whose past cannot be listed is left out, and the others are still returned.
        if (!list.ok()) continue;
        for (const objstore::Info& v : *list) out.push_back(objectOf(v));
    }
    return out;
}

// ---- HTTP ----

void Morv::Impl::serveHTTP(HTTPExchange& ex) {
    const internal::HTTPRequest& req = ex.Request();
    // A path with empty or "." elements goes to its clean form, whatever the method.
    if (const std::string clean = internal::CleanPath(req.path); clean != req.path) {
        std::string loc = clean;
        // The query travels along, so an asof survives the redirect.
        if (!req.rawQuery.empty()) loc += "?" + req.rawQuery;
        (void)ex.Respond(301, {{"Location", loc}, kText[0]}, "moved permanently\n");
        return;
    }
    const std::string& path = req.path;
    if (path == "/") return serveSummary(ex);
    if (path == "/admin") return serveAdmin(ex);
    if (path == "/replica") return serveReplica(ex);
    if (path.rfind("/o/", 0) != 0) return text(ex, 404, "404 page not found");
    // The newest objects over all buckets; a peer's reconcile reads this listing too.
    if (path == "/o/") {
        const std::vector<MorvObject> recent = status().Recent;
        if (recent.empty()) return (void)ex.Respond(200, kJSON, "null\n");
        return writeJSON(ex, recent);
    }
    // "/o/photos/2024/a.jpg" gives bucket "photos" and key "2024/a.jpg"; "photos" alone or with a
    // final slash means the bucket itself.
    const std::string rest = path.substr(3);
    const size_t slash = rest.find('/');
    const std::string bucket = rest.substr(0, slash);
    if (!internal::ValidMorvName(bucket)) return text(ex, 400, "bad bucket name");
    if (slash == std::string::npos || slash + 1 == rest.size()) return serveBucket(ex, bucket);
    const std::string key = rest.substr(slash + 1);
    if (!internal::ValidMorvKey(key)) return text(ex, 400, "bad key");
    serveObject(ex, bucket, key);
}

// Writes, deletes and "/replica" changes need the credential the store and its replicas
// share; a store without one configured takes no writes.
bool Morv::Impl::authorized(HTTPExchange& ex) {
    // When this function returns false the answer has already been sent, and the caller must only
    // return.
    if (opts.token.empty()) {
        text(ex, 403, "morv: writes are disabled until a credential is set (ZELKO_MORV_TOKEN)");
        return false;
    }
    const std::string got = ex.Request().Header(kMorvAuthHeader);
    // The header has to match as a whole, including the capital and the single space of "Bearer ".
    const std::string want = "Bearer " + opts.token;
    if (got.size() != want.size() || !base::crypto::ConstantTimeEqual(got, want)) {
        (void)ex.Respond(401, {{"WWW-Authenticate", "Bearer realm=\"morv\""}, kText[0]},
                         "morv: a valid credential is required\n");
        return false;
    }
    return true;
}

void Morv::Impl::serveReplica(HTTPExchange& ex) {
    const std::string& m = ex.Request().method;
    if (m == "GET") {
        std::map<std::string, std::string> v{{"replica", peer()}};
        return writeJSON(ex, v);
    }
    if (m != "PUT" && m != "DELETE") return text(ex, 405, "method not allowed");
    if (!authorized(ex)) return;
    if (m == "DELETE") {
        (void)store->SetMeta("replica", "");
        {
            base::MutexLock l(mu);
            peerURL.clear();
        }
        return (void)ex.Respond(204, {}, "");
    }
    auto body = readUpTo(ex, 256);
    std::string url = body.ok() ? std::string(base::strconv::TrimSpace(*body)) : std::string();
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (!body.ok() || !(url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) ||
        !base::http::ParseURL(url).ok()) {
        return text(ex, 400, "body must be the peer's base URL, e.g. " + std::string(kPeerExample));
    }
    // Stored before it is used: if the store refuses it, the old peer stays in force.
    if (auto r = store->SetMeta("replica", url); !r.ok())
        return text(ex, 500, "persist peer: " + r.error().Message());
    {
        base::MutexLock l(mu);
        peerURL = url;
    }
    // Brings the new peer up to date now instead of at the next sweep. The pass runs on its own
    // task, so this answer does not wait for it.
    requestReconcile();
    (void)ex.Respond(204, {}, "");
}

// On a bucket, PUT and DELETE set and clear the TTL; they do not write or delete objects
// themselves.
void Morv::Impl::serveBucket(HTTPExchange& ex, const std::string& bucket) {
    const std::string& m = ex.Request().method;
    if (m == "GET") {
        auto asof = internal::ParseAsOf(
            ex.Request().query.count("asof") ? ex.Request().query.at("asof") : "");
        if (!asof.ok()) return text(ex, 400, asof.error().Message());
        if (*asof) {
            auto list = store->ListAsOf(bucket, **asof);
            if (!list.ok()) return text(ex, 500, "list asof: " + list.error().Message());
            std::vector<MorvObject> out;
            for (const objstore::Info& i : *list) out.push_back(objectOf(i));
            auto js = base::json::Marshal(out);
            // A past listing answers [] when empty, while the live one below answers null.
            return (void)ex.Respond(200, kJSON, (out.empty() ? std::string("[]") : *js) + "\n");
        }
        std::vector<MorvObject> out;
        // The live listing is filtered from the status, so the limit of 200 applies to all buckets
        // together, not to each.
        for (MorvObject& o : status().Recent)
            if (o.Bucket == bucket) out.push_back(std::move(o));
        if (out.empty()) return (void)ex.Respond(200, kJSON, "null\n");
        return writeJSON(ex, out);
    }
    if (m != "PUT" && m != "DELETE") return text(ex, 405, "method not allowed");
    if (!authorized(ex)) return;
    if (m == "DELETE") {
        if (auto r = store->SetTTL(bucket, base::Duration(0)); !r.ok())
            return text(ex, 500, "clear ttl: " + r.error().Message());
        return (void)ex.Respond(204, {}, "");
    }
    auto body = readUpTo(ex, 64);
    if (!body.ok()) return text(ex, 400, "read body");
    auto d = objstore::ParseDurationText(*body);
    // Zero is refused here because SetTTL with zero is how DELETE clears the TTL.
    if (!d.ok() || d->count() < 1)
        return text(ex, 400, "body must be a positive duration, e.g. 168h");
    if (auto r = store->SetTTL(bucket, *d); !r.ok())
        return text(ex, 500, "set ttl: " + r.error().Message());
    (void)ex.Respond(204, {}, "");
}

void Morv::Impl::serveObject(HTTPExchange& ex, const std::string& bucket, const std::string& key) {
    const internal::HTTPRequest& req = ex.Request();
    if (req.method == "GET") return getObject(ex, bucket, key);
    if (req.method != "PUT" && req.method != "DELETE") return text(ex, 405, "method not allowed");
    if (!authorized(ex)) return;
    // A change that came from a peer is not queued: two stores that name each other as peer would
    // otherwise pass it back and forth without end.
    const bool fromPeer = !req.Header(kMorvReplicaHeader).empty();
    const std::string id = bucket + "/" + key;
    if (req.method == "DELETE") {
        {
            // Held across the delete and the erase, so no status taken in between lists an object
            // that is already gone.
            base::MutexLock l(mu);
            // A delete the store could not do answers 500 and is not sent on to the peer.
            if (auto r = store->Delete(bucket, key); !r.ok())
                return text(ex, 500, "delete failed: " + r.error().Message());
            index.erase(id);
        }
        if (!fromPeer) enqueueRep(bucket, key, true);
        return (void)ex.Respond(204, {}, "");
    }
    const std::string limitText =
        base::Sprintf("object too large: the limit is %d bytes", opts.maxObjectBytes);
    // A declared length over the limit is refused before the body is read. Otherwise the limit
    // given to Body applies while streaming, and an OutOfRange from there answers 413 as well.
    if (req.contentLength > opts.maxObjectBytes) return text(ex, 413, limitText);
    base::Reader& body = ex.Body(opts.maxObjectBytes);
    // Runs without mu, so a slow upload does not hold up other requests.
    auto n = store->PutStream(bucket, key, body);
    if (!n.ok()) {
        if (n.error().Code() == base::ErrorCode::OutOfRange) return text(ex, 413, limitText);
        return text(ex, 507, "store failed: " + n.error().Message());
    }
    {
        base::MutexLock l(mu);
        // The size is the count the store returned, not the length the client declared.
        index[id] = MorvObject{bucket, key, *n, modifiedText(base::Now())};
        ++puts;
    }
    if (!fromPeer) enqueueRep(bucket, key, false);
    (void)ex.Respond(201, {}, "");
}

namespace {

// Sends an object version whose bytes the store has already checked with sendfile, the last
// piece only after a look that the file is still that version: a write in place while it is
// sent cuts the response short. Whether the whole response went out.
bool sendChecked(HTTPExchange& ex, objstore::ObjectStream& in, int fd) {
    const int64_t size = in.Size();
    // For 1,000,000 bytes the head is 737,856 and the tail 262,144. An object of 256 KiB or less
    // is all tail, so none of its bytes go out before the check.
    const int64_t head = std::max<int64_t>(size - kCheckedTail, 0);
    if (!ex.Start(200, kObject, size).ok()) return false;
    if (head > 0 && !ex.SendFile(fd, 0, head).ok()) return false;
    if (!in.Unchanged()) {
        // Status and length are out by now, so breaking the connection off is the only way left to
        // show the failure.
        ex.Abort();
        return false;
    }
    // size equals head only for an empty object, which has nothing left to send.
    return size == head || ex.SendFile(fd, head, size - head).ok();
}

}  // namespace

// Streams the object (live or as of a time) holding back its last piece until the digest has
// been checked: a mismatch cuts the connection before the response is complete, so a client
// never takes damaged bytes for a whole object. An object that fits in the first pieces is
// checked before the status is sent, and a mismatch then answers 404. A version the store
// has checked before goes out without passing through this process.
void Morv::Impl::getObject(HTTPExchange& ex, const std::string& bucket, const std::string& key) {
    const auto& q = ex.Request().query;
    auto asof = internal::ParseAsOf(q.count("asof") ? q.at("asof") : "");
    if (!asof.ok()) return text(ex, 400, asof.error().Message());
    auto stream = *asof ? store->GetStreamAsOf(bucket, key, **asof) : store->GetStream(bucket, key);
    // Any failure to open the object answers 404, not just a missing one.
    if (!stream.ok()) return text(ex, 404, "404 page not found");
    objstore::ObjectStream& in = **stream;
    if (const int fd = in.CheckedFile(); fd >= 0) {
        if (!sendChecked(ex, in, fd)) return;
    } else {
        // ex.Start is called from inside the copy, and copied.started tells whether the status has
        // gone out or a 404 can still be sent.
        const internal::HoldBackResult copied = internal::CopyHoldingBack(
            in, in.Size(), [&] { return ex.Start(200, kObject, in.Size()); },
            [&](std::string_view piece) { return ex.Write(piece); });
        if (copied.readError) {
            if (!copied.started) return text(ex, 404, "404 page not found");
            return ex.Abort();
        }
        if (copied.writeError) return;
    }
    // Reached only when the response was sent to its end, so gets does not count downloads that
    // were cut short.
    base::MutexLock l(mu);
    ++gets;
}

void Morv::Impl::serveSummary(HTTPExchange& ex) {
    MorvStatus s;
    base::Time since;
    {
        // Status and start time are read under one lock so that they belong together; the page is
        // built after its release.
        base::MutexLock l(mu);
        s = statusLocked();
        since = started;
    }
    std::string h =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Morv</title>\n</head>\n<body>\n<h1>Morv object store</h1>\n";
    h += base::Sprintf("<p>%d objects, %d bytes, up since %s</p>\n", s.Objects, s.Bytes,
                       internal::HTMLEscape(clock(since)));
    h += "<p>API: PUT, GET and DELETE /o/&lt;bucket&gt;/&lt;key&gt;; listing /o/; add "
         "?asof= with an RFC 3339 time or Unix seconds to read the past.</p>\n"
         "<p>Administration lives in the desktop's object-store window.</p>\n</body>\n</html>\n";
    (void)ex.Respond(200, kHTML, h);
}

void Morv::Impl::serveAdmin(HTTPExchange& ex) {
    const auto& q = ex.Request().query;
    auto asof = internal::ParseAsOf(q.count("asof") ? q.at("asof") : "");
    if (!asof.ok()) return text(ex, 400, asof.error().Message());
    MorvStatus s;
    base::Time since;
    {
        base::MutexLock l(mu);
        s = statusLocked();
        since = started;
    }
    using internal::HTMLEscape;
    const base::Time now = base::Now();
    std::string h =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Morv admin</title>\n<style>body{font-family:monospace;margin:1.5em}"
        "table{border-collapse:collapse}td,th{border:1px solid #999;padding:0.2em 0.6em}"
        "</style>\n</head>\n<body>\n<h1>Morv — admin</h1>\n<p>";
    h += s.Running ? base::Sprintf("listening :%d", s.Port) : std::string("stopped");
    h += base::Sprintf(" · %d objects · %d bytes · %d puts · %d gets · up since %s</p>\n",
                       s.Objects, s.Bytes, s.Puts, s.Gets, HTMLEscape(clock(since)));
    h += "<p>Time travel: <a href=\"/admin\">live</a>";
    const std::pair<const char*, int> steps[] = {
        {"1h ago", 1}, {"6h", 6}, {"24h", 24}, {"7d", 168}};
    for (const auto& [label, hours] : steps) {
        // Each link carries a fixed moment in Unix seconds, so reloading it shows the same past.
        // "7d" is 168 hours, 604,800 seconds before the page was built.
        h += base::Sprintf(" · <a href=\"/admin?asof=%d\">%s</a>",
                           now.Add(-std::chrono::hours(hours)).Unix(), label);
    }
    h += "</p>\n<h2>Objects";
    std::string suffix;
    // The live table shows the status's newest 200; a past view replaces it with bucketsAsOf,
    // which has no such cut.
    std::vector<MorvObject> rows = s.Recent;
    if (*asof) {
        suffix = " — as of " + HTMLEscape(base::Format((*asof)->Local(), base::LocalZone(),
                                                       "2006-01-02 15:04:05"));
        rows = bucketsAsOf(**asof);
    }
    h += suffix + "</h2>\n<table>\n<tr><th>bucket/key</th><th>size</th><th>modified</th></tr>\n";
    for (const MorvObject& o : rows) {
        h += "<tr><td>" + HTMLEscape(o.Bucket + "/" + o.Key) + "</td><td>" +
             std::to_string(o.Size) + "</td><td>" + HTMLEscape(o.Modified) + "</td></tr>\n";
    }
    if (rows.empty()) h += "<tr><td colspan=\"3\">(nothing" + suffix + ")</td></tr>\n";
    h += "</table>\n<h2>Policies</h2>\n<table>\n"
         "<tr><th>bucket</th><th>ttl</th><th>undo window</th></tr>\n";
    // One row for each bucket among the recent objects, ordered by its newest one. A past view
    // does not change this table.
    std::set<std::string> seen;
    for (const MorvObject& o : s.Recent) {
        if (!seen.insert(o.Bucket).second) continue;
        auto ttl = s.TTLs.count(o.Bucket) ? s.TTLs.at(o.Bucket) : std::string("—");
        auto undo = store->UndoTTL(o.Bucket);
        // undo.second is false when the window shown is the default one.
        h += "<tr><td>" + HTMLEscape(o.Bucket) + "</td><td>" + HTMLEscape(ttl) + "</td><td>" +
             HTMLEscape(objstore::DurationText(undo.first)) + (undo.second ? "" : " (default)") +
             "</td></tr>\n";
    }
    h += "</table>\n<p>replica peer: " +
         (s.Replica.empty() ? std::string("—") : HTMLEscape(s.Replica)) +
         "</p>\n<p><em>This page is read-only: changes are made in the desktop window or through "
         "the /o/ API.</em></p>\n</body>\n</html>\n";
    (void)ex.Respond(200, kHTML, h);
}

// ---- replication and sweep ----

void Morv::Impl::enqueueRep(const std::string& bucket, const std::string& key, bool del) {
    // The queue is copied out under the lock and used after it. The shared pointer keeps it alive
    // if a stop takes it away in between.
    std::shared_ptr<base::Chan<repJob>> q;
    {
        base::MutexLock l(mu);
        if (peerURL.empty()) return;
        q = repQ;
    }
    // Never waits: a full queue drops the job, and the next reconcile queues it again.
    if (q) (void)q->TrySend(repJob{bucket, key, del});
}

// A single task works through the queue, so a put and a later delete of the same object are tried
// on the peer in that order.
void Morv::Impl::replicateLoop(std::shared_ptr<base::Chan<repJob>> q, base::CancelToken& stop) {
    while (!stop.IsCanceled()) {
        std::optional<repJob> job = q->Recv();
        // An empty result means the queue was closed.
        if (!job || stop.IsCanceled()) return;
        const bool ok = pushJob(*job).ok();
        // Taken only after the push, so requests that need mu do not wait for the peer.
        base::MutexLock l(mu);
        ++(ok ? pushed : repFailed);
    }
}

base::Result<void> Morv::Impl::pushJob(const repJob& job) {
    // Read when the job runs, not when it was queued, so a job goes to the peer set last. If the
    // peer was removed meanwhile, the job ends without an error.
    const std::string p = peer();
    if (p.empty()) return {};
    const std::string target = p + "/o/" + job.bucket + "/" + job.key;
    if (job.del) {
        base::http::Request r{"DELETE", target, peerHeaders(), ""};
        auto resp = TRY(peerClient.Do(r));
        // Only a store that did the delete, or never had the object, has done the job.
        if ((resp.status >= 200 && resp.status < 300) || resp.status == 404) return {};
        return base::Error::New(base::Sprintf("peer answered %d", resp.status));
    }
    auto stream = TRY(store->GetStream(job.bucket, job.key));
    int status = 0;
    if (target.rfind("http://", 0) == 0) {
        // Plain http sends straight from the store's stream, so the object is not gathered in
        // memory here.
        status = TRY(
            internal::PutStream(target, peerHeaders(), *stream, stream->Size(), opts.peerTimeout));
    } else {
        // NOTE: the https client sends a body it holds whole.
        std::string body;
        // make_unique_for_overwrite leaves the buffer uninitialised; only the n bytes that Read
        // reports are used.
        const auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
        for (;;) {
            const size_t n = TRY(stream->Read(buf.get(), kChunk));
            if (n == 0) break;
            body.append(buf.get(), n);
        }
        base::http::Request r{"PUT", target, peerHeaders(), std::move(body)};
        status = TRY(peerClient.Do(r)).status;
    }
    // serveObject answers a stored object with 201, so no other status counts as done.
    if (status != 201) return base::Error::New(base::Sprintf("peer answered %d", status));
    return {};
}

// Expiry comes before the comparison, so objects that have just expired are not queued for the
// peer.
void Morv::Impl::sweepNow() {
    auto n = store->Expire(base::Now());
    if (n.ok() && *n > 0) {
        base::MutexLock l(mu);
        expired += *n;
        // Expire reports only how many objects went, not which, so the index is rebuilt rather
        // than edited.
        rebuildIndexLocked();
    }
    reconcile();
}

// Queues a put for each object that the peer's listing lacks or shows with another size: 10 bytes
// here and 12 there is queued, while equal sizes count as the same. Objects only the peer has are
// left alone. A listing that cannot be fetched or parsed ends the pass, and the next sweep tries
// again.
void Morv::Impl::reconcile() {
    const std::string p = peer();
    if (p.empty()) return;
    base::http::ClientOptions o = clientOptions(opts);
    // The listing gets its own cap of 4 MiB, whatever the object limit is.
    o.maxBodyBytes = kPeerListingLimit;
    auto resp = base::http::Client(o).Get(p + "/o/");
    if (!resp.ok()) return;
    std::vector<MorvObject> theirs;
    if (!base::json::Unmarshal(resp->body, theirs).ok()) return;
    std::map<std::string, int64_t> sizes;
    for (const MorvObject& o : theirs) sizes[o.Bucket + "/" + o.Key] = o.Size;
    auto mine = store->List();
    if (!mine.ok()) return;
    for (const objstore::Info& i : *mine) {
        auto it = sizes.find(i.Bucket + "/" + i.Key);
        if (it == sizes.end() || it->second != i.Size) enqueueRep(i.Bucket, i.Key, false);
    }
}

void Morv::Impl::requestReconcile() {
    {
        base::MutexLock l(recMu);
        // The task starts with the first request and is then kept. If it cannot be started, the
        // next request tries again.
        if (!reconciler) {
            // The loop ends when reconcileAsked is closed, which the destructor does; the cancel
            // token is not used.
            auto t = base::Task::Start("morv-reconcile", [this](base::CancelToken&) {
                while (reconcileAsked.Recv()) reconcile();
            });
            if (!t.ok()) return;
            reconciler.emplace(std::move(t).release_value());
        }
    }
    (void)reconcileAsked.TrySend(1);
}

// ---- Morv ----

Morv::Morv(std::unique_ptr<objstore::Store> store, MorvOptions options)
    : impl_(std::make_unique<Impl>(std::move(store), std::move(options))) {}

// stop comes first, closing the server whose requests could ask for another pass. Closing the
// channel then ends the reconciler's loop, and the join keeps Impl alive until the task is done
// with it. Joining under recMu cannot deadlock, because that task does not take recMu.
Morv::~Morv() {
    impl_->stop();
    impl_->reconcileAsked.Close();
    base::MutexLock l(impl_->recMu);
    if (impl_->reconciler) impl_->reconciler->Join();
}

// Running out of memory becomes a refusal of this one operation; other exceptions pass through.
Msg Morv::Handle(Msg request) {
    try {
        return impl_->handle(request);
    } catch (const std::bad_alloc&) {
        return errorReply("morv: out of memory");
    }
}

uint16_t Morv::ListeningPort() const {
    base::MutexLock l(impl_->mu);
    return impl_->srv ? impl_->srv->Port() : 0;
}

// Sweeps on the caller's thread, including the comparison with the peer, and returns when both are
// done.
void Morv::SweepNow() {
    impl_->sweepNow();
}

std::unique_ptr<Service> NewMorv(std::unique_ptr<objstore::Store> store) {
    return std::make_unique<Morv>(std::move(store), MorvOptions::FromEnv());
}

// Returns the concrete type, so the caller can reach ListeningPort and SweepNow, and takes its
// options from the argument instead of the environment.
std::unique_ptr<Morv> NewMorv(std::unique_ptr<objstore::Store> store, MorvOptions options) {
    return std::make_unique<Morv>(std::move(store), std::move(options));
}

std::unique_ptr<Service> NewMorv(std::string_view root) {
    return NewMorv(objstore::NewFS(std::string(root)));
}

}  // namespace zelko::svc
