// The event loop: the microtask queue, timers on the loop clock, the host's task runs and
// guarded callbacks, and await in virtual time.
//
// Times are nanoseconds since the Unix epoch. The loop clock follows the wall clock at every
// RunTasksN and runs ahead of it during awaits, which jump it to the next due timer instead
// of waiting.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fmt.h"
#include "base/time.h"
#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {

struct VM::eventLoop {
    std::deque<std::function<void()>> micro;
    std::vector<timer> timers;  // in creation order
    int64_t nextID = 0;         // the last id handed out, for all kinds of timer
    int64_t now = 0;            // the loop clock
};

void VM::loopDeleter::operator()(eventLoop* l) const {
    delete l;
}

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kMinInterval = 4 * kNsPerMs;
constexpr int64_t kFrameDelay = 16 * kNsPerMs;
// Iterations an await drives the loop for before it gives up on its promise.
constexpr int64_t kAwaitIterations = 100000;

int64_t wallClock() {
    return base::Now().UnixNano();
}

// a + b, held at the largest time instead of overflowing: the loop clock only moves forward
// during awaits, so long ones could otherwise run it past the end.
int64_t later(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return INT64_MAX;
    return out;
}

// The delay argument of setTimeout and setInterval in nanoseconds: whole milliseconds above
// 0 and below 1e9, else 0.
int64_t delayOf(Args args) {
    if (args.size() < 2) return 0;
    const double ms = toNum(args[1]);
    if (!(ms > 0 && ms < 1e9)) return 0;
    return toInteger(ms) * kNsPerMs;
}

}  // namespace

void VM::EnableEventLoop() {
    if (loop) return;
    loop.reset(new eventLoop);
    loop->now = wallClock();
    installPromise();
    installTimers();
}

bool VM::HasPendingWork() const {
    return loop && (!loop->micro.empty() || liveTimers() > 0);
}

size_t VM::liveTimers() const {
    return loop ? loop->timers.size() : 0;
}

void VM::queueMicro(std::function<void()> task) {
    if (!loop) {
        task();
        return;
    }
    loop->micro.push_back(std::move(task));
}

void VM::drainMicro(int64_t& count, int64_t n) {
    while (count < n && loop && !loop->micro.empty()) {
        std::function<void()> task = std::move(loop->micro.front());
        loop->micro.pop_front();
        ++count;
        task();
    }
}

std::optional<VM::timer> VM::nextDueTimer() {
    if (!loop) return std::nullopt;
    std::vector<timer>& ts = loop->timers;
    size_t pick = ts.size();
    for (size_t i = 0; i < ts.size(); ++i) {
        if (ts[i].due > loop->now) continue;
        if (pick == ts.size() || ts[i].due < ts[pick].due ||
            (ts[i].due == ts[pick].due && ts[i].seq < ts[pick].seq)) {
            pick = i;
        }
    }
    if (pick == ts.size()) return std::nullopt;
    if (ts[pick].interval > 0) {
        ts[pick].due = later(loop->now, ts[pick].interval);
        return ts[pick];
    }
    timer t = std::move(ts[pick]);
    ts.erase(ts.begin() + static_cast<ptrdiff_t>(pick));
    return t;
}

void VM::fireTimer(const timer& t) {
    callWithThis(t.fn, Value(), t.args);
}

void VM::RunTasksN(int64_t n) {
    if (!loop) return;
    loop->now = wallClock();
    // Nothing to run: no batch, and so no run stack to set up.
    bool due = !loop->micro.empty();
    for (const timer& t : loop->timers) due = due || t.due <= loop->now;
    if (!due) return;
    guard([this, n] {
        int64_t count = 0;
        for (;;) {
            drainMicro(count, n);
            if (count >= n) return;
            std::optional<timer> t = nextDueTimer();
            if (!t) return;
            ++count;
            fireTimer(*t);
        }
    });
}

void VM::guardedCall(const std::function<void()>& fn) {
    try {
        fn();
    } catch (jsThrow& t) {
        err_ = errUncaught(t.val);
    } catch (jsFault& f) {
        err_ = f.err;
    } catch (std::bad_alloc&) {
        err_ = base::Error::New("js: internal error: out of memory");
    } catch (std::exception& e) {
        err_ = base::Errorf("js: internal error: %v", std::string(e.what()));
    } catch (...) {
        err_ = base::Error::New("js: internal error: unknown exception");
    }
}

