#include "net/proxy/proxy.h"

// NOTE: Asio 1.74 uses std::exchange without including <utility>; it must come first.
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "base/fmt.h"
#include "base/net.h"

namespace zelko::proxy {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// What one direction moves at a time, through a pipe of this size. The pipe is held only
// while bytes move: an idle connection keeps none.
constexpr size_t kChunk = 1 << 20;
constexpr int kChunksPerTurn = 16;
// Backends named by host name are resolved off the loop by this many threads.
constexpr int kResolvers = 2;
constexpr size_t kResolveQueue = 1024;

tcp::endpoint endpointOf(const base::SockAddr& a) {
    tcp::endpoint ep;
    std::memcpy(ep.data(), a.Raw(), a.len);
    ep.resize(a.len);
    return ep;
}

}  // namespace

namespace internal {

// The event loop of one Proxy, and the threads that resolve backend names for it.
class Loop {
  public:
    static base::Result<std::unique_ptr<Loop>> Start() {
        std::unique_ptr<Loop> loop(new Loop());
        loop->thread_ = TRY(base::Task::Start("proxy-loop", [l = loop.get()](base::CancelToken&) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
            l->ctx_.run();
        }));
        for (int i = 0; i < kResolvers; ++i) {
            loop->resolvers_.push_back(
                TRY(base::Task::Start("proxy-resolve", [l = loop.get()](base::CancelToken&) {
                    while (auto job = l->jobs_.Recv()) (*job)();
                })));
        }
        return loop;
    }

    ~Loop() { Stop(); }

    // Stops the resolvers and the loop's thread; what is still pending stays unrun, and goes
    // when the loop is destroyed. Idempotent.
    void Stop() {
        jobs_.Close();
        for (base::Task& t : resolvers_) t.Join();
        work_.reset();
        ctx_.stop();
        thread_.Join();
    }

    asio::io_context& Context() { return ctx_; }

    // Runs `job` on a resolver thread; false when too many wait already.
    bool Resolve(std::function<void()> job) { return jobs_.TrySend(std::move(job)); }

  private:
    Loop() : work_(asio::make_work_guard(ctx_)), jobs_(kResolveQueue) {}

    asio::io_context ctx_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    base::Chan<std::function<void()>> jobs_;
    base::Task thread_;
    std::vector<base::Task> resolvers_;
};

// The live state of one rule. The acceptor is used on the loop's thread only, once the rule
// is stored; the counters are shared with List and change by atomic additions only.
struct Listener {
    Listener(Rule r, asio::io_context& ctx) : rule(std::move(r)), acceptor(ctx), retry(ctx) {}

    const Rule rule;
    tcp::acceptor acceptor;
    // Out of descriptors, the next accept waits on this.
    asio::steady_timer retry;
    base::AcceptBackoff backoff;
    // The backend's addresses when it is numeric; empty when its name is resolved anew for
    // each connection.
    std::vector<tcp::endpoint> fixedBackend;
    std::atomic<int64_t> rxBytes{0};
    std::atomic<int64_t> txBytes{0};
    std::atomic<int64_t> totalConns{0};
    std::atomic<int32_t> activeConns{0};
};

}  // namespace internal

namespace {

using internal::Listener;
using internal::Loop;

// One forwarded connection: the client's socket, the backend's, and the two directions
// between them. Lives on the loop's thread; each pending operation holds it.
class Conn : public std::enable_shared_from_this<Conn> {
  public:
    Conn(Loop& loop, std::shared_ptr<Listener> l, tcp::socket client, base::Duration idleLimit)
        : loop_(loop),
          idleLimit_(idleLimit),
          l_(std::move(l)),
          client_(std::move(client)),
          backend_(loop.Context()),
          timer_(loop.Context()),
          idle_(loop.Context()),
          up_{&client_, &backend_, &l_->txBytes},
          down_{&backend_, &client_, &l_->rxBytes} {}

