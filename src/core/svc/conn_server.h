#pragma once

// The socket plumbing shared by the router, service mode and the parent's child records:
// one accept task with one task per connection, a frame written in one send, and a
// buffered frame reader with an optional deadline.

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/proto.h"
#include "core/svc/remote.h"

namespace zelko::svc::internal {

// Writes the length-prefixed frame of `body` to the socket `fd` with one send (no SIGPIPE);
// gives the send error.
base::Result<void> sendFrame(int fd, std::string_view body);
// sendFrame of the kind 'M' envelope of `msg`.
base::Result<void> sendMsg(int fd, const Msg& msg);

// Reads a socket it does not own through a buffer, so a frame usually costs one read. With
// a deadline, a read that would wait past it fails with Timeout.
class BufferedFdReader final : public Reader {
  public:
    explicit BufferedFdReader(int fd) : fd_(fd) {}
    base::Result<size_t> Read(char* buf, size_t n) override;
    // Every read from now on fails once `limit` has passed without data; zero: no limit.
    void SetTimeout(std::chrono::milliseconds limit) { timeout_ = limit; }

  private:
    const int fd_;
    std::chrono::milliseconds timeout_{0};
    std::string buf_;
    size_t pos_ = 0;
};

// Whether an idle connection has been closed by its peer (or sent something unasked, which
// a well-behaved peer never does): such a connection must not carry a request.
bool connStale(int fd);

// Counts refused peers and reports them at a bounded rate: the first at once, then at most
// one line per interval, which also tells how many went unreported before it. A flood of
// refusals thus never floods (or blocks on) whatever reads the reports.
class RefusalLog {
  public:
    using Sink = std::function<void(std::string_view line)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kInterval{10};

    explicit RefusalLog(Sink sink, Clock clock = std::chrono::steady_clock::now)
        : sink_(std::move(sink)), clock_(std::move(clock)) {}
    // Counts one refusal; `why` is reported when the interval allows (outside the lock).
    void Refused(std::string_view why);
    // Every refusal counted so far.
    uint64_t Count() const;

  private:
    const Sink sink_;
    const Clock clock_;
    mutable base::Mutex mu_;
    uint64_t count_ GUARDED_BY(mu_) = 0;
    uint64_t unreported_ GUARDED_BY(mu_) = 0;
    std::chrono::steady_clock::time_point next_ GUARDED_BY(mu_){};  // the next report allowed
};

// Whether a server that is full makes room for a new connection by ending its oldest
// connection that has not yet established itself (SetConnStage).
enum class EarlyDrop { Off, On };

// What a ConnServer serves at most.
struct ConnLimits {
    size_t maxConns = 0;  // connections served at once; 0: no cap
    // Connections served at once from one peer address (TCP peers only); 0: no cap. One
    // peer at its cap thus leaves room for the others.
    size_t maxPerSource = 0;
    // Told of each admitted connection closed unread because the cap was reached.
    std::function<void()> onFull;
    // Told of each admitted connection closed unread because its source, named by its
    // address, was at its cap.
    std::function<void(std::string_view source)> onSourceFull;
    // On: peers that never log in or never finish a request cannot keep out one that does,
    // however many addresses they come from; the new connection is refused only when every
    // counted one has established itself.
    EarlyDrop earlyDrop = EarlyDrop::Off;
    // Told of each connection ended to make room, named by its peer's address.
    std::function<void(std::string_view source)> onDropped;
};

// Where a connection of a server with early drop stands: Early until it has shown that a
// real peer uses it (logged in, sent a whole request), Established after. Only an Early one
// is ended to make room.
enum class ConnStage { Early, Established };
// Sets the stage of the connection served on this task; an HTTP connection goes back to
// Early between its requests. Elsewhere it does nothing.
void SetConnStage(ConnStage stage);

// While one lives on a connection's task, that connection does not count against its
// server's cap in all (it still counts against its source's): a connection that only waits
// out a penalty thus takes no room from other peers. Elsewhere it does nothing.
class ConnWaiting {
  public:
    ConnWaiting();
    ~ConnWaiting();
    ConnWaiting(const ConnWaiting&) = delete;
    ConnWaiting& operator=(const ConnWaiting&) = delete;

  private:
    void* const conn_;  // the connection of this task, or null
};

// An accept loop over a listening socket that runs each admitted connection on a task of its
// own. Lock order: none beyond mu_.
class ConnServer {
  public:
    // Whether the peer on a new connection may be served; a refused one is closed unread.
    using Admit = std::function<bool(const base::Fd& conn)>;
    // Serves one connection until it ends; the server closes it afterwards.
    using Handler = std::function<void(int fd)>;
    using Limits = ConnLimits;

    // Starts the accept task named `name` over `listener`.
    static base::Result<std::unique_ptr<ConnServer>> Start(std::string name, base::Fd listener,
                                                           Admit admit, Handler handler,
                                                           Limits limits = {});
    // Close, then ends every open connection and joins its task.
    ~ConnServer();
    ConnServer(const ConnServer&) = delete;
    ConnServer& operator=(const ConnServer&) = delete;

    // Stops accepting and joins the accept task; idempotent.
    void Close();
    // Blocks until accepting has failed or Close ran.
    void Wait();

  private:
    struct Conn;
    ConnServer(std::string name, base::Fd listener, Admit admit, Handler handler, Limits limits);
    friend class ConnWaiting;
    friend void SetConnStage(ConnStage stage);
    static thread_local Conn* current_;  // the connection a task serves
    void acceptLoop();
    void reapLocked() REQUIRES(mu_);
    // The connections that count against maxConns.
    size_t countedLocked() const REQUIRES(mu_);
    void setWaiting(Conn* conn, bool waiting);
    void setStage(Conn* conn, ConnStage stage);
    // Marks the oldest counted connection still Early as dropped, so it no longer counts, and
    // gives it for the caller to end; null when there is none.
    Conn* dropEarliestLocked() REQUIRES(mu_);

    const std::string name_;
    base::Fd listener_;  // closed only after the accept task has been joined
    const Admit admit_;
    const Handler handler_;
    const Limits limits_;
    base::Task accept_;
    std::once_flag closed_;

    base::Mutex mu_;
    std::list<std::unique_ptr<Conn>> conns_ GUARDED_BY(mu_);
    std::map<std::string, size_t, std::less<>> perSource_ GUARDED_BY(mu_);  // open, by address
    bool stopping_ GUARDED_BY(mu_) = false;
};

}  // namespace zelko::svc::internal
