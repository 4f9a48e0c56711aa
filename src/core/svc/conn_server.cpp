/*
 * Accepts connections on one task, checks each against the admission test and the caps, and runs
 * the handler for it on a task of its own; the helpers at the top write and read frames on such
 * sockets. The accept loop adds and reaps the connection records, while each connection's task
 * closes its descriptor and marks its record done, under mu_. A thread-local pointer lets code
 * inside a handler change how its connection is counted. Shutdown has a fixed order: stop
 * accepting, wake the handlers, join their tasks.
 */
#include "core/svc/conn_server.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/net.h"
#include "core/svc/wire.h"

namespace zelko::svc::internal {

using base::Error;
using base::ErrorCode;
using base::Result;

namespace {

constexpr size_t kReadBuffer = 64 * 1024;

}  // namespace

Result<void> sendFrame(int fd, std::string_view body) {
    std::string frame;
    frame.reserve(4 + body.size());
    putU32(frame, static_cast<uint32_t>(body.size()));
    frame.append(body);
    size_t sent = 0;
    // A send may take only part of the frame, so the loop goes on from the first unsent byte: a
    // 10-byte body makes a frame of 14, and if 6 are taken the next call offers the other 8. An
    // error midway can leave the peer with a partial frame.
    while (sent < frame.size()) {
        ssize_t k = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (k < 0) {
            if (errno == EINTR) continue;
            return Error::FromErrno("svc: write frame", errno);
        }
        sent += static_cast<size_t>(k);
    }
    return {};
}

Result<void> sendMsg(int fd, const Msg& msg) {
    return sendFrame(fd, encodeWire(msg));
}

// Hands out what is buffered and touches the socket only once that is used up, so a caller may get
// fewer bytes than it asked for and has to loop. With 100 bytes buffered, reads of 4 and then 200
// give 4 and 96. At the end of the stream it gives 0.
Result<size_t> BufferedFdReader::Read(char* out, size_t n) {
    if (pos_ == buf_.size()) {
        if (timeout_.count() > 0) {
            pollfd p{fd_, POLLIN, 0};
            int r;
            do {
                r = ::poll(&p, 1, static_cast<int>(timeout_.count()));
            } while (r < 0 && errno == EINTR);
            if (r < 0) return Error::FromErrno("svc: read", errno);
            if (r == 0) return Error::New("svc: read: timed out", ErrorCode::Timeout);
        }
        buf_.resize(kReadBuffer);
        ssize_t k;
        do {
            k = ::read(fd_, buf_.data(), buf_.size());
        } while (k < 0 && errno == EINTR);
        if (k < 0) {
            // The buffer was grown to its full size for the read; left so, the next call would
            // hand out bytes that never arrived.
            buf_.clear();
            pos_ = 0;
            return Error::FromErrno("svc: read", errno);
        }
        buf_.resize(static_cast<size_t>(k));
        pos_ = 0;
        if (k == 0) return size_t{0};
    }
    size_t take = std::min(n, buf_.size() - pos_);
    std::memcpy(out, buf_.data() + pos_, take);
    pos_ += take;
    return take;
}

bool connStale(int fd) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    // A failed poll gives -1 and so counts as stale too.
    return r != 0;
}

void RefusalLog::Refused(std::string_view why) {
    std::string line;
    {
        base::MutexLock lock(mu_);
        ++count_;
        const auto now = clock_();
        // With refusals at 0, 3, 7 and 12 seconds, the first is reported and sets next_ to 10, the
        // next two are only counted, and the last is reported with "(and 2 more unreported)". No
        // timer reports the rest: they wait for the next refusal that gets through.
        if (now < next_) {
            ++unreported_;
            return;
        }
        next_ = now + kInterval;
        line = std::string(why);
        if (unreported_ > 0) line += " (and " + std::to_string(unreported_) + " more unreported)";
        unreported_ = 0;
    }
    if (sink_) sink_(line);
}

uint64_t RefusalLog::Count() const {
    base::MutexLock lock(mu_);
    return count_;
}

struct ConnServer::Conn {
    ConnServer* server = nullptr;
    // Closed by the connection's own task under mu_, so whoever holds mu_ and sees done unset can
    // still use it.
    base::Fd fd;
    std::string source;  // the peer's address; empty: not counted by source
    base::Task task;
    // Guarded by the server's mu_.
    bool done = false;
    bool waiting = false;
    ConnStage stage = ConnStage::Early;
    bool dropped = false;  // ended to make room; its task is ending
};

thread_local ConnServer::Conn* ConnServer::current_ = nullptr;

ConnWaiting::ConnWaiting() : conn_(ConnServer::current_) {
    if (auto* c = static_cast<ConnServer::Conn*>(conn_)) c->server->setWaiting(c, true);
}

ConnWaiting::~ConnWaiting() {
    if (auto* c = static_cast<ConnServer::Conn*>(conn_)) c->server->setWaiting(c, false);
}

void SetConnStage(ConnStage stage) {
    if (auto* c = ConnServer::current_) c->server->setStage(c, stage);
}

ConnServer::ConnServer(std::string name, base::Fd listener, Admit admit, Handler handler,
                       Limits limits)
    : name_(std::move(name)),
      listener_(std::move(listener)),
      admit_(std::move(admit)),
      handler_(std::move(handler)),
      limits_(std::move(limits)) {}

Result<std::unique_ptr<ConnServer>> ConnServer::Start(std::string name, base::Fd listener,
                                                      Admit admit, Handler handler, Limits limits) {
    std::unique_ptr<ConnServer> server(new ConnServer(name, std::move(listener), std::move(admit),
                                                      std::move(handler), std::move(limits)));
    ConnServer* raw = server.get();
    server->accept_ =
        TRY(base::Task::Start(name, [raw](base::CancelToken&) { raw->acceptLoop(); }));
    return server;
}