    // 1. Find the backend's addresses: fixed ones at once, a name on a resolver thread.
    void Start() {
        if (!l_->fixedBackend.empty()) return connect(l_->fixedBackend);
        auto self = shared_from_this();
        const Rule& rule = l_->rule;
        auto job = [self, rule] {
            auto found = base::ResolveAddress(rule.Proto, rule.Backend, base::AddressUse::Dial,
                                              kBackendConnectTimeout);
            std::vector<tcp::endpoint> eps;
            if (found.ok())
                for (const base::SockAddr& a : *found) eps.push_back(endpointOf(a));
            asio::post(self->loop_.Context(), [self, eps = std::move(eps)] { self->connect(eps); });
        };
        if (!loop_.Resolve(std::move(job))) fail();
    }

  private:
    struct Direction {
        Direction(tcp::socket* f, tcp::socket* t, std::atomic<int64_t>* c)
            : from(f), to(t), counter(c) {}
        tcp::socket* from;
        tcp::socket* to;
        std::atomic<int64_t>* counter;
        int64_t copied = 0;
        base::Fd pipeR, pipeW;
        size_t inPipe = 0;  // bytes read into the pipe and not yet written on
        bool done = false;
    };

    // 2. Connect to the addresses in turn, all within the connect time limit.
    void connect(std::vector<tcp::endpoint> eps) {
        if (eps.empty()) return fail();
        timer_.expires_after(kBackendConnectTimeout);
        auto self = shared_from_this();
        timer_.async_wait([self](error_code ec) {
            if (!ec && !self->connected_) self->backend_.close(ec);
        });
        tryEndpoint(std::make_shared<std::vector<tcp::endpoint>>(std::move(eps)), 0);
    }

    void tryEndpoint(std::shared_ptr<std::vector<tcp::endpoint>> eps, size_t i) {
        auto self = shared_from_this();
        error_code ec;
        backend_.close(ec);
        backend_.open((*eps)[i].protocol(), ec);
        if (ec) return fail();
        backend_.async_connect((*eps)[i], [self, eps, i](error_code ec) {
            if (!ec) {
                self->connected_ = true;
                self->timer_.cancel();
                return self->forward();
            }
            // A closed socket means the time limit ran out; otherwise the next address.
            if (ec == asio::error::operation_aborted || !self->backend_.is_open() ||
                i + 1 >= eps->size()) {
                self->timer_.cancel();
                return self->fail();
            }
            self->tryEndpoint(eps, i + 1);
        });
    }

    // The backend could not be reached: the client's connection is closed, the rule goes on.
    void fail() {
        l_->activeConns.fetch_sub(1);
        error_code ec;
        client_.close(ec);
    }

    // 3. Copy both ways until both directions have ended.
    void forward() {
        error_code ec;
        client_.non_blocking(true, ec);
        backend_.non_blocking(true, ec);
        client_.set_option(tcp::no_delay(true), ec);
        backend_.set_option(tcp::no_delay(true), ec);
        pump(up_);
        pump(down_);
        if (idleLimit_ > base::Duration::zero()) {
            lastActive_ = std::chrono::steady_clock::now();
            watchIdle();
        }
    }

    // Closes both sides once nothing has moved for the idle limit; the pending reads and
    // writes then end both directions.
    void watchIdle() {
        idle_.expires_at(lastActive_ + idleLimit_);
        auto self = shared_from_this();
        idle_.async_wait([self](error_code ec) {
            if (ec || (self->up_.done && self->down_.done)) return;
            if (std::chrono::steady_clock::now() < self->lastActive_ + self->idleLimit_)
                return self->watchIdle();
            self->client_.close(ec);
            self->backend_.close(ec);
        });
    }

