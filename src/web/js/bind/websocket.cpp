// Script WebSockets. Each opened socket has one reading task; it and the VM's thread meet in
// the socket's event queue, guarded by the socket's lock. The lock is never held while script
// code runs or while a message is sent, and no two socket locks are held together.

#include "web/js/bind/websocket.h"

#include <chrono>
#include <deque>

#include "base/thread_annotations.h"
#include "web/fetch/websocket.h"
#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/scope.h"

namespace zelko::js::bind {

namespace {

// Bounds the connection and the opening handshake, which hold the page's thread.
constexpr auto kDialTimeout = std::chrono::seconds(10);

enum class wsKind { kOpen, kMessage, kClose, kError };

struct wsEvent {
    wsKind kind;
    fetch::Message data;  // for kMessage
};

}  // namespace

// What the socket object and its reading task share.
struct wsShared {
    // Set before the reading task starts, never changed after.
    std::unique_ptr<fetch::WSConn> conn;

    base::Mutex mu;
    base::CondVar space;  // signalled when the queue is taken or the socket is dropped
    std::deque<wsEvent> events GUARDED_BY(mu);
    size_t queuedBytes GUARDED_BY(mu) = 0;
    bool closed GUARDED_BY(mu) = false;
    bool dropped GUARDED_BY(mu) = false;  // the socket object is going away

    void push(wsEvent e) REQUIRES(mu) {
        queuedBytes += e.data.Data.size();
        events.push_back(std::move(e));
    }
    bool full() const REQUIRES(mu) {
        return events.size() >= kMaxQueuedEvents || queuedBytes >= kMaxQueuedBytes;
    }
};

namespace {

// Reads messages until the connection ends, pausing while the queue is full so that a fast
// peer cannot fill the page's memory; then queues "close".
void readLoop(wsShared& s) {
    for (;;) {
        {
            base::MutexLock lock(s.mu);
            while (s.full() && !s.dropped) s.space.Wait(s.mu);
            if (s.dropped) break;
        }
        base::Result<fetch::Message> m = s.conn->ReadMessage();
        base::MutexLock lock(s.mu);
        if (!m.ok()) break;
        s.push(wsEvent{wsKind::kMessage, std::move(m).value()});
    }
    base::MutexLock lock(s.mu);
    s.push(wsEvent{wsKind::kClose, {}});
    s.closed = true;
}

}  // namespace

wsBinding::wsBinding(Ref<DOMBinding> d) : d_(std::move(d)), shared_(std::make_shared<wsShared>()) {}

wsBinding::~wsBinding() {
    bool ended;
    {
        base::MutexLock lock(shared_->mu);
        shared_->dropped = true;
        shared_->space.NotifyAll();
        ended = shared_->closed;
    }
    // Closing ends a read that waits for the peer.
    if (shared_->conn && !ended) {
        base::Result<void> closed = shared_->conn->Close();
        if (!closed.ok()) {
            // Nothing is left to tell: the socket is going away.
        }
    }
    reader_.Stop();
}

namespace {

// The origin of a page's address: its scheme, host and port as written; the whole text when
// it has no "//" part, empty for no page.
std::string originOf(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, url.find_first_of("/?#", scheme + 3)));
}

}  // namespace

void wsBinding::open(std::string_view url) {
    fetch::DialOptions options;
    options.timeout = kDialTimeout;
    // Sent as the Origin; a page that is not local may not dial a local address.
    if (d_) options.origin = originOf(d_->pageURL());
    base::Result<std::unique_ptr<fetch::WSConn>> conn = fetch::DialWebSocket(url, options);
    if (conn.ok()) {
        shared_->conn = std::move(conn).value();
        std::shared_ptr<wsShared> s = shared_;
        base::Result<base::Task> task =
            base::Task::Start("websocket", [s](base::CancelToken&) { readLoop(*s); });
        if (task.ok()) {
            reader_ = std::move(task).value();
            base::MutexLock lock(shared_->mu);
            // The task may already have queued messages: "open" goes first.
            shared_->events.push_front(wsEvent{wsKind::kOpen, {}});
            return;
        }
        base::Result<void> closed = shared_->conn->Close();
        if (!closed.ok()) {
            // The socket is reported closed below either way.
        }
    }
    // The failure's text does not reach the script.
    base::MutexLock lock(shared_->mu);
    shared_->push(wsEvent{wsKind::kError, {}});
    shared_->push(wsEvent{wsKind::kClose, {}});
    shared_->closed = true;
}