ConnServer::~ConnServer() {
    Close();
    std::list<std::unique_ptr<Conn>> conns;
    {
        base::MutexLock lock(mu_);
        stopping_ = true;
        // Wakes the tasks blocked on their peers; each closes its own descriptor.
        for (auto& c : conns_)
            if (!c->done) ::shutdown(c->fd.get(), SHUT_RDWR);
        conns.swap(conns_);
    }
    // Joined outside mu_: a task that ends takes it.
    for (auto& c : conns) c->task.Join();
}

void ConnServer::Close() {
    std::call_once(closed_, [this] {
        // NOTE: closing alone does not wake a thread blocked in accept; shutdown does.
        ::shutdown(listener_.get(), SHUT_RDWR);
        // Joined first because the loop may still be using the descriptor, whose number could be
        // reused once closed. The admission test and the limit callbacks run on that task, so they
        // must not call Close.
        accept_.Join();
        listener_.reset();
    });
}

void ConnServer::Wait() {
    accept_.Join();
}

// Joining under mu_ does not deadlock, though each task takes mu_ as it ends: done is set inside
// that last locked section, so a task seen as done here needs the lock no more.
void ConnServer::reapLocked() {
    for (auto it = conns_.begin(); it != conns_.end();) {
        if ((*it)->done) {
            (*it)->task.Join();
            it = conns_.erase(it);
        } else {
            ++it;
        }
    }
}

// A dropped connection frees its place at once, while its task may still be running, so more tasks
// than maxConns can exist for a while.
size_t ConnServer::countedLocked() const {
    return size_t(std::count_if(conns_.begin(), conns_.end(), [](const auto& c) {
        return !c->done && !c->waiting && !c->dropped;
    }));
}

void ConnServer::setWaiting(Conn* conn, bool waiting) {
    base::MutexLock lock(mu_);
    conn->waiting = waiting;
}

void ConnServer::setStage(Conn* conn, ConnStage stage) {
    base::MutexLock lock(mu_);
    conn->stage = stage;
}

ConnServer::Conn* ConnServer::dropEarliestLocked() {
    // conns_ is in the order of acceptance: the first match is the oldest.
    for (auto& c : conns_) {
        // A waiting connection is passed over because it does not count: ending it would free no
        // place.
        if (c->done || c->waiting || c->dropped || c->stage != ConnStage::Early) continue;
        c->dropped = true;
        return c.get();
    }
    return nullptr;
}

void ConnServer::acceptLoop() {
    for (;;) {
        auto accepted = base::AcceptRetrying(listener_);
        if (!accepted.ok()) return;
        base::Fd fd = std::move(accepted).release_value();
        if (admit_ && !admit_(fd)) continue;

        auto conn = std::make_unique<Conn>();
        conn->server = this;
        if (limits_.maxPerSource > 0) conn->source = base::PeerHost(fd.get());
        conn->fd = std::move(fd);
        Conn* raw = conn.get();
        base::MutexLock lock(mu_);
        if (stopping_) return;
        reapLocked();
        // The source's cap first: a connection it refuses must not cost another its room.
        if (!raw->source.empty()) {
            auto it = perSource_.find(raw->source);
            // With a cap of 2, the third connection from an address finds 2 here and is refused.
            // Waiting and dropped connections are included until their tasks end.
            if (it != perSource_.end() && it->second >= limits_.maxPerSource) {
                lock.Unlock();
                // Told before the close: whoever the peer's refusal wakes sees it counted.
                if (limits_.onSourceFull) limits_.onSourceFull(raw->source);
                conn.reset();  // closed unread
                continue;
            }
        }
        if (limits_.maxConns > 0 && countedLocked() >= limits_.maxConns) {
            Conn* victim = limits_.earlyDrop == EarlyDrop::On ? dropEarliestLocked() : nullptr;
            if (victim == nullptr) {
                lock.Unlock();
                if (limits_.onFull) limits_.onFull();
                conn.reset();  // closed unread
                continue;
            }
            const std::string source =
                victim->source.empty() ? base::PeerHost(victim->fd.get()) : victim->source;
            // Told before the close, as a refusal is. The victim stays in conns_ meanwhile:
            // only this loop reaps, and the destructor's sweep waits for it to end.
            lock.Unlock();
            if (limits_.onDropped) limits_.onDropped(source);
            // The victim may have ended by itself while the lock was released; done is then set
            // and its descriptor already closed.
            lock.Lock();
            if (stopping_) return;
            // Wakes the task from whatever wait on its peer; it ends and closes the descriptor,
            // which stays open until then, so this never reaches another connection's socket.
            if (!victim->done) ::shutdown(victim->fd.get(), SHUT_RDWR);
        }
        // mu_ is held from here until the record is listed, so a handler that returns at once
        // blocks at its own lock below. Otherwise it could look for its perSource_ entry before
        // the increment, and the address would stay counted for good.
        auto task = base::Task::Start(name_ + "-conn", [this, raw](base::CancelToken&) {
            current_ = raw;
            handler_(raw->fd.get());
            current_ = nullptr;
            base::MutexLock done(mu_);
            raw->fd.reset();
            raw->done = true;
            // Erasing at zero keeps only addresses with open connections in the map; an empty
            // source is never entered, so it finds nothing.
            if (auto it = perSource_.find(raw->source); it != perSource_.end() && --it->second == 0)
                perSource_.erase(it);
        });
        if (!task.ok()) continue;
        if (!raw->source.empty()) ++perSource_[raw->source];
        raw->task = std::move(task).release_value();
        conns_.push_back(std::move(conn));
    }
}

}  // namespace zelko::svc::internal
