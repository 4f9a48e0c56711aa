#include "net/mesh/mesh.h"

#include <sys/socket.h>

#include <atomic>
#include <list>
#include <map>
#include <optional>
#include <vector>

#include "base/fmt.h"
#include "base/net.h"

// Lock order in the hub: registry, then log. A link's own mutex is never held with either.

namespace zelko::mesh {

namespace internal {

namespace {

void putU16(std::string& out, size_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

void putU32(std::string& out, size_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}

uint32_t getU32(std::string_view p) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(p[i]);
    return v;
}

// A name with its 16-bit length; empty when the bytes fall short.
std::string takeName(std::string_view& rest) {
    if (rest.size() < 2) return {};
    const size_t n = static_cast<uint8_t>(rest[0]) << 8 | static_cast<uint8_t>(rest[1]);
    rest.remove_prefix(2);
    if (rest.size() < n) return {};
    std::string name(rest.substr(0, n));
    rest.remove_prefix(n);
    return name;
}

}  // namespace

std::string encode(std::string_view dst, std::string_view src, std::string_view data) {
    std::string out;
    out.reserve(8 + dst.size() + src.size() + data.size());
    putU16(out, dst.size());
    out.append(dst);
    putU16(out, src.size());
    out.append(src);
    putU32(out, data.size());
    out.append(data);
    return out;
}

Frame decode(std::string_view body) {
    Frame f;
    f.Dst = takeName(body);
    f.Src = takeName(body);
    if (body.size() >= 4) {
        const size_t m = getU32(body);
        if (m <= body.size() - 4) f.Data = std::string(body.substr(4, m));
    }
    return f;
}

base::Result<Frame> readFrame(const base::Fd& conn, base::Budget::Hold* hold) {
    char head[4];
    TRY(base::RecvFull(conn, head, sizeof head));
    const size_t len = getU32(std::string_view(head, 4));
    if (len > kMaxFrame) {
        return base::Error::New(
            base::Sprintf("mesh: frame of %d bytes is over the limit of %d", len, kMaxFrame),
            base::ErrorCode::Malformed);
    }
    if (hold != nullptr) return decode(TRY(base::RecvGrowing(conn, len, *hold)));
    std::string body(len, '\0');
    TRY(base::RecvFull(conn, body.data(), len));
    return decode(body);
}

base::Result<std::string> link::frameBytes(std::string_view dst, std::string_view src,
                                           std::string_view data) {
    if (dst.size() > 0xffff || src.size() > 0xffff)
        return base::Error::New("mesh: name longer than 65535 bytes",
                                base::ErrorCode::InvalidArgument);
    const size_t len = 8 + dst.size() + src.size() + data.size();
    if (len > kMaxFrame) {
        return base::Error::New(
            base::Sprintf("mesh: frame of %d bytes is over the limit of %d", len, kMaxFrame),
            base::ErrorCode::InvalidArgument);
    }
    std::string out;
    out.reserve(4 + len);
    putU32(out, len);
    out += encode(dst, src, data);
    return out;
}

// NOTE: the length and the body go out in one write, so that a small frame is not held
// back by the peer's delayed acknowledgement of its first four bytes.
base::Result<void> link::writeBytes(std::string_view frame) {
    base::MutexLock lock(mu_);
    return sendLocked(frame);
}

base::Result<void> link::sendLocked(std::string_view frame) {
    return base::SendAll(c_, frame);
}

base::Result<void> link::write(std::string_view dst, std::string_view src, std::string_view data) {
    return writeBytes(TRY(frameBytes(dst, src, data)));
}

void link::shutdown() {
    ::shutdown(c_.get(), SHUT_RDWR);
}

}  // namespace internal

namespace {

using internal::link;

// The hub's side of one spoke: its link and the frames waiting to be written to it.
struct peer {
    explicit peer(base::Fd c) : l(std::move(c)), outbox(kMaxQueuedFrames) {}

    link l;
    base::Chan<std::string> outbox;
    std::atomic<size_t> queuedBytes{0};
    base::Task reader;
    base::Task writer;

    // Queues a whole frame; false when the spoke is too far behind.
    bool offer(std::string frame) {
        const size_t n = frame.size();
        const size_t before = queuedBytes.fetch_add(n);
        // A frame larger than the budget still goes when nothing else waits.
        if ((before > 0 && before + n > kMaxQueuedBytes) || !outbox.TrySend(std::move(frame))) {
            queuedBytes.fetch_sub(n);
            return false;
        }
        return true;
    }

    void writeLoop() {
        while (auto frame = outbox.Recv()) {
            queuedBytes.fetch_sub(frame->size());
            if (!l.writeBytes(*frame).ok()) {
                // The connection is gone: its reader ends too and unregisters it.
                l.shutdown();
                outbox.Close();
            }
        }
    }
};

class hub {
  public:
    hub(LogFunc log, base::Budget& buffer) : buffer_(buffer), log_(std::move(log)) {}

    base::Result<void> serve(const base::Fd& listener) {
        for (;;) {
            auto conn = base::AcceptRetrying(listener);
            if (!conn.ok()) {
                stopAll();
                return std::move(conn).error();
            }
            reapEnded();
            auto p = std::make_shared<peer>(std::move(conn).value());
            // The tasks hold their peer weakly: it owns them, and it lives in peers_ until
            // they are joined.
            std::weak_ptr<peer> weak = p;
            auto writer = base::Task::Start("mesh-write", [weak](base::CancelToken&) {
                if (auto p = weak.lock()) p->writeLoop();
            });
            auto reader = base::Task::Start("mesh-read", [this, weak](base::CancelToken&) {
                if (auto p = weak.lock()) readLoop(p);
            });
            if (!writer.ok() || !reader.ok()) {
                p->l.shutdown();
                p->outbox.Close();
                continue;  // the tasks that did start are joined as they go
            }
            p->writer = std::move(writer).value();
            p->reader = std::move(reader).value();
            peers_.push_back(std::move(p));
        }
    }

