/*
 * Keeps a table of sockets in memory; no operation here opens a system socket or moves bytes over
 * a network. Handle picks the operation by Ordinal, and those that take an argument decode it
 * before locking mu_. They share listeners_, conns_ and the counter nextFD_, which numbers both
 * kinds of entry. Operations that change the table hold the writer lock, while receive and list
 * hold the reader lock.
 */
#include "core/svc/socketd/socketmgr.h"

#include <new>
#include <random>

#include "base/fmt.h"
#include "core/svc/socketd/ops.h"

namespace zelko::svc {

namespace {

constexpr const char* kEstablished = "ESTABLISHED";

std::string orDefault(std::string v, const char* fallback) {
    return v.empty() ? std::string(fallback) : v;
}

std::string endpoint(const std::string& addr, int64_t port) {
    return base::Sprintf("%s:%d", addr, port);
}

int64_t drawRandomPort() {
    // One generator per thread, so connect can draw a port before it takes the lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return std::uniform_int_distribution<int64_t>(0, 29999)(rng);
}

}  // namespace

std::unique_ptr<Service> NewSocketMgr() {
    return NewSocketMgr(SocketClock{[] { return base::Now(); }, drawRandomPort});
}

std::unique_ptr<SocketMgr> NewSocketMgr(SocketClock clock) {
    return std::unique_ptr<SocketMgr>(new SocketMgr(std::move(clock)));
}

// Running out of memory becomes an error reply; other exceptions pass on to the caller.
Msg SocketMgr::Handle(Msg request) {
    try {
        switch (request.Ordinal) {
            case ops::socketmgr::kListen:
                return listen(request);
            case ops::socketmgr::kConnect:
                return connect(request);
            case ops::socketmgr::kSend:
                return send(request);
            case ops::socketmgr::kReceive:
                return receive(request);
            case ops::socketmgr::kClose:
                return close(request);
            case ops::socketmgr::kList:
                return list();
            default:
                return errorReply("unknown socket operation");
        }
    } catch (const std::bad_alloc&) {
        return errorReply("socketd: out of memory");
    }
}

Msg SocketMgr::listen(const Msg& request) {
    listenArg arg;
    if (auto bad = unmarshalArg(request.Data, arg)) return *bad;
    std::string proto = orDefault(std::move(arg.Proto), "tcp");
    base::WriterLock lock(mu_);
    // Only the same protocol and port clash: tcp 80 and udp 80 can coexist, a second tcp 80 is
    // refused. The writer lock spans the check and the insertion, so two requests cannot both take
    // a port.
    for (const auto& [_, l] : listeners_) {
        if (l.Proto == proto && l.Port == arg.Port) {
            return errorReply(base::Sprintf("port %d already in use", arg.Port));
        }
    }
    const int64_t fd = ++nextFD_;
    Listener& l = listeners_[fd];
    l.FD = fd;
    l.Proto = std::move(proto);
    l.Addr = "0.0.0.0";
    l.Port = arg.Port;
    return reply(ops::socketmgr::kListen, l);
}

Msg SocketMgr::connect(const Msg& request) {
    connectArg arg;
    if (auto bad = unmarshalArg(request.Data, arg)) return *bad;
    Conn c;
    c.Proto = orDefault(std::move(arg.Proto), "tcp");
    c.LocalAddr = "127.0.0.1";
    // With drawRandomPort the sum lies in 30000 to 59999; a draw of 1234 gives 31234.
    c.LocalPort = 30000 + clock_.drawPort();
    c.RemoteAddr = orDefault(std::move(arg.Addr), "127.0.0.1");
    c.RemotePort = arg.Port;
    c.State = kEstablished;
    c.Created = clock_.now();
    base::WriterLock lock(mu_);
    c.FD = ++nextFD_;
    // std::move is only a cast, so c.FD is still intact when it is read as the key. The reply is
    // built under the lock because entered refers into the table.
    const Conn& entered = conns_[c.FD] = std::move(c);
    return reply(ops::socketmgr::kConnect, entered);
}

Msg SocketMgr::send(const Msg& request) {
    sendArg arg;
    if (auto bad = unmarshalArg(request.Data, arg)) return *bad;
    base::WriterLock lock(mu_);
    auto it = conns_.find(arg.FD);
    if (it == conns_.end()) return errorReply("bad fd");
    if (it->second.State != kEstablished) return errorReply("connection not established");
    const auto sent = static_cast<int64_t>(arg.Data.size());
    // Only the length is recorded: sending "hello" twice answers 5 each time and leaves TxBytes at
    // 10.
    it->second.TxBytes += sent;
    return reply(ops::socketmgr::kSend, sendResult{sent});
}

Msg SocketMgr::receive(const Msg& request) const {
    int64_t fd = 0;
    if (auto bad = unmarshalArg(request.Data, fd)) return *bad;
    base::ReaderLock lock(mu_);
    auto it = conns_.find(fd);
    if (it == conns_.end()) return errorReply("bad fd");
    return reply(ops::socketmgr::kReceive,
                 "response from " + endpoint(it->second.RemoteAddr, it->second.RemotePort));
}

Msg SocketMgr::close(const Msg& request) {
    int64_t fd = 0;
    if (auto bad = unmarshalArg(request.Data, fd)) return *bad;
    base::WriterLock lock(mu_);
    // Descriptors come from one counter, so a number names a connection or a listener, never both;
    // listeners are tried only when no connection was erased.
    if (conns_.erase(fd) == 0 && listeners_.erase(fd) == 0) return errorReply("bad fd");
    return okReply(ops::socketmgr::kClose);
}

Msg SocketMgr::list() const {
    std::vector<ConnInfo> rows;
    base::ReaderLock lock(mu_);
    rows.reserve(listeners_.size() + conns_.size());
    for (const auto& [fd, l] : listeners_) {
        rows.push_back({fd, l.Proto, endpoint(l.Addr, l.Port), "*:*", "LISTEN", 0, 0});
    }
    for (const auto& [fd, c] : conns_) {
        rows.push_back({fd, c.Proto, endpoint(c.LocalAddr, c.LocalPort),
                        endpoint(c.RemoteAddr, c.RemotePort), c.State, c.TxBytes, c.RxBytes});
    }
    Msg m = reply(ops::socketmgr::kList, rows);
    // An empty table is answered with JSON null in place of the encoded rows.
    if (rows.empty()) m.Data = base::json::RawJSON("null");
    return m;
}

}  // namespace zelko::svc