std::pair<Value, bool> wsBinding::GetProp(std::string_view name) {
    if (!d_ || d_->vm() == nullptr) return {Value(), false};
    VM& vm = *d_->vm();
    if (name == "readyState") {
        base::MutexLock lock(shared_->mu);
        return {Value::Num(shared_->closed ? 3 : 1), true};
    }
    if (name == "onopen") return {onopen_, true};
    if (name == "onmessage") return {onmessage_, true};
    if (name == "onclose") return {onclose_, true};
    if (name == "onerror") return {onerror_, true};
    std::shared_ptr<wsShared> s = shared_;
    if (name == "send") {
        return {boundMethod(vm, this,
                            [s](Args a) {
                                bool closed;
                                {
                                    base::MutexLock lock(s->mu);
                                    closed = s->closed;
                                }
                                if (a.empty() || !s->conn || closed) return Value();
                                base::Result<void> sent = s->conn->WriteText(toStr(a[0]));
                                if (!sent.ok()) {
                                    // The read loop meets the broken connection and queues
                                    // "close".
                                }
                                return Value();
                            }),
                true};
    }
    if (name == "close") {
        return {boundMethod(vm, this,
                            [s](Args) {
                                bool closed;
                                {
                                    base::MutexLock lock(s->mu);
                                    closed = s->closed;
                                }
                                if (!s->conn || closed) return Value();
                                // The read loop then ends and queues "close".
                                base::Result<void> done = s->conn->Close();
                                if (!done.ok()) {
                                    // The connection is gone either way.
                                }
                                return Value();
                            }),
                true};
    }
    return {Value(), false};
}

bool wsBinding::SetProp(std::string_view name, Value v) {
    Value* slot = name == "onopen"      ? &onopen_
                  : name == "onmessage" ? &onmessage_
                  : name == "onclose"   ? &onclose_
                  : name == "onerror"   ? &onerror_
                                        : nullptr;
    if (slot == nullptr) return false;
    *slot = std::move(v);
    return true;
}

void wsBinding::Trace(Tracer& t) const {
    t.Visit(d_.get());
    TraceValue(t, onopen_);
    TraceValue(t, onmessage_);
    TraceValue(t, onclose_);
    TraceValue(t, onerror_);
}

void wsBinding::ClearRefs() {
    d_.reset();
    onopen_ = Value();
    onmessage_ = Value();
    onclose_ = Value();
    onerror_ = Value();
}

Value wsBinding::handlerFor(std::string_view kind) const {
    if (kind == "open") return onopen_;
    if (kind == "close") return onclose_;
    if (kind == "message") return onmessage_;
    return onerror_;
}

void wsBinding::pump() {
    if (!d_ || d_->vm() == nullptr) return;
    std::deque<wsEvent> events;
    {
        base::MutexLock lock(shared_->mu);
        events.swap(shared_->events);
        shared_->queuedBytes = 0;
        shared_->space.NotifyAll();
    }
    VM& vm = *d_->vm();
    for (wsEvent& e : events) {
        const char* kind = e.kind == wsKind::kOpen      ? "open"
                           : e.kind == wsKind::kMessage ? "message"
                           : e.kind == wsKind::kClose   ? "close"
                                                        : "error";
        const Value fn = handlerFor(kind);
        if (!isCallable(fn)) continue;
        vm.guard([&] {
            Value ev = NewObject(vm.heap());
            Object& o = *ev.as<Object>();
            o.Set("type", Value::String(kind));
            if (e.kind == wsKind::kMessage) o.Set("data", Value::String(e.data.Data));
            const Value args[] = {ev};
            vm.callValue(fn, args);
        });
    }
}

bool wsBinding::live() const {
    base::MutexLock lock(shared_->mu);
    return !shared_->closed || !shared_->events.empty();
}

void DOMBinding::PumpSockets() {
    // Sockets made by a handler during this pump wait for the next one.
    const std::vector<Ref<wsBinding>> sockets = sockets_;
    for (const Ref<wsBinding>& s : sockets) s->pump();
}

bool DOMBinding::HasOpenSockets() const {
    for (const Ref<wsBinding>& s : sockets_) {
        if (s->live()) return true;
    }
    return false;
}

void installWebSocket(VM& vm, const Ref<DOMBinding>& d) {
    // The binding is not a script value, so the function holds it as an outside reference:
    // it lives as long as the VM's globals do, and the VM's heap clears it when it goes.
    Ref<natObj> ctor = newFnObj(vm, "WebSocket", [d](Args a) -> Value {
        if (a.empty() || d->vm() == nullptr) return Value();
        Ref<wsBinding> ws = d->vm()->heap().New<wsBinding>(d);
        ws->open(toStr(a[0]));
        d->addSocket(ws);
        return Value(ws);
    });
    vm.global().vars.Set("WebSocket", Value(ctor));
}

}  // namespace zelko::js::bind