    // Moves what has come through the direction's pipe, so that the bytes are never copied
    // into this process; waits for input with no pipe held. After a run of chunks it yields
    // the loop to the other connections.
    void pump(Direction& d) {
        constexpr unsigned kFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
        for (int chunks = 0; chunks < kChunksPerTurn; ++chunks) {
            if (d.inPipe == 0) {
                if (!d.pipeR.valid() && !openPipe(d)) return finish(d);
                const ssize_t n = ::splice(d.from->native_handle(), nullptr, d.pipeW.get(), nullptr,
                                           kChunk, kFlags);
                if (n == 0) return finish(d);  // the end of input
                if (n < 0) {
                    if (errno == EINTR) continue;
                    if (errno != EAGAIN) return finish(d);  // a reset or any other error
                    d.pipeR.reset();
                    d.pipeW.reset();
                    return waitFor(d, *d.from, tcp::socket::wait_read);
                }
                d.inPipe = static_cast<size_t>(n);
            }
            const ssize_t m =
                ::splice(d.pipeR.get(), nullptr, d.to->native_handle(), nullptr, d.inPipe, kFlags);
            if (m < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) return waitFor(d, *d.to, tcp::socket::wait_write);
                if (errno == EPIPE) takeSigpipe();
                return finish(d);
            }
            d.inPipe -= static_cast<size_t>(m);
            d.copied += m;
            lastActive_ = std::chrono::steady_clock::now();
        }
        asio::post(loop_.Context(), [self = shared_from_this(), &d] { self->pump(d); });
    }

    void waitFor(Direction& d, tcp::socket& s, tcp::socket::wait_type what) {
        s.async_wait(what, [self = shared_from_this(), &d](error_code ec) {
            if (ec) return self->finish(d);
            self->pump(d);
        });
    }

    static bool openPipe(Direction& d) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        d.pipeR.reset(p[0]);
        d.pipeW.reset(p[1]);
        ::fcntl(p[1], F_SETPIPE_SZ, static_cast<int>(kChunk));  // a smaller pipe still works
        return true;
    }

    // NOTE: a splice into a socket whose peer has gone raises SIGPIPE, which the loop's thread
    // keeps blocked; this takes it off the thread again.
    static void takeSigpipe() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        const timespec now{0, 0};
        while (::sigtimedwait(&set, nullptr, &now) == SIGPIPE) {
        }
    }

    // One direction ended: its bytes are counted and the far side reads the end of input.
    void finish(Direction& d) {
        if (d.done) return;
        d.done = true;
        d.pipeR.reset();
        d.pipeW.reset();
        d.counter->fetch_add(d.copied);
        error_code ec;
        d.to->shutdown(tcp::socket::shutdown_send, ec);
        if (up_.done && down_.done) close();
    }

    // 4. Both directions have ended: backend, count, client, in that order.
    void close() {
        error_code ec;
        idle_.cancel();
        backend_.close(ec);
        l_->activeConns.fetch_sub(1);
        client_.close(ec);
    }

    Loop& loop_;
    const base::Duration idleLimit_;
    const std::shared_ptr<Listener> l_;
    tcp::socket client_;
    tcp::socket backend_;
    asio::steady_timer timer_;
    asio::steady_timer idle_;
    std::chrono::steady_clock::time_point lastActive_;
    bool connected_ = false;
    Direction up_;
    Direction down_;
};

// The accept task of one rule: an accept error other than a shortage of descriptors or
// memory ends it, the listener stays open; a shortage is waited out.
void acceptNext(Loop& loop, std::shared_ptr<Listener> l, base::Duration idleLimit) {
    Listener& ref = *l;
    ref.acceptor.async_accept([&loop, l = std::move(l), idleLimit](error_code ec, tcp::socket s) {
        if (ec && ec.category() == boost::system::system_category() &&
            base::AcceptBackoff::Shortage(ec.value()) && l->acceptor.is_open()) {
            l->retry.expires_after(l->backoff.Next());
            l->retry.async_wait([&loop, l, idleLimit](error_code waited) {
                if (!waited) acceptNext(loop, l, idleLimit);
            });
            return;
        }
        if (ec) return;
        l->backoff.Reset();
        l->totalConns.fetch_add(1);
        l->activeConns.fetch_add(1);
        std::make_shared<Conn>(loop, l, std::move(s), idleLimit)->Start();
        acceptNext(loop, l, idleLimit);
    });
}

// The backend's addresses when they are known without asking a name server.
std::vector<tcp::endpoint> fixedBackend(const Rule& rule) {
    auto hp = base::SplitHostPort(rule.Backend);
    if (!hp.ok()) return {};
    if (!hp->host.empty() && !base::NumericSockAddr(hp->host, 0)) return {};
    auto found = base::ResolveAddress(rule.Proto, rule.Backend, base::AddressUse::Dial,
                                      base::Duration::zero());
    std::vector<tcp::endpoint> eps;
    if (found.ok())
        for (const base::SockAddr& a : *found) eps.push_back(endpointOf(a));
    return eps;
}

}  // namespace

