// Promises: settling and adoption, reactions, the Promise constructor with its static
// functions, queueMicrotask, the members of promise values and async functions.
//
// Settling, adoption and the combinators run synchronously; then, catch and finally run
// their handlers as microtasks. Callbacks waiting on a promise are function values in its
// `reactions`, so the collector sees what they hold.

#include <string_view>
#include <utility>
#include <vector>

#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {

namespace {

using State = promiseVal::State;

// Calls a script callback with no receiver, so that none pending from an outer call leaks
// into it.
Value callNoThis(VM& vm, const Value& fn, Args args) {
    return vm.callWithThis(fn, Value(), args);
}

// Outcomes travel to adoption callbacks as a number, 1 for fulfilled and 2 for rejected. A pending
// state would come out as 1, so callers pass settled states only.
Value stateNum(State s) {
    return Value::Num(s == State::kRejected ? 2 : 1);
}

// Inverse of stateNum; anything other than 2 reads as fulfilled.
State stateOf(const Value& v) {
    return toNum(v) == 2 ? State::kRejected : State::kFulfilled;
}

// The resolve (kFulfilled) or reject (kRejected) function of `p`.
Value settler(VM& vm, const Ref<promiseVal>& p, State s) {
    // The promise is a bound value, reached as c[0], and not a C++ capture, so that the collector
    // can see it. Only the VM and the state are captured.
    return Value(NewBoundNative(vm.heap(), {Value(p)}, [&vm, s](std::span<Value> c, Args args) {
        vm.settle(*c[0].as<promiseVal>(), s, first(args));
        return Value();
    }));
}

// A reaction of `d` to the settled promise `p`: the handler for p's state when it is
// callable, whose result fulfils d and whose script throw rejects it; else d takes p's
// outcome. Other errors pass through.
void runReaction(VM& vm, const Value& pv, const Value& dv, const Value& onF, const Value& onR) {
    const promiseVal& p = *pv.as<promiseVal>();
    promiseVal& d = *dv.as<promiseVal>();
    const Value& h = p.state == State::kRejected ? onR : onF;
    // The outcome passes through unchanged: with catch on a promise fulfilled with 5, onF is not
    // callable and d is fulfilled with 5.
    if (!isCallable(h)) {
        vm.settle(d, p.state, p.result);
        return;
    }
    const Value arg = p.result;
    Value out;
    State s = State::kFulfilled;
    try {
        out = callNoThis(vm, h, {&arg, 1});
    } catch (jsThrow& t) {
        out = std::move(t.val);
        s = State::kRejected;
    }
    // Outside the try, so an error raised while settling d is not taken for a throw of the
    // handler. A promise returned by the handler is adopted here, while a thrown one becomes the
    // reason itself.
    vm.settle(d, s, std::move(out));
}

// The task of finally: calls `fn` when callable, with no arguments and ignoring its result,
// then settles `d` as `p` settled; a script throw in `fn` rejects d instead.
void runFinally(VM& vm, const Value& pv, const Value& dv, const Value& fn) {
    promiseVal& d = *dv.as<promiseVal>();
    if (isCallable(fn)) {
        Value thrown;
        // A flag of its own is needed because a script may throw undefined, which `thrown` could
        // not tell from no throw.
        bool threw = false;
        try {
            callNoThis(vm, fn, {});
        } catch (jsThrow& t) {
            thrown = std::move(t.val);
            threw = true;
        }
        if (threw) {
            vm.settle(d, State::kRejected, std::move(thrown));
            return;
        }
    }
    const promiseVal& p = *pv.as<promiseVal>();
    vm.settle(d, p.state, p.result);
}

void queueReaction(VM& vm, Value p, Value d, Value onF, Value onR) {
    vm.queueMicro([&vm, p = std::move(p), d = std::move(d), onF = std::move(onF),
                   onR = std::move(onR)] { runReaction(vm, p, d, onF, onR); });
}

// What Promise.all and Promise.allSettled share among the callbacks of one call.
class allState final : public Cell {
  public:
    void Trace(Tracer& t) const override {
        t.Visit(p.get());
        TraceValues(t, results);
    }
    void ClearRefs() override {
        // The contents move to locals first and are released at the end of the function, when this
        // cell no longer holds them. The clear is needed because a moved-from vector has no
        // specified contents.
        Ref<promiseVal> old = std::move(p);
        std::vector<Value> r = std::move(results);
        results.clear();
    }