void VM::guard(const std::function<void()>& fn) {
    if (running_) {
        // Inside a run already: resetting its count here would let a script that makes the
        // host call back (an event it dispatches) run past its budget, and its limits are
        // in force.
        guardedCall(fn);
        return;
    }
    ensureLimits();
    // The callback's budget is cut to what the allowance leaves, for this call only.
    const int64_t own = budget_;
    budget_ = allowed(own);
    steps_ = 0;
    stepCeil_ = 0;  // the first step sets the ceiling, measuring first if that is due
    depth_ = 0;
    running_ = true;
    onOwnStack([&] { guardedCall(fn); });
    running_ = false;
    spend();
    budget_ = own;
}

void VM::drainFor(const std::function<bool()>& done, int64_t most) {
    if (!loop) return;
    for (int64_t i = 0; i < most; ++i) {
        if (done()) return;
        // Each pass counts against the budget: a script that awaits in a loop while only
        // host functions run (a native interval) would otherwise go on for ever.
        step();
        if (!loop->micro.empty()) {
            std::function<void()> task = std::move(loop->micro.front());
            loop->micro.pop_front();
            task();
            continue;
        }
        if (std::optional<timer> t = nextDueTimer()) {
            fireTimer(*t);
            continue;
        }
        if (loop->timers.empty()) return;
        int64_t next = INT64_MAX;
        for (const timer& t : loop->timers) next = std::min(next, t.due);
        loop->now = next;
    }
}

Value VM::awaitValue(const Value& v) {
    Ref<promiseVal> p = v.ref<promiseVal>();
    if (!p) {
        if (!isObjectish(v)) return v;
        Value then = getMember(v, "then");
        if (!isCallable(then)) return v;
        p = newPromiseFromThenable(v, then);
    }
    p->handled = true;
    drainFor([&p] { return p->state != promiseVal::State::kPending; }, kAwaitIterations);
    switch (p->state) {
        case promiseVal::State::kFulfilled:
            return p->result;
        case promiseVal::State::kRejected:
            throw jsThrow{p->result};
        case promiseVal::State::kPending:
            break;
    }
    return Value();
}

void VM::installTimers() {
    // setTimeout and setInterval differ only in repeating.
    auto schedule = [this](bool repeat) {
        return [this, repeat](Args args) {
            if (args.empty() || !isCallable(args[0])) return Value::Num(0);
            int64_t delay = delayOf(args);
            if (repeat && delay < kMinInterval) delay = kMinInterval;
            timer t;
            t.id = ++loop->nextID;
            t.seq = t.id;
            t.due = later(loop->now, delay);
            t.interval = repeat ? delay : 0;
            t.fn = args[0];
            if (args.size() > 2) t.args.assign(args.begin() + 2, args.end());
            const int64_t id = t.id;
            loop->timers.push_back(std::move(t));
            return Value::Num(static_cast<double>(id));
        };
    };
    global_->set("setTimeout", Value(newFnObj(*this, "setTimeout", schedule(false))));
    global_->set("setInterval", Value(newFnObj(*this, "setInterval", schedule(true))));
    Value clear(newFnObj(*this, "clearTimeout", [this](Args args) {
        if (args.empty()) return Value();
        const int64_t id = toInteger(toNum(args[0]));
        std::erase_if(loop->timers, [id](const timer& t) { return t.id == id; });
        return Value();
    }));
    global_->set("clearTimeout", clear);
    global_->set("clearInterval", clear);
    global_->set("cancelAnimationFrame", clear);
    global_->set("requestAnimationFrame",
                 Value(newFnObj(*this, "requestAnimationFrame", [this](Args args) {
                     const Value fn = first(args);
                     if (!isCallable(fn)) return Value::Num(0);
                     timer t;
                     t.id = ++loop->nextID;
                     t.seq = t.id;
                     t.due = later(loop->now, kFrameDelay);
                     const int64_t id = t.id;
                     // Called with the loop clock at the moment it fires, in whole ms.
                     t.fn = Value(NewBoundNative(heap_, {fn}, [this](std::span<Value> c, Args) {
                         const int64_t wholeMs = loop->now / kNsPerMs;
                         const Value ms = Value::Num(static_cast<double>(wholeMs));
                         return callWithThis(c[0], Value(), {&ms, 1});
                     }));
                     loop->timers.push_back(std::move(t));
                     return Value::Num(static_cast<double>(id));
                 })));
}

}  // namespace zelko::js
