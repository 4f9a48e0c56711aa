/*
 * Sends each request over a connection taken from the idle pool, or a newly opened one when none
 * there is fit, and puts it back once its reply has been read. The local pooledConn owns the
 * socket in between, so an error path closes it simply by returning. The mutex guards the pool
 * alone: connecting, sending and reading happen outside it, which lets calls run in parallel.
 */
#include "core/svc/router.h"

#include "base/net.h"
#include "core/kernel/types.h"
#include "core/svc/remote.h"
#include "core/svc/wire.h"

namespace zelko::svc {

using base::Error;
using base::ErrorCode;
using base::Result;

namespace internal {

Msg transportFailure(std::string_view via, std::string_view service, const Error& err) {
    Msg m;
    m.Err = std::string(via) + " " + std::string(service) + ": " + err.Message();
    m.Code = kernel::Status::Unavailable.Code();
    return m;
}

}  // namespace internal

CallResult routerClient::Call(std::string_view service, Msg request) {
    auto reply = Send(service, request);
    if (reply.ok()) return CallResult{std::move(reply).release_value(), std::nullopt};
    return CallResult{internal::transportFailure("router", service, reply.error()),
                      Error::New(kernel::Status::Unavailable.Error(), ErrorCode::Unavailable)};
}

Result<Msg> routerClient::Send(std::string_view service, const Msg& request) {
    const std::string body = encodeRoute(service, request, CurrentCaller());
    // With three idle connections this gives five tries, so two remain should all three fail. The
    // floor of two also means `last` is set whenever the loop runs out.
    const size_t tries = idleCount() + 2;
    std::optional<Error> last;
    for (size_t i = 0; i < tries; ++i) {
        pooledConn conn = TRY(get());
        if (auto sent = internal::sendFrame(conn.c.get(), body); !sent.ok()) {
            last = sent.error();
            continue;  // the connection closes here
        }
        // NOTE: the router may have run the request now, so it is never sent again.
        auto reply = readFrame(*conn.r);
        if (!reply.ok()) return Error::Wrap("no reply", reply.error());
        put(std::move(conn));
        return reply;
    }
    return *last;
}

size_t routerClient::idleCount() const {
    base::MutexLock lock(mu_);
    return idle_.size();
}

Result<routerClient::pooledConn> routerClient::get() {
    const auto now = std::chrono::steady_clock::now();
    {
        base::MutexLock lock(mu_);
        while (!idle_.empty()) {
            pooledConn conn = std::move(idle_.back());
            idle_.pop_back();
            // One the router closed meanwhile would only fail the send.
            if (now - conn.born <= kIdleLimit && !internal::connStale(conn.c.get())) return conn;
        }
    }
    pooledConn conn;
    conn.c = TRY(base::ConnectUnix(sock_));
    conn.r = std::make_unique<internal::BufferedFdReader>(conn.c.get());
    return conn;
}

void routerClient::put(pooledConn conn) {
    // Stamped on return, so kIdleLimit measures time spent idle, not the age of the connection.
    conn.born = std::chrono::steady_clock::now();
    base::MutexLock lock(mu_);
    // A full pool leaves `conn` to close with this call.
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(conn));
}

}  // namespace zelko::svc