    Ref<promiseVal> p;
    std::vector<Value> results;
    size_t left = 0;       // positions still waiting for their outcome
    bool settled = false;  // allSettled: outcome records rather than values
};

// The adoption callback of one position of Promise.all or Promise.allSettled.
class allStep final : public nativeFn {
  public:
    allStep(VM& vm, Ref<allState> st, size_t i) : vm_(vm), st_(std::move(st)), i_(i) {}

    Value Call(Args args) override {
        if (!st_) return Value();
        // Keeps the shared state alive through the settling below, even if this step's own
        // reference is cleared meanwhile. The arguments are the state number and the value, as
        // adopt passes them.
        Ref<allState> st = st_;
        const State s = stateOf(first(args));
        Value v = args.size() > 1 ? args[1] : Value();
        if (!st->settled) {
            // In Promise.all the first rejection settles the result, and later ones are ignored by
            // settle. This position is not counted down, so `left` cannot reach zero afterwards:
            // with three items it stops at 1 or higher.
            if (s == State::kRejected) {
                vm_.settle(*st->p, State::kRejected, std::move(v));
                return Value();
            }
            st->results[i_] = std::move(v);
        } else {
            Ref<Object> rec = vm_.heap().New<Object>();
            const bool ok = s == State::kFulfilled;
            rec->Set("status", Value::String(ok ? "fulfilled" : "rejected"));
            rec->Set(ok ? "value" : "reason", std::move(v));
            st->results[i_] = Value(rec);
        }
        // Each value went to its own index, so the array follows the order of the items and not of
        // settling. With two items `left` goes 2, 1, 0 and the second outcome fulfils the promise.
        // The test for > 0 keeps the unsigned count from wrapping.
        if (st->left > 0 && --st->left == 0) {
            vm_.settle(*st->p, State::kFulfilled, NewArray(vm_.heap(), st->results));
        }
        return Value();
    }
    void Trace(Tracer& t) const override { t.Visit(st_.get()); }
    void ClearRefs() override { st_.reset(); }

  private:
    VM& vm_;
    Ref<allState> st_;
    size_t i_;
};

}  // namespace

Ref<promiseVal> VM::newPromise() {
    return heap_.New<promiseVal>();
}

// Settles `p` once; later calls on a settled promise do nothing. Fulfilling with a promise makes p
// follow it, at once if that one is settled and otherwise through a reaction, with p pending until
// then. Rejecting takes any value as the reason, promises included.
void VM::settle(promiseVal& p, promiseVal::State s, Value v) {
    if (p.state != State::kPending || s == State::kPending) return;
    // The callbacks run below may drop the last other reference to p.
    Ref<promiseVal> keep(&p);
    if (s == State::kFulfilled) {
        if (Ref<promiseVal> q = v.ref<promiseVal>()) {
            q->handled = true;
            if (q->state != State::kPending) {
                settle(p, q->state, q->result);
                return;
            }
            // The callback reads the outcome from the promise when it runs, by which time settle
            // has stored it.
            q->reactions.push_back(
                Value(NewBoundNative(heap_, {Value(keep), v}, [this](std::span<Value> c, Args) {
                    const promiseVal& from = *c[1].as<promiseVal>();
                    settle(*c[0].as<promiseVal>(), from.state, from.result);
                    return Value();
                })));
            return;
        }
    }
    // State and result are stored before any callback runs, because the callbacks get no arguments
    // and read them from the promise.
    p.state = s;
    p.result = std::move(v);
    // The list is taken out before the loop, so a callback that touches this promise cannot change
    // the vector being walked.
    std::vector<Value> waiting = std::move(p.reactions);
    p.reactions.clear();
    // A chain of adoptions settles recursively; callValue turns running short of stack
    // into the depth error.
    for (const Value& cb : waiting) callValue(cb, {});
}