  private:
    void log(const std::string& line) {
        base::MutexLock lock(logMu_);
        if (log_) log_(line);
    }

    void readLoop(const std::shared_ptr<peer>& p) {
        if (auto name = registration(*p)) {
            if (claim(*name, p)) {
                log("registered peer " + *name);
                relay(p, *name);
                release(*name, p);
            } else {
                log("refused peer " + *name + " (name in use)");
            }
        }
        p->l.shutdown();
        p->outbox.Close();
    }

    // The name in the first frame; nothing of the rest of that frame is kept.
    std::optional<std::string> registration(peer& p) {
        base::Budget::Hold held(buffer_);
        auto first = internal::readFrame(p.l.conn(), &held);
        if (!first.ok()) {
            dropped("", first.error());
            return std::nullopt;
        }
        return std::move(first->Src);
    }

    // Logs a connection that ends because its frame would pass the buffer.
    void dropped(const std::string& name, const base::Error& err) {
        if (err.Code() != base::ErrorCode::NoMemory) return;
        log("drop connection" + (name.empty() ? "" : " of " + name) + " (" + err.Message() + ")");
    }

    // Takes `name` for `p` unless a live connection holds it.
    bool claim(const std::string& name, const std::shared_ptr<peer>& p) {
        base::MutexLock lock(mu_);
        return registry_.emplace(name, p).second;
    }

    // Lets `name` go when `p` still holds it.
    void release(const std::string& name, const std::shared_ptr<peer>& p) {
        base::MutexLock lock(mu_);
        auto it = registry_.find(name);
        if (it != registry_.end() && it->second == p) registry_.erase(it);
    }

    std::shared_ptr<peer> lookup(const std::string& name) {
        base::MutexLock lock(mu_);
        auto it = registry_.find(name);
        return it == registry_.end() ? nullptr : it->second;
    }

    void relay(const std::shared_ptr<peer>& p, const std::string& name) {
        for (;;) {
            // What the frame holds of the buffer goes back once it has been queued or dropped.
            base::Budget::Hold held(buffer_);
            auto f = internal::readFrame(p->l.conn(), &held);
            if (!f.ok()) return dropped(name, f.error());
            if (f->Src != name) {
                log("drop " + f->Src + " -> " + f->Dst + " (not from " + name + ")");
                continue;
            }
            std::shared_ptr<peer> to = lookup(f->Dst);
            if (!to) {
                log("drop " + f->Src + " -> " + f->Dst + " (unknown)");
                continue;
            }
            log("route " + f->Src + " -> " + f->Dst);
            auto bytes = link::frameBytes(f->Dst, f->Src, f->Data);
            if (!bytes.ok() || !to->offer(std::move(bytes).value()))
                log("drop " + f->Src + " -> " + f->Dst + " (peer is not reading)");
        }
    }

    // Joins the tasks of connections that have ended.
    void reapEnded() {
        peers_.remove_if([](const std::shared_ptr<peer>& p) {
            if (!p->reader.Done()) return false;
            p->writer.Join();
            p->reader.Join();
            return true;
        });
    }

    void stopAll() {
        for (auto& p : peers_) {
            p->l.shutdown();
            p->outbox.Close();
        }
        for (auto& p : peers_) {
            p->reader.Join();
            p->writer.Join();
        }
        peers_.clear();
    }

    base::Budget& buffer_;
    base::Mutex mu_;
    std::map<std::string, std::shared_ptr<peer>> registry_ GUARDED_BY(mu_);
    base::Mutex logMu_ ACQUIRED_AFTER(mu_);
    const LogFunc log_ GUARDED_BY(logMu_);  // its calls never overlap
    // Touched by the accepting thread only.
    std::list<std::shared_ptr<peer>> peers_;
};

}  // namespace

base::Result<void> ServeHub(const base::Fd& listener, LogFunc log, base::Budget* buffer) {
    base::Budget own(kHubBuffer);
    hub h(std::move(log), buffer != nullptr ? *buffer : own);
    return h.serve(listener);
}

Spoke::Spoke(std::string name, base::Fd conn)
    : ID(std::move(name)), l_(std::make_unique<internal::link>(std::move(conn))) {}

base::Result<std::unique_ptr<Spoke>> Spoke::Dial(std::string_view address, std::string_view name) {
    // The kernel's own connect time limit applies.
    base::Fd conn = TRY(base::DialTCP("tcp", address, std::chrono::hours(1)));
    std::unique_ptr<Spoke> s(new Spoke(std::string(name), std::move(conn)));
    TRY(s->l_->write("", s->ID, "register"));
    Spoke* self = s.get();
    s->reader_ = TRY(base::Task::Start("mesh-spoke", [self](base::CancelToken&) {
        for (;;) {
            auto f = internal::readFrame(self->l_->conn());
            // Waits while the inbox is full, so a spoke that does not read holds back the hub.
            if (!f.ok() || !self->In.Send(std::move(f).value()).ok()) break;
        }
        self->In.Close();
    }));
    return s;
}

Spoke::~Spoke() {
    l_->shutdown();
    In.Close();
    reader_.Join();
}

base::Result<void> Spoke::Send(std::string_view dst, std::string_view data) {
    return l_->write(dst, ID, data);
}

}  // namespace zelko::mesh