Proxy::Proxy() : Proxy(base::Duration::zero()) {}

Proxy::Proxy(base::Duration idleLimit) : idleLimit_(idleLimit) {}

Proxy::~Proxy() {
    base::WriterLock lock(mu_);
    // The loop stops first, so that this thread alone touches the acceptors and sockets while
    // they go; the acceptors go before the loop that they belong to.
    if (loop_) loop_->Stop();
    listeners_.clear();
    // NOTE: destroys the pending handlers, and with them the connections.
    loop_.reset();
}

base::Result<Loop*> Proxy::ensureLoopLocked() {
    if (!loop_) loop_ = TRY(Loop::Start());
    return loop_.get();
}

base::Result<void> Proxy::Add(std::string_view id, std::string_view listen,
                              std::string_view backend, std::string_view proto) {
    // 1. and 2.
    if (proto.empty()) proto = "tcp";
    if (id.empty() || listen.empty() || backend.empty())
        return base::Error::New("id, listen, and backend are required",
                                base::ErrorCode::InvalidArgument);
    // 3. Under the write lock, so that two adds of one id cannot both succeed.
    base::WriterLock lock(mu_);
    if (listeners_.count(id))
        return base::Error::New(base::Sprintf("rule %q already exists", id),
                                base::ErrorCode::AlreadyExists);
    // 4.
    base::Fd fd = TRY(base::ListenTCP(proto, listen));
    Loop* loop = TRY(ensureLoopLocked());
    Rule rule{std::string(id), std::string(listen), std::string(backend), std::string(proto)};
    auto l = std::make_shared<Listener>(rule, loop->Context());
    auto local = base::SockAddr::FromFd(fd.get(), false);
    if (!local.ok()) return std::move(local).error();
    error_code ec;
    l->acceptor.assign(endpointOf(*local).protocol(), fd.get(), ec);
    if (ec)
        return base::Error::New(base::Sprintf("listen %s %s: %s", proto, listen, ec.message()),
                                base::ErrorCode::Io);
    fd.release();
    l->fixedBackend = fixedBackend(rule);
    // 5. and 6. The socket listens already; the loop takes up accepting.
    listeners_.emplace(rule.ID, l);
    asio::post(loop->Context(), [loop, l, idle = idleLimit_] { acceptNext(*loop, l, idle); });
    return {};
}

base::Result<void> Proxy::Remove(std::string_view id) {
    std::shared_ptr<Listener> l;
    Loop* loop = nullptr;
    {
        base::WriterLock lock(mu_);
        auto it = listeners_.find(id);
        if (it == listeners_.end())
            return base::Error::New(base::Sprintf("rule %q not found", id),
                                    base::ErrorCode::NotFound);
        l = std::move(it->second);
        listeners_.erase(it);
        loop = loop_.get();
    }
    // The acceptor belongs to the loop's thread: it closes it there, and its pending accept
    // ends with an error. The loop lives as long as this Proxy, whose caller this is.
    std::promise<error_code> closed;
    asio::post(loop->Context(), [&] {
        error_code ec;
        l->retry.cancel();
        l->acceptor.close(ec);
        closed.set_value(ec);
    });
    const error_code ec = closed.get_future().get();
    if (ec)
        return base::Error::New(base::Sprintf("close %s: %s", l->rule.Listen, ec.message()),
                                base::ErrorCode::Io);
    return {};
}

std::vector<RuleStats> Proxy::List() const {
    base::ReaderLock lock(mu_);
    std::vector<RuleStats> out;
    out.reserve(listeners_.size());
    for (const auto& [id, l] : listeners_) {
        RuleStats s;
        s.Rule = l->rule;
        s.RxBytes = l->rxBytes.load();
        s.TxBytes = l->txBytes.load();
        s.TotalConns = l->totalConns.load();
        s.ActiveConns = l->activeConns.load();
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace zelko::proxy