void VM::onDone(promiseVal& p, Value cb) {
    if (p.state != State::kPending) {
        callValue(cb, {});
        return;
    }
    p.reactions.push_back(std::move(cb));
}

// Gives the promise that then and catch return. The handlers run as microtasks on both paths:
// queued now when p is settled, otherwise queued by a reaction once it settles.
Ref<promiseVal> VM::chain(const Ref<promiseVal>& p, const Value& onF, const Value& onR) {
    Ref<promiseVal> d = newPromise();
    p->handled = true;
    if (p->state != State::kPending) {
        queueReaction(*this, Value(p), Value(d), onF, onR);
        return d;
    }
    p->reactions.push_back(Value(
        NewBoundNative(heap_, {Value(p), Value(d), onF, onR}, [this](std::span<Value> c, Args) {
            queueReaction(*this, c[0], c[1], c[2], c[3]);
            return Value();
        })));
    return d;
}

// Hands the outcome of `x` to `cb` as a state number and a value; a value that is no promise
// counts as fulfilled with itself. For settled promises and plain values cb runs before adopt
// returns, which callers have to be ready for.
void VM::adopt(const Value& x, const Value& cb) {
    promiseVal* q = x.as<promiseVal>();
    if (q == nullptr) {
        const Value args[] = {stateNum(State::kFulfilled), x};
        callValue(cb, args);
        return;
    }
    q->handled = true;
    if (q->state != State::kPending) {
        const Value args[] = {stateNum(q->state), q->result};
        callValue(cb, args);
        return;
    }
    q->reactions.push_back(Value(NewBoundNative(heap_, {x, cb}, [this](std::span<Value> c, Args) {
        const promiseVal& from = *c[0].as<promiseVal>();
        const Value args[] = {stateNum(from.state), from.result};
        callValue(c[1], args);
        return Value();
    })));
}

Ref<promiseVal> VM::newPromiseFromThenable(const Value& thenable, const Value& then) {
    Ref<promiseVal> p = newPromise();
    const Value args[] = {settler(*this, p, State::kFulfilled),
                          settler(*this, p, State::kRejected)};
    callWithThis(then, thenable, args);
    return p;
}

// Runs the body synchronously and turns its return or script throw into the outcome of a new
// promise. Other errors reach the caller.
Value VM::runAsync(const Value& body, Args args) {
    Ref<promiseVal> p = newPromise();
    Value out;
    State s = State::kFulfilled;
    try {
        out = callValue(body, args);
    } catch (jsThrow& t) {
        out = std::move(t.val);
        s = State::kRejected;
    }
    settle(*p, s, std::move(out));
    return Value(p);
}

Value VM::asyncFn(Value fn) {
    natObj* f = fn.as<natObj>();
    if (f == nullptr) return fn;
    // The old call target is taken before the slot is overwritten; the wrapper would otherwise end
    // up calling itself. The function object stays the same.
    Value body = f->call;
    f->call = Value(NewBoundNative(heap_, {std::move(body)}, [this](std::span<Value> c, Args args) {
        return runAsync(c[0], args);
    }));
    return fn;
}

Value VM::promiseAll(bool settled) {
    return Value(NewNative(heap_, [this, settled](Args args) {
        std::vector<Value> items = iterate(heap_, first(args));
        Ref<promiseVal> p = newPromise();
        // With no items no step would run to bring the count to zero, so the empty array is
        // delivered here.
        if (items.empty()) {
            settle(*p, State::kFulfilled, NewArray(heap_));
            return Value(p);
        }
        Ref<allState> st = heap_.New<allState>();
        // The state must be complete before the loop, since adopt runs the steps of plain values
        // at once. Counting `left` up per item would make it hit zero after the first one.
        st->p = p;
        st->results.resize(items.size());
        st->left = items.size();
        st->settled = settled;
        for (size_t i = 0; i < items.size(); ++i) {
            adopt(items[i], Value(Ref<nativeFn>(heap_.New<allStep>(*this, st, i))));
        }
        return Value(p);
    }));
}

void VM::installPromise() {
    Ref<natObj> ctor = newFnObj(*this, "Promise", [this](Args args) {
        Ref<promiseVal> p = newPromise();
        const Value exec = first(args);
        if (!isCallable(exec)) return Value(p);
        const Value fns[] = {settler(*this, p, State::kFulfilled),
                             settler(*this, p, State::kRejected)};
        try {
            callNoThis(*this, exec, fns);
        } catch (jsThrow& t) {
            // Has no effect when the executor had already settled p before it threw.
            settle(*p, State::kRejected, std::move(t.val));
        }
        return Value(p);
    });
    Object& statics = ctor->EnsureProps(heap_);
    setNative(*this, statics, "resolve", [this](Args args) {
        Value v = first(args);
        // A promise is returned as it is, with no new one around it.
        if (v.as<promiseVal>() != nullptr) return v;
        Ref<promiseVal> p = newPromise();
        settle(*p, State::kFulfilled, std::move(v));
        return Value(p);
    });
    setNative(*this, statics, "reject", [this](Args args) {
        Ref<promiseVal> p = newPromise();
        settle(*p, State::kRejected, first(args));
        return Value(p);
    });
    statics.Set("all", promiseAll(false));
    statics.Set("allSettled", promiseAll(true));
    setNative(*this, statics, "race", [this](Args args) {
        std::vector<Value> items = iterate(heap_, first(args));
        Ref<promiseVal> p = newPromise();
        if (items.empty()) return Value(p);
        // One callback serves all items: the first outcome settles p and settle ignores the rest.
        // Among items already settled, the earliest in the list wins.
        const Value win(NewBoundNative(heap_, {Value(p)}, [this](std::span<Value> c, Args a) {
            const Value v = a.size() > 1 ? a[1] : Value();
            settle(*c[0].as<promiseVal>(), stateOf(first(a)), v);
            return Value();
        }));
        for (const Value& item : items) adopt(item, win);
        return Value(p);
    });
    global_->set("Promise", Value(ctor));
    global_->set("queueMicrotask", Value(newFnObj(*this, "queueMicrotask", [this](Args args) {
                     const Value fn = first(args);
                     if (isCallable(fn)) queueMicro([this, fn] { callNoThis(*this, fn, {}); });
                     return Value();
                 })));
}

// Each read builds a new function bound to `p`, so it works without a receiver. An unknown name
// gives an empty Value.
Value promiseMember(VM& vm, const Ref<promiseVal>& p, std::string_view name) {
    if (name == "then" || name == "catch") {
        const bool isThen = name == "then";
        return Value(
            NewBoundNative(vm.heap(), {Value(p)}, [&vm, isThen](std::span<Value> c, Args args) {
                Ref<promiseVal> self = c[0].ref<promiseVal>();
                if (isThen) {
                    const Value onR = args.size() > 1 ? args[1] : Value();
                    return Value(vm.chain(self, first(args), onR));
                }
                return Value(vm.chain(self, Value(), first(args)));
            }));
    }
    if (name == "finally") {
        return Value(NewBoundNative(vm.heap(), {Value(p)}, [&vm](std::span<Value> c, Args args) {
            Ref<promiseVal> self = c[0].ref<promiseVal>();
            Ref<promiseVal> d = vm.newPromise();
            self->handled = true;
            // Settling only queues the finally task, so its handler runs as a microtask even when
            // onDone calls this at once. The values are copied out of the bound span for use after
            // the call has ended.
            Value task(NewBoundNative(
                vm.heap(), {c[0], Value(d), first(args)}, [&vm](std::span<Value> t, Args) {
                    vm.queueMicro(
                        [&vm, from = t[0], to = t[1], fn = t[2]] { runFinally(vm, from, to, fn); });
                    return Value();
                }));
            vm.onDone(*self, std::move(task));
            return Value(d);
        }));
    }
    return Value();
}

}  // namespace zelko::js
